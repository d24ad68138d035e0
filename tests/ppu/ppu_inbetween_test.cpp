// The in-between frame: matching sprites between the last two completed
// frames, half-pixel positions, the horizontal scroll of each line, and the
// composition of background and sprite layer.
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
std::vector<uint8_t> out(512 * 480);

struct InBetweenTest : ::testing::Test {
    void SetUp() override {
        memset(chr, 0, sizeof chr);
        for (int k = 0; k < 8; k++) zivek_memory.chr_page[k] = chr + 1024 * k;
        zivek_memory.mirroring = MIRROR_VERTICAL;
        zivek_cart.region = REGION_NTSC;
        zivek_ppu_reset();
        for (int i = 0; i < 32; i++) zivek_ppu.palette[i] = (uint8_t)(0x20 + i);
        for (int r = 0; r < 8; r++) {
            chr[16 + r] = 0xFF;  // tile 1: value 1
            chr[32 + 8 + r] = 0xFF;  // tile 2: value 2
        }
        zivek_ppu.completed_count = 2;
        zivek_ppu.latest = 1;
        for (ZivekFrameRecord &f : zivek_ppu.completed) {
            for (ZivekLineRegs &r : f.lines) r = {0, 0, 0, 0x1E, 0};
            for (int j = 0; j < 64; j++) f.oam[j * 4] = 0xFF;
        }
        std::fill(out.begin(), out.end(), 0xEE);
    }

    static ZivekFrameRecord &now() { return zivek_ppu.completed[1]; }
    static ZivekFrameRecord &old() { return zivek_ppu.completed[0]; }

    static void sprite(ZivekFrameRecord &f, int j, int y, int tile, int attributes, int x) {
        f.oam[j * 4 + 0] = (uint8_t)y;
        f.oam[j * 4 + 1] = (uint8_t)tile;
        f.oam[j * 4 + 2] = (uint8_t)attributes;
        f.oam[j * 4 + 3] = (uint8_t)x;
    }

    // Palette entry shown at output (row, column).
    static int at(int row, int col) { return out[row * 512 + col] - 0x20; }

    // Leftmost output column of the given row showing entry e, -1 none.
    static int first_col(int row, int e) {
        for (int c = 0; c < 512; c++)
            if (at(row, c) == e) return c;
        return -1;
    }
    static int first_row(int col, int e) {
        for (int r = 0; r < 480; r++)
            if (at(r, col) == e) return r;
        return -1;
    }

    static bool render(float t) { return zivek_render_interpolated(out.data(), t); }
};

TEST_F(InBetweenTest, NeedsTwoCompletedFrames) {
    for (uint64_t count : {0u, 1u}) {
        zivek_ppu.completed_count = count;
        memset(zivek_interp_layer, 0x55, sizeof zivek_interp_layer);
        EXPECT_FALSE(render(0.5f));
        for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
        for (auto &row : zivek_interp_layer)
            for (uint8_t b : row) ASSERT_EQ(b, 0x55);
    }
    zivek_ppu.completed_count = 2;
    EXPECT_TRUE(render(0.5f));
    EXPECT_EQ(at(0, 0), 0);
}

TEST_F(InBetweenTest, SpritePositionsBetweenTheFrames) {
    struct Case {
        const char *what;
        int old_x, old_y;  // -1: no sprite in the older frame
        float t;
        int col, row;  // top-left output cell of the sprite
    } cases[] = {
        {"moved right by 4, halfway", 100, 50, 0.5f, 204, 102},
        {"moved down by 4, halfway", 104, 46, 0.5f, 208, 98},
        {"newest frame at t = 1", 100, 46, 1.0f, 208, 102},
        {"older frame at t = 0", 100, 46, 0.0f, 200, 94},
        {"moved 12: still matched", 92, 50, 0.5f, 196, 102},
        {"moved 13: no match", 91, 50, 0.5f, 208, 102},
        {"moved 13 down: no match", 104, 37, 0.5f, 208, 102},
        {"no older sprite", -1, 0, 0.5f, 208, 102},
    };
    for (const Case &c : cases) {
        SetUp();
        sprite(now(), 0, 50, 1, 0, 104);
        if (c.old_x >= 0) sprite(old(), 9, c.old_y, 1, 0, c.old_x);
        ASSERT_TRUE(render(c.t));
        EXPECT_EQ(first_col(c.row, 17), c.col) << c.what;
        EXPECT_EQ(first_row(c.col, 17), c.row) << c.what;
        // 8 pixels of two half-pixels each, 8 lines of two rows each.
        EXPECT_EQ(at(c.row + 15, c.col + 15), 17) << c.what;
        EXPECT_EQ(at(c.row, c.col + 16), 0) << c.what;
        EXPECT_EQ(at(c.row + 16, c.col), 0) << c.what;
    }
}

TEST_F(InBetweenTest, MatchingRules) {
    struct Case {
        const char *what;
        int a_x, a_tile, a_attr;  // older entry 3
        int b_x, b_tile, b_attr;  // older entry 7
        int col;
    } cases[] = {
        {"equally near: the lower index wins", 108, 1, 0, 100, 1, 0, 212},
        {"equally near, swapped", 100, 1, 0, 108, 1, 0, 204},
        {"the nearer one wins", 110, 1, 0, 101, 1, 0, 205},
        {"another tile does not match", 100, 2, 0, 110, 2, 0, 208},
        {"other attributes do not match", 100, 1, 0x40, 110, 1, 0x01, 208},
    };
    for (const Case &c : cases) {
        SetUp();
        sprite(now(), 0, 50, 1, 0, 104);
        sprite(old(), 3, 50, c.a_tile, c.a_attr, c.a_x);
        sprite(old(), 7, 50, c.b_tile, c.b_attr, c.b_x);
        ASSERT_TRUE(render(0.5f));
        EXPECT_EQ(first_col(102, 17), c.col) << c.what;
    }
}

TEST_F(InBetweenTest, SpritesAtTheBottomAreIgnored) {
    // An entry at Y 239 or more is not drawn.
    sprite(now(), 0, 239, 1, 0, 104);
    sprite(now(), 1, 250, 1, 0, 104);
    ASSERT_TRUE(render(0.5f));
    for (auto &row : zivek_interp_layer)
        for (uint8_t b : row) ASSERT_EQ(b, 0);
    // Nor does one in the older frame serve as a match.
    sprite(now(), 0, 232, 1, 0, 104);
    sprite(old(), 0, 239, 1, 0, 104);
    ASSERT_TRUE(render(0.5f));
    EXPECT_EQ(first_row(208, 17), 466);
}

TEST_F(InBetweenTest, LayerClipping) {
    // Lines 51-58 hide sprites in the left 8 pixels: columns 0-15 of their
    // rows stay empty.
    for (int line = 51; line <= 58; line++) now().lines[line].mask = 0x1A;
    sprite(now(), 0, 50, 1, 0, 4);
    // Right edge: a sprite whose pixel 1 starts at column 511.
    sprite(now(), 1, 100, 1, 0, 255);
    sprite(old(), 1, 100, 1, 0, 254);
    ASSERT_TRUE(render(0.5f));
    for (int row = 102; row < 118; row++) {
        for (int c = 0; c < 16; c++) ASSERT_EQ(zivek_interp_layer[row][c], 0) << row << " " << c;
        EXPECT_EQ(zivek_interp_layer[row][16] & 0x13, 0x11);
        EXPECT_EQ(zivek_interp_layer[row][23], 0x11);
        EXPECT_EQ(zivek_interp_layer[row][24], 0);
    }
    for (int row = 202; row < 218; row++) {
        EXPECT_EQ(zivek_interp_layer[row][508], 0);
        EXPECT_EQ(zivek_interp_layer[row][509], 0x11);
        EXPECT_EQ(zivek_interp_layer[row][511], 0x11);
        for (int c = 0; c < 8; c++) ASSERT_EQ(zivek_interp_layer[row][c], 0);  // no wrap
    }
}

TEST_F(InBetweenTest, VisibilityAndHeightFromTheFirstLine) {
    // First line 51 has sprites on and 8x16; the later lines have sprites
    // off, and the sprite still shows on all 16.
    now().lines[51].ctrl = 0x20;
    for (int line = 52; line <= 70; line++) now().lines[line].mask = 0x0A;
    sprite(now(), 0, 50, 2, 0, 40);  // tiles 2 and 3 of table $0000
    chr[3 * 16] = 0x80;              // tile 3, row 0: one pixel of value 1
    ASSERT_TRUE(render(1.0f));
    EXPECT_EQ(at(102, 80), 18);
    EXPECT_EQ(at(117, 95), 18);
    EXPECT_EQ(at(118, 80), 17);
    EXPECT_EQ(at(118, 82), 0);
    // First line with sprites off: nothing, even where later lines have them on.
    now().lines[51].mask = 0x0A;
    for (int line = 52; line <= 70; line++) now().lines[line].mask = 0x1E;
    ASSERT_TRUE(render(1.0f));
    EXPECT_EQ(at(104, 84), 0);
}

// 8x16 sprites take their pattern table from tile bit 0, whatever the
// 8x8 table bit says, and flip as one 16-row sprite.
TEST_F(InBetweenTest, TallSpritesTakeTheirTableFromTheTileAndFlipWhole) {
    now().lines[51].ctrl = 0x28;       // 8x16; the 8x8 table bit points at $1000
    chr[3 * 16 + 7] = 0x80;            // tile 3 (bottom half of pair 2), row 7: leftmost pixel 1
    for (int r = 0; r < 8; r++) chr[4096 + 4 * 16 + r] = 0xFF;  // tile 4 of $1000: value 1
    struct Case {
        const char *what;
        int tile, attributes;
        int row, col, entry;  // an output cell and the palette entry it shows
    } cases[] = {
        {"even tile: table $0000, top half", 2, 0x00, 102, 80, 18},
        {"even tile: bottom half's last row", 2, 0x00, 132, 80, 17},
        {"even tile: bottom half's last row, right pixel", 2, 0x00, 132, 82, 0},
        {"both flips: that pixel at the top right", 2, 0xC0, 102, 94, 17},
        {"both flips: the top half at the bottom", 2, 0xC0, 118, 80, 18},
        {"odd tile: table $1000", 5, 0x00, 102, 80, 17},
        {"odd tile: its bottom half is tile 5 (empty)", 5, 0x00, 118, 80, 0},
    };
    for (const Case &c : cases) {
        for (int j = 0; j < 64; j++) now().oam[j * 4] = 0xFF;
        sprite(now(), 0, 50, c.tile, c.attributes, 40);
        ASSERT_TRUE(render(1.0f));
        EXPECT_EQ(at(c.row, c.col), c.entry) << c.what;
        EXPECT_EQ(at(c.row + 1, c.col + 1), c.entry) << c.what;
    }
}

TEST_F(InBetweenTest, CompositionAndPriority) {
    // Background: tile 1 in columns 0-15 of nametable row 0, which every
    // line shows (all line records have v = 0).
    memset(zivek_ppu.nametables, 1, 16);
    sprite(now(), 2, 49, 2, 0x01, 100);  // in front, palette 1
    sprite(now(), 5, 49, 2, 0x02, 100);  // same place, higher index: hidden
    sprite(now(), 6, 49, 2, 0x20, 60);   // behind, over opaque background
    sprite(now(), 7, 49, 2, 0x21, 160);  // behind, over nothing
    now().lines[51].mask = 0x1F;         // greyscale on line 51
    now().lines[53].mask = 0x14;         // sprites only
    now().lines[54].mask = 0x01;         // rendering off, greyscale
    zivek_ppu.palette[0] = 0x2D;
    ASSERT_TRUE(render(0.5f));
    EXPECT_EQ(at(100, 200), 22);   // 16 + 4 + 2
    EXPECT_EQ(at(100, 120), 1);    // background over the sprite behind it
    EXPECT_EQ(at(100, 320), 22);   // behind, but nothing in front
    EXPECT_EQ(at(100, 0), 1);
    EXPECT_EQ(at(100, 400), 0x2D - 0x20);
    EXPECT_EQ(out[103 * 512 + 200], (0x20 + 22) & 0x30);  // greyscale line
    EXPECT_EQ(out[103 * 512 + 400], 0x2D & 0x30);
    EXPECT_EQ(at(106, 200), 22);   // sprites only: the sprite
    EXPECT_EQ(at(106, 120), 18);   // and the one behind, as no background is drawn
    EXPECT_EQ(at(106, 0), 0x2D - 0x20);
    for (int c = 0; c < 512; c++) {
        ASSERT_EQ(out[108 * 512 + c], 0x2D);  // palette[0] as stored
        ASSERT_EQ(out[109 * 512 + c], 0x2D);
    }
}

// A background of 16-pixel stripes (tile 1, then tile 2) across both
// nametables, so that the entry of world pixel w is known.
static void striped_background() {
    for (int page = 0; page < 2; page++)
        for (int k = 0; k < 960; k++) zivek_ppu.nametables[page * 1024 + k] = (k & 1) ? 2 : 1;
}

static ZivekLineRegs scroll_regs(int s, uint16_t vertical) {
    ZivekLineRegs r = {};
    r.v = (uint16_t)(vertical | (((s >> 8) & 1) << 10) | ((s >> 3) & 31));
    r.fine_x = (uint8_t)(s & 7);
    r.mask = 0x1E;
    return r;
}

TEST_F(InBetweenTest, HorizontalScrollOfEachLine) {
    striped_background();
    struct Case {
        int old_s, new_s;
        float t;
        int h;  // expected scroll of the line in half-pixels
    } cases[] = {
        {510, 2, 0.5f, 0},      // across the wrap: halfway is 0
        {2, 510, 0.5f, 1024},   // and back
        {100, 116, 0.5f, 216},  // 16: interpolated
        {100, 117, 0.5f, 234},  // 17: not
        {100, 83, 0.5f, 166},   // -17: not
        {110, 100, 0.5f, 210},
        {100, 101, 0.5f, 201},  // half-pixel phase
        {3, 0, 0.5f, 3},
        {100, 110, 1.0f, 220},
        {100, 110, 0.0f, 200},
        {100, 101, 0.25f, 200},  // 1.5 rounds away from zero
        {101, 100, 0.25f, 202},
    };
    for (const Case &c : cases) {
        for (int line = 0; line < 240; line++) {
            old().lines[line] = scroll_regs(c.old_s, 0x2000);  // older vertical scroll differs
            now().lines[line] = scroll_regs(c.new_s, 0x0000);
        }
        ASSERT_TRUE(render(c.t));
        for (int row : {0, 1, 240, 479}) {
            for (int col = 0; col < 512; col++) {
                int w = ((col + c.h) & 1023) >> 1;  // world pixel shown
                ASSERT_EQ(at(row, col), ((w >> 3) & 1) ? 2 : 1)
                    << "scroll " << c.old_s << " -> " << c.new_s << " t " << c.t << " row " << row
                    << " col " << col;
            }
        }
    }
}

TEST_F(InBetweenTest, VerticalScrollIsNotInterpolated) {
    for (int k = 0; k < 960; k++) zivek_ppu.nametables[k] = ((k / 32) & 1) ? 2 : 1;  // rows alternate
    for (int line = 0; line < 240; line++) {
        now().lines[line].v = (uint16_t)(((line >> 3) << 5) | ((line & 7) << 12));
        old().lines[line].v = (uint16_t)((((line >> 3) + 1) << 5) | ((line & 7) << 12));
    }
    ASSERT_TRUE(render(0.5f));
    for (int line = 0; line < 240; line += 7)
        for (int col = 0; col < 512; col += 5) ASSERT_EQ(at(2 * line + 1, col), ((line >> 3) & 1) ? 2 : 1);
}

// At t = 1 every sprite and every line stands at its newest place, so the
// picture is the completed frame doubled in both directions.
TEST_F(InBetweenTest, NewestFrameDoubledAtTOne) {
    striped_background();
    for (int r = 0; r < 8; r++) chr[4 * 16 + r] = (uint8_t)(0x81 >> (r & 1));  // tile 4: a pattern
    ZivekFrameRecord &n = now();
    for (int line = 0; line < 240; line++) {
        n.lines[line] = scroll_regs((line * 3) & 511, (uint16_t)(((line >> 3) << 5) | ((line & 7) << 12)));
        if (line >= 200 && line < 210) n.lines[line].mask = 0x18;  // both left edges hidden
        if (line == 120) n.lines[line].mask = 0x1F;                // greyscale
        if (line == 130) n.lines[line].mask = 0x00;                // off
        old().lines[line] = n.lines[line];
    }
    sprite(n, 0, 30, 4, 0x00, 10);
    sprite(n, 1, 33, 4, 0x41, 12);
    sprite(n, 2, 100, 4, 0xA2, 3);
    sprite(n, 3, 198, 1, 0x23, 0);
    sprite(n, 4, 230, 4, 0xC0, 250);
    memcpy(old().oam, n.oam, 256);
    ASSERT_TRUE(render(1.0f));

    memcpy(zivek_ppu.oam, n.oam, 256);
    for (int line = 0; line < 240; line++) {
        uint8_t row[256];
        bool overflow = false;
        render_scanline(line, &n.lines[line], row, &overflow);
        for (int c = 0; c < 512; c++) {
            ASSERT_EQ(out[(2 * line) * 512 + c], row[c >> 1]) << "line " << line << " col " << c;
            ASSERT_EQ(out[(2 * line + 1) * 512 + c], row[c >> 1]) << "line " << line << " col " << c;
        }
    }
}

TEST_F(InBetweenTest, LeavesThePictureUnitUnchanged) {
    striped_background();
    sprite(now(), 0, 50, 1, 0, 104);
    sprite(old(), 0, 50, 1, 0, 100);
    static ZivekPpu before;
    memcpy(&before, &zivek_ppu, sizeof before);
    ASSERT_TRUE(render(0.5f));
    EXPECT_EQ(memcmp(&before, &zivek_ppu, sizeof before), 0);
}

}  // namespace
