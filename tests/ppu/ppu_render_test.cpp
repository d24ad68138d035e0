// Scanline renderer: background, sprites, priorities, sprite-0 hit, the
// sprite limit, clipping and greyscale, one line at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "cpu/cpu.h"
#include "ppu/ppu_internal.h"
#include "ppu_hook.h"
#include "zivek.h"

namespace {

uint8_t chr[8192];

// Pattern helpers: tile n of the table at `base`, row r, two planes.
void set_row(uint32_t base, int tile, int row, uint8_t low, uint8_t high) {
    chr[base + tile * 16 + row] = low;
    chr[base + tile * 16 + 8 + row] = high;
}
void set_tile(uint32_t base, int tile, uint8_t low, uint8_t high) {
    for (int r = 0; r < 8; r++) set_row(base, tile, r, low, high);
}

struct RenderTest : ::testing::Test {
    void SetUp() override {
        memset(chr, 0, sizeof chr);
        for (int k = 0; k < 8; k++) zivek_memory.chr_page[k] = chr + 1024 * k;
        zivek_memory.mirroring = MIRROR_VERTICAL;
        zivek_cart.region = REGION_NTSC;
        zivek_ppu_reset();
        // Palette entry i holds $20 + i, so an output byte names its entry.
        for (int i = 0; i < 32; i++) zivek_ppu.palette[i] = (uint8_t)(0x20 + i);
        set_tile(0x0000, 1, 0xFF, 0x00);  // value 1
        set_tile(0x0000, 2, 0x00, 0xFF);  // value 2
        set_tile(0x0000, 3, 0xFF, 0xFF);  // value 3
        set_row(0x0000, 4, 0, 0x80, 0x00);  // one pixel: row 0, column 0
        set_row(0x0000, 6, 7, 0xFF, 0x00);  // row 7 only
        set_tile(0x0000, 7, 0xF0, 0x00);    // left half
        set_tile(0x1000, 1, 0xFF, 0xFF);    // value 3 in the other table
        for (int j = 0; j < 64; j++) zivek_ppu.oam[j * 4] = 0xFF;  // all off screen
    }

    static ZivekLineRegs regs(uint16_t v, uint8_t fine_x, uint8_t ctrl, uint8_t mask) {
        ZivekLineRegs r;
        r.v = v;
        r.fine_x = fine_x;
        r.ctrl = ctrl;
        r.mask = mask;
        r.pad = 0;
        return r;
    }

    // Draws a line; each result is the palette entry shown (output - $20).
    static std::vector<int> draw(int line, const ZivekLineRegs &r, bool *overflow = nullptr) {
        uint8_t row[256];
        bool flag = false;
        render_scanline(line, &r, row, overflow ? overflow : &flag);
        std::vector<int> out(256);
        for (int x = 0; x < 256; x++) out[x] = row[x] - 0x20;
        return out;
    }

    static void sprite(int j, int y, int tile, int attributes, int x) {
        zivek_ppu.oam[j * 4 + 0] = (uint8_t)y;
        zivek_ppu.oam[j * 4 + 1] = (uint8_t)tile;
        zivek_ppu.oam[j * 4 + 2] = (uint8_t)attributes;
        zivek_ppu.oam[j * 4 + 3] = (uint8_t)x;
    }

    static void fill_nametable(int page, uint8_t tile) {
        memset(zivek_ppu.nametables + page * 1024, tile, 960);
    }
};

TEST_F(RenderTest, RenderingOffFillsPaletteZeroAsStored) {
    zivek_ppu.palette[0] = 0x2A;
    fill_nametable(0, 1);
    sprite(0, 10, 1, 0, 0);
    for (bool before : {false, true}) {
        zivek_ppu.sprite0_dot = 77;
        bool overflow = before;
        uint8_t row[256];
        ZivekLineRegs r = regs(0, 0, 0, 0x01);  // greyscale, nothing on
        render_scanline(11, &r, row, &overflow);
        for (int x = 0; x < 256; x++) ASSERT_EQ(row[x], 0x2A);
        EXPECT_EQ(zivek_ppu.sprite0_dot, -1);
        EXPECT_EQ(overflow, before);
    }
}

TEST_F(RenderTest, BackgroundTilesAndAttributes) {
    uint8_t *nt = zivek_ppu.nametables;
    memset(nt, 1, 64);  // rows 0 and 1
    memset(nt + 64, 1, 32);  // row 2
    nt[4] = 6;                // row 7 only
    nt[0x3C0] = 0xE4;         // quadrants: top-left 0, top-right 1, bottom-left 2, bottom-right 3
    struct Case {
        uint16_t v;
        int x;
        int entry;
    } cases[] = {
        {0x0000, 0, 1}, {0x0000, 15, 1}, {0x0000, 16, 5}, {0x0000, 31, 5},
        {0x0040, 0, 9}, {0x0040, 16, 13},   // coarse Y 2: the lower quadrants
        {0x0000, 32, 0}, {0x7000, 32, 1},   // fine Y picks the pattern row
        {0x0000, 200, 1},
    };
    for (const Case &c : cases) {
        std::vector<int> out = draw(20, regs(c.v, 0, 0, 0x0A));
        EXPECT_EQ(out[c.x], c.entry) << "v " << std::hex << c.v << " x " << std::dec << c.x;
    }
    // The background's pattern table comes from ctrl bit 4.
    EXPECT_EQ(draw(20, regs(0, 0, 0x10, 0x0A))[0], 3);
}

TEST_F(RenderTest, FineXAndTheNextNametable) {
    uint8_t *nt = zivek_ppu.nametables;
    for (int col = 0; col < 32; col++) nt[col] = (col & 1) ? 2 : 1;
    nt[1024] = 3;  // page 1, column 0
    std::vector<int> out = draw(20, regs(0, 7, 0, 0x0A));
    EXPECT_EQ(out[0], 1);    // code 7: tile 0, pixel 7
    EXPECT_EQ(out[1], 2);    // code 8: tile 1, pixel 0
    EXPECT_EQ(out[248], 2);  // code 255: tile 31
    EXPECT_EQ(out[249], 3);  // code 256: the horizontally next nametable
    EXPECT_EQ(out[255], 3);  // code 262

    // Starting at coarse X 31: under horizontal mirroring the next
    // nametable is page 0 again.
    struct Case {
        int32_t mirroring;
        int entry_at_8;
    } cases[] = {{MIRROR_VERTICAL, 3}, {MIRROR_HORIZONTAL, 1}, {MIRROR_SINGLE_UPPER, 3}};
    for (const Case &c : cases) {
        zivek_memory.mirroring = c.mirroring;
        memcpy(nt + 1024, nt, 32);
        nt[1024] = 3;
        nt[1024 + 31] = 2;
        out = draw(20, regs(0x001F, 0, 0, 0x0A));
        EXPECT_EQ(out[0], 2) << c.mirroring;
        EXPECT_EQ(out[8], c.entry_at_8) << c.mirroring;
    }
}

TEST_F(RenderTest, FetchReadsOnlyAddressAndControl) {
    fill_nametable(0, 1);
    fill_nametable(1, 1);
    zivek_ppu.nametables[0x3C0] = 0x02;  // palette 2 for the top-left quadrant
    uint8_t a[264], b[264];
    ZivekLineRegs r = regs(0x0000, 0, 0x00, 0x00);
    fetch_background_row(&r, a);
    r = regs(0x0000, 5, 0x00, 0x1E);
    fetch_background_row(&r, b);
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(a[0], (2 << 2) | 1);
    EXPECT_EQ(a[263], 1);  // the 33rd tile, page 1's quadrant has palette 0
}

TEST_F(RenderTest, LeftEdgeBackgroundClip) {
    fill_nametable(0, 1);
    std::vector<int> out = draw(20, regs(0, 0, 0, 0x08));
    for (int x = 0; x < 8; x++) EXPECT_EQ(out[x], 0);
    EXPECT_EQ(out[8], 1);
    EXPECT_EQ(draw(20, regs(0, 0, 0, 0x0A))[0], 1);
}

TEST_F(RenderTest, SpriteLinesFromY) {
    struct Case {
        int y;
        bool tall;
        int line;
        bool shown;
    } cases[] = {
        {0, false, 0, false}, {0, false, 1, true},  {0, false, 8, true},  {0, false, 9, false},
        {0, true, 16, true},  {0, true, 17, false}, {238, false, 239, true},
        {239, false, 239, false}, {10, false, 11, true}, {10, false, 10, false},
    };
    for (const Case &c : cases) {
        sprite(0, c.y, 1, 0, 100);
        std::vector<int> out = draw(c.line, regs(0, 0, c.tall ? 0x20 : 0x00, 0x14));
        EXPECT_EQ(out[100] != 0, c.shown) << "Y " << c.y << " line " << c.line;
    }
}

TEST_F(RenderTest, SpriteStopsAtTheRightEdge) {
    sprite(0, 9, 1, 0, 250);
    std::vector<int> out = draw(10, regs(0, 0, 0, 0x14));
    for (int x = 250; x < 256; x++) EXPECT_EQ(out[x], 17);
    for (int x = 0; x < 8; x++) EXPECT_EQ(out[x], 0);
}

TEST_F(RenderTest, SpriteLimitAndOverflow) {
    for (int j = 0; j < 9; j++) sprite(j, 49, 1, j & 3, 16 * j);
    struct Case {
        bool no_limit;
        int sprites;
        bool overflow;
        bool ninth_drawn;
    } cases[] = {{false, 9, true, false}, {true, 9, true, true}, {false, 8, false, false}};
    for (const Case &c : cases) {
        zivek_ppu.oam[8 * 4] = c.sprites == 9 ? 49 : 0xFF;
        zivek_set_no_sprite_limit(c.no_limit);
        bool overflow = false;
        std::vector<int> out = draw(50, regs(0, 0, 0, 0x14), &overflow);
        EXPECT_EQ(overflow, c.overflow);
        for (int j = 0; j < 8; j++) EXPECT_EQ(out[16 * j + 3], 17 + 4 * (j & 3)) << j;
        EXPECT_EQ(out[16 * 8 + 3], c.ninth_drawn ? 17 : 0);
    }
}

TEST_F(RenderTest, PriorityAndLowestIndexWins) {
    zivek_ppu.nametables[5] = 7;  // x 40-43 opaque background, 44-47 transparent
    fill_nametable(1, 0);
    sprite(1, 19, 1, 0x20, 40);  // behind the background, palette 0
    sprite(2, 19, 3, 0x01, 40);  // in front, palette 1, but a higher index
    sprite(3, 19, 2, 0x02, 60);  // in front, over nothing
    std::vector<int> out = draw(20, regs(0, 0, 0, 0x1E));
    for (int x = 40; x < 44; x++) EXPECT_EQ(out[x], 1) << x;   // the background shows
    for (int x = 44; x < 48; x++) EXPECT_EQ(out[x], 17) << x;  // sprite 1, never sprite 2
    EXPECT_EQ(out[60], 16 + 8 + 2);
    EXPECT_EQ(out[59], 0);
}

TEST_F(RenderTest, SpriteZeroHitDot) {
    struct Case {
        const char *what;
        int tile, attributes, x;
        uint8_t mask;
        int other_sprite_x;  // sprite 1 on the line as well, -1 none
        int dot;
    } cases[] = {
        {"plain overlap", 1, 0, 20, 0x1E, -1, 21},
        {"behind the background", 1, 0x20, 20, 0x1E, -1, 21},
        {"first overlap at x 0", 1, 0, 0, 0x1E, -1, 1},
        {"only at x 255", 1, 0, 255, 0x1E, -1, -1},
        {"background clipped at the left", 1, 0, 0, 0x1C, -1, -1},
        {"background clipped, sprite reaching x 8", 1, 0, 4, 0x1C, -1, 9},
        {"sprites clipped at the left", 1, 0, 4, 0x1A, -1, 9},
        {"background off", 1, 0, 20, 0x16, -1, -1},
        {"sprites off", 1, 0, 20, 0x0E, -1, -1},
        {"single pixel", 4, 0, 30, 0x1E, -1, 31},
        {"single pixel flipped", 4, 0x40, 30, 0x1E, -1, 38},
        {"transparent sprite", 5, 0, 30, 0x1E, -1, -1},
        {"another sprite only", 1, 0, 20, 0x1E, 100, -1},
    };
    fill_nametable(0, 1);
    for (const Case &c : cases) {
        if (c.other_sprite_x >= 0) {
            sprite(0, 200, 1, 0, 0);  // sprite 0 off the line
            sprite(1, 19, 1, 0, c.other_sprite_x);
        } else {
            sprite(0, 19, c.tile, c.attributes, c.x);
            sprite(1, 0xFF, 0, 0, 0);
        }
        std::vector<int> out = draw(20, regs(0, 0, 0, c.mask));
        EXPECT_EQ(zivek_ppu.sprite0_dot, c.dot) << c.what;
        if (c.attributes & 0x20) {
            EXPECT_EQ(out[c.x], 1) << c.what;  // background over it
        }
    }
}

TEST_F(RenderTest, TallSpritesUseTheTilePair) {
    // Table $1000: tile 2 a diagonal (row r has pixel r), tile 3 value 2.
    for (int r = 0; r < 8; r++) set_row(0x1000, 2, r, (uint8_t)(0x80 >> r), 0x00);
    set_tile(0x1000, 3, 0x00, 0xFF);
    sprite(0, 0, 3, 0x00, 100);
    ZivekLineRegs tall = regs(0, 0, 0x20, 0x14);
    EXPECT_EQ(draw(1, tall)[100], 17);      // tile 2, row 0: pixel 0
    EXPECT_EQ(draw(8, tall)[107], 17);      // tile 2, row 7: pixel 7
    EXPECT_EQ(draw(8, tall)[100], 0);
    EXPECT_EQ(draw(9, tall)[103], 18);      // tile 3
    sprite(0, 0, 3, 0x80, 100);             // vertical flip
    EXPECT_EQ(draw(1, tall)[104], 18);      // top half: tile 3
    EXPECT_EQ(draw(9, tall)[107], 17);      // bottom half: tile 2 upside down, row 7 first
    EXPECT_EQ(draw(16, tall)[100], 17);
    EXPECT_EQ(draw(16, tall)[107], 0);
}

TEST_F(RenderTest, FlipsAndSpritePatternTable) {
    struct Case {
        int attributes, line, x;
    } cases[] = {{0x00, 50, 100}, {0x40, 50, 107}, {0x80, 57, 100}, {0xC0, 57, 107}};
    for (const Case &c : cases) {
        sprite(0, 49, 4, c.attributes | 0x02, 100);
        std::vector<int> out = draw(c.line, regs(0, 0, 0, 0x14));
        int shown = 0;
        for (int x = 0; x < 256; x++) shown += out[x] != 0;
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(out[c.x], 16 + 8 + 1) << c.attributes;
    }
    // ctrl bit 3 puts 8x8 sprites in the table at $1000.
    sprite(0, 49, 1, 0, 100);
    EXPECT_EQ(draw(50, regs(0, 0, 0x08, 0x14))[100], 19);
}

TEST_F(RenderTest, SpritesAloneAndSpriteClip) {
    fill_nametable(0, 1);
    sprite(0, 49, 1, 0x01, 2);
    std::vector<int> out = draw(50, regs(0, 0, 0, 0x14));  // background off
    EXPECT_EQ(out[2], 21);
    EXPECT_EQ(out[20], 0);
    out = draw(50, regs(0, 0, 0, 0x1A));  // sprites hidden in the left 8 pixels
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[8], 21);
    EXPECT_EQ(out[9], 21);
    EXPECT_EQ(zivek_ppu.sprite0_dot, 9);
}

TEST_F(RenderTest, GreyscaleAndUnusedMaskBits) {
    fill_nametable(0, 1);
    zivek_ppu.palette[1] = 0x2A;
    EXPECT_EQ(draw(20, regs(0, 0, 0, 0x0B))[10], 0x20 - 0x20);
    EXPECT_EQ(draw(20, regs(0, 0, 0, 0x0A))[10], 0x2A - 0x20);
    sprite(0, 19, 2, 0x01, 50);
    EXPECT_EQ(draw(20, regs(0, 0, 0, 0x1E)), draw(20, regs(0, 0, 0, 0xFE)));
}

}  // namespace
