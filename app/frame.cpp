// The frame hook: once per emulated frame, called by the picture unit at
// line 241. Scripted input, the RAM log and "--save-state-at"; then events,
// buttons and quick skip, presentation (with the in-between frame), the
// pause while the options window is open, the window's save or load
// request, sound and pacing. Loads and saves only ever run later, at the
// run loop's safe point, through the two callbacks.
#include <cerrno>
#include <cstring>

#include "app.h"
#include "ui.h"

uint8_t current_buttons = 0;

AppPlatform platform = {SDL_GetTicksNS,        SDL_DelayPrecise,        SDL_Delay,
                        SDL_RenderPresent,     SDL_SetWindowFullscreen, SDL_PutAudioStreamData,
                        zivek_render_interpolated};

static uint8_t interp_frame[512 * 480];
static uint8_t doubled_frame[512 * 480];

constexpr size_t PULL_BATCH = 4096;
constexpr int AUDIO_QUEUE_LIMIT = 24000;          // bytes, 250 ms
constexpr uint64_t LATE_RESTART_NS = 100000000;   // 100 ms

void apply_volume(int16_t *samples, size_t n, int32_t volume) {
    if (volume < 0) volume = 0;
    if (volume > 100) volume = 100;
    for (size_t i = 0; i < n; i++) samples[i] = (int16_t)((int32_t)samples[i] * volume / 100);
}

uint8_t advance_script(int32_t f) {
    while (script_cursor < script_count && script_frames[script_cursor] <= f) {
        current_buttons = script_buttons[script_cursor];
        script_cursor++;
    }
    return current_buttons;
}

// Reports the RAM log's failed write once and ends the log.
static void ram_log_failed() {
    fprintf(stderr, "warning: error writing %s (%s); the RAM log ends here\n",
            ram_log_path ? ram_log_path : "the RAM log", strerror(errno));
    fclose(ram_log);
    ram_log = nullptr;
}

void ram_log_append() {
    if (!ram_log) return;
    if (fwrite(zivek_memory.ram, 1, sizeof zivek_memory.ram, ram_log) != sizeof zivek_memory.ram)
        ram_log_failed();
}

void ram_log_close() {
    if (!ram_log) return;
    if (fflush(ram_log) != 0 || ferror(ram_log)) {
        ram_log_failed();
        return;
    }
    bool closed = fclose(ram_log) == 0;
    ram_log = nullptr;
    if (!closed)
        fprintf(stderr, "warning: error writing %s (%s); the RAM log ends here\n",
                ram_log_path ? ram_log_path : "the RAM log", strerror(errno));
}

static void drop_samples() {
    int16_t buffer[PULL_BATCH];
    while (zivek_audio_pull(buffer, PULL_BATCH) != 0) {
    }
}

// Silence put ahead of a frame's samples whenever the stream holds nothing
// to play: just opened, just emptied (the queue bound below, a state load)
// or run dry. A frame brings only one frame's worth of sound (16.6 ms), and
// the device takes its samples in chunks of its own (1024 samples, 21.3 ms,
// by default), so without a reserve a frame that comes a little late finds
// the stream empty and the device plays a gap inside the sound. 60 ms cover
// a hold-up of 30 ms at any phase of the device's chunks with about 25 ms
// to spare; the rate control below then takes the queue down to its
// target over the next seconds.
constexpr int AUDIO_MARGIN_BYTES = 5760;  // 2880 samples, 60 ms

static void put_silence(int bytes) {
    static const int16_t silence[PULL_BATCH] = {};
    while (bytes > 0) {
        int chunk = bytes < (int)sizeof silence ? bytes : (int)sizeof silence;
        platform.put_audio_stream_data(audio_stream, silence, chunk);
        bytes -= chunk;
    }
}

RateControl audio_rate = {false, 0.0, 0.0, 1.0f};

constexpr int STREAM_RATE = ZIVEK_OUTPUT_RATE;  // the stream's samples a second
constexpr int STREAM_BYTES_PER_SECOND = 96000;
constexpr int DEFAULT_CHUNK_FRAMES = 1024;   // SDL's chunk at 48000 Hz
constexpr double TARGET_ABOVE_CHUNK = 0.045;  // seconds

// The level is smoothed over about a second, which averages out the
// saw-tooth of the frames' 16.6 ms against the device's chunks (the reading
// after a frame depends on where in its chunk the device stands; with
// 1024-sample chunks the pattern comes round about twice a second), so
// that the ratio does not follow one frame's jitter: it moves by about
// 0.01 % from one frame to the next. The correction is a proportional and
// integral one: the proportional part pulls the level back, the integral
// part learns how far the device's clock is off the frames' and holds the
// ratio there with the level at its target. The gains put the closed
// loop's two poles at 0.3 per second, critically damped: a device 0.5 %
// off moves the level by about 10 ms before the integral has taken it over,
// and the level is back at its target within about 15 seconds.
constexpr double RATE_SMOOTHING_SECONDS = 1.0;
constexpr double RATE_GAIN = 0.6;           // per second, on seconds of sound
constexpr double RATE_INTEGRAL_GAIN = 0.09;  // per second squared

int rate_control_target(int chunk_frames, int device_freq) {
    if (chunk_frames <= 0 || device_freq <= 0) {
        chunk_frames = DEFAULT_CHUNK_FRAMES;
        device_freq = STREAM_RATE;
    }
    int64_t chunk = (int64_t)chunk_frames * STREAM_RATE / device_freq * 2;
    int64_t target = chunk + (int64_t)(TARGET_ABOVE_CHUNK * STREAM_BYTES_PER_SECOND);
    // The 24000-byte bound must stay well above the target, or the level's
    // own swing would clear the queue.
    if (target > AUDIO_QUEUE_LIMIT / 2) target = AUDIO_QUEUE_LIMIT / 2;
    return (int)target;
}

float rate_control_step(RateControl *rc, int queued, int target, bool restart, double seconds) {
    if (restart || !rc->running) {
        rc->level = queued;
        rc->running = true;
    } else {
        rc->level += (queued - rc->level) * (seconds / RATE_SMOOTHING_SECONDS);
    }
    double error = (rc->level - target) / STREAM_BYTES_PER_SECOND;  // seconds of sound
    // The integral stays where it alone keeps the ratio within the bound,
    // and stops growing while the whole correction stands at the bound in
    // the same direction, so that it does not run on after a long stall or
    // a fill.
    double integral = rc->integral + error * seconds;
    double limit = RATE_CONTROL_LIMIT / RATE_INTEGRAL_GAIN;
    if (integral > limit) integral = limit;
    if (integral < -limit) integral = -limit;
    double correction = RATE_GAIN * error + RATE_INTEGRAL_GAIN * integral;
    if (!(correction > RATE_CONTROL_LIMIT && error > 0) && !(correction < -RATE_CONTROL_LIMIT && error < 0))
        rc->integral = integral;
    correction = RATE_GAIN * error + RATE_INTEGRAL_GAIN * rc->integral;
    if (correction > RATE_CONTROL_LIMIT) correction = RATE_CONTROL_LIMIT;
    if (correction < -RATE_CONTROL_LIMIT) correction = -RATE_CONTROL_LIMIT;
    rc->ratio = (float)(1.0 + correction);
    return rc->ratio;
}

// The target from the device's chunk, read once, when the first sound is
// queued: the question takes the device's lock, which its thread holds
// while it hands a chunk over.
static int device_target() {
    SDL_AudioSpec spec;
    int frames = 0;
    SDL_AudioDeviceID device = SDL_GetAudioStreamDevice(audio_stream);
    if (device == 0 || !SDL_GetAudioDeviceFormat(device, &spec, &frames)) return rate_control_target(0, 0);
    return rate_control_target(frames, spec.freq);
}

static int audio_target = 0;

static void queue_samples() {
    int16_t buffer[PULL_BATCH];
    size_t n;
    // Nothing to play: with the ratio off 1, SDL's resampler holds the last
    // few samples back, so the queue does not come down to 0 bytes when the
    // device has taken all it can; what the device can still take is 0.
    bool margin = audio_stream && SDL_GetAudioStreamAvailable(audio_stream) == 0;
    bool restart = false;
    while ((n = zivek_audio_pull(buffer, PULL_BATCH)) != 0) {
        if (!audio_stream) continue;
        if (margin) {
            put_silence(AUDIO_MARGIN_BYTES);
            margin = false;
            restart = true;
        }
        apply_volume(buffer, n, settings.volume);
        platform.put_audio_stream_data(audio_stream, buffer, (int)(n * sizeof buffer[0]));
    }
    if (!audio_stream) return;
    int queued = SDL_GetAudioStreamQueued(audio_stream);
    if (queued > AUDIO_QUEUE_LIMIT) {
        SDL_ClearAudioStream(audio_stream);
        return;
    }
    if (queued == 0) return;  // no sound this frame: the ratio stays
    if (audio_target == 0) audio_target = device_target();
    float ratio = rate_control_step(&audio_rate, queued, audio_target, restart,
                                    (double)frame_period_ns / 1e9);
    SDL_SetAudioStreamFrequencyRatio(audio_stream, ratio);
}

static void check_frame_limit(int32_t f) {
    if (frame_limit != 0 && f >= frame_limit) zivek_cpu.quit = 1;
}

static void wait_until(uint64_t deadline) {
    uint64_t now = platform.get_ticks_ns();
    if (now < deadline) platform.delay_precise(deadline - now);
}

// A "--save-state-at" state due at frame f is asked for at the next safe
// point.
static void request_due_save_state(int32_t f) {
    if (!save_state_at_path || save_state_at_frame != f) return;
    snprintf(pending_state_path, sizeof pending_state_path, "%s", save_state_at_path);
    pending_state_is_command_line = true;
    zivek_request_call(save_state_callback, nullptr);
}

// A headless frame: the quick skip by frame number, no picture, the sound
// dropped.
static void headless_frame(int32_t f) {
    if (skip_at_frame != 0 && skip_at_frame == f) quick_skip_requested = true;
    zivek_pads[0] = quick_skip_update(f, current_buttons);
    drop_samples();
    check_frame_limit(f);
}

// The controller byte of an interactive frame: the script's, else the live
// buttons (none while the options window is open), with Select and Start
// held back after they toggled the options window until both are let go.
static uint8_t interactive_buttons() {
    if (script_count > 0) return current_buttons;
    uint8_t b = menu_is_open() ? 0 : read_live_buttons();
    if (hide_select_start) {
        if ((read_live_buttons() & (PAD_SELECT | PAD_START)) == 0) hide_select_start = false;
        b &= (uint8_t)~(PAD_SELECT | PAD_START);
    }
    current_buttons = b;
    return b;
}

// A frame under the quick skip: the sound dropped, every eighth picture
// shown, the pacing started again from now.
static void quick_skip_frame(int32_t f) {
    drop_samples();
    if (f % 8 == 0) {
        upload_frame(zivek_framebuffer());
        present_frame();
    }
    next_frame_deadline = platform.get_ticks_ns() + frame_period_ns;
    check_frame_limit(f);
}

// Presentation: with interpolation the in-between picture at once and the
// real one half a frame period before the frame is due.
static void present_game_frame() {
    if (settings.frame_interp && !menu_is_open() && platform.render_interpolated(interp_frame, 0.5f)) {
        upload_frame_sized(interp_frame, 512, 480);
        present_frame();
        wait_until(next_frame_deadline - frame_period_ns / 2);
        const uint8_t *frame = zivek_framebuffer();
        for (int y = 0; y < 480; y++) {
            const uint8_t *row = frame + (y >> 1) * 256;
            uint8_t *out = doubled_frame + y * 512;
            for (int x = 0; x < 512; x++) out[x] = row[x >> 1];
        }
        upload_frame_sized(doubled_frame, 512, 480);
    } else {
        upload_frame(zivek_framebuffer());
    }
    present_frame();
}

// Pause: emulation stands still while the options window is open; the
// window goes on being drawn and its events handled. A pause that made the
// frame late starts the pacing again from now.
static void pause_while_options_open(int32_t f) {
    while (menu_is_open() && !zivek_cpu.quit) {
        platform.delay(16);
        pump_events(f);
        present_frame();
    }
    uint64_t now = platform.get_ticks_ns();
    if (next_frame_deadline < now) next_frame_deadline = platform.get_ticks_ns();
}

// The options window's save or load request, for the next safe point.
static void take_options_request() {
    int request = take_menu_request();
    if (request != 0) {
        request_slot_state(request == 1 ? save_state_callback : load_state_callback);
    }
}

// Pacing: waits for the frame's deadline and sets the next one a frame
// period on. A frame a little late keeps the beat; one later than
// LATE_RESTART_NS starts it again from now.
static void pace_frame() {
    uint64_t now = platform.get_ticks_ns();
    uint64_t base;
    if (now < next_frame_deadline) {
        uint64_t reading = platform.get_ticks_ns();
        if (reading < next_frame_deadline) platform.delay_precise(next_frame_deadline - reading);
        base = next_frame_deadline;
    } else if (now - next_frame_deadline <= LATE_RESTART_NS) {
        base = next_frame_deadline;
    } else {
        base = now;
    }
    next_frame_deadline = base + frame_period_ns;
}

void frame_hook() {
    int32_t f = (int32_t)(uint32_t)zivek_frame_count();

    zivek_set_overclock(settings.remove_slowdown);
    zivek_set_no_sprite_limit(settings.no_flicker);
    request_due_save_state(f);
    if (script_count > 0) {
        advance_script(f);
        zivek_pads[0] = current_buttons;
    }
    ram_log_append();

    if (headless) {
        headless_frame(f);
        return;
    }

    pump_events(f);
    zivek_pads[0] = quick_skip_update(f, interactive_buttons());
    if (quick_skip_active) {
        quick_skip_frame(f);
        return;
    }
    present_game_frame();
    pause_while_options_open(f);
    take_options_request();
    queue_samples();
    pace_frame();
    check_frame_limit(f);
}

static void report(const char *text) {
    if (headless)
        fprintf(stderr, "%s\n", text);
    else
        show_toast(text);
}

void save_state_callback(void *) {
    char message[MESSAGE_SIZE];
    // Room for the whole "--save-state-at" path, which the report names.
    char text[REPORT_SIZE + STATE_PATH_SIZE];
    if (!zivek_save_state(pending_state_path, message, sizeof message))
        snprintf(text, sizeof text, "Save failed: %s", message);
    else if (pending_state_is_command_line)
        snprintf(text, sizeof text, "Saved to %s", pending_state_path);
    else
        snprintf(text, sizeof text, "Saved to slot %d", (int)settings.state_slot);
    report(text);
}

void load_state_callback(void *) {
    char message[MESSAGE_SIZE];
    char text[REPORT_SIZE];
    if (zivek_load_state(pending_state_path, message, sizeof message)) {
        snprintf(text, sizeof text, "Loaded slot %d", (int)settings.state_slot);
        if (!headless) next_frame_deadline = platform.get_ticks_ns() + frame_period_ns;
        if (audio_stream) SDL_ClearAudioStream(audio_stream);
    } else {
        snprintf(text, sizeof text, "Can't load slot %d: %s", (int)settings.state_slot, message);
    }
    report(text);
}
