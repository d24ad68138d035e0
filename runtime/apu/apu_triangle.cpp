// The triangle channel's registers ($4008, $400A, $400B) and its linear
// counter. Its timer steps the 32-step sequence in run_cycle_units
// (apu_channels.cpp) and in the event stepping (apu.cpp).

#include "apu/apu_unit.h"

namespace apu {

void triangle_write(uint16_t address, uint8_t v) {
    ZivekTriangle &t = zivek_apu.triangle;
    switch (address) {
    case 0x4008:
        t.control = v >> 7;
        t.linear_period = v & 0x7F;
        break;
    case 0x400A:
        t.period = (uint16_t)((t.period & 0x700) | v);
        break;
    case 0x400B:
        t.period = (uint16_t)((t.period & 0xFF) | (v & 7) << 8);
        load_length(t.length, t.enabled, v);
        t.linear_reload = 1;
        break;
    default:  // $4009: no register
        break;
    }
}

// On the quarter-frame clock.
void clock_linear_counter(ZivekTriangle &t) {
    if (t.linear_reload)
        t.linear = t.linear_period;
    else if (t.linear != 0)
        t.linear--;
    if (!t.control) t.linear_reload = 0;
}

}  // namespace apu
