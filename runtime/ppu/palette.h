// The standard NES palette: colour index (0-63) to 0x00RRGGBB. The
// program's picture, its screenshots and the test-ROM runner's PNGs all
// turn the frame buffer's indices into colours through this one table.
#pragma once

#include <cstdint>

extern const uint32_t nes_palette[64];
