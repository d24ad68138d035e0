// The event-stepped sound unit on whole programs, held to the earlier
// per-cycle stepper (apu_reference.cpp): every shared program runs 3000
// frames in the interpreter with the real picture unit, with scripted
// input and with "Remove slowdown" on for a stretch, in both regions; and
// save states written while the per-cycle stepper itself ran the sound are
// loaded and run on. The unit's catch-up, register write, status read and
// reset are watched through the core's table of the units (core/seams.h),
// so that the reference follows every step on a record of its own (or,
// for writing those states, stands in for the unit); after every catch-up
// and every register access the two records, ring included, must be equal.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/path_record.h"
#include "../support/unit_paths.h"
#include "../support/watchdog.h"
#include "apu/apu_unit.h"
#include "apu_reference.h"
#include "core/clocks.h"
#include "core/core_internal.h"
#include "core/seams.h"
#include "cpu/cpu.h"
#include "state_hook.h"
#include "zivek.h"

namespace {

// The unit's own functions, whose entries in the table the watchers take.
const ZivekUnits unit = zivek_units;

ZivekApu reference;
bool following = false;  // the reference follows the unit
bool standing_in = false;  // the per-cycle stepper runs the sound in place of the unit
bool stepping_in = false;  // ... and is inside a catch-up
int depth = 0;           // catch-ups inside a catch-up (a DMC fetch through the bus)
uint64_t compared = 0;   // comparisons made
// Calls that reached each watcher since the boot: a call that no longer
// goes through the table leaves the reference following nothing.
struct WrappedCalls {
    uint64_t catch_up, write, read_status, reset;
} calls;
std::string mismatch;    // the first difference found
// The paths the unit takes (path_record.h), seen after every catch-up and
// register access that the reference follows.
unit_paths::ApuTracker tracker;

// A case that makes no progress (no catch-up of the unit) for 30 seconds
// is a hang: the watchdog names it and aborts.
struct WatchdogNames : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &t) override {
        watchdog::set_case(std::string(t.test_suite_name()) + "." + t.name());
    }
};
const bool watchdog_started = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogNames);
    watchdog::start("apu_program_test", 30);
    return true;
}();

void compare(const char *after) {
    compared++;
    if (!mismatch.empty() || memcmp(&reference, &zivek_apu, sizeof reference) == 0) return;
    const uint8_t *a = (const uint8_t *)&zivek_apu, *b = (const uint8_t *)&reference;
    size_t k = 0;
    while (a[k] == b[k]) k++;
    mismatch = std::string("after ") + after + " at frame " + std::to_string(zivek_frame_count()) +
               ", unit cycle " + std::to_string(zivek_apu.cycle) + ": records differ at offset " +
               std::to_string(k);
}

// The reference's record follows the unit's from now on.
void follow() {
    memcpy(&reference, &zivek_apu, sizeof reference);
    following = true;
}


void watched_catch_up() {
    calls.catch_up++;
    watchdog::progress();
    if (standing_in) {
        // The unit's catch-up as it was: the picture unit first, then the
        // per-cycle stepper on the unit's own record.
        if (stepping_in) return;
        zivek_ppu_catch_up();
        stepping_in = true;
        reference_apu_run(zivek_apu, zivek_cpu.cycles - zivek_ppu_overclock_cycles());
        stepping_in = false;
        return;
    }
    if (!following || depth > 0) return unit.apu_catch_up();
    depth++;
    unit.apu_catch_up();
    depth--;
    reference_apu_run(reference, zivek_cpu.cycles - zivek_ppu_overclock_cycles());
    compare("a catch-up");
    tracker.see("catch-up", zivek_apu);
}

void watched_write(uint16_t address, uint8_t value) {
    calls.write++;
    if (standing_in) return reference_apu_write(zivek_apu, address, value);
    unit.apu_write(address, value);
    if (!following) return;
    reference_apu_write(reference, address, value);
    compare("a register write");
    if (path_record::fresh({30, address})) path_record::reach("write $%04X", address);
    tracker.see("write", zivek_apu);
}

uint8_t watched_read_status() {
    calls.read_status++;
    if (standing_in) return reference_apu_read_status(zivek_apu);
    uint8_t got = unit.apu_read_status();
    if (!following) return got;
    uint8_t want = reference_apu_read_status(reference);
    if (got != want && mismatch.empty())
        mismatch = "status read at frame " + std::to_string(zivek_frame_count()) + ": " + std::to_string(got) +
                   ", per-cycle " + std::to_string(want);
    compare("a status read");
    tracker.see("status read", zivek_apu);
    return got;
}

void watched_reset(int32_t rate) {
    calls.reset++;
    unit.apu_reset(rate);
    if (following) follow();
}

const bool watching = [] {
    zivek_units.apu_catch_up = watched_catch_up;
    zivek_units.apu_write = watched_write;
    zivek_units.apu_read_status = watched_read_status;
    zivek_units.apu_reset = watched_reset;
    return true;
}();

// The frame hook's audio drain: the samples leave both rings alike.
void drain() {
    int16_t buf[4096];
    while (zivek_audio_pull(buf, 4096) != 0) {
    }
    reference.ring_read = zivek_apu.ring_read;
}

uint64_t overclock_from = UINT64_MAX, overclock_to = 0;

void hook_action() {
    uint64_t frame = zivek_frame_count();
    zivek_set_overclock(frame >= overclock_from && frame < overclock_to);
    drain();
}

void boot(const std::string &rom, int32_t region) {
    char err[256];
    ASSERT_TRUE(zivek_load_ines(rom.c_str(), err, sizeof err)) << err;
    ASSERT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
    memset(zivek_memory.wram, 0, sizeof zivek_memory.wram);
    memset(zivek_pads, 0, sizeof zivek_pads);
    state_hook_reset();
    mismatch.clear();
    compared = 0;
    calls = {};
    tracker.forget();
    following = true;  // from the reset in zivek_init on
    ZivekConfig c{};
    c.interpret = true;
    c.watch = -1;
    c.region = region;
    zivek_init(&c);
    zivek_pending_fn = nullptr;
}

struct ProgramCase {
    const char *name;
    int32_t region;
    uint64_t frames = 3000;
};

// The programs' length: 3000 frames, or fewer where those reach every
// path that 3000 reach (tests/apu/CMakeLists.txt: the check of the label
// "long" records both runs' paths and compares them). The environment
// variable APU_PROGRAM_FRAMES sets another length (the label "long" runs
// 3000).
uint64_t frames_of_run(uint64_t frames) {
    const char *env = getenv("APU_PROGRAM_FRAMES");
    const uint64_t n = env && *env ? strtoull(env, nullptr, 10) : 0;
    return n >= 30 ? n : frames;
}

class ApuProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ApuProgram, ThreeThousandFramesStepForStepWithThePerCycleStepper) {
    const ProgramCase &c = GetParam();
    const uint64_t frames = frames_of_run(c.frames);
    boot(std::string(TESTROM_DIR) + "/programs/" + c.name + ".nes", c.region);
    state_hook.pads = state_hook_script;
    state_hook.action = hook_action;
    // "Remove slowdown" in the middle third (for 3000: 1000 to 2000).
    overclock_from = frames / 3;
    overclock_to = frames * 2 / 3;
    state_hook.quit_at = frames;
    const uint64_t walked = apu::plan.walked_plans, planned = apu::plan.table_plans;
    zivek_run();
    following = false;
    EXPECT_EQ(frames, zivek_frame_count());
    EXPECT_EQ("", mismatch);
    // From the reset on, the period table plans every sample period.
    EXPECT_EQ(walked, apu::plan.walked_plans);
    EXPECT_GE(apu::plan.table_plans - planned, frames * 700u);  // 800 or 960 samples a frame
    EXPECT_GT(compared, frames * 262u);
    EXPECT_GT(zivek_apu.ring_write, 0u);
    EXPECT_EQ(calls.reset, 1u);
    EXPECT_GT(calls.catch_up, frames * 262u);
}

// The fixture's frame-IRQ mode writes the frame counter and the channel
// switches and reads the status in its IRQ handler: every watcher is
// reached, so every watched call still goes through the table.
TEST(ApuProgramWatch, EveryWatchedCallIsObserved) {
    boot(std::string(FIXTURE_DIR) + "/apu_tone.nes", REGION_NTSC);
    zivek_memory.wram[0] = 2;
    state_hook.action = drain;
    state_hook.quit_at = 20;
    zivek_run();
    following = false;
    EXPECT_EQ("", mismatch);
    EXPECT_EQ(calls.reset, 1u);
    EXPECT_GT(calls.catch_up, 20u * 262u);
    EXPECT_GT(calls.write, 0u);
    EXPECT_GT(calls.read_status, 0u);
}

INSTANTIATE_TEST_SUITE_P(Programs, ApuProgram,
                         // 500 frames reach every path of 3000 but for sayoonara
                         // and years_behind in PAL, whose sound reaches channel
                         // states and events later.
                         ::testing::Values(ProgramCase{"cmc80s", REGION_NTSC, 500}, ProgramCase{"nes15", REGION_NTSC, 500},
                                           ProgramCase{"pcm_demo", REGION_NTSC, 500},
                                           ProgramCase{"pulsar", REGION_NTSC, 500}, ProgramCase{"sayoonara", REGION_NTSC},
                                           ProgramCase{"years_behind", REGION_NTSC, 500},
                                           ProgramCase{"cmc80s", REGION_PAL, 500}, ProgramCase{"pcm_demo", REGION_PAL, 500},
                                           ProgramCase{"years_behind", REGION_PAL}),
                         [](const ::testing::TestParamInfo<ProgramCase> &info) {
                             return std::string(info.param.name) + (info.param.region == REGION_PAL ? "_pal" : "_ntsc");
                         });

// States written while the per-cycle stepper ran the sound (so states as
// the unit wrote them before it stepped from event to event): the MMC1
// fixture after a frame, inside a frame, in the extra lines of an
// overclocked frame, and under PAL with extra lines. Each is loaded after
// another program has run (so the unit's kept bookkeeping is of something
// else) and the unit goes on from it as the per-cycle stepper does.
void step_to(uint64_t cycle) {
    while (zivek_cpu.cycles < cycle) interpret_step();
}

std::string save_here(const char *name) {
    char err[256];
    std::string path = ::testing::TempDir() + "zivek_apu_program_" + name;
    EXPECT_TRUE(zivek_save_state(path.c_str(), err, sizeof err)) << err;
    return path;
}

TEST(ApuProgramState, StatesWrittenByThePerCycleStepperLoadAndGoOnAlike) {
    const std::string fixture = std::string(FIXTURE_DIR) + "/state_mmc1.nes";
    struct Saved {
        std::string path;
        int32_t region;
        bool overclock;
    };
    std::vector<Saved> saved;
    following = false;
    standing_in = true;
    boot(fixture, REGION_NTSC);
    following = false;
    state_hook.pads = state_hook_script;
    state_hook.quit_at = 12;
    zivek_run();
    zivek_cpu.quit = 0;
    zivek_cpu.stop = 0;
    saved.push_back({save_here("after-frame-12.sav"), REGION_NTSC, false});
    step_to(zivek_cpu.cycles + 10007);
    saved.push_back({save_here("mid-frame.sav"), REGION_NTSC, false});
    state_hook.overclock = true;
    while (zivek_frame_count() < 40 || zivek_ppu.line < 262) interpret_step();
    saved.push_back({save_here("extra-lines.sav"), REGION_NTSC, true});
    boot(fixture, REGION_PAL);
    following = false;
    state_hook.pads = state_hook_script;
    state_hook.overclock = true;
    while (zivek_frame_count() < 25 || zivek_ppu.line < 100) interpret_step();
    saved.push_back({save_here("pal-overclocked.sav"), REGION_PAL, true});
    standing_in = false;

    for (const Saved &s : saved) {
        SCOPED_TRACE(s.path);
        // Something else first, so that whatever the unit keeps is of it.
        boot(std::string(TESTROM_DIR) + "/programs/pcm_demo.nes", REGION_NTSC);
        state_hook.action = drain;
        state_hook.quit_at = 30;
        zivek_run();
        following = false;
        boot(fixture, s.region);
        following = false;
        char err[256];
        ASSERT_TRUE(zivek_load_state(s.path.c_str(), err, sizeof err)) << err;
        follow();
        state_hook.pads = state_hook_script;
        state_hook.action = drain;
        state_hook.overclock = s.overclock;
        state_hook.quit_at = zivek_frame_count() + 600;
        const uint64_t walked = apu::plan.walked_plans;
        zivek_run();
        following = false;
        EXPECT_EQ("", mismatch);
        // The loaded phase, inside a sample period: that period one addition
        // at a time, every later one from the table.
        EXPECT_LE(apu::plan.walked_plans - walked, 1u);
        EXPECT_GT(compared, 600u * 262u);
        remove(s.path.c_str());
    }
}

}  // namespace
