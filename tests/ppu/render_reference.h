// The picture unit's earlier scanline renderer, pixel by pixel, kept as the
// reference that the renderer in runtime/ppu/render.cpp (eight pixels at a time)
// must match byte for byte. It reads the same memory (nametables, pattern
// pages, live OAM and palette, the sprite-limit switch) and reports the
// sprite-0 dot through `sprite0_dot` instead of the picture unit's record.
#pragma once

#include <cstdint>

#include "zivek.h"

void reference_fetch_background_row(const ZivekLineRegs *regs, uint8_t out[264]);
void reference_render_scanline(int32_t line, const ZivekLineRegs *regs, uint8_t *row, bool *overflow,
                               int32_t *sprite0_dot);
