// The sound unit with the real picture unit: the extra lines of "Remove
// slowdown" give the CPU twice the cycles per frame but must not change the
// sound, its pitch or its pace.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "zivek.h"

namespace {

struct ToneRun {
    std::vector<int16_t> samples;
    std::vector<size_t> per_frame;  // samples drained at each frame hook
    int frames = 0;
    int frame_limit = 0;
};

ToneRun current;

}  // namespace

// The frontend's part in this test: drain the ring each frame, stop after
// the frame limit.
void frame_hook() {
    int16_t buf[4096];
    size_t n, total = 0;
    while ((n = zivek_audio_pull(buf, 4096)) != 0) {
        current.samples.insert(current.samples.end(), buf, buf + n);
        total += n;
    }
    current.per_frame.push_back(total);
    if (++current.frames >= current.frame_limit) zivek_cpu.quit = 1;
}

namespace {

ToneRun run_tone(bool remove_slowdown, int frames) {
    char err[256] = "";
    EXPECT_TRUE(zivek_load_ines(FIXTURE_DIR "/apu_tone.nes", err, sizeof err)) << err;
    EXPECT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
    current = ToneRun();
    current.frame_limit = frames;
    zivek_memory.wram[0] = 0;  // tone mode, 440 Hz
    zivek_memory.wram[1] = 253;
    zivek_memory.wram[2] = 0;
    ZivekConfig config{true, nullptr, -1, REGION_NTSC};
    zivek_init(&config);
    zivek_set_overclock(remove_slowdown);
    zivek_run();
    return current;
}

TEST(ApuWithPicture, RemoveSlowdownKeepsTheSoundAndItsPace) {
    ToneRun plain = run_tone(false, 60);
    uint64_t plain_cycles = zivek_cpu.cycles;
    ToneRun fast = run_tone(true, 60);
    uint64_t fast_cycles = zivek_cpu.cycles;

    // The CPU got nearly twice the cycles (the first frame has no extra lines).
    EXPECT_GT(fast_cycles, plain_cycles * 19 / 10);
    EXPECT_GT(zivek_ppu_overclock_cycles(), 0u);

    // The same sound, sample for sample, at the same pace: about 800 samples
    // per frame in both runs.
    ASSERT_GT(plain.samples.size(), 47000u);
    size_t common = std::min(plain.samples.size(), fast.samples.size());
    EXPECT_TRUE(std::equal(plain.samples.begin(), plain.samples.begin() + common, fast.samples.begin()));
    EXPECT_NEAR((double)plain.samples.size(), (double)fast.samples.size(), 6.0);
    for (size_t f = 2; f < fast.per_frame.size(); f++) EXPECT_NEAR(799.0, (double)fast.per_frame[f], 6.0) << f;
}

}  // namespace
