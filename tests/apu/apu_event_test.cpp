// The event-stepped sound unit against the earlier per-cycle stepper
// (apu_reference.cpp): random programs of register writes, status reads and
// catch-ups of every length, in both regions, with and without extra-line
// cycles, DMC samples that loop or raise their IRQ, and $4017 writes at
// every cycle around every sequencer point. After every catch-up and every
// register access the two records, ring included, must be byte for byte
// the same.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/path_record.h"
#include "../support/unit_paths.h"
#include "../support/watchdog.h"
#include "apu/apu_unit.h"
#include "apu_picture.h"
#include "apu_reference.h"
#include "zivek.h"

namespace {

// A case that makes no progress (no catch-up, register access or drain)
// for 30 seconds is a hang: the watchdog names it and aborts.
struct WatchdogNames : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &t) override {
        watchdog::set_case(std::string(t.test_suite_name()) + "." + t.name());
    }
};
const bool watchdog_started = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogNames);
    watchdog::start("apu_event_test", 30);
    return true;
}();

uint8_t prg[0x8000];  // $8000-$FFFF
ZivekApu reference;   // the per-cycle stepper's record
// The paths the unit takes (path_record.h), seen after every catch-up and
// register access.
unit_paths::ApuTracker tracker;

// A length from the environment (the label "long" sets the full ones), or
// the build's.
uint64_t length_of_run(const char *variable, uint64_t length) {
    const char *env = getenv(variable);
    const uint64_t n = env && *env ? strtoull(env, nullptr, 10) : 0;
    return n != 0 ? n : length;
}

void power_on(int region, uint64_t seed) {
    apu_picture_reset();
    zivek_cart.region = region;
    memset(&zivek_cpu, 0, sizeof zivek_cpu);
    zivek_cpu.cycles = 7;
    std::mt19937_64 rng(seed);
    for (uint8_t &b : prg) b = (uint8_t)rng();
    for (int k = 0; k < 4; k++) zivek_memory.prg_page[k] = prg + k * 0x2000;
    zivek_apu_reset(48000);
    memcpy(&reference, &zivek_apu, sizeof reference);
    tracker.forget();
}

// The first byte where the two records differ, as a readable message.
std::string first_difference() {
    const uint8_t *a = (const uint8_t *)&zivek_apu;
    const uint8_t *b = (const uint8_t *)&reference;
    for (size_t k = 0; k < sizeof(ZivekApu); k++)
        if (a[k] != b[k])
            return "records differ at offset " + std::to_string(k) + " (event " +
                   std::to_string(a[k]) + ", per-cycle " + std::to_string(b[k]) +
                   "), unit cycle " + std::to_string(zivek_apu.cycle);
    return "";
}

// Moves the CPU on by `cycles` and catches both up; `extra` of those cycles
// are spent in extra lines (they make no sound).
::testing::AssertionResult advance(uint64_t cycles, uint64_t extra = 0) {
    watchdog::progress();
    zivek_cpu.cycles += cycles;
    apu_picture.overclock += extra;
    zivek_apu_catch_up();
    reference_apu_run(reference, zivek_cpu.cycles - apu_picture.overclock);
    tracker.see(extra ? "catch-up with extra lines" : "catch-up", zivek_apu);
    std::string diff = first_difference();
    if (!diff.empty()) return ::testing::AssertionFailure() << diff;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult write(uint16_t address, uint8_t value) {
    watchdog::progress();
    zivek_bus_write(address, value);  // catches the unit up first
    reference_apu_run(reference, zivek_cpu.cycles - apu_picture.overclock);
    reference_apu_write(reference, address, value);
    if (path_record::fresh({30, address})) path_record::reach("write $%04X", address);
    tracker.see("write", zivek_apu);
    std::string diff = first_difference();
    if (!diff.empty())
        return ::testing::AssertionFailure() << "after writing $" << std::hex << address << ": " << diff;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult read_status() {
    watchdog::progress();
    uint8_t got = zivek_bus_read(0x4015);
    reference_apu_run(reference, zivek_cpu.cycles - apu_picture.overclock);
    uint8_t want = reference_apu_read_status(reference);
    tracker.see("status read", zivek_apu);
    if (got != want)
        return ::testing::AssertionFailure() << "status " << +got << ", per-cycle " << +want;
    std::string diff = first_difference();
    if (!diff.empty()) return ::testing::AssertionFailure() << diff;
    return ::testing::AssertionSuccess();
}

// Drains both rings alike, as the frame hook does.
void pull() {
    watchdog::progress();
    int16_t buf[4096];
    while (zivek_audio_pull(buf, 4096) != 0) {
    }
    reference.ring_read = reference.ring_write;
}

// A register write that makes the channels do something: mostly values
// that sound, with loud volumes, short DMC samples and IRQ/loop bits at
// random.
void random_write(std::mt19937_64 &rng, bool &ok) {
    static const uint16_t registers[] = {0x4000, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006,
                                         0x4007, 0x4008, 0x400A, 0x400B, 0x400C, 0x400E, 0x400F,
                                         0x4010, 0x4011, 0x4012, 0x4013, 0x4015, 0x4017, 0x4009,
                                         0x400D};
    uint16_t address = registers[rng() % (sizeof registers / sizeof registers[0])];
    uint8_t value = (uint8_t)rng();
    switch (address) {
    case 0x4002:
    case 0x4006:
    case 0x400A:
        if (rng() % 4 == 0) value = (uint8_t)(rng() % 12);  // periods below 8 and 2
        break;
    case 0x4003:
    case 0x4007:
    case 0x400B:
        if (rng() % 2) value &= 0xF9;  // keep the period low: audible, fast timers
        break;
    case 0x4013:
        value = (uint8_t)(rng() % 3);  // 1, 17 or 33 bytes: the end comes often
        break;
    case 0x4015:
        value = rng() % 4 ? (uint8_t)(0x1F & ~(rng() % 2 ? 1u << (rng() % 5) : 0u)) : value;
        break;
    case 0x4017:
        value &= 0xC0;
        break;
    }
    ok = write(address, value);
}

struct ProgramCase {
    int region;
    bool extra_lines;
    uint64_t seed;
};

class ApuEventProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ApuEventProgram, EveryCatchUpLeavesTheSameRecordAsThePerCycleStepper) {
    const ProgramCase &c = GetParam();
    power_on(c.region, c.seed);
    std::mt19937_64 rng(c.seed * 7919 + 1);
    // Start with every channel on, so that the program has something to change.
    const uint8_t start[][2] = {{0x15, 0x1F}, {0x00, 0xBF}, {0x02, 0x40}, {0x03, 0x08}, {0x04, 0x9A},
                                {0x06, 0x90}, {0x07, 0x10}, {0x08, 0xFF}, {0x0A, 0x30}, {0x0B, 0x08},
                                {0x0C, 0x1F}, {0x0E, 0x03}, {0x0F, 0x08}, {0x10, 0xCE}, {0x13, 0x01},
                                {0x15, 0x1F}};
    for (const auto &w : start) ASSERT_TRUE(write((uint16_t)(0x4000 + w[0]), w[1]));

    uint64_t since_pull = 0;
    const uint64_t operations = length_of_run("APU_EVENT_OPERATIONS", 15000);
    for (uint64_t op = 0; op < operations; op++) {
        const unsigned kind = (unsigned)(rng() % 16);
        if (kind < 7) {
            bool ok = true;
            random_write(rng, ok);
            ASSERT_TRUE(ok) << "operation " << op;
        } else if (kind == 7) {
            ASSERT_TRUE(read_status()) << "operation " << op;
        } else {
            // Catch-ups of one cycle up to a frame and more.
            uint64_t cycles;
            switch (rng() % 4) {
            case 0: cycles = rng() % 4; break;
            case 1: cycles = rng() % 120; break;
            case 2: cycles = rng() % 2000; break;
            default: cycles = rng() % 40000; break;
            }
            // Stretches of extra lines: the CPU runs on, the sound does not.
            uint64_t extra = c.extra_lines && rng() % 3 == 0 ? cycles - (rng() % (cycles + 1)) : 0;
            ASSERT_TRUE(advance(cycles, extra)) << "operation " << op;
            since_pull += cycles;
            if (since_pull > 29781 && rng() % 2) {
                pull();
                since_pull = 0;
            }
        }
    }
    EXPECT_GT(zivek_apu.ring_write + zivek_apu.ring_read, 0u);
}

INSTANTIATE_TEST_SUITE_P(Programs, ApuEventProgram,
                         ::testing::Values(ProgramCase{REGION_NTSC, false, 1}, ProgramCase{REGION_NTSC, true, 2},
                                           ProgramCase{REGION_PAL, false, 3}, ProgramCase{REGION_PAL, true, 4},
                                           ProgramCase{REGION_NTSC, false, 5}, ProgramCase{REGION_PAL, true, 6}),
                         [](const ::testing::TestParamInfo<ProgramCase> &info) {
                             return std::string(info.param.region == REGION_PAL ? "pal" : "ntsc") +
                                    (info.param.extra_lines ? "_extra_lines" : "") + "_seed" +
                                    std::to_string(info.param.seed);
                         });

// Catch-ups of one cycle each over two frames, with every channel playing
// and the DMC fetching, looping and raising its IRQ at the fastest rates:
// every cycle's record is compared, so an event taken a cycle early or late
// shows.
TEST(ApuEventCycles, EveryCycleOfTwoFrames) {
    struct Setting {
        const char *what;
        uint8_t dmc_control;  // $4010
        uint8_t dmc_length;   // $4013
    };
    const Setting settings[] = {{"looping DMC, fastest rate", 0x4F, 0x01},
                                {"DMC with IRQ, one-byte samples", 0x8F, 0x00},
                                {"DMC at rate 8", 0x48, 0x02}};
    for (int region = 0; region < 2; region++) {
        for (const Setting &set : settings) {
            SCOPED_TRACE(::testing::Message() << set.what << ", region " << region);
            power_on(region, 7);
            const uint8_t start[][2] = {{0x15, 0x1F}, {0x00, 0x9F}, {0x02, 0x08}, {0x03, 0x08}, {0x04, 0x4A},
                                        {0x05, 0xF9}, {0x06, 0x90}, {0x07, 0x10}, {0x08, 0xFF}, {0x0A, 0x02},
                                        {0x0B, 0x08}, {0x0C, 0x1F}, {0x0E, 0x80}, {0x0F, 0x08},
                                        {0x10, set.dmc_control}, {0x12, 0x10}, {0x13, set.dmc_length}};
            for (const auto &w : start) ASSERT_TRUE(write((uint16_t)(0x4000 + w[0]), w[1]));
            const uint64_t cycles = length_of_run("APU_EVENT_CYCLES", 2 * 29781);
            for (uint64_t k = 0; k < cycles; k++) {
                ASSERT_TRUE(advance(1)) << "cycle " << k;
                // Restart the sample now and then, as a player does.
                if (k % 5003 == 0) {
                    ASSERT_TRUE(write(0x4015, 0x1F));
                }
            }
        }
    }
}

// $4017 written on every cycle from two before to two after each sequencer
// point, in both modes and both regions, with every combination of the mode
// and inhibit bits.
TEST(ApuEventSequencer, FrameCounterWritesAroundEveryPoint) {
    const int32_t points[2][5] = {{7457, 14913, 22371, 29829, 37281}, {8313, 16627, 24939, 33253, 41565}};
    for (int region = 0; region < 2; region++) {
        for (int mode = 0; mode < 2; mode++) {
            for (int point = 0; point < 5; point++) {
                for (int offset = -2; offset <= 2; offset++) {
                    for (uint8_t value : {0x00, 0x40, 0x80, 0xC0}) {
                        SCOPED_TRACE(::testing::Message() << "region " << region << " mode " << mode << " point "
                                                          << point << " offset " << offset << " value " << +value);
                        power_on(region, 99);
                        ASSERT_TRUE(write(0x4015, 0x0F));
                        ASSERT_TRUE(write(0x4000, 0x04));  // envelope, period 4
                        ASSERT_TRUE(write(0x4003, 0x18));
                        ASSERT_TRUE(write(0x400C, 0x02));
                        ASSERT_TRUE(write(0x400F, 0x18));
                        ASSERT_TRUE(write(0x4008, 0x05));
                        ASSERT_TRUE(write(0x400A, 0x40));
                        ASSERT_TRUE(write(0x400B, 0x18));
                        ASSERT_TRUE(write(0x4017, (uint8_t)(mode << 7)));
                        // frame_cycle is now 0: reach point + offset, in
                        // steps that end on both sides of the earlier points.
                        int64_t at = points[region][point] + offset;
                        while (at > 0) {
                            uint64_t step = at > 3001 ? 3001 : (uint64_t)at;
                            ASSERT_TRUE(advance(step));
                            at -= (int64_t)step;
                        }
                        ASSERT_TRUE(write(0x4017, value));
                        ASSERT_TRUE(advance(1));
                        ASSERT_TRUE(advance(7457 * 2 + 5));
                        ASSERT_TRUE(read_status());
                        ASSERT_TRUE(advance(45000));
                        ASSERT_TRUE(read_status());
                    }
                }
            }
        }
    }
}

// A record as the per-cycle stepper left it (as in a state saved before
// the unit stepped from event to event), taken over in the middle of a
// sample and of every timer: the event-stepped unit goes on from it alike.
TEST(ApuEventState, ContinuesFromARecordOfThePerCycleStepper) {
    for (uint64_t seed = 10; seed < 16; seed++) {
        SCOPED_TRACE(seed);
        power_on(seed % 2 ? REGION_PAL : REGION_NTSC, seed);
        std::mt19937_64 rng(seed);
        const uint8_t start[][2] = {{0x15, 0x1F}, {0x00, 0x7F}, {0x02, 0x11}, {0x03, 0x08}, {0x08, 0xFF},
                                    {0x0A, 0x30}, {0x0B, 0x08}, {0x0C, 0x1F}, {0x0E, 0x03}, {0x0F, 0x08},
                                    {0x10, 0xCF}, {0x13, 0x02}, {0x15, 0x1F}};
        for (const auto &w : start) {
            reference_apu_write(reference, (uint16_t)(0x4000 + w[0]), w[1]);
        }
        // Only the per-cycle stepper runs for a while...
        reference_apu_run(reference, reference.cycle + 100000 + rng() % 30000);
        // ...then its record is loaded into the unit, and both go on.
        memcpy(&zivek_apu, &reference, sizeof zivek_apu);
        zivek_cpu.cycles = zivek_apu.cycle;
        for (int k = 0; k < 2000; k++) {
            if (rng() % 8 == 0) {
                bool ok = true;
                random_write(rng, ok);
                ASSERT_TRUE(ok);
            }
            ASSERT_TRUE(advance(rng() % 300));
        }
    }
}

// The noise channel muted for long stretches (volume 0, then length 0),
// while its shift register moves on unheard, and heard again, in both modes
// and at short and long periods: stretches of more shifts than the
// register's sequence has, short catch-ups of a few shifts, and period
// changes in the middle of sample periods.
TEST(ApuEventNoise, LongUnheardStretchesThenHeard) {
    for (int mode = 0; mode < 2; mode++) {
        for (uint8_t period : {0, 4, 15}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << ", period " << +period);
            power_on(REGION_NTSC, 31 + period);
            const uint8_t control = (uint8_t)(mode << 7 | period);
            const uint8_t start[][2] = {{0x15, 0x08}, {0x0C, 0x30}, {0x0E, control}, {0x0F, 0x08}};
            for (const auto &w : start) ASSERT_TRUE(write((uint16_t)(0x4000 + w[0]), w[1]));
            // A frame count far below 0 (only a loaded state holds one) keeps
            // the sequencer's points away, which otherwise bring the noise
            // forward every quarter frame: one catch-up then moves its
            // register by more shifts than its sequence is long.
            zivek_apu.frame_cycle = reference.frame_cycle = INT32_MIN + 5;
            for (uint64_t cycles : {400000, 3, 1, 170000, 29}) ASSERT_TRUE(advance(cycles));
            ASSERT_TRUE(write(0x400C, 0x3F));  // heard: constant volume 15, halted length
            for (int k = 0; k < 300; k++) {
                ASSERT_TRUE(advance(k % 5 + 1)) << k;
                if (k % 7 == 3) {
                    ASSERT_TRUE(write(0x400E, (uint8_t)(control ^ (k & 3))));
                }
            }
            ASSERT_TRUE(advance(60000));
            ASSERT_TRUE(write(0x4015, 0x00));  // length 0: unheard again
            for (uint64_t cycles : {900000, 7, 2, 13}) ASSERT_TRUE(advance(cycles));
            ASSERT_TRUE(write(0x4015, 0x08));
            ASSERT_TRUE(write(0x400F, 0x08));
            for (int k = 0; k < 200; k++) ASSERT_TRUE(advance(k % 9 + 1)) << k;
        }
    }
}

// Sample periods that start where a sample leaves the phase: a multiple of
// 2^-52 below the step. How a period goes from such a phase depends only on
// its shape, that is on the additions at which the phase first reaches each
// power of two from 2^-5 up to 1.0; the shape changes at a few phases, found
// here by halving. Periods from both sides of every change, from the ends
// of the range and from phases spread over it run beside the per-cycle
// stepper, caught up every cycle and in longer steps.
TEST(ApuEventPhase, SamplePeriodsFromEveryShapeOfPeriod) {
    struct Shape {
        int reach[6];
        bool operator==(const Shape &o) const { return memcmp(reach, o.reach, sizeof reach) == 0; }
    };
    for (int region = 0; region < 2; region++) {
        SCOPED_TRACE(::testing::Message() << "region " << region);
        power_on(region, 21);
        const uint8_t start[][2] = {{0x15, 0x0F}, {0x00, 0xBF}, {0x02, 0x40}, {0x03, 0x08},
                                    {0x0C, 0x1F}, {0x0E, 0x03}, {0x0F, 0x08}};
        for (const auto &w : start) ASSERT_TRUE(write((uint16_t)(0x4000 + w[0]), w[1]));
        const double step = zivek_apu.step;
        auto phase_of = [](uint64_t k) { return std::ldexp((double)k, -52); };
        auto shape = [&](uint64_t k) {
            static const double powers[6] = {0.03125, 0.0625, 0.125, 0.25, 0.5, 1.0};
            Shape s;
            double p = phase_of(k);
            int m = 0;
            for (int b = 0; b < 6; b++) {
                while (p < powers[b]) {
                    p += step;
                    m++;
                }
                s.reach[b] = m;
            }
            return s;
        };
        const uint64_t top = (uint64_t)std::ceil(std::ldexp(step, 52));  // phases k x 2^-52 below the step
        std::vector<uint64_t> changes;
        for (uint64_t lo = 0; !(shape(lo) == shape(top - 1));) {
            uint64_t a = lo, b = top - 1;
            while (b - a > 1) {
                const uint64_t mid = a + (b - a) / 2;
                (shape(mid) == shape(lo) ? a : b) = mid;
            }
            changes.push_back(b);
            lo = b;
        }
        EXPECT_GE(changes.size(), 4u);
        std::vector<uint64_t> phases = {0, 1, 2, top - 2, top - 1};
        for (uint64_t b : changes)
            for (uint64_t k : {b - 2, b - 1, b, b + 1}) phases.push_back(k);
        for (uint64_t k = 1; k < 64; k++) phases.push_back(top / 64 * k + k * 977);
        for (uint64_t k : phases) {
            SCOPED_TRACE(::testing::Message() << "phase " << k << " x 2^-52");
            zivek_apu.phase = reference.phase = phase_of(k);
            for (int c = 0; c < 45; c++) ASSERT_TRUE(advance(1)) << "cycle " << c;
            zivek_apu.phase = reference.phase = phase_of(k);
            ASSERT_TRUE(advance(k % 37 + 1));
            ASSERT_TRUE(advance(45));
        }
    }
}

// Records that no run makes (loaded from a hand-made state): a sum that is
// not a sum of mixer outputs, a negative one, a phase far below zero, a
// frame count near the top of its range. The unit keeps to the per-cycle
// stepper's arithmetic for them too.
TEST(ApuEventState, OddRecordsFollowThePerCycleArithmetic) {
    struct Odd {
        const char *what;
        void (*set)(ZivekApu &);
    };
    const Odd odd[] = {
        {"sum with a low bit", [](ZivekApu &a) { a.sum = 0.1; }},
        {"negative sum", [](ZivekApu &a) { a.sum = -3.5; }},
        {"negative zero sum", [](ZivekApu &a) { a.sum = -0.0; }},
        {"huge sum", [](ZivekApu &a) { a.sum = 1073741824.0; }},
        {"sum with a low bit, long samples", [](ZivekApu &a) {
             a.sum = 1.0 / 3.0;
             a.step = 1.0e-5;
         }},
        // Samples so long that the sum outgrows the range in which whole
        // runs of cycles can be added at once.
        {"no sample for millions of cycles", [](ZivekApu &a) { a.step = 1.0e-9; }},
        // Steps of other sizes and shapes: the phase jumps over runs of
        // additions between powers of two, and must land where the
        // additions one by one land.
        {"step of a third", [](ZivekApu &a) { a.step = 1.0 / 3.0; }},
        {"step of 0.75", [](ZivekApu &a) { a.step = 0.75; }},
        {"step of 1.5", [](ZivekApu &a) { a.step = 1.5; }},
        {"step of 2^-3", [](ZivekApu &a) { a.step = 0.125; }},
        {"step of 0.1", [](ZivekApu &a) { a.step = 0.1; }},
        {"step too small to move the phase", [](ZivekApu &a) {
             a.step = 1.0e-17;
             a.phase = 0.75;
         }},
        {"step half a spacing of [0.5, 1)", [](ZivekApu &a) {
             a.step = std::ldexp(1.0, -54);
             a.phase = 0.75 + std::ldexp(1.0, -53);
         }},
        // The NTSC step with its last bit moved so that it lies half way
        // between two multiples of the spacing of [0.5, 1): there the
        // rounding alternates with the phase's last bit.
        {"step on a tie", [](ZivekApu &a) {
             a.step = (std::floor(a.step * std::ldexp(1.0, 54)) + (std::fmod(std::floor(a.step * std::ldexp(1.0, 54)), 2.0) == 0 ? 1 : 0)) *
                      std::ldexp(1.0, -54);
         }},
        {"negative step", [](ZivekApu &a) { a.step = -0.01; }},
        {"phase not a number", [](ZivekApu &a) { a.phase = std::nan(""); }},
        {"phase of 1 or more", [](ZivekApu &a) { a.phase = 5.25; }},
        {"phase far below 0", [](ZivekApu &a) { a.phase = -2.0; }},
        {"frame count at the top", [](ZivekApu &a) { a.frame_cycle = 0x7FFFFFF0; }},
        {"frame count past the end", [](ZivekApu &a) { a.frame_cycle = 40000; }},
        {"negative frame count", [](ZivekApu &a) { a.frame_cycle = -100; }},
        {"loud channels", [](ZivekApu &a) {
             a.pulse1.volume = 255;
             a.noise.volume = 255;
             a.dmc.output = 255;
         }},
    };
    for (const Odd &o : odd) {
        SCOPED_TRACE(o.what);
        power_on(REGION_NTSC, 5);
        const uint8_t start[][2] = {{0x15, 0x1F}, {0x00, 0xBF}, {0x02, 0x40}, {0x03, 0x08}, {0x08, 0xFF},
                                    {0x0A, 0x30}, {0x0B, 0x08}, {0x0C, 0x1F}, {0x0E, 0x03}, {0x0F, 0x08}};
        for (const auto &w : start) ASSERT_TRUE(write((uint16_t)(0x4000 + w[0]), w[1]));
        ASSERT_TRUE(advance(1000));
        o.set(zivek_apu);
        o.set(reference);
        for (int k = 0; k < 200; k++) ASSERT_TRUE(advance(k % 2 ? 397 : 1));
        for (int k = 0; k < 60; k++) ASSERT_TRUE(advance(80000));
    }
}

// The period table plans the steady state: for the real step of each
// region it can be built, and from the reset on it plans every sample
// period of a program of writes and catch-ups, while a loaded phase that no
// sample leaves takes one period of additions one by one and no more.
TEST(ApuEventPhase, ThePeriodTablePlansEverySamplePeriodOfBothRegions) {
    for (int region = 0; region < 2; region++) {
        SCOPED_TRACE(::testing::Message() << "region " << region);
        power_on(region, 41);
        ASSERT_TRUE(apu::period_table_serves(zivek_apu.step))
            << "no period table for the step " << zivek_apu.step;
        const uint64_t walked = apu::plan.walked_plans, planned = apu::plan.table_plans;
        const uint64_t samples = zivek_apu.ring_write;
        std::mt19937_64 rng(41 + region);
        const uint8_t start[][2] = {{0x15, 0x1F}, {0x00, 0xBF}, {0x02, 0x40}, {0x03, 0x08},
                                    {0x08, 0xFF}, {0x0A, 0x30}, {0x0B, 0x08}, {0x0C, 0x1F},
                                    {0x0E, 0x03}, {0x0F, 0x08}, {0x10, 0xCF}, {0x13, 0x02}};
        for (const auto &w : start) ASSERT_TRUE(write((uint16_t)(0x4000 + w[0]), w[1]));
        for (int k = 0; k < 3000; k++) {
            if (rng() % 8 == 0) {
                bool ok = true;
                random_write(rng, ok);
                ASSERT_TRUE(ok);
            }
            ASSERT_TRUE(advance(rng() % 300));
            if (k % 100 == 99) pull();
        }
        const uint64_t made = (zivek_apu.ring_write - samples) & (ZIVEK_AUDIO_RING - 1);
        EXPECT_GT(made, 5000u);
        EXPECT_EQ(walked, apu::plan.walked_plans);
        EXPECT_GE(apu::plan.table_plans - planned, made);

        // A phase that no sample leaves: one period one by one, then the table.
        zivek_apu.phase = reference.phase = 0.5 + std::ldexp(1.0, -40);
        for (int k = 0; k < 400; k++) ASSERT_TRUE(advance(rng() % 300));
        EXPECT_EQ(walked + 1, apu::plan.walked_plans);
    }
}

// Fails the whole test program when the watched code has not returned
// within `seconds`: a catch-up that loops (nearly) for ever then fails
// instead of hanging the run.
class Watchdog {
  public:
    Watchdog(const char *what, int seconds)
        : thread_([this, what, seconds] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                  fprintf(stderr, "%s (%s): no return within %d s\n", what, at_.c_str(), seconds);
                  fflush(stderr);
                  std::_Exit(1);
              }
          }) {}
    // Names the case that runs now, for the message.
    void at(const std::string &where) {
        std::lock_guard<std::mutex> lock(mutex_);
        at_ = where;
    }

    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::string at_;
    std::thread thread_;
};

// A record loaded over the running unit that differs from the unit's own
// only in its cycle counts (the unit's and the CPU's, later or earlier), or
// only in its phase. The unit must take it as it is, planning the sample
// period afresh: the plan that its last catch-up left fits the cycle and
// phase it left, not these.
struct RecordChange {
    const char *what;
    int64_t cycles;                               // added to the cycle counts
    double (*phase)(double phase, double step);  // the new phase, or none
};

void play_changed_record(int region, const RecordChange &change, uint64_t into) {
    power_on(region, 61);
    const uint8_t start[][2] = {{0x15, 0x1F}, {0x00, 0xBF}, {0x02, 0x40}, {0x03, 0x08}, {0x08, 0xFF},
                                {0x0A, 0x30}, {0x0B, 0x08}, {0x0C, 0x1F}, {0x0E, 0x03}, {0x0F, 0x08}};
    for (const auto &w : start) ASSERT_TRUE(write((uint16_t)(0x4000 + w[0]), w[1]));
    ASSERT_TRUE(advance(into));
    // The loaded record: the unit's own, but for these.
    zivek_apu.cycle = reference.cycle = zivek_apu.cycle + (uint64_t)change.cycles;
    zivek_cpu.cycles += (uint64_t)change.cycles;
    if (change.phase) zivek_apu.phase = reference.phase = change.phase(zivek_apu.phase, zivek_apu.step);
    for (int k = 0; k < 120; k++) ASSERT_TRUE(advance(k % 3 == 0 ? 1 : k % 3 == 1 ? 37 : 401)) << k;
}

TEST(ApuEventState, ARecordThatDiffersOnlyInItsCyclesOrItsPhaseGoesOnAlike) {
    const RecordChange changes[] = {
        {"one cycle later", 1, nullptr},
        {"a sample period and a half later", 56, nullptr},
        {"a frame later", 29781, nullptr},
        {"2^40 cycles later", int64_t(1) << 40, nullptr},
        {"one cycle earlier", -1, nullptr},
        {"a few sample periods earlier", -150, nullptr},
        {"phase one unit higher", 0, [](double p, double) { return std::nextafter(p, 1.0); }},
        {"phase a step on", 0, [](double p, double s) { return p + s < 1.0 ? p + s : p - s; }},
        {"phase a sample leaves, another one", 0,
         [](double, double s) { return std::ldexp(std::floor(std::ldexp(s, 51)), -52); }},
        {"phase 0", 0, [](double, double) { return 0.0; }},
        {"phase just below 1", 0, [](double, double) { return std::nextafter(1.0, 0.0); }},
    };
    Watchdog watchdog("a record that differs only in its cycles or phase", 60);
    for (int region = 0; region < 2; region++) {
        for (const RecordChange &change : changes) {
            for (uint64_t into : {1000, 1017, 1033}) {  // places within a sample period
                const std::string where = std::string(change.what) + ", region " + std::to_string(region) +
                                          ", " + std::to_string(into) + " cycles in";
                SCOPED_TRACE(where);
                watchdog.at(where);
                play_changed_record(region, change, into);  // a failed case does not end the others
            }
        }
    }
}

}  // namespace
