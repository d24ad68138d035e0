// Program entry: start-up, the log, SDL with the video-driver fall-back,
// the ROM, the runtime, and shut-down with the run statistics.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <io.h>
#define qm_dup2 _dup2
#define qm_fileno _fileno
#define qm_isatty _isatty
#else
#include <unistd.h>
#define qm_dup2 dup2
#define qm_fileno fileno
#define qm_isatty isatty
#endif

#include "app.h"
#include "ui.h"

SDL_Window *window = nullptr;
SDL_Renderer *renderer = nullptr;
SDL_AudioStream *audio_stream = nullptr;
uint64_t frame_period_ns = 0;
uint64_t next_frame_deadline = 0;

struct SdlFree {
    void operator()(char *p) const { SDL_free(p); }
};

static const char *const steam_env_vars[] = {
    "SteamGameId", "SteamAppId", "SteamClientLaunch", "SteamEnv",
    "STEAM_COMPAT_CLIENT_INSTALL_PATH", "STEAM_RUNTIME",
};
static const char *const reported_env_vars[] = {
    "XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DISPLAY", "SteamDeck", "SteamGameId",
    "SteamAppId", "SteamClientLaunch", "STEAM_RUNTIME", "GAMESCOPE_WAYLAND_DISPLAY",
    "SDL_VIDEO_DRIVER", "APPIMAGE", "PWD",
};
static const char *const video_driver_fallbacks[] = {nullptr, "x11", "wayland"};

constexpr int64_t LOG_RESTART_SIZE = 262144;

// Sends standard error to "quillmoor.log" in the data folder. The file is
// opened first and standard error redirected onto it only when that worked,
// so a failure leaves standard error as it was.
static void open_log_file() {
    if (qm_isatty(qm_fileno(stderr))) return;
    const char *folder = data_folder();
    if (!folder) return;
    char path[STATE_PATH_SIZE];
    int n = snprintf(path, sizeof path, "%squillmoor.log", folder);
    if (n < 0 || (size_t)n >= sizeof path) {
        fprintf(stderr, "warning: log path too long, logging to standard error\n");
        return;
    }
    SDL_PathInfo info;
    const char *mode = "a";
    if (SDL_GetPathInfo(path, &info) && info.size > (uint64_t)LOG_RESTART_SIZE) mode = "w";
    FILE *log = fopen(path, mode);
    if (!log) return;
    fflush(stderr);
    int redirected = qm_dup2(qm_fileno(log), qm_fileno(stderr));
    fclose(log);
    if (redirected < 0) return;
    setvbuf(stderr, nullptr, _IONBF, 0);
    SDL_Time now;
    SDL_DateTime dt;
    if (SDL_GetCurrentTime(&now) && SDL_TimeToDateTime(now, &dt, true))
        fprintf(stderr, "\n==== %04d-%02d-%02d %02d:%02d:%02d ====\n", dt.year, dt.month, dt.day,
                dt.hour, dt.minute, dt.second);
}

static void report_environment() {
    int version = SDL_GetVersion();
    fprintf(stderr, "Quillmoor Recomp %s on %s, SDL %d.%d.%d\n", "0.2.0", SDL_GetPlatform(),
            version / 1000000, version / 1000 % 1000, version % 1000);
    bool steam = false;
    for (const char *name : steam_env_vars)
        if (getenv(name)) steam = true;
    fprintf(stderr, "  started by Steam: %s\n", steam ? "yes" : "no");
    for (const char *name : reported_env_vars) {
        const char *value = getenv(name);
        if (value) fprintf(stderr, "  %s=%s\n", name, value);
    }
}

// The window size for a scale, kept within what a window can be: the
// command line's number is not checked, and 256 x N must not overflow.
static int window_side(int32_t base, int32_t scale) {
    int64_t side = (int64_t)base * scale;
    if (side < 1) side = 1;
    if (side > 32767) side = 32767;
    return (int)side;
}

// The largest window scale that fits into the primary display's usable
// area (at least 1); no limit when the display cannot be asked.
static int32_t display_scale_limit() {
    SDL_Rect usable;
    if (!SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable)) return INT32_MAX;
    int32_t most = SDL_min(usable.w / 256, usable.h / 240);
    return most < 1 ? 1 : most;
}

// The largest window scale whose pixels the renderer can still draw (its
// largest texture); no limit when the renderer names none.
static int32_t renderer_scale_limit() {
    int64_t max_size = SDL_GetNumberProperty(SDL_GetRendererProperties(renderer),
                                             SDL_PROP_RENDERER_MAX_TEXTURE_SIZE_NUMBER, 0);
    float density = SDL_GetWindowPixelDensity(window);
    if (max_size <= 0 || !(density > 0.0f)) return INT32_MAX;
    int32_t most = (int32_t)((double)max_size / (256.0 * density));
    return most < 1 ? 1 : most;
}

// Video with the fall-back through other drivers. True with `window` and
// `renderer` set. The window scale is kept between 1 and what the display
// and the renderer can show (a window far larger than the screen can bring
// down the graphics driver), with a note when it had to change.
static bool open_window(int32_t asked_scale) {
    int32_t scale = asked_scale;
    for (int k = 0; k < 3; k++) {
        const char *attempt = k == 0 ? "(default)" : video_driver_fallbacks[k];
        if (k > 0) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            SDL_SetHintWithPriority("SDL_VIDEO_DRIVER", video_driver_fallbacks[k],
                                    SDL_HINT_OVERRIDE);
        }
        if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
            fprintf(stderr, "video driver %s: %s\n", attempt, SDL_GetError());
            continue;
        }
        const char *driver = SDL_GetCurrentVideoDriver();
        if (!driver) driver = attempt;
        scale = SDL_clamp(asked_scale, 1, display_scale_limit());
        window = SDL_CreateWindow("Quillmoor", window_side(256, scale), window_side(240, scale),
                                  SDL_WINDOW_RESIZABLE);
        if (!window) {
            fprintf(stderr, "video driver %s: window: %s\n", driver, SDL_GetError());
            continue;
        }
        renderer = SDL_CreateRenderer(window, nullptr);
        if (!renderer) {
            fprintf(stderr, "video driver %s: renderer: %s; trying software\n", driver,
                    SDL_GetError());
            renderer = SDL_CreateRenderer(window, "software");
            if (!renderer) {
                fprintf(stderr, "video driver %s: software renderer: %s\n", driver,
                        SDL_GetError());
                SDL_DestroyWindow(window);
                window = nullptr;
                continue;
            }
        }
        fprintf(stderr, "video: %s, renderer: %s\n", driver, SDL_GetRendererName(renderer));
        int32_t drawable = renderer_scale_limit();
        if (scale > drawable) {
            scale = drawable;
            SDL_SetWindowSize(window, window_side(256, scale), window_side(240, scale));
        }
        if (scale != asked_scale)
            fprintf(stderr, "note: window scale %ld is out of range for this display; the window is %dx%d\n",
                    (long)asked_scale, window_side(256, scale), window_side(240, scale));
        return true;
    }
    return false;
}

// Whether the RAM log can be created (or emptied) at path; nothing of a
// file that is there is changed, and one that was not there is removed
// again.
static bool ram_log_can_open(const char *path) {
    bool existed = zivek_path_kind(path) == ZIVEK_PATH_FILE;
    FILE *f = fopen(path, "ab");
    if (!f) return false;
    fclose(f);
    if (!existed) remove(path);
    return true;
}

// Whether path names an existing file that is not a trace: not empty, and
// its first line is not the trace header (a trace written on Windows may
// end its lines with a carriage return). Such a file would be replaced by
// the trace written at exit.
static bool is_other_than_trace(const char *path) {
    if (zivek_path_kind(path) != ZIVEK_PATH_FILE) return false;
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char line[128];
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    if (n == 0) return false;
    line[n] = '\0';
    size_t header = strlen(zivek_trace_header) - 1;  // without its newline
    if (n < header || memcmp(line, zivek_trace_header, header) != 0) return true;
    const char *rest = line + header;
    return !(rest[0] == '\n' || (rest[0] == '\r' && rest[1] == '\n') ||
             (rest[0] == '\0' && n == header));
}

// The files the run writes: none may be the ROM (or a folder, a pipe or a
// device, which no file can replace and whose opening can wait for ever),
// and the RAM log must be writable. rom_path is the ROM when it is known
// before start-up: the command line's or the one find_rom found; without
// one, an interactive run takes the remembered copy that the welcome
// screen makes. Returns 0, or 2 after the message.
static int check_output_paths(const CommandLine &cl, const char *rom_path) {
    if (!rom_path && !headless) rom_path = remembered_rom_path();
    const struct {
        const char *what;
        const char *path;
    } outputs[] = {
        {"the trace file", cl.config.trace_path},
        {"the screenshot", screenshot_path},
        {"the save state", save_state_at_path},
        {"the RAM log", cl.ram_log_path},
    };
    for (const auto &out : outputs) {
        if (!out.path) continue;
        if (rom_path && zivek_same_file(out.path, rom_path)) {
            fprintf(stderr, "error: %s %s is the ROM file\n", out.what, out.path);
            return 2;
        }
        const char *kind = nullptr;
        switch (zivek_path_kind(out.path)) {
        case ZIVEK_PATH_FOLDER: kind = "a folder"; break;
        case ZIVEK_PATH_PIPE: kind = "a pipe"; break;
        case ZIVEK_PATH_OTHER: kind = "a device"; break;
        default: break;
        }
        if (kind) {
            fprintf(stderr, "error: can't write %s %s: it is %s\n", out.what, out.path, kind);
            return 2;
        }
    }
    const char *trace = cl.config.trace_path;
    if (trace && is_other_than_trace(trace)) {
        fprintf(stderr,
                "error: %s is not a trace file (its first line is not the trace header); give "
                "--trace a new file or one that an earlier run wrote\n",
                trace);
        return 2;
    }
    if (cl.ram_log_path && !ram_log_can_open(cl.ram_log_path)) {
        fprintf(stderr, "error: can't write the RAM log %s: %s\n", cl.ram_log_path,
                strerror(errno));
        return 2;
    }
    return 0;
}

// The ROM of the run and who owns its path. A path that find_rom or the
// welcome screen returns is SDL-allocated, kept for the whole run and freed
// on every way out of it.
struct RunRom {
    std::unique_ptr<char, SdlFree> owned;
    const char *path = nullptr;
    bool found = false;                     // found or chosen rather than given
    bool chosen_on_welcome_screen = false;
};

// The ROM when it is known before start-up: the command line's, else the
// first one found, so that the output files are checked against it before
// anything starts.
static void find_rom_before_start(const CommandLine &cl, RunRom *rom) {
    rom->path = cl.rom_path;
    if (rom->path) return;
    rom->owned.reset(find_rom());
    rom->path = rom->owned.get();
    rom->found = rom->path != nullptr;
}

// The log, the environment report, gamepads, sound and the window with its
// menu. Returns 0, or 1 when no window could be opened.
static int start_interactive(const CommandLine &cl) {
    open_log_file();
    report_environment();
    if (!SDL_Init(SDL_INIT_GAMEPAD))
        fprintf(stderr, "warning: no gamepad support: %s\n", SDL_GetError());
    if (!no_audio && !SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        fprintf(stderr, "warning: no audio: %s\n", SDL_GetError());
        no_audio = true;
    }
    if (!open_window(cl.scale)) {
        fprintf(stderr, "error: could not open a window with any video driver\n");
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quillmoor",
                                 "Could not open a window. See quillmoor.log in the game's "
                                 "data folder.",
                                 nullptr);
        return 1;
    }
    SDL_SetRenderVSync(renderer, 0);
    if (!menu_init(window, renderer)) fprintf(stderr, "warning: menu unavailable\n");
    if (settings.fullscreen) platform.set_window_fullscreen(window, true);
    return 0;
}

// Without a ROM so far: a headless run ends with the usage, an interactive
// one asks on the welcome screen. Returns 0 with a ROM, else 1.
static int choose_missing_rom(RunRom *rom) {
    if (rom->path) return 0;
    // A ROM that is there but cannot be read is named, not called missing.
    const char *problem = rom_search_problem();
    if (headless) {
        if (problem) {
            fprintf(stderr, "error: %s\n", problem);
            return 1;
        }
        fprintf(stderr, "error: ROM not found. Pass the path to your Quillmoor dump.\n");
        print_usage();
        return 1;
    }
    if (problem) fprintf(stderr, "warning: %s\n", problem);
    rom->owned.reset(choose_rom(window, renderer));
    rom->path = rom->owned.get();
    if (!rom->path) {
        fprintf(stderr, "no ROM chosen, exiting\n");
        return 1;
    }
    rom->found = true;
    rom->chosen_on_welcome_screen = true;
    return 0;
}

// Loads the ROM and starts its mapper. False after the message (and, in an
// interactive run, the message box).
static bool load_rom(const RunRom &rom) {
    char message[MESSAGE_SIZE];
    fprintf(stderr, "ROM: %s\n", rom.path);
    if (zivek_load_ines(rom.path, message, sizeof message) &&
        zivek_mapper_init(message, sizeof message))
        return true;
    fprintf(stderr, "error: %s\n", message);
    if (headless) return false;
    // A ROM that was found rather than given (the remembered copy, say)
    // would fail every start the same way: say which file to delete or
    // replace.
    char text[MESSAGE_SIZE + 2 * STATE_PATH_SIZE];
    if (rom.found) {
        snprintf(text, sizeof text,
                 "%s\n\nThe game starts with this ROM file every time. Delete it or "
                 "replace it with a good copy to choose the ROM again:\n%s",
                 message, rom.path);
        fprintf(stderr, "Delete or replace %s to choose the ROM again.\n", rom.path);
    } else {
        snprintf(text, sizeof text, "%s", message);
    }
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quillmoor", text, window);
    return false;
}

// Whether the ROM is the release this build was translated from. Another
// release runs in the interpreter with the cheats off. Returns 0 when the
// run goes on, or EXIT_TRANSLATE when the run command asked for the welcome
// screen's choice: it translates the supported release and starts the
// translated program instead.
static int check_release(const RunRom &rom, CommandLine *cl) {
    bool supported = is_supported_release(zivek_cart.prg, static_cast<size_t>(zivek_cart.prg_size),
                                          zivek_cart.mapper, zivek_cart.prg_crc32);
    if (supported && rom.chosen_on_welcome_screen && !build_has_translation() &&
        getenv(RUN_COMMAND_VARIABLE)) {
        fprintf(stderr, "%s is the supported release: the run command translates it now\n",
                rom.path);
        SDL_Quit();
        return EXIT_TRANSLATE;
    }
    if (!supported) {
        // A build without translated code expects no CRC-32 (its config
        // holds 0) and knows the release by its identity facts: the line
        // then names no expected figure.
        if (build_has_translation())
            fprintf(stderr,
                    "warning: %s is not the ROM this build was recompiled from (PRG CRC32 %08X, "
                    "expected %08X); running in the interpreter, cheats disabled.\n",
                    rom.path, (unsigned)zivek_cart.prg_crc32, (unsigned)game_prg_crc32);
        else
            fprintf(stderr,
                    "warning: %s is not the supported release of the game (PRG CRC32 %08X); "
                    "running in the interpreter, cheats disabled.\n",
                    rom.path, (unsigned)zivek_cart.prg_crc32);
        cl->config.interpret = true;
        disable_cheats();
    }
    return 0;
}

// The cartridge's region unless "--region" names one.
static void choose_region(CommandLine *cl) {
    cl->config.region = zivek_cart.region;
    if (cl->region_word) cl->config.region = strcmp(cl->region_word, "pal") == 0 ? REGION_PAL : REGION_NTSC;
}

// The sound device's stream, mono signed 16-bit at the runtime's output
// rate; without one the run goes on silent.
static void open_sound_output() {
    if (headless || no_audio) return;
    SDL_AudioSpec spec;
    spec.format = SDL_AUDIO_S16LE;
    spec.channels = 1;
    spec.freq = ZIVEK_OUTPUT_RATE;
    audio_stream =
        SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (audio_stream)
        SDL_ResumeAudioStreamDevice(audio_stream);
    else
        fprintf(stderr, "warning: no audio: %s\n", SDL_GetError());
}

// The runtime started, from "--load-state" when given. Returns 0, or 1
// after the message.
static int start_runtime(CommandLine *cl) {
    zivek_init(&cl->config);
    char message[MESSAGE_SIZE];
    if (cl->load_state_path && !zivek_load_state(cl->load_state_path, message, sizeof message)) {
        fprintf(stderr, "error: %s: %s\n", cl->load_state_path, message);
        return 1;
    }
    return 0;
}

// The RAM log is created only once the command line, the ROM and the state
// have passed their checks, so a run that cannot start destroys no earlier
// log. Returns 0, or 2 after the message.
static int open_ram_log(const CommandLine &cl) {
    if (!cl.ram_log_path) return 0;
    ram_log = fopen(cl.ram_log_path, "wb");
    if (!ram_log) {
        fprintf(stderr, "error: can't write the RAM log %s: %s\n", cl.ram_log_path,
                strerror(errno));
        return 2;
    }
    ram_log_path = cl.ram_log_path;
    return 0;
}

// The frame period of the cartridge's region, and the first frame's
// deadline (none in a headless run, which is not paced).
static void start_frame_clock() {
    frame_period_ns = (uint64_t)(1000000000.0 / zivek_frame_rate());
    next_frame_deadline = headless ? 0 : platform.get_ticks_ns() + frame_period_ns;
}

// After the run: the screenshot, the runtime's shut-down (which writes the
// trace), the run statistics, the RAM log and the window.
static void shut_down() {
    fprintf(stderr, "exiting normally\n");
    if (screenshot_path) save_screenshot(screenshot_path);
    zivek_shutdown();
    fprintf(stderr,
            "frames: %llu, recompiled entries: %llu, interpreted blocks: %llu (%llu "
            "instructions, %llu unique)\n",
            (unsigned long long)zivek_frame_count(),
            (unsigned long long)zivek_stats.recompiled_entries,
            (unsigned long long)zivek_stats.interpreted_blocks,
            (unsigned long long)zivek_stats.interpreted_instructions,
            (unsigned long long)zivek_stats.unique_entries);
    ram_log_close();
    if (!headless) {
        menu_shutdown();
        SDL_Quit();
    }
}

int quillmoor_main(int argc, char **argv) {
#ifdef SIGXFSZ
    // Under a file-size limit a write beyond it fails (and is reported)
    // instead of ending the program with the file half written.
    signal(SIGXFSZ, SIG_IGN);
#endif
    CommandLine cl;
    int status = parse_command_line(argc, argv, &cl);
    if (status) return status;

    RunRom rom;
    find_rom_before_start(cl, &rom);
    status = check_output_paths(cl, rom.path);
    if (status) return status;

    if (input_script_path && !read_input_script(input_script_path)) {
        fprintf(stderr, "error: cannot read %s\n", input_script_path);
        return 1;
    }
    if (!headless && (status = start_interactive(cl)) != 0) return status;
    if ((status = choose_missing_rom(&rom)) != 0) return status;
    if (!load_rom(rom)) return 1;
    if ((status = check_release(rom, &cl)) != 0) return status;
    choose_region(&cl);
    open_sound_output();
    // A gamepad connected before the game started (its "added" event may
    // have gone to the welcome screen) is opened now.
    if (!headless) open_connected_gamepad();
    if ((status = start_runtime(&cl)) != 0) return status;
    if ((status = open_ram_log(cl)) != 0) return status;
    start_frame_clock();

    zivek_run();

    shut_down();
    return 0;
}
