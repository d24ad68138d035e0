// The picture unit's catch-up against the dot-by-dot one (ppu_reference.cpp):
// from the same record, every catch-up must leave the same record (every
// register, flag, counter, line record and byte of the frame buffer), the
// same CPU record and the same frame-hook calls at the same dots. Random
// programs of register writes and reads, OAM and pattern changes, settings
// and catch-ups of random lengths (a few dots, to the budget, whole frames,
// and exactly onto and around the dots where something happens), NTSC and
// PAL, with extra lines and the sprite limit switched from the frame hook.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "cpu/cpu.h"
#include "ppu/ppu_internal.h"
#include "ppu_hook.h"
#include "ppu_reference.h"
#include "zivek.h"

namespace {

uint8_t chr[8192];
ZivekPpu before, expected;
ZivekCpu cpu_before, cpu_expected;

// The frame hook's part: the settings from the frame count, as a frontend
// applies the player's choices once per frame (the same calls whichever
// catch-up runs it).
void settings_by_frame() {
    const uint64_t frame = zivek_frame_count();
    zivek_set_overclock(frame % 5 == 2 || frame % 5 == 3);
    zivek_set_no_sprite_limit(frame % 3 == 1);
}

// Runs one catch-up both ways from the record as it stands and compares;
// the unit goes on from the catch-up under test.
::testing::AssertionResult same_catch_up() {
    before = zivek_ppu;
    cpu_before = zivek_cpu;
    const size_t hook_calls = ppu_hook.dots.size();
    reference_ppu_catch_up();
    expected = zivek_ppu;
    cpu_expected = zivek_cpu;
    std::vector<uint64_t> expected_hooks(ppu_hook.dots.begin() + (long)hook_calls, ppu_hook.dots.end());
    ppu_hook.dots.resize(hook_calls);
    zivek_ppu = before;
    zivek_cpu = cpu_before;
    zivek_ppu_catch_up();
    std::vector<uint64_t> hooks(ppu_hook.dots.begin() + (long)hook_calls, ppu_hook.dots.end());
    std::string where = "catch-up from line " + std::to_string(before.line) + " dot " + std::to_string(before.dot) +
                        " (dots " + std::to_string(before.dots) + ") to cycle " +
                        std::to_string(zivek_cpu.cycles) + ": ";
    std::string difference = ppu_record_difference(expected, zivek_ppu);
    if (!difference.empty()) return ::testing::AssertionFailure() << where << difference;
    if (memcmp(&cpu_expected, &zivek_cpu, sizeof zivek_cpu) != 0)
        return ::testing::AssertionFailure() << where << "CPU record differs";
    if (hooks != expected_hooks)
        return ::testing::AssertionFailure() << where << hooks.size() << " frame hook calls, expected "
                                             << expected_hooks.size();
    return ::testing::AssertionSuccess();
}

struct Program {
    int32_t region;
    bool hook_settings;  // extra lines and the sprite limit switched by frame
    uint32_t seed;
};

// A screen with something on every line: random tiles and patterns, and
// OAM with sprite 0 over opaque background and stacks of nine and more
// sprites on some lines.
void random_screen(std::mt19937 &rng) {
    for (uint8_t &b : chr) b = (uint8_t)rng();
    for (uint8_t &b : zivek_ppu.nametables) b = (uint8_t)rng();
    for (int k = 0; k < 32; k++) zivek_ppu.palette[k] = (uint8_t)(rng() & 0x3F);
    for (int j = 0; j < 64; j++) {
        zivek_ppu.oam[j * 4] = (uint8_t)(j < 12 ? 100 + (rng() % 6) : rng() % 250);
        zivek_ppu.oam[j * 4 + 1] = (uint8_t)rng();
        zivek_ppu.oam[j * 4 + 2] = (uint8_t)rng();
        zivek_ppu.oam[j * 4 + 3] = (uint8_t)rng();
    }
}

// Cycles by which the CPU moves on before the next catch-up.
uint64_t random_step(std::mt19937 &rng) {
    switch (rng() % 8) {
    case 0: return rng() % 4;                             // a few dots (or none)
    case 1: return 1 + rng() % 40;                        // part of a line
    case 2: return 113 + rng() % 2;                       // about a line
    case 3: return rng() % 2000;                          // several lines
    case 4: return rng() % (2 * 35464);                   // up to two frames
    default: {
        // To the budget (the next line's dot 1), or a few cycles around it.
        const uint64_t budget = zivek_ppu_next_line_cycle();
        const uint64_t at = budget + rng() % 5;
        const uint64_t back = rng() % 3;
        return at - back > zivek_cpu.cycles ? at - back - zivek_cpu.cycles : 0;
    }
    }
}

// Puts the unit's dot counter n dots behind its target, so that the next
// catch-up ends exactly n dots from where the unit stands (onto or around
// a dot with events).
void exactly(uint64_t n) {
    zivek_cpu.cycles += n + 1;
    zivek_ppu.dots = ppu_dots_by_cycle(zivek_cpu.cycles, zivek_ppu.pal) - n;
}

// Dots from the current position to one of the dots where something
// happens on this line or the next, give or take one.
uint64_t dots_to_an_event(std::mt19937 &rng) {
    static const int32_t dots[] = {0, 1, 2, 255, 256, 257, 258, 279, 280, 281, 292, 303, 304, 305, 339, 340};
    int32_t want = dots[rng() % (sizeof dots / sizeof dots[0])];
    if (rng() % 4 == 0 && zivek_ppu.sprite0_dot >= 0) want = zivek_ppu.sprite0_dot + (int32_t)(rng() % 3) - 1;
    int32_t here = zivek_ppu.dot;
    if (here < 0 || here > 340) return rng() % 4;
    int64_t n = want - here;
    if (n < 0 || rng() % 3 == 0) n += 341;
    return (uint64_t)(n < 0 ? 0 : n);
}

void random_write(std::mt19937 &rng) {
    uint16_t address = (uint16_t)(0x2000 + rng() % 8);
    uint8_t value = (uint8_t)rng();
    if (address == 0x2001 && rng() % 2) value = (uint8_t)((rng() % 2 ? 0x18 : 0x00) | (value & 0xE7));
    if (address == 0x2002) address = 0x2001;
    zivek_ppu_write(address, value);
}

void run_program(const Program &program, int steps) {
    std::mt19937 rng(program.seed);
    memset(chr, 0, sizeof chr);
    for (int k = 0; k < 8; k++) zivek_memory.chr_page[k] = chr + 1024 * k;
    zivek_memory.mirroring = MIRROR_VERTICAL;
    zivek_cart.chr_is_ram = true;
    zivek_cart.region = program.region;
    memset(&zivek_cpu, 0, sizeof zivek_cpu);
    zivek_ppu_reset();
    ppu_hook_reset();
    if (program.hook_settings) ppu_hook.action = settings_by_frame;
    random_screen(rng);
    zivek_ppu.mask = 0x1E;
    int hits = 0, overflows = 0, frames = 0;
    for (int step = 0; step < steps; step++) {
        switch (rng() % 16) {
        case 0:
        case 1:
        case 2: random_write(rng); break;
        case 3: zivek_ppu_read((uint16_t)(0x2000 + rng() % 8)); break;
        case 4: {
            uint8_t page[256];
            for (uint8_t &b : page) b = (uint8_t)rng();
            for (int j = 0; j < 12; j++) page[j * 4] = (uint8_t)(100 + rng() % 6);
            zivek_ppu_oam_dma(page);
            break;
        }
        case 5:
            zivek_memory.chr_page[rng() % 8] = chr + 1024 * (rng() % 8);
            zivek_memory.mirroring = (int32_t)(rng() % 4);
            break;
        case 6:
            if (!program.hook_settings) zivek_set_overclock(rng() % 2);
            break;
        case 7: {
            // Scroll to a random place and rendering back on, as a game does
            // between frames.
            zivek_ppu_write(0x2001, (uint8_t)(0x18 | (rng() & 0xE7)));
            zivek_ppu_write(0x2000, (uint8_t)rng());
            zivek_ppu_read(0x2002);
            zivek_ppu_write(0x2005, (uint8_t)rng());
            zivek_ppu_write(0x2005, (uint8_t)rng());
            break;
        }
        default: break;
        }
        if (rng() % 4 == 0)
            exactly(dots_to_an_event(rng));
        else
            zivek_cpu.cycles += random_step(rng);
        uint8_t status_before = zivek_ppu.status;
        uint64_t frames_before = zivek_ppu.frames;
        ASSERT_TRUE(same_catch_up()) << "step " << step;
        if ((zivek_ppu.status & 0x40) && !(status_before & 0x40)) hits++;
        if ((zivek_ppu.status & 0x20) && !(status_before & 0x20)) overflows++;
        frames += (int)(zivek_ppu.frames - frames_before);
        zivek_ppu_next_line_cycle();
    }
    // The programs reach what they are meant to reach.
    EXPECT_GT(hits, 10);
    EXPECT_GT(overflows, 10);
    EXPECT_GT(frames, 20);
}

TEST(PpuCatchUp, RandomProgramsAgreeWithTheDotByDotCatchUp) {
    const Program programs[] = {
        {REGION_NTSC, false, 1}, {REGION_NTSC, true, 2}, {REGION_PAL, false, 3},
        {REGION_PAL, true, 4},   {REGION_NTSC, true, 5}, {REGION_PAL, true, 6},
    };
    for (const Program &p : programs) {
        SCOPED_TRACE("seed " + std::to_string(p.seed));
        run_program(p, 4000);
    }
}

// Records that the unit never writes itself, as a state from elsewhere can
// bring them: the position outside the line or the frame, a sprite-0 dot
// out of range, odd frame lengths. Both catch-ups find the same way back.
TEST(PpuCatchUp, OddRecordsAgreeWithTheDotByDotCatchUp) {
    struct Case {
        const char *what;
        void (*spoil)();
    } cases[] = {
        {"dot 9999", [] { zivek_ppu.dot = 9999; }},
        {"dot -50", [] { zivek_ppu.dot = -50; }},
        {"dot maximum", [] { zivek_ppu.dot = INT32_MAX; }},
        {"dot minimum", [] { zivek_ppu.dot = INT32_MIN; }},
        {"line 5000", [] { zivek_ppu.line = 5000; }},
        {"line -3", [] { zivek_ppu.line = -3; }},
        {"line maximum", [] { zivek_ppu.line = INT32_MAX; }},
        {"sprite-0 dot 0", [] { zivek_ppu.sprite0_dot = 0; }},
        {"sprite-0 dot 340", [] { zivek_ppu.sprite0_dot = 340; }},
        {"sprite-0 dot far out", [] { zivek_ppu.sprite0_dot = 100000; }},
        {"lines per frame 0", [] { zivek_ppu.lines_per_frame = 0; }},
        {"lines per frame 300", [] { zivek_ppu.lines_per_frame = 300; }},
        {"extra lines 7", [] { zivek_ppu.extra_lines = 7; }},
        {"extra lines -300", [] { zivek_ppu.extra_lines = -300; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(77);
        memset(chr, 0, sizeof chr);
        for (int k = 0; k < 8; k++) zivek_memory.chr_page[k] = chr + 1024 * k;
        zivek_memory.mirroring = MIRROR_HORIZONTAL;
        zivek_cart.region = REGION_NTSC;
        memset(&zivek_cpu, 0, sizeof zivek_cpu);
        zivek_ppu_reset();
        ppu_hook_reset();
        random_screen(rng);
        zivek_ppu.mask = 0x1E;
        zivek_cpu.cycles = 20000 + rng() % 20000;
        ASSERT_TRUE(same_catch_up());
        c.spoil();
        for (int k = 0; k < 400; k++) {
            if (rng() % 3 == 0)
                exactly(dots_to_an_event(rng));
            else
                zivek_cpu.cycles += random_step(rng);
            ASSERT_TRUE(same_catch_up()) << "step " << k;
        }
    }
}

}  // namespace
