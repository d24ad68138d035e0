// The frame sequencer and its IRQ: the count of CPU cycles through the
// four- or five-step sequence, the quarter- and half-frame clocks at its
// points (envelopes and the triangle's linear counter; length counters
// and sweeps), the frame IRQ at the end of the four-step sequence, and the
// $4017 write that restarts it.

#include "apu/apu_unit.h"

namespace apu {

void apu_clock_quarter_frame() {
    ZivekApu &a = zivek_apu;
    clock_envelope(a.pulse1.env_start, a.pulse1.env_divider, a.pulse1.decay, a.pulse1.env_period, a.pulse1.halt);
    clock_envelope(a.pulse2.env_start, a.pulse2.env_divider, a.pulse2.decay, a.pulse2.env_period, a.pulse2.halt);
    clock_envelope(a.noise.env_start, a.noise.env_divider, a.noise.decay, a.noise.env_period, a.noise.halt);
    clock_linear_counter(a.triangle);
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

void frame_sequencer_cycle() {
    ZivekApu &a = zivek_apu;
    // Counted in unsigned arithmetic: a loaded count can never overflow.
    int32_t fc = (int32_t)((uint32_t)a.frame_cycle + 1);
    a.frame_cycle = fc;
    const int32_t *pt = apu_frame_points[region_index()];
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

// $4017: the mode and the IRQ inhibit (which drops the frame IRQ); the
// sequence starts again, and the five-step mode clocks both at once.
void frame_counter_write(uint8_t v) {
    ZivekApu &a = zivek_apu;
    a.five_step = v >> 7;
    a.irq_inhibit = (v >> 6) & 1;
    if (a.irq_inhibit) a.frame_irq = 0;
    a.frame_cycle = 0;
    if (v & 0x80) {
        apu_clock_quarter_frame();
        apu_clock_half_frame();
    }
}

}  // namespace apu
