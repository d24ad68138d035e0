// The sound of the real program through SDL's disk audio driver while the
// preload library tests/e2e/audio_probe.c holds frames back: a frame that
// comes late must not leave a gap of silence inside a continuous tone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
