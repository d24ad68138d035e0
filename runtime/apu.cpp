// The sound unit: two pulse channels, triangle, noise and DMC, the frame
// sequencer with its IRQ, the nonlinear mixer, box-filter resampling to the
// output rate, a DC filter and the sample ring the frontend drains.
//
// The unit runs lazily: zivek_apu_catch_up brings it up to the CPU's cycle
// count (less the cycles of the picture unit's extra lines), and only when
// something needs it: a register access, the budget handler, a save. It
// moves from event to event (timer expiries, sequencer points, DMC fetches
// and output clocks) and gives the same record, cycle for cycle, as running
// every unit once per CPU cycle.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

ZivekApu zivek_apu;

namespace {

const uint8_t length_table[32] = {
    10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
    12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30,
};

const uint8_t duty_table[4] = {0x40, 0x60, 0x78, 0x9F};

const uint8_t triangle_sequence[32] = {
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
    0,  1,  2,  3,  4,  5,  6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
};

// The period tables and sequencer points (internal.h).
constexpr auto &noise_periods = apu_noise_periods;
constexpr auto &dmc_periods = apu_dmc_periods;
constexpr auto &frame_points = apu_frame_points;

// Set while the catch-up steps the unit. A DMC fetch below $8000 goes
// through the bus, and a fetch of $4015 would otherwise run the catch-up
// again from inside one of its own cycles.
bool stepping = false;

inline int region_index() { return zivek_apu.pal == 1 ? 1 : 0; }

// --- envelopes, counters, sweeps -------------------------------------------

inline void clock_envelope(uint8_t &start, uint8_t &divider, uint8_t &decay, uint8_t period,
                           uint8_t loop) {
    if (start) {
        start = 0;
        decay = 15;
        divider = period;
    } else if (divider != 0) {
        divider--;
    } else {
        divider = period;
        if (decay != 0)
            decay--;
        else if (loop)
            decay = 15;
    }
}

inline void clock_length(uint8_t &length, uint8_t halt) {
    if (length != 0 && !halt) length--;
}

void clock_sweep(ZivekPulse &p) {
    if (p.sweep_divider == 0) {
        if (p.sweep_enabled && p.shift != 0 && p.period >= 8) {
            int32_t change = p.period >> (p.shift & 7);
            if (p.negate) {
                p.period = (uint16_t)(p.period - change - p.negate_adjust);
            } else {
                int32_t target = p.period + change;
                if (target <= 0x7FF) p.period = (uint16_t)target;
            }
        }
        p.sweep_reload = 0;
        p.sweep_divider = p.sweep_period;
    } else if (p.sweep_reload) {
        p.sweep_reload = 0;
        p.sweep_divider = p.sweep_period;
    } else {
        p.sweep_divider--;
    }
}

void apu_clock_quarter_frame() {
    ZivekApu &a = zivek_apu;
    clock_envelope(a.pulse1.env_start, a.pulse1.env_divider, a.pulse1.decay, a.pulse1.env_period,
                   a.pulse1.halt);
    clock_envelope(a.pulse2.env_start, a.pulse2.env_divider, a.pulse2.decay, a.pulse2.env_period,
                   a.pulse2.halt);
    clock_envelope(a.noise.env_start, a.noise.env_divider, a.noise.decay, a.noise.env_period,
                   a.noise.halt);
    ZivekTriangle &t = a.triangle;
    if (t.linear_reload)
        t.linear = t.linear_period;
    else if (t.linear != 0)
        t.linear--;
    if (!t.control) t.linear_reload = 0;
}

void apu_clock_half_frame() {
    ZivekApu &a = zivek_apu;
    clock_length(a.pulse1.length, a.pulse1.halt);
    clock_sweep(a.pulse1);
    clock_length(a.pulse2.length, a.pulse2.halt);
    clock_sweep(a.pulse2);
    clock_length(a.triangle.length, a.triangle.control);
    clock_length(a.noise.length, a.noise.halt);
}

// --- one CPU cycle -----------------------------------------------------------

inline void frame_sequencer_cycle() {
    ZivekApu &a = zivek_apu;
    // Counted in unsigned arithmetic: a loaded count can never overflow.
    int32_t fc = (int32_t)((uint32_t)a.frame_cycle + 1);
    a.frame_cycle = fc;
    const int32_t *pt = frame_points[region_index()];
    if (fc < pt[0]) return;
    if (fc == pt[0] || fc == pt[2]) {
        apu_clock_quarter_frame();
    } else if (fc == pt[1]) {
        apu_clock_quarter_frame();
        apu_clock_half_frame();
    } else if (!a.five_step) {
        // The end points are tested with >= so that a count past the end
        // (only a hand-made save state can hold one) still restarts.
        if (fc >= pt[3]) {
            apu_clock_quarter_frame();
            apu_clock_half_frame();
            if (!a.irq_inhibit) a.frame_irq = 1;
            a.frame_cycle = 0;
        }
    } else if (fc >= pt[4]) {
        apu_clock_quarter_frame();
        apu_clock_half_frame();
        a.frame_cycle = 0;
    }
}

inline void pulse_timer(ZivekPulse &p) {
    if (p.timer != 0) {
        p.timer--;
    } else {
        p.step = (uint8_t)((p.step + 1) & 7);
        p.timer = p.period;
    }
}

void dmc_fetch() {
    ZivekDmc &d = zivek_apu.dmc;
    d.buffer = zivek_read(d.address);
    d.buffer_full = 1;
    d.address = d.address == 0xFFFF ? 0x8000 : (uint16_t)(d.address + 1);
    d.remaining--;
    if (d.remaining == 0) {
        if (d.loop) {
            d.address = d.sample_address;
            d.remaining = d.sample_length;
        } else if (d.irq_enable) {
            d.irq_flag = 1;
        }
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

// One output sample from the averaged mix: DC filter, gain, 16-bit range.
void emit_sample() {
    ZivekApu &a = zivek_apu;
    double x = a.sum / a.count;
    a.sum = 0.0;
    a.count = 0;
    double y = ((a.dc_prev_out + x) - a.dc_prev_in) * 0.995;
    a.dc_prev_in = x;
    a.dc_prev_out = y;
    double v = 40000.0 * y;
    if (!std::isfinite(v)) {
        // A NaN would pass both limits and its conversion is undefined; it
        // can only come from a loaded state. Play silence and restart the
        // filter so that the next sample is sound again.
        v = 0.0;
        a.dc_prev_in = 0.0;
        a.dc_prev_out = 0.0;
    }
    if (v > 32767.0) v = 32767.0;
    if (v < -32768.0) v = -32768.0;
    int16_t sample = (int16_t)v;
    uint64_t next = (a.ring_write + 1) & (ZIVEK_AUDIO_RING - 1);
    if (next == a.ring_read) return;  // ring full: the sample is dropped
    a.ring[a.ring_write & (ZIVEK_AUDIO_RING - 1)] = sample;
    a.ring_write = next;
}

// --- event stepping ----------------------------------------------------------
//
// Most CPU cycles only count timers down, and most timer expiries change
// nothing that is heard: a pulse's step moves within a run of equal duty
// bits, or the channel is muted anyway; the noise shift register moves but
// its low bit stays; a triangle that cannot advance only reloads its timer.
// The catch-up therefore keeps, for every unit, the cycle of its next event
// that can matter: a sequencer point, a DMC fetch or output clock, a timer
// expiry after which a channel's output may change, and the cycle on which
// the resampler makes its next sample. It jumps from one to the next, and
// runs only the unit that is due, exactly as a per-cycle stepper would run
// it on that cycle. A unit's record fields are brought forward lazily (its
// timer, with the expiries in between, which move only what no output
// depends on) when it is due and at the end of the catch-up; sequencer
// points, which reach into every channel, bring every unit forward and run
// the whole cycle.

constexpr uint64_t NEVER = UINT64_MAX;

// Runs of cycles added to the sum as one product are at most this long, which
// keeps the closed-form sum within its exact range (see sum_is_exact).
constexpr uint64_t MAX_RUN = 65536;

inline uint64_t later(uint64_t base, uint64_t delta) {
    uint64_t c = base + delta;
    return c < base ? NEVER : c;
}

// Runs a timer over `ticks` ticks; returns the number of expiries. It counts
// down to 0, expires on the tick that finds it at 0 (reloading `period`) and
// then every period + 1 ticks.
inline uint64_t run_timer(uint16_t &timer, uint16_t period, uint64_t ticks) {
    if (ticks <= timer) {
        timer = (uint16_t)(timer - ticks);
        return 0;
    }
    uint64_t rest = ticks - timer - 1;
    if (period == 0) {  // expires on every tick
        timer = 0;
        return 1 + rest;
    }
    const uint64_t length = (uint64_t)period + 1;
    // Catch-ups are mostly short: a few expiries are counted off without a
    // division.
    if (rest < 4 * length) {
        uint64_t e = 1;
        while (rest >= length) {
            rest -= length;
            e++;
        }
        timer = (uint16_t)(period - rest);
        return e;
    }
    timer = (uint16_t)(period - rest % length);
    return 1 + rest / length;
}

// Ticks before the tick of the e-th expiry (e >= 1) of such a timer.
inline uint64_t ticks_before_expiry(uint16_t timer, uint16_t period, uint64_t e) {
    return (uint64_t)timer + (e - 1) * ((uint64_t)period + 1);
}

// Tables built once: the pulse steps ahead that keep the duty bit, and the
// noise shift register's jumps (it is linear over GF(2), so 2^j shifts are
// a matrix, applied a byte at a time).
struct StepTables {
    bool ready = false;
    uint8_t pulse_run[4][8];                // [duty][step]: expiries until the bit may change
    uint32_t noise_order[2];                // shifts after which every register repeats
    uint16_t noise_jump[2][15][2][256];     // [mode][j][byte][value]: 2^j shifts
    float pulse_mix[31];                    // pulse 1 + pulse 2 -> pulse_out
    float tnd_mix[16][16][128];             // [triangle][noise][dmc] -> tnd_out
};
StepTables tables;

inline unsigned noise_shift_once(unsigned lfsr, unsigned tap) {
    return (lfsr >> 1) | (((lfsr ^ (lfsr >> tap)) & 1) << 14);
}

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

void build_tables() {
    StepTables &t = tables;
    for (int d = 0; d < 4; d++) {
        for (int s = 0; s < 8; s++) {
            const unsigned duty = duty_table[d];
            const unsigned bit = (duty >> (7 - s)) & 1;
            int e = 1;
            while (e < 8 && ((duty >> (7 - ((s + e) & 7))) & 1) == bit) e++;
            t.pulse_run[d][s] = (uint8_t)e;
        }
    }
    for (int mode = 0; mode < 2; mode++) {
        const unsigned tap = mode ? 6 : 1;
        // The columns of the one-shift matrix, then squared level by level.
        uint16_t column[15];
        for (int i = 0; i < 15; i++) column[i] = (uint16_t)noise_shift_once(1u << i, tap);
        for (int j = 0; j < 15; j++) {
            for (int v = 0; v < 256; v++) {
                unsigned lo = 0, hi = 0;
                for (int i = 0; i < 8; i++)
                    if (v & (1 << i)) lo ^= column[i];
                for (int i = 0; i < 7; i++)
                    if (v & (1 << i)) hi ^= column[8 + i];
                t.noise_jump[mode][j][0][v] = (uint16_t)lo;
                t.noise_jump[mode][j][1][v] = (uint16_t)hi;
            }
            uint16_t squared[15];
            for (int i = 0; i < 15; i++)
                squared[i] = (uint16_t)(t.noise_jump[mode][j][0][column[i] & 0xFF] ^
                                        t.noise_jump[mode][j][1][column[i] >> 8]);
            for (int i = 0; i < 15; i++) column[i] = squared[i];
        }
        // The order of the matrix: the least common multiple of the periods
        // of the unit vectors (each below 2^15, and so is their lcm for any
        // 15-bit register).
        uint64_t order = 1;
        for (int i = 0; i < 15; i++) {
            unsigned start = 1u << i, v = start;
            uint64_t period = 0;
            do {
                v = noise_shift_once(v, tap);
                period++;
            } while (v != start);
            uint64_t x = order, y = period;
            while (y) {
                uint64_t r = x % y;
                x = y;
                y = r;
            }
            order = order / x * period;
        }
        t.noise_order[mode] = order < 32768 ? (uint32_t)order : 0;
    }
    for (int p = 0; p < 31; p++) t.pulse_mix[p] = pulse_mix(p);
    for (int tri = 0; tri < 16; tri++)
        for (int n = 0; n < 16; n++)
            for (int d = 0; d < 128; d++) t.tnd_mix[tri][n][d] = tnd_mix(tri, n, d);
    t.ready = true;
}

// `times` shifts of the noise register at once.
void shift_noise(ZivekNoise &n, uint64_t times) {
    const int mode = n.mode ? 1 : 0;
    const unsigned tap = mode ? 6 : 1;
    unsigned lfsr = n.lfsr;
    if (times != 0 && (lfsr & 0x8000)) {
        // Bit 15 (only a loaded record can hold it) leaves after one shift.
        lfsr = noise_shift_once(lfsr, tap);
        times--;
    }
    // Up to 14 shifts (9 with the short sequence's tap) take only bits of
    // the register as it is: bit j of the feedback that enters is bit j
    // XOR bit j + tap of the register now.
    const uint64_t at_once = mode ? 9 : 14;
    if (times <= 4 * at_once) {
        while (times != 0) {
            const unsigned k = (unsigned)(times < at_once ? times : at_once);
            const unsigned fresh = (lfsr ^ (lfsr >> tap)) & ((1u << k) - 1);
            lfsr = (lfsr >> k) | fresh << (15 - k);
            times -= k;
        }
        n.lfsr = (uint16_t)lfsr;
        return;
    }
    const uint32_t order = tables.noise_order[mode];
    if (order == 0) {
        for (; times != 0; times--) lfsr = noise_shift_once(lfsr, tap);
    } else {
        if (times >= order) times %= order;
        for (int j = 0; times != 0; j++, times >>= 1)
            if (times & 1)
                lfsr = (unsigned)(tables.noise_jump[mode][j][0][lfsr & 0xFF] ^ tables.noise_jump[mode][j][1][lfsr >> 8]);
    }
    n.lfsr = (uint16_t)lfsr;
}

// Expiries of a pulse timer after which its output may first change; 0 when
// it cannot change at all (the channel is muted whatever its step).
inline uint32_t pulse_expiries_to_change(const ZivekPulse &p) {
    if (p.length == 0 || p.period < 8) return 0;
    if (!p.negate && p.period + (p.period >> (p.shift & 7)) > 0x7FF) return 0;
    if ((p.constant_volume ? p.volume : p.decay) == 0) return 0;
    return tables.pulse_run[p.duty & 3][p.step & 7];
}

// The same for the noise: after k shifts the low bit is bit k of the
// register as it is now (k up to 14).
inline uint32_t noise_expiries_to_change(const ZivekNoise &n) {
    if (n.length == 0 || (n.constant_volume ? n.volume : n.decay) == 0) return 0;
    const unsigned differ = ((n.lfsr ^ (0u - (n.lfsr & 1u))) >> 1) & 0x3FFF;
    return differ ? (uint32_t)std::countr_zero(differ) + 1 : 15;
}

// The triangle's output changes with its step, which moves at every expiry
// unless a counter or a period below 2 holds it.
inline bool triangle_moves(const ZivekTriangle &t) {
    return t.length != 0 && t.linear != 0 && t.period >= 2;
}

// Steps 1-6 of a cycle: the frame sequencer, the timers and the DMC.
void run_cycle_units() {
    ZivekApu &a = zivek_apu;

    frame_sequencer_cycle();

    ZivekTriangle &t = a.triangle;
    if (t.timer != 0) {
        t.timer--;
    } else {
        t.timer = t.period;
        if (t.length != 0 && t.linear != 0 && t.period >= 2) t.step = (uint8_t)((t.step + 1) & 31);
    }

    if (a.cycle & 1) {
        pulse_timer(a.pulse1);
        pulse_timer(a.pulse2);
    }

    ZivekNoise &n = a.noise;
    if (n.timer != 0) {
        n.timer--;
    } else {
        n.timer = n.period;
        n.lfsr = (uint16_t)noise_shift_once(n.lfsr, n.mode ? 6 : 1);
    }

    if (!a.dmc.buffer_full && a.dmc.remaining != 0) dmc_fetch();
    dmc_output_unit(a.dmc);
}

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

// --- bringing units forward -----------------------------------------------

inline void sync_sequencer(Events &ev, uint64_t c) {
    ZivekApu &a = zivek_apu;
    a.frame_cycle = (int32_t)((uint32_t)a.frame_cycle + (uint32_t)(c - ev.seq_synced));
    ev.seq_synced = c;
}

inline void sync_triangle(Events &ev, uint64_t c) {
    // A triangle that expires in between cannot move its step.
    run_timer(zivek_apu.triangle.timer, zivek_apu.triangle.period, c - ev.tri_synced);
    ev.tri_synced = c;
}

inline void sync_noise(Events &ev, uint64_t c) {
    ZivekNoise &n = zivek_apu.noise;
    if (uint64_t e = run_timer(n.timer, n.period, c - ev.noise_synced)) {
        if (e <= 9 && !(n.lfsr & 0x8000)) {
            // The few shifts of a short catch-up at once (see shift_noise).
            const unsigned lfsr = n.lfsr, k = (unsigned)e;
            const unsigned fresh = (lfsr ^ (lfsr >> (n.mode ? 6 : 1))) & ((1u << k) - 1);
            n.lfsr = (uint16_t)((lfsr >> k) | fresh << (15 - k));
        } else {
            shift_noise(n, e);
        }
    }
    ev.noise_synced = c;
}

// Pulse timers count on the odd cycles only.
inline void sync_pulse(ZivekPulse &p, uint64_t &synced, uint64_t c) {
    const uint64_t odd = (c >> 1) - (synced >> 1);
    if (uint64_t e = run_timer(p.timer, p.period, odd)) p.step = (uint8_t)((p.step + e) & 7);
    synced = c;
}

inline void sync_dmc(Events &ev, uint64_t c) {
    zivek_apu.dmc.timer = (uint16_t)(zivek_apu.dmc.timer - (c - ev.dmc_synced));
    ev.dmc_synced = c;
}

void sync_all(Events &ev, uint64_t c) {
    sync_sequencer(ev, c);
    sync_triangle(ev, c);
    sync_noise(ev, c);
    sync_pulse(zivek_apu.pulse1, ev.p1_synced, c);
    sync_pulse(zivek_apu.pulse2, ev.p2_synced, c);
    sync_dmc(ev, c);
}

// --- when each unit is due ------------------------------------------------

inline uint64_t sequencer_due(const Events &ev) {
    const ZivekApu &a = zivek_apu;
    const int32_t *pt = frame_points[region_index()];
    const int64_t end = a.five_step ? pt[4] : pt[3];
    const int64_t next = (int64_t)a.frame_cycle + 1;  // frame_cycle on the synced cycle
    if (next >= end) return ev.seq_synced;
    const int64_t point = next <= pt[0] ? pt[0] : next <= pt[1] ? pt[1] : next <= pt[2] ? pt[2] : end;
    return later(ev.seq_synced, (uint64_t)(point - next));
}

inline uint64_t triangle_due(const Events &ev) {
    const ZivekTriangle &t = zivek_apu.triangle;
    return triangle_moves(t) ? later(ev.tri_synced, t.timer) : NEVER;
}

inline uint64_t noise_due(const Events &ev) {
    const ZivekNoise &n = zivek_apu.noise;
    const uint32_t e = noise_expiries_to_change(n);
    return e ? later(ev.noise_synced, ticks_before_expiry(n.timer, n.period, e)) : NEVER;
}

inline uint64_t pulse_due(const ZivekPulse &p, uint64_t synced) {
    const uint32_t e = pulse_expiries_to_change(p);
    if (!e) return NEVER;
    const uint64_t odd = synced | 1;  // the first odd cycle from `synced` on
    return later(odd, 2 * ticks_before_expiry(p.timer, p.period, e));
}

inline bool dmc_fetch_due() { return !zivek_apu.dmc.buffer_full && zivek_apu.dmc.remaining != 0; }

inline uint64_t dmc_due(const Events &ev) {
    return dmc_fetch_due() ? ev.dmc_synced : later(ev.dmc_synced, zivek_apu.dmc.timer);
}

// --- the mix and the resampler --------------------------------------------

inline void update_mix(Events &ev) {
    const int p = ev.pulse1 + ev.pulse2;
    ev.pulse_out = p < 31 ? tables.pulse_mix[p] : pulse_mix(p);
    const int dmc = zivek_apu.dmc.output;
    ev.tnd_out = (ev.noise < 16 && dmc < 128) ? tables.tnd_mix[ev.triangle][ev.noise][dmc]
                                              : tnd_mix(ev.triangle, ev.noise, dmc);
    const float out = ev.pulse_out + ev.tnd_out;
    ev.x = (double)out;
    ev.x_exact = output_is_exact(out);
}

inline void read_outputs(Events &ev) {
    const ZivekApu &a = zivek_apu;
    ev.pulse1 = pulse_output(a.pulse1);
    ev.pulse2 = pulse_output(a.pulse2);
    ev.triangle = triangle_sequence[a.triangle.step & 31];
    ev.noise = noise_output(a.noise);
}

// Adds the mix of the cycles from run_start up to (not including) c.
void add_run_slowly(Events &ev, uint64_t k) {
    ZivekApu &a = zivek_apu;
    while (k != 0) {
        const uint64_t chunk = k < MAX_RUN ? k : MAX_RUN;
        k -= chunk;
        if (ev.sum_exact && ev.x_exact && a.sum <= 1048576.0) {
            a.sum += (double)chunk * ev.x;
            a.count = (int32_t)((uint32_t)a.count + (uint32_t)chunk);
        } else {
            for (uint64_t i = 0; i < chunk; i++) {
                a.count = (int32_t)((uint32_t)a.count + 1);
                a.sum += ev.x;
            }
            ev.sum_exact = sum_is_exact(a.sum);
        }
    }
}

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

// --- the resampling phase ---------------------------------------------------
//
// The phase moves by `step` on every cycle, and each of those additions
// rounds, so the sum of k steps is not k x step: the catch-up must arrive at
// the very double that k one-by-one additions give. It does so in jumps.
// Between two powers of two, lo = 2^e <= phase < top = 2^(e+1), doubles are
// spaced u = 2^(e-52) apart. While phase + step stays below top, the
// addition rounds it to the nearest multiple of u, and since phase is one,
// the result is phase + d, with d the step rounded to a multiple of u (the
// same d every time). So from a phase p in the range, the J additions for
// which p + (j - 1) d is at most `last` (the largest multiple of u below
// top - step) give exactly p + J d, and only the next one, which leaves the
// range, is made as an addition. (Where the step lies exactly half way
// between two multiples of u, each addition rounds to the even one: from an
// even phase that is again one d, and one addition makes the phase even.)
// A sample falls on the addition that takes the phase to 1.0 or beyond: the
// one that leaves [0.5, 1), or the J-th one if it lands exactly on 1.0.
//
// The catch-up plans one sample period at a time: the phase at the start of
// every cycle up to the sample is a piece of the plan (a start and a d), so
// the phase at the end of a catch-up is one multiplication away, and the
// plan carries over to the next catch-up.

struct PhaseRange {
    bool tie;         // the step lies half way between two multiples of u
    double top;       // 2^(e+1)
    double d;         // the step rounded to this range's spacing
    double last;      // the largest phase from which an addition stays below top
    int64_t jmax;     // additions that stay in the range from its lowest phase
    // Phases up to t[i] make at least jmax - i additions here; jd[i] is
    // (jmax - i) x d. Beyond t[2] the count is worked out.
    double t[3];
    double jd[3];
    double inv_d;
};

constexpr int PHASE_RANGES = 12;  // [0.5, 1) down to [2^-12, 2^-11)

struct PhaseTables {
    bool valid = false;
    uint64_t step_bits = 0;  // the step they were made for
    double low = 2.0;        // phases from here up to 1.0 go by ranges
    // Below this, phases are moved one addition at a time: with the usual
    // steps there are few additions there and ties may lie there.
    double one_by_one = 0.0;
    // The usual path from a sample can be taken: one by one up to 0.25, then
    // [0.25, 0.5) and [0.5, 1) have no tie and are entered within a step of
    // their bottoms.
    bool quick = false;
    // From a phase below the step, this many additions certainly stay below
    // 0.25 before the last one, and at most chain_more more reach it.
    int chain_fixed = 0, chain_more = 0;
    PhaseRange range[PHASE_RANGES + 1];  // [k]: [2^-k, 2^-k+1)
};
PhaseTables phase_tables;

// Additions that stay in range r from phase p (lo <= p < top).
inline int64_t additions_in_range(const PhaseRange &r, double p) {
    if (!(p <= r.last)) return 0;
    int64_t j = (int64_t)((r.last - p) * r.inv_d);
    // The estimate is within a few; p + j d is exact while at most top, and
    // every such sum is a multiple of u, so the tests are exact.
    while (j > 0 && p + (double)j * r.d > r.last) j--;
    while (p + (double)(j + 1) * r.d <= r.last) j++;
    return j + 1;
}

void build_phase_tables(double step) {
    PhaseTables &t = phase_tables;
    t.step_bits = std::bit_cast<uint64_t>(step);
    t.valid = true;
    t.low = 2.0;  // nothing goes by ranges
    t.one_by_one = 0.0;
    t.quick = false;
    t.chain_fixed = t.chain_more = 0;
    if (!(step > 0.0 && step < 1.0)) return;
    for (int k = 1; k <= PHASE_RANGES; k++) {
        PhaseRange &r = t.range[k];
        const double lo = std::ldexp(1.0, -k);
        const double top = 2.0 * lo;
        const double u = std::ldexp(1.0, -k - 52);
        r.top = top;
        r.tie = false;
        r.d = step;
        r.last = -1.0;  // no addition stays in the range
        r.jmax = 0;
        r.inv_d = 0.0;
        if (step < lo) {
            r.d = (lo + step) - lo;  // lo + step is rounded to a multiple of u
            const double off = step - r.d;  // exact: a small difference
            r.tie = off == u / 2 || off == -u / 2;
            double x = top - step;  // within u of top - step; then exact tests
            while (!(top - x > step)) x -= u;
            while (top - (x + u) > step) x += u;
            r.last = x;
            r.inv_d = r.d > 0.0 ? 1.0 / r.d : 0.0;
            r.jmax = r.d > 0.0 ? additions_in_range(r, lo) : 0;
        }
        for (int i = 0; i < 3; i++) {
            // (A step that cannot move the phase never gets here: see make_plan.)
            const int64_t n = r.d == 0.0 ? 0 : r.jmax - i;
            r.t[i] = n >= 1 ? r.last - (double)(n - 1) * r.d : 4.0;
            r.jd[i] = n >= 1 ? (double)n * r.d : 0.0;
        }
        t.low = lo;
        if (step >= lo) break;  // lower ranges are never jumped through: p + step leaves them
    }
    // With a step of at least 2^-10, below 0.25 it takes at most 256
    // additions; with the usual steps about ten.
    if (step >= std::ldexp(1.0, -10) && step < 0.0625) t.one_by_one = 0.25;
    t.quick = t.one_by_one == 0.25 && !t.range[1].tie && !t.range[2].tie && t.range[1].d > 0.0 &&
              t.range[2].d > 0.0;
    if (t.quick) {
        // Rounding moves each addition by far less than a millionth of a
        // step, so these margins are wide. From q in [0, step): after
        // chain_fixed additions the phase is below 0.25 (q + chain_fixed x
        // step < 0.25 - step), and chain_more further ones reach it.
        const double s = step;
        t.chain_fixed = (int)((0.25 - 2.0 * s) / (s * (1.0 + 1e-6)));
        if (t.chain_fixed < 0) t.chain_fixed = 0;
        t.chain_more = (int)((0.25 - t.chain_fixed * s * (1.0 - 1e-6)) / (s * (1.0 - 1e-6))) + 2;
    }
}

// --- sample periods from a table ----------------------------------------------
//
// After a sample the phase is `after` - 1.0 with `after` in [1, 1 + step):
// a multiple of 2^-52 in [0, step). For the usual steps, in [2^-6, 2^-5),
// the step is a multiple of 2^-58, and so is every phase of the period.
// Each addition rounds the exact sum to the spacing of its range, at most
// 2^-53 below 1.0, half way cases to an even multiple: both depend only on
// the sum's bits below 2^-52, which the phase at the start does not have.
// So once it is known in which range each of the period's phases lies, the
// phase after m additions is p0 + Q[m] for fixed offsets Q, whatever p0.
// The ranges are known from p0 by a few thresholds: the phase after m
// additions never decreases as p0 grows (each addition rounds
// monotonically), so the first addition to reach each power of two from
// 2^-5 to 1.0 comes no later for a larger p0. The table holds the
// intervals of p0 between those thresholds, and for each the length of the
// period and its offsets; then a period is planned with a few comparisons,
// and the phase at any of its cycles is one addition (p0 + Q[m] is the
// exact phase, a double, so the addition does not round). Only the
// addition that makes the sample is made as it is, from the phase before it.

constexpr int PERIOD_INTERVALS = 24;
constexpr int PERIOD_CYCLES = 72;  // a step of 2^-6 takes 64 additions, 65 with rounding

struct PeriodTable {
    bool usable = false;
    uint64_t step_bits = 0;
    int intervals = 0;
    // Interval i holds the phases from[i] <= p0 < from[i + 1] (from[0] is
    // 0, from[intervals] the step).
    double from[PERIOD_INTERVALS + 1];
    int cycles[PERIOD_INTERVALS];                   // additions up to and with the sample's
    double offset[PERIOD_INTERVALS][PERIOD_CYCLES];  // Q[m], m < cycles
};
PeriodTable period_table;

// The additions of one period from p0, as the per-cycle stepper makes them:
// the phase before each addition (phases[m] after m additions) and, per
// power of two 2^-5 ... 1.0, the first addition count whose phase reaches it.
struct PeriodWalk {
    int cycles;
    int reach[6];
    double phases[PERIOD_CYCLES];
};

bool walk_period(double step, double p0, PeriodWalk &w) {
    static const double powers[6] = {0.03125, 0.0625, 0.125, 0.25, 0.5, 1.0};
    double p = p0;
    int m = 0;
    for (int b = 0; b < 6; b++) w.reach[b] = -1;
    for (;;) {
        if (m >= PERIOD_CYCLES) return false;
        w.phases[m] = p;
        for (int b = 0; b < 6; b++)
            if (w.reach[b] < 0 && p >= powers[b]) w.reach[b] = m;
        p += step;
        m++;
        if (!(p < 1.0)) break;
    }
    w.cycles = m;
    w.reach[5] = m;
    return true;
}

inline bool same_pattern(const PeriodWalk &a, const PeriodWalk &b) {
    for (int k = 0; k < 6; k++)
        if (a.reach[k] != b.reach[k]) return false;
    return a.cycles == b.cycles;
}

// Phases k x 2^-52.
inline double unit_phase(uint64_t k) { return std::ldexp((double)k, -52); }

void build_period_table(double step) {
    PeriodTable &t = period_table;
    t.step_bits = std::bit_cast<uint64_t>(step);
    t.usable = false;
    t.intervals = 0;
    if (!(step >= 0.015625 && step < 0.03125)) return;
    // Phases k x 2^-52 below the step: k < top.
    const uint64_t top = (uint64_t)std::ceil(std::ldexp(step, 52));
    // The starts of the intervals, found by halving between two phases of
    // different patterns (equal patterns at both ends: equal in between).
    uint64_t starts[PERIOD_INTERVALS + 1];
    int count = 0;
    PeriodWalk lo_walk, hi_walk, mid_walk;
    uint64_t lo = 0;
    if (!walk_period(step, 0.0, lo_walk)) return;
    starts[count++] = 0;
    while (lo < top - 1) {
        // The last phase with lo's pattern: the highest k whose pattern is
        // lo's (the patterns move one way only).
        if (!walk_period(step, unit_phase(top - 1), hi_walk)) return;
        if (same_pattern(lo_walk, hi_walk)) break;
        uint64_t a = lo, b = top - 1;  // a has lo's pattern, b does not
        while (b - a > 1) {
            const uint64_t mid = a + (b - a) / 2;
            if (!walk_period(step, unit_phase(mid), mid_walk)) return;
            if (same_pattern(lo_walk, mid_walk))
                a = mid;
            else
                b = mid;
        }
        if (count >= PERIOD_INTERVALS) return;
        starts[count++] = b;
        lo = b;
        if (!walk_period(step, unit_phase(lo), lo_walk)) return;
    }
    // Each interval's offsets, from its lowest phase; checked on its highest
    // phase and on phases in between.
    for (int i = 0; i < count; i++) {
        const uint64_t first = starts[i];
        const uint64_t last = (i + 1 < count ? starts[i + 1] : top) - 1;
        PeriodWalk w;
        if (!walk_period(step, unit_phase(first), w)) return;
        const double p0 = unit_phase(first);
        t.from[i] = p0;
        t.cycles[i] = w.cycles;
        for (int m = 0; m < w.cycles; m++) {
            t.offset[i][m] = w.phases[m] - p0;
            if (p0 + t.offset[i][m] != w.phases[m]) return;
        }
        for (int probe = 0; probe <= 8; probe++) {
            const uint64_t k = first + (uint64_t)((double)(last - first) * probe / 8.0);
            PeriodWalk v;
            const double q0 = unit_phase(k);
            if (!walk_period(step, q0, v) || !same_pattern(w, v)) return;
            for (int m = 0; m < v.cycles; m++)
                if (q0 + t.offset[i][m] != v.phases[m]) return;
        }
    }
    t.intervals = count;
    t.from[count] = step;
    t.usable = true;
}

// The interval of p0, when the table holds it: a phase a sample left.
inline int period_interval(double p0) {
    const PeriodTable &t = period_table;
    if (!t.usable || !(p0 >= 0.0 && p0 < t.from[t.intervals]) || std::signbit(p0)) return -1;
    const double scaled = p0 * 4503599627370496.0;  // 2^52, exact
    if (scaled != (double)(int64_t)scaled) return -1;
    int i = 0;
    for (int k = 1; k < t.intervals; k++) i += p0 >= t.from[k];
    return i;
}

constexpr int PLAN_PIECES = 48;

// One sample period, or the part of it that fits: piece i starts at cycle[i]
// with phase[i]; the phase at the start of cycle[i] + m (before the next
// piece) is phase[i] + m x d[i], or, for a piece of additions one by one,
// what m additions of the step to phase[i] give.
struct PhasePlan {
    bool valid = false;
    uint64_t step_bits = 0;
    // A period from the table: it starts at cycle[0] with phase p0 and the
    // phase m cycles on is p0 + offsets[m]; then there are no pieces.
    bool from_table = false;
    double p0;
    const double *offsets;
    int pieces = 0;
    uint64_t cycle[PLAN_PIECES];
    double phase[PLAN_PIECES];
    double d[PLAN_PIECES];
    bool one_by_one[PLAN_PIECES];
    uint64_t end;       // the cycle of the sample, or where the plan stops short
    bool sample;        // whether the addition on `end` makes a sample
    double after;       // then: the phase after that addition (1.0 or more)
    // The phase that the last catch-up left in the record, and its cycle:
    // while the record still holds them, the plan holds.
    uint64_t left_cycle = 0;
    uint64_t left_phase_bits = 0;
};
PhasePlan plan;

inline void plan_piece(uint64_t c, double p, double d, bool one_by_one) {
    plan.cycle[plan.pieces] = c;
    plan.phase[plan.pieces] = p;
    plan.d[plan.pieces] = d;
    plan.one_by_one[plan.pieces] = one_by_one;
    plan.pieces++;
}

inline void plan_point(uint64_t c, double p) { plan_piece(c, p, 0.0, false); }

inline void plan_sample(uint64_t c, double after) {
    plan.sample = true;
    plan.end = c;
    plan.after = after;
}

// Plans the usual way from a sample, for phase p (0 <= p < 0.25) at the
// start of cycle c: additions one by one up to 0.25 (a known number of them
// at least, then up to a known number more, chosen without a branch), a
// jump through [0.25, 0.5) and one through [0.5, 1). False when the phase
// strays from that path (none that a run makes).
bool make_usual_plan(uint64_t c, double p) {
    const double step = zivek_apu.step;
    const PhaseTables &t = phase_tables;
    plan_piece(c, p, 0.0, true);
    for (int k = 0; k < t.chain_fixed; k++) p += step;
    c += (uint64_t)t.chain_fixed;
    for (int k = 0; k < t.chain_more; k++) {
        // An addition while below 0.25, taken or not by a mask (a branch
        // here would be a guess).
        const uint64_t take = 0 - (uint64_t)(p < 0.25);
        const uint64_t next = std::bit_cast<uint64_t>(p + step);
        p = std::bit_cast<double>((next & take) | (std::bit_cast<uint64_t>(p) & ~take));
        c += take & 1;
    }
    const PhaseRange &r2 = t.range[2], &r1 = t.range[1];
    if (!(p >= 0.25 && p <= r2.t[2])) return false;
    int n = (p > r2.t[0]) + (p > r2.t[1]);
    plan_piece(c, p, r2.d, false);
    p += r2.jd[n];
    c += (uint64_t)(r2.jmax - n);
    if (p < 0.5) {  // else it landed on 0.5 itself
        plan_point(c, p);
        p += step;
        c++;
    }
    if (!(p <= r1.t[2])) return false;
    n = (p > r1.t[0]) + (p > r1.t[1]);
    plan_piece(c, p, r1.d, false);
    p += r1.jd[n];
    c += (uint64_t)(r1.jmax - n);
    if (p < 1.0) {  // else it landed on 1.0 itself
        plan_point(c, p);
        p += step;
        c++;
    }
    plan_sample(c - 1, p);
    return true;
}

// Plans from phase p at the start of cycle c.
void make_plan(uint64_t c, double p) {
    const double step = zivek_apu.step;
    const PhaseTables &t = phase_tables;
    plan.valid = true;
    plan.step_bits = t.step_bits;
    plan.pieces = 0;
    plan.sample = false;
    if (const int i = period_interval(p); i >= 0) {
        const PeriodTable &pt = period_table;
        const int n = pt.cycles[i];
        plan.from_table = true;
        plan.p0 = p;
        plan.offsets = pt.offset[i];
        plan.cycle[0] = c;
        plan.pieces = 1;
        plan.sample = true;
        plan.end = c + (uint64_t)n - 1;
        plan.after = (p + pt.offset[i][n - 1]) + step;
        return;
    }
    plan.from_table = false;
    if (t.quick && p >= 0.0 && p < 0.25) {
        if (make_usual_plan(c, p)) return;
        plan.pieces = 0;
    }
    plan_point(c, p);
    while (plan.pieces < PLAN_PIECES - 1) {
        if (!(p >= t.one_by_one && p >= t.low && p < 1.0)) {
            p += step;
            c++;
            if (!(p < 1.0)) return plan_sample(c - 1, p);
            plan_point(c, p);
            continue;
        }
        const int k = 1023 - (int)(std::bit_cast<uint64_t>(p) >> 52);
        const PhaseRange &r = t.range[k];
        if (r.tie && (std::bit_cast<uint64_t>(p) & 1)) {
            // An odd phase in a range of ties: one addition makes it even.
            p += step;
            c++;
            if (!(p < 1.0)) return plan_sample(c - 1, p);
            plan_point(c, p);
            continue;
        }
        if (r.d == 0.0 && p <= r.last) {
            // A step too small to move the phase: it stays put, no sample
            // comes ever.
            plan.end = NEVER;
            return;
        }
        // Phases that came in from below lie within about one step of the
        // bottom, so the count is one of the first three: chosen without a
        // branch, which would only be a guess.
        int64_t j;
        double jd;
        if (p <= r.t[2]) {
            const int n = (p > r.t[0]) + (p > r.t[1]);
            j = r.jmax - n;
            jd = r.jd[n];
        } else {
            j = additions_in_range(r, p);
            jd = (double)j * r.d;
        }
        plan.d[plan.pieces - 1] = r.d;  // the piece that starts at (c, p)
        p += jd;
        c += (uint64_t)j;
        if (!(p < r.top)) {
            // Landed exactly on top: the next range's lowest phase, or 1.0.
            if (!(p < 1.0)) return plan_sample(c - 1, p);
            plan_point(c, p);
            continue;
        }
        p += step;  // the addition that leaves the range
        c++;
        if (!(p < 1.0)) return plan_sample(c - 1, p);
        plan_point(c, p);
    }
    // Out of pieces: the plan goes as far as its last piece's start.
    plan.end = plan.cycle[plan.pieces - 1];
}

// The phase at the start of cycle x (plan.cycle[0] <= x <= plan.end).
inline double plan_phase_at(uint64_t x) {
    if (plan.from_table) return plan.p0 + plan.offsets[x - plan.cycle[0]];
    int i = 0;  // the last piece that starts at or before x, found without branches
    for (int k = 1; k < plan.pieces; k++) i += plan.cycle[k] <= x;
    double p = plan.phase[i];
    const uint64_t m = x - plan.cycle[i];
    if (m == 0) return p;
    if (plan.one_by_one[i]) {
        const double step = zivek_apu.step;
        for (uint64_t k = 0; k < m; k++) p += step;
        return p;
    }
    return p + (double)m * plan.d[i];
}

// --- events ---------------------------------------------------------------

void refresh_all_dues(Events &ev) {
    ev.due[DUE_SEQUENCER] = sequencer_due(ev);
    ev.due[DUE_TRIANGLE] = triangle_due(ev);
    ev.due[DUE_NOISE] = noise_due(ev);
    ev.due[DUE_PULSE1] = pulse_due(zivek_apu.pulse1, ev.p1_synced);
    ev.due[DUE_PULSE2] = pulse_due(zivek_apu.pulse2, ev.p2_synced);
    ev.due[DUE_DMC] = dmc_due(ev);
}

inline void find_earliest(Events &ev) {
    uint64_t next = ev.due[0];
    int which = 0;
    for (int i = 1; i < DUES; i++) {
        const bool earlier = ev.due[i] < next;
        next = earlier ? ev.due[i] : next;
        which = earlier ? i : which;
    }
    ev.next = next;
    ev.which = which;
}

// The whole cycle c, every unit, as the per-cycle stepper ran it.
void run_whole_cycle(Events &ev, uint64_t c) {
    ZivekApu &a = zivek_apu;
    sync_all(ev, c);
    a.cycle = c;
    run_cycle_units();
    ev.seq_synced = ev.tri_synced = ev.noise_synced = ev.p1_synced = ev.p2_synced = ev.dmc_synced = c + 1;
    read_outputs(ev);
    refresh_all_dues(ev);
}

// Each unit's part of cycle c, when it alone is due on c.
void run_triangle(Events &ev, uint64_t c) {
    sync_triangle(ev, c);
    ZivekTriangle &t = zivek_apu.triangle;
    if (t.timer != 0) {
        t.timer--;
    } else {
        t.timer = t.period;
        if (triangle_moves(t)) t.step = (uint8_t)((t.step + 1) & 31);
    }
    ev.tri_synced = c + 1;
    ev.triangle = triangle_sequence[t.step & 31];
    ev.due[DUE_TRIANGLE] = triangle_due(ev);
}

void run_pulse(Events &ev, ZivekPulse &p, uint64_t &synced, int &output, uint64_t &due, uint64_t c) {
    sync_pulse(p, synced, c);
    pulse_timer(p);  // c is odd
    synced = c + 1;
    output = pulse_output(p);
    due = pulse_due(p, synced);
    (void)ev;
}

void run_noise(Events &ev, uint64_t c) {
    sync_noise(ev, c);
    ZivekNoise &n = zivek_apu.noise;
    if (n.timer != 0) {
        n.timer--;
    } else {
        n.timer = n.period;
        n.lfsr = (uint16_t)noise_shift_once(n.lfsr, n.mode ? 6 : 1);
    }
    ev.noise_synced = c + 1;
    ev.noise = noise_output(n);
    ev.due[DUE_NOISE] = noise_due(ev);
}

void run_dmc(Events &ev, uint64_t c) {
    ZivekDmc &d = zivek_apu.dmc;
    // The fetch reads memory: outside RAM and PRG (only a loaded record can
    // point there) it goes through the bus, which must find every unit
    // where the cycle has it.
    if (dmc_fetch_due() && d.address >= 0x2000 && d.address < 0x8000) return run_whole_cycle(ev, c);
    sync_dmc(ev, c);
    if (dmc_fetch_due()) dmc_fetch();
    dmc_output_unit(d);
    ev.dmc_synced = c + 1;
    ev.due[DUE_DMC] = dmc_due(ev);
}

// The bookkeeping of the last catch-up, with the record as that catch-up left
// it. Dues are absolute cycles and the outputs are those of the record, so
// while the record is byte for byte what it was (no register write, status
// read or loaded state since), the next catch-up goes on with them; any
// change at all, a loaded state included, makes it start afresh.
// The bookkeeping depends on the channels, the frame counter, the cycle, the
// region and the sum: the record up to `step`, and `sum`.
constexpr size_t KEPT_WORDS = offsetof(ZivekApu, step) / 8;
static_assert(offsetof(ZivekApu, step) % 8 == 0, "the kept part is whole words");
struct KeptEvents {
    bool valid = false;
    Events ev;
    uint64_t record[KEPT_WORDS];
    double sum;
};
KeptEvents kept;

inline bool kept_matches() {
    uint64_t differ = std::bit_cast<uint64_t>(kept.sum) ^ std::bit_cast<uint64_t>(zivek_apu.sum);
#if defined(__SSE2__)
    // Sixteen bytes at a time (the last, odd word on its own).
    const unsigned char *now = (const unsigned char *)&zivek_apu;
    const unsigned char *then = (const unsigned char *)kept.record;
    __m128i any = _mm_setzero_si128();
    size_t i = 0;
#pragma GCC unroll 16
    for (; i + 2 <= KEPT_WORDS; i += 2)
        any = _mm_or_si128(any, _mm_xor_si128(_mm_loadu_si128((const __m128i *)(now + 8 * i)),
                                              _mm_loadu_si128((const __m128i *)(then + 8 * i))));
    uint64_t lanes[2];
    _mm_storeu_si128((__m128i *)lanes, any);
    differ |= lanes[0] | lanes[1];
    for (; i < KEPT_WORDS; i++) {
        uint64_t w;
        memcpy(&w, now + 8 * i, 8);
        differ |= w ^ kept.record[i];
    }
#else
    uint64_t words[KEPT_WORDS];
    memcpy(words, &zivek_apu, sizeof words);
    for (size_t i = 0; i < KEPT_WORDS; i++) differ |= words[i] ^ kept.record[i];
#endif
    return differ == 0;
}

void run_to(uint64_t target) {
    ZivekApu &a = zivek_apu;
    if (!tables.ready) build_tables();
    if (!phase_tables.valid || phase_tables.step_bits != std::bit_cast<uint64_t>(a.step)) {
        build_phase_tables(a.step);
        build_period_table(a.step);
    }
    Events &ev = kept.ev;
    const uint64_t start = a.cycle;
    bool touched = false;  // a unit's record fields other than its counters changed
    if (!kept.valid || !kept_matches()) {
        touched = true;
        ev.seq_synced = ev.tri_synced = ev.noise_synced = ev.p1_synced = ev.p2_synced = ev.dmc_synced = start;
        refresh_all_dues(ev);
        find_earliest(ev);
        read_outputs(ev);
        update_mix(ev);
        ev.sum_exact = sum_is_exact(a.sum);
    }
    ev.target = target;
    ev.run_start = start;
    if (!(plan.valid && plan.step_bits == phase_tables.step_bits && plan.left_cycle == start &&
          plan.left_phase_bits == std::bit_cast<uint64_t>(a.phase)))
        make_plan(start, a.phase);

    // The earliest unit due is found again only after a unit has run; a
    // sample on the same cycle comes after it.
    for (;;) {
        if (plan.end < ev.next) {
            const uint64_t c = plan.end;
            if (c >= target) break;
            if (plan.sample) {
                add_run(ev, c + 1);
                emit_sample();
                ev.sum_exact = true;  // the sum starts again from 0
                make_plan(c + 1, plan.after - 1.0);
            } else {
                make_plan(c, plan_phase_at(c));  // the plan ran out of pieces
            }
            continue;
        }
        const uint64_t c = ev.next;
        if (c >= target) break;
        // The cycles before c had the old mix; c has the new one.
        add_run(ev, c);
        switch (ev.which) {
        case DUE_SEQUENCER:  // a point reaches into every channel
            run_whole_cycle(ev, c);
            break;
        case DUE_DMC:
            run_dmc(ev, c);
            break;
        case DUE_TRIANGLE:
            run_triangle(ev, c);
            break;
        case DUE_NOISE:
            run_noise(ev, c);
            break;
        case DUE_PULSE1:
            run_pulse(ev, a.pulse1, ev.p1_synced, ev.pulse1, ev.due[DUE_PULSE1], c);
            break;
        default:
            run_pulse(ev, a.pulse2, ev.p2_synced, ev.pulse2, ev.due[DUE_PULSE2], c);
            break;
        }
        update_mix(ev);
        touched = true;
        find_earliest(ev);
    }
    add_run(ev, target);
    // The record as the next catch-up must find it: taken before the
    // counters below move when a unit ran (or the bookkeeping started
    // afresh), and otherwise as it was; then the moved counters alone.
    if (touched) memcpy(kept.record, &a, sizeof kept.record);
    sync_all(ev, target);
    a.phase = plan_phase_at(target);
    a.cycle = target;
    plan.left_cycle = target;
    plan.left_phase_bits = std::bit_cast<uint64_t>(a.phase);
#define KEEP(field) memcpy((char *)kept.record + offsetof(ZivekApu, field), &a.field, sizeof a.field)
    KEEP(frame_cycle);
    KEEP(triangle.timer);
    KEEP(noise.timer);
    KEEP(noise.lfsr);
    KEEP(pulse1.timer);
    KEEP(pulse1.step);
    KEEP(pulse2.timer);
    KEEP(pulse2.step);
    KEEP(dmc.timer);
    KEEP(cycle);
#undef KEEP
    kept.sum = a.sum;
    kept.valid = true;
}

}  // namespace

// --- operations --------------------------------------------------------------

void zivek_apu_reset(int32_t sample_rate) {
    quiet_forget_apu();
    memset(&zivek_apu, 0, sizeof zivek_apu);
    zivek_apu.pulse1.negate_adjust = 1;
    zivek_apu.noise.period = 4;
    zivek_apu.noise.lfsr = 1;
    zivek_apu.pal = zivek_cart.region == REGION_PAL ? 1 : 0;
    zivek_apu.dmc.period = zivek_apu.pal ? 398 : 428;
    zivek_apu.cycle = zivek_cpu.cycles;
    zivek_apu.step = (double)sample_rate / zivek_cpu_clock_hz();
}

void zivek_apu_catch_up() {
    if (stepping) return;
    zivek_ppu_catch_up();
    const uint64_t overclock = zivek_ppu_overclock_cycles();
    const uint64_t target = zivek_cpu.cycles - overclock;
    if (zivek_apu.cycle >= target) return;
    stepping = true;
    run_to(target);
    stepping = false;
    // The budget handler's bound (ZivekQuiet): until the next sample (the
    // ring), sequencer point (the frame IRQ) or DMC event (its IRQ, and
    // the fetch, which reads memory as it stands when the catch-up runs),
    // nothing of the unit can be seen without a register access or a save,
    // which catch up first. The channels' own events only change the mix,
    // which a later catch-up makes alike. The extra lines' cycles, left
    // out of the target, only grow, so the bound taken with today's count
    // is never late.
    uint64_t next = plan.end;
    if (kept.ev.due[DUE_SEQUENCER] < next) next = kept.ev.due[DUE_SEQUENCER];
    if (kept.ev.due[DUE_DMC] < next) next = kept.ev.due[DUE_DMC];
    // A catch-up runs the cycles below its target: one to `next` itself
    // runs none of its events.
    const uint64_t until = next + overclock + 1;
    zivek_quiet.apu_until = until < next ? NEVER : until;
}

void zivek_apu_write(uint16_t address, uint8_t v) {
    // A write can bring an event forward (a sequencer restart, a DMC
    // sample started) or lower the IRQ line.
    quiet_forget_apu();
    ZivekApu &a = zivek_apu;
    if (address <= 0x4007) {
        if (address < 0x4000) return;
        ZivekPulse &p = ((address >> 2) & 1) ? a.pulse2 : a.pulse1;
        switch (address & 3) {
        case 0:
            p.duty = v >> 6;
            p.halt = (v >> 5) & 1;
            p.constant_volume = (v >> 4) & 1;
            p.volume = v & 0x0F;
            p.env_period = v & 0x0F;
            break;
        case 1:
            p.sweep_enabled = v >> 7;
            p.sweep_period = (v >> 4) & 7;
            p.negate = (v >> 3) & 1;
            p.shift = v & 7;
            p.sweep_reload = 1;
            break;
        case 2:
            p.period = (uint16_t)((p.period & 0x700) | v);
            break;
        case 3:
            p.period = (uint16_t)((p.period & 0xFF) | (v & 7) << 8);
            if (p.enabled) p.length = length_table[v >> 3];
            p.step = 0;
            p.env_start = 1;
            break;
        }
        return;
    }
    switch (address) {
    case 0x4008:
        a.triangle.control = v >> 7;
        a.triangle.linear_period = v & 0x7F;
        break;
    case 0x400A:
        a.triangle.period = (uint16_t)((a.triangle.period & 0x700) | v);
        break;
    case 0x400B:
        a.triangle.period = (uint16_t)((a.triangle.period & 0xFF) | (v & 7) << 8);
        if (a.triangle.enabled) a.triangle.length = length_table[v >> 3];
        a.triangle.linear_reload = 1;
        break;
    case 0x400C:
        a.noise.halt = (v >> 5) & 1;
        a.noise.constant_volume = (v >> 4) & 1;
        a.noise.volume = v & 0x0F;
        a.noise.env_period = v & 0x0F;
        break;
    case 0x400E:
        a.noise.mode = v >> 7;
        a.noise.period = noise_periods[region_index()][v & 0x0F];
        break;
    case 0x400F:
        if (a.noise.enabled) a.noise.length = length_table[v >> 3];
        a.noise.env_start = 1;
        break;
    case 0x4010:
        a.dmc.irq_enable = v >> 7;
        a.dmc.loop = (v >> 6) & 1;
        a.dmc.period = dmc_periods[region_index()][v & 0x0F];
        if (!(v & 0x80)) a.dmc.irq_flag = 0;
        break;
    case 0x4011:
        a.dmc.output = v & 0x7F;
        break;
    case 0x4012:
        a.dmc.sample_address = (uint16_t)(0xC000 | v << 6);
        break;
    case 0x4013:
        a.dmc.sample_length = (uint16_t)((v << 4) | 1);
        break;
    case 0x4015:
        a.pulse1.enabled = v & 1;
        a.pulse2.enabled = (v >> 1) & 1;
        a.triangle.enabled = (v >> 2) & 1;
        a.noise.enabled = (v >> 3) & 1;
        a.dmc.enabled = (v >> 4) & 1;
        if (!a.pulse1.enabled) a.pulse1.length = 0;
        if (!a.pulse2.enabled) a.pulse2.length = 0;
        if (!a.triangle.enabled) a.triangle.length = 0;
        if (!a.noise.enabled) a.noise.length = 0;
        if (!a.dmc.enabled) {
            a.dmc.remaining = 0;
        } else if (a.dmc.remaining == 0) {
            a.dmc.address = a.dmc.sample_address;
            a.dmc.remaining = a.dmc.sample_length;
        }
        a.dmc.irq_flag = 0;
        break;
    case 0x4017:
        a.five_step = v >> 7;
        a.irq_inhibit = (v >> 6) & 1;
        if (a.irq_inhibit) a.frame_irq = 0;
        a.frame_cycle = 0;
        if (v & 0x80) {
            apu_clock_quarter_frame();
            apu_clock_half_frame();
        }
        break;
    default:  // $4009, $400D and anything else: no register
        break;
    }
}

uint8_t zivek_apu_read_status() {
    quiet_forget_apu();  // the read lowers the frame IRQ
    ZivekApu &a = zivek_apu;
    uint8_t s = (uint8_t)((a.pulse1.length != 0) | (a.pulse2.length != 0) << 1 |
                          (a.triangle.length != 0) << 2 | (a.noise.length != 0) << 3 |
                          (a.dmc.remaining != 0) << 4 | (a.frame_irq != 0) << 6 |
                          (a.dmc.irq_flag != 0) << 7);
    a.frame_irq = 0;
    return s;
}

bool zivek_apu_irq() { return zivek_apu.frame_irq || zivek_apu.dmc.irq_flag; }

void *zivek_apu_state(size_t *size) {
    // Whoever takes the record's address may replace it (a state load).
    quiet_forget_apu();
    *size = sizeof zivek_apu;
    return &zivek_apu;
}

size_t zivek_audio_pull(int16_t *dst, size_t max) {
    ZivekApu &a = zivek_apu;
    size_t n = 0;
    while (n < max && a.ring_read != a.ring_write) {
        dst[n] = a.ring[a.ring_read & (ZIVEK_AUDIO_RING - 1)];
        a.ring_read = (a.ring_read + 1) & (ZIVEK_AUDIO_RING - 1);
        n += 1;
    }
    return n;
}
