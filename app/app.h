// The program around the runtime: start-up, the run and shut-down
// (main.cpp), the command line and the scripted-input file (cli.cpp), the
// per-frame hook with pacing, sound and the state callbacks (frame.cpp),
// events, hot keys, live input and quick skip (input.cpp), and the frame
// upload with its filters, presentation and screenshots (video.cpp).
//
// Plain file-scope state and free functions, all on the main thread.
#pragma once

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ppu/palette.h"
#include "ui.h"
#include "zivek.h"

// ---------------------------------------------------------------------------
// Run state, set by main (and the command line), read by the frame hook,
// the event pump and presentation.
// ---------------------------------------------------------------------------

// The buttons of the controller byte (zivek_pads), bit 0 the first the pad
// hands to the game.
enum PadButton : uint8_t {
    PAD_A = 0x01,
    PAD_B = 0x02,
    PAD_SELECT = 0x04,
    PAD_START = 0x08,
    PAD_UP = 0x10,
    PAD_DOWN = 0x20,
    PAD_LEFT = 0x40,
    PAD_RIGHT = 0x80,
};

constexpr size_t REPORT_SIZE = 300;       // a save or load report
constexpr size_t MESSAGE_SIZE = 256;      // the runtime's message buffers

extern bool headless;
extern bool no_audio;
extern int32_t frame_limit;
extern const char *screenshot_path;
extern const char *input_script_path;
extern FILE *ram_log;
extern const char *ram_log_path;  // the RAM log's file, for its messages
extern int32_t skip_at_frame;
extern int32_t save_state_at_frame;
extern const char *save_state_at_path;

extern int32_t *script_frames;
extern uint8_t *script_buttons;
extern size_t script_count;
extern size_t script_cursor;

extern SDL_Window *window;
extern SDL_Renderer *renderer;
extern SDL_AudioStream *audio_stream;
extern uint64_t frame_period_ns;
extern uint64_t next_frame_deadline;

// The calls the program makes for its clock, pacing, presentation, sound
// queue and fullscreen switch, and for the in-between picture: through
// this table, which holds SDL's and the runtime's own functions as the
// program starts (frame.cpp), so that the frame hook's tests run it on a
// clock of their own and watch what it presents and queues. A watcher that
// goes on into the real call keeps the entry it replaces and calls that.
struct AppPlatform {
    Uint64(SDLCALL *get_ticks_ns)(void);
    void(SDLCALL *delay_precise)(Uint64 ns);
    void(SDLCALL *delay)(Uint32 ms);
    bool(SDLCALL *render_present)(SDL_Renderer *renderer);
    bool(SDLCALL *set_window_fullscreen)(SDL_Window *window, bool fullscreen);
    bool(SDLCALL *put_audio_stream_data)(SDL_AudioStream *stream, const void *buf, int len);
    bool (*render_interpolated)(uint8_t *out, float t);
};
extern AppPlatform platform;

// What the command line leaves for main besides the run state above.
struct CommandLine {
    ZivekConfig config;          // interpret, trace_path, watch (region later)
    int32_t scale;               // window scale, default 3
    const char *rom_path;        // null: find_rom / the welcome screen
    const char *region_word;     // "--region" word, null when not given
    const char *load_state_path; // "--load-state" file, null when not given
    const char *ram_log_path;    // "--ram-log" file, opened after the checks
};

// The usage text, written whole to standard error.
void print_usage();

// Parses the arguments into the run state and `cl` (defaults first). Returns
// 0 when the run may go on, else the exit status (2) after the message has
// been printed.
int parse_command_line(int argc, char **argv, CommandLine *cl);

// Lenient decimal / hexadecimal conversion as the command line reads its
// numbers (leading white space, optional sign, digits up to the first other
// character, no digits give 0), but clamped into the 32-bit range instead
// of overflowing.
int32_t parse_int32(const char *text);
int32_t parse_hex32(const char *text);

// Scans one line of a scripted-input file. Returns false for a line that
// is skipped; else stores the frame and the controller byte.
bool parse_script_line(const char *line, int32_t *frame, uint8_t *buttons);

// Reads the whole scripted-input file into the script arrays. False when
// the file cannot be opened (or the arrays cannot grow).
bool read_input_script(const char *path);

// Appends one script entry, growing the arrays (64 entries, then doubling).
bool append_script_entry(int32_t frame, uint8_t buttons);

// Frees the script arrays and empties them (used between tests).
void clear_input_script();

// The whole run, from the command line to shut-down; returns the exit
// status (main() in entry.cpp only hands its arguments on).
int quillmoor_main(int argc, char **argv);

// The exit status of a run started by the run command (scripts/run.sh sets
// RUN_COMMAND_VARIABLE in the environment) in a build without translated
// code, when the welcome screen has taken the supported release: the run
// command then translates it and starts the translated program.
constexpr int EXIT_TRANSLATE = 3;
constexpr const char *RUN_COMMAND_VARIABLE = "QUILLMOOR_RUN_COMMAND";

// ---------------------------------------------------------------------------
// Frame hook, pacing, sound and the state callbacks
// ---------------------------------------------------------------------------

extern uint8_t current_buttons;

void save_state_callback(void *arg);
void load_state_callback(void *arg);

// Scales n samples in place by volume percent (clamped into 0..100): the
// 32-bit product divided by 100, truncated toward zero.
void apply_volume(int16_t *samples, size_t n, int32_t volume);

// Appends the 2 KiB of internal RAM to the RAM log. The first write that
// fails is reported ("warning: ...") and ends the log, so that the blocks
// that are there stay one per frame.
void ram_log_append();

// Flushes and closes the RAM log at exit, reporting a failed last write.
void ram_log_close();

// Walks the script entries due at frame f in file order and returns the
// controller byte in force (current_buttons).
uint8_t advance_script(int32_t f);

// Rate control of the sound: the device plays at its own clock and the
// frames come at the system clock's, so the queue would drift empty or
// full. After each frame's samples the stream's frequency ratio is set from
// the queue's level, smoothed, against a target, so that the device takes
// the sound a fraction of a per cent faster or slower and the queue stays
// at the target. The sound unit's samples are queued unchanged.
struct RateControl {
    bool running;     // false until the first reading after the queue was empty
    double level;     // the queue's smoothed level, bytes
    double integral;  // the level's error summed over time, seconds of sound * seconds
    float ratio;      // the ratio last set, 1 at start
};
extern RateControl audio_rate;

// The ratio stays within 1 -/+ this: a pitch change of a tenth of a
// semitone at most, which comes on over seconds. A device 0.5 % slow needs
// 1 / 0.995 = 1.005025 just to be kept up with, and the queue needs some
// room beyond that to come back to its target.
constexpr double RATE_CONTROL_LIMIT = 0.006;

// The queue's target in bytes: the device's chunk (`chunk_frames` at
// `device_freq`, counted in the stream's 48000 Hz mono samples) and 45 ms
// of sound on top, which carry the device across a frame that comes late.
int rate_control_target(int chunk_frames, int device_freq);

// One frame's step: `queued` bytes are in the stream after the frame's
// samples, `target` is rate_control_target's, `restart` says that the queue
// was empty before the frame (the smoothing starts afresh from this
// reading; what was learnt of the device's clock stays), `seconds` is the
// frame period. Returns the new ratio (also kept in rc->ratio).
float rate_control_step(RateControl *rc, int queued, int target, bool restart, double seconds);

// ---------------------------------------------------------------------------
// Events, hot keys, live input and quick skip
// ---------------------------------------------------------------------------

extern SDL_Gamepad *gamepad;
extern bool hide_select_start;
extern char pending_state_path[STATE_PATH_SIZE];
// Whether pending_state_path is the "--save-state-at" file (else a slot's).
extern bool pending_state_is_command_line;
extern bool quick_skip_requested;
extern bool quick_skip_active;
extern int32_t quick_skip_start_frame;
extern uint8_t quick_skip_prev_buttons;

void pump_events(int32_t frame);
uint8_t read_live_buttons();
uint8_t quick_skip_update(int32_t frame, uint8_t buttons);

// Clears Left+Right and Up+Down pressed together.
uint8_t cancel_opposite_directions(uint8_t buttons);

// The controller byte of a keyboard state (indexed by scancode) and of the
// gamepad's buttons and left stick, before opposites are cancelled.
uint8_t keyboard_buttons(const bool *keys, int key_count);

// Opens the first connected gamepad when none is open (a gamepad that was
// connected before the game started sends no "added" event the pump sees).
void open_connected_gamepad();

// Formats the slot file of the current slot into pending_state_path and asks
// for the callback at the next safe point; refuses (with a report) a path
// that does not fit.
void request_slot_state(ZivekCallback callback);

// Handles one event as the pump does (after the GUI has seen it).
void handle_event(const SDL_Event *event, int32_t frame);

// ---------------------------------------------------------------------------
// Frame upload, filters, presentation and screenshots
// ---------------------------------------------------------------------------

extern SDL_Texture *frame_texture;
extern int32_t frame_texture_w;
extern int32_t frame_texture_h;

// The texture size a filter gives for an input of w x h indices.
void filtered_size(int32_t filter, int32_t w, int32_t h, int32_t *out_w, int32_t *out_h);

// Filters w x h colour indices into 32-bit XRGB8888 pixels, rows `pitch`
// pixels apart, of the size filtered_size gives.
void filter_image(int32_t filter, const uint8_t *in, int32_t w, int32_t h, uint32_t *out,
                  int32_t pitch);

// The picture rectangle for a render output of W x H pixels.
SDL_FRect picture_rect(int32_t W, int32_t H, bool integer_scale);

void upload_frame(const uint8_t *frame);
void upload_frame_sized(const uint8_t *image, int32_t width, int32_t height);
void present_frame();
void save_screenshot(const char *path);
