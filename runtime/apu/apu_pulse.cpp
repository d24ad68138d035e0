// The two pulse channels' registers ($4000-$4003 and $4004-$4007) and
// their sweep units. The timer's step and the channel's output, which the
// event stepping runs too, are inline in apu_unit.h (pulse_timer,
// pulse_output).

#include "apu/apu_unit.h"

namespace apu {

void pulse_write(ZivekPulse &p, int reg, uint8_t v) {
    switch (reg) {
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
        load_length(p.length, p.enabled, v);
        p.step = 0;
        p.env_start = 1;
        break;
    }
}

// On the half-frame clock. Pulse 1 negates in ones' complement (one more
// off, its negate_adjust), pulse 2 in two's complement.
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

}  // namespace apu
