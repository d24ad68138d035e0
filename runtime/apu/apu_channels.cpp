// The sound unit's channels, tied together: the register writes (each
// channel's in its own file), the status register, the IRQ line and one
// whole CPU cycle of all units (run_cycle_units), as the event stepping in
// apu.cpp runs it on the cycles that need it. The parts, one file each:
//
//   apu_pulse.cpp     the pulse channels' registers and sweeps
//   apu_triangle.cpp  the triangle's registers and linear counter
//   apu_noise.cpp     the noise's registers
//   apu_dmc.cpp       the DMC's registers, sample start and memory fetch
//   apu_envelope.cpp  the envelope of the pulses and the noise
//   apu_length.cpp    the length counters
//   apu_frame.cpp     the frame sequencer, its clocks and its IRQ ($4017)
//
// What the hardware does, held to two things: apu_unit_test drives each
// behaviour through the bus (length counters, sequencer and IRQ, envelopes,
// sweeps, timers, noise, DMC), and the public apu_test ROMs run in testrom
// (tests/e2e/testrom_table.cmake). The per-cycle stepper in
// tests/apu/apu_reference.cpp, which apu_event_test and apu_program_test hold
// the whole unit to, keeps its own copy of these rules as they were.

#include "apu/apu_unit.h"

namespace apu {
namespace {

// $4015: the channels' enable bits; a channel turned off has its length
// counter cleared at once.
void status_write(uint8_t v) {
    ZivekApu &a = zivek_apu;
    a.pulse1.enabled = v & 1;
    a.pulse2.enabled = (v >> 1) & 1;
    a.triangle.enabled = (v >> 2) & 1;
    a.noise.enabled = (v >> 3) & 1;
    if (!a.pulse1.enabled) a.pulse1.length = 0;
    if (!a.pulse2.enabled) a.pulse2.length = 0;
    if (!a.triangle.enabled) a.triangle.length = 0;
    if (!a.noise.enabled) a.noise.length = 0;
    dmc_enable((v >> 4) & 1);
}

}  // namespace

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
        pulse_write(((address >> 2) & 1) ? a.pulse2 : a.pulse1, address & 3, v);
    } else if (address <= 0x400B) {
        triangle_write(address, v);
    } else if (address <= 0x400F) {
        noise_write(address, v);
    } else if (address <= 0x4013) {
        dmc_write(address, v);
    } else if (address == 0x4015) {
        status_write(v);
    } else if (address == 0x4017) {
        frame_counter_write(v);
    }
    // $4009, $400D, $4014, $4016 and anything else: no register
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
