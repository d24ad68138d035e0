// The frontend's pieces on their own: command line and number parsing, the
// scripted-input format and its file-order rule, the volume, quick skip,
// the keyboard mapping, the filters, the picture rectangle, screenshots and
// the headless frame hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "app.h"

namespace {

// Puts the frontend's run globals back to their start values, including the script, quick-skip,
// cheat and marker state and settings copied from default_settings, so a test does not depend on
// which test ran before it; tests and fixtures call it before touching any of them.
void reset_run_state() {
    headless = false;
    no_audio = false;
    frame_limit = 0;
    screenshot_path = nullptr;
    input_script_path = nullptr;
    ram_log = nullptr;
    skip_at_frame = 0;
    save_state_at_frame = 0;
    save_state_at_path = nullptr;
    clear_input_script();
    current_buttons = 0;
    quick_skip_requested = false;
    quick_skip_active = false;
    quick_skip_start_frame = 0;
    quick_skip_prev_buttons = 0;
    zivek_state_marker_bits = 0;
    memset(zivek_cheat_values, 0, sizeof zivek_cheat_values);
    settings = default_settings;
    zivek_pending_fn = nullptr;
    zivek_cpu.quit = 0;
}

// One command-line run: the exit status parse_command_line returned, the CommandLine it filled,
// and all it wrote to stderr.
struct Parsed {
    int status;
    CommandLine cl;
    std::string err;
};

// Prepends the program name as argv[0], so callers list only the options. It resets the globals
// first because the parser writes many results (headless, frame_limit, cheat values, settings)
// straight into them rather than into the CommandLine.
Parsed parse(std::vector<std::string> args) {
    reset_run_state();
    args.insert(args.begin(), "quillmoor");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The strings must outlive the parse result's pointers: keep them.
    static std::vector<std::vector<std::string>> keep;
    keep.push_back(args);
    std::vector<char *> kept;
    // The pointers come from the copy stored in keep, not from args. Growing keep moves its inner
    // vectors without moving their strings, so pointers handed out by earlier calls stay valid.
    for (std::string &a : keep.back()) kept.push_back(a.data());
    Parsed p;
    // Stderr is captured around the call so tests can compare the usage and error texts exactly.
    testing::internal::CaptureStderr();
    // argc counts the program name plus the options.
    p.status = parse_command_line((int)kept.size(), kept.data(), &p.cl);
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

// Both parsers skip leading spaces, take an optional sign, read digits until the first character
// that is not one, give 0 when there are none, and clamp to the int32_t range instead of wrapping.
// "0x10" reads as 0 in decimal (stopping at the x) but as 16 in hex; "abc" is 0 in decimal and
// 0xABC in hex. "2147483648", one past INT32_MAX, and the ten hex digits "ffffffffff" both clamp
// to INT32_MAX.
TEST(AppNumbers, LenientAndClampedInto32Bits) {
    struct Case {
        const char *text;
        int32_t dec, hex;
    } cases[] = {
        {"12", 12, 0x12},
        {"  7x", 7, 7},
        {"abc", 0, 0xABC},
        {"", 0, 0},
        {"-5", -5, -5},
        {"+9", 9, 9},
        {"99999999999", INT32_MAX, INT32_MAX},
        {"-99999999999", INT32_MIN, INT32_MIN},
        {"2147483648", INT32_MAX, INT32_MAX},
        {"0x10", 0, 16},
        {"ffffffffff", 0, INT32_MAX},
        {"0011", 11, 0x11},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse_int32(c.text), c.dec) << c.text;
        EXPECT_EQ(parse_hex32(c.text), c.hex) << c.text;
    }
}

// With only the program name the parse succeeds. There is no ROM path, the scale is 3, no watch
// address (-1), no trace and no interpreter, and headless and the frame limit keep their reset
// values.
TEST(AppCommandLine, Defaults) {
    Parsed p = parse({});
    EXPECT_EQ(p.status, 0);
    EXPECT_FALSE(p.cl.config.interpret);
    EXPECT_EQ(p.cl.config.trace_path, nullptr);
    EXPECT_EQ(p.cl.config.watch, -1);
    EXPECT_EQ(p.cl.scale, 3);
    EXPECT_EQ(p.cl.rom_path, nullptr);
    EXPECT_FALSE(headless);
    EXPECT_EQ(frame_limit, 0);
}

// Each list must fail with status 2 and a message that begins with the usage line. The lists cover
// an option missing its value, --save-state-at given its frame but not its path, a short option,
// the wrong case of a known option, and an unknown option after a ROM path. rfind(text, 0) == 0 is
// the "starts with" test.
TEST(AppCommandLine, UsageErrors) {
    const std::vector<std::vector<std::string>> bad = {
        {"--frames"},           {"--save-state-at", "5"}, {"-x"},
        {"--Headless"},         {"rom.nes", "--bogus"},   {"--trace"},
        {"--cheat"},            {"--ram-log"},
    };
    for (const auto &args : bad) {
        Parsed p = parse(args);
        EXPECT_EQ(p.status, 2) << args[0];
        EXPECT_EQ(p.err.rfind("usage: quillmoor [options] [rom.nes]\n", 0), 0u) << args[0];
    }
}

// The word after --frames is consumed as its value even though it looks like an option.
// parse_int32("--headless") is 0, and headless stays false because the word never reaches the
// option matcher.
TEST(AppCommandLine, ValuesAreTakenWhateverTheyLookLike) {
    Parsed p = parse({"--frames", "--headless"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(frame_limit, 0);
    EXPECT_FALSE(headless);
}

// All options at once, in a single line. The two bare words are both taken as ROM paths. --watch
// is read in hex, so "0011" becomes 0x11, and --save-state-at takes two words, a frame and a path.
// Some results land in the CommandLine, others in globals such as headless, frame_limit,
// skip_at_frame and settings.no_flicker.
TEST(AppCommandLine, Options) {
    Parsed p = parse({"a.nes", "--headless", "--frames", "100", "--interpret", "--trace", "t.txt",
                      "--watch", "0011", "--scale", "2", "--skip-at", "40", "--region", "pal",
                      "--save-state-at", "120", "s.sav", "--load-state", "l.sav", "--ram-log",
                      "r.bin", "--no-audio", "--no-flicker", "--input", "in.txt",
                      "--screenshot", "o.bmp", "b.nes"});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_STREQ(p.cl.rom_path, "b.nes");  // the last ROM path counts
    EXPECT_TRUE(headless);
    EXPECT_TRUE(no_audio);
    EXPECT_EQ(frame_limit, 100);
    EXPECT_TRUE(p.cl.config.interpret);
    EXPECT_STREQ(p.cl.config.trace_path, "t.txt");
    EXPECT_EQ(p.cl.config.watch, 0x11);
    EXPECT_EQ(p.cl.scale, 2);
    EXPECT_EQ(skip_at_frame, 40);
    EXPECT_STREQ(p.cl.region_word, "pal");
    EXPECT_EQ(save_state_at_frame, 120);
    EXPECT_STREQ(save_state_at_path, "s.sav");
    EXPECT_STREQ(p.cl.load_state_path, "l.sav");
    EXPECT_STREQ(p.cl.ram_log_path, "r.bin");
    EXPECT_TRUE(settings.no_flicker);
    EXPECT_STREQ(input_script_path, "in.txt");
    EXPECT_STREQ(screenshot_path, "o.bmp");
}

// Frame numbers go through parse_int32, so out-of-range values clamp to the int32_t limits rather
// than failing the parse.
TEST(AppCommandLine, OverflowingNumbersAreClamped) {
    Parsed p = parse({"--frames", "99999999999", "--skip-at", "-99999999999"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(frame_limit, INT32_MAX);
    EXPECT_EQ(skip_at_frame, INT32_MIN);
}

TEST(AppCommandLine, Cheats) {
    struct Case {
        const char *arg;
        int status;
        const char *err;
        int index, value;
    } cases[] = {
        {"invincible", 0, "", 0, 1},
        {"stage_select", 0, "", 3, 1},
        {"stage_select=7", 0, "", 3, 7},
        {"invincible=2", 2, "cheat 'invincible' takes 1..1\n", 0, 0},
        {"stage_select=0", 2, "cheat 'stage_select' takes 1..7\n", 3, 0},
        {"stage_select=8", 2, "cheat 'stage_select' takes 1..7\n", 3, 0},
        {"stage_select=99999999999", 2, "cheat 'stage_select' takes 1..7\n", 3, 0},
        {"nope", 2, "unknown cheat 'nope'\n", 0, 0},
        {"invincible_x", 2, "unknown cheat 'invincible_x'\n", 0, 0},
    };
    for (const Case &c : cases) {
        Parsed p = parse({"--cheat", c.arg});
        EXPECT_EQ(p.status, c.status) << c.arg;
        EXPECT_EQ(p.err, c.err) << c.arg;
        EXPECT_EQ(zivek_cheat_values[c.index], c.value) << c.arg;
    }
    // Giving the same cheat twice keeps the later value.
    Parsed twice = parse({"--cheat", "stage_select=5", "--cheat", "stage_select=2"});
    EXPECT_EQ(twice.status, 0);
    EXPECT_EQ(zivek_cheat_values[3], 2);
}

// The save-state path must fit in STATE_PATH_SIZE bytes with its terminator. STATE_PATH_SIZE - 1
// characters pass, while one more is refused with status 2 and an error on stderr.
TEST(AppCommandLine, SaveStatePathThatDoesNotFitIsRefused) {
    std::string fits(STATE_PATH_SIZE - 1, 'a');
    EXPECT_EQ(parse({"--save-state-at", "1", fits}).status, 0);
    std::string too_long(STATE_PATH_SIZE, 'a');
    Parsed p = parse({"--save-state-at", "1", too_long});
    EXPECT_EQ(p.status, 2);
    EXPECT_NE(p.err.find("error: save-state path too long"), std::string::npos);
}

// A script line is a frame number, then optional button letters. A=0x01, B=0x02, s=0x04, S=0x08,
// U=0x10, D=0x20, L=0x40 and R=0x80, and any other letter is ignored. So "SUs" is 0x08|0x10|0x04 =
// 0x1C, and "abudlr" is 0. Repeated letters set their bit once, the letters may follow the number
// directly ("12A") or after a tab, and a comment, an empty line or a line starting with a letter
// is rejected.
TEST(AppScript, LineFormat) {
    struct Case {
        const char *line;
        bool ok;
        int32_t frame;
        uint8_t buttons;
    } cases[] = {
        {"# 100 A\n", false, 0, 0},   {"100\n", true, 100, 0},
        {"100 ABx\n", true, 100, 0x03}, {"100 SUs\n", true, 100, 0x1C},
        {"A 100\n", false, 0, 0},     {"\n", false, 0, 0},
        {"100 abudlr\n", true, 100, 0}, {"  -5 RLDU\n", true, -5, 0xF0},
        {"7 AAAA\n", true, 7, 0x01},  {"99999999999 B\n", true, INT32_MAX, 0x02},
        {"3\tS\n", true, 3, 0x08},    {"12A\n", true, 12, 0x01},
    };
    for (const Case &c : cases) {
        int32_t frame = 0;
        // The 0xEE start value shows that an accepted line always writes buttons, even when the
        // result is 0.
        uint8_t buttons = 0xEE;
        EXPECT_EQ(parse_script_line(c.line, &frame, &buttons), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(frame, c.frame) << c.line;
        EXPECT_EQ(buttons, c.buttons) << c.line;
    }
}

// The button word is read at most 31 characters long. With 31 x's first, the A falls past the
// limit and no button is set, though the line is still accepted.
TEST(AppScript, WordIsAtMost31Characters) {
    std::string line = "1 " + std::string(31, 'x') + "A\n";
    int32_t frame;
    uint8_t buttons;
    ASSERT_TRUE(parse_script_line(line.c_str(), &frame, &buttons));
    EXPECT_EQ(buttons, 0);
}

// Entries are used in file order and never sorted. advance_script(f) moves past each entry whose
// frame is at or before f and returns the last one passed. The entry for frame 5 is not reached
// until the frame-10 entry before it is due, so frames 1..9 give 0. At 10 both are due and the
// later one (0x02) wins, and at 100 both entries for that frame pass, leaving 0x20.
TEST(AppScript, FileOrderRule) {
    reset_run_state();
    append_script_entry(10, 0x01);
    append_script_entry(5, 0x02);
    append_script_entry(100, 0x10);
    append_script_entry(100, 0x20);
    for (int32_t f = 1; f < 10; f++) EXPECT_EQ(advance_script(f), 0) << f;
    EXPECT_EQ(advance_script(10), 0x02);   // both due: the later entry stays
    EXPECT_EQ(advance_script(99), 0x02);
    EXPECT_EQ(advance_script(100), 0x20);  // two entries for one frame
    EXPECT_EQ(advance_script(5000), 0x20); // the last entry holds to the end
}

// Entries at or before the first frame, including negative ones, are all due at frame 1, and the
// later one in the file wins.
TEST(AppScript, EarlyEntriesApplyAtTheFirstFrame) {
    reset_run_state();
    append_script_entry(-3, 0x80);
    append_script_entry(0, 0x40);
    EXPECT_EQ(advance_script(1), 0x40);
}

// The "# comment" line is skipped and "9 A" is parsed normally. The run of 127 x's is read as one
// piece that holds no frame number, so it is rejected, and the piece after it starts "55 R", which
// becomes the second entry with R = 0x80. Once the file is removed, reading it reports failure.
TEST(AppScript, ReadsLongLinesInPieces) {
    reset_run_state();
    const std::string file = testing::TempDir() + "app_test_script.txt";
    const char *path = file.c_str();
    FILE *f = fopen(path, "w");
    ASSERT_NE(f, nullptr);
    // 127 characters, then "55 R" as the start of the next piece.
    fprintf(f, "# comment\n9 A\n%s55 R\n", std::string(127, 'x').c_str());
    fclose(f);
    ASSERT_TRUE(read_input_script(path));
    ASSERT_EQ(script_count, 2u);
    EXPECT_EQ(script_frames[0], 9);
    EXPECT_EQ(script_frames[1], 55);
    EXPECT_EQ(script_buttons[1], 0x80);
    remove(path);
    EXPECT_FALSE(read_input_script(path));
}

// 200 entries go past the arrays' first capacity, and each value must survive the growth at its
// own index.
TEST(AppScript, ArraysGrowPastTheirFirstCapacity) {
    reset_run_state();
    for (int i = 0; i < 200; i++) ASSERT_TRUE(append_script_entry(i, (uint8_t)i));
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(script_frames[i], i);
        ASSERT_EQ(script_buttons[i], (uint8_t)i);
    }
}

// Each sample becomes sample * volume / 100, truncated toward zero. At 80, 1000 gives 800, -1
// (-0.8) gives 0, -32768 gives -26214 (from -26214.4) and 32767 gives 26213 (from 26213.6). A
// volume of 0 silences everything.
TEST(AppVolume, ScalesAndClamps) {
    int16_t s[] = {1000, -1, -32768, 32767};
    apply_volume(s, 4, 80);
    EXPECT_EQ(s[0], 800);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], -26214);
    EXPECT_EQ(s[3], 26213);
    int16_t z[] = {1000, -32768};
    apply_volume(z, 2, 0);
    EXPECT_EQ(z[0], 0);
    EXPECT_EQ(z[1], 0);
    // A volume above 100 must not wrap the samples.
    int16_t loud[] = {32767, -32768};
    // At 150 the products fall outside int16_t, so they clamp to 32767 and -32768.
    apply_volume(loud, 2, 150);
    EXPECT_EQ(loud[0], 32767);
    EXPECT_EQ(loud[1], -32768);
}

// --- rate control of the sound ---------------------------------------------------

TEST(AppRateControl, TargetIsTheDeviceChunkAnd45Ms) {
    // The target counts interleaved samples at 48000 Hz, 96 per millisecond, so the 4320 added is
    // 45 ms. The device's chunk is converted to that rate and doubled. 1024 frames at 44100 Hz
    // span 1024 * 48000 / 44100 = 1114 stream frames, or 2228 samples. 0 frames and 0 Hz fall back
    // to 1024 at 48000. 8192 frames would give 16384 + 4320 = 20704, which is held at 12000.
    struct Case {
        int frames, freq, target;
    } cases[] = {
        {1024, 48000, 2048 + 4320},  // SDL's chunk at 48000 Hz
        {512, 48000, 1024 + 4320},
        {1024, 44100, 2228 + 4320},  // 1024 frames at 44100 Hz: 1114 of the stream's samples
        {0, 0, 2048 + 4320},         // no device: SDL's chunk at 48000 Hz
        {8192, 48000, 12000},        // kept at half the 24000-byte bound
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.freq));
        EXPECT_EQ(rate_control_target(c.frames, c.freq), c.target);
    }
}

// A device whose clock is `drift` off the frames' takes 1024 samples at a
// time from a queue that every frame fills with one frame of sound; the
// ratio set after each frame decides how many of the queued samples the
// device's chunk takes. Ten minutes of frames, from a queue at its target.
struct DeviceRun {
    double worst_smoothed_ms = 0;    // the smoothed level's largest distance from the target
    double settled_smoothed_ms = 0;  // the same from the 30th second on
    double min_level_ms = 1e9, max_level_ms = 0;  // the readings from the 10th second on
    float min_ratio = 2, max_ratio = 0, last_ratio = 1;
    double largest_step = 0;  // of the ratio from one frame to the next
    int short_chunks = 0;     // chunks that found less than they take: a gap
};

// queue counts stream frames, and queued doubles it into interleaved samples, the unit the
// controller and target use. It starts one frame short of the target in frames because each loop
// adds a frame's sound before reading. At this period a frame makes about 798.7 frames of sound.
DeviceRun run_device(double drift) {
    const double period = 16639267e-9;
    const double made = 48000.0 * period;  // samples a frame
    const int target = rate_control_target(1024, 48000);
    const double target_ms = target / 96.0;
    RateControl rc{false, 0.0, 0.0, 1.0f};
    DeviceRun r;
    double queue = target / 2 - made;
    double device_clock = 0, next_chunk = 0;
    // With positive drift the device asks for its 1024-frame chunk more often than 48000 Hz would.
    const double chunk_period = 1024 / (48000.0 * (1 + drift));
    float ratio = 1;
    for (int f = 0; f < 36000; f++) {
        queue += made;
        int queued = (int)queue * 2;
        float last = ratio;
        // Only the first call passes restart, so the smoothed level starts from the first reading.
        ratio = rate_control_step(&rc, queued, target, f == 0, period);
        // rc.level is the smoothed queue level in samples, and dividing by 96 turns it into
        // milliseconds.
        double off = std::abs(rc.level / 96.0 - target_ms);
        r.worst_smoothed_ms = std::max(r.worst_smoothed_ms, off);
        if (f >= 1800) r.settled_smoothed_ms = std::max(r.settled_smoothed_ms, off);
        if (f >= 600) {
            r.min_level_ms = std::min(r.min_level_ms, queued / 96.0);
            r.max_level_ms = std::max(r.max_level_ms, queued / 96.0);
        }
        if (f > 0) r.largest_step = std::max(r.largest_step, std::abs((double)ratio - last));
        r.min_ratio = std::min(r.min_ratio, ratio);
        r.max_ratio = std::max(r.max_ratio, ratio);
        device_clock += period;
        // Every chunk whose time has come by the end of this frame is taken now. Each takes 1024 *
        // ratio queued frames, so a ratio below 1 drains the queue more slowly. A chunk that finds
        // too little empties the queue and counts as a gap.
        while (next_chunk <= device_clock) {
            double take = 1024 * (double)ratio;
            if (queue < take) {
                r.short_chunks++;
                queue = 0;
            } else {
                queue -= take;
            }
            next_chunk += chunk_period;
        }
    }
    r.last_ratio = ratio;
    return r;
}

// Each run covers ten minutes at about 60 frames a second, with the device 0.5 % fast, 0.5 % slow,
// 0.01 % fast and exact.
TEST(AppRateControl, HoldsTheQueueAtItsTargetWhateverTheDeviceClock) {
    const double target_ms = rate_control_target(1024, 48000) / 96.0;
    for (double drift : {0.005, -0.005, 0.0001, 0.0}) {
        SCOPED_TRACE("device off by " + std::to_string(drift * 100) + " %");
        DeviceRun r = run_device(drift);
        EXPECT_EQ(r.short_chunks, 0);
        // Smoothed, the level leaves its target by a few ms while the
        // correction learns the device's clock, and then keeps to it.
        EXPECT_LT(r.worst_smoothed_ms, 12);
        EXPECT_LT(r.settled_smoothed_ms, 1.5);
        // The reading swings with where the device stands in its chunk
        // (21.3 ms) and the frame (16.6 ms).
        EXPECT_GT(r.min_level_ms, target_ms - 20);
        EXPECT_LT(r.max_level_ms, target_ms + 20);
        EXPECT_GE(r.min_ratio, (float)(1 - RATE_CONTROL_LIMIT));
        EXPECT_LE(r.max_ratio, (float)(1 + RATE_CONTROL_LIMIT));
        // Not one frame's jitter: the ratio moves by 0.02 % at most a frame.
        EXPECT_LT(r.largest_step, 0.0002);
        // The ratio that balances the device's clock: 1 / (1 + drift).
        EXPECT_NEAR(r.last_ratio, 1 / (1 + drift), 0.0001);
    }
}

// For sign = 1 the queue sits 4800 samples (50 ms) above the target for 3600 frames at 1/60 s,
// which pushes the ratio to 1 + RATE_CONTROL_LIMIT; for -1 it goes to the lower bound. After a
// restart at the target the ratio must be back within 0.0002 of 1. That requires the integral to
// stop growing while the ratio is held at its bound.
TEST(AppRateControl, TheRatioKeepsToItsBoundAndDoesNotRunOnAfterIt) {
    const int target = rate_control_target(1024, 48000);
    for (int sign : {1, -1}) {
        SCOPED_TRACE(sign);
        RateControl rc{false, 0.0, 0.0, 1.0f};
        // A minute far off the target: the ratio stands at its bound.
        for (int f = 0; f < 3600; f++) rate_control_step(&rc, target + sign * 4800, target, false, 1 / 60.0);
        EXPECT_FLOAT_EQ(rc.ratio, (float)(1 + sign * RATE_CONTROL_LIMIT));
        // Back at the target (the queue started afresh), the correction that
        // stood at the bound all along has learnt nothing to hold on to.
        rate_control_step(&rc, target, target, true, 1 / 60.0);
        EXPECT_NEAR(rc.ratio, 1.0f, 0.0002);
        EXPECT_DOUBLE_EQ(rc.level, target);
    }
}

// Ten seconds 96 samples (1 ms) below the target drive the integral negative. A restart resets
// only the smoothed level to the new reading and keeps the integral, so the ratio stays below 1
// even with the queue exactly on target.
TEST(AppRateControl, ARestartKeepsWhatWasLearntOfTheDeviceClock) {
    RateControl rc{false, 0.0, 0.0, 1.0f};
    const int target = rate_control_target(1024, 48000);
    for (int f = 0; f < 600; f++) rate_control_step(&rc, target - 96, target, false, 1 / 60.0);
    double integral = rc.integral;
    EXPECT_LT(integral, 0);
    float ratio = rate_control_step(&rc, target, target, true, 1 / 60.0);
    EXPECT_DOUBLE_EQ(rc.level, target);  // the smoothing starts from the reading
    EXPECT_DOUBLE_EQ(rc.integral, integral);
    EXPECT_LT(ratio, 1.0f);  // the device still takes the sound a little slower
}

class QuickSkip : public testing::Test {
  protected:
    // Every quick-skip test runs with headless set, and TearDown clears it again.
    void SetUp() override {
        reset_run_state();
        headless = true;
    }
    void TearDown() override { headless = false; }
};

// The injected buttons follow (frame / 3) mod 4, where 0 gives A, 2 gives Start, and 1 or 3 give
// nothing, so the pattern repeats every 12 frames whatever the start frame. For 1000 and 1001, 333
// mod 4 = 1 gives 0. For 1002 to 1004, 334 mod 4 = 2 gives Start (8). For 1008 to 1010, 336 mod 4
// = 0 gives A (1).
TEST_F(QuickSkip, InjectsAAndStartFixedToTheFrameNumber) {
    quick_skip_requested = true;
    std::vector<uint8_t> got;
    for (int32_t f = 1000; f <= 1011; f++) got.push_back(quick_skip_update(f, 0));
    std::vector<uint8_t> want = {0, 0, 8, 8, 8, 0, 0, 0, 1, 1, 1, 0};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(quick_skip_active);
}

// The skip started at 1000 is still running at 7000, 6000 frames on, and prints nothing. At 7001
// it ends, reports "start -> end" on stderr, and from then the live buttons (Left, 0x40) pass
// through unchanged.
TEST_F(QuickSkip, EndsAfter6000Frames) {
    quick_skip_requested = true;
    testing::internal::CaptureStderr();
    for (int32_t f = 1000; f <= 7000; f++) quick_skip_update(f, 0);
    EXPECT_TRUE(quick_skip_active);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(quick_skip_update(7001, 0x40), 0x40);
    EXPECT_FALSE(quick_skip_active);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quick skip: 1000 -> 7001\n");
}

// The skip starts at 1008, where the injected A (phase 0) replaces the live B. Buttons already
// down on the start frame are not new presses, and neither is B still held at 1009. At 1010 Right
// joins B: a newly pressed button ends the skip, and the live 0x82 is returned.
TEST_F(QuickSkip, NewPressEndsItButNotOnTheStartFrame) {
    quick_skip_requested = true;
    EXPECT_EQ(quick_skip_update(1008, 0x02), 0x01);  // pressed on the start frame
    EXPECT_TRUE(quick_skip_active);
    EXPECT_EQ(quick_skip_update(1009, 0x02), 0x01);  // held, not new
    EXPECT_TRUE(quick_skip_active);
    testing::internal::CaptureStderr();
    EXPECT_EQ(quick_skip_update(1010, 0x82), 0x82);  // Right is new
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quick skip: 1008 -> 1010\n");
    EXPECT_FALSE(quick_skip_active);
}

// Marker bit 0 (dialog_wait) does not stop the skip, while bit 1 (map) and bit 2 (gameplay) do.
// quick_skip_update reads the bits and clears them on each call, so a marker counts only for the
// frame it was set in.
TEST_F(QuickSkip, StopsAtTheMapOrGameplayMarker) {
    quick_skip_requested = true;
    quick_skip_update(50, 0);
    zivek_state_marker_bits = 1u << 0;  // dialog_wait: not a stop
    quick_skip_update(51, 0);
    EXPECT_TRUE(quick_skip_active);
    EXPECT_EQ(zivek_state_marker_bits, 0u);  // read and cleared every call
    zivek_state_marker_bits = 1u << 2;       // gameplay
    testing::internal::CaptureStderr();
    EXPECT_EQ(quick_skip_update(52, 0x04), 0x04);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quick skip: 50 -> 52\n");
    EXPECT_FALSE(quick_skip_active);
}

// With a stop marker present on the request frame, the request is consumed without starting a skip
// and without a message, and the live buttons pass through.
TEST_F(QuickSkip, RequestOnAStopFrameStartsNothing) {
    zivek_state_marker_bits = 1u << 1;  // map
    quick_skip_requested = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(quick_skip_update(300, 0x10), 0x10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(quick_skip_active);
    EXPECT_FALSE(quick_skip_requested);
}

// A second request while running moves the start frame to 5000, so the 6000-frame allowance runs
// from there and the skip is still active at 11000.
TEST_F(QuickSkip, RequestWhileRunningRestartsTheAllowance) {
    quick_skip_requested = true;
    quick_skip_update(100, 0);
    quick_skip_requested = true;
    quick_skip_update(5000, 0);
    EXPECT_EQ(quick_skip_start_frame, 5000);
    for (int32_t f = 5001; f <= 11000; f++) quick_skip_update(f, 0);
    EXPECT_TRUE(quick_skip_active);
}

// Each button has two keys (X or K for A, Z or J for B, and so on). Keys outside the mapping add
// nothing. cancel_opposite_directions clears a pair of opposite directions and leaves everything
// else: Left with D (Right) gives 0, Up with S (Down) leaves only X's A, and Up with Right keeps
// both as 0x90.
TEST(AppInput, KeyboardMappingAndOpposites) {
    struct Case {
        std::vector<SDL_Scancode> keys;
        uint8_t want;
    } cases[] = {
        {{SDL_SCANCODE_X}, 0x01},
        {{SDL_SCANCODE_K}, 0x01},
        {{SDL_SCANCODE_Z}, 0x02},
        {{SDL_SCANCODE_J}, 0x02},
        {{SDL_SCANCODE_RSHIFT}, 0x04},
        {{SDL_SCANCODE_BACKSPACE}, 0x04},
        {{SDL_SCANCODE_RETURN}, 0x08},
        {{SDL_SCANCODE_UP}, 0x10},
        {{SDL_SCANCODE_W}, 0x10},
        {{SDL_SCANCODE_DOWN}, 0x20},
        {{SDL_SCANCODE_S}, 0x20},
        {{SDL_SCANCODE_LEFT}, 0x40},
        {{SDL_SCANCODE_A}, 0x40},
        {{SDL_SCANCODE_RIGHT}, 0x80},
        {{SDL_SCANCODE_D}, 0x80},
        {{SDL_SCANCODE_LSHIFT, SDL_SCANCODE_SPACE, SDL_SCANCODE_TAB}, 0x00},
        {{SDL_SCANCODE_LEFT, SDL_SCANCODE_D}, 0x00},
        {{SDL_SCANCODE_UP, SDL_SCANCODE_S, SDL_SCANCODE_X}, 0x01},
        {{SDL_SCANCODE_UP, SDL_SCANCODE_RIGHT}, 0x90},
    };
    for (const Case &c : cases) {
        bool keys[SDL_SCANCODE_COUNT] = {};
        // The key array is indexed by scancode and passed with its length, in the same way SDL's
        // keyboard state is.
        for (SDL_Scancode k : c.keys) keys[k] = true;
        EXPECT_EQ(cancel_opposite_directions(keyboard_buttons(keys, SDL_SCANCODE_COUNT)), c.want)
            << SDL_GetScancodeName(c.keys[0]);
    }
}

// ----------------------------------------------------------------- video ---

std::vector<uint32_t> run_filter(int32_t filter, const std::vector<uint8_t> &in, int32_t w,
                                 int32_t h, int32_t *ow, int32_t *oh) {
    // The output is pre-filled with 0xDEADBEEF so that any pixel the filter fails to write shows
    // up as a mismatch. The output row stride passed is the filtered width.
    filtered_size(filter, w, h, ow, oh);
    std::vector<uint32_t> out((size_t)*ow * *oh, 0xDEADBEEF);
    filter_image(filter, in.data(), w, h, out.data(), *ow);
    return out;
}

// The expected pixel for a palette index: only the low six bits select the entry, and alpha is
// forced to 0xFF, as the filters do.
uint32_t col(uint8_t i) { return 0xFF000000u | nes_palette[i & 0x3F]; }

// None keeps the input size, Scale2x and Scale3x multiply it by 2 and 3, and CRT always yields
// 768x720 whatever the input size. Unknown filter numbers such as 7 and -1 size like None.
TEST(AppFilters, TextureSizes) {
    struct Case {
        int32_t filter, w, h, ow, oh;
    } cases[] = {
        {FILTER_NONE, 256, 240, 256, 240},   {FILTER_SCALE2X, 256, 240, 512, 480},
        {FILTER_SCALE3X, 256, 240, 768, 720}, {FILTER_CRT, 256, 240, 768, 720},
        {FILTER_NONE, 512, 480, 512, 480},   {FILTER_SCALE2X, 512, 480, 1024, 960},
        {FILTER_SCALE3X, 512, 480, 1536, 1440}, {FILTER_CRT, 512, 480, 768, 720},
        {7, 256, 240, 256, 240},             {-1, 512, 480, 512, 480},
    };
    for (const Case &c : cases) {
        int32_t ow, oh;
        filtered_size(c.filter, c.w, c.h, &ow, &oh);
        EXPECT_EQ(ow, c.ow) << c.filter;
        EXPECT_EQ(oh, c.oh) << c.filter;
    }
}

TEST(AppFilters, NoneAppliesThePaletteByLowSixBits) {
    // 0x21 | 0xC0 must give the same colour as 0x21, because the two high bits are dropped before
    // the palette lookup.
    std::vector<uint8_t> in = {0x00, 0x16, 0x2A, 0x21 | 0xC0};
    int32_t ow, oh;
    auto out = run_filter(FILTER_NONE, in, 2, 2, &ow, &oh);
    EXPECT_EQ(out[0], 0xFF626262u);
    EXPECT_EQ(out[1], 0xFFC72E00u);
    EXPECT_EQ(out[2], 0xFF43F611u);
    EXPECT_EQ(out[3], 0xFF53AEFFu);
}

// With every neighbour equal, no rule can pick a different colour, and that includes the border
// pixels, whose missing neighbours are taken from the image's edge.
TEST(AppFilters, UniformImagesStayUniform) {
    std::vector<uint8_t> in(8 * 6, 0x21);
    for (int32_t filter : {FILTER_SCALE2X, FILTER_SCALE3X}) {
        int32_t ow, oh;
        auto out = run_filter(filter, in, 8, 6, &ow, &oh);
        for (uint32_t p : out) ASSERT_EQ(p, col(0x21));
    }
}

// The output is 4x4, read row by row. For the 1 at (0,0), the edge repeats the pixel itself, so B
// = D = 1 and F = H = 0. B != H and D != F, so E0 = D = 1, E1 = 1 and E2 = 1 keep E, and E3 = F =
// 0 since H = F. The block becomes 1 1 / 1 0, and the zero pixels keep their colour because for
// each of them B = H or D = F.
TEST(AppFilters, Scale2xCorner) {
    std::vector<uint8_t> in = {1, 0, 0, 0};
    int32_t ow, oh;
    auto out = run_filter(FILTER_SCALE2X, in, 2, 2, &ow, &oh);
    std::vector<uint8_t> want = {1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; i++) EXPECT_EQ(out[i], col(want[i])) << i;
}

TEST(AppFilters, Scale2xEachCornerRule) {
    // The centre pixel E of a 3x3 image (A B C / D E F / G H I) with the
    // corners A, C, G and I at 4: each case makes one rule pick its
    // neighbour, or the B != H / D != F test keep all four at E.
    struct Case {
        const char *name;
        uint8_t b, d, f, h;
        uint8_t e0, e1, e2, e3;
    } cases[] = {
        {"E0 = D when D = B", 1, 1, 2, 3, 1, 0, 0, 0},
        {"E1 = F when B = F", 1, 2, 1, 3, 0, 1, 0, 0},
        {"E2 = D when D = H", 2, 1, 3, 1, 0, 0, 1, 0},
        {"E3 = F when H = F", 2, 3, 1, 1, 0, 0, 0, 1},
        {"B = H keeps E", 1, 1, 1, 1, 0, 0, 0, 0},
        {"B = H, D = B keeps E", 1, 1, 2, 1, 0, 0, 0, 0},
        {"D = F, B = F keeps E", 1, 2, 2, 2, 0, 0, 0, 0},
        {"two rules at once", 1, 1, 2, 2, 1, 0, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The 3x3 input in row order is A B C / D E F / G H I, with E = 0. Its 2x2 output block
        // sits at rows 2 and 3, columns 2 and 3 of the 6-wide output.
        std::vector<uint8_t> in = {4, c.b, 4, c.d, 0, c.f, 4, c.h, 4};
        int32_t ow, oh;
        auto out = run_filter(FILTER_SCALE2X, in, 3, 3, &ow, &oh);
        ASSERT_EQ(ow, 6);
        EXPECT_EQ(out[2 * ow + 2], col(c.e0));
        EXPECT_EQ(out[2 * ow + 3], col(c.e1));
        EXPECT_EQ(out[3 * ow + 2], col(c.e2));
        EXPECT_EQ(out[3 * ow + 3], col(c.e3));
    }
}

// The lone pixel's neighbours all match, so B = H and D = F and no rule fires; it stays a plain k
// by k block. The background pixels around it each have at most one differing neighbour, so they
// keep their own colour too.
TEST(AppFilters, SinglePixelStaysABlock) {
    std::vector<uint8_t> in(5 * 5, 0x0F);
    in[2 * 5 + 2] = 0x30;
    for (int32_t filter : {FILTER_SCALE2X, FILTER_SCALE3X}) {
        int32_t ow, oh;
        auto out = run_filter(filter, in, 5, 5, &ow, &oh);
        int32_t k = filter == FILTER_SCALE2X ? 2 : 3;
        for (int32_t y = 0; y < oh; y++)
            for (int32_t x = 0; x < ow; x++) {
                bool inside = x / k == 2 && y / k == 2;
                ASSERT_EQ(out[y * ow + x], col(inside ? 0x30 : 0x0F)) << x << "," << y;
            }
    }
}

TEST(AppFilters, Scale3xDiagonalEdge) {
    // A staircase: the rule rounds the corner of the pixel at (1, 1).
    //   1 1 0
    //   1 0 0
    //   0 0 0
    std::vector<uint8_t> in = {1, 1, 0, 1, 0, 0, 0, 0, 0};
    int32_t ow, oh;
    auto out = run_filter(FILTER_SCALE3X, in, 3, 3, &ow, &oh);
    // E = (1, 1) = 0 with B = 1, D = 1, F = 0, H = 0, A = 1, C = 0, G = 0, I = 0:
    // E0 = D (D = B); E1 = B (D = B and E != C? E = C = 0: no; B = F? no) = E;
    // E3 = E likewise; everything else E.
    std::vector<uint8_t> block = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    // Output rows 3 to 5 and columns 3 to 5 are the block made from source pixel (1, 1), visited
    // row by row through j.
    for (int j = 0; j < 9; j++) EXPECT_EQ(out[(3 + j / 3) * ow + 3 + j % 3], col(block[j])) << j;
    // E = (0, 1) = 1 with B = 1, D = 1 (clamped), F = 0, H = 0, C = 1, G = 0
    // (clamped), I = 0: B != H, D != F; E5 = F needs H = F and E != C, but
    // E = C: no; E7 = H since H = F and E != G; E8 = F since H = F.
    std::vector<uint8_t> left = {1, 1, 1, 1, 1, 1, 1, 0, 0};
    // Output rows 3 to 5 and columns 0 to 2 are the block made from source pixel (0, 1).
    for (int j = 0; j < 9; j++) EXPECT_EQ(out[(3 + j / 3) * ow + j % 3], col(left[j])) << j;
}

// On a uniform frame the CRT output repeats three row brightnesses, full, slightly dimmed and
// strongly dimmed, and each is constant across the row. Row 719 is the third of the last triple,
// so it has the dimmest value.
TEST(AppFilters, CrtScanlines) {
    std::vector<uint8_t> in(256 * 240, 0x20);
    int32_t ow, oh;
    auto out = run_filter(FILTER_CRT, in, 256, 240, &ow, &oh);
    ASSERT_EQ(ow, 768);
    ASSERT_EQ(oh, 720);
    for (int32_t x : {0, 100, 767}) {
        EXPECT_EQ(out[0 * ow + x], 0xFFFFFFFFu);
        EXPECT_EQ(out[1 * ow + x], 0xFFE5E5E5u);
        EXPECT_EQ(out[2 * ow + x], 0xFF6D6D6Du);
        EXPECT_EQ(out[719 * ow + x], 0xFF6D6D6Du);
    }
}

TEST(AppFilters, CrtSamplesTheSourceByPosition) {
    std::vector<uint8_t> in(512 * 480, 0x0F);
    for (int y = 0; y < 480; y++) in[y * 512 + 511] = 0x20;  // the last column
    int32_t ow, oh;
    auto out = run_filter(FILTER_CRT, in, 512, 480, &ow, &oh);
    // Column X takes source column floor(X * 512 / 768): 767 -> 511, 766 -> 510.
    EXPECT_EQ(out[767], 0xFFFFFFFFu);
    // Column 766 maps to source column 510, which is still background 0x0F.
    EXPECT_EQ(out[766], 0xFF000000u);
}

TEST(AppFilters, TextureSizeAndScaleModeFollowTheFilter) {
    // A renderer on a surface: enough to create the streaming texture.
    SDL_Surface *surface = SDL_CreateSurface(256, 240, SDL_PIXELFORMAT_XRGB8888);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    std::vector<uint8_t> image(512 * 480, 0x21);
    struct Case {
        int32_t filter, w, h, tw, th;
        SDL_ScaleMode mode;
    } cases[] = {
        {FILTER_NONE, 256, 240, 256, 240, SDL_SCALEMODE_NEAREST},
        {FILTER_SCALE2X, 256, 240, 512, 480, SDL_SCALEMODE_NEAREST},
        {FILTER_SCALE3X, 256, 240, 768, 720, SDL_SCALEMODE_NEAREST},
        {FILTER_CRT, 256, 240, 768, 720, SDL_SCALEMODE_LINEAR},
        {FILTER_SCALE3X, 256, 240, 768, 720, SDL_SCALEMODE_NEAREST},  // same size, mode set again
        {FILTER_CRT, 512, 480, 768, 720, SDL_SCALEMODE_LINEAR},
        {FILTER_NONE, 512, 480, 512, 480, SDL_SCALEMODE_NEAREST},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.filter) + " at " + std::to_string(c.w));
        settings.filter = c.filter;
        // upload_frame_sized sizes frame_texture through filtered_size for the current filter. The
        // scale mode is linear for CRT and nearest for the others, and it must be set again even
        // when the size is unchanged and the texture may be kept.
        upload_frame_sized(image.data(), c.w, c.h);
        ASSERT_NE(frame_texture, nullptr) << SDL_GetError();
        EXPECT_EQ(frame_texture_w, c.tw);
        EXPECT_EQ(frame_texture_h, c.th);
        float tw = 0, th = 0;
        ASSERT_TRUE(SDL_GetTextureSize(frame_texture, &tw, &th));
        EXPECT_EQ(tw, (float)c.tw);
        EXPECT_EQ(th, (float)c.th);
        SDL_ScaleMode mode;
        ASSERT_TRUE(SDL_GetTextureScaleMode(frame_texture, &mode));
        EXPECT_EQ(mode, c.mode);
    }
    // The globals the upload used are cleared so later tests do not see a destroyed renderer or
    // texture.
    SDL_DestroyTexture(frame_texture);
    frame_texture = nullptr;
    frame_texture_w = frame_texture_h = 0;
    SDL_DestroyRenderer(renderer);
    renderer = nullptr;
    SDL_DestroySurface(surface);
    settings = default_settings;
}

// The picture keeps the 256:240 shape and is centred. Without integer scaling it fills the
// limiting side: 800x600 gives 600 * 256 / 240 = 640 wide at x = 80. With integer scaling it takes
// the largest whole multiple that fits: in 800x600 the limit is min(3, 2) = 2, so 512x480 at (144,
// 60). In 1920x1080 it is 4, giving 1024x960 at (448, 60). At 200x150 not even 1x fits, so the
// free fit of 160x150 is used.
TEST(AppPresentation, PictureRectangle) {
    struct Case {
        int32_t W, H;
        bool integer;
        float x, y, w, h;
    } cases[] = {
        {800, 600, false, 80, 0, 640, 600},  {800, 600, true, 144, 60, 512, 480},
        {200, 150, false, 20, 0, 160, 150},  {200, 150, true, 20, 0, 160, 150},
        {256, 240, true, 0, 0, 256, 240},    {1920, 1080, true, 448, 60, 1024, 960},
        {1920, 1080, false, 384, 0, 1152, 1080},
    };
    for (const Case &c : cases) {
        SDL_FRect r = picture_rect(c.W, c.H, c.integer);
        EXPECT_FLOAT_EQ(r.x, c.x) << c.W << "x" << c.H;
        EXPECT_FLOAT_EQ(r.y, c.y) << c.W << "x" << c.H;
        EXPECT_FLOAT_EQ(r.w, c.w) << c.W << "x" << c.H;
        EXPECT_FLOAT_EQ(r.h, c.h) << c.W << "x" << c.H;
    }
}

TEST(AppScreenshot, WritesThePlainFrameAsA24BitBmp) {
    // (x + y) & 0x3F gives the sampled pixels differing palette indices, so a swapped row or
    // column would show.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 256; x++) zivek_ppu.frame[y][x] = (uint8_t)((x + y) & 0x3F);
    settings.filter = FILTER_CRT;  // ignored by screenshots
    const std::string shot = testing::TempDir() + "app_test_shot.bmp";
    const char *path = shot.c_str();
    // The screenshot is taken from zivek_ppu.frame through the palette at 256x240, with no filter
    // applied.
    save_screenshot(path);
    SDL_Surface *s = SDL_LoadBMP(path);
    ASSERT_NE(s, nullptr) << SDL_GetError();
    EXPECT_EQ(s->w, 256);
    EXPECT_EQ(s->h, 240);
    EXPECT_EQ(SDL_BITSPERPIXEL(s->format), 24);
    for (int y : {0, 7, 239})
        for (int x : {0, 100, 255}) {
            Uint8 r, g, b, a;
            ASSERT_TRUE(SDL_ReadSurfacePixel(s, x, y, &r, &g, &b, &a));
            uint32_t want = nes_palette[(x + y) & 0x3F];
            // The BMP has no alpha, so only red, green and blue are compared with the palette
            // entry.
            EXPECT_EQ((uint32_t)(r << 16 | g << 8 | b), want) << x << "," << y;
        }
    SDL_DestroySurface(s);
    remove(path);
    settings = default_settings;
}

TEST(AppScreenshot, FailedWriteIsReported) {
    testing::internal::CaptureStderr();
    // A path in a folder that does not exist cannot be opened; the failure is only reported on
    // stderr, starting with "screenshot failed: ".
    save_screenshot("/nonexistent-folder/shot.bmp");
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("screenshot failed: ", 0), 0u);
}

// ------------------------------------------------------- headless frame hook ---

class HeadlessHook : public testing::Test {
  protected:
    void SetUp() override {
        reset_run_state();
        headless = true;
    }
    // A test may open ram_log itself. It is closed here before reset_run_state drops the pointer.
    void TearDown() override {
        if (ram_log) fclose(ram_log);
        reset_run_state();
    }
    // frame_hook reads the frame number from zivek_ppu.frames, so each simulated frame sets that
    // first.
    void run_frame(uint64_t f) {
        zivek_ppu.frames = f;
        frame_hook();
    }
};

// The script entry at frame 3 drives pad 0 from frame 3 on. Each frame appends the 2048 bytes of
// zivek_memory.ram to ram_log, and byte 0x42 of each record must hold the value written just
// before that frame. Reaching frame_limit (4) sets zivek_cpu.quit on that frame only.
TEST_F(HeadlessHook, ScriptRamLogAndFrameLimit) {
    append_script_entry(3, 0x81);
    ram_log = tmpfile();
    frame_limit = 4;
    for (uint64_t f = 1; f <= 4; f++) {
        zivek_memory.ram[0x42] = (uint8_t)(0x50 + f);
        run_frame(f);
        EXPECT_EQ(zivek_pads[0], f >= 3 ? 0x81 : 0x00) << f;
        EXPECT_EQ(zivek_cpu.quit, f >= 4 ? 1 : 0) << f;
    }
    ASSERT_EQ(ftell(ram_log), 4 * 2048);
    rewind(ram_log);
    std::vector<uint8_t> log(4 * 2048);
    ASSERT_EQ(fread(log.data(), 1, log.size(), ram_log), log.size());
    for (int n = 0; n < 4; n++) EXPECT_EQ(log[n * 2048 + 0x42], 0x51 + n);
}

// The save is not done inside the hook. At exactly frame 120 the hook copies the path into
// pending_state_path, sets zivek_pending_fn to save_state_callback, and sets zivek_cpu.stop. The
// test clears stop itself afterwards.
TEST_F(HeadlessHook, SaveStateAtFrameAsksForTheSave) {
    save_state_at_frame = 120;
    const std::string path = testing::TempDir() + "some.sav";
    save_state_at_path = path.c_str();
    run_frame(119);
    EXPECT_EQ(zivek_pending_fn, nullptr);
    run_frame(120);
    EXPECT_EQ(zivek_pending_fn, &save_state_callback);
    EXPECT_EQ(std::string(pending_state_path), path);
    EXPECT_EQ(zivek_cpu.stop, 1);
    zivek_cpu.stop = 0;
}

// skip_at_frame starts a quick skip at that frame without any Tab request. The script entry at
// frame 0 supplies no buttons, so pad 0 shows only the injected ones.
TEST_F(HeadlessHook, SkipAtFrameFeedsTheInjectedButtons) {
    skip_at_frame = 12;
    append_script_entry(0, 0x00);
    run_frame(11);
    EXPECT_FALSE(quick_skip_active);
    run_frame(12);  // 12 / 3 = 4, 4 mod 4 = 0: A
    EXPECT_TRUE(quick_skip_active);
    EXPECT_EQ(zivek_pads[0], 0x01);
    run_frame(18);  // 6 mod 4 = 2: Start
    EXPECT_EQ(zivek_pads[0], 0x08);
}

// In headless runs the hook discards whatever sound the ring holds by moving the read index up to
// the write index.
TEST_F(HeadlessHook, DrainsTheSampleRing) {
    zivek_apu.ring_read = 0;
    zivek_apu.ring_write = 10000;
    run_frame(1);
    EXPECT_EQ(zivek_apu.ring_read, zivek_apu.ring_write);
}

// ------------------------------------------------------------ events ---

SDL_Event key_down(SDL_Scancode code, bool repeat = false) {
    SDL_Event e;
    // SDL_zero clears the whole event, so every field not set below is 0.
    SDL_zero(e);
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.scancode = code;
    e.key.repeat = repeat;
    return e;
}

// The frame number passed to handle_event appears in the quit message. F6 moves to the next state
// slot, and from 4 the next slot is 1. A repeat event from a held key is ignored.
TEST(AppEvents, HotKeys) {
    reset_run_state();
    settings.state_slot = 4;
    SDL_Event f6 = key_down(SDL_SCANCODE_F6);
    handle_event(&f6, 10);
    EXPECT_EQ(settings.state_slot, 1);
    SDL_Event repeat = key_down(SDL_SCANCODE_F6, true);
    handle_event(&repeat, 11);
    EXPECT_EQ(settings.state_slot, 1);  // a held key acts once
    handle_event(&f6, 12);
    EXPECT_EQ(settings.state_slot, 2);

    SDL_Event f5 = key_down(SDL_SCANCODE_F5);
    handle_event(&f5, 13);
    // F5 queues a save for the current slot (2) through the same pending-call route as the
    // headless save, with the path state_file_path builds for that slot.
    EXPECT_EQ(zivek_pending_fn, &save_state_callback);
    char want[STATE_PATH_SIZE];
    ASSERT_TRUE(state_file_path(2, want, sizeof want));
    EXPECT_STREQ(pending_state_path, want);
    SDL_Event f9 = key_down(SDL_SCANCODE_F9);
    handle_event(&f9, 14);  // the later request replaces the earlier one
    EXPECT_EQ(zivek_pending_fn, &load_state_callback);
    zivek_cpu.stop = 0;

    // Tab requests a quick skip only when settings.quick_skip is on; otherwise it is ignored.
    SDL_Event tab = key_down(SDL_SCANCODE_TAB);
    handle_event(&tab, 15);
    EXPECT_FALSE(quick_skip_requested);  // quick skip not enabled
    settings.quick_skip = 1;
    handle_event(&tab, 16);
    EXPECT_TRUE(quick_skip_requested);

    SDL_Event quit;
    SDL_zero(quit);
    quit.type = SDL_EVENT_QUIT;
    testing::internal::CaptureStderr();
    // A system quit request is logged with its frame number and sets zivek_cpu.quit.
    handle_event(&quit, 17);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quit requested by the system (SDL_EVENT_QUIT) at frame 17\n");
    EXPECT_EQ(zivek_cpu.quit, 1);
    reset_run_state();
}

// A virtual gamepad, connected before anything looks for one.
class VirtualGamepad : public testing::Test {
  protected:
    SDL_JoystickID id = 0;
    SDL_Joystick *joystick = nullptr;

    // The virtual joystick declares itself a gamepad with every standard axis and button, so SDL
    // maps it as a gamepad. It is also opened as a joystick so the test can set its inputs.
    void SetUp() override {
        reset_run_state();
        ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.name = "test pad";
        id = SDL_AttachVirtualJoystick(&desc);
        ASSERT_NE(id, 0u) << SDL_GetError();
        joystick = SDL_OpenJoystick(id);
        ASSERT_NE(joystick, nullptr);
    }
    // Closes the gamepad the code under test opened and clears the global, then the test's
    // joystick, detaches the virtual device and shuts SDL down.
    void TearDown() override {
        if (gamepad) SDL_CloseGamepad(gamepad);
        gamepad = nullptr;
        if (joystick) SDL_CloseJoystick(joystick);
        if (id) SDL_DetachVirtualJoystick(id);
        SDL_Quit();
    }
    // Releases every button, presses the listed ones, sets the left stick, and calls
    // SDL_UpdateJoysticks so the new state is visible before read_live_buttons reads it.
    uint8_t read_with(std::vector<SDL_GamepadButton> buttons, int16_t x, int16_t y) {
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; b++)
            SDL_SetJoystickVirtualButton(joystick, b, false);
        for (SDL_GamepadButton b : buttons) SDL_SetJoystickVirtualButton(joystick, b, true);
        SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_LEFTX, x);
        SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_LEFTY, y);
        SDL_UpdateJoysticks();
        return read_live_buttons();
    }
};

TEST_F(VirtualGamepad, AlreadyConnectedIsOpenedAndRead) {
    // A pad attached before the call must be found and opened.
    open_connected_gamepad();
    ASSERT_NE(gamepad, nullptr);
    struct Case {
        std::vector<SDL_GamepadButton> buttons;
        int16_t x, y;
        uint8_t want;
    } cases[] = {
        {{}, 0, 0, 0x00},
        {{SDL_GAMEPAD_BUTTON_SOUTH}, 0, 0, 0x01},
        {{SDL_GAMEPAD_BUTTON_WEST}, 0, 0, 0x02},
        {{SDL_GAMEPAD_BUTTON_EAST}, 0, 0, 0x02},
        {{SDL_GAMEPAD_BUTTON_BACK}, 0, 0, 0x04},
        {{SDL_GAMEPAD_BUTTON_START}, 0, 0, 0x08},
        {{SDL_GAMEPAD_BUTTON_DPAD_UP}, 0, 0, 0x10},
        {{SDL_GAMEPAD_BUTTON_DPAD_DOWN}, 0, 0, 0x20},
        {{SDL_GAMEPAD_BUTTON_DPAD_LEFT}, 0, 0, 0x40},
        {{SDL_GAMEPAD_BUTTON_DPAD_RIGHT}, 0, 0, 0x80},
        {{}, -16000, 16000, 0x00},  // exactly 16000 counts as centred
        {{}, -16001, 0, 0x40},
        {{}, 16001, 0, 0x80},
        {{}, 0, -16001, 0x10},
        {{}, 0, 16001, 0x20},
        {{SDL_GAMEPAD_BUTTON_DPAD_UP}, 0, 20000, 0x00},  // up and down cancel
    };
    // South gives A, West and East both give B, Back gives Select and Start gives Start, and the
    // d-pad gives the directions. The left stick counts only beyond 16000 either way, so exactly
    // ±16000 is centred. Up on the d-pad with the stick down cancel to nothing.
    for (const Case &c : cases)
        EXPECT_EQ(read_with(c.buttons, c.x, c.y), c.want) << c.x << "," << c.y;
}

// An added event opens the pad only while none is open, so a second arrival leaves the first one
// in place. A removed event closes the pad only when its id matches the open one, and the global
// is then set to null.
TEST_F(VirtualGamepad, AddedAndRemovedEvents) {
    SDL_Event added;
    SDL_zero(added);
    added.type = SDL_EVENT_GAMEPAD_ADDED;
    added.gdevice.which = id;
    handle_event(&added, 1);
    ASSERT_NE(gamepad, nullptr);
    SDL_Gamepad *first = gamepad;
    handle_event(&added, 2);  // one is open: further arrivals are ignored
    EXPECT_EQ(gamepad, first);
    SDL_Event removed = added;
    removed.type = SDL_EVENT_GAMEPAD_REMOVED;
    removed.gdevice.which = id + 1000;  // another gamepad
    handle_event(&removed, 3);
    EXPECT_EQ(gamepad, first);
    removed.gdevice.which = id;
    handle_event(&removed, 4);
    EXPECT_EQ(gamepad, nullptr);
}

}  // namespace
