// The sound of the real program through SDL's disk audio driver while the
// preload library tests/e2e/audio_probe.c holds frames back: a frame that
// comes late must not leave a gap of silence inside a continuous tone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_tmpdir.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the program with `args` in `dir`, HOME in `dir`/home, and the extra
// NAME=VALUE entries of `env`; returns its exit status.
int run_program(const fs::path &dir, const std::vector<std::string> &args,
                const std::vector<std::string> &env) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int out = open("/dev/null", O_WRONLY);
        int err = open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        setenv("HOME", (dir / "home").c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        for (const std::string &e : env) putenv(strdup(e.c_str()));
        std::vector<char *> argv;
        argv.push_back((char *)QUILLMOOR_BIN);
        for (const std::string &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(QUILLMOOR_BIN, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs of more than 8 exact zero samples inside the tone: the device found
// the stream empty and played silence (the tone itself, a square wave
// through the DC filter, never holds 0). The tone begins with the first
// loud sample after the last half second without one (the fixture's silent
// second; the device's silence before the program's first samples and the
// sound unit's power-on click come before it; a gap that long inside the
// tone would leave less than the tone's length after it) and ends with the
// last loud sample.
struct ZeroRuns {
    size_t runs = 0;
    size_t shortest = 0;  // samples
    double tone_seconds = 0;
    std::string where;  // " at 1.23 s (456 samples)" for the first few
    std::vector<double> starts;  // seconds into the tone
};

ZeroRuns zero_runs(const std::vector<int16_t> &s) {
    ZeroRuns z;
    auto loud = [&](size_t i) { return std::abs((int)s[i]) >= 100; };
    size_t first = s.size(), last = 0, quiet = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (!loud(i)) {
            quiet++;
            continue;
        }
        if (quiet >= 24000) first = i;
        quiet = 0;
        last = i;
    }
    if (first >= last) return z;
    z.tone_seconds = (double)(last - first) / 48000.0;
    size_t run = 0;
    for (size_t i = first; i <= last; i++) {
        if (s[i] == 0) {
            run++;
            continue;
        }
        if (run > 8 && (z.shortest == 0 || run < z.shortest)) z.shortest = run;
        if (run > 8) z.starts.push_back((double)(i - run - first) / 48000.0);
        if (run > 8 && ++z.runs <= 6) {
            char text[64];
            snprintf(text, sizeof text, " at %.2f s (%zu samples)",
                     (double)(i - run - first) / 48000.0, run);
            z.where += text;
        }
        run = 0;
    }
    return z;
}

TEST(ZeroRunCount, FindsGapsInsideTheToneOnly) {
    std::vector<int16_t> s(30000, 0);         // the device's silence, then
    s.push_back(7000);                        // the power-on click,
    s.insert(s.end(), 48000, 0);              // the silent second,
    for (int i = 0; i < 48000 * 2; i++)       // two seconds of tone
        s.push_back(i % 109 < 54 ? 3000 : -3000);
    std::fill(s.begin() + 100000, s.begin() + 100009, 0);  // 9 zeros: a gap
    std::fill(s.begin() + 120000, s.begin() + 120008, 0);  // 8: not counted
    s.insert(s.end(), 5000, 0);               // the end of the run
    ZeroRuns z = zero_runs(s);
    EXPECT_EQ(z.runs, 1u) << z.where;
    EXPECT_EQ(z.shortest, 9u);
    EXPECT_NEAR(z.tone_seconds, 2.0, 0.01);
}

// The device's sound as written by the disk driver: 16-bit stereo, both
// channels equal; the left one.
std::vector<int16_t> left_channel(const fs::path &raw) {
    std::vector<int16_t> left;
    std::ifstream f(raw, std::ios::binary);
    int16_t frames[2048 * 2];
    while (f.read((char *)frames, sizeof frames) || f.gcount() > 0) {
        size_t n = (size_t)f.gcount() / 4;
        for (size_t i = 0; i < n; i++) left.push_back(frames[2 * i]);
    }
    return left;
}

// One run of the program on the probe's own clock with the late tone
// fixture: `frames` frames, the device `ppm` parts per million fast, the
// probe's NAME=VALUE settings `extra`. Keeps the probe's records and the
// device's sound; removes its folder.
struct ClockRun {
    int status = -1;
    std::string stderr_text;
    std::vector<std::string> what;  // the probe's records, in order
    std::vector<long long> at;
    std::vector<int> value;
    std::vector<int16_t> sound;
};

ClockRun run_on_clock(int frames, long ppm, const std::vector<std::string> &extra) {
    ClockRun r;
    // Ten minutes of the device's sound are 115 MB. They go to a folder in
    // memory where there is one: a write of the device's that waits for a
    // busy disk holds the clock back, and one that waits long enough makes
    // the probe give its clock up.
    std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/app_audio_e2e_XXXXXX"
                                                     : "/tmp/app_audio_e2e_XXXXXX";
    if (!mkdtemp(tmpl.data())) return r;
    fs::path dir = tmpl;
    fs::path data = dir / "home/.local/share/quillmoor-recomp/quillmoor";
    fs::create_directories(data);
    // The smallest window on black bars: the picture costs least, and the
    // run is over sooner (its course on the clock is the same).
    std::ofstream(data / "settings.ini") << "fullscreen=0\nframe_interp=0\nbezel=2\n";
    fs::path out = dir / "tone.raw", probe_log = dir / "probe.log";
    const char *asan = getenv("ASAN_OPTIONS");
    std::vector<std::string> env = {
        "SDL_VIDEO_DRIVER=offscreen", "SDL_AUDIO_DRIVER=disk",
        "SDL_AUDIO_DISK_OUTPUT_FILE=" + out.string(), "SDL_AUDIO_DISK_TIMESCALE=0",
        "LD_PRELOAD=" AUDIO_PROBE, "AUDIO_PROBE_CLOCK=own",
        "AUDIO_PROBE_DEVICE_PPM=" + std::to_string(ppm),
        "AUDIO_PROBE_FILE=" + probe_log.string(),
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0:detect_leaks=0"};
    env.insert(env.end(), extra.begin(), extra.end());
    r.status = run_program(dir, {"--scale", "1", "--frames", std::to_string(frames),
                                 FIXTURE_DIR "/app_tone_late.nes"},
                           env);
    r.stderr_text = read_file(dir / "stderr.txt");
    std::ifstream log(probe_log);
    std::string what;
    long long t;
    int value;
    while (log >> what >> t >> value) {
        r.what.push_back(what);
        r.at.push_back(t);
        r.value.push_back(value);
    }
    r.sound = left_channel(out);
    std::error_code e;
    fs::remove_all(dir, e);
    return r;
}

// The probe's records of a run, frame by frame: the queue's depth after
// each frame's samples (ms), the ratio set then (ppm off 1), and the
// frame's time on the clock.
struct Frames {
    std::vector<double> after_ms;
    std::vector<int> ratio_ppm;
    std::vector<long long> at;
    int stalls = 0, lost = 0;
    std::string lost_where;  // when and by which side the clock was given up
};

Frames frames_of(const ClockRun &r) {
    Frames f;
    for (size_t i = 0; i < r.what.size(); i++) {
        if (r.what[i] == "after") {
            f.after_ms.push_back(r.value[i] / 96.0);
            f.at.push_back(r.at[i]);
            f.ratio_ppm.push_back(0);
        }
        if (r.what[i] == "ratio" && !f.ratio_ppm.empty()) f.ratio_ppm.back() = r.value[i];
        if (r.what[i] == "stall") f.stalls++;
        if (r.what[i] == "clock-lost" && f.lost++ == 0)
            f.lost_where = " (at " + std::to_string(r.at[i] / 1e9) + " s on the clock, waiting: " +
                           (r.value[i] ? "the device)" : "the program)");
    }
    return f;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The queue's target with the disk driver's 1024-sample chunks at
// 48000 Hz: the chunk and 45 ms (2048 + 4320 bytes).
constexpr double TARGET_MS = 6368 / 96.0;
// The reading after a frame swings by the device's chunk (21.3 ms) with
// where in it the device stands; about that, the band leaves 10 ms below.
// Above it leaves 15 ms: the stream starts with its reserve of 60 ms
// ahead of the first frame, which puts the queue some 20 ms above its
// target, and a device 0.5 % slow, which needs a ratio of 1.005 to be
// kept up with, takes some 20 s to work that off with the 0.1 % left.
constexpr double BAND_BELOW_MS = 20, BAND_ABOVE_MS = 25;

bool in_band(double ms) { return ms >= TARGET_MS - BAND_BELOW_MS && ms <= TARGET_MS + BAND_ABOVE_MS; }
constexpr int RATIO_BOUND_PPM = 6000;
constexpr int SILENT_FRAMES = 60;  // the fixture's silent second

// Minutes of a steady tone on a device whose clock is off the program's:
// fast as a disk driver that sleeps too little, slow, off as a sound
// card's crystal, and exact. The stream's ratio follows the queue: no gap,
// no cleared queue, the queue at its target from the tenth second on, and
// the ratio within its bound, settled where it balances the device's
// clock.
//
// Two minutes in the suite: the ratio reaches its bound (a device 0.5 %
// off) and leaves it within the first seconds, and from the 30th second on
// it stays where it balances the device, so the minutes after the second
// take no other path of the controller (the last minute, which the test
// judges, starts half a minute after that); the test prints the figures it
// judges (the ratio's range and last-minute median, the queue's median)
// to compare with the ten-minute run, which is the longer run
// (APP_AUDIO_TONE_MINUTES=10, CTest label long). Two, three and ten
// minutes print the same range and queue median, and last-minute medians
// within 2 ppm of one another.
int tone_minutes() {
    const char *v = getenv("APP_AUDIO_TONE_MINUTES");
    const int n = v && *v ? atoi(v) : 0;
    return n >= 2 ? n : 2;
}

class AppAudioRate : public testing::TestWithParam<long> {};

TEST_P(AppAudioRate, MinutesOfToneKeepTheQueueAtItsTarget) {
    const long ppm = GetParam();
    const int minutes = tone_minutes();
    const int tone_frames = minutes * 3600;
    ClockRun r = run_on_clock(SILENT_FRAMES + tone_frames + 12, ppm, {});
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    Frames f = frames_of(r);
    EXPECT_EQ(f.lost, 0) << "the program and the device did not keep to the probe's clock"
                         << f.lost_where;
    ASSERT_GE(f.after_ms.size(), (size_t)(SILENT_FRAMES + tone_frames));

    ZeroRuns z = zero_runs(r.sound);
    // The minutes on the program's clock: the device's samples.
    EXPECT_GT(z.tone_seconds, (minutes * 60 - 1.0) * (1 + ppm / 1e6));
    EXPECT_EQ(z.runs, 0u) << "gaps of silence inside the tone:" << z.where;

    const size_t from = SILENT_FRAMES + 600;  // the tenth second of the tone
    std::vector<double> settled;
    int outside = 0, clears = 0, min_ratio = 1000000, max_ratio = -1000000;
    std::string first_outside;
    for (size_t i = 0; i < f.after_ms.size(); i++) {
        if (f.after_ms[i] > 24000 / 96.0) clears++;
        if (i < from) continue;
        min_ratio = std::min(min_ratio, f.ratio_ppm[i]);
        max_ratio = std::max(max_ratio, f.ratio_ppm[i]);
        if (!in_band(f.after_ms[i]) && outside++ == 0)
            first_outside = "frame " + std::to_string(i) + ": " + std::to_string(f.after_ms[i]) + " ms";
        if (i >= SILENT_FRAMES + 1800) settled.push_back(f.after_ms[i]);
    }
    EXPECT_EQ(clears, 0);
    EXPECT_EQ(outside, 0) << "queue readings outside " << TARGET_MS << " - " << BAND_BELOW_MS
                          << " / + " << BAND_ABOVE_MS << " ms, the first at " << first_outside;
    // Held at the target: the middle of the readings from the 30th second.
    EXPECT_NEAR(median(settled), TARGET_MS, 3.0);
    EXPECT_GE(min_ratio, -RATIO_BOUND_PPM);
    EXPECT_LE(max_ratio, RATIO_BOUND_PPM);
    // The last minute's ratio balances the device: 1 / (1 + ppm / 1e6).
    std::vector<double> last_minute;
    for (size_t i = f.ratio_ppm.size() - 3600; i < f.ratio_ppm.size(); i++)
        last_minute.push_back(f.ratio_ppm[i]);
    EXPECT_NEAR(median(last_minute), 1e6 / (1 + ppm / 1e6) - 1e6, 150);
    printf("%d minutes, device %+ld ppm: ratio %+d to %+d ppm, last minute's median %+.0f ppm; "
           "queue's median from the 30th second %.1f ms\n",
           minutes, ppm, min_ratio, max_ratio, median(last_minute), median(settled));
}

INSTANTIATE_TEST_SUITE_P(DeviceClocks, AppAudioRate, testing::Values(5000L, -5000L, 100L, 0L),
                         [](const testing::TestParamInfo<long> &p) {
                             return std::string(p.param < 0 ? "Slow" : p.param > 0 ? "Fast" : "Exact") +
                                    std::to_string(std::labs(p.param)) + "ppm";
                         });

// A stall of 200 ms in the sound queueing, once, 20 s into the run: more
// than the queue holds, so the device runs dry and the stream starts
// afresh with its reserve. Within a few seconds the queue is back in its
// band and stays there, with no further gap.
TEST(AppAudioRate, AStallOf200MsRecoversToTheBandWithinSeconds) {
    for (long ppm : {0L, 5000L}) {
        SCOPED_TRACE(std::to_string(ppm) + " ppm");
        const int stall_at = 1200;  // presents: only one in the run
        ClockRun r = run_on_clock(SILENT_FRAMES + 1800, ppm,
                                  {"AUDIO_PROBE_STALL_MS=200",
                                   "AUDIO_PROBE_STALL_EVERY=" + std::to_string(stall_at)});
        ASSERT_EQ(r.status, 0) << r.stderr_text;
        Frames f = frames_of(r);
        EXPECT_EQ(f.lost, 0) << f.lost_where;
        ASSERT_EQ(f.stalls, 1);
        ASSERT_GE(f.after_ms.size(), (size_t)(SILENT_FRAMES + 1800));
        // The stall's gap alone, 19 s into the tone: the device's silence
        // and the reserve's, which the few samples the resampler held back
        // may part in two.
        ZeroRuns z = zero_runs(r.sound);
        ASSERT_GE(z.runs, 1u);
        EXPECT_LE(z.runs, 2u) << z.where;
        for (double start : z.starts) {
            EXPECT_GT(start, 18.5) << z.where;
            EXPECT_LT(start, 19.5) << z.where;
        }

        // The last reading outside the band: within 5 s of the stall.
        long long stall_time = 0, last_outside = 0;
        for (size_t i = 0; i < r.what.size(); i++)
            if (r.what[i] == "stall") stall_time = r.at[i];
        for (size_t i = SILENT_FRAMES + 600; i < f.after_ms.size(); i++) {
            if (!in_band(f.after_ms[i])) last_outside = f.at[i];
            EXPECT_GE(f.ratio_ppm[i], -RATIO_BOUND_PPM);
            EXPECT_LE(f.ratio_ppm[i], RATIO_BOUND_PPM);
        }
        EXPECT_LT(last_outside - stall_time, 5000000000LL)
            << "the queue came back to its band " << (last_outside - stall_time) / 1e9
            << " s after the stall";
    }
}

// The tone (after a second of silence, so that the program's start-up is
// over) plays through the disk driver. The program and the device run on
// the probe's own clock: the program's ticks and delays and the device's
// 48000 Hz writes read one clock that moves only while both wait, so the
// program's own work takes no time on it and a busy machine (or a
// sanitizer build) gives the same run as an idle one. The probe holds the
// frame hook back for 30 ms of that clock at the start of the sound
// queueing of every 60th frame, as a late wake-up would: the queue must
// cover the 30 ms on top of the 16.6 ms frames and the device's 21.3 ms
// chunks. The pacing makes the time up afterwards (the deadline is less
// than 100 ms past). Any gap is a fault of the queueing.
TEST(AppAudio, LateFramesLeaveNoGapsInTheSound) {
    fs::path dir = make_test_folder("app_audio_e2e");
    ASSERT_FALSE(dir.empty());
    fs::path data = dir / "home/.local/share/quillmoor-recomp/quillmoor";
    fs::create_directories(data);
    std::ofstream(data / "settings.ini") << "fullscreen=0\nframe_interp=0\n";
    fs::path out = dir / "tone.raw", probe_log = dir / "probe.log";
    const char *asan = getenv("ASAN_OPTIONS");
    // 60 silent frames, then 312 frames (5.2 s) of tone with 5 stalls.
    int status = run_program(
        dir, {"--frames", "372", FIXTURE_DIR "/app_tone_late.nes"},
        {"SDL_VIDEO_DRIVER=offscreen", "SDL_AUDIO_DRIVER=disk",
         "SDL_AUDIO_DISK_OUTPUT_FILE=" + out.string(), "SDL_AUDIO_DISK_TIMESCALE=0",
         "LD_PRELOAD=" AUDIO_PROBE, "AUDIO_PROBE_CLOCK=own",
         "AUDIO_PROBE_FILE=" + probe_log.string(), "AUDIO_PROBE_STALL_MS=30",
         // A sanitizer build wants its runtime first among the libraries
         // (the probe comes before it here) and would report the graphics
         // libraries SDL has unloaded at exit.
         std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
             ":verify_asan_link_order=0:detect_leaks=0"});
    ASSERT_EQ(status, 0) << read_file(dir / "stderr.txt");

    // The probe's records: the stalls, whether the clock held, and how far
    // the program fell behind the clock from its 10th frame to the end
    // (shown with a gap; the pacing makes the stalls up).
    std::istringstream log(read_file(probe_log));
    std::string what;
    long long t, start = 0, end = 0;
    int value, stalls = 0, frames = 0, lost = 0;
    while (log >> what >> t >> value) {
        if (what == "stall") stalls++;
        if (what == "clock-lost") lost++;
        if (what != "before") continue;
        if (++frames == 10) start = t;
        end = t;
    }
    EXPECT_GE(stalls, 6) << "the probe did not stall the program";
    EXPECT_EQ(lost, 0) << "the program and the device did not keep to the probe's clock";
    double behind_ms = (double)(end - start) / 1e6 - (frames - 10) * 1000.0 / 60.0988;

    std::string raw = read_file(out);
    std::vector<int16_t> left(raw.size() / 4);
    for (size_t i = 0; i < left.size(); i++) memcpy(&left[i], raw.data() + i * 4, 2);
    ZeroRuns z = zero_runs(left);
    std::error_code e;
    fs::remove_all(dir, e);

    EXPECT_GT(z.tone_seconds, 5.0);
    EXPECT_EQ(z.runs, 0u) << "gaps of silence inside the tone:" << z.where
                          << " (the program fell " << behind_ms << " ms behind the clock)";
}

}  // namespace
