// The scanline renderer (eight pixels at a time) against the earlier one
// (render_reference.cpp), byte for byte: random nametables, pattern pages,
// palettes and OAM under every combination of the control and mask bits,
// fine X and mirroring, with the sprite limit on and off; and lines built
// to hit the cases that matter (sprite-0 hits at every x, the right edge,
// nine sprites and more, priorities, flips, tall sprites, left-column clips).

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "cpu/cpu.h"
#include "ppu/ppu_internal.h"
#include "ppu_hook.h"
#include "render_reference.h"
#include "zivek.h"

namespace {

uint8_t chr[8][1024];

struct Line {
    uint8_t row[256];
    bool overflow;
    int32_t sprite0_dot;
};

::testing::AssertionResult same_line_now(int32_t line, const ZivekLineRegs &regs, bool overflow_before);

// Draws line `line` with both renderers, the runtime's with each way of
// colouring the background this processor has; the overflow flags start
// from `overflow_before` (neither renderer clears them).
::testing::AssertionResult same_line(int32_t line, const ZivekLineRegs &regs, bool overflow_before) {
    const bool chosen = render_by_shuffle;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (bool shuffle : {false, true}) {
        if (shuffle && !chosen) continue;  // no SSSE3 here: the plain way only
        render_by_shuffle = shuffle;
        result = same_line_now(line, regs, overflow_before);
        if (!result) {
            result << (shuffle ? " (colours by shuffle)" : " (colours by planes)");
            break;
        }
    }
    render_by_shuffle = chosen;
    return result;
}

::testing::AssertionResult same_line_now(int32_t line, const ZivekLineRegs &regs, bool overflow_before) {
    Line now, then;
    now.overflow = then.overflow = overflow_before;
    zivek_ppu.sprite0_dot = 1234;
    render_scanline(line, &regs, now.row, &now.overflow);
    now.sprite0_dot = zivek_ppu.sprite0_dot;
    reference_render_scanline(line, &regs, then.row, &then.overflow, &then.sprite0_dot);
    uint8_t fetched_now[264], fetched_then[264];
    fetch_background_row(&regs, fetched_now);
    reference_fetch_background_row(&regs, fetched_then);
    for (int x = 0; x < 264; x++)
        if (fetched_now[x] != fetched_then[x])
            return ::testing::AssertionFailure() << "line " << line << ": fetched code " << x << " is "
                                                 << +fetched_now[x] << ", earlier " << +fetched_then[x];
    for (int x = 0; x < 256; x++)
        if (now.row[x] != then.row[x])
            return ::testing::AssertionFailure() << "line " << line << " pixel " << x << " is " << +now.row[x]
                                                 << ", earlier " << +then.row[x];
    if (now.overflow != then.overflow)
        return ::testing::AssertionFailure() << "line " << line << ": overflow " << now.overflow;
    if (now.sprite0_dot != then.sprite0_dot)
        return ::testing::AssertionFailure() << "line " << line << ": sprite-0 dot " << now.sprite0_dot
                                             << ", earlier " << then.sprite0_dot;
    return ::testing::AssertionSuccess();
}

void map_pages(std::mt19937 &rng) {
    // Any page at any of the eight windows, as a CHR bank switch leaves them.
    for (int k = 0; k < 8; k++) zivek_memory.chr_page[k] = chr[rng() % 8];
}

ZivekLineRegs random_regs(std::mt19937 &rng) {
    ZivekLineRegs r;
    r.v = (uint16_t)rng();
    r.fine_x = (uint8_t)(rng() % 8);
    r.ctrl = (uint8_t)rng();
    r.mask = (uint8_t)rng();
    r.pad = 0;
    return r;
}

// Every x86 processor of the last fifteen years has SSSE3: there the
// renderer must use it, so that the oracle holds the way that runs.
TEST(PpuRenderOracle, TheShuffleIsChosenWhereTheProcessorHasIt) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    EXPECT_EQ(render_by_shuffle, (bool)__builtin_cpu_supports("ssse3"));
#else
    EXPECT_FALSE(render_by_shuffle);
#endif
}

TEST(PpuRenderOracle, RandomScreensUnderEveryRegisterSetting) {
    std::mt19937 rng(2024);
    zivek_cart.region = REGION_NTSC;
    zivek_ppu_reset();
    for (int screen = 0; screen < 400; screen++) {
        SCOPED_TRACE(screen);
        for (auto &page : chr)
            for (uint8_t &b : page) b = (uint8_t)(rng() % 4 ? rng() : 0);  // some empty rows
        map_pages(rng);
        for (uint8_t &b : zivek_ppu.nametables) b = (uint8_t)rng();
        for (uint8_t &b : zivek_ppu.palette) b = (uint8_t)(rng() % 64);
        // OAM: sprites crowded on few lines, at the edges, some off screen.
        for (int j = 0; j < 64; j++) {
            uint8_t *e = zivek_ppu.oam + 4 * j;
            e[0] = (uint8_t)(rng() % 3 ? rng() % 48 : rng());
            e[1] = (uint8_t)rng();
            e[2] = (uint8_t)rng();
            e[3] = (uint8_t)(rng() % 4 ? rng() : 248 + rng() % 8);
        }
        zivek_memory.mirroring = (ZivekMirroring)(rng() % 4);
        zivek_ppu.no_sprite_limit = rng() % 2;
        for (int line = 0; line < 240; line += 1 + (int)(rng() % 3)) {
            ZivekLineRegs regs = random_regs(rng);
            if (rng() % 2) regs.mask |= 0x18;  // mostly something drawn
            ASSERT_TRUE(same_line(line, regs, rng() % 2));
        }
    }
}

// Sprite 0 over an opaque background at every x, alone and behind other
// sprites, with both left-column switches in every setting.
TEST(PpuRenderOracle, SpriteZeroHitsAtEveryColumn) {
    zivek_cart.region = REGION_NTSC;
    zivek_ppu_reset();
    memset(chr, 0, sizeof chr);
    for (int k = 0; k < 8; k++) zivek_memory.chr_page[k] = chr[k];
    // Tile 1: every pixel value 3; tile 2: only the rightmost column.
    for (int r = 0; r < 8; r++) {
        chr[0][16 + r] = chr[0][24 + r] = 0xFF;
        chr[0][32 + r] = 0x01;
    }
    for (int i = 0; i < 32; i++) zivek_ppu.palette[i] = (uint8_t)i;
    memset(zivek_ppu.nametables, 1, sizeof zivek_ppu.nametables);
    for (int x = 0; x < 256; x++) {
        for (int tile : {1, 2}) {
            for (uint8_t mask : {0x1E, 0x18, 0x1A, 0x1C, 0x1F}) {
                SCOPED_TRACE(::testing::Message() << "x " << x << " tile " << tile << " mask " << +mask);
                memset(zivek_ppu.oam, 0xFF, sizeof zivek_ppu.oam);
                uint8_t *s0 = zivek_ppu.oam;
                s0[0] = 20;
                s0[1] = (uint8_t)tile;
                s0[2] = (uint8_t)(x % 3 == 0 ? 0x20 : 0);  // behind the background now and then
                s0[3] = (uint8_t)x;
                uint8_t *s1 = zivek_ppu.oam + 4;
                s1[0] = 20;
                s1[1] = 1;
                s1[2] = 1;
                s1[3] = (uint8_t)(x + 4);
                ZivekLineRegs regs{0, (uint8_t)(x % 8), 0, mask, 0};
                ASSERT_TRUE(same_line(24, regs, false));
            }
        }
    }
}

// Crowded lines: 8, 9 and all 64 sprites on one line, the limit on and off,
// 8x8 and 8x16, flips, both priorities, overlapping at the right edge.
TEST(PpuRenderOracle, CrowdedLinesWithAndWithoutTheLimit) {
    std::mt19937 rng(77);
    zivek_cart.region = REGION_NTSC;
    zivek_ppu_reset();
    for (auto &page : chr)
        for (uint8_t &b : page) b = (uint8_t)rng();
    for (int k = 0; k < 8; k++) zivek_memory.chr_page[k] = chr[k];
    for (uint8_t &b : zivek_ppu.nametables) b = (uint8_t)rng();
    for (uint8_t &b : zivek_ppu.palette) b = (uint8_t)(rng() % 64);
    for (int crowd : {8, 9, 10, 16, 64}) {
        for (int limit = 0; limit < 2; limit++) {
            for (uint8_t ctrl : {0x00, 0x08, 0x20, 0x28, 0x30}) {
                SCOPED_TRACE(::testing::Message() << crowd << " sprites, no limit " << limit << " ctrl " << +ctrl);
                zivek_ppu.no_sprite_limit = limit;
                memset(zivek_ppu.oam, 0xFF, sizeof zivek_ppu.oam);
                for (int j = 0; j < crowd; j++) {
                    uint8_t *e = zivek_ppu.oam + 4 * j;
                    e[0] = (uint8_t)(100 + rng() % 8);
                    e[1] = (uint8_t)rng();
                    e[2] = (uint8_t)rng();
                    e[3] = (uint8_t)(j < 4 ? 250 + j : rng());
                }
                for (int line = 100; line < 126; line++) {
                    ZivekLineRegs regs{(uint16_t)rng(), (uint8_t)(rng() % 8), ctrl, (uint8_t)(0x1E | (rng() % 2)), 0};
                    ASSERT_TRUE(same_line(line, regs, false));
                }
            }
        }
    }
}

}  // namespace
