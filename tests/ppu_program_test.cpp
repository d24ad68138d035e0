// The scanline renderer on whole programs, held to the earlier one
// (render_reference.cpp): every shared program runs 3000 frames in the
// interpreter with scripted input (with "Remove slowdown" and the lifted
// sprite limit for stretches), and so does the MMC1 fixture that switches
// pattern banks between lines; the link wraps render_scanline (ld --wrap),
// so every line the picture unit draws is drawn again by the reference from
// the same registers and memory and must come out the same, with the same
// overflow flag and sprite-0 dot.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "internal.h"
#include "render_reference.h"
#include "state_hook.h"

void real_render(int32_t, const ZivekLineRegs *, uint8_t *, bool *) asm(
    "__real__Z15render_scanlineiPK13ZivekLineRegsPhPb");
void wrapped_render(int32_t, const ZivekLineRegs *, uint8_t *, bool *) asm(
    "__wrap__Z15render_scanlineiPK13ZivekLineRegsPhPb");

namespace {

uint64_t lines = 0;        // lines compared
uint64_t hits = 0;         // of them with a sprite-0 hit
uint64_t overflows = 0;    // of them with more than eight sprites
std::string mismatch;      // the first difference found

}  // namespace

void wrapped_render(int32_t line, const ZivekLineRegs *regs, uint8_t *row, bool *overflow) {
    bool before = *overflow;
    uint8_t expected[256];
    bool expected_overflow = before;
    int32_t expected_dot = -1;
    reference_render_scanline(line, regs, expected, &expected_overflow, &expected_dot);
    real_render(line, regs, row, overflow);
    lines++;
    if (expected_dot >= 0) hits++;
    if (expected_overflow) overflows++;
    if (!mismatch.empty()) return;
    std::string where = "frame " + std::to_string(zivek_frame_count()) + " line " + std::to_string(line);
    if (memcmp(expected, row, 256) != 0) {
        int x = 0;
        while (expected[x] == row[x]) x++;
        mismatch = where + ": pixel " + std::to_string(x) + " is " + std::to_string(row[x]) + ", earlier " +
                   std::to_string(expected[x]);
    } else if (*overflow != expected_overflow) {
        mismatch = where + ": overflow flag differs";
    } else if (zivek_ppu.sprite0_dot != expected_dot) {
        mismatch = where + ": sprite-0 dot " + std::to_string(zivek_ppu.sprite0_dot) + ", earlier " +
                   std::to_string(expected_dot);
    }
}

namespace {

void frame_action() {
    // The lifted sprite limit and "Remove slowdown" for stretches.
    uint64_t frame = zivek_frame_count();
    zivek_set_no_sprite_limit((frame / 500) % 2 == 1);
    zivek_set_overclock(frame >= 1200 && frame < 1800);
    int16_t buf[4096];
    while (zivek_audio_pull(buf, 4096) != 0) {
    }
}

void run_program(const std::string &rom, uint64_t frames) {
    char err[256];
    ASSERT_TRUE(zivek_load_ines(rom.c_str(), err, sizeof err)) << err;
    ASSERT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
    memset(zivek_memory.wram, 0, sizeof zivek_memory.wram);
    memset(zivek_pads, 0, sizeof zivek_pads);
    state_hook_reset();
    state_hook.pads = state_hook_script;
    state_hook.action = frame_action;
    state_hook.quit_at = frames;
    lines = hits = overflows = 0;
    mismatch.clear();
    ZivekConfig c{};
    c.interpret = true;
    c.watch = -1;
    c.region = zivek_cart.region;
    zivek_init(&c);
    zivek_pending_fn = nullptr;
    zivek_run();
    EXPECT_EQ(frames, zivek_frame_count());
    EXPECT_EQ("", mismatch);
    EXPECT_GT(lines, (frames - 1) * 240);
}

class PpuProgram : public ::testing::TestWithParam<const char *> {};

TEST_P(PpuProgram, ThreeThousandFramesLineForLineWithTheEarlierRenderer) {
    run_program(std::string(TESTROM_DIR) + "/programs/" + GetParam() + ".nes", 3000);
}

INSTANTIATE_TEST_SUITE_P(Programs, PpuProgram,
                         ::testing::Values("cmc80s", "nes15", "pcm_demo", "pulsar", "sayoonara", "years_behind"));

// The sprite test ROMs: hits at the edges and behind the background, the
// eight-sprite overflow, with each one's frames compared line by line.
TEST(PpuProgramRoms, SpriteHitAndOverflowTests) {
    const char *roms[] = {"sprite_hit_tests_2005.10.05/01.basics.nes",
                          "sprite_hit_tests_2005.10.05/02.alignment.nes",
                          "sprite_hit_tests_2005.10.05/03.corners.nes",
                          "sprite_hit_tests_2005.10.05/04.flip.nes",
                          "sprite_hit_tests_2005.10.05/05.left_clip.nes",
                          "sprite_hit_tests_2005.10.05/06.right_edge.nes",
                          "sprite_hit_tests_2005.10.05/08.double_height.nes",
                          "sprite_overflow_tests/1.Basics.nes",
                          "sprite_overflow_tests/2.Details.nes"};
    uint64_t all_hits = 0, all_overflows = 0;
    for (const char *rom : roms) {
        SCOPED_TRACE(rom);
        run_program(std::string(TESTROM_DIR) + "/" + rom, 300);
        all_hits += hits;
        all_overflows += overflows;
    }
    EXPECT_GT(all_hits, 0u);
    EXPECT_GT(all_overflows, 0u);
}

// Pattern banks switched between lines (CNROM and MMC1 fixtures) and the
// scroll changed between lines.
TEST(PpuProgramRoms, BankAndScrollChangesBetweenLines) {
    run_program(std::string(FIXTURE_DIR) + "/mapper_cnrom.nes", 120);
    run_program(std::string(FIXTURE_DIR) + "/mapper_mmc1.nes", 120);
    run_program(std::string(FIXTURE_DIR) + "/ppu_motion.nes", 300);
}

// The split fixture: after a sprite-0 hit, eight changes of pattern bank,
// horizontal scroll and mask (left columns, greyscale) down the screen,
// moving from frame to frame, and the pattern tables swapped every 64
// frames.
TEST(PpuProgramRoms, SplitsAfterTheSpriteZeroHit) {
    run_program(std::string(FIXTURE_DIR) + "/ppu_splits.nes", 400);
    EXPECT_GT(hits, 390u);
}

}  // namespace
