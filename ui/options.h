// The options window: the in-game menu with the save-state slots, cheats,
// quick skip, video, performance and audio settings, "Reset to defaults",
// "Resume" and "Quit game".
//
// draw_overlay draws it inside its GUI frame on every presented frame while
// the menu is open (after dimming the display, before the toast). Every
// control works directly on `settings` and `zivek_cheat_values`. Main thread
// only.
#pragma once

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>

// Draws the window into the current GUI frame.
void draw_options_window();

// Whether the window shows its sections on pages behind tabs (the main
// window is too small for them as one list).
bool options_window_paged();

// Labels of the Filter values and the BezelFit values, in value order.
extern const char *const filter_names[4];
extern const char *const bezel_fit_names[3];

// One entry of the background list.
struct BezelChoice {
    int32_t mode;  // BezelMode
    const char *label;
};

// The background list in the order it is shown: night city, pattern,
// custom image, black bars.
extern const BezelChoice bezel_choices[4];

// The combo preview of a background mode (unknown values show as night
// city, the default).
const char *bezel_preview(int32_t mode);

// ---------------------------------------------------------------------------
// Pieces of the window that do not draw (also used by the tests)
// ---------------------------------------------------------------------------

constexpr size_t SLOT_LABEL_SIZE = 96;

// A slot's radio-button label: "Slot %d  (YYYY-MM-DD hh:mm)" from when, or
// "Slot %d  (empty)" when when is null, followed by the GUI id "###slot%d",
// which stays the same while the visible text changes.
void format_slot_label(int32_t slot, const SDL_DateTime *when, char *buf, size_t size);

// The label of a slot from its save-state file: dated by the file's
// modification time in local time, "(empty)" when the file cannot be
// queried.
void slot_label(int32_t slot, char *buf, size_t size);

// "Reset to defaults" on the settings and the cheats: every setting but the
// slot back to its default, every cheat off. (The window also switches the
// window to fullscreen and shows the toast.)
void reset_settings_to_defaults();

constexpr const char *RESET_TOAST = "Settings reset to defaults (all cheats off)";

// Room for the file URL of any data folder, every byte percent-encoded.
constexpr size_t FOLDER_URL_SIZE = 8 + 3 * 1024;

// The "file://" URL of a folder, its path percent-encoded (unreserved
// characters, "/" and ":" stay; backslashes become "/"; a path that does not
// start with "/" gets one, as a drive letter needs). False, with buf empty,
// when folder is null or empty or the URL does not fit.
bool folder_url(const char *folder, char *buf, size_t size);

constexpr size_t FRAME_INTERP_HELP_SIZE = 256;

// The help text of "Frame interpolation" for a game frame rate and the
// display's refresh rate (have_mode false: no display mode, 0 Hz).
void frame_interp_help(double frame_rate, bool have_mode, float refresh_rate, char *buf,
                       size_t size);
