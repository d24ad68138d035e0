// The frontend's menus, settings and files: the user's settings and
// settings.ini, the GUI set-up, the options-menu state, toasts, save-state
// slot names, the GUI layer drawn over each presented frame, the data
// folder, the ROM checks, the ROM search and copy, and the welcome screen.
//
// Everything here runs on the main thread, except rom_dialog_callback,
// which SDL calls on its file-dialog thread.
#pragma once

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>

#include "zivek.h"

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

enum Filter : int32_t {
    FILTER_NONE = 0,
    FILTER_SCALE2X = 1,
    FILTER_SCALE3X = 2,
    FILTER_CRT = 3,
};

enum BezelMode : int32_t {
    BEZEL_PATTERN = 0,
    BEZEL_CUSTOM = 1,
    BEZEL_BLACK = 2,
    BEZEL_NIGHT_CITY = 3,
};

enum BezelFit : int32_t {
    FIT_AUTO = 0,
    FIT_FILL = 1,
    FIT_REPEAT = 2,
};

enum MenuRequest : int32_t {
    MENU_REQUEST_NONE = 0,
    MENU_REQUEST_SAVE = 1,  // save the current slot
    MENU_REQUEST_LOAD = 2,  // load the current slot
};

// The user's settings. The field names are the keys of settings.ini and the
// field order is the order of its lines. Booleans hold 0 or 1.
struct Settings {
    int32_t volume;        // percent, always 0..100 (see clamp_volume)
    bool integer_scale;    // whole-number picture scaling only
    int32_t filter;        // Filter
    bool remove_slowdown;  // the picture unit's overclock switch
    bool frame_interp;     // generated in-between frames
    bool no_flicker;       // the picture unit's sprite-limit switch
    int32_t state_slot;    // current save-state slot, 1..4
    int32_t bezel;         // BezelMode
    int32_t bezel_fit;     // BezelFit
    bool quick_skip;       // Tab / right shoulder may start a quick skip
    bool fullscreen;       // the window is fullscreen
};

// Defaults: volume 80, remove_slowdown 1, state_slot 1, bezel 3
// (night city), fullscreen 1, everything else 0.
extern const Settings default_settings;
extern Settings settings;

// Cleared by main, with every cheat value, when the loaded ROM is not the
// version the game code was translated from; the options window then offers
// no cheats.
extern bool cheats_allowed;

// The cheats the frontend offers: the game config's, at most as many as the
// runtime keeps values for.
int32_t cheat_count();

// The index of the cheat whose id is `id` (compared whole), or -1.
int32_t find_cheat(const char *id);

// Every cheat off.
void clear_cheat_values();

// Disables the cheats for this run (a ROM of another version): clears
// cheats_allowed and every cheat value. The choices the values held stay
// what settings.ini is written with, so the next run that allows cheats
// has them again.
void disable_cheats();

// Forgets the choices disable_cheats kept ("Reset to defaults" turns every
// cheat off, for later runs too).
void forget_kept_cheats();

constexpr int32_t VOLUME_MIN = 0;
constexpr int32_t VOLUME_MAX = 100;

// Every writer of settings.volume goes through this: a volume above 100
// would overflow the 16-bit samples it scales.
inline int32_t clamp_volume(long long value) {
    if (value < VOLUME_MIN) return VOLUME_MIN;
    if (value > VOLUME_MAX) return VOLUME_MAX;
    return static_cast<int32_t>(value);
}

// Writes settings.ini (the settings, then one "cheat.<id>=<value>" line per
// cheat of game_cheats). Writes nothing when there is no data folder or the
// file cannot be opened.
void save_settings();

// ---------------------------------------------------------------------------
// GUI set-up, menu state, toasts, slot files, the GUI layer
// ---------------------------------------------------------------------------

// Reads settings.ini and sets up the GUI for window and renderer. Returns
// true when both GUI backends started. On false the GUI stays off: events
// are not passed on, no GUI frame is ever drawn, and menu_shutdown only
// saves the settings.
bool menu_init(SDL_Window *window, SDL_Renderer *renderer);

// save_settings, then shuts the GUI backends and the GUI context down.
void menu_shutdown();

// Hands an event to the GUI; returns whether the GUI used it (callers
// handle every event themselves as well). False while the GUI is off.
bool menu_handle_event(const SDL_Event *event);

bool menu_is_open();

// Opens or closes the options window; closing it saves the settings.
void menu_toggle();

// The save or load request the options window left (MENU_REQUEST_*), once:
// the request is reset to MENU_REQUEST_NONE.
int take_menu_request();

// Shows a one-line message in the bottom-left corner for 2000 ms (cut at
// 159 characters). A new toast replaces the current one.
void show_toast(const char *text);

constexpr size_t TOAST_TEXT_SIZE = 160;
constexpr uint64_t TOAST_DURATION_MS = 2000;

// The save-state file of a slot: "<data folder>state<slot>.sav", or
// "state<slot>.sav" in the working directory when there is no data folder.
// Returns false, with buf set to the empty string, when the path does not
// fit into size bytes (a cut path would name another file). The callers use
// STATE_PATH_SIZE bytes, into which every slot path of a usable data folder
// fits.
bool state_file_path(int32_t slot, char *buf, size_t size);

constexpr size_t STATE_PATH_SIZE = 1200;

// The GUI layer of one presented frame (the options window while the menu
// is open, and the toast); called after the picture and before
// SDL_RenderPresent. Makes no GUI frame at all while the menu is closed and
// no toast shows.
void draw_overlay();

// ---------------------------------------------------------------------------
// Data folder and ROM files
// ---------------------------------------------------------------------------

// Buffer sizes: the data folder (with its trailing separator), the
// remembered ROM path, and the message buffers of the ROM-file calls.
constexpr size_t DATA_FOLDER_SIZE = 1024;
constexpr size_t REMEMBERED_ROM_SIZE = 1100;
constexpr size_t ROM_MESSAGE_SIZE = 512;

// The per-user data folder (SDL's preferences folder for "quillmoor-recomp"
// / "quillmoor", ending in a path separator), or null when SDL has none or
// its path does not fit DATA_FOLDER_SIZE bytes.
const char *data_folder();

// The data folder followed by "quillmoor.nes", or null without a data
// folder.
const char *remembered_rom_path();

enum RomCheck : int {
    ROM_OK = 0,             // an iNES file of the supported release
    ROM_OTHER_VERSION = 1,  // a well-formed iNES file of another version
    ROM_UNUSABLE = 2,
};

// Whether the build has translated code: its game config names the CRC-32
// of the PRG data it was translated from (0 without).
bool build_has_translation();

// Whether PRG data (prg_size bytes, its CRC-32 crc) of a ROM with the
// mapper `mapper` is the supported release: when its CRC-32 is
// game_prg_crc32; in a build without translated code also when it has the
// release's mapper and PRG size and holds every identity fact of the game
// config (a config without facts compares the CRC-32 alone).
bool is_supported_release(const uint8_t *prg, size_t prg_size, int32_t mapper, uint32_t crc);

// Checks a candidate ROM file: a regular file with an iNES header whose PRG
// and CHR data are all there and whose mapper (0 to 3) the program runs;
// then whether it is the supported release (is_supported_release). For ROM_OTHER_VERSION and
// ROM_UNUSABLE it writes a one-line message into message (ROM_MESSAGE_SIZE
// bytes); for ROM_OK message is left as it was.
int check_rom_file(const char *path, char *message);

// Copies source to the remembered path (through a temporary file that is
// then renamed over it; nothing is copied when source already is that
// file). Returns an SDL-allocated copy of the remembered path, or null with
// a message (ROM_MESSAGE_SIZE bytes). Release the result with SDL_free.
char *copy_rom_to_data_folder(const char *source, char *message);

// The first ROM file of the search order (the remembered copy, next to an
// AppImage, next to the program, rom/quillmoor.nes, quillmoor.nes), SDL-
// allocated, or null. Only regular files that open for reading count.
char *find_rom();

// Why the last find_rom found nothing although a candidate is there: the
// first one that is a file but does not open, as "can't read the
// remembered ROM <path>: <reason>" (or "the ROM" for the other places).
// Null when the last search met no such file.
const char *rom_search_problem();

// The welcome screen: a loop that lets the player choose the ROM (file
// dialog, drag and drop, or a copy placed into the data folder). Returns
// the accepted ROM's path (SDL-allocated, as a rule the copy in the data
// folder) or null when the player quits.
char *choose_rom(SDL_Window *window, SDL_Renderer *renderer);

// The open-file dialog's callback (SDL calls it on its dialog thread).
void SDLCALL rom_dialog_callback(void *userdata, const char *const *filelist, int filter);

enum WelcomeAction : int {
    WELCOME_NONE = 0,
    WELCOME_CHOOSE_FILE = 1,
    WELCOME_USE_ANYWAY = 2,
    WELCOME_OPEN_FOLDER = 3,
    WELCOME_QUIT = 4,
};

// One complete GUI frame of the welcome window into the current render
// target; returns the WelcomeAction of the button pressed in it.
int draw_welcome_window(const char *message, bool can_use_anyway, bool is_warning,
                        const char *folder);
