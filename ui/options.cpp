// The options window (the in-game menu).
#include "options.h"

#include <cstdio>
#include <cstring>

#include "background.h"
#include "imgui.h"
#include "ui_internal.h"
#include "zivek.h"

const char *const filter_names[4] = {
    "None (sharp pixels)",
    "Scale2x (smooth edges)",
    "Scale3x (smooth edges)",
    "CRT scanlines",
};

const char *const bezel_fit_names[3] = {
    "Auto",
    "Fill (artwork)",
    "Repeat (patterns)",
};

const BezelChoice bezel_choices[4] = {
    {BEZEL_NIGHT_CITY, "Night city (built-in)"},
    {BEZEL_PATTERN, "Pattern (built-in)"},
    {BEZEL_CUSTOM, "Custom image"},
    {BEZEL_BLACK, "Black bars"},
};

const char *bezel_preview(int32_t mode) {
    switch (mode) {
        case BEZEL_PATTERN: return "Pattern (built-in)";
        case BEZEL_CUSTOM: return "Custom image";
        case BEZEL_BLACK: return "Black bars";
        default: return "Night city (built-in)";
    }
}

static const char *const BACKGROUND_HELP =
    "What fills the space around the picture. Night city is Quillmoor's own pixel art, "
    "drawn by a generator that is part of this project. For a custom image, put bezel.png "
    "or bezel.jpg in the game's data folder.";

// ---------------------------------------------------------------------------
// Pieces that do not draw
// ---------------------------------------------------------------------------

void format_slot_label(int32_t slot, const SDL_DateTime *when, char *buf, size_t size) {
    if (!buf || size == 0) return;
    int s = static_cast<int>(slot);
    if (when) {
        std::snprintf(buf, size, "Slot %d  (%04d-%02d-%02d %02d:%02d)###slot%d", s, when->year,
                      when->month, when->day, when->hour, when->minute, s);
    } else {
        std::snprintf(buf, size, "Slot %d  (empty)###slot%d", s, s);
    }
}

void slot_label(int32_t slot, char *buf, size_t size) {
    char path[STATE_PATH_SIZE];
    SDL_PathInfo info;
    SDL_DateTime when;
    if (state_file_path(slot, path, sizeof path) && SDL_GetPathInfo(path, &info) &&
        SDL_TimeToDateTime(info.modify_time, &when, true)) {
        format_slot_label(slot, &when, buf, size);
    } else {
        format_slot_label(slot, nullptr, buf, size);
    }
}

void reset_settings_to_defaults() {
    // Every setting but the save-state slot, which stays as it is.
    int32_t slot = settings.state_slot;
    settings = default_settings;
    settings.state_slot = slot;
    clear_cheat_values();
    forget_kept_cheats();
}

static bool url_keeps(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
}

bool folder_url(const char *folder, char *buf, size_t size) {
    if (!buf || size == 0) return false;
    buf[0] = '\0';
    if (!folder || !folder[0]) return false;
    static const char HEX[] = "0123456789ABCDEF";
    size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 >= size) return false;
        buf[n++] = c;
        return true;
    };
    bool ok = true;
    for (const char *p = "file://"; *p && ok; p++) ok = put(*p);
    if (folder[0] != '/' && folder[0] != '\\') ok = ok && put('/');
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(folder); *p && ok; p++) {
        unsigned char c = *p == '\\' ? '/' : *p;
        if (url_keeps(c)) {
            ok = put(static_cast<char>(c));
        } else {
            ok = put('%') && put(HEX[c >> 4]) && put(HEX[c & 15]);
        }
    }
    if (!ok) {
        buf[0] = '\0';
        return false;
    }
    buf[n] = '\0';
    return true;
}

void frame_interp_help(double frame_rate, bool have_mode, float refresh_rate, char *buf,
                       size_t size) {
    float f = static_cast<float>(frame_rate);
    float d = f + f;
    float r = have_mode ? refresh_rate : 0.0f;
    const char *suffix = (have_mode && d > r + 1.0f) ? ", too slow to show it" : "";
    std::snprintf(buf, size,
                  "Shows a generated frame between every two real ones (%.0f -> %.0f fps) by "
                  "sliding sprites and scrolling halfway, for smoother motion. Adds half a frame "
                  "of delay and can wobble on some objects. Your display runs at %.0f Hz%s.",
                  static_cast<double>(f), static_cast<double>(d), static_cast<double>(r), suffix);
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

// "(?)" on the same line as the item before it; its tooltip shows text,
// when the mouse rests on the "(?)" and also when the item it explains has
// the keyboard or gamepad focus (a player may have only a gamepad, and the
// "(?)" itself takes no focus). The library places a tooltip of a focused
// item beside that item.
static void help_marker(const char *text) {
    bool focused = ImGui::GetIO().NavVisible && ImGui::IsItemFocused() &&
                   ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip);
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    if (focused ? ImGui::BeginTooltip() : ImGui::BeginItemTooltip()) {
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 24.0f);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// Closes the menu the way the hot keys do; closing saves the settings.
static void close_menu() {
    if (menu_open) flip_menu();
}

static const ImVec4 WARNING_COLOUR(1.0f, 0.8f, 0.3f, 1.0f);

static void draw_save_states() {
    ImGui::SeparatorText("Save states");
    for (int32_t n = 1; n <= 4; n++) {
        char label[SLOT_LABEL_SIZE];
        slot_label(n, label, sizeof label);
        ImGui::RadioButton(label, &settings.state_slot, n);
    }
    if (ImGui::Button("Save state")) {
        close_menu();
        menu_request = MENU_REQUEST_SAVE;
    }
    ImGui::SameLine();
    if (ImGui::Button("Load state")) {
        close_menu();
        menu_request = MENU_REQUEST_LOAD;
    }
    ImGui::SameLine();
    ImGui::TextDisabled("F5 save, F9 load, F6 next slot");
}

static void draw_cheat(int32_t i) {
    const CheatDef &cheat = game_cheats[i];
    uint8_t &v = zivek_cheat_values[i];
    ImGui::PushID(static_cast<int>(i));
    if (cheat.option_count <= 0) {
        bool on = v != 0;
        if (ImGui::Checkbox(cheat.label, &on)) v = on ? 1 : 0;
    } else {
        int32_t n = cheat.option_count;
        int32_t s = v > n ? 0 : v;
        ImGui::SetNextItemWidth(ImGui::GetFontSize() * 12.0f);
        const char *preview = s == 0 ? "Off" : cheat.option_names[s - 1];
        if (ImGui::BeginCombo(cheat.label, preview)) {
            if (ImGui::Selectable("Off", s == 0)) v = 0;
            if (s == 0) ImGui::SetItemDefaultFocus();
            for (int32_t j = 0; j < n; j++) {
                ImGui::PushID(static_cast<int>(j));
                if (ImGui::Selectable(cheat.option_names[j], s == j + 1))
                    v = static_cast<uint8_t>(j + 1);
                // Keyboard and gamepad navigation start at the chosen item.
                if (s == j + 1) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    if (cheat.description && cheat.description[0]) help_marker(cheat.description);
    ImGui::PopID();
}

static void draw_cheats() {
    ImGui::SeparatorText("Cheats");
    if (!cheats_allowed) {
        ImGui::TextDisabled("Cheats need the supported ROM version (Europe).");
        return;
    }
    if (game_cheat_count <= 0) {
        ImGui::TextDisabled("No cheats defined in the game config.");
        return;
    }
    int32_t count = cheat_count();
    for (int32_t i = 0; i < count; i++) draw_cheat(i);
}

static void draw_convenience() {
    ImGui::SeparatorText("Convenience");
    ImGui::Checkbox("Quick skip (Tab / R1)", &settings.quick_skip);
    help_marker(
        "Press Tab (or R1/RB on a gamepad) during the intro, briefings or dialogue boxes to race "
        "through them to the next screen where you play or choose: the map or the stage. Any "
        "game button stops it.");
}

static void draw_custom_image_items() {
    float item_width = ImGui::GetFontSize() * 15.0f;
    // An image put into the data folder after the look that found none is
    // read at the next draw (it is not one that could not be read).
    recheck_custom_background();
    if (custom_background_exists()) {
        ImGui::SetNextItemWidth(item_width);
        ImGui::Combo("Image fit", &settings.bezel_fit, bezel_fit_names, 3);
        help_marker(
            "Fill scales the image to cover the window (best for posters and artwork). Repeat "
            "fits its height and tiles it sideways (best for patterns).");
        // The file is there but could not be shown: say so, and offer to
        // read it again once it has been replaced.
        if (custom_background_unreadable()) {
            ImGui::PushStyleColor(ImGuiCol_Text, WARNING_COLOUR);
            ImGui::TextWrapped(
                "The custom image could not be read (PNG or JPEG only), showing the pattern.");
            ImGui::PopStyleColor();
            if (ImGui::Button("Reload")) forget_custom_background();
        }
    }
    if (!custom_background_exists()) {
        const char *folder = data_folder();
        ImGui::PushStyleColor(ImGuiCol_Text, WARNING_COLOUR);
        ImGui::TextWrapped("No bezel.png / bezel.jpg found, showing the pattern. Put one in:");
        ImGui::PopStyleColor();
        ImGui::TextWrapped("%s", folder ? folder : "");
        // Without a data folder there is nothing to open.
        ImGui::BeginDisabled(folder == nullptr);
        if (ImGui::Button("Open data folder")) {
            char url[FOLDER_URL_SIZE];
            if (folder_url(folder, url, sizeof url)) SDL_OpenURL(url);
        }
        ImGui::EndDisabled();
        ImGui::SameLine();
        if (ImGui::Button("Reload")) forget_custom_background();
    }
}

static void draw_video() {
    ImGui::SeparatorText("Video");
    if (ImGui::Checkbox("Fullscreen", &settings.fullscreen))
        SDL_SetWindowFullscreen(menu_window, settings.fullscreen);
    ImGui::Checkbox("Integer scaling", &settings.integer_scale);
    help_marker("Only scale the picture by whole numbers, so every NES pixel is the same size.");
    if (!settings.fullscreen) {
        ImGui::TextUnformatted("Window size:");
        for (int n = 1; n <= 5; n++) {
            char label[8];
            std::snprintf(label, sizeof label, "%dx", n);
            ImGui::SameLine();
            if (ImGui::Button(label)) SDL_SetWindowSize(menu_window, 256 * n, 240 * n);
        }
    }

    float item_width = ImGui::GetFontSize() * 15.0f;
    ImGui::SetNextItemWidth(item_width);
    ImGui::Combo("Filter", &settings.filter, filter_names, 4);
    help_marker(
        "Scale2x/Scale3x redraw pixel-art edges at higher resolution. CRT imitates the scanlines "
        "of an old TV, which the art was designed for.");

    int32_t old_mode = settings.bezel;
    ImGui::SetNextItemWidth(item_width);
    if (ImGui::BeginCombo("Background", bezel_preview(settings.bezel))) {
        for (const BezelChoice &choice : bezel_choices) {
            bool chosen = settings.bezel == choice.mode;
            if (ImGui::Selectable(choice.label, chosen)) settings.bezel = choice.mode;
            if (chosen) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    // A newly chosen custom image is read afresh at the next draw.
    if (settings.bezel == BEZEL_CUSTOM && old_mode != BEZEL_CUSTOM) forget_custom_background();
    help_marker(BACKGROUND_HELP);
    if (settings.bezel == BEZEL_CUSTOM) draw_custom_image_items();

    ImGui::Checkbox("Remove sprite flicker", &settings.no_flicker);
    help_marker(
        "The NES can only show 8 sprites per line, so games flicker when more are on screen. "
        "This draws all of them. Gameplay is unaffected.");
}

static void draw_performance() {
    ImGui::SeparatorText("Performance");
    ImGui::Checkbox("Remove slowdown", &settings.remove_slowdown);
    help_marker(
        "Gives the NES CPU twice the time per frame, so scenes with many enemies no longer slow "
        "down. Game speed and music are unchanged.");
    ImGui::Checkbox("Frame interpolation (experimental)", &settings.frame_interp);
    const SDL_DisplayMode *mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(menu_window));
    char help[FRAME_INTERP_HELP_SIZE];
    frame_interp_help(zivek_frame_rate(), mode != nullptr, mode ? mode->refresh_rate : 0.0f, help,
                      sizeof help);
    if (help[0]) help_marker(help);
}

static void draw_audio() {
    ImGui::SeparatorText("Audio");
    ImGui::SliderInt("Volume", &settings.volume, 0, 100, "%d%%", 0);
    // Typed-in values (Ctrl+click) can leave the slider's range.
    settings.volume = clamp_volume(settings.volume);
}

static void draw_bottom_row() {
    ImGui::Separator();
    if (ImGui::Button("Reset to defaults")) {
        reset_settings_to_defaults();
        SDL_SetWindowFullscreen(menu_window, true);
        show_toast(RESET_TOAST);
    }
    help_marker("Turns all cheats and enhancements off, except the background and slowdown removal.");
    if (ImGui::Button("Resume")) close_menu();
    ImGui::SameLine();
    if (ImGui::Button("Quit game")) {
        std::fprintf(stderr, "quit from the menu\n");
        zivek_cpu.quit = 1;
    }
    ImGui::SameLine();
    ImGui::TextDisabled("Esc / F1 / Select+Start");
}

// The window shows its sections as one list while that fits into the
// main window; in a smaller window (a window scale of 2 or less, say) it
// shows them on three pages behind tabs, each with the bottom row, and
// only where even a page does not fit is there a scrollbar. The list's
// height is measured whenever it is drawn; the pages give way to the list
// again once the window holds the height last measured.
static bool options_paged = false;
static float options_list_height = 0.0f;  // 0: not measured yet
// List frames in a row that did not fit: the window takes the width of its
// contents one frame late, and text wrapped at the old width can make one
// frame's list taller than it is.
static int options_list_too_tall = 0;

bool options_window_paged() { return options_paged; }

// The height the window needs for what it has drawn so far, measured at
// the last item.
static float needed_window_height() {
    return ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY() +
           ImGui::GetStyle().WindowPadding.y;
}

static void draw_pages() {
    if (ImGui::BeginTabBar("##pages")) {
        if (ImGui::BeginTabItem("Saves and cheats")) {
            draw_save_states();
            draw_cheats();
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Video")) {
            draw_video();
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Speed and sound")) {
            draw_convenience();
            draw_performance();
            draw_audio();
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
}

void draw_options_window() {
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    // What an automatically sized window may take of the main window.
    float room = viewport->WorkSize.y - 2.0f * ImGui::GetStyle().DisplaySafeAreaPadding.y;
    if (options_paged && options_list_height > 0.0f && options_list_height <= room)
        options_paged = false;

    ImGui::SetNextWindowPos(
        ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f),
        ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // The window holds the keyboard and gamepad focus while it is open:
    // when it opens, whatever was clicked before, and again after a click
    // outside it, which leaves no window with the focus (a gamepad player
    // has no mouse to click it back with).
    if (menu_focus_wanted || !ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow)) {
        ImGui::SetNextWindowFocus();
        menu_focus_wanted = false;
    }
    ImGui::Begin("Quillmoor - Options", nullptr,
                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_AlwaysAutoResize);
    if (options_paged) {
        draw_pages();
        draw_bottom_row();
    } else {
        draw_save_states();
        draw_cheats();
        draw_convenience();
        draw_video();
        draw_performance();
        draw_audio();
        draw_bottom_row();
        // The frame in which the window appears is laid out at a width
        // that is not yet its own: it is not measured.
        if (!ImGui::IsWindowAppearing()) {
            options_list_height = needed_window_height();
            options_list_too_tall = options_list_height > room ? options_list_too_tall + 1 : 0;
            if (options_list_too_tall >= 2) {
                options_paged = true;
                options_list_too_tall = 0;
            }
        }
    }
    ImGui::End();
}
