// The sound unit's private header: what its files share. One record,
// zivek_apu (apu/apu.h), and free functions, in these files by subject:
//
//   apu_channels.cpp  the channels tied together: register writes, the
//                     status register, the IRQ line and one whole CPU cycle
//                     of all units; each channel and component in its own
//                     file (apu_pulse, apu_triangle, apu_noise, apu_dmc,
//                     apu_envelope, apu_length, apu_frame: the frame
//                     sequencer and its IRQ)
//   apu_mix.cpp       the nonlinear mixer, the box-filter sum, the DC filter
//                     and the sample ring the frontend drains
//   apu_phase.cpp     the resampling phase: on which cycle each sample falls,
//                     to the bit of the per-cycle floating-point additions
//   apu.cpp           event stepping and the catch-up: the unit jumps from
//                     event to event instead of running every cycle
//   apu_state.cpp     the record's save-state section and its checks
//
// Only the unit's files and its tests include this header.

#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "apu/apu.h"
#include "core/clocks.h"
#include "core/core_internal.h"

// Sound unit periods by region (0 NTSC, 1 PAL) and the 4-bit period index
// of $400E and $4010, in CPU cycles.
inline constexpr uint16_t apu_noise_periods[2][16] = {
    {4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068},
    {4, 8, 14, 30, 60, 88, 118, 148, 188, 236, 354, 472, 708, 944, 1890, 3778},
};
inline constexpr uint16_t apu_dmc_periods[2][16] = {
    {428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54},
    {398, 354, 316, 298, 276, 236, 210, 198, 176, 148, 132, 118, 98, 78, 66, 50},
};

// Frame sequencer points, in CPU cycles into the sequence: quarter,
// quarter + half, quarter, end of the four-step sequence, end of the
// five-step sequence.
inline constexpr int32_t apu_frame_points[2][5] = {
    {7457, 14913, 22371, 29829, 37281},
    {8313, 16627, 24939, 33253, 41565},
};

namespace apu {

inline constexpr uint8_t duty_table[4] = {0x40, 0x60, 0x78, 0x9F};

inline constexpr uint8_t triangle_sequence[32] = {
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
    0,  1,  2,  3,  4,  5,  6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
};

inline int region_index() { return zivek_apu.pal == 1 ? 1 : 0; }

constexpr uint64_t NEVER = UINT64_MAX;

// --- channel steps that the event stepping runs too --------------------------

inline void pulse_timer(ZivekPulse &p) {
    if (p.timer != 0) {
        p.timer--;
    } else {
        p.step = (uint8_t)((p.step + 1) & 7);
        p.timer = p.period;
    }
}

inline void dmc_output_unit(ZivekDmc &d) {
    if (d.timer != 0) {
        d.timer--;
        return;
    }
    d.timer = (uint16_t)(d.period - 1);
    if (!d.silence) {
        // Up 2 for a 1 bit below 126, down 2 for a 0 bit from 2 on. The bits
        // are the sample's, as good as random: no branch on them.
        const int up = (d.shift & 1) & (d.output <= 125);
        const int down = !(d.shift & 1) & (d.output >= 2);
        d.output = (uint8_t)(d.output + 2 * up - 2 * down);
    }
    d.shift >>= 1;
    if (d.bits == 0 || --d.bits == 0) {
        d.bits = 8;
        if (!d.buffer_full) {
            d.silence = 1;
        } else {
            d.silence = 0;
            d.shift = d.buffer;
            d.buffer_full = 0;
        }
    }
}

inline int pulse_output(const ZivekPulse &p) {
    if (p.length == 0 || p.period < 8) return 0;
    if (!p.negate && p.period + (p.period >> (p.shift & 7)) > 0x7FF) return 0;
    if (!(((duty_table[p.duty & 3] << (p.step & 7)) >> 7) & 1)) return 0;
    return p.constant_volume ? p.volume : p.decay;
}

inline int noise_output(const ZivekNoise &n) {
    if (n.length == 0 || (n.lfsr & 1)) return 0;
    return n.constant_volume ? n.volume : n.decay;
}

inline unsigned noise_shift_once(unsigned lfsr, unsigned tap) {
    return (lfsr >> 1) | (((lfsr ^ (lfsr >> tap)) & 1) << 14);
}

// --- the channels' registers and clocked parts (one file each) ---------------

// The channels' register writes: pulse register 0-3 of one pulse channel,
// the others by address ($4008-$400B, $400C-$400F, $4010-$4013).
void pulse_write(ZivekPulse &p, int reg, uint8_t v);
void triangle_write(uint16_t address, uint8_t v);
void noise_write(uint16_t address, uint8_t v);
void dmc_write(uint16_t address, uint8_t v);
// The DMC's bit of a $4015 write.
void dmc_enable(uint8_t on);
// $4017.
void frame_counter_write(uint8_t v);

// The components the frame sequencer clocks (apu_envelope.cpp,
// apu_length.cpp, apu_pulse.cpp, apu_triangle.cpp).
void clock_envelope(uint8_t &start, uint8_t &divider, uint8_t &decay, uint8_t period, uint8_t loop);
void clock_length(uint8_t &length, uint8_t halt);
// A write of a channel's last register: the length from the table, while
// the channel is enabled.
void load_length(uint8_t &length, uint8_t enabled, uint8_t v);
void clock_sweep(ZivekPulse &p);
void clock_linear_counter(ZivekTriangle &t);

// The frame sequencer's quarter- and half-frame clocks, and its part of a
// CPU cycle (apu_frame.cpp).
void apu_clock_quarter_frame();
void apu_clock_half_frame();
void frame_sequencer_cycle();

// The DMC's memory fetch: its next sample byte into the buffer.
void dmc_fetch();

// Steps 1-6 of a cycle (zivek_apu.cycle): the frame sequencer, the timers
// and the DMC.
void run_cycle_units();

// --- the catch-up's bookkeeping (apu.cpp) ------------------------------------

// The units that can be due, in the order in which units due on the same
// cycle run: the sequencer (which runs the whole cycle) first. The
// resampler's sample, which takes the cycle's mix, comes after all of them.
enum Due { DUE_SEQUENCER, DUE_DMC, DUE_TRIANGLE, DUE_NOISE, DUE_PULSE1, DUE_PULSE2, DUES };

// The catch-up's bookkeeping; not part of the record.
struct Events {
    uint64_t target;
    // Each unit's record fields hold as of the start of its `synced` cycle.
    uint64_t seq_synced, tri_synced, noise_synced, p1_synced, p2_synced, dmc_synced;
    // The cycle of each unit's next event, or NEVER; the earliest of them
    // (on a tie the earlier in the list) and its unit.
    uint64_t due[DUES];
    uint64_t next;
    int which;
    // The first cycle whose mix is not in the sum yet.
    uint64_t run_start;
    // The mix from run_start on and the channel outputs it was made from.
    int pulse1, pulse2, triangle, noise;
    float pulse_out, tnd_out;
    double x;
    bool x_exact;    // x is a multiple of 2^-31 (see sum_is_exact)
    bool sum_exact;  // the sum is a non-negative multiple of 2^-31
};

// --- the mixer and the box-filter sum (apu_mix.cpp) --------------------------


// Runs of cycles added to the sum as one product are at most this long, which
// keeps the closed-form sum within its exact range (see sum_is_exact).
constexpr uint64_t MAX_RUN = 65536;

// The nonlinear mix of the five channels, 0 to about 1, in single
// precision, as two halves. They are tabulated by these very operations for
// the outputs that register writes can give (pulse sum 0-30, triangle and
// noise 0-15, DMC 0-127); outputs beyond those (only a loaded record can
// hold them) are computed on the spot.
inline float pulse_mix(int p) { return p != 0 ? 95.88f / (8128.0f / (float)p + 100.0f) : 0.0f; }

inline float tnd_mix(int triangle, int noise, int dmc) {
    float t = (float)triangle / 8227.0f + (float)noise / 12241.0f;
    t += (float)dmc / 22638.0f;
    return t > 0.0f ? 159.79f / (1.0f / t + 100.0f) : 0.0f;
}

// The mix of every output that register writes can give, built once.
struct MixTables {
    float pulse_mix[31];         // pulse 1 + pulse 2 -> pulse_out
    float tnd_mix[16][16][128];  // [triangle][noise][dmc] -> tnd_out
};
extern MixTables mix_tables;
void build_mix_tables();

// Whether runs of cycles of one mix may be added to the sum as products.
// Every output the mixer can make, from any record, is 0 or a float of at
// least 2^-8 and below 4, so a multiple of 2^-31. While the sum is itself a
// non-negative multiple of 2^-31 no larger than 2^20, every partial sum of up
// to MAX_RUN such terms is a multiple of 2^-31 below 2^21 and so is held
// exactly by a double (53 bits): the one-by-one additions of a per-cycle
// stepper round nowhere, and k x out (exact: 24 x 17 bits) followed by one
// addition gives the same bits. Any other sum (only a loaded record can hold
// one) is summed cycle by cycle until the next sample clears it.
inline bool sum_is_exact(double sum) {
    if (!(sum >= 0.0 && sum <= 1048576.0) || std::signbit(sum)) return false;
    const double scaled = sum * 2147483648.0;  // exact: a power of two
    return scaled == (double)(int64_t)scaled;
}

inline bool output_is_exact(float out) { return out == 0.0f || (out >= 0.00390625f && out < 4.0f); }

inline void update_mix(Events &ev) {
    const int p = ev.pulse1 + ev.pulse2;
    ev.pulse_out = p < 31 ? mix_tables.pulse_mix[p] : pulse_mix(p);
    const int dmc = zivek_apu.dmc.output;
    ev.tnd_out = (ev.noise < 16 && dmc < 128) ? mix_tables.tnd_mix[ev.triangle][ev.noise][dmc]
                                              : tnd_mix(ev.triangle, ev.noise, dmc);
    const float out = ev.pulse_out + ev.tnd_out;
    ev.x = (double)out;
    ev.x_exact = output_is_exact(out);
}

// Adds k cycles of the mix to the sum, exactly as k one-by-one additions.
void add_run_slowly(Events &ev, uint64_t k);

inline void add_run(Events &ev, uint64_t c) {
    ZivekApu &a = zivek_apu;
    const uint64_t k = c - ev.run_start;
    ev.run_start = c;
    // k may be 0: the sum, never -0.0 here, is kept by adding 0.
    if ((ev.sum_exact & ev.x_exact) && k <= MAX_RUN && a.sum <= 1048576.0) {
        a.sum += (double)k * ev.x;
        a.count = (int32_t)((uint32_t)a.count + (uint32_t)k);
    } else {
        add_run_slowly(ev, k);
    }
}

// One output sample from the averaged mix: DC filter, gain, 16-bit range.
void emit_sample();

// --- the resampling phase (apu_phase.cpp) ------------------------------------

// Cycles of a sample period that a plan holds at most: a step of 2^-6
// takes 64 additions, 65 with rounding.
constexpr int PERIOD_CYCLES = 72;

// One sample period, or the part of it that fits: the phase at the start of
// cycle start + m, up to `end`, is p0 + offsets[m] for a period from the
// table, else walk[m] as m one-by-one additions of the step gave it.
struct PhasePlan {
    bool valid = false;
    uint64_t step_bits = 0;  // the step it was made for
    uint64_t start;
    bool from_table = false;
    double p0;
    const double *offsets;
    double walk[PERIOD_CYCLES];
    uint64_t end;  // the cycle of the sample, or where the plan stops short
    bool sample;   // whether the addition on `end` makes a sample
    double after;  // then: the phase after that addition (1.0 or more)
    // The phase that the last catch-up left in the record, and its cycle:
    // while the record still holds them, the plan holds.
    uint64_t left_cycle = 0;
    uint64_t left_phase_bits = 0;
    // Plans made from the table and one addition at a time: the table
    // carries the load, and the tests check that it does.
    uint64_t table_plans = 0;
    uint64_t walked_plans = 0;
};
extern PhasePlan plan;

// The step that the period table is made for, once it is made.
struct PeriodTableStep {
    bool built = false;
    uint64_t bits = 0;
};
extern PeriodTableStep period_table_step;

// Makes the period table for `step`.
void build_period_table(double step);

// Whether the period table for `step` plans every period from a phase that
// a sample leaves (false when it cannot be built for that step).
bool period_table_serves(double step);

// Plans from phase p at the start of cycle c.
void make_plan(uint64_t c, double p);

// The catch-up runs these once each: inline, as they are its fixed cost.

// Builds the period table for `step` unless it is made for it already.
inline void phase_use_step(double step) {
    if (!period_table_step.built || period_table_step.bits != std::bit_cast<uint64_t>(step))
        build_period_table(step);
}

// At the start of a catch-up from cycle `start` with phase `phase`: keeps
// the plan when the record still holds the phase and cycle that the last
// catch-up left, else plans afresh.
inline void phase_resume(uint64_t start, double phase) {
    if (!(plan.valid && plan.step_bits == period_table_step.bits && plan.left_cycle == start &&
          plan.left_phase_bits == std::bit_cast<uint64_t>(phase)))
        make_plan(start, phase);
}

// The phase at the start of cycle x (plan.start <= x <= plan.end).
inline double plan_phase_at(uint64_t x) {
    const uint64_t m = x - plan.start;
    return plan.from_table ? plan.p0 + plan.offsets[m] : plan.walk[m];
}

// At the end of a catch-up to `target`: the phase into the record, and the
// plan marked as the one that goes on from there.
inline void phase_leave(uint64_t target) {
    zivek_apu.phase = plan_phase_at(target);
    plan.left_cycle = target;
    plan.left_phase_bits = std::bit_cast<uint64_t>(zivek_apu.phase);
}

}  // namespace apu
