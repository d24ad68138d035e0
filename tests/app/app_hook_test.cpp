// The interactive frame hook on a clock of the test's own: SDL's tick
// counter, its delays, the present, the fullscreen switch and the audio
// stream's input are replaced in the program's table of platform calls
// (AppPlatform), so pacing, the pause while the options window is open, the
// in-between frame, the sound queue and the state callbacks are checked to
// the nanosecond without a timed test. The picture goes to a software renderer on a surface, whose
// middle pixel each present records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "ui_test_util.h"

namespace {

// --- the fake clock and what the replaced calls saw --------------------------

uint64_t fake_now = 0;
std::vector<uint64_t> delays;         // SDL_DelayPrecise arguments
int short_delays = 0;                 // SDL_Delay calls
uint64_t put_cost = 0;                // time each SDL_PutAudioStreamData takes
void (*on_delay)(int count) = nullptr;  // called after each SDL_Delay

struct Present {
    uint64_t at;
    uint32_t middle;  // the picture's middle pixel, 0x00RRGGBB
    int32_t texture_w, texture_h;
};
std::vector<Present> presents;
SDL_Surface *target = nullptr;

struct FullscreenCall {
    SDL_Window *window;
    bool on;
};
std::vector<FullscreenCall> fullscreen_calls;

Uint64 SDLCALL fake_ticks_ns(void) { return fake_now; }
void SDLCALL fake_delay_precise(Uint64 ns) {
    delays.push_back(ns);
    fake_now += ns;
}
void SDLCALL fake_delay(Uint32 ms) {
    fake_now += (uint64_t)ms * 1000000;
    short_delays++;
    if (on_delay) on_delay(short_delays);
    // A pause that never ends fails the test instead of hanging it.
    if (short_delays >= 10000) {
        ADD_FAILURE() << "the pause did not end";
        menu_open = false;
        zivek_cpu.quit = 1;
    }
}
bool SDLCALL watched_render_present(SDL_Renderer *r) {
    SDL_FlushRenderer(r);
    Present p{fake_now, 0, frame_texture_w, frame_texture_h};
    Uint8 red = 0, green = 0, blue = 0, alpha = 0;
    if (target && SDL_ReadSurfacePixel(target, target->w / 2, target->h / 2, &red, &green, &blue, &alpha))
        p.middle = (uint32_t)(red << 16 | green << 8 | blue);
    presents.push_back(p);
    return SDL_RenderPresent(r);
}
bool SDLCALL fake_set_window_fullscreen(SDL_Window *w, bool on) {
    fullscreen_calls.push_back({w, on});
    return true;
}
bool SDLCALL watched_put_audio_stream_data(SDL_AudioStream *s, const void *buf, int len) {
    fake_now += put_cost;
    return SDL_PutAudioStreamData(s, buf, len);
}

// The in-between image: replaced too, so a test decides whether there is
// one and what it shows.
bool interp_available = false;
uint8_t interp_index = 0;
bool fake_render_interpolated(uint8_t *out, float t) {
    if (!interp_available || t != 0.5f) return false;
    memset(out, interp_index, 512 * 480);
    return true;
}

// In the table before the first test (after every file's start-up, so
// after the table's own).
struct FakePlatform : testing::Environment {
    void SetUp() override {
        platform = AppPlatform{fake_ticks_ns,          fake_delay_precise,           fake_delay,
                               watched_render_present, fake_set_window_fullscreen, watched_put_audio_stream_data,
                               fake_render_interpolated};
    }
};
testing::Environment *const fake_platform = testing::AddGlobalTestEnvironment(new FakePlatform);

constexpr uint64_t NTSC_PERIOD = 16639267;  // 1 s / 60.0988 in whole nanoseconds
constexpr uint64_t PAL_PERIOD = 19997200;   // 1 s / 50.007
constexpr int64_t MS = 1000000;

uint32_t rgb(uint8_t index) { return nes_palette[index & 0x3F]; }

// An interactive run's frame hook: a renderer on a 768x720 surface (the
// picture fills it), an audio stream with no device, no script, the menu
// closed, black bars around the picture.
class InteractiveHook : public testing::Test {
  protected:
    void SetUp() override {
        use_data_home(make_temp_folder() + "home");
        headless = false;
        frame_limit = 0;
        ram_log = nullptr;
        save_state_at_path = nullptr;
        clear_input_script();
        settings = default_settings;
        settings.bezel = BEZEL_BLACK;
        menu_open = false;
        quick_skip_requested = quick_skip_active = false;
        hide_select_start = false;
        current_buttons = 0;
        zivek_cpu.quit = 0;
        zivek_cpu.stop = 0;
        zivek_pending_fn = nullptr;
        target = SDL_CreateSurface(768, 720, SDL_PIXELFORMAT_XRGB8888);
        ASSERT_NE(target, nullptr) << SDL_GetError();
        renderer = SDL_CreateSoftwareRenderer(target);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        SDL_AudioSpec spec;
        spec.format = SDL_AUDIO_S16LE;
        spec.channels = 1;
        spec.freq = 48000;
        audio_stream = SDL_CreateAudioStream(&spec, &spec);
        ASSERT_NE(audio_stream, nullptr) << SDL_GetError();
        frame_period_ns = NTSC_PERIOD;
        fake_now = 1000 * MS;
        next_frame_deadline = fake_now + NTSC_PERIOD;
        delays.clear();
        presents.clear();
        fullscreen_calls.clear();
        short_delays = 0;
        put_cost = 0;
        on_delay = nullptr;
        interp_available = false;
        zivek_apu.ring_read = zivek_apu.ring_write = 0;
        audio_rate = RateControl{false, 0.0, 0.0, 1.0f};
        zivek_ppu.frames = 100;
        memset(zivek_ppu.frame, 0x16, sizeof zivek_ppu.frame);
    }
    void TearDown() override {
        if (frame_texture) SDL_DestroyTexture(frame_texture);
        frame_texture = nullptr;
        frame_texture_w = frame_texture_h = 0;
        if (renderer) SDL_DestroyRenderer(renderer);
        renderer = nullptr;
        if (target) SDL_DestroySurface(target);
        target = nullptr;
        if (audio_stream) SDL_DestroyAudioStream(audio_stream);
        audio_stream = nullptr;
        menu_open = false;
        on_delay = nullptr;
        settings = default_settings;
        zivek_apu.ring_read = zivek_apu.ring_write = 0;
    }
    // n samples waiting in the sound unit's ring.
    static void ring_holds(uint64_t n) {
        zivek_apu.ring_read = 0;
        zivek_apu.ring_write = n;
        for (uint64_t k = 0; k < n; k++) zivek_apu.ring[k] = (int16_t)(k * 37);
    }
    static int queued() { return SDL_GetAudioStreamQueued(audio_stream); }
    // Reads up to n samples from the stream as they were queued: at ratio 1
    // the stream hands its input out unchanged (the hook sets another).
    static int read_queued(int16_t *out, int n) {
        SDL_SetAudioStreamFrequencyRatio(audio_stream, 1.0f);
        return SDL_GetAudioStreamData(audio_stream, out, n * 2);
    }
};

// --- pacing ---------------------------------------------------------------------

TEST_F(InteractiveHook, PacingSleepsToTheDeadlineAndRestartsWhenLate) {
    // `ahead`: the deadline relative to the clock when the hook starts;
    // `sound`: how long queueing the frame's sound takes.
    struct Case {
        const char *name;
        uint64_t period;
        int64_t ahead;
        uint64_t sound;
        uint64_t slept;          // the sleep before the next frame
        int64_t next_from_entry;  // the next deadline, relative to the entry
    } cases[] = {
        {"on time", NTSC_PERIOD, 5 * MS, 0, 5 * MS, 5 * MS + NTSC_PERIOD},
        {"on time, PAL", PAL_PERIOD, 7 * MS, 0, 7 * MS, 7 * MS + PAL_PERIOD},
        // Late when the frame is presented: the schedule starts again from
        // now rather than running frames faster to catch up.
        {"late at the present", NTSC_PERIOD, -50 * MS, 0, 0, NTSC_PERIOD},
        {"late at the present, PAL", PAL_PERIOD, -3 * MS, 0, 0, PAL_PERIOD},
        // Late only after the sound: up to 100 ms the schedule keeps its
        // step, beyond that it restarts from now.
        {"sound made it 60 ms late", NTSC_PERIOD, 5 * MS, 65 * MS, 0, 5 * MS + NTSC_PERIOD},
        {"sound made it 100 ms late", NTSC_PERIOD, 5 * MS, 105 * MS, 0, 5 * MS + NTSC_PERIOD},
        {"sound made it 100 ms + 1 ns late", NTSC_PERIOD, 5 * MS, 105 * MS + 1, 0,
         105 * MS + 1 + NTSC_PERIOD},
        {"sound made it 150 ms late, PAL", PAL_PERIOD, 5 * MS, 155 * MS, 0, 155 * MS + PAL_PERIOD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frame_period_ns = c.period;
        const uint64_t entry = fake_now;
        next_frame_deadline = (uint64_t)((int64_t)entry + c.ahead);
        delays.clear();
        put_cost = c.sound;
        // The stream holds sound already, so the frame's samples are its
        // only put (an empty stream first gets the reserve of silence).
        const uint8_t held[64] = {};
        ASSERT_TRUE(SDL_PutAudioStreamData(audio_stream, held, sizeof held));
        ring_holds(800);
        frame_hook();
        uint64_t slept = 0;
        for (uint64_t d : delays) slept += d;
        EXPECT_EQ(slept, c.slept);
        EXPECT_EQ((int64_t)(next_frame_deadline - entry), c.next_from_entry);
        SDL_ClearAudioStream(audio_stream);
        fake_now = entry + 1000 * MS;
    }
}

TEST_F(InteractiveHook, FramesFollowOneAnotherOnePeriodApart) {
    for (uint64_t period : {NTSC_PERIOD, PAL_PERIOD}) {
        SCOPED_TRACE(period);
        frame_period_ns = period;
        const uint64_t first = fake_now + period;
        next_frame_deadline = first;
        for (int f = 0; f < 10; f++) {
            presents.clear();
            frame_hook();
            ASSERT_EQ(presents.size(), 1u);
            // Frame f is presented at once, then sleeps until its deadline.
            EXPECT_EQ(fake_now, first + f * period);
            EXPECT_EQ(next_frame_deadline, first + (f + 1) * period);
        }
    }
}

// The period main sets from the region the run ends up with: the ROM's
// header, or "--region". (A headless run: the period is set all the same.)
TEST(FramePeriod, FollowsTheRegionOfTheRun) {
    std::string rom = std::string(FIXTURE_DIR) + "/app_input.nes";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_file(rom, &bytes));
    bytes[9] |= 0x01;  // iNES: PAL
    std::string pal_rom = testing::TempDir() + "app_input_pal.nes";
    write_file(pal_rom, bytes);
    struct Case {
        std::vector<std::string> args;
        uint64_t period;
    } cases[] = {
        {{rom}, NTSC_PERIOD},
        {{"--region", "pal", rom}, PAL_PERIOD},
        {{pal_rom}, PAL_PERIOD},
        {{"--region", "ntsc", pal_rom}, NTSC_PERIOD},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"quillmoor", "--headless", "--frames", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string line;
        for (const std::string &a : args) line += a + " ";
        SCOPED_TRACE(line);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        frame_period_ns = 0;
        testing::internal::CaptureStderr();
        int status = quillmoor_main((int)args.size(), argv.data());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(frame_period_ns, c.period);
        clear_input_script();
        headless = false;
        frame_limit = 0;
        zivek_cpu.quit = 0;
    }
}

// --- the pause while the options window is open ------------------------------

void close_menu_at_5(int count) {
    if (count == 5) menu_open = false;
}
void quit_at_3(int count) {
    if (count == 3) zivek_cpu.quit = 1;
}

TEST_F(InteractiveHook, OpenOptionsWindowHoldsTheGameUntilItCloses) {
    zivek_pads[0] = 0xFF;
    menu_open = true;
    on_delay = close_menu_at_5;
    const uint64_t entry = fake_now;
    frame_hook();
    // Five passes of 16 ms, each presenting the frame again with the GUI.
    EXPECT_EQ(short_delays, 5);
    EXPECT_EQ(presents.size(), 6u);
    EXPECT_EQ(zivek_pads[0], 0x00);  // no player buttons while it is open
    // The schedule starts again after the pause instead of catching up.
    EXPECT_EQ(next_frame_deadline, entry + 5 * 16 * MS + NTSC_PERIOD);
    EXPECT_TRUE(delays.empty());

    // "Quit game" leaves the window open; the pause ends on the quit flag.
    menu_open = true;
    short_delays = 0;
    on_delay = quit_at_3;
    frame_hook();
    EXPECT_EQ(short_delays, 3);
    EXPECT_TRUE(menu_open);
    EXPECT_EQ(zivek_cpu.quit, 1);
}

TEST_F(InteractiveHook, ClosedOptionsWindowDoesNotPause) {
    frame_hook();
    EXPECT_EQ(short_delays, 0);
    EXPECT_EQ(presents.size(), 1u);
}

// --- the in-between frame -----------------------------------------------------

TEST_F(InteractiveHook, InterpolationShowsTheInBetweenImageThenTheRealFrame) {
    settings.frame_interp = true;
    interp_available = true;
    interp_index = 0x21;
    const uint64_t entry = fake_now;
    const uint64_t deadline = next_frame_deadline;
    frame_hook();
    ASSERT_EQ(presents.size(), 2u);
    // The in-between image at once, the real frame (doubled to 512x480)
    // half a frame period before the deadline.
    EXPECT_EQ(presents[0].middle, rgb(0x21));
    EXPECT_EQ(presents[0].at, entry);
    EXPECT_EQ(presents[1].middle, rgb(0x16));
    EXPECT_EQ(presents[1].at, deadline - NTSC_PERIOD / 2);
    for (const Present &p : presents) {
        EXPECT_EQ(p.texture_w, 512);
        EXPECT_EQ(p.texture_h, 480);
    }
    EXPECT_EQ(fake_now, deadline);

    // Without an in-between image (or with the window open) only the real
    // frame, at 256x240.
    presents.clear();
    interp_available = false;
    frame_hook();
    ASSERT_EQ(presents.size(), 1u);
    EXPECT_EQ(presents[0].middle, rgb(0x16));
    EXPECT_EQ(presents[0].texture_w, 256);

    presents.clear();
    interp_available = true;
    menu_open = true;
    on_delay = close_menu_at_5;
    short_delays = 0;
    frame_hook();
    ASSERT_GE(presents.size(), 1u);
    EXPECT_EQ(presents[0].middle, rgb(0x16));
    EXPECT_EQ(presents[0].texture_w, 256);
}

// --- sound ----------------------------------------------------------------------

// An empty stream (just opened, emptied, or run dry) gets 60 ms of silence
// (5760 bytes) ahead of the frame's samples; the 24000-byte bound counts it.
TEST_F(InteractiveHook, QueueOfMoreThan24000BytesIsDropped) {
    struct Case {
        int before;       // bytes already queued
        uint64_t samples;  // samples of this frame
        int after;
    } cases[] = {
        {0, 0, 0},            {0, 800, 5760 + 1600}, {0, 9120, 24000},     {0, 9121, 0},
        {64, 800, 64 + 1600}, {23000, 500, 24000},   {23000, 501, 0},      {30000, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " + " + std::to_string(c.samples) + " samples");
        SDL_ClearAudioStream(audio_stream);
        std::vector<uint8_t> old((size_t)c.before, 0);
        if (c.before) {
            ASSERT_TRUE(SDL_PutAudioStreamData(audio_stream, old.data(), c.before));
        }
        ring_holds(c.samples);
        frame_hook();
        EXPECT_EQ(queued(), c.after);
        EXPECT_EQ(zivek_apu.ring_read, zivek_apu.ring_write);  // the ring is drained
        next_frame_deadline = fake_now + NTSC_PERIOD;
    }
}

TEST_F(InteractiveHook, AnEmptyStreamGetsTheReserveAheadOfTheSamples) {
    settings.volume = 100;
    ring_holds(800);
    frame_hook();
    std::vector<int16_t> out(2880 + 800 + 1);
    ASSERT_EQ(read_queued(out.data(), (int)out.size()), (2880 + 800) * 2);
    for (int k = 0; k < 2880; k++) ASSERT_EQ(out[k], 0) << k;
    for (int k = 0; k < 800; k++) ASSERT_EQ(out[2880 + k], (int16_t)(k * 37)) << k;

    // Sound still queued: the next frame's samples follow it at once.
    const int16_t held[3] = {5, 6, 7};
    ASSERT_TRUE(SDL_PutAudioStreamData(audio_stream, held, sizeof held));
    ring_holds(800);
    frame_hook();
    out.assign(3 + 800 + 1, 0);
    ASSERT_EQ(read_queued(out.data(), (int)out.size()), (3 + 800) * 2);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[3 + 1], 37);

    // Paused with the options window open: nothing is queued, not even the
    // reserve, until the window closes; then the reserve and the samples.
    menu_open = true;
    short_delays = 0;
    on_delay = [](int count) {
        EXPECT_EQ(queued(), 0) << "during the pause";
        if (count >= 5) menu_open = false;
    };
    ring_holds(800);
    frame_hook();
    EXPECT_EQ(short_delays, 5);
    EXPECT_EQ(queued(), 5760 + 1600);
}

// After the frame's samples the stream's ratio is set from the queue's
// level against its target (6368 bytes with SDL's chunk of 1024 samples at
// 48000 Hz): above it the device takes the sound faster, below it slower,
// never beyond 0.6 %.
TEST_F(InteractiveHook, TheStreamsRatioFollowsTheQueue) {
    struct Case {
        int held;  // bytes queued before the frame's 1600
        float ratio;
    } cases[] = {
        {6368 - 1600, 1.0f},     // at the target
        {6368 - 1600 + 96, 1.0006f},  // 1 ms above: 0.6 per second
        {6368 - 1600 - 96, 0.9994f},
        {12000, 1.006f},          // far above: the bound
        {64, 0.994f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.held);
        audio_rate = RateControl{false, 0.0, 0.0, 1.0f};
        SDL_ClearAudioStream(audio_stream);
        SDL_SetAudioStreamFrequencyRatio(audio_stream, 1.0f);
        std::vector<uint8_t> old((size_t)c.held, 0);
        ASSERT_TRUE(SDL_PutAudioStreamData(audio_stream, old.data(), c.held));
        ring_holds(800);
        frame_hook();
        EXPECT_EQ(queued(), c.held + 1600);
        EXPECT_NEAR(SDL_GetAudioStreamFrequencyRatio(audio_stream), c.ratio, 0.00002f);
        next_frame_deadline = fake_now + NTSC_PERIOD;
    }
}

// With the ratio off 1 the stream's resampler holds the last few samples
// back, so a stream that has run dry still counts some bytes: it has
// nothing left to play and gets the reserve.
TEST_F(InteractiveHook, AStreamWithOnlyTheResamplersSamplesGetsTheReserve) {
    ASSERT_TRUE(SDL_SetAudioStreamFrequencyRatio(audio_stream, 1.003f));
    const int16_t held[4] = {100, 200, 300, 400};
    ASSERT_TRUE(SDL_PutAudioStreamData(audio_stream, held, sizeof held));
    ASSERT_EQ(SDL_GetAudioStreamAvailable(audio_stream), 0);
    ring_holds(800);
    frame_hook();
    EXPECT_EQ(queued(), 8 + 5760 + 1600);
}

// --- the load callback ------------------------------------------------------------

TEST_F(InteractiveHook, ALoadRestartsTheScheduleAndDropsTheQueuedSound) {
    char err[256];
    std::string rom = std::string(FIXTURE_DIR) + "/app_input.nes";
    ASSERT_TRUE(zivek_load_ines(rom.c_str(), err, sizeof err)) << err;
    ASSERT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
    ZivekConfig c{};
    c.watch = -1;
    zivek_init(&c);
    std::string path = testing::TempDir() + "hook_load.sav";
    ASSERT_TRUE(zivek_save_state(path.c_str(), err, sizeof err)) << err;

    std::vector<uint8_t> sound(4000, 0);
    ASSERT_TRUE(SDL_PutAudioStreamData(audio_stream, sound.data(), 4000));
    next_frame_deadline = fake_now - 3 * MS;
    snprintf(pending_state_path, sizeof pending_state_path, "%s", path.c_str());
    load_state_callback(nullptr);
    EXPECT_STREQ(toast_text, "Loaded slot 1");
    EXPECT_EQ(next_frame_deadline, fake_now + NTSC_PERIOD);
    EXPECT_EQ(queued(), 0);

    // A load that fails leaves both alone.
    ASSERT_TRUE(SDL_PutAudioStreamData(audio_stream, sound.data(), 4000));
    next_frame_deadline = fake_now - 3 * MS;
    std::string missing = testing::TempDir() + "no_such.sav";
    snprintf(pending_state_path, sizeof pending_state_path, "%s", missing.c_str());
    load_state_callback(nullptr);
    EXPECT_STREQ(toast_text, "Can't load slot 1: no save state in this slot");
    EXPECT_EQ(next_frame_deadline, fake_now - 3 * MS);
    EXPECT_EQ(queued(), 4000);
    remove(path.c_str());
}

// --- hot keys that reach SDL ------------------------------------------------------

SDL_Event key_down(SDL_Scancode code, bool repeat = false) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.scancode = code;
    e.key.repeat = repeat;
    return e;
}

TEST_F(InteractiveHook, F11SwitchesFullscreenBothWays) {
    SDL_Window *fake = reinterpret_cast<SDL_Window *>(0x1234);
    window = fake;
    settings.fullscreen = true;
    SDL_Event f11 = key_down(SDL_SCANCODE_F11);
    handle_event(&f11, 1);
    EXPECT_FALSE(settings.fullscreen);
    SDL_Event repeat = key_down(SDL_SCANCODE_F11, true);
    handle_event(&repeat, 2);  // a held key acts once
    EXPECT_FALSE(settings.fullscreen);
    handle_event(&f11, 3);
    EXPECT_TRUE(settings.fullscreen);
    ASSERT_EQ(fullscreen_calls.size(), 2u);
    EXPECT_EQ(fullscreen_calls[0].window, fake);
    EXPECT_FALSE(fullscreen_calls[0].on);
    EXPECT_EQ(fullscreen_calls[1].window, fake);
    EXPECT_TRUE(fullscreen_calls[1].on);
    // Neither F10 nor the window's own fullscreen events call it.
    SDL_Event f10 = key_down(SDL_SCANCODE_F10);
    handle_event(&f10, 4);
    SDL_Event left;
    SDL_zero(left);
    left.type = SDL_EVENT_WINDOW_LEAVE_FULLSCREEN;
    handle_event(&left, 5);
    EXPECT_FALSE(settings.fullscreen);
    EXPECT_EQ(fullscreen_calls.size(), 2u);
    window = nullptr;
}

// --- Select and Start after the gamepad toggled the menu ---------------------------

class GamepadHook : public InteractiveHook {
  protected:
    SDL_JoystickID id = 0;
    SDL_Joystick *joystick = nullptr;
    void SetUp() override {
        InteractiveHook::SetUp();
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
        open_connected_gamepad();
        ASSERT_NE(gamepad, nullptr);
    }
    void TearDown() override {
        if (gamepad) SDL_CloseGamepad(gamepad);
        gamepad = nullptr;
        if (joystick) SDL_CloseJoystick(joystick);
        if (id) SDL_DetachVirtualJoystick(id);
        InteractiveHook::TearDown();
        SDL_Quit();
    }
    void hold(std::vector<SDL_GamepadButton> buttons) {
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; b++) SDL_SetJoystickVirtualButton(joystick, b, false);
        for (SDL_GamepadButton b : buttons) SDL_SetJoystickVirtualButton(joystick, b, true);
        SDL_UpdateJoysticks();
        // The button events of the change are dropped: the test hands the
        // pump the one it means itself.
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    }
    // One frame of the hook; returns what the game got.
    uint8_t frame() {
        next_frame_deadline = fake_now + NTSC_PERIOD;
        frame_hook();
        return zivek_pads[0];
    }
};

TEST_F(GamepadHook, SelectAndStartReachTheGameAgainOnceBothAreReleased) {
    // Start pressed while Back is held opens the options window.
    hold({SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_START});
    SDL_Event start;
    SDL_zero(start);
    start.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    start.gbutton.which = id;
    start.gbutton.button = SDL_GAMEPAD_BUTTON_START;
    handle_event(&start, 1);
    ASSERT_TRUE(menu_open);
    ASSERT_TRUE(hide_select_start);
    menu_open = false;  // closed again (the window's Resume, say)

    struct Step {
        std::vector<SDL_GamepadButton> held;
        uint8_t game;  // what the game is given
        bool hidden;   // Select and Start still kept from it afterwards
    } steps[] = {
        {{SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_START, SDL_GAMEPAD_BUTTON_SOUTH}, 0x01, true},
        {{SDL_GAMEPAD_BUTTON_BACK}, 0x00, true},
        {{SDL_GAMEPAD_BUTTON_START}, 0x00, true},
        {{SDL_GAMEPAD_BUTTON_DPAD_UP}, 0x10, false},
        {{SDL_GAMEPAD_BUTTON_START}, 0x08, false},
        {{SDL_GAMEPAD_BUTTON_BACK}, 0x04, false},
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(n++);
        hold(s.held);
        EXPECT_EQ(frame(), s.game);
        EXPECT_EQ(hide_select_start, s.hidden);
    }
}

}  // namespace
