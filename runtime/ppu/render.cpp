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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "ppu/ppu_internal.h"

namespace {

constexpr uint64_t ONES = 0x0101010101010101ull;

// Pattern byte b spread into eight bytes: byte k of `leftmost_first[b]` is
// bit 7-k of b (the pixel order of an unflipped row), byte k of
// `rightmost_first[b]` bit k (a horizontally flipped sprite's row). Built
// through byte arrays, so that a word copied to memory puts byte k at
// address k whatever the host's byte order.
// `leftmost_mask[b]` has $FF where `leftmost_first[b]` has 1.
struct SpreadTables {
    uint64_t leftmost_first[256];
    uint64_t rightmost_first[256];
    uint64_t leftmost_mask[256];
    SpreadTables() {
        for (int b = 0; b < 256; b++) {
            uint8_t left[8], right[8];
            for (int k = 0; k < 8; k++) {
                left[k] = (uint8_t)((b >> (7 - k)) & 1);
                right[k] = (uint8_t)((b >> k) & 1);
            }
            memcpy(&leftmost_first[b], left, 8);
            memcpy(&rightmost_first[b], right, 8);
            leftmost_mask[b] = leftmost_first[b] * 0xFF;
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
// pixel codes into `codes` (the in-between frame's background).
inline void fetch_codes(const ZivekLineRegs *regs, uint8_t *codes) {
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
        const uint64_t values = row_values(spread.leftmost_first, ppu_chr_byte(address), ppu_chr_byte(address + 8));
        store8(codes + tile * 8, values | opaque_bytes(values) * palette);
        // Next tile: coarse X 31 wraps into the horizontally adjacent
        // nametable.
        if ((v & 0x1F) == 31)
            v = (v & ~0x1Fu) ^ 0x400;
        else
            v++;
    }
}

// The 33 tiles of a line for the renderer, from the tile that the record's
// v addresses: `put(tile, low, high, palette)` with each tile's two
// pattern planes and its palette number.
template <class Put> inline void fetch_tiles(const ZivekLineRegs *regs, Put put) {
    const uint32_t v = regs->v;
    const uint32_t fine_y = (v >> 12) & 7;
    const uint32_t table = (regs->ctrl & 0x10) ? 0x1000 : 0;
    const uint8_t *const *chr = zivek_memory.chr_page;
    // The line stays in one row of tiles: along it only bit 10 of v (the
    // horizontal nametable) changes, once, where coarse X wraps from 31 to
    // 0. So the tiles come from two stretches of nametable rows.
    const uint32_t coarse_x = v & 31, coarse_y = (v >> 5) & 31;
    const uint8_t *first_page = zivek_ppu.nametables + ppu_nametable_page(v) * 1024;
    const uint8_t *second_page = zivek_ppu.nametables + ppu_nametable_page(v ^ 0x400) * 1024;
    const uint32_t attribute_row = 0x3C0 | ((coarse_y >> 2) << 3);
    const uint32_t vertical_shift = (coarse_y & 2) << 1;
    int tile = 0;
    for (int stretch = 0; stretch < 2; stretch++) {
        const uint8_t *page = stretch ? second_page : first_page;
        const uint8_t *names = page + (coarse_y << 5);
        const uint8_t *attributes = page + attribute_row;
        uint32_t x = stretch ? 0 : coarse_x;
        const int end = stretch ? 33 : (int)(32 - coarse_x);
        for (; tile < end; tile++, x++) {
            const uint32_t address = table | ((uint32_t)names[x] << 4) | fine_y;
            const uint8_t *pattern = chr[address >> 10] + (address & 0x3FF);
            put(tile, pattern[0], pattern[8], (attributes[x >> 2] >> (vertical_shift | (x & 2))) & 3);
        }
    }
}

// The background of a line: the colours of its 33 tiles into `colours`,
// and each tile's opaque pixels (low plane or high plane) as one byte into
// `opaque`. A tile's colours are those of pattern value 0 (`k0`, in every
// byte) with the differences (exclusive or) that pattern bit 0, bit 1 and
// both bits make under its palette number laid over them:
// `k[4 * palette + 0..2]`, each in every byte, kept where the planes have
// their bits.
inline void fetch_colours(const ZivekLineRegs *regs, const uint64_t *k, uint64_t k0, uint8_t *colours,
                          uint8_t *opaque) {
    fetch_tiles(regs, [&](int tile, uint8_t low, uint8_t high, uint32_t palette) {
        const uint64_t *d = k + 4 * palette;
        const uint64_t l = spread.leftmost_mask[low], h = spread.leftmost_mask[high];
        store8(colours + tile * 8, k0 ^ (l & d[0]) ^ (h & d[1]) ^ (l & h & d[2]));
        opaque[tile] = (uint8_t)(low | high);
    });
}

// The same background as colour numbers into `numbers` (bits 0-1 the
// pattern value, bits 2-3 the palette number: the index of the colour in
// the line's table of 16, where every number with pattern value 0 has
// entry 0), for one look-up of the whole line (colour_by_shuffle). The
// sprites find the opaque pixels in the numbers themselves.
inline void fetch_numbers(const ZivekLineRegs *regs, uint8_t *numbers) {
    fetch_tiles(regs, [&](int tile, uint8_t low, uint8_t high, uint32_t palette) {
        store8(numbers + tile * 8, row_values(spread.leftmost_first, low, high) | (uint64_t)palette * (4 * ONES));
    });
}

#if defined(__x86_64__) || defined(__i386__)
// 256 colours from their numbers, sixteen at a time through SSSE3's byte
// shuffle (the table is the line's 16 background colours).
[[gnu::target("ssse3")]] void colour_by_shuffle(const uint8_t *numbers, const uint8_t *colour, uint8_t *row) {
    const __m128i table = _mm_loadu_si128((const __m128i *)colour);
    for (int i = 0; i < 256; i += 16)
        _mm_storeu_si128((__m128i *)(row + i),
                         _mm_shuffle_epi8(table, _mm_loadu_si128((const __m128i *)(numbers + i))));
}

// The sprite columns [first, last) over the line, sixteen at a time: a
// sprite code shows unless it is behind an opaque background pixel, whose
// colour numbers (from fine X) `numbers` holds (null: no background); the
// columns below `left` have none. The first column where sprite 0 meets an
// opaque background pixel (never column 255) sets the sprite-0 dot.
[[gnu::target("ssse3")]] void merge_sprites_by_shuffle(const uint8_t *sprites, const uint8_t *numbers, int left,
                                                       int first, int last, const uint8_t *colour, uint8_t *row,
                                                       int32_t *sprite0_dot) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i table = _mm_loadu_si128((const __m128i *)(colour + 16));
    const __m128i low_nibble = _mm_set1_epi8(0x0F), values = _mm_set1_epi8(0x03);
    const __m128i bit6 = _mm_set1_epi8(0x40), bit7 = _mm_set1_epi8((char)0x80);
    for (int x = first & ~15; x < last; x += 16) {
        const __m128i s = _mm_loadu_si128((const __m128i *)(sprites + x));
        const __m128i present = _mm_xor_si128(_mm_cmpeq_epi8(s, zero), _mm_set1_epi8(-1));
        if (_mm_movemask_epi8(present) == 0) continue;
        __m128i opaque = zero;
        if (numbers && x + 16 > left) {
            const __m128i n = _mm_loadu_si128((const __m128i *)(numbers + x));
            opaque = _mm_xor_si128(_mm_cmpeq_epi8(_mm_and_si128(n, values), zero), _mm_set1_epi8(-1));
            if (x < left) {  // only the first chunk, with the left column hidden
                const __m128i at = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
                opaque = _mm_and_si128(opaque, _mm_cmpgt_epi8(at, _mm_set1_epi8((char)(left - x - 1))));
            }
        }
        if (*sprite0_dot < 0) {
            int hits = _mm_movemask_epi8(_mm_and_si128(opaque, _mm_cmpeq_epi8(_mm_and_si128(s, bit6), bit6)));
            if (x == 240) hits &= 0x7FFF;  // column 255
            if (hits) *sprite0_dot = x + __builtin_ctz((unsigned)hits) + 1;
        }
        const __m128i behind = _mm_cmpeq_epi8(_mm_and_si128(s, bit7), bit7);
        const __m128i show = _mm_andnot_si128(_mm_and_si128(behind, opaque), present);
        const __m128i sprite_colours = _mm_shuffle_epi8(table, _mm_and_si128(s, low_nibble));
        const __m128i old = _mm_loadu_si128((const __m128i *)(row + x));
        _mm_storeu_si128((__m128i *)(row + x),
                         _mm_or_si128(_mm_and_si128(show, sprite_colours), _mm_andnot_si128(show, old)));
    }
}

bool cpu_has_ssse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
#else
void colour_by_shuffle(const uint8_t *, const uint8_t *, uint8_t *) {}
void merge_sprites_by_shuffle(const uint8_t *, const uint8_t *, int, int, int, const uint8_t *, uint8_t *, int32_t *) {}
bool cpu_has_ssse3() { return false; }
#endif

// The OAM entries on line `line` for sprites `height` lines high, one bit
// each (bit j for entry j): those with 0 <= line - 1 - Y < height.
inline uint64_t sprites_on_line(const uint8_t *oam, int32_t line, int height) {
#if defined(__SSE2__)
    // Sixteen entries at a time: their Y bytes as 16-bit numbers, the row
    // of each compared with the height.
    const __m128i low_bytes = _mm_set1_epi32(0xFF);
    const __m128i top = _mm_set1_epi16((int16_t)(line - 1));
    const __m128i below = _mm_set1_epi16((int16_t)height);
    const __m128i above = _mm_set1_epi16(-1);
    uint64_t on = 0;
    for (int group = 0; group < 4; group++) {
        const uint8_t *entries = oam + 64 * group;
        const __m128i a = _mm_and_si128(_mm_loadu_si128((const __m128i *)entries), low_bytes);
        const __m128i b = _mm_and_si128(_mm_loadu_si128((const __m128i *)(entries + 16)), low_bytes);
        const __m128i c = _mm_and_si128(_mm_loadu_si128((const __m128i *)(entries + 32)), low_bytes);
        const __m128i d = _mm_and_si128(_mm_loadu_si128((const __m128i *)(entries + 48)), low_bytes);
        const __m128i r0 = _mm_sub_epi16(top, _mm_packs_epi32(a, b));
        const __m128i r1 = _mm_sub_epi16(top, _mm_packs_epi32(c, d));
        const __m128i in0 = _mm_and_si128(_mm_cmpgt_epi16(r0, above), _mm_cmplt_epi16(r0, below));
        const __m128i in1 = _mm_and_si128(_mm_cmpgt_epi16(r1, above), _mm_cmplt_epi16(r1, below));
        on |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_packs_epi16(in0, in1)) << (16 * group);
    }
    return on;
#else
    uint64_t on = 0;
    for (int j = 0; j < 64; j++) {
        const int r = line - 1 - oam[4 * j];
        if (r >= 0 && r < height) on |= 1ull << j;
    }
    return on;
#endif
}

}  // namespace

void fetch_background_row(const ZivekLineRegs *regs, uint8_t out[264]) { fetch_codes(regs, out); }

bool render_by_shuffle = cpu_has_ssse3();

void (*ppu_line_renderer)(int32_t, const ZivekLineRegs *, uint8_t *, bool *) = render_scanline;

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
    // transparent code, with the greyscale switch applied. Eight at a
    // time: entries 0, 4, 8, ... of each word replaced by entry 0.
    const uint64_t grey = ((mask & 0x01) ? 0x30 : 0x3F) * ONES;
    uint8_t colour[32];
    {
        uint8_t transparent[8];
        memset(transparent, p.palette[0], 8);
        const uint8_t value_0[8] = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0};
        const uint64_t first = load8(transparent), where = load8(value_0);
        for (int w = 0; w < 4; w++)
            store8(colour + 8 * w, ((load8(p.palette + 8 * w) & ~where) | (first & where)) & grey);
    }
    const uint8_t c0 = colour[0];

    // The background: colours straight into the line (from fine X), and
    // which of its pixels are opaque: by shuffle, their colour numbers;
    // otherwise one bit each, leftmost pixel in bit 7 of its tile's byte.
    // Fine X is masked so that a record holding any value reads inside the
    // fetched row.
    uint8_t opaque[33];
    const int fine_x = regs->fine_x & 7;
    int left = 0;  // columns from here on may have opaque background
    uint8_t numbers[264];  // by shuffle, with the background shown
    if (mask & 0x08) {
        if (render_by_shuffle) {
            fetch_numbers(regs, numbers);
            colour_by_shuffle(numbers + fine_x, colour, row);
        } else {
            uint64_t k[16];
            for (int palette = 0; palette < 4; palette++) {
                const uint8_t *c = colour + 4 * palette;
                k[4 * palette] = (uint8_t)(c0 ^ c[1]) * ONES;
                k[4 * palette + 1] = (uint8_t)(c0 ^ c[2]) * ONES;
                k[4 * palette + 2] = (uint8_t)(c0 ^ c[1] ^ c[2] ^ c[3]) * ONES;
                k[4 * palette + 3] = 0;
            }
            uint8_t colours[264];
            fetch_colours(regs, k, c0 * ONES, colours, opaque);
            memcpy(row, colours + fine_x, 256);
        }
        if (!(mask & 0x02)) {
            // The left column hidden: its pixels show entry 0.
            memset(row, c0, 8);
            left = 8;
        }
    } else {
        memset(opaque, 0, sizeof opaque);
        memset(row, c0, 256);
        left = 256;
    }

    // Sprites, the lowest OAM index first; a position keeps the first
    // opaque pixel drawn there, whatever its priority bit. Eight bytes of
    // room past the right edge take what falls off it.
    uint8_t sprites[256 + 8];
    int first = 256, last = 0;  // the columns sprite pixels may occupy
    if (mask & 0x10) {
        const int height = (regs->ctrl & 0x20) ? 16 : 8;
        int count = 0;
        for (uint64_t on = sprites_on_line(p.oam, line, height); on; on &= on - 1) {
            const int j = __builtin_ctzll(on);
            const uint8_t *entry = p.oam + j * 4;
            const int y = entry[0], tile = entry[1], attributes = entry[2], x = entry[3];
            if (++count > 8) {
                *overflow = true;
                if (!p.no_sprite_limit) break;
            }
            const SpritePlanes planes = sprite_row_planes(regs->ctrl, tile, attributes, line - 1 - y);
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
    if (render_by_shuffle) {
        merge_sprites_by_shuffle(sprites, (mask & 0x08) ? numbers + fine_x : nullptr, left, first, last, colour, row,
                                 &p.sprite0_dot);
        return;
    }
    for (int x = first; x < last; x++) {
        const uint8_t s = sprites[x];
        if (!s) continue;
        const int bx = x + fine_x;
        if (x >= left && ((opaque[bx >> 3] << (bx & 7)) & 0x80)) {
            if ((s & 0x40) && x != 255 && p.sprite0_dot < 0) p.sprite0_dot = x + 1;
            if (s & 0x80) continue;
        }
        row[x] = colour[s & 0x1F];
    }
}
