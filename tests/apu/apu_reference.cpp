// The sound unit's per-cycle stepper as it was before the unit moved to
// stepping from event to event: every CPU cycle runs the frame sequencer,
// every channel timer, the DMC and the mixer, and adds the mix to the
// resampler's sum. Kept unchanged apart from working on a record passed in,
// so that the tests can hold the event-stepped unit to it bit for bit.

#include "apu_reference.h"

#include <cmath>

namespace {

// Indexed by bits 7-3 of a length-load write. A write of 0x08 selects entry 1, which is 254; a
// write of 0x00 selects entry 0, which is 10.
const uint8_t length_table[32] = {
    10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
    12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30,
};

// One byte per duty setting. pulse_output reads bit (7 - step) of the entry, so step 0 takes the
// top bit and step 7 the lowest.
const uint8_t duty_table[4] = {0x40, 0x60, 0x78, 0x9F};

const uint8_t triangle_sequence[32] = {
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
    0,  1,  2,  3,  4,  5,  6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
};

// Row 0 serves NTSC and any region that is not PAL, and row 1 serves PAL (see region_index). The
// column is the low four bits of a $400E write.
const uint16_t noise_periods[2][16] = {
    {4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068},
    {4, 8, 14, 30, 60, 88, 118, 148, 188, 236, 354, 472, 708, 944, 1890, 3778},
};

const uint16_t dmc_periods[2][16] = {
    {428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54},
    {398, 354, 316, 298, 276, 236, 210, 198, 176, 148, 132, 118, 98, 78, 66, 50},
};

// Counts of frame_cycle at which the sequencer clocks. Indices 0-2 are mid-sequence points, index
// 3 ends the four-step sequence and index 4 ends the five-step one.
const int32_t frame_points[2][5] = {
    {7457, 14913, 22371, 29829, 37281},
    {8313, 16627, 24939, 33253, 41565},
};

// Only pal == 1 selects the PAL rows; any other value uses NTSC.
inline int region_index(const ZivekApu &a) { return a.pal == 1 ? 1 : 0; }

// A pending start only reloads, without decaying. Example with period 2: the start sets decay 15
// and divider 2, two clocks count the divider to 0, and the third reloads it and drops decay to
// 14, so decay moves every period + 1 clocks. At 0, decay stays 0 unless loop is set, which
// returns it to 15.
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

// A change is applied only when the divider has reached 0, and that wins over a set reload flag.
// With shift 1 and period 0x100, negating gives 0x100 - 0x80 - negate_adjust, and adding gives
// 0x180.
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
        // The reload flag is cleared here as well, so a reload request that meets divider 0 costs
        // no extra clock.
        p.sweep_reload = 0;
        p.sweep_divider = p.sweep_period;
    } else if (p.sweep_reload) {
        p.sweep_reload = 0;
        p.sweep_divider = p.sweep_period;
    } else {
        p.sweep_divider--;
    }
}

void quarter_frame(ZivekApu &a) {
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
    // With control set, the reload flag survives, so every quarter clock reloads the linear
    // counter again.
    if (!t.control) t.linear_reload = 0;
}

void half_frame(ZivekApu &a) {
    clock_length(a.pulse1.length, a.pulse1.halt);
    clock_sweep(a.pulse1);
    clock_length(a.pulse2.length, a.pulse2.halt);
    clock_sweep(a.pulse2);
    clock_length(a.triangle.length, a.triangle.control);
    clock_length(a.noise.length, a.noise.halt);
}

// frame_cycle is incremented before the compare. Four-step mode ends at points[3] with a quarter
// clock, a half clock and the IRQ unless inhibited. Five-step mode does nothing at points[3] and
// ends at points[4] with no IRQ. The >= tests still end a sequence whose count is already past its
// end.
void frame_sequencer_cycle(ZivekApu &a) {
    int32_t fc = (int32_t)((uint32_t)a.frame_cycle + 1);
    a.frame_cycle = fc;
    const int32_t *pt = frame_points[region_index(a)];
    if (fc < pt[0]) return;
    if (fc == pt[0] || fc == pt[2]) {
        quarter_frame(a);
    } else if (fc == pt[1]) {
        quarter_frame(a);
        half_frame(a);
    } else if (!a.five_step) {
        if (fc >= pt[3]) {
            quarter_frame(a);
            half_frame(a);
            if (!a.irq_inhibit) a.frame_irq = 1;
            a.frame_cycle = 0;
        }
    } else if (fc >= pt[4]) {
        quarter_frame(a);
        half_frame(a);
        a.frame_cycle = 0;
    }
}

// Called on odd cycles only, so a period p advances the step once every 2 (p + 1) CPU cycles.
void pulse_timer(ZivekPulse &p) {
    if (p.timer != 0) {
        p.timer--;
    } else {
        p.step = (uint8_t)((p.step + 1) & 7);
        p.timer = p.period;
    }
}

// run_cycle calls this only when the buffer is empty and bytes remain. After $FFFF the address
// wraps to $8000, not 0. When the last byte is read, looping reloads address and count, so a
// looping sample never raises the IRQ.
void dmc_fetch(ZivekDmc &d) {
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

// The timer reloads to period - 1, so output clocks come every period cycles. With period 54 and
// the timer at 0, they fall on cycles 1, 55, 109 and so on.
void dmc_output_unit(ZivekDmc &d) {
    if (d.timer != 0) {
        d.timer--;
        return;
    }
    d.timer = (uint16_t)(d.period - 1);
    // The level moves by 2 and stays within 0..127: a 1 bit at 126 leaves 126, and a 0 bit at 1
    // leaves 1.
    if (!d.silence) {
        if (d.shift & 1) {
            if (d.output <= 125) d.output += 2;
        } else if (d.output >= 2) {
            d.output -= 2;
        }
    }
    d.shift >>= 1;
    // bits == 0, the reset state, counts as the end of an output cycle, so the first clock loads
    // the buffer at once. An empty buffer makes the next eight clocks silent.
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

int pulse_output(const ZivekPulse &p) {
    // Unless negating, the added target is checked even with the sweep disabled. With shift 0 that
    // target is twice the period, so 0x400 mutes.
    if (p.length == 0 || p.period < 8) return 0;
    if (!p.negate && p.period + (p.period >> (p.shift & 7)) > 0x7FF) return 0;
    if (!(((duty_table[p.duty & 3] << (p.step & 7)) >> 7) & 1)) return 0;
    return p.constant_volume ? p.volume : p.decay;
}

int noise_output(const ZivekNoise &n) {
    if (n.length == 0 || (n.lfsr & 1)) return 0;
    return n.constant_volume ? n.volume : n.decay;
}

// A sum of zero gives exactly 0 instead of dividing by zero. The triangle is read by its step even
// while halted, so its last level keeps sounding.
float mix(const ZivekApu &a) {
    int p = pulse_output(a.pulse1) + pulse_output(a.pulse2);
    float pulse_out = p != 0 ? 95.88f / (8128.0f / (float)p + 100.0f) : 0.0f;
    float t = (float)triangle_sequence[a.triangle.step & 31] / 8227.0f +
              (float)noise_output(a.noise) / 12241.0f;
    t += (float)a.dmc.output / 22638.0f;
    float tnd_out = t > 0.0f ? 159.79f / (1.0f / t + 100.0f) : 0.0f;
    return pulse_out + tnd_out;
}

// count is at least 1 here because run_cycle counts the cycle first. The average x passes through
// y = 0.995 (y_prev + x - x_prev), so a constant input gives 0.995 x and then decays by 0.995 per
// sample.
void emit_sample(ZivekApu &a) {
    double x = a.sum / a.count;
    a.sum = 0.0;
    a.count = 0;
    double y = ((a.dc_prev_out + x) - a.dc_prev_in) * 0.995;
    a.dc_prev_in = x;
    a.dc_prev_out = y;
    double v = 40000.0 * y;
    // A NaN or infinity becomes a silent sample and restarts the filter from zero.
    if (!std::isfinite(v)) {
        v = 0.0;
        a.dc_prev_in = 0.0;
        a.dc_prev_out = 0.0;
    }
    if (v > 32767.0) v = 32767.0;
    if (v < -32768.0) v = -32768.0;
    int16_t sample = (int16_t)v;
    // Masking assumes ZIVEK_AUDIO_RING is a power of two. One slot always stays empty, so a full
    // ring drops the new sample and keeps the older ones.
    uint64_t next = (a.ring_write + 1) & (ZIVEK_AUDIO_RING - 1);
    if (next == a.ring_read) return;
    a.ring[a.ring_write & (ZIVEK_AUDIO_RING - 1)] = sample;
    a.ring_write = next;
}

void run_cycle(ZivekApu &a) {
    frame_sequencer_cycle(a);

    ZivekTriangle &t = a.triangle;
    if (t.timer != 0) {
        t.timer--;
    } else {
        t.timer = t.period;
        // The step holds while either counter is 0 or the period is below 2. Period 9 steps every
        // 10 cycles.
        if (t.length != 0 && t.linear != 0 && t.period >= 2) t.step = (uint8_t)((t.step + 1) & 31);
    }

    // a.cycle has not yet been incremented, so the parity is that of the absolute number of the
    // cycle being run.
    if (a.cycle & 1) {
        pulse_timer(a.pulse1);
        pulse_timer(a.pulse2);
    }

    ZivekNoise &n = a.noise;
    if (n.timer != 0) {
        n.timer--;
    } else {
        n.timer = n.period;
        // A 15-bit register: bit 0 xor bit 1 (bit 6 in mode 1) is fed into bit 14.
        unsigned feedback = (n.lfsr ^ (n.lfsr >> (n.mode ? 6 : 1))) & 1;
        n.lfsr = (uint16_t)((n.lfsr >> 1) | (feedback << 14));
    }

    // Fetching before the output unit lets this cycle's output clock take a byte fetched in the
    // same cycle.
    if (!a.dmc.buffer_full && a.dmc.remaining != 0) dmc_fetch(a.dmc);
    dmc_output_unit(a.dmc);

    float out = mix(a);

    // step is output rate over CPU clock. With phase starting at 0 at 48000 Hz on NTSC, step is
    // about 0.0268, so 37 cycles reach 0.992 and cycle 38 makes the first sample. The remainder is
    // carried over to the next sample.
    a.phase += a.step;
    a.count = (int32_t)((uint32_t)a.count + 1);
    a.sum += (double)out;
    if (a.phase < 1.0) return;
    a.phase -= 1.0;
    emit_sample(a);
}

}  // namespace

// Does nothing unless target is above a.cycle, so time never runs backwards.
void reference_apu_run(ZivekApu &a, uint64_t target) {
    while (a.cycle < target) {
        run_cycle(a);
        a.cycle += 1;
    }
}

void reference_apu_write(ZivekApu &a, uint16_t address, uint8_t v) {
    // Bit 2 of the address picks the pulse; the low two bits pick the register.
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
            // The length loads only while the channel is enabled, but the step and envelope
            // restart either way and the timer keeps running.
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
        a.noise.period = noise_periods[region_index(a)][v & 0x0F];
        break;
    case 0x400F:
        if (a.noise.enabled) a.noise.length = length_table[v >> 3];
        a.noise.env_start = 1;
        break;
    case 0x4010:
        a.dmc.irq_enable = v >> 7;
        a.dmc.loop = (v >> 6) & 1;
        a.dmc.period = dmc_periods[region_index(a)][v & 0x0F];
        // Writing bit 7 clear acknowledges a pending DMC IRQ.
        if (!(v & 0x80)) a.dmc.irq_flag = 0;
        break;
    case 0x4011:
        a.dmc.output = v & 0x7F;
        break;
    case 0x4012:
        // $C000 + 64 v: 0x00 gives $C000 and 0xFF gives $FFC0.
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
        // Disabling zeroes the remaining count. Enabling restarts only a finished sample; one
        // still playing keeps its address and count.
        if (!a.dmc.enabled) {
            a.dmc.remaining = 0;
        } else if (a.dmc.remaining == 0) {
            a.dmc.address = a.dmc.sample_address;
            a.dmc.remaining = a.dmc.sample_length;
        }
        // Every $4015 write clears the DMC IRQ; the frame IRQ is untouched.
        a.dmc.irq_flag = 0;
        break;
    case 0x4017:
        a.five_step = v >> 7;
        a.irq_inhibit = (v >> 6) & 1;
        if (a.irq_inhibit) a.frame_irq = 0;
        a.frame_cycle = 0;
        // Choosing five-step mode clocks a quarter and a half frame at once.
        if (v & 0x80) {
            quarter_frame(a);
            half_frame(a);
        }
        break;
    default:
        break;
    }
}

uint8_t reference_apu_read_status(ZivekApu &a) {
    uint8_t s = (uint8_t)((a.pulse1.length != 0) | (a.pulse2.length != 0) << 1 |
                          (a.triangle.length != 0) << 2 | (a.noise.length != 0) << 3 |
                          (a.dmc.remaining != 0) << 4 | (a.frame_irq != 0) << 6 |
                          (a.dmc.irq_flag != 0) << 7);
    // Reading status clears only the frame IRQ; the DMC flag stays.
    a.frame_irq = 0;
    return s;
}
