// The sound unit's event stepping and catch-up. The channels and registers
// are in apu_channels.cpp, the mixer, DC filter and sample ring in
// apu_mix.cpp, the resampling phase in apu_phase.cpp (apu_unit.h).
//
// The unit runs lazily: zivek_apu_catch_up brings it up to the CPU's cycle
// count (less the cycles of the picture unit's extra lines), and only when
// something needs it: a register access, the budget handler, a save. It
// moves from event to event (timer expiries, sequencer points, DMC fetches
// and output clocks) and gives the same record, cycle for cycle, as running
// every unit once per CPU cycle.
//
// Where the load lies: the jump from one event to the next, with the mix
// of the cycles in between added to the sum as one product (add_run), and
// the bookkeeping kept from one catch-up to the next while the record is
// unchanged. The whole cycle runs only at sequencer points and DMC fetches
// through the bus; the noise register's matrix jumps, the sum added cycle
// by cycle and a fresh start of the bookkeeping serve long unheard
// stretches, loaded records and register writes.
//
// The oracle is the per-cycle stepper kept in tests/apu/apu_reference.cpp.
// apu_event_test holds this file to it record for record after every
// catch-up (random programs of writes, reads and catch-ups of every length
// in both regions, every cycle of two frames, $4017 writes around every
// sequencer point, long unheard noise, loaded and odd records);
// apu_program_test does so on whole programs and on loaded save states.

#include <bit>
#include <cstring>

#include "apu/apu_unit.h"
#include "ppu/ppu.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

ZivekApu zivek_apu;

namespace apu {
namespace {

constexpr auto &frame_points = apu_frame_points;

// Set while the catch-up steps the unit. A DMC fetch below $8000 goes
// through the bus, and a fetch of $4015 would otherwise run the catch-up
// again from inside one of its own cycles.
bool stepping = false;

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
};
StepTables tables;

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
    build_mix_tables();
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

inline void read_outputs(Events &ev) {
    const ZivekApu &a = zivek_apu;
    ev.pulse1 = pulse_output(a.pulse1);
    ev.pulse2 = pulse_output(a.pulse2);
    ev.triangle = triangle_sequence[a.triangle.step & 31];
    ev.noise = noise_output(a.noise);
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
    phase_use_step(a.step);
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
    phase_resume(start, a.phase);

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
    phase_leave(target);
    a.cycle = target;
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
}  // namespace apu

using namespace apu;

void zivek_apu_catch_up() {
    if (stepping) return;
    zivek_units.ppu_catch_up();
    const uint64_t overclock = zivek_units.ppu_overclock_cycles();
    const uint64_t target = zivek_cpu.cycles - overclock;
    if (zivek_apu.cycle >= target) return;
    stepping = true;
    run_to(target);
    stepping = false;
    // The budget handler's bound (ZivekQuiet): until the next sequencer
    // point (the frame IRQ) or DMC event (its IRQ, and the fetch, which
    // reads memory as it stands when the catch-up runs), nothing of the
    // unit can be seen without a register access or a save, which catch up
    // first, or the frame hook, which has it caught up to the last handler
    // call first (quiet_settle_sound). The samples and the channels' own
    // events do not change what a later catch-up makes of these cycles.
    // The extra lines' cycles, left out of the target, only grow, so the
    // bound taken with today's count is never late.
    // Without bytes left to fetch, the DMC's output clocks only move the
    // mix: no fetch and no IRQ can follow until a register write.
    uint64_t next = kept.ev.due[DUE_SEQUENCER];
    if (zivek_apu.dmc.remaining != 0 && kept.ev.due[DUE_DMC] < next) next = kept.ev.due[DUE_DMC];
    // A catch-up runs the cycles below its target: one to `next` itself
    // runs none of its events.
    const uint64_t until = next + overclock + 1;
    quiet_keep_apu(until < next ? NEVER : until);
}
