// The envelope of the pulse channels and the noise: a divider that the
// quarter-frame clock counts down and, at each of its expiries, a decay
// level from 15 to 0 (back to 15 with the loop flag); the start flag, set
// by a write of the channel's last register, restarts both.

#include "apu/apu_unit.h"

namespace apu {

void clock_envelope(uint8_t &start, uint8_t &divider, uint8_t &decay, uint8_t period, uint8_t loop) {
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

}  // namespace apu
