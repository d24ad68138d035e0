// State and helpers shared by the modules of ui/ (the settings, the menu,
// the ROM files, the welcome screen, and the windows drawn inside the GUI
// layer). Not for callers outside ui/.
#pragma once

#include <string>

#include "ui.h"

// The window and renderer given to menu_init: the GUI draws to
// menu_renderer, and the options window resizes and switches menu_window.
extern SDL_Window *menu_window;
extern SDL_Renderer *menu_renderer;

// Menu state: while menu_open the options window shows and emulation is
// paused; menu_request is the save or load request it leaves (MenuRequest).
extern bool menu_open;
extern int32_t menu_request;

// Set when the menu opens: the options window takes the keyboard and
// gamepad focus in the next frame it is drawn.
extern bool menu_focus_wanted;

// The current toast and the SDL_GetTicks value until which it shows.
extern char toast_text[TOAST_TEXT_SIZE];
extern uint64_t toast_deadline_ms;

// The settings file: the data folder followed by "settings.ini", or empty
// without a data folder.
extern std::string settings_path;

// Builds settings_path: "settings.ini" in the data folder, or empty without
// one.
void init_settings_path();

// The settings reader and writer on an explicit file. load_settings_file
// leaves the settings as they are when the file cannot be opened;
// save_settings_file returns false when the file cannot be written.
void load_settings_file(const char *path);
bool save_settings_file(const char *path);

// Closes or opens the menu as menu_toggle does (closing saves the settings);
// the options window's closing buttons use it too.
void flip_menu();

// Whether both GUI backends started; no GUI call is made otherwise.
bool gui_ready();

// Begins a GUI frame (renderer backend, platform backend, GUI library).
// The first frame after a stretch of presented frames without GUI first
// drops the input the GUI was handed meanwhile, so keys pressed during play
// do not replay in the window that opens.
void begin_gui_frame();

// Ends the GUI frame and renders its draw data into menu_renderer.
void end_gui_frame();

// Forgets the cached data folder and remembered ROM path (for tests that
// change the environment SDL takes the preferences folder from).
void forget_data_folder();

// A ROM candidate: a regular file that opens for reading.
bool rom_candidate_exists(const char *path);
