// The DMC's registers ($4010-$4013 and its bit of $4015) and its memory
// fetch. Its output unit, which the event stepping runs too, is inline in
// apu_unit.h (dmc_output_unit).

#include "apu/apu_unit.h"
#include "core/bus.h"

namespace apu {

void dmc_write(uint16_t address, uint8_t v) {
    ZivekDmc &d = zivek_apu.dmc;
    switch (address) {
    case 0x4010:
        d.irq_enable = v >> 7;
        d.loop = (v >> 6) & 1;
        d.period = apu_dmc_periods[region_index()][v & 0x0F];
        if (!(v & 0x80)) d.irq_flag = 0;
        break;
    case 0x4011:
        d.output = v & 0x7F;
        break;
    case 0x4012:
        d.sample_address = (uint16_t)(0xC000 | v << 6);
        break;
    case 0x4013:
        d.sample_length = (uint16_t)((v << 4) | 1);
        break;
    }
}

// A $4015 write: bit 4 stops the sample or, when none is playing, starts
// it from the top; either way the DMC's IRQ flag drops.
void dmc_enable(uint8_t on) {
    ZivekDmc &d = zivek_apu.dmc;
    d.enabled = on;
    if (!d.enabled) {
        d.remaining = 0;
    } else if (d.remaining == 0) {
        d.address = d.sample_address;
        d.remaining = d.sample_length;
    }
    d.irq_flag = 0;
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

}  // namespace apu
