// The picture unit on whole programs, held to the earlier scanline renderer
// (render_reference.cpp) and to the dot-by-dot catch-up (ppu_reference.cpp):
// every shared program runs 3000 frames in the interpreter with scripted
// input (with "Remove slowdown" and the lifted sprite limit for stretches),
// and so do the sprite test ROMs and the fixtures that switch pattern banks,
// scroll and mask between lines. The line drawing and the catch-up are
// watched through their seams (ppu_line_renderer, and the core's table of
// the units, core/seams.h):
// - every line the picture unit draws is drawn again by the reference from
//   the same registers and memory and must come out the same, with the same
//   overflow flag and sprite-0 dot;
// - every catch-up the runtime starts (bus, budget, sound unit, save) is run
//   first dot by dot from the same record, then by the unit: both must end
//   with the same registers, counters and flags, the same CPU record, the
//   same lines drawn from the same line records with the same results and
//   the same frame-hook calls; every 1024th catch-up that runs any dot
//   compares the whole record, frame buffer and frame records included.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "core/seams.h"
#include "cpu/cpu.h"
#include "ppu/ppu_internal.h"
#include "zivek.h"
#include <vector>

#include "path_record.h"
#include "ppu_reference.h"
#include "render_reference.h"
#include "state_hook.h"
#include "unit_paths.h"

namespace {

// The unit's catch-up, whose entry in the table the watcher takes.
void (*const real_catch_up)() = zivek_units.ppu_catch_up;

uint64_t lines = 0;        // lines compared
uint64_t hits = 0;         // of them with a sprite-0 hit
uint64_t overflows = 0;    // of them with more than eight sprites
uint64_t catch_ups = 0;    // catch-ups compared that ran dots
uint64_t whole = 0;        // of them compared in the whole record
std::string mismatch;      // the first difference found

// Which catch-up runs: none (outside a catch-up), the dot-by-dot one, or
// the unit's after it from the same record.
enum Pass { OUTSIDE, REFERENCE, UNIT } pass = OUTSIDE;

// A line drawn during the reference pass and what came of it.
struct Drawn {
    int32_t line;
    ZivekLineRegs regs;
    bool overflow_before, overflow_after;
    int32_t sprite0_dot;
};
std::vector<Drawn> drawn;
size_t drawn_again = 0;  // lines the unit's pass has drawn so far
// (frames, dots) at each frame hook call, by pass.
std::vector<std::pair<uint64_t, uint64_t>> hooks_reference, hooks_unit;

void note(const std::string &what) {
    if (mismatch.empty())
        mismatch = "frame " + std::to_string(zivek_frame_count()) + " line " + std::to_string(zivek_ppu.line) +
                   " dot " + std::to_string(zivek_ppu.dot) + ": " + what;
}

void watched_render(int32_t line, const ZivekLineRegs *regs, uint8_t *row, bool *overflow) {
    bool before = *overflow;
    if (pass == UNIT) {
        // The line the reference pass drew at this point, from the same
        // record, with the same results.
        render_scanline(line, regs, row, overflow);
        if (drawn_again >= drawn.size()) {
            note("the unit draws line " + std::to_string(line) + ", the dot-by-dot catch-up did not");
            return;
        }
        const Drawn &d = drawn[drawn_again++];
        if (d.line != line || memcmp(&d.regs, regs, sizeof *regs) != 0 || d.overflow_before != before)
            note("the unit draws line " + std::to_string(line) + ", the dot-by-dot catch-up line " +
                 std::to_string(d.line) + " (or from other registers)");
        else if (d.overflow_after != *overflow || d.sprite0_dot != zivek_ppu.sprite0_dot)
            note("line " + std::to_string(line) + " drawn with another overflow flag or sprite-0 dot");
        return;
    }
    uint8_t expected[256];
    bool expected_overflow = before;
    int32_t expected_dot = -1;
    reference_render_scanline(line, regs, expected, &expected_overflow, &expected_dot);
    if (path_record::fresh({20, regs->mask, (uint64_t)(regs->ctrl >> 5 & 1), zivek_ppu.no_sprite_limit,
                            expected_dot >= 0, expected_overflow && !before}))
        path_record::reach("line background=%d sprites=%d left_background=%d left_sprites=%d greyscale=%d "
                           "tall_sprites=%d no_sprite_limit=%d sprite0_hit=%d overflow=%d",
                           regs->mask >> 3 & 1, regs->mask >> 4 & 1, regs->mask >> 1 & 1, regs->mask >> 2 & 1,
                           regs->mask & 1, regs->ctrl >> 5 & 1, zivek_ppu.no_sprite_limit, expected_dot >= 0,
                           expected_overflow && !before);
    render_scanline(line, regs, row, overflow);
    if (pass == REFERENCE) drawn.push_back(Drawn{line, *regs, before, *overflow, zivek_ppu.sprite0_dot});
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

// The fields a catch-up changes besides the frame buffer and the line and
// frame records (which only the drawing and the VBlank copy write): the
// registers, the position and counters, and the tail of the record.
constexpr size_t head_end = offsetof(ZivekPpu, oam);
constexpr size_t timing_start = offsetof(ZivekPpu, line), timing_end = offsetof(ZivekPpu, frame);
constexpr size_t tail_start = offsetof(ZivekPpu, latest);

struct Fields {
    uint8_t head[head_end];
    uint8_t timing[timing_end - timing_start];
    uint8_t tail[sizeof(ZivekPpu) - tail_start];
};

Fields fields_of() {
    Fields f;
    const uint8_t *p = (const uint8_t *)&zivek_ppu;
    memcpy(f.head, p, sizeof f.head);
    memcpy(f.timing, p + timing_start, sizeof f.timing);
    memcpy(f.tail, p + tail_start, sizeof f.tail);
    return f;
}

void put_fields(const Fields &f) {
    uint8_t *p = (uint8_t *)&zivek_ppu;
    memcpy(p, f.head, sizeof f.head);
    memcpy(p + timing_start, f.timing, sizeof f.timing);
    memcpy(p + tail_start, f.tail, sizeof f.tail);
}

ZivekPpu record_before, record_expected;

void watched_catch_up() {
    static bool inside = false;
    if (inside) return;  // from the frame hook: neither catch-up runs it
    if (zivek_ppu.dots >= ppu_dots_by_cycle(zivek_cpu.cycles, zivek_ppu.pal)) {
        const Fields f = fields_of();
        real_catch_up();
        const Fields g = fields_of();
        if (memcmp(&f, &g, sizeof f) != 0) note("a catch-up with nothing to do changed the record");
        if (path_record::fresh({21})) path_record::reach("catch-up with nothing to do");
        return;
    }
    inside = true;
    const bool compare_whole = ++catch_ups % 1024 == 0;
    if (compare_whole) whole++;
    const ZivekCpu cpu_before = zivek_cpu;
    Fields before;
    if (compare_whole)
        record_before = zivek_ppu;
    else
        before = fields_of();
    drawn.clear();
    hooks_reference.clear();
    hooks_unit.clear();

    pass = REFERENCE;
    const int32_t line_before = zivek_ppu.line;
    const char *kind_before = unit_paths::line_kind(zivek_ppu);
    const uint64_t frames_before = zivek_ppu.frames;
    reference_ppu_catch_up();
    const ZivekCpu cpu_expected = zivek_cpu;
    const int lines_crossed = zivek_ppu.frames != frames_before ? 2 : zivek_ppu.line != line_before;
    if (path_record::fresh({22, (uint64_t)(uintptr_t)kind_before, (uint64_t)(uintptr_t)unit_paths::line_kind(zivek_ppu),
                            (uint64_t)lines_crossed, drawn.size() < 2 ? drawn.size() : 2, !hooks_reference.empty(),
                            (uint64_t)(!cpu_before.nmi_pending && zivek_cpu.nmi_pending)})) {
        path_record::reach("catch-up from %s to %s, %s, %s lines drawn, frame hook %d, nmi raised %d",
                           kind_before, unit_paths::line_kind(zivek_ppu),
                           lines_crossed == 2   ? "into the next frame"
                           : lines_crossed == 1 ? "to a later line"
                                                : "within the line",
                           drawn.empty() ? "no" : drawn.size() == 1 ? "one" : "more", !hooks_reference.empty(),
                           !cpu_before.nmi_pending && zivek_cpu.nmi_pending);
    }
    // The whole record is compared on a sample of the catch-ups (every
    // 1024th), whatever their kind: a path of the check, not of the unit.
    if (compare_whole && path_record::fresh({23})) path_record::reach("catch-up compared in the whole record");
    unit_paths::ppu_state("after a catch-up", zivek_ppu);
    Fields expected;
    if (compare_whole) {
        record_expected = zivek_ppu;
        zivek_ppu = record_before;
    } else {
        expected = fields_of();
        put_fields(before);
    }
    zivek_cpu = cpu_before;

    pass = UNIT;
    drawn_again = 0;
    real_catch_up();
    pass = OUTSIDE;

    if (compare_whole) {
        const std::string difference = ppu_record_difference(record_expected, zivek_ppu);
        if (!difference.empty()) note("whole record: " + difference);
    } else {
        const Fields now = fields_of();
        if (memcmp(&now, &expected, sizeof now) != 0 && mismatch.empty()) {
            // The field named through the whole-record comparison.
            record_before = zivek_ppu;
            put_fields(expected);
            const std::string difference = ppu_record_difference(zivek_ppu, record_before);
            zivek_ppu = record_before;
            note(difference);
        }
    }
    if (memcmp(&cpu_expected, &zivek_cpu, sizeof zivek_cpu) != 0) note("the CPU record differs");
    if (drawn_again != drawn.size())
        note("the unit drew " + std::to_string(drawn_again) + " lines, the dot-by-dot catch-up " +
             std::to_string(drawn.size()));
    if (hooks_unit != hooks_reference) note("the frame hook calls differ");
    inside = false;
}

// The watchers in the seams from start-up on.
const bool watching = [] {
    ppu_line_renderer = watched_render;
    zivek_units.ppu_catch_up = watched_catch_up;
    return true;
}();

// The run's length: frames_of_run() of the shared programs (the stretches
// with the lifted sprite limit and "Remove slowdown" scale with it).
uint64_t run_frames = 3000;

void frame_action() {
    (pass == UNIT ? hooks_unit : hooks_reference).emplace_back(zivek_ppu.frames, zivek_ppu.dots);
    // The lifted sprite limit and "Remove slowdown" for stretches (for
    // 3000 frames: the limit lifted every other 500 frames, extra lines
    // from 1200 to 1800).
    uint64_t frame = zivek_frame_count();
    zivek_set_no_sprite_limit((frame / (run_frames / 6)) % 2 == 1);
    zivek_set_overclock(frame >= run_frames * 2 / 5 && frame < run_frames * 3 / 5);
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
    lines = hits = overflows = catch_ups = whole = 0;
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
    EXPECT_GT(catch_ups, frames * 100);
    EXPECT_GT(whole, 0u);
}

// A shared program and its length: 3000 frames, or fewer where those reach
// every path that 3000 reach (tests/ppu/CMakeLists.txt: the check of the
// label "long" records both runs' paths and compares them). The
// environment variable PPU_PROGRAM_FRAMES sets another length (the label
// "long" runs 3000).
struct ProgramCase {
    const char *name;
    uint64_t frames;
};

uint64_t frames_of_run(const ProgramCase &c) {
    const char *frames = getenv("PPU_PROGRAM_FRAMES");
    const uint64_t n = frames && *frames ? strtoull(frames, nullptr, 10) : 0;
    return n >= 30 ? n : c.frames;
}

class PpuProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(PpuProgram, ThreeThousandFramesHeldToTheEarlierRendererAndTheDotByDotCatchUp) {
    run_frames = frames_of_run(GetParam());
    run_program(std::string(TESTROM_DIR) + "/programs/" + GetParam().name + ".nes", run_frames);
    run_frames = 3000;
}

INSTANTIATE_TEST_SUITE_P(Programs, PpuProgram,
                         // cmc80s reaches kinds of catch-up (into and out of the
                         // extra lines, across VBlank) only after 1000 frames;
                         // pcm_demo's 500 miss two that its 1000 reach.
                         ::testing::Values(ProgramCase{"cmc80s", 3000}, ProgramCase{"nes15", 500},
                                           ProgramCase{"pcm_demo", 1000}, ProgramCase{"pulsar", 500},
                                           ProgramCase{"sayoonara", 500}, ProgramCase{"years_behind", 500}),
                         [](const ::testing::TestParamInfo<ProgramCase> &info) { return std::string(info.param.name); });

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
