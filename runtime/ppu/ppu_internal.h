// The picture unit's private header: the memory helpers that its
// registers, the scanline renderer and the in-between frame share, and the
// renderer's entry points. Only the unit's files (and its tests) include it.
#pragma once

#include <cstdint>

#include "cart/cart.h"
#include "ppu/ppu.h"


// The nametable page (0 or 1) that an address's bits 10 and 11 reach under
// the mirroring in force.
inline int ppu_nametable_page(uint32_t address) {
    switch (zivek_memory.mirroring) {
    case MIRROR_HORIZONTAL: return (address >> 11) & 1;
    case MIRROR_VERTICAL: return (address >> 10) & 1;
    case MIRROR_SINGLE_UPPER: return 1;
    default: return 0;
    }
}

// Pattern memory byte at PPU address $0000-$1FFF through the CHR pages.
inline uint8_t ppu_chr_byte(uint32_t address) {
    return zivek_memory.chr_page[(address >> 10) & 7][address & 0x3FF];
}

// The two pattern planes of one row of a sprite with tile byte `tile` and
// attribute byte `attributes`. `row` counts from the sprite's top as shown
// (0 to 7, or to 15 for 8x16 sprites by `ctrl` bit 5), and the vertical
// flip applies; the horizontal flip is the caller's (bit 7 of each plane
// is the leftmost pixel unless attribute bit 6 is set). An 8x8 sprite
// takes its pattern table from `ctrl` bit 3, an 8x16 one from tile bit 0
// and its tile pair from tile & $FE.
struct SpritePlanes {
    uint8_t low, high;
};
inline SpritePlanes sprite_row_planes(uint8_t ctrl, int tile, int attributes, int row) {
    const int height = (ctrl & 0x20) ? 16 : 8;
    const int r = (attributes & 0x80) ? height - 1 - row : row;
    uint32_t address;
    if (height == 8) {
        address = ((ctrl & 0x08) ? 0x1000u : 0u) | ((uint32_t)tile << 4) | (uint32_t)r;
    } else {
        const uint32_t pair = (uint32_t)(tile & 0xFE) + (r >= 8 ? 1 : 0);
        address = ((tile & 1) ? 0x1000u : 0u) | (pair << 4) | (uint32_t)(r & 7);
    }
    return SpritePlanes{ppu_chr_byte(address), ppu_chr_byte(address + 8)};
}

// Entry of the 32-byte palette memory that a palette address (its low five
// bits) reaches: the entries $10, $14, $18 and $1C are mirrors of $00, $04,
// $08 and $0C.
inline int palette_slot(uint32_t address) {
    return (address & 0x13) == 0x10 ? (int)(address & 0x0F) : (int)(address & 0x1F);
}

// Palette index of a background or sprite pixel code: 0 for a transparent
// code, else the entry its palette and pattern value select.
inline int pixel_palette_index(uint8_t code) {
    if ((code & 3) == 0) return 0;
    return palette_slot(code);
}

// Scanline renderer (render.cpp), called by the picture unit's catch-up.
// Writes the 264 background pixel codes of 33 tiles from the tile that the
// record's v addresses (fine X not applied).
void fetch_background_row(const ZivekLineRegs *regs, uint8_t out[264]);
// Draws visible line `line` (0-239) into `row` (256 colour indices), sets
// *overflow when more than eight sprites are on the line (never clears it)
// and sets zivek_ppu.sprite0_dot.
void render_scanline(int32_t line, const ZivekLineRegs *regs, uint8_t *row, bool *overflow);
// The renderer as the catch-up calls it: render_scanline as the program
// starts, or a watcher that a test or benchmark puts here, which draws the
// line with render_scanline.
extern void (*ppu_line_renderer)(int32_t line, const ZivekLineRegs *regs, uint8_t *row, bool *overflow);
// Whether the renderer looks the background's colours up sixteen at a time
// (SSSE3), chosen at start-up from the processor; the tests draw both ways.
extern bool render_by_shuffle;

// Sprite layer of the in-between frame (480 rows of 512 half-pixel sprite
// codes); scratch, not part of the picture unit's record.
extern uint8_t zivek_interp_layer[480][512];
