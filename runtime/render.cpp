// Scanline renderer: turns one visible line into 256 NES colour indices, all
// at once, from the line's register record, the nametables, the pattern
// memory, the live OAM and the live palette.
//
// Pixel codes. Background: bits 0-1 the pattern value, bits 2-3 the palette
// number (0 when transparent). Sprite: bits 0-1 the pattern value, bits 2-3
// the palette number, bit 4 set, bit 6 from OAM entry 0, bit 7 behind the
// background; 0 where no sprite pixel is.
//
// Eight pixels go at a time: a pattern byte is spread into eight bytes (one
// bit each, leftmost pixel first) through a table, the two planes of a row
// are joined with one shift, and the palette bits and the sprite merge are
// applied to all eight bytes of a 64-bit word at once. Every byte of such a
// word stays below 256 in every step, so no step carries into its
// neighbour.
#include <cstring>

#include "internal.h"

namespace {

constexpr uint64_t ONES = 0x0101010101010101ull;

// Pattern byte b spread into eight bytes: byte k of `leftmost_first[b]` is
// bit 7-k of b (the pixel order of an unflipped row), byte k of
// `rightmost_first[b]` bit k (a horizontally flipped sprite's row). Built
// through byte arrays, so that a word copied to memory puts byte k at
// address k whatever the host's byte order.
struct SpreadTables {
    uint64_t leftmost_first[256];
    uint64_t rightmost_first[256];
    SpreadTables() {
        for (int b = 0; b < 256; b++) {
            uint8_t left[8], right[8];
            for (int k = 0; k < 8; k++) {
                left[k] = (uint8_t)((b >> (7 - k)) & 1);
                right[k] = (uint8_t)((b >> k) & 1);
            }
            memcpy(&leftmost_first[b], left, 8);
            memcpy(&rightmost_first[b], right, 8);
        }
    }
};
const SpreadTables spread;

// The eight 2-bit pattern values of a row, one per byte.
inline uint64_t row_values(const uint64_t *table, uint8_t low, uint8_t high) {
    return table[low] | (table[high] << 1);
}

// 1 in each byte whose value is not 0.
inline uint64_t opaque_bytes(uint64_t values) { return (values | (values >> 1)) & ONES; }

inline uint64_t load8(const uint8_t *p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

inline void store8(uint8_t *p, uint64_t w) { memcpy(p, &w, 8); }

}  // namespace

namespace {

// The 33 tiles of a line from the tile that the record's v addresses: their
// pixel codes into `codes` and, when `colours` is given, their colours
// (`colour` holds the colour of every background code). A tile's eight
// colours come from its four: one byte mask per pattern value, each 0 or 1
// in every byte, times that value's colour.
template <bool WITH_COLOURS>
inline void fetch_tiles(const ZivekLineRegs *regs, uint8_t *codes, uint8_t *colours, const uint8_t *colour) {
    uint32_t v = regs->v;
    const uint32_t table = (regs->ctrl & 0x10) ? 0x1000 : 0;
    const uint32_t fine_y = (v >> 12) & 7;
    // The line stays in one row of nametables: only bit 10 of v (the
    // horizontal nametable) changes along it, so its two pages are looked
    // up once.
    const uint8_t *pages[2];
    pages[(v >> 10) & 1] = zivek_ppu.nametables + ppu_nametable_page(v) * 1024;
    pages[((v >> 10) & 1) ^ 1] = zivek_ppu.nametables + ppu_nametable_page(v ^ 0x400) * 1024;
    for (int tile = 0; tile < 33; tile++) {
        const uint8_t *page = pages[(v >> 10) & 1];
        const uint32_t number = page[v & 0x3FF];
        const uint8_t attribute = page[0x3C0 | ((v >> 4) & 0x38) | ((v >> 2) & 7)];
        const uint32_t palette = ((attribute >> (((v >> 4) & 4) | (v & 2))) & 3) << 2;
        const uint32_t address = table | (number << 4) | fine_y;
        const uint64_t low = spread.leftmost_first[ppu_chr_byte(address)];
        const uint64_t high = spread.leftmost_first[ppu_chr_byte(address + 8)];
        const uint64_t values = low | (high << 1);
        store8(codes + tile * 8, values | opaque_bytes(values) * palette);
        if (WITH_COLOURS) {
            const uint64_t both = low & high;
            const uint64_t c = (ONES ^ (low | high)) * colour[0] + (low ^ both) * colour[palette | 1] +
                               (high ^ both) * colour[palette | 2] + both * colour[palette | 3];
            store8(colours + tile * 8, c);
        }
        // Next tile: coarse X 31 wraps into the horizontally adjacent
        // nametable.
        if ((v & 0x1F) == 31)
            v = (v & ~0x1Fu) ^ 0x400;
        else
            v++;
    }
}

}  // namespace

void fetch_background_row(const ZivekLineRegs *regs, uint8_t out[264]) {
    fetch_tiles<false>(regs, out, nullptr, nullptr);
}

void render_scanline(int32_t line, const ZivekLineRegs *regs, uint8_t *row, bool *overflow) {
    ZivekPpu &p = zivek_ppu;
    p.sprite0_dot = -1;
    const uint8_t mask = regs->mask;
    if (!(mask & 0x18)) {
        memset(row, p.palette[0], 256);
        return;
    }

    // The colour of every code below 32 (a sprite code's bits 6 and 7 are
    // taken off before the look-up): the palette entry, or entry 0 for a
    // transparent code, with the greyscale switch applied.
    const uint8_t grey = (mask & 0x01) ? 0x30 : 0x3F;
    uint8_t colour[32];
    for (int i = 0; i < 32; i++) colour[i] = (uint8_t)(p.palette[(i & 3) ? i : 0] & grey);

    // The background: codes and colours from pixel 0 on (the fetched row
    // from fine X). The colours go straight into the line.
    uint8_t fetched[264];
    const uint8_t *background = fetched;
    if (mask & 0x08) {
        uint8_t colours[264];
        fetch_tiles<true>(regs, fetched, colours, colour);
        // Fine X is masked so that a record holding any value reads inside
        // the fetched row.
        const int fine_x = regs->fine_x & 7;
        background = fetched + fine_x;
        memcpy(row, colours + fine_x, 256);
        if (!(mask & 0x02)) {
            // The left column hidden: its codes are cleared in place (the
            // row moved to the front first), its pixels show entry 0.
            memmove(fetched, background, 256);
            background = fetched;
            memset(fetched, 0, 8);
            memset(row, colour[0], 8);
        }
    } else {
        memset(fetched, 0, 256);
        memset(row, colour[0], 256);
    }

    // Sprites, the lowest OAM index first; a position keeps the first
    // opaque pixel drawn there, whatever its priority bit. Eight bytes of
    // room past the right edge take what falls off it.
    uint8_t sprites[256 + 8];
    int first = 256, last = 0;  // the columns sprite pixels may occupy
    if (mask & 0x10) {
        const int height = (regs->ctrl & 0x20) ? 16 : 8;
        int count = 0;
        for (int j = 0; j < 64; j++) {
            const uint8_t *entry = p.oam + j * 4;
            const int y = entry[0], tile = entry[1], attributes = entry[2], x = entry[3];
            int r = line - 1 - y;
            if (r < 0 || r >= height) continue;
            if (++count > 8) {
                *overflow = true;
                if (!p.no_sprite_limit) break;
            }
            const SpritePlanes planes = sprite_row_planes(regs->ctrl, tile, attributes, r);
            const uint8_t low = planes.low, high = planes.high;
            if (!(low | high)) continue;  // a transparent row draws nothing
            if (first > last) memset(sprites, 0, sizeof sprites);  // the line's first drawn row
            const uint64_t values =
                row_values((attributes & 0x40) ? spread.rightmost_first : spread.leftmost_first, low, high);
            const uint64_t base = (uint64_t)(((attributes & 3) << 2) | 0x10 | (j == 0 ? 0x40 : 0) |
                                             ((attributes & 0x20) << 2));
            // Every code drawn has bit 4 set: a position is taken when its
            // byte has it.
            const uint64_t here = load8(sprites + x);
            const uint64_t free = ~(here >> 4) & ONES;
            const uint64_t drawn = (opaque_bytes(values) & free) * 0xFF;
            store8(sprites + x, here | (drawn & (values | base * ONES)));
            if (x < first) first = x;
            if (x + 8 > last) last = x + 8;
        }
        if (last > 256) last = 256;
        if (!(mask & 0x04) && first < 8) {
            memset(sprites, 0, 8);
            first = 8;
        }
    }

    // The sprite columns: a sprite pixel shows unless it is behind an
    // opaque background pixel.
    for (int x = first; x < last; x++) {
        const uint8_t s = sprites[x];
        if (!s) continue;
        if (background[x] & 3) {
            if ((s & 0x40) && x != 255 && p.sprite0_dot < 0) p.sprite0_dot = x + 1;
            if (s & 0x80) continue;
        }
        row[x] = colour[s & 0x1F];
    }
}
