// Picture unit: registers, PPU memory, timing, VBlank and NMI, extra lines,
// line records and the budget for the next line. The unit is driven
// directly through the CPU record's cycle count and its catch-up.
#include <gtest/gtest.h>

#include <cstring>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "cpu/cpu.h"
#include "ppu/ppu_internal.h"
#include "ppu_hook.h"
#include "zivek.h"

namespace {

uint8_t chr[8192];

struct PpuTest : ::testing::Test {
    void SetUp() override { setup(REGION_NTSC); }

    void setup(int32_t region) {
        memset(chr, 0, sizeof chr);
        for (int k = 0; k < 8; k++) zivek_memory.chr_page[k] = chr + 1024 * k;
        zivek_memory.mirroring = MIRROR_VERTICAL;
        zivek_cart.chr_is_ram = true;
        zivek_cart.region = region;
        memset(&zivek_cpu, 0, sizeof zivek_cpu);
        zivek_ppu_reset();
        ppu_hook_reset();
    }

    static uint64_t target_of(uint64_t cycles) {
        return zivek_ppu.pal ? cycles * 16 / 5 : cycles * 3;
    }

    // Runs exactly n dots from where the unit stands: the CPU's count moves
    // on and the unit's dot counter is set just that far behind its target.
    static void run_dots(uint64_t n) {
        zivek_cpu.cycles += n + 1;
        zivek_ppu.dots = target_of(zivek_cpu.cycles) - n;
        zivek_ppu_catch_up();
    }

    // Puts the unit at (line, dot) without running any event on the way.
    static void place(int32_t line, int32_t dot) {
        zivek_ppu.line = line;
        zivek_ppu.dot = dot;
    }

    static void write(uint16_t address, uint8_t value) { zivek_ppu_write(address, value); }
    static uint8_t read(uint16_t address) { return zivek_ppu_read(address); }

    static void set_address(uint16_t a) {
        write(0x2006, (uint8_t)(a >> 8));
        write(0x2006, (uint8_t)a);
    }
};

// --- reset and budget --------------------------------------------------------

TEST_F(PpuTest, ResetStateByRegion) {
    struct Case {
        int32_t region;
        int32_t lines;
        bool pal;
        uint64_t first_budget;
    } cases[] = {{REGION_NTSC, 262, false, 115}, {REGION_PAL, 312, true, 108}, {7, 262, false, 115}};
    for (const Case &c : cases) {
        memset(&zivek_ppu, 0xAB, sizeof zivek_ppu);
        setup(c.region);
        EXPECT_EQ(zivek_ppu.lines_per_frame, c.lines);
        EXPECT_EQ(zivek_ppu.pal, c.pal);
        EXPECT_EQ(zivek_ppu.sprite0_dot, -1);
        EXPECT_EQ(zivek_ppu_next_line_cycle(), c.first_budget);
        // Everything else is zero, padding included.
        ZivekPpu expect;
        memset(&expect, 0, sizeof expect);
        expect.lines_per_frame = c.lines;
        expect.pal = c.pal;
        expect.sprite0_dot = -1;
        EXPECT_EQ(memcmp(&expect, &zivek_ppu, sizeof expect), 0);
    }
}

TEST_F(PpuTest, FirstBudgetDrawsLineOne) {
    zivek_ppu.palette[0] = 0x21;  // rendering is off: each drawn row is palette[0]
    zivek_cpu.cycles = 114;
    zivek_ppu_catch_up();
    EXPECT_EQ(zivek_ppu.dots, 342u);
    EXPECT_EQ(zivek_ppu.frame[0][0], 0x21);
    EXPECT_EQ(zivek_ppu.frame[1][0], 0x00);
    zivek_cpu.cycles = 115;
    zivek_ppu_catch_up();
    EXPECT_EQ(zivek_ppu.dots, 345u);
    EXPECT_EQ(zivek_ppu.line, 1);
    EXPECT_EQ(zivek_ppu.dot, 4);
    EXPECT_EQ(zivek_ppu.frame[1][0], 0x21);
}

TEST_F(PpuTest, CatchUpAtOrPastTargetDoesNothing) {
    zivek_cpu.cycles = 100;
    zivek_ppu_catch_up();
    EXPECT_EQ(zivek_ppu.dots, 300u);
    zivek_cpu.cycles = 90;
    zivek_ppu_catch_up();
    EXPECT_EQ(zivek_ppu.dots, 300u);
    EXPECT_EQ(zivek_ppu.dot, 300);
}

// The budget is the least cycle count at which the catch-up has run dot 1
// of the next line: one cycle less leaves that dot undone.
TEST_F(PpuTest, BudgetIsLeastCycleThatDrawsNextLine) {
    for (int32_t region : {REGION_NTSC, REGION_PAL}) {
        setup(region);
        zivek_set_overclock(true);
        for (int k = 0; k < 1500; k++) {
            int32_t line = zivek_ppu.line;
            uint64_t budget = zivek_ppu_next_line_cycle();
            uint64_t dot1 = zivek_ppu.dots + 341 - zivek_ppu.dot + 1;  // dots value of next dot 1
            ASSERT_GE(target_of(budget), dot1 + 1) << "region " << region << " step " << k;
            ASSERT_LT(target_of(budget - 1), dot1 + 1) << "region " << region << " step " << k;
            zivek_cpu.cycles = budget;
            zivek_ppu_catch_up();
            ASSERT_NE(zivek_ppu.line, line);
            ASSERT_GE(zivek_ppu.dot, 2);
            // Wander inside the line so the next budget starts elsewhere.
            zivek_cpu.cycles += (uint64_t)(k % 37);
            zivek_ppu_catch_up();
        }
    }
}

// --- frame length, VBlank and extra lines ------------------------------------

TEST_F(PpuTest, EveryFrameHasTheSameLength) {
    struct Case {
        int32_t region;
        uint64_t frame_dots;
    } cases[] = {{REGION_NTSC, 89342}, {REGION_PAL, 106392}};
    for (const Case &c : cases) {
        setup(c.region);
        for (uint64_t cycles = 0; ppu_hook.calls < 6; cycles += 29) {
            zivek_cpu.cycles = cycles;
            zivek_ppu_catch_up();
        }
        ASSERT_EQ(ppu_hook.dots.size(), 6u);
        EXPECT_EQ(ppu_hook.dots[0], 241u * 341 + 1);  // no pre-render line before the first frame
        for (size_t k = 1; k < 6; k++) EXPECT_EQ(ppu_hook.dots[k] - ppu_hook.dots[k - 1], c.frame_dots);
        EXPECT_EQ(zivek_frame_count(), 6u);
        EXPECT_EQ(zivek_ppu.overclock_dots, 0u);
    }
}

TEST_F(PpuTest, ExtraLinesDoubleTheFrameInsideVBlank) {
    struct Case {
        int32_t region;
        int32_t lines;
        uint64_t extra_dots;
        uint64_t extra_cycles;
    } cases[] = {{REGION_NTSC, 262, 89342, 29780}, {REGION_PAL, 312, 106392, 33247}};
    for (const Case &c : cases) {
        setup(c.region);
        zivek_set_overclock(true);
        EXPECT_EQ(zivek_ppu.overclock_lines, c.lines);
        EXPECT_EQ(zivek_ppu.extra_lines, 0);  // not before the next frame start
        bool vblank_on_last_extra_line = false;
        bool cleared_on_pre_render = false;
        for (uint64_t cycles = 0; ppu_hook.calls < 5; cycles += 23) {
            zivek_cpu.cycles = cycles;
            zivek_ppu_catch_up();
            if (ppu_hook.calls == 2 && zivek_ppu.line == 2 * c.lines - 2)
                vblank_on_last_extra_line = (zivek_ppu.status & 0x80) != 0;
            if (ppu_hook.calls == 2 && zivek_ppu.line == 2 * c.lines - 1 && zivek_ppu.dot > 1)
                cleared_on_pre_render = (zivek_ppu.status & 0x80) == 0;
            if (ppu_hook.calls == 3 && zivek_ppu.line > 241 && zivek_ppu.line < 250) zivek_set_overclock(false);
        }
        uint64_t frame = (uint64_t)c.lines * 341;
        EXPECT_EQ(ppu_hook.dots[1] - ppu_hook.dots[0], frame);      // the first frame is plain
        EXPECT_EQ(ppu_hook.dots[2] - ppu_hook.dots[1], 2 * frame);  // the second has the extra lines
        // Turned off in the third frame's VBlank: that frame stays long.
        EXPECT_EQ(ppu_hook.dots[3] - ppu_hook.dots[2], 2 * frame);
        EXPECT_EQ(ppu_hook.dots[4] - ppu_hook.dots[3], frame);
        EXPECT_TRUE(vblank_on_last_extra_line);
        EXPECT_TRUE(cleared_on_pre_render);
        EXPECT_EQ(zivek_ppu.overclock_dots, 2 * c.extra_dots);
        // After exactly one long frame the extra lines came to one frame's worth.
        zivek_ppu.overclock_dots = c.extra_dots;
        EXPECT_EQ(zivek_ppu_overclock_cycles(), c.extra_cycles);
    }
}

TEST_F(PpuTest, VBlankSequence) {
    zivek_ppu.ctrl = 0x80;
    zivek_ppu.current.lines[17].v = 0x1234;
    ppu_hook.action = [] {
        EXPECT_EQ(zivek_ppu.status & 0x80, 0x80);
        EXPECT_EQ(zivek_ppu.frames, 1u);
        EXPECT_EQ(zivek_ppu.latest, 1);
        EXPECT_EQ(zivek_ppu.completed_count, 1u);
        EXPECT_EQ(memcmp(&zivek_ppu.completed[1], &zivek_ppu.current, sizeof(ZivekFrameRecord)), 0);
        EXPECT_EQ(zivek_ppu.completed[1].lines[17].v, 0);  // line 17's record was rebuilt
        EXPECT_EQ(zivek_cpu.nmi_pending, 1);
        EXPECT_EQ(zivek_cpu.budget, 0u);
        EXPECT_EQ(zivek_ppu.line, 241);
        EXPECT_EQ(zivek_ppu.dot, 1);
    };
    zivek_cpu.budget = 999;
    zivek_cpu.cycles = (241 * 341 + 1) / 3 + 1;
    zivek_ppu_catch_up();
    EXPECT_EQ(ppu_hook.calls, 1);
    EXPECT_EQ(zivek_cpu.stop, 0);

    // The next close goes to the other entry; without NMI enable nothing is
    // latched; a quit set by the hook becomes a stop.
    zivek_ppu.ctrl = 0;
    zivek_cpu.nmi_pending = 0;
    zivek_cpu.budget = 999;
    ppu_hook.action = [] {
        EXPECT_EQ(zivek_ppu.latest, 0);
        EXPECT_EQ(zivek_cpu.nmi_pending, 0);
        zivek_cpu.quit = 1;
    };
    zivek_cpu.cycles += 89342 / 3 + 1;
    zivek_ppu_catch_up();
    EXPECT_EQ(ppu_hook.calls, 2);
    EXPECT_EQ(zivek_ppu.completed_count, 2u);
    EXPECT_EQ(zivek_cpu.stop, 1);
    EXPECT_EQ(zivek_cpu.budget, 0u);
}

TEST_F(PpuTest, CatchUpInsideTheFrameHookDoesNotRecurse) {
    ppu_hook.action = [] {
        zivek_cpu.cycles += 200000;  // far beyond the next frame
        zivek_ppu_catch_up();
    };
    zivek_cpu.cycles = 30000;
    zivek_ppu_catch_up();
    EXPECT_EQ(ppu_hook.calls, 1);
    EXPECT_EQ(zivek_ppu.dots, 90000u);  // the target fixed on entry
}

TEST_F(PpuTest, PreRenderLineClearsFlags) {
    zivek_ppu.status = 0xE0;
    zivek_ppu.sprite0_dot = 50;
    place(261, 0);
    run_dots(1);
    EXPECT_EQ(zivek_ppu.status, 0xE0);
    run_dots(1);
    EXPECT_EQ(zivek_ppu.status, 0x00);
    EXPECT_EQ(zivek_ppu.sprite0_dot, -1);
    run_dots(341);
    EXPECT_EQ(zivek_ppu.line, 0);  // the frame wraps after the pre-render line
}

// --- v updates during rendering ---------------------------------------------

TEST_F(PpuTest, YIncrementAtDot256) {
    struct Case {
        uint16_t before, after;
    } cases[] = {
        {0x73A0, 0x0800},  // fine Y 7, coarse Y 29: next nametable vertically
        {0x7BA0, 0x0000},  // the same from the lower nametable
        {0x73E0, 0x0000},  // coarse Y 31 wraps without switching
        {0x73C0, 0x03E0},  // coarse Y 30 counts on to 31
        {0x0000, 0x1000},  // fine Y counts first
        {0xF3A0, 0x8800},  // bit 15 is carried along
        {0x6C1F, 0x7C1F},
    };
    for (const Case &c : cases) {
        zivek_ppu.mask = 0x08;
        zivek_ppu.v = c.before;
        place(5, 256);
        run_dots(1);
        EXPECT_EQ(zivek_ppu.v, c.after) << std::hex << c.before;
        // With rendering off the same dot leaves v alone.
        zivek_ppu.mask = 0x00;
        zivek_ppu.v = c.before;
        place(5, 256);
        run_dots(1);
        EXPECT_EQ(zivek_ppu.v, c.before);
    }
}

TEST_F(PpuTest, HorizontalAndVerticalCopies) {
    zivek_ppu.mask = 0x10;  // sprites alone count as rendering on
    zivek_ppu.t = 0x7FFF;
    zivek_ppu.v = 0x8000;
    place(100, 257);
    run_dots(1);
    EXPECT_EQ(zivek_ppu.v, 0x841F);

    // Pre-render line: horizontal copy at 257, vertical copy at 280-304.
    zivek_ppu.v = 0x8000;
    place(261, 257);
    run_dots(1);
    EXPECT_EQ(zivek_ppu.v, 0x841F);
    zivek_ppu.v = 0x8000;
    place(261, 279);
    run_dots(1);
    EXPECT_EQ(zivek_ppu.v, 0x8000);
    run_dots(11);  // dots 280-290
    EXPECT_EQ(zivek_ppu.v, 0xFBE0);
    // A new t during the copy window is copied again at the next dot.
    zivek_ppu.t = 0x0000;
    run_dots(1);
    EXPECT_EQ(zivek_ppu.v, 0x8000);
    zivek_ppu.t = 0x2020;
    run_dots(12);  // dots 292-303
    EXPECT_EQ(zivek_ppu.v, 0xA020);
    // Dot 304 is the last one that copies, dot 305 the first that does not.
    zivek_ppu.t = 0x7BE0;
    run_dots(1);  // dot 304
    EXPECT_EQ(zivek_ppu.v, 0xFBE0);
    zivek_ppu.t = 0x2020;
    run_dots(1);  // dot 305
    EXPECT_EQ(zivek_ppu.v, 0xFBE0);
    run_dots(30);  // past the window: no more copies
    EXPECT_EQ(zivek_ppu.v, 0xFBE0);

    // Rendering off: no copies at all.
    zivek_ppu.mask = 0x00;
    zivek_ppu.v = 0x8000;
    place(261, 250);
    run_dots(80);
    EXPECT_EQ(zivek_ppu.v, 0x8000);
}

// --- line records and sprite flags ------------------------------------------

TEST_F(PpuTest, LineRecordsOfEveryVisibleLine) {
    memset(&zivek_ppu.current, 0xFF, sizeof zivek_ppu.current);
    zivek_ppu.v = 0x1234;
    zivek_ppu.fine_x = 3;
    zivek_ppu.ctrl = 0x10;
    zivek_ppu.mask = 0xE0;  // rendering off, the other bits are recorded
    zivek_ppu.oam[5] = 0x42;
    place(0, 0);
    run_dots(2);
    zivek_ppu.oam[5] = 0x43;  // after line 0's dot 1: not in the copy
    run_dots(240 * 341);
    EXPECT_EQ(zivek_ppu.current.oam[5], 0x42);
    EXPECT_EQ(zivek_ppu.current.oam[6], 0x00);
    for (int line = 0; line < 240; line++) {
        const ZivekLineRegs &r = zivek_ppu.current.lines[line];
        EXPECT_EQ(r.v, 0x1234);
        EXPECT_EQ(r.fine_x, 3);
        EXPECT_EQ(r.ctrl, 0x10);
        EXPECT_EQ(r.mask, 0xE0);
        EXPECT_EQ(r.pad, 0);
    }
}

// An opaque background everywhere and sprite 0 at the given X on lines
// 10-17.
static void solid_scene(int sprite_x) {
    memset(chr + 16, 0xFF, 8);  // tile 1: pattern value 1 everywhere
    memset(zivek_ppu.nametables, 1, 960);
    zivek_ppu.oam[0] = 9;
    zivek_ppu.oam[1] = 1;
    zivek_ppu.oam[2] = 0;
    zivek_ppu.oam[3] = (uint8_t)sprite_x;
    for (int j = 1; j < 64; j++) zivek_ppu.oam[j * 4] = 0xFF;
    zivek_ppu.mask = 0x1E;
}

TEST_F(PpuTest, SpriteZeroHitIsReportedAtItsDot) {
    solid_scene(20);
    place(10, 0);
    run_dots(2);
    EXPECT_EQ(zivek_ppu.sprite0_dot, 21);
    EXPECT_EQ(zivek_ppu.status & 0x40, 0);
    run_dots(19);  // dots 2-20
    EXPECT_EQ(zivek_ppu.status & 0x40, 0);
    run_dots(1);  // dot 21
    EXPECT_EQ(zivek_ppu.status & 0x40, 0x40);

    // A hit at x = 0 (both left-edge switches on) is reported at dot 1.
    setup(REGION_NTSC);
    solid_scene(0);
    place(10, 0);
    run_dots(2);
    EXPECT_EQ(zivek_ppu.sprite0_dot, 1);
    EXPECT_EQ(zivek_ppu.status & 0x40, 0x40);
}

TEST_F(PpuTest, OverflowOfALineSetsStatusBit5) {
    solid_scene(0);
    for (int j = 0; j < 9; j++) zivek_ppu.oam[j * 4] = 30;
    place(30, 0);
    run_dots(2);
    EXPECT_EQ(zivek_ppu.status & 0x20, 0);  // line 30 has none
    place(31, 0);
    run_dots(2);
    EXPECT_EQ(zivek_ppu.status & 0x20, 0x20);
}

// --- registers -----------------------------------------------------------------

TEST_F(PpuTest, StatusRead) {
    zivek_ppu.latch = 0xFF;
    zivek_ppu.status = 0x80;
    zivek_ppu.w = 1;
    EXPECT_EQ(read(0x2002), 0x9F);
    EXPECT_EQ(zivek_ppu.status, 0x00);
    EXPECT_EQ(zivek_ppu.w, 0);
    EXPECT_EQ(zivek_ppu.latch, 0x9F);

    zivek_ppu.status = 0xE0;
    EXPECT_EQ(read(0x3FFA), 0xFF);  // mirrored every 8 bytes
    EXPECT_EQ(zivek_ppu.status, 0x60);  // bits 6 and 5 stay
    EXPECT_EQ(read(0x2002), 0x7F);
}

TEST_F(PpuTest, WriteOnlyRegistersReadAsTheLatch) {
    write(0x2001, 0x5A);
    for (uint16_t a : {0x2000, 0x2001, 0x2003, 0x2005, 0x2006}) EXPECT_EQ(read(a), 0x5A);
    EXPECT_EQ(zivek_ppu.mask, 0x5A);
    write(0x2002, 0x33);  // only the latch
    EXPECT_EQ(zivek_ppu.status, 0x00);
    EXPECT_EQ(read(0x2000), 0x33);
}

TEST_F(PpuTest, NmiOnEnableDuringVBlank) {
    struct Case {
        uint8_t old_ctrl, status, value;
        bool nmi;
    } cases[] = {
        {0x00, 0x80, 0x80, true},   // enabled during VBlank
        {0x80, 0x80, 0x80, false},  // already enabled
        {0x00, 0x00, 0x80, false},  // outside VBlank
        {0x00, 0x80, 0x7F, false},  // not enabling
    };
    for (const Case &c : cases) {
        setup(REGION_NTSC);
        zivek_ppu.ctrl = c.old_ctrl;
        zivek_ppu.status = c.status;
        zivek_cpu.budget = 500;
        write(0x2000, c.value);
        EXPECT_EQ(zivek_cpu.nmi_pending, c.nmi ? 1 : 0);
        EXPECT_EQ(zivek_cpu.budget, c.nmi ? 0u : 500u);
        EXPECT_EQ(zivek_ppu.ctrl, c.value);
    }
}

TEST_F(PpuTest, ScrollAndAddressRegisters) {
    zivek_ppu.t = 0xFFFF;
    write(0x2006, 0xFF);  // high byte: bits 14 and 15 cleared
    EXPECT_EQ(zivek_ppu.t, 0x3FFF);
    EXPECT_EQ(zivek_ppu.w, 1);
    write(0x2006, 0x10);
    EXPECT_EQ(zivek_ppu.v, 0x3F10);
    EXPECT_EQ(zivek_ppu.w, 0);

    zivek_ppu.t = 0;
    write(0x2000, 0x03);
    EXPECT_EQ(zivek_ppu.t, 0x0C00);
    write(0x2005, 0x7D);  // X: coarse 15, fine 5
    EXPECT_EQ(zivek_ppu.fine_x, 5);
    EXPECT_EQ(zivek_ppu.t, 0x0C0F);
    write(0x2005, 0x5E);  // Y: coarse 11, fine 6
    EXPECT_EQ(zivek_ppu.t, 0x6C0F | (11 << 5));
    EXPECT_EQ(zivek_ppu.w, 0);
    EXPECT_EQ(zivek_ppu.v, 0x3F10);  // $2005 never touches v

    // $2005 and $2006 share the toggle; $2002 resets it.
    write(0x2005, 0x00);
    read(0x2002);
    write(0x2005, 0x08);
    EXPECT_EQ(zivek_ppu.t & 0x1F, 1);
    EXPECT_EQ(zivek_ppu.w, 1);
}

TEST_F(PpuTest, OamPort) {
    write(0x2003, 0xFF);
    write(0x2004, 0x11);
    write(0x2004, 0x22);  // wraps to 0
    EXPECT_EQ(zivek_ppu.oam[0xFF], 0x11);
    EXPECT_EQ(zivek_ppu.oam[0x00], 0x22);
    EXPECT_EQ(zivek_ppu.oam_addr, 0x01);
    write(0x2003, 0xFF);
    EXPECT_EQ(read(0x2004), 0x11);
    EXPECT_EQ(read(0x2004), 0x11);
    EXPECT_EQ(zivek_ppu.oam_addr, 0xFF);
    EXPECT_EQ(zivek_ppu.latch, 0x11);
}

TEST_F(PpuTest, OamDmaStartsAtOamAddress) {
    uint8_t page[256];
    for (int k = 0; k < 256; k++) page[k] = (uint8_t)(k ^ 0x5A);
    zivek_ppu.oam_addr = 0x10;
    zivek_ppu_oam_dma(page);
    EXPECT_EQ(zivek_ppu.oam_addr, 0x10);
    for (int k = 0; k < 256; k++) ASSERT_EQ(zivek_ppu.oam[(0x10 + k) & 0xFF], page[k]);
}

TEST_F(PpuTest, DataPortReadsAreBufferedBelowPalette) {
    zivek_ppu.nametables[0x123] = 0xA1;
    zivek_ppu.nametables[0x124] = 0xA2;
    zivek_ppu.read_buffer = 0x77;
    set_address(0x2123);
    EXPECT_EQ(read(0x2007), 0x77);  // stale
    EXPECT_EQ(read(0x2007), 0xA1);
    EXPECT_EQ(zivek_ppu.read_buffer, 0xA2);
    EXPECT_EQ(zivek_ppu.v, 0x2125);

    chr[0x1234] = 0xC5;
    set_address(0x1234);
    read(0x2007);
    EXPECT_EQ(read(0x2007), 0xC5);

    // Increment 32.
    write(0x2000, 0x04);
    set_address(0x2000);
    read(0x2007);
    EXPECT_EQ(zivek_ppu.v, 0x2020);
}

TEST_F(PpuTest, PaletteMirrorsAndImmediateReads) {
    zivek_memory.mirroring = MIRROR_HORIZONTAL;
    zivek_ppu.nametables[1024 + 0x310] = 0x99;  // $2F10 under horizontal mirroring
    set_address(0x3F10);
    write(0x2007, 0x2C);
    EXPECT_EQ(zivek_ppu.palette[0], 0x2C);
    set_address(0x3F10);
    EXPECT_EQ(read(0x2007), 0x2C);  // at once, not buffered
    EXPECT_EQ(zivek_ppu.read_buffer, 0x99);

    struct Case {
        uint16_t address;
        int slot;
    } cases[] = {{0x3F00, 0}, {0x3F04, 4}, {0x3F14, 4}, {0x3F18, 8}, {0x3F1C, 12}, {0x3F11, 17},
                 {0x3F1F, 31}, {0x3F20, 0}, {0x3FF5, 21}, {0x3FFC, 12}};
    for (const Case &c : cases) {
        memset(zivek_ppu.palette, 0, sizeof zivek_ppu.palette);
        set_address(c.address);
        write(0x2007, 0xFF);  // stored as 0-63
        EXPECT_EQ(zivek_ppu.palette[c.slot], 0x3F) << std::hex << c.address;
        int set = 0;
        for (uint8_t e : zivek_ppu.palette) set += e != 0;
        EXPECT_EQ(set, 1);
    }
}

TEST_F(PpuTest, NametableMirroring) {
    struct Case {
        int32_t mirroring;
        int page_of[4];  // pages reached by $2000, $2400, $2800, $2C00
    } cases[] = {{MIRROR_HORIZONTAL, {0, 0, 1, 1}},
                 {MIRROR_VERTICAL, {0, 1, 0, 1}},
                 {MIRROR_SINGLE_LOWER, {0, 0, 0, 0}},
                 {MIRROR_SINGLE_UPPER, {1, 1, 1, 1}}};
    for (const Case &c : cases) {
        zivek_memory.mirroring = c.mirroring;
        for (int n = 0; n < 4; n++) {
            for (uint16_t base : {0x2000, 0x3000}) {  // $3000-$3EFF repeat $2000-$2EFF
                memset(zivek_ppu.nametables, 0, sizeof zivek_ppu.nametables);
                set_address((uint16_t)(base + 0x400 * n + 0x2A5));
                write(0x2007, 0x5C);
                EXPECT_EQ(zivek_ppu.nametables[c.page_of[n] * 1024 + 0x2A5], 0x5C)
                    << "mirroring " << c.mirroring << " table " << n;
            }
        }
    }
}

TEST_F(PpuTest, PatternWritesOnlyToChrRam) {
    zivek_cart.chr_is_ram = false;
    set_address(0x0456);
    write(0x2007, 0x12);
    EXPECT_EQ(chr[0x456], 0);
    EXPECT_EQ(zivek_ppu.v, 0x0457);
    zivek_cart.chr_is_ram = true;
    set_address(0x1FFF);
    write(0x2007, 0x34);
    EXPECT_EQ(chr[0x1FFF], 0x34);
}

TEST_F(PpuTest, AddressWrapsAtSixteenBits) {
    zivek_ppu.v = 0xFFFF;
    read(0x2007);
    EXPECT_EQ(zivek_ppu.v, 0x0000);
    zivek_ppu.v = 0xFFFF;
    write(0x2007, 0);  // $3FFF: palette entry 31
    EXPECT_EQ(zivek_ppu.v, 0x0000);
    zivek_ppu.v = 0x3FF0;
    write(0x2000, 0x04);
    write(0x2007, 0);
    EXPECT_EQ(zivek_ppu.v, 0x4010);  // bit 14 set, masked on the next access
}

TEST_F(PpuTest, SettingsAndAccessors) {
    zivek_set_no_sprite_limit(true);
    EXPECT_TRUE(zivek_ppu.no_sprite_limit);
    zivek_set_no_sprite_limit(false);
    EXPECT_FALSE(zivek_ppu.no_sprite_limit);
    zivek_set_overclock(true);
    EXPECT_EQ(zivek_ppu.overclock_lines, 262);
    zivek_set_overclock(false);
    EXPECT_EQ(zivek_ppu.overclock_lines, 0);
    size_t size = 0;
    EXPECT_EQ(zivek_ppu_state(&size), (void *)&zivek_ppu);
    EXPECT_EQ(size, 68952u);
    EXPECT_EQ(zivek_framebuffer(), &zivek_ppu.frame[0][0]);
}


// --- records holding values the unit never writes ----------------------------

// A record can come back from elsewhere (a save state) with any contents.
// Whatever the fields used as indices and counters hold, the catch-up, the
// renderer and the in-between frame stay inside their arrays (the sanitizer
// run of the suite checks the accesses) and the unit finds its way back to
// the normal frame cycle.
TEST_F(PpuTest, OutOfRangeRecordFieldsStayInsideArrays) {
    struct Case {
        const char *what;
        void (*spoil)();
    } cases[] = {
        {"latest 7", [] { zivek_ppu.latest = 7; }},
        {"latest -1", [] { zivek_ppu.latest = -1; }},
        {"latest minimum", [] { zivek_ppu.latest = INT32_MIN; }},
        {"line 5000", [] { zivek_ppu.line = 5000; }},
        {"line -3", [] { zivek_ppu.line = -3; }},
        {"line maximum", [] { zivek_ppu.line = INT32_MAX; }},
        {"line minimum", [] { zivek_ppu.line = INT32_MIN; }},
        {"dot 9999", [] { zivek_ppu.dot = 9999; }},
        {"dot -50", [] { zivek_ppu.dot = -50; }},
        {"dot maximum", [] { zivek_ppu.dot = INT32_MAX; }},
        {"dot minimum", [] { zivek_ppu.dot = INT32_MIN; }},
        {"lines per frame maximum", [] {
             zivek_ppu.lines_per_frame = INT32_MAX;
             zivek_ppu.extra_lines = INT32_MAX;
             zivek_ppu.overclock_lines = INT32_MAX;
         }},
        {"lines per frame minimum", [] {
             zivek_ppu.lines_per_frame = INT32_MIN;
             zivek_ppu.extra_lines = INT32_MIN;
         }},
        {"lines per frame 0", [] { zivek_ppu.lines_per_frame = 0; }},
        {"fine x 200", [] {
             zivek_ppu.fine_x = 200;
             for (ZivekFrameRecord &f : zivek_ppu.completed)
                 for (ZivekLineRegs &r : f.lines) r.fine_x = 255;
         }},
        {"sprite-0 dot far out", [] { zivek_ppu.sprite0_dot = 100000; }},
        {"completed count at its end", [] { zivek_ppu.completed_count = UINT64_MAX; }},
        {"dot counter near its end", [] { zivek_ppu.dots = UINT64_MAX - 3; }},
        {"write toggle 9", [] { zivek_ppu.w = 9; }},
    };
    static uint8_t picture[512 * 480];
    for (const Case &c : cases) {
        setup(REGION_NTSC);
        memset(chr, 0x5A, sizeof chr);
        memset(zivek_ppu.nametables, 1, sizeof zivek_ppu.nametables);
        zivek_ppu.mask = 0x1E;
        zivek_cpu.cycles = 40000;  // into the first frame's VBlank
        zivek_ppu_catch_up();
        c.spoil();
        for (int k = 0; k < 3 * 262; k++) {
            zivek_cpu.cycles += 114;
            zivek_ppu_catch_up();
            zivek_ppu_next_line_cycle();
        }
        zivek_ppu_write(0x2005, 0x10);
        zivek_ppu_write(0x2005, 0x10);
        uint64_t count = zivek_ppu.completed_count;
        zivek_ppu.completed_count = 2;
        int32_t latest = zivek_ppu.latest;
        zivek_ppu.latest = 12345;
        EXPECT_TRUE(zivek_render_interpolated(picture, 0.5f)) << c.what;
        EXPECT_TRUE(zivek_render_interpolated(picture, -1e30f)) << c.what;
        EXPECT_TRUE(zivek_render_interpolated(picture, 1e30f)) << c.what;
        zivek_ppu.latest = latest;
        zivek_ppu.completed_count = count;
        EXPECT_TRUE(zivek_ppu.w == 0 || zivek_ppu.w == 1) << c.what;
        EXPECT_GE(zivek_ppu.dot, 0) << c.what;
        EXPECT_LE(zivek_ppu.dot, 340) << c.what;
        if (ppu_hook.calls > 1) {
            EXPECT_TRUE(zivek_ppu.latest == 0 || zivek_ppu.latest == 1) << c.what;
        }
    }
    // A record whose position was out of range is back in the frame cycle.
    setup(REGION_NTSC);
    zivek_ppu.line = 5000;
    zivek_ppu.dot = 9999;
    zivek_cpu.cycles = 3 * 89342 / 3;
    zivek_ppu_catch_up();
    EXPECT_GE(ppu_hook.calls, 2);
    EXPECT_LT(zivek_ppu.line, 262);
}

}  // namespace
