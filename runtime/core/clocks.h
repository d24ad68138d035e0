// The clocks: the CPU clock of each region and the picture unit's dots per
// CPU cycle, one copy each. The units run by them, and the save-state
// checks hold a record to them (for the record's own region, which may not
// be the loaded cartridge's).
#pragma once

#include <cstdint>

#include "cart/cart.h"

// CPU clock of a region (REGION_PAL or NTSC), in Hz.
inline double cpu_clock_hz(int32_t region) { return region == REGION_PAL ? 1662607.0 : 1789773.0; }

// Dots the picture unit has run by CPU cycle count `cycles`: 3 per cycle
// (NTSC), 3.2 per cycle (PAL).
inline uint64_t ppu_dots_by_cycle(uint64_t cycles, bool pal) { return pal ? cycles * 16 / 5 : cycles * 3; }

// `dots` picture-unit dots as whole CPU cycles (rounded down), as the sound
// unit leaves out the extra lines' dots.
inline uint64_t ppu_dots_as_cycles(uint64_t dots, bool pal) { return pal ? (dots * 5) >> 4 : dots / 3; }

