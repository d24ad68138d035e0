// The scanline renderer as it was before it drew eight pixels at a time:
// the background tile by tile and pixel by pixel, the sprites pixel by pixel
// with the taken test, then the combination pixel by pixel. Kept unchanged
// apart from its names and the sprite-0 dot it hands back, so that the tests
// can hold the renderer to it byte for byte.
#include "render_reference.h"

#include <cstring>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "cpu/cpu.h"
#include "ppu/ppu_internal.h"
#include "zivek.h"

void reference_fetch_background_row(const ZivekLineRegs *regs, uint8_t out[264]) {
    uint32_t v = regs->v;
    const uint32_t table = (regs->ctrl & 0x10) ? 0x1000 : 0;
    for (int tile = 0; tile < 33; tile++) {
        const uint8_t *page = zivek_ppu.nametables + ppu_nametable_page(v) * 1024;
        uint32_t number = page[v & 0x3FF];
        uint8_t attribute = page[0x3C0 | ((v >> 4) & 0x38) | ((v >> 2) & 7)];
        uint8_t palette = (uint8_t)(((attribute >> (((v >> 4) & 4) | (v & 2))) & 3) << 2);
        uint32_t address = table | (number << 4) | ((v >> 12) & 7);
        uint8_t low = ppu_chr_byte(address);
        uint8_t high = ppu_chr_byte(address + 8);
        uint8_t *dst = out + tile * 8;
        for (int k = 0; k < 8; k++) {
            int bit = 7 - k;
            uint8_t value = (uint8_t)(((low >> bit) & 1) | (((high >> bit) & 1) << 1));
            dst[k] = value ? (uint8_t)(palette | value) : 0;
        }
        // Next tile: coarse X 31 wraps into the horizontally adjacent
        // nametable.
        if ((v & 0x1F) == 31)
            v = (v & ~0x1Fu) ^ 0x400;
        else
            v++;
    }
}

void reference_render_scanline(int32_t line, const ZivekLineRegs *regs, uint8_t *row, bool *overflow,
                               int32_t *sprite0_dot) {
    const ZivekPpu &p = zivek_ppu;
    *sprite0_dot = -1;
    const uint8_t mask = regs->mask;
    if (!(mask & 0x18)) {
        memset(row, p.palette[0], 256);
        return;
    }

    uint8_t background[256] = {};
    uint8_t sprites[256] = {};

    if (mask & 0x08) {
        uint8_t fetched[264];
        reference_fetch_background_row(regs, fetched);
        // Fine X is masked so that a record holding any value reads inside
        // the fetched row.
        memcpy(background, fetched + (regs->fine_x & 7), 256);
        if (!(mask & 0x02)) memset(background, 0, 8);
    }

    if (mask & 0x10) {
        const int height = (regs->ctrl & 0x20) ? 16 : 8;
        const uint32_t table8 = (regs->ctrl & 0x08) ? 0x1000 : 0;
        int count = 0;
        for (int j = 0; j < 64; j++) {
            const uint8_t *entry = p.oam + j * 4;
            int y = entry[0], tile = entry[1], attributes = entry[2], x = entry[3];
            int r = line - 1 - y;
            if (r < 0 || r >= height) continue;
            if (++count > 8) {
                *overflow = true;
                if (!p.no_sprite_limit) break;
            }
            if (attributes & 0x80) r = height - 1 - r;
            uint32_t address;
            if (height == 8) {
                address = table8 | ((uint32_t)tile << 4) | (uint32_t)r;
            } else {
                uint32_t pair = (uint32_t)(tile & 0xFE) + (r >= 8 ? 1 : 0);
                address = ((tile & 1) ? 0x1000 : 0) | (pair << 4) | (uint32_t)(r & 7);
            }
            uint8_t low = ppu_chr_byte(address);
            uint8_t high = ppu_chr_byte(address + 8);
            uint8_t base = (uint8_t)(((attributes & 3) << 2) | 0x10 | (j == 0 ? 0x40 : 0) |
                                     ((attributes & 0x20) << 2));
            for (int px = 0; px < 8; px++) {
                int sx = x + px;
                if (sx > 255) break;
                int bit = (attributes & 0x40) ? px : 7 - px;
                uint8_t value = (uint8_t)(((low >> bit) & 1) | (((high >> bit) & 1) << 1));
                // The lowest OAM index keeps a position, whatever its
                // priority bit.
                if (value == 0 || (sprites[sx] & 0x1F)) continue;
                sprites[sx] = (uint8_t)(base | value);
            }
        }
        if (!(mask & 0x04)) memset(sprites, 0, 8);
    }

    const uint8_t grey = (mask & 0x01) ? 0x30 : 0x3F;
    for (int x = 0; x < 256; x++) {
        uint8_t b = background[x], s = sprites[x];
        uint8_t code;
        if ((b & 3) && (s & 3)) {
            if ((s & 0x40) && x != 255 && *sprite0_dot < 0) *sprite0_dot = x + 1;
            code = (s & 0x80) ? b : s;
        } else if (s & 3) {
            code = s;
        } else {
            code = b;
        }
        row[x] = (uint8_t)(p.palette[pixel_palette_index(code)] & grey);
    }
}
