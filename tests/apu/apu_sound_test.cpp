// The sound unit inside a whole run: a small 6502 program (fixtures/
// apu_tone.s) programs the sound registers through the interpreter and the
// bus, and the frame hook drains the sample ring as the frontend does. The
// 48000 Hz signal that comes out is measured.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "apu_picture.h"
#include "zivek.h"

namespace {

std::vector<int16_t> samples;

void drain_ring() {
    int16_t buf[4096];
    size_t n;
    while ((n = zivek_audio_pull(buf, 4096)) != 0) samples.insert(samples.end(), buf, buf + n);
}

// Runs the fixture for `frames` frames in `mode` (see apu_tone.s) and
// returns what the ring gave.
void run_fixture(uint8_t mode, uint16_t period, int frames) {
    char err[256] = "";
    ASSERT_TRUE(zivek_load_ines(FIXTURE_DIR "/apu_tone.nes", err, sizeof err)) << err;
    ASSERT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
    apu_picture_reset();
    apu_picture.on_frame = drain_ring;
    apu_picture.quit_after = frames;
    samples.clear();
    zivek_memory.wram[0] = mode;
    zivek_memory.wram[1] = (uint8_t)period;
    zivek_memory.wram[2] = (uint8_t)(period >> 8);
    ZivekConfig config{true, nullptr, -1, REGION_NTSC};
    zivek_init(&config);
    zivek_run();
}

// Rising zero crossings, in fractional sample positions.
std::vector<double> rising_crossings(const std::vector<int16_t> &v, size_t from) {
    std::vector<double> at;
    for (size_t k = from + 1; k < v.size(); k++)
        if (v[k - 1] < 0 && v[k] >= 0) at.push_back((double)(k - 1) + -v[k - 1] / (double)(v[k] - v[k - 1]));
    return at;
}

struct ToneCase {
    uint16_t period;
};

class ApuTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ApuTone, PulseHasItsFrequencyAndTheMixerLevel) {
    const uint16_t period = GetParam().period;
    run_fixture(0, period, 120);  // two seconds
    ASSERT_GT(samples.size(), 95000u);

    const double expected_hz = 1789773.0 / (16.0 * (period + 1));
    std::vector<double> up = rising_crossings(samples, 9600);  // after 0.2 s
    ASSERT_GT(up.size(), 100u);
    double hz = (double)(up.size() - 1) / (up.back() - up.front()) * 48000.0;
    EXPECT_NEAR(1.0, hz / expected_hz, 0.005) << hz << " Hz, expected " << expected_hz;

    // The DC filter y[n] = 0.995 (y[n-1] + x[n] - x[n-1]) is undone sample by
    // sample to find the steps of the mixer's output: each rising edge of the
    // square wave is a step of one pulse at volume 15 in the mixer formula,
    // spread over at most two samples by the averaging.
    std::vector<double> steps;
    for (size_t k = 9600; k + 2 < samples.size(); k++) {
        auto dx = [&](size_t n) { return (samples[n] / 0.995 - samples[n - 1]) / 40000.0; };
        if (dx(k) > dx(k - 1) && dx(k) >= dx(k + 1) && dx(k) > 0.02)
            steps.push_back(dx(k - 1) + dx(k) + dx(k + 1));
    }
    ASSERT_GT(steps.size(), 100u);
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    double level = steps[steps.size() / 2];
    double expected_level = 95.88 / (8128.0 / 15 + 100);
    EXPECT_NEAR(expected_level, level, expected_level * 0.01);

    // 48000 samples per second, give or take the frame boundaries.
    EXPECT_NEAR(120 * 29781 * 48000.0 / 1789773.0, (double)samples.size(), 8.0);
}

INSTANTIATE_TEST_SUITE_P(Periods, ApuTone,
                         ::testing::Values(ToneCase{253},    // 440 Hz
                                           ToneCase{1016},   // 110 Hz
                                           ToneCase{100}),   // 1107 Hz
                         [](const ::testing::TestParamInfo<ToneCase> &info) {
                             return "period_" + std::to_string(info.param.period);
                         });

TEST(ApuSilence, SettlesAtZero) {
    run_fixture(1, 0, 60);
    ASSERT_GT(samples.size(), 47000u);
    EXPECT_EQ(9807, samples[0]);  // the held triangle level, as at power-on
    size_t nonzero = 0;
    for (size_t k = 4800; k < samples.size(); k++) nonzero += samples[k] != 0;
    EXPECT_EQ(0u, nonzero);
}

TEST(ApuFrameIrq, ReachesTheProgramAboutSixtyTimesASecond) {
    run_fixture(2, 0, 120);
    unsigned count = zivek_memory.ram[0x10] | zivek_memory.ram[0x11] << 8;
    // 120 frames of 29781 cycles hold 119 whole four-step sequences.
    EXPECT_EQ(119u, count);
}

}  // namespace
