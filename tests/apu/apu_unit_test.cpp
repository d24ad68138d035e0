// The sound unit driven directly: registers, frame sequencer, channel
// timers, DMC, mixer levels, resampler and sample ring. Register traffic
// goes through the bus, as the CPU's would; time passes by moving the CPU's
// cycle count and catching up.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "apu_picture.h"
#include "zivek.h"

namespace {

// Backs the four 8 KiB PRG pages, so prg[k] is address $8000 + k: prg[0x4000] is $C000 and
// prg[0x7FFF] is $FFFF.
uint8_t prg[0x8000];  // $8000-$FFFF

void power_on(int region = REGION_NTSC) {
    apu_picture_reset();
    zivek_cart.region = region;
    memset(&zivek_cpu, 0, sizeof zivek_cpu);
    // Starting at 7 makes the first cycle the sound unit runs an odd one, which clocks the pulse
    // timers.
    zivek_cpu.cycles = 7;
    memset(prg, 0, sizeof prg);
    for (int k = 0; k < 4; k++) zivek_memory.prg_page[k] = prg + k * 0x2000;
    // The region is set first so the reset picks that region's tables and clock.
    zivek_apu_reset(48000);
}

// Time passes only by moving the CPU's count; the catch-up then runs the unit up to it.
void run(uint64_t cycles) {
    zivek_cpu.cycles += cycles;
    zivek_apu_catch_up();
}

void wr(uint16_t address, uint8_t value) { zivek_bus_write(address, value); }
uint8_t status() { return zivek_bus_read(0x4015); }

std::vector<int16_t> pull_all() {
    std::vector<int16_t> out;
    int16_t buf[4096];
    size_t n;
    while ((n = zivek_audio_pull(buf, 4096)) != 0) out.insert(out.end(), buf, buf + n);
    return out;
}

ZivekApu &apu = zivek_apu;

// --- reset and record -------------------------------------------------------

struct RegionCase {
    int region;
    uint16_t dmc_period;
    double clock;
    uint8_t pal;
};

class ApuReset : public ::testing::TestWithParam<RegionCase> {};

TEST_P(ApuReset, SetsTheRegionValuesAndZeroesEverythingElse) {
    const RegionCase &c = GetParam();
    power_on(c.region);
    // Filling with 0xAB makes any byte that the reset fails to overwrite show up in the memcmp.
    memset(&zivek_apu, 0xAB, sizeof zivek_apu);  // whatever a previous run left
    zivek_cpu.cycles = 123456;
    zivek_apu_reset(48000);

    // After reset the record is all zero except the fields set below. cycle comes from the CPU
    // count, and step is the output rate over the region's clock.
    ZivekApu expected;
    memset(&expected, 0, sizeof expected);
    // Only pulse 1 subtracts one more on a negating sweep; pulse 2 keeps 0.
    expected.pulse1.negate_adjust = 1;
    expected.noise.period = 4;
    expected.noise.lfsr = 1;
    expected.pal = c.pal;
    expected.dmc.period = c.dmc_period;
    expected.cycle = 123456;
    expected.step = 48000.0 / c.clock;
    EXPECT_EQ(0, memcmp(&expected, &zivek_apu, sizeof expected));
    EXPECT_EQ(0, apu.pulse2.negate_adjust);
    EXPECT_EQ(c.dmc_period, apu.dmc.period);
}

// Region 7 is not a known region, so it gets the NTSC values.
INSTANTIATE_TEST_SUITE_P(Regions, ApuReset,
                         ::testing::Values(RegionCase{REGION_NTSC, 428, 1789773.0, 0},
                                           RegionCase{REGION_PAL, 398, 1662607.0, 1},
                                           RegionCase{7, 428, 1789773.0, 0}),
                         [](const ::testing::TestParamInfo<RegionCase> &info) {
                             if (info.param.region == REGION_NTSC) return std::string("ntsc");
                             if (info.param.region == REGION_PAL) return std::string("pal");
                             return "region_" + std::to_string(info.param.region);
                         });

TEST(ApuState, AccessorHandsOutTheWholeRecord) {
    size_t size = 0;
    void *p = zivek_apu_state(&size);
    // The accessor returns the record itself, not a copy, together with its full size.
    EXPECT_EQ(&zivek_apu, p);
    EXPECT_EQ(32968u, size);
}

TEST(ApuRegisters, WritesWithoutARegisterChangeNothing) {
    power_on();
    wr(0x4015, 0x1F);
    wr(0x4003, 0x08);
    std::vector<uint8_t> before((uint8_t *)&zivek_apu, (uint8_t *)&zivek_apu + sizeof zivek_apu);
    // The unused sound addresses, $4014, $4016 and addresses outside $4000-$4017 must leave every
    // byte alone.
    for (uint16_t a : {0x4009, 0x400D, 0x4014, 0x4016, 0x4018, 0x401F, 0x5000, 0x3FFF})
        zivek_apu_write(a, 0xFF);
    EXPECT_EQ(0, memcmp(before.data(), &zivek_apu, sizeof zivek_apu));
}

// --- length counters and $4015 ---------------------------------------------

struct LengthCase {
    const char *name;
    uint8_t enable_bit;
    uint16_t load_register;
    uint8_t *length;
};

TEST(ApuLength, LoadsOnlyWhileTheChannelIsEnabled) {
    // A load of 1 << 3 picks table entry 1 (254), 0x1F << 3 picks entry 31 (30) and 0 picks entry
    // 0 (10).
    const LengthCase cases[] = {
        {"pulse 1", 0x01, 0x4003, &apu.pulse1.length},
        {"pulse 2", 0x02, 0x4007, &apu.pulse2.length},
        {"triangle", 0x04, 0x400B, &apu.triangle.length},
        {"noise", 0x08, 0x400F, &apu.noise.length},
    };
    for (const LengthCase &c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        // While disabled, the load is ignored and the status bit stays clear.
        wr(0x4015, 0x00);
        wr(c.load_register, 1 << 3);
        EXPECT_EQ(0, *c.length);
        EXPECT_EQ(0, status() & c.enable_bit);

        wr(0x4015, c.enable_bit);
        wr(c.load_register, 1 << 3);
        EXPECT_EQ(254, *c.length);
        EXPECT_EQ(c.enable_bit, status() & 0x0F);
        wr(c.load_register, 0x1F << 3);
        EXPECT_EQ(30, *c.length);
        wr(c.load_register, 0);
        EXPECT_EQ(10, *c.length);

        // Disabling clears the counter at once.
        wr(0x4015, 0x00);
        EXPECT_EQ(0, *c.length);
        EXPECT_EQ(0, status() & 0x1F);
    }
}

TEST(ApuLength, DisabledPulseWriteRestartsStepAndEnvelopeButNotLength) {
    power_on();
    // $4002 0x34 then $4003 0xFF gives 0x34 | 7 << 8 = 0x734. The step and envelope restart even
    // though the disabled channel keeps length 0, and the timer is not reloaded.
    wr(0x4002, 0x34);
    apu.pulse1.step = 5;
    wr(0x4003, 0xFF);
    EXPECT_EQ(0x734, apu.pulse1.period);
    EXPECT_EQ(0, apu.pulse1.step);
    EXPECT_EQ(1, apu.pulse1.env_start);
    EXPECT_EQ(0, apu.pulse1.length);
    EXPECT_EQ(0, apu.pulse1.timer);
}

TEST(ApuLength, HalfFrameDecrementsUnlessHalted) {
    power_on();
    wr(0x4015, 0x0F);
    wr(0x4000, 0x00);  // pulse 1 runs down
    wr(0x4004, 0x20);  // pulse 2 halted
    wr(0x4008, 0x80);  // triangle halted by its control flag
    wr(0x400C, 0x00);  // noise runs down
    for (uint16_t r : {0x4003, 0x4007, 0x400B, 0x400F}) wr(r, 1 << 3);
    // Bit 7 clocks a half frame at once, so each counter that is not halted goes from 254 to 253.
    wr(0x4017, 0x80);
    EXPECT_EQ(253, apu.pulse1.length);
    EXPECT_EQ(254, apu.pulse2.length);
    EXPECT_EQ(254, apu.triangle.length);
    EXPECT_EQ(253, apu.noise.length);
}

// --- status read and IRQ line ---------------------------------------------

TEST(ApuStatus, ReadClearsOnlyTheFrameIrq) {
    power_on();
    wr(0x4015, 0x0F);
    wr(0x4003, 0x08);
    wr(0x400F, 0x08);
    apu.dmc.remaining = 3;
    apu.frame_irq = 1;
    apu.dmc.irq_flag = 1;
    EXPECT_TRUE(zivek_apu_irq());
    // 0x80 is the DMC IRQ, 0x40 the frame IRQ, 0x10 DMC bytes remaining, 0x08 noise and 0x01 pulse
    // 1. Pulse 2 and the triangle were never loaded.
    EXPECT_EQ(0xC0 | 0x10 | 0x08 | 0x01, status());
    EXPECT_EQ(0, apu.frame_irq);
    EXPECT_EQ(0x80 | 0x10 | 0x08 | 0x01, status());
    EXPECT_TRUE(zivek_apu_irq());  // the DMC flag holds the line up

    wr(0x4010, 0x80);  // bit 7 set: the DMC flag stays
    EXPECT_EQ(1, apu.dmc.irq_flag);
    wr(0x4010, 0x00);  // bit 7 clear acknowledges it
    EXPECT_EQ(0, apu.dmc.irq_flag);
    EXPECT_FALSE(zivek_apu_irq());

    apu.dmc.irq_flag = 1;
    apu.frame_irq = 1;
    wr(0x4015, 0x00);  // a $4015 write clears the DMC flag, never the frame flag
    EXPECT_EQ(0, apu.dmc.irq_flag);
    EXPECT_EQ(1, apu.frame_irq);
    EXPECT_TRUE(zivek_apu_irq());
}

TEST(ApuFrameCounter, WriteClocksAtOnceWithBit7AndClearsIrqWithBit6) {
    power_on();
    wr(0x4015, 0x01);
    wr(0x4003, 1 << 3);
    // 1000 cycles stay below the first sequencer point, so no clock has touched the length or the
    // envelope yet.
    run(1000);
    apu.frame_irq = 1;

    wr(0x4017, 0x00);  // no clock, flag kept
    EXPECT_EQ(254, apu.pulse1.length);
    EXPECT_EQ(1, apu.pulse1.env_start);
    EXPECT_EQ(1, apu.frame_irq);
    EXPECT_EQ(0, apu.frame_cycle);

    run(10);
    wr(0x4017, 0x80);  // quarter (envelope start) and half (length) at once
    EXPECT_EQ(253, apu.pulse1.length);
    EXPECT_EQ(0, apu.pulse1.env_start);
    EXPECT_EQ(15, apu.pulse1.decay);
    EXPECT_EQ(1, apu.frame_irq);
    EXPECT_EQ(0, apu.frame_cycle);
    EXPECT_EQ(1, apu.five_step);

    // Bit 6 alone sets inhibit, clears the flag and returns to four-step mode.
    wr(0x4017, 0x40);
    EXPECT_EQ(0, apu.frame_irq);
    EXPECT_EQ(1, apu.irq_inhibit);
    EXPECT_EQ(0, apu.five_step);
    apu.frame_irq = 1;
    wr(0x4017, 0xC0);
    EXPECT_EQ(0, apu.frame_irq);
}

// --- frame sequencer ---------------------------------------------------------

struct SequencerCase {
    const char *name;
    int region;
    uint8_t mode;  // value written to $4017
    int32_t points[5];
};

class ApuSequencer : public ::testing::TestWithParam<SequencerCase> {};

// Records, over two whole sequences, the cycle offsets after the $4017
// write at which quarter clocks (pulse 1's looping envelope moves), half
// clocks (pulse 2's length moves) and frame IRQs happen.
TEST_P(ApuSequencer, ClocksAtItsPointsAndRaisesTheIrqOncePerFourStepSequence) {
    const SequencerCase &c = GetParam();
    power_on(c.region);
    wr(0x4015, 0x03);
    wr(0x4000, 0x20);  // loop, envelope period 0: every quarter clock moves decay
    wr(0x4003, 0x08);
    wr(0x4004, 0x00);  // pulse 2: length runs down on every half clock
    wr(0x4007, 0x08);
    run(12345);        // somewhere in the middle of the power-on sequence
    // Dropped here so that only IRQs after the $4017 write are recorded.
    apu.frame_irq = 0;

    std::vector<int32_t> quarters, halves, irqs;
    uint8_t decay = apu.pulse1.decay, length = apu.pulse2.length;
    wr(0x4017, c.mode);
    bool five = c.mode & 0x80, inhibit = c.mode & 0x40;
    // The run spans two whole sequences plus ten cycles.
    int32_t end = five ? c.points[4] : c.points[3];
    for (int32_t t = 0; t <= 2 * end + 10; t++) {
        if (t > 0) run(1);
        if (apu.pulse1.decay != decay) quarters.push_back(t);
        if (apu.pulse2.length != length) halves.push_back(t);
        // Reading status clears the flag, so each IRQ is recorded once and the second read already
        // shows bit 6 clear.
        if (apu.frame_irq) {
            irqs.push_back(t);
            EXPECT_EQ(0x40, status() & 0x40);
            EXPECT_EQ(0, status() & 0x40);
        }
        decay = apu.pulse1.decay;
        length = apu.pulse2.length;
    }

    std::vector<int32_t> eq, eh, ei;
    // The five-step write itself clocks a quarter and a half frame at t = 0.
    if (five) {
        eq.push_back(0);
        eh.push_back(0);
    }
    // Each sequence gives quarter clocks at points 0-2 and at its end, and half clocks at point 1
    // and at its end. NTSC four-step: quarters at 7457, 14913, 22371 and 29829, then at 37286,
    // 44742, 52200 and 59658.
    for (int32_t base : {0, end}) {
        eq.insert(eq.end(), {base + c.points[0], base + c.points[1], base + c.points[2], base + end});
        eh.insert(eh.end(), {base + c.points[1], base + end});
        if (!five && !inhibit) ei.push_back(base + end);
    }
    EXPECT_EQ(eq, quarters);
    EXPECT_EQ(eh, halves);
    EXPECT_EQ(ei, irqs);
}

constexpr int32_t NTSC_POINTS[5] = {7457, 14913, 22371, 29829, 37281};
constexpr int32_t PAL_POINTS[5] = {8313, 16627, 24939, 33253, 41565};

SequencerCase seq(const char *name, int region, uint8_t mode) {
    SequencerCase c{name, region, mode, {}};
    // Any region other than PAL takes the NTSC points.
    memcpy(c.points, region == REGION_PAL ? PAL_POINTS : NTSC_POINTS, sizeof c.points);
    return c;
}

INSTANTIATE_TEST_SUITE_P(Modes, ApuSequencer,
                         ::testing::Values(seq("ntsc_four", REGION_NTSC, 0x00),
                                           seq("ntsc_four_inhibit", REGION_NTSC, 0x40),
                                           seq("ntsc_five", REGION_NTSC, 0x80),
                                           seq("ntsc_five_inhibit", REGION_NTSC, 0xC0),
                                           seq("pal_four", REGION_PAL, 0x00),
                                           seq("pal_five", REGION_PAL, 0x80)),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ApuSequencer, PowerOnRunsTheFourStepSequenceWithItsIrq) {
    power_on();
    // The reset restarts the sequence at CPU cycle 7. The IRQ comes on the 29829th cycle after
    // that, not one cycle earlier.
    run(29828);
    EXPECT_FALSE(zivek_apu_irq());
    run(1);
    EXPECT_TRUE(zivek_apu_irq());
    // The end of a four-step sequence also restarts the count.
    EXPECT_EQ(0, apu.frame_cycle);
}

// --- envelopes and the linear counter ----------------------------------------

TEST(ApuEnvelope, DecaysEveryPeriodPlusOneClocksAndLoopsOnlyWithHalt) {
    for (int loop = 0; loop < 2; loop++) {
        SCOPED_TRACE(loop ? "loop" : "no loop");
        power_on();
        wr(0x4015, 0x09);
        // Bit 5 is the channel's halt flag, which quarter_frame also passes on as the envelope's
        // loop flag.
        wr(0x4000, loop ? 0x22 : 0x02);  // envelope period 2
        wr(0x400C, loop ? 0x22 : 0x02);
        wr(0x4003, 0x08);
        wr(0x400F, 0x08);
        int decay = 0, divider = 0;
        for (int k = 1; k <= 60; k++) {
            // Each write with bit 7 set is one quarter clock.
            wr(0x4017, 0x80);
            // k = 1 is the start; then decay steps every third clock.
            if (k == 1) {
                decay = 15;
                divider = 2;
            } else if (divider > 0) {
                divider--;
            } else {
                divider = 2;
                // Without loop, decay stays at 0; with loop, it wraps to 15.
                decay = decay > 0 ? decay - 1 : (loop ? 15 : 0);
            }
            ASSERT_EQ(decay, apu.pulse1.decay) << "clock " << k;
            ASSERT_EQ(decay, apu.noise.decay) << "clock " << k;
        }
    }
    // 15 after the start, 14 after clock 4, 0 after clock 46, 15 again at 49
    // only with the loop: the expected values above walk through all of it.
}

TEST(ApuTriangle, LinearCounterReloadsAndControlKeepsTheReloadFlag) {
    power_on();
    wr(0x4015, 0x04);
    // Control clear and reload value 5. The $400B write then sets the reload flag.
    wr(0x4008, 0x05);
    wr(0x400B, 0x08);
    EXPECT_EQ(1, apu.triangle.linear_reload);
    // The first clock reloads to 5 and, with control clear, drops the flag. Later clocks count
    // down and stop at 0.
    const uint8_t expected[] = {5, 4, 3, 2, 1, 0, 0};
    for (uint8_t e : expected) {
        wr(0x4017, 0x80);
        EXPECT_EQ(e, apu.triangle.linear);
    }
    wr(0x4008, 0x85);  // control set: the reload flag survives every clock
    wr(0x400B, 0x08);
    for (int k = 0; k < 3; k++) {
        wr(0x4017, 0x80);
        EXPECT_EQ(5, apu.triangle.linear);
        EXPECT_EQ(1, apu.triangle.linear_reload);
    }
}

// --- sweep ---------------------------------------------------------------------

struct SweepCase {
    const char *name;
    int channel;  // 0 pulse 1, 1 pulse 2
    uint8_t reg;  // $4001 / $4005
    uint16_t period;
    uint16_t after;
};

// The divider is 0 after reset, so the first half clock applies the change despite the reload flag
// from $4001. With 0x89 the shift is 1: pulse 1 gives 0x100 - 0x80 - 1 = 0x7F, pulse 2 gives 0x80,
// and period 8 gives 8 - 4 = 4. Adding, 0x555 + 0x2AA = 0x7FF is kept, while 0x600 + 0x300 is
// refused.
TEST(ApuSweep, OneHalfFrameClock) {
    const SweepCase cases[] = {
        {"pulse 1 negate subtracts one more", 0, 0x89, 0x100, 0x7F},
        {"pulse 2 negate", 1, 0x89, 0x100, 0x80},
        {"add", 0, 0x81, 0x100, 0x180},
        {"target above 0x7FF", 0, 0x81, 0x600, 0x600},
        {"target exactly 0x7FF", 1, 0x81, 0x555, 0x7FF},
        {"period below 8", 0, 0x89, 7, 7},
        {"period 8", 1, 0x89, 8, 4},
        {"shift 0", 0, 0x88, 0x100, 0x100},
        {"disabled", 0, 0x09, 0x100, 0x100},
    };
    for (const SweepCase &c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        uint16_t base = (uint16_t)(0x4000 + 4 * c.channel);
        wr(base + 1, c.reg);
        wr(base + 2, c.period & 0xFF);
        wr(base + 3, c.period >> 8);
        wr(0x4017, 0x80);
        ZivekPulse &p = c.channel ? apu.pulse2 : apu.pulse1;
        EXPECT_EQ(c.after, p.period);
        EXPECT_EQ(0, p.sweep_reload);
    }
}

TEST(ApuSweep, DividerAppliesEverySweepPeriodPlusOneAndReloads) {
    power_on();
    wr(0x4001, 0xA1);  // enabled, sweep period 2, shift 1
    wr(0x4002, 0x00);
    wr(0x4003, 0x01);  // period 0x100
    // Clock 1 applies 0x100 + 0x80 and reloads the divider to 2. Clocks 2 and 3 count it to 0.
    // Clock 4 applies 0x180 + 0xC0 = 0x240, and clock 5 counts down to 1.
    const uint16_t expected[] = {0x180, 0x180, 0x180, 0x240, 0x240};
    for (uint16_t e : expected) {
        wr(0x4017, 0x80);
        EXPECT_EQ(e, apu.pulse1.period);
    }
    // The divider is at 1 now; a $4001 write reloads it without a change.
    wr(0x4001, 0xA1);
    wr(0x4017, 0x80);
    EXPECT_EQ(0x240, apu.pulse1.period);
    EXPECT_EQ(2, apu.pulse1.sweep_divider);
}

// --- channel timers ----------------------------------------------------------

struct TriangleCase {
    uint8_t length, linear;
    uint16_t period;
    uint8_t step;  // after 100 cycles
};

TEST(ApuTriangle, AdvancesOnlyWithBothCountersAndAPeriodOfTwoOrMore) {
    // Period 9 with the timer at 0 steps on cycles 1, 11, ..., 91, which is 10 steps. Period 2
    // steps every 3 cycles, 34 times, and 34 & 31 = 2. Periods 0 and 1, or either counter at 0,
    // hold the step.
    const TriangleCase cases[] = {
        {10, 10, 9, 10},  // cycles 1, 11, ..., 91
        {0, 10, 9, 0},   {10, 0, 9, 0},  {10, 10, 1, 0},
        {10, 10, 0, 0},  {10, 10, 2, 2},  // 34 steps, wrapped at 32
    };
    for (const TriangleCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << +c.length << " linear " << +c.linear
                                        << " period " << c.period);
        power_on();
        apu.triangle.control = 1;
        apu.triangle.length = c.length;
        apu.triangle.linear = c.linear;
        apu.triangle.period = c.period;
        // 100 cycles reach no sequencer point, so the counters set above stay fixed.
        run(100);
        EXPECT_EQ(c.step, apu.triangle.step);
    }
}

TEST(ApuPulse, TimerStepsOnOddCyclesOnly) {
    power_on();  // cycle 7: the first cycle run is odd
    wr(0x4002, 3);
    run(1);  // odd: timer 0 -> step 1, timer 3
    EXPECT_EQ(1, apu.pulse1.step);
    EXPECT_EQ(3, apu.pulse1.timer);
    run(1);  // even: nothing
    EXPECT_EQ(3, apu.pulse1.timer);
    run(7);  // three more odd cycles count down to 0, the fourth steps
    EXPECT_EQ(2, apu.pulse1.step);
    EXPECT_EQ(3, apu.pulse1.timer);
}

TEST(ApuNoise, ShiftRegisterPeriodsOfBothModes) {
    for (int mode = 0; mode < 2; mode++) {
        SCOPED_TRACE(mode ? "short" : "long");
        power_on();
        // Mode 1 takes its feedback from bit 6 instead of bit 1, which gives a much shorter cycle
        // back to the seed.
        apu.noise.mode = (uint8_t)mode;
        // Period 4: one shift every 5 cycles, the first on the first cycle.
        int shifts = 0;
        do {
            run(5);
            shifts++;
        } while (apu.noise.lfsr != 1 && shifts < 40000);
        EXPECT_EQ(mode ? 93 : 32767, shifts);
    }
}

TEST(ApuNoise, PeriodRegisterUsesTheRegionTable) {
    const struct {
        int region;
        uint8_t value;
        uint16_t period;
        uint8_t mode;
    } cases[] = {{REGION_NTSC, 0x8F, 4068, 1}, {REGION_PAL, 0x8F, 3778, 1},
                 {REGION_NTSC, 0x02, 16, 0},   {REGION_PAL, 0x02, 14, 0}};
    for (const auto &c : cases) {
        power_on(c.region);
        wr(0x400E, c.value);
        EXPECT_EQ(c.period, apu.noise.period);
        EXPECT_EQ(c.mode, apu.noise.mode);
    }
}

// --- DMC -------------------------------------------------------------------------

TEST(ApuDmc, Registers) {
    const struct {
        int region;
        uint16_t fastest, slowest;
    } regions[] = {{REGION_NTSC, 54, 428}, {REGION_PAL, 50, 398}};
    for (const auto &r : regions) {
        power_on(r.region);
        // 0xCF sets IRQ enable, loop and rate index 15; 0x00 selects index 0.
        wr(0x4010, 0xCF);
        EXPECT_EQ(1, apu.dmc.irq_enable);
        EXPECT_EQ(1, apu.dmc.loop);
        EXPECT_EQ(r.fastest, apu.dmc.period);
        wr(0x4010, 0x00);
        EXPECT_EQ(r.slowest, apu.dmc.period);
    }
    wr(0x4011, 0xFF);
    EXPECT_EQ(0x7F, apu.dmc.output);
    wr(0x4012, 0xFF);
    EXPECT_EQ(0xFFC0, apu.dmc.sample_address);
    wr(0x4012, 0x00);
    EXPECT_EQ(0xC000, apu.dmc.sample_address);
    wr(0x4013, 0xFF);
    // 16 × 255 + 1 = 4081.
    EXPECT_EQ(4081, apu.dmc.sample_length);
    wr(0x4013, 0x00);
    EXPECT_EQ(1, apu.dmc.sample_length);
    EXPECT_EQ(0, apu.dmc.timer);  // no write touches a timer
}

TEST(ApuDmc, RestartsOnlyWhenNothingRemains) {
    power_on();
    // $C000 + 64 × 1 = $C040; a length value of 1 means 16 + 1 = 17 bytes.
    wr(0x4012, 0x01);  // $C040
    wr(0x4013, 0x01);  // 17 bytes
    wr(0x4015, 0x10);
    EXPECT_EQ(0xC040, apu.dmc.address);
    EXPECT_EQ(17, apu.dmc.remaining);
    EXPECT_EQ(0, apu.dmc.buffer_full);  // the write itself fetches nothing
    EXPECT_EQ(0x10, status() & 0x10);
    run(1);  // the reader fetches on the next cycle
    EXPECT_EQ(16, apu.dmc.remaining);
    EXPECT_EQ(0xC041, apu.dmc.address);

    // Would give 33 bytes, but only at the next restart.
    wr(0x4013, 0x02);
    wr(0x4015, 0x10);  // still playing: left alone, new length not taken
    EXPECT_EQ(16, apu.dmc.remaining);
    EXPECT_EQ(0xC041, apu.dmc.address);

    wr(0x4015, 0x00);
    EXPECT_EQ(0, apu.dmc.remaining);
    EXPECT_EQ(0, status() & 0x10);
    wr(0x4015, 0x10);
    EXPECT_EQ(33, apu.dmc.remaining);
    EXPECT_EQ(0xC040, apu.dmc.address);
}

TEST(ApuDmc, FetchWrapsFromFFFFTo8000) {
    power_on();
    prg[0x7FFF] = 0xA5;  // $FFFF
    prg[0x0000] = 0x5A;  // $8000
    apu.dmc.address = 0xFFFF;
    apu.dmc.remaining = 2;
    apu.dmc.sample_address = 0xC000;
    // Cycle 1 fetches from $FFFF and wraps to $8000. The output unit, at timer 0 with bits 0, then
    // loads the byte at once, leaving the buffer empty, so cycle 2 fetches again.
    run(1);
    EXPECT_EQ(0xA5, apu.dmc.buffer);
    EXPECT_EQ(0x8000, apu.dmc.address);
    EXPECT_EQ(1, apu.dmc.remaining);
    EXPECT_EQ(0, apu.dmc.buffer_full);  // the output unit took it at once
    run(1);
    EXPECT_EQ(0x5A, apu.dmc.buffer);
    EXPECT_EQ(0x8001, apu.dmc.address);
    EXPECT_EQ(0, apu.dmc.remaining);
}

TEST(ApuDmc, SampleEndRaisesIrqOrLoops) {
    const struct {
        const char *name;
        uint8_t control;
        uint8_t irq;
        uint16_t remaining;
    } cases[] = {
        {"irq enabled", 0x8F, 1, 0}, {"irq disabled", 0x0F, 0, 0}, {"loop", 0xCF, 0, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        wr(0x4010, c.control);
        wr(0x4013, 0x00);  // one byte
        wr(0x4015, 0x10);
        run(1);
        EXPECT_EQ(c.irq, apu.dmc.irq_flag);
        EXPECT_EQ(c.irq != 0, zivek_apu_irq());
        EXPECT_EQ(c.remaining, apu.dmc.remaining);
        EXPECT_EQ(c.remaining ? 0x10 : 0x00, status() & 0x10);
        run(20000);  // many more fetches when looping; never an IRQ from them
        EXPECT_EQ(c.irq, apu.dmc.irq_flag);
    }
}

struct DmcOutputCase {
    uint8_t level, byte, after;
};

TEST(ApuDmc, OutputUnitPlaysTheBitsOfTheFetchedByte) {
    // A one-byte sample started before the first cycle. Cycle 1 fetches it,
    // runs one output clock on the (zero) power-on shift register, which
    // steps the level down by 2, and starts an output cycle with the byte;
    // its 8 bits play at cycles 55, 109, ..., 433, least significant first.
    const DmcOutputCase cases[] = {
        {64, 0xFF, 78}, {64, 0x00, 46}, {64, 0x0F, 62}, {126, 0xFF, 126}, {1, 0x00, 1}};
    for (const DmcOutputCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << +c.level << " byte " << +c.byte);
        power_on();
        prg[0x4000] = c.byte;  // $C000
        wr(0x4010, 0x0F);      // period 54
        wr(0x4011, c.level);
        wr(0x4012, 0x00);      // at $C000
        wr(0x4013, 0x00);      // one byte
        wr(0x4015, 0x10);
        run(433);
        EXPECT_EQ(c.after, apu.dmc.output);
        EXPECT_EQ(1, apu.dmc.silence);  // the buffer was empty at the next output cycle
        run(5000);
        EXPECT_EQ(c.after, apu.dmc.output);
    }
    power_on();
    prg[0x4000] = 0xFF;
    wr(0x4010, 0x0F);
    wr(0x4011, 64);
    wr(0x4012, 0x00);
    wr(0x4013, 0x00);
    wr(0x4015, 0x10);
    run(1);
    EXPECT_EQ(62, apu.dmc.output);
    // Clocks at cycles 55, 109, 163 and 217 each add 2: 62 + 8 = 70.
    run(4 * 54);
    EXPECT_EQ(70, apu.dmc.output);
}

// --- catch-up ----------------------------------------------------------------------

TEST(ApuCatchUp, RunsToTheCpuCycleLessTheExtraLineCycles) {
    power_on();
    run(1000);
    // 7 from power_on plus 1000.
    EXPECT_EQ(1007u, apu.cycle);

    // The picture unit catches up first; its extra-line count is read after.
    int before = apu_picture.catch_ups;
    // The target is the CPU's 2007 less 300 extra-line cycles, which is 1707.
    apu_picture.overclock_on_catch_up = 300;
    run(1000);
    EXPECT_EQ(before + 1, apu_picture.catch_ups);
    EXPECT_EQ(1707u, apu.cycle);

    // Never backwards: with the target behind, nothing happens.
    apu_picture.overclock = 900;
    // 2107 - 900 = 1207, which is behind 1707.
    run(100);
    EXPECT_EQ(1707u, apu.cycle);
    run(1000);
    EXPECT_EQ(3107u - 900u, apu.cycle);
}

TEST(ApuCatchUp, ExtraLineCyclesMakeNoSamples) {
    power_on();
    wr(0x4015, 0x01);
    // Duty 2, halt and constant volume 15, with period 0x0FD.
    wr(0x4000, 0xBF);
    wr(0x4002, 0xFD);
    wr(0x4003, 0x00);
    run(29781);
    std::vector<int16_t> plain = pull_all();

    power_on();
    wr(0x4015, 0x01);
    wr(0x4000, 0xBF);
    wr(0x4002, 0xFD);
    wr(0x4003, 0x00);
    // One frame that took twice the CPU cycles, the second half in extra lines.
    run(29781);
    // All of the second run's cycles are extra-line cycles, so the target stays where it was and
    // no samples are made.
    apu_picture.overclock = 29781;
    run(29781);
    std::vector<int16_t> overclocked = pull_all();
    EXPECT_GT(plain.size(), 790u);
    EXPECT_EQ(plain, overclocked);
}

// --- resampler, DC filter, ring -------------------------------------------------

TEST(ApuRing, FirstSampleAfterResetIsTheHeldTriangleThroughTheFilter) {
    const struct {
        int region;
        uint64_t first;  // the cycle that makes the first sample
    } cases[] = {{REGION_NTSC, 38}, {REGION_PAL, 35}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.region);
        power_on(c.region);
        int16_t s[4];
        run(c.first - 1);
        EXPECT_EQ(0u, zivek_audio_pull(s, 4));
        run(1);
        ASSERT_EQ(1u, zivek_audio_pull(s, 4));
        // At power-on only the triangle sounds, at its step-0 level. 40000 × 0.995 × tnd(15, 0, 0)
        // ≈ 9807.1, which is truncated to 9807.
        EXPECT_EQ(9807, s[0]);
    }
    power_on();
    run(38 * 400);
    std::vector<int16_t> v = pull_all();
    ASSERT_GT(v.size(), 300u);
    EXPECT_EQ(9807, v[0]);
    // A constant input decays by 0.995 per sample: 9807 × 0.995 ≈ 9758.
    EXPECT_EQ(9758, v[1]);
    for (size_t k = 1; k < 300; k++) EXPECT_NEAR(v[k - 1] * 0.995, v[k], 1.0) << k;
}

TEST(ApuRing, SilenceSettlesToZero) {
    power_on();
    std::vector<int16_t> v;
    for (int frame = 0; frame < 60; frame++) {  // one second, drained every frame
        // Draining every frame keeps the ring from ever filling.
        run(29830);
        std::vector<int16_t> part = pull_all();
        v.insert(v.end(), part.begin(), part.end());
    }
    ASSERT_GT(v.size(), 47900u);
    // By now the DC filter has taken the held triangle level down to 0.
    for (size_t k = v.size() - 10000; k < v.size(); k++) ASSERT_EQ(0, v[k]) << k;
}

void start_busy_sound() {
    wr(0x4015, 0x1F);
    wr(0x4000, 0x9F);
    wr(0x4002, 0xFD);
    wr(0x4003, 0x00);
    wr(0x4004, 0x54);
    wr(0x4006, 0x3A);
    wr(0x4007, 0x01);
    wr(0x4008, 0xFF);
    wr(0x400A, 0x80);
    wr(0x400B, 0x00);
    wr(0x400C, 0x3A);
    wr(0x400E, 0x05);
    wr(0x400F, 0x00);
    // Fills $C000-$FFFF with a changing pattern for the DMC to play.
    for (int k = 0; k < 0x4000; k++) prg[0x4000 + k] = (uint8_t)(k * 37 + (k >> 3));
    wr(0x4010, 0x4E);
    wr(0x4013, 0xFF);
    // This second $4015 write comes after $4013, so the DMC starts with the 4081-byte length and
    // loops it.
    wr(0x4015, 0x1F);
}

TEST(ApuRing, FullRingDropsNewSamplesAndKeepsTheOldOnesIntact) {
    // Reference: the same sound, pulled often enough never to fill the ring.
    power_on();
    start_busy_sound();
    std::vector<int16_t> reference;
    for (int k = 0; k < 700; k++) {
        run(1000);
        std::vector<int16_t> part = pull_all();
        reference.insert(reference.end(), part.begin(), part.end());
    }
    // The reference must be longer than the ring so that it covers every kept sample.
    ASSERT_GT(reference.size(), 16383u + 1000u);

    power_on();
    start_busy_sound();
    run(700000);
    // The ring holds at most 16383 samples, with write one slot behind read.
    EXPECT_EQ((apu.ring_read + 16383) & 0x3FFF, apu.ring_write);
    std::vector<int16_t> kept = pull_all();
    ASSERT_EQ(16383u, kept.size());
    // The kept samples are the oldest ones: later samples were dropped, not written over them.
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), reference.begin()));
    int16_t s;
    EXPECT_EQ(0u, zivek_audio_pull(&s, 1));

    // Sound goes on after the drain.
    run(1000);
    EXPECT_GT(pull_all().size(), 20u);
}

TEST(ApuRing, PullMovesAtMostMaxOldestFirst) {
    power_on();
    start_busy_sound();
    run(38000);
    // read starts at 0 after reset and about a thousand samples do not reach the end, so the
    // stored samples can be copied in one piece.
    size_t stored = (size_t)((apu.ring_write - apu.ring_read) & 0x3FFF);
    ASSERT_GT(stored, 1000u);
    std::vector<int16_t> expected(apu.ring + apu.ring_read, apu.ring + apu.ring_read + stored);

    int16_t buf[600];
    // A max of 0 moves nothing.
    EXPECT_EQ(0u, zivek_audio_pull(buf, 0));
    EXPECT_EQ(500u, zivek_audio_pull(buf, 500));
    EXPECT_TRUE(std::equal(buf, buf + 500, expected.begin()));
    std::vector<int16_t> rest = pull_all();
    ASSERT_EQ(stored - 500, rest.size());
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + 500));
}

TEST(ApuRing, IndicesWrapAroundTheEnd) {
    power_on();
    // Both indices start four slots before the end of the 16384-slot ring, so ten samples wrap
    // past it.
    apu.ring_write = apu.ring_read = 16380;
    run(38 * 10);
    std::vector<int16_t> v = pull_all();
    ASSERT_GE(v.size(), 9u);
    EXPECT_EQ(9807, v[0]);
    EXPECT_EQ(9758, v[1]);
    EXPECT_LT(apu.ring_write, 16u);
    EXPECT_EQ(apu.ring_write, apu.ring_read);
}

TEST(ApuRing, NonFiniteFilterInputGivesSilenceAndTheFilterRecovers) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        double ZivekApu::*field;
        double value;
    } cases[] = {
        {"sum NaN", &ZivekApu::sum, nan},
        {"previous output NaN", &ZivekApu::dc_prev_out, nan},
        {"previous input infinite", &ZivekApu::dc_prev_in, inf},
        {"sum minus infinity", &ZivekApu::sum, -inf},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        // Each poisoned field makes the first filter output non-finite, so that sample becomes 0
        // and the filter state is zeroed.
        apu.*c.field = c.value;  // as a loaded state could hold
        run(38 * 3);
        std::vector<int16_t> v = pull_all();
        ASSERT_GE(v.size(), 2u);
        EXPECT_EQ(0, v[0]);
        // The next sample meets the same held level with the filter zeroed, so it equals the first
        // sample after a reset.
        EXPECT_EQ(9807, v[1]);  // filter restarted on the held triangle level
        EXPECT_TRUE(std::isfinite(apu.dc_prev_out));
    }
}

// --- mixer ---------------------------------------------------------------------------

// The samples of `cycles` cycles after power-on with `setup` applied.
std::vector<int16_t> samples_with(const std::function<void()> &setup, uint64_t cycles) {
    power_on();
    setup();
    run(cycles);
    return pull_all();
}

TEST(ApuMixer, PulseMutes) {
    const std::vector<int16_t> silent = samples_with([] {}, 20000);
    // With shift 0 the target is twice the period: 0x400 doubles to 0x800 and mutes even with the
    // sweep off, while 0x3FF doubled stays within 0x7FF. Negate skips that check.
    const struct {
        const char *name;
        uint8_t sweep;
        uint16_t period;
        bool enabled;
        bool sounds;
    } cases[] = {
        {"target 0x800 mutes with the sweep off", 0x00, 0x400, true, false},
        {"negate lifts the target mute", 0x08, 0x400, true, true},
        {"target 0x7FF sounds", 0x00, 0x3FF, true, true},
        {"period 7 mutes", 0x08, 7, true, false},
        {"period 8 sounds", 0x08, 8, true, true},
        {"length 0 mutes", 0x08, 0x100, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> v = samples_with(
            [&] {
                wr(0x4015, c.enabled ? 0x01 : 0x00);
                wr(0x4000, 0xFF);  // duty 3 sounds from step 0; constant volume 15
                wr(0x4001, c.sweep);
                wr(0x4002, c.period & 0xFF);
                wr(0x4003, c.period >> 8);
            },
            20000);
        EXPECT_EQ(c.sounds, v != silent);
    }
}

// Uses the same formulas in the same float order as the mixer, so the results match it before the
// filter.
float tnd(int triangle, int noise, int dmc) {
    float t = (float)triangle / 8227.0f + (float)noise / 12241.0f;
    t += (float)dmc / 22638.0f;
    return t > 0.0f ? 159.79f / (1.0f / t + 100.0f) : 0.0f;
}

float pulse_mix(int p) { return p ? 95.88f / (8128.0f / (float)p + 100.0f) : 0.0f; }

TEST(ApuMixer, ConstantLevelsFollowTheFormulas) {
    // With every output held, each cycle mixes the same value and the first
    // sample is 0.995 of it, times the gain.
    const struct {
        const char *name;
        int pulse;  // both pulses at this constant volume, held high
        int triangle_step;
        int noise;
        int dmc;
    } cases[] = {
        {"triangle step 20", 0, 20, 0, 0},
        {"triangle at 0", 0, 15, 0, 0},
        {"dmc 127 and triangle 15", 0, 0, 0, 127},
        {"noise 9", 0, 0, 9, 0},
        {"two pulses at 15", 15, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> v = samples_with(
            [&] {
                // The triangle's counters stay 0, so the step set here holds.
                apu.triangle.step = (uint8_t)c.triangle_step;
                apu.dmc.output = (uint8_t)c.dmc;
                // With silence set, the DMC level stays at the value given here.
                apu.dmc.silence = 1;
                if (c.noise) {
                    apu.noise.length = 10;
                    apu.noise.constant_volume = 1;
                    apu.noise.volume = (uint8_t)c.noise;
                    apu.noise.lfsr = 0x0002;  // bit 0 clear, and it holds:
                    apu.noise.period = 0xFFFF;  // no shift within the test
                    apu.noise.timer = 0xFFFF;
                }
                for (ZivekPulse *p : {&apu.pulse1, &apu.pulse2}) {
                    if (!c.pulse) continue;
                    p->length = 10;
                    p->constant_volume = 1;
                    p->volume = (uint8_t)c.pulse;
                    p->duty = 3;
                    // Negate skips the target mute, and 0x7F0 is not below 8.
                    p->period = 0x7F0;
                    p->negate = 1;
                    p->timer = 0xFFFF;  // step 0 held
                }
            },
            38);
        // From reset, 38 NTSC cycles make exactly one sample.
        ASSERT_EQ(1u, v.size());
        // Steps 0-15 read 15 down to 0 and steps 16-31 read 0 up to 15.
        const int tri = c.triangle_step < 16 ? 15 - c.triangle_step : c.triangle_step - 16;
        double x = (double)(pulse_mix(2 * c.pulse) + tnd(tri, c.noise, c.dmc));
        // A constant input gives a first filter output of 0.995 x, and the cast truncates as the
        // ring's conversion does.
        EXPECT_EQ((int16_t)(40000.0 * (x * 0.995)), v[0]);
    }
}

}  // namespace
