// The noise channel's registers ($400C, $400E, $400F). Its timer shifts
// the 15-bit register in run_cycle_units (apu_channels.cpp) and in the
// event stepping (apu.cpp); the shift and the output are inline in
// apu_unit.h (noise_shift_once, noise_output).

#include "apu/apu_unit.h"

namespace apu {

void noise_write(uint16_t address, uint8_t v) {
    ZivekNoise &n = zivek_apu.noise;
    switch (address) {
    case 0x400C:
        n.halt = (v >> 5) & 1;
        n.constant_volume = (v >> 4) & 1;
        n.volume = v & 0x0F;
        n.env_period = v & 0x0F;
        break;
    case 0x400E:
        n.mode = v >> 7;
        n.period = apu_noise_periods[region_index()][v & 0x0F];
        break;
    case 0x400F:
        load_length(n.length, n.enabled, v);
        n.env_start = 1;
        break;
    default:  // $400D: no register
        break;
    }
}

}  // namespace apu
