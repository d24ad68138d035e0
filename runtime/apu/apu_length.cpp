// The length counter of the pulse channels, the triangle and the noise: a
// write of the channel's last register loads it from the table while the
// channel is enabled, the half-frame clock counts it down unless halted,
// and the channel is silent at 0.

#include "apu/apu_unit.h"

namespace apu {
namespace {

const uint8_t length_table[32] = {
    10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
    12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30,
};

}  // namespace

void load_length(uint8_t &length, uint8_t enabled, uint8_t v) {
    if (enabled) length = length_table[v >> 3];
}

void clock_length(uint8_t &length, uint8_t halt) {
    if (length != 0 && !halt) length--;
}

}  // namespace apu
