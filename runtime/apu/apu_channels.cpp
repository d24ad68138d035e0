// The sound unit's channels and registers: two pulse channels, triangle,
// noise and DMC with their envelopes, sweeps and length counters, the frame
// sequencer's clocks and its IRQ, the register writes, the status read and
// the IRQ line, and one whole CPU cycle of all of them (run_cycle_units),
// as the event stepping in apu.cpp runs it on the cycles that need it.
//
// What the hardware does, held to two things: apu_unit_test drives each
// behaviour through the bus (length counters, sequencer and IRQ, envelopes,
// sweeps, timers, noise, DMC), and the public apu_test ROMs run in testrom
// (tests/e2e/testrom_table.cmake). The per-cycle stepper in
// tests/apu/apu_reference.cpp, which apu_event_test and apu_program_test hold
// the whole unit to, keeps its own copy of these rules as they were.

#include "apu/apu_unit.h"
#include "core/bus.h"

namespace apu {
namespace {

const uint8_t length_table[32] = {
    10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
    12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30,
};

// The period tables and sequencer points (apu_unit.h).
constexpr auto &noise_periods = apu_noise_periods;
constexpr auto &dmc_periods = apu_dmc_periods;
constexpr auto &frame_points = apu_frame_points;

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

}  // namespace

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

}  // namespace apu

using namespace apu;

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
