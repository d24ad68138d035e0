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

#include <cmath>
#include <cstring>

#include "zivek.h"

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

const uint16_t noise_periods[2][16] = {
    {4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068},
    {4, 8, 14, 30, 60, 88, 118, 148, 188, 236, 354, 472, 708, 944, 1890, 3778},
};

const uint16_t dmc_periods[2][16] = {
    {428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54},
    {398, 354, 316, 298, 276, 236, 210, 198, 176, 148, 132, 118, 98, 78, 66, 50},
};

// Frame sequencer points, in CPU cycles into the sequence: quarter,
// quarter + half, quarter, end of the four-step sequence, end of the
// five-step sequence.
const int32_t frame_points[2][5] = {
    {7457, 14913, 22371, 29829, 37281},
    {8313, 16627, 24939, 33253, 41565},
};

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
        if (d.shift & 1) {
            if (d.output <= 125) d.output += 2;
        } else if (d.output >= 2) {
            d.output -= 2;
        }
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
// The catch-up therefore asks how many cycles lie ahead in which no
// sequencer point is reached, the DMC neither fetches nor clocks its output
// unit, and no channel output can change; it moves every counter over all
// of them at once (timer expiries included) and feeds the resampler the
// unchanged mix, then runs the next cycle that may have an event in full
// (run_cycle_units), exactly as a per-cycle stepper would.

// Plain cycles are taken at most this many at a time, which keeps the
// resampler's closed-form sum within its exact range (see product_is_exact).
constexpr uint64_t MAX_PLAIN = 65536;

// Timer ticks before the tick of the e-th expiry of a timer at `timer` that
// reloads `period` (e >= 1): the timer counts down to 0, expires on the tick
// that finds it at 0, and then every period + 1 ticks.
inline uint64_t ticks_before_expiry(uint16_t timer, uint16_t period, uint64_t e) {
    return (uint64_t)timer + (e - 1) * ((uint64_t)period + 1);
}

// Runs a timer over `ticks` ticks; returns the number of expiries.
inline uint32_t run_timer(uint16_t &timer, uint16_t period, uint32_t ticks) {
    if (ticks <= timer) {
        timer = (uint16_t)(timer - ticks);
        return 0;
    }
    const uint32_t rest = ticks - timer - 1;
    const uint32_t length = (uint32_t)period + 1;
    timer = (uint16_t)(period - rest % length);
    return 1 + rest / length;
}

// Expiries of a pulse timer after which its output may first change (0:
// never, whatever its step: the channel is muted).
inline uint32_t pulse_expiries_to_change(const ZivekPulse &p) {
    if (p.length == 0 || p.period < 8) return 0;
    if (!p.negate && p.period + (p.period >> (p.shift & 7)) > 0x7FF) return 0;
    if ((p.constant_volume ? p.volume : p.decay) == 0) return 0;
    // The output bit at step s is bit 7 - s of the duty entry; count the
    // steps ahead that keep the current bit.
    const unsigned duty = duty_table[p.duty & 3];
    const unsigned step = p.step & 7;
    const unsigned bit = (duty >> (7 - step)) & 1;
    uint32_t e = 1;
    while (e < 8 && ((duty >> (7 - ((step + e) & 7))) & 1) == bit) e++;
    return e;
}

// The same for the noise: after k shifts the low bit is bit k of the
// register as it is now (k up to 14).
inline uint32_t noise_expiries_to_change(const ZivekNoise &n) {
    if (n.length == 0 || (n.constant_volume ? n.volume : n.decay) == 0) return 0;
    const unsigned bit = n.lfsr & 1;
    uint32_t e = 1;
    while (e < 15 && ((n.lfsr >> e) & 1) == bit) e++;
    return e;
}

// The triangle's output changes with its step, which moves at every expiry
// unless a counter or a period below 2 holds it.
inline bool triangle_moves(const ZivekTriangle &t) {
    return t.length != 0 && t.linear != 0 && t.period >= 2;
}

// The number of cycles from `cycle` on that have no event that could
// matter, up to MAX_PLAIN. 0 when the next cycle may have one (such a cycle
// is simply run in full).
inline uint64_t plain_cycles() {
    const ZivekApu &a = zivek_apu;
    if (!a.dmc.buffer_full && a.dmc.remaining != 0) return 0;  // a fetch is due

    // Frame sequencer: the next value of frame_cycle that is a point.
    const int32_t *pt = frame_points[region_index()];
    const int64_t end = a.five_step ? pt[4] : pt[3];
    const int64_t next = (int64_t)a.frame_cycle + 1;
    if (next >= end) return 0;
    const int64_t point = next <= pt[0] ? pt[0] : next <= pt[1] ? pt[1] : next <= pt[2] ? pt[2] : end;
    uint64_t n = (uint64_t)(point - next);
    if (n > MAX_PLAIN) n = MAX_PLAIN;

    // The DMC's output unit is clocked on the cycle that finds its timer at 0.
    if (a.dmc.timer < n) n = a.dmc.timer;

    // Timers that count every cycle.
    if (triangle_moves(a.triangle) && a.triangle.timer < n) n = a.triangle.timer;
    if (uint32_t e = noise_expiries_to_change(a.noise)) {
        uint64_t t = ticks_before_expiry(a.noise.timer, a.noise.period, e);
        if (t < n) n = t;
    }

    // The pulse timers count on odd cycles only: from an even cycle the
    // first odd one is a cycle later.
    const uint64_t lead = (a.cycle & 1) ? 0 : 1;
    if (uint32_t e = pulse_expiries_to_change(a.pulse1)) {
        uint64_t t = lead + 2 * ticks_before_expiry(a.pulse1.timer, a.pulse1.period, e);
        if (t < n) n = t;
    }
    if (uint32_t e = pulse_expiries_to_change(a.pulse2)) {
        uint64_t t = lead + 2 * ticks_before_expiry(a.pulse2.timer, a.pulse2.period, e);
        if (t < n) n = t;
    }
    return n;
}

inline void shift_noise(ZivekNoise &n, uint32_t times) {
    unsigned lfsr = n.lfsr;
    const unsigned tap = n.mode ? 6 : 1;
    for (uint32_t k = 0; k < times; k++) lfsr = (lfsr >> 1) | (((lfsr ^ (lfsr >> tap)) & 1) << 14);
    n.lfsr = (uint16_t)lfsr;
}

// Moves every counter over n plain cycles (n at most plain_cycles()): the
// timers with the expiries that fall into them, which move only what no
// output depends on.
inline void skip_plain(uint64_t n) {
    ZivekApu &a = zivek_apu;
    const uint32_t cycles = (uint32_t)n;
    a.frame_cycle = (int32_t)((uint32_t)a.frame_cycle + cycles);
    a.dmc.timer = (uint16_t)(a.dmc.timer - cycles);
    // A triangle that expires here cannot move its step.
    run_timer(a.triangle.timer, a.triangle.period, cycles);
    if (uint32_t e = run_timer(a.noise.timer, a.noise.period, cycles)) shift_noise(a.noise, e);
    const uint32_t odd = (uint32_t)(((a.cycle + n) >> 1) - (a.cycle >> 1));
    if (uint32_t e = run_timer(a.pulse1.timer, a.pulse1.period, odd))
        a.pulse1.step = (uint8_t)((a.pulse1.step + e) & 7);
    if (uint32_t e = run_timer(a.pulse2.timer, a.pulse2.period, odd))
        a.pulse2.step = (uint8_t)((a.pulse2.step + e) & 7);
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
        unsigned feedback = (n.lfsr ^ (n.lfsr >> (n.mode ? 6 : 1))) & 1;
        n.lfsr = (uint16_t)((n.lfsr >> 1) | (feedback << 14));
    }

    if (!a.dmc.buffer_full && a.dmc.remaining != 0) dmc_fetch();
    dmc_output_unit(a.dmc);
}

// The nonlinear mix of the five channels, 0 to about 1, in single
// precision. Its two halves are tabulated, once, by the very operations
// that compute them, for the outputs that register writes can give (pulse
// sum 0-30, triangle and noise 0-15, DMC 0-127); outputs beyond those (only
// a loaded record can hold them) are computed on the spot.
inline float pulse_mix(int p) { return p != 0 ? 95.88f / (8128.0f / (float)p + 100.0f) : 0.0f; }

inline float tnd_mix(int triangle, int noise, int dmc) {
    float t = (float)triangle / 8227.0f + (float)noise / 12241.0f;
    t += (float)dmc / 22638.0f;
    return t > 0.0f ? 159.79f / (1.0f / t + 100.0f) : 0.0f;
}

struct MixTables {
    bool ready = false;
    float pulse[31];
    float tnd[16][16][128];  // [triangle][noise][dmc]
};
MixTables mix_tables;

void build_mix_tables() {
    MixTables &m = mix_tables;
    for (int p = 0; p < 31; p++) m.pulse[p] = pulse_mix(p);
    for (int t = 0; t < 16; t++)
        for (int n = 0; n < 16; n++)
            for (int d = 0; d < 128; d++) m.tnd[t][n][d] = tnd_mix(t, n, d);
    m.ready = true;
}

// The mix only changes with a channel output, so the catch-up keeps the
// outputs it last mixed and their mix. The key is the outputs themselves,
// so the cache is right for any record, a loaded one included.
struct MixCache {
    int pulse = -1;  // pulse 1 + pulse 2
    int triangle = -1, noise = -1, dmc = -1;
    float pulse_out = 0.0f, tnd_out = 0.0f;
};
MixCache mix_cache;

inline float cached_mix() {
    const ZivekApu &a = zivek_apu;
    MixCache &c = mix_cache;
    const int p = pulse_output(a.pulse1) + pulse_output(a.pulse2);
    const int tri = triangle_sequence[a.triangle.step & 31];
    const int noise = noise_output(a.noise);
    const int dmc = a.dmc.output;
    if (p != c.pulse) {
        c.pulse = p;
        c.pulse_out = p < 31 ? mix_tables.pulse[p] : pulse_mix(p);
    }
    if (tri != c.triangle || noise != c.noise || dmc != c.dmc) {
        c.triangle = tri;
        c.noise = noise;
        c.dmc = dmc;
        c.tnd_out = (noise < 16 && dmc < 128) ? mix_tables.tnd[tri][noise][dmc] : tnd_mix(tri, noise, dmc);
    }
    return c.pulse_out + c.tnd_out;
}

// Whether runs of cycles of one mix may be added to the sum as products.
// Every output the mixer can make, from any record, is 0 or a float of at
// least 2^-8 and below 4, so a multiple of 2^-31. While the sum is itself a
// non-negative multiple of 2^-31 no larger than 2^20, every partial sum of up
// to MAX_PLAIN such terms is a multiple of 2^-31 below 2^21 and so is held
// exactly by a double (53 bits): the one-by-one additions of a per-cycle
// stepper round nowhere, and k x out (exact: 24 x 17 bits) followed by one
// addition gives the same bits. Any other sum (only a loaded record can hold
// one) is summed cycle by cycle until the next sample clears it.
inline bool sum_is_exact(double sum) {
    if (!(sum >= 0.0 && sum <= 1048576.0)) return false;
    const double scaled = sum * 2147483648.0;  // exact: a power of two
    return scaled == (double)(int64_t)scaled;
}

inline bool output_is_exact(float out) { return out == 0.0f || (out >= 0.00390625f && out < 4.0f); }

// One cycle of the resampler, as the per-cycle stepper ran it.
inline void resample_cycle(double x) {
    ZivekApu &a = zivek_apu;
    a.phase += a.step;
    a.count = (int32_t)((uint32_t)a.count + 1);
    a.sum += x;
    if (a.phase < 1.0) return;
    a.phase -= 1.0;
    emit_sample();
}

// Resampler over n cycles (n at most MAX_PLAIN) whose mix is `out`: the
// phase moves cycle by cycle as before (its additions do round), the sum
// moves by whole runs of cycles between output samples when that is exact.
void resample(uint64_t n, float out, bool &exact) {
    ZivekApu &a = zivek_apu;
    const double x = (double)out;
    if (!exact || !output_is_exact(out) || !(a.sum <= 1048576.0)) {
        for (uint64_t i = 0; i < n; i++) resample_cycle(x);
        exact = sum_is_exact(a.sum);
        return;
    }
    const double step = a.step;
    double phase = a.phase;
    uint32_t k = 0;
    for (uint64_t i = 0; i < n; i++) {
        phase += step;
        k++;
        if (phase < 1.0) continue;
        phase -= 1.0;
        a.sum += (double)k * x;
        a.count = (int32_t)((uint32_t)a.count + k);
        k = 0;
        emit_sample();  // the sum starts again from 0
    }
    if (k != 0) {
        a.sum += (double)k * x;
        a.count = (int32_t)((uint32_t)a.count + k);
    }
    a.phase = phase;
}

void run_to(uint64_t target) {
    ZivekApu &a = zivek_apu;
    if (!mix_tables.ready) build_mix_tables();
    // Register writes since the last catch-up may have changed any output.
    float out = cached_mix();
    // Whether the sum, as it stands, takes runs of cycles as products.
    bool exact = sum_is_exact(a.sum);
    while (a.cycle < target) {
        uint64_t n = plain_cycles();
        const uint64_t room = target - a.cycle;
        if (n > room) n = room;
        if (n == 0) {
            run_cycle_units();
            out = cached_mix();
            resample_cycle((double)out);
            if (a.count == 0)
                exact = true;  // a sample cleared the sum
            else if (!output_is_exact(out))
                exact = false;
            a.cycle += 1;
        } else {
            skip_plain(n);
            resample(n, out, exact);
            a.cycle += n;
        }
    }
}

}  // namespace

// --- operations --------------------------------------------------------------

void zivek_apu_reset(int32_t sample_rate) {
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
    uint64_t target = zivek_cpu.cycles - zivek_ppu_overclock_cycles();
    stepping = true;
    if (zivek_apu.cycle < target) run_to(target);
    stepping = false;
}

void zivek_apu_write(uint16_t address, uint8_t v) {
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
