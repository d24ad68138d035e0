// The welcome screen: the loop that asks for the ROM when none is found
// (the open-file dialog, a file dropped onto the window, or a copy placed
// into the data folder), and its window.
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "options.h"
#include "ui_internal.h"

// The open-file dialog's result: SDL calls rom_dialog_callback on its own
// thread, which swaps its path in and then raises dialog_done; the welcome
// loop lowers the flag and swaps the path out. Exchanging the pointer means
// neither side can lose or free a path the other still holds.
static void *dialog_result_path = nullptr;
// SDL's reason for a dialog that could not be shown (an SDL-allocated text,
// null when the last dialog was not a failure), read from the thread that
// called the callback, where SDL set it.
static void *dialog_error = nullptr;
static SDL_AtomicInt dialog_done;

static const SDL_DialogFileFilter rom_file_filters[2] = {
    {"NES ROM", "nes"},
    {"All files", "*"},
};

// ---------------------------------------------------------------------------
// Welcome screen
// ---------------------------------------------------------------------------

void SDLCALL rom_dialog_callback(void *userdata, const char *const *filelist, int filter) {
    (void)userdata;
    (void)filter;
    char *path = (filelist && filelist[0]) ? SDL_strdup(filelist[0]) : nullptr;
    const char *reason = SDL_GetError();
    char *error = filelist ? nullptr : SDL_strdup(reason && reason[0] ? reason : "no reason given");
    // An earlier result that the loop has not taken yet is replaced.
    SDL_free(SDL_SetAtomicPointer(&dialog_result_path, path));
    SDL_free(SDL_SetAtomicPointer(&dialog_error, error));
    SDL_SetAtomicInt(&dialog_done, 1);
}

static const ImVec4 WARNING_COLOUR(1.0f, 0.8f, 0.3f, 1.0f);
static const ImVec4 ERROR_COLOUR(1.0f, 0.45f, 0.45f, 1.0f);

int draw_welcome_window(const char *message, bool can_use_anyway, bool is_warning,
                        const char *folder) {
    if (!gui_ready()) return WELCOME_NONE;
    int action = WELCOME_NONE;
    begin_gui_frame();

    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f,
                                   viewport->Pos.y + viewport->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x * 0.85f, 0.0f), ImGuiCond_Always);
    ImGui::Begin("Welcome", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_AlwaysAutoResize);

    ImGui::TextWrapped("Quillmoor - native recompilation");
    ImGui::Separator();
    ImGui::TextWrapped(
        "This game needs your own copy of the Quillmoor NES cartridge, as a ROM file (.nes). "
        "Choose it once and it will be remembered.");
    ImGui::Spacing();

    if (ImGui::Button("Choose ROM file...")) action = WELCOME_CHOOSE_FILE;
    ImGui::SameLine();
    ImGui::TextDisabled("or drag the file onto this window");

    if (message && message[0]) {
        ImGui::Spacing();
        ImGui::PushStyleColor(ImGuiCol_Text, is_warning ? WARNING_COLOUR : ERROR_COLOUR);
        ImGui::TextWrapped("%s", message);
        ImGui::PopStyleColor();
        if (can_use_anyway && ImGui::Button("Use it anyway")) action = WELCOME_USE_ANYWAY;
    }

    ImGui::Spacing();
    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    ImGui::TextWrapped(
        "No file dialog (e.g. Steam Deck game mode)? Put the ROM next to the app, named "
        "quillmoor.nes, or copy it into the data folder:");
    ImGui::PopStyleColor();
    ImGui::TextWrapped("%s", folder ? folder : "");

    // Without a data folder there is nothing to open.
    ImGui::BeginDisabled(!folder || !folder[0]);
    if (ImGui::Button("Open data folder")) action = WELCOME_OPEN_FOLDER;
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Quit")) action = WELCOME_QUIT;

    ImGui::End();
    end_gui_frame();
    return action;
}

// Without a GUI the welcome window cannot be drawn: say once what still
// works (dropping the file, or copying it into the data folder).
static void explain_missing_welcome_window(SDL_Window *window, const char *folder) {
    char text[DATA_FOLDER_SIZE + 256];
    std::snprintf(text, sizeof text,
                  "The welcome screen can't be shown. Drag your Quillmoor ROM (.nes) onto the "
                  "window, or copy it into the data folder, named quillmoor.nes:\n%s",
                  folder[0] ? folder : "(there is no data folder)");
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Quillmoor", text, window);
}

// What the welcome loop keeps from one round to the next.
struct WelcomeState {
    char message[ROM_MESSAGE_SIZE] = "";
    // The folder text: the remembered path up to and including its last
    // separator.
    char folder[DATA_FOLDER_SIZE] = "";
    const char *remembered = nullptr;
    // A ROM of another release, kept for "Use it anyway" (SDL-allocated).
    char *held = nullptr;
    bool can_use_anyway = false;
    bool is_warning = false;
};

static void set_folder_text(WelcomeState *s) {
    if (!s->remembered) return;
    std::snprintf(s->folder, sizeof s->folder, "%s", s->remembered);
    char *cut = std::strrchr(s->folder, '/');
    if (!cut) cut = std::strrchr(s->folder, '\\');
    if (cut) cut[1] = '\0';
}

// Ends the screen with result (null: no ROM), freeing the held ROM.
static char *leave_welcome(WelcomeState *s, char *result) {
    SDL_free(s->held);
    s->held = nullptr;
    return result;
}

// The events: false on the quit event; a file dropped onto the window
// becomes the candidate (the last one dropped).
static bool poll_welcome_events(char **candidate) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        menu_handle_event(&event);
        if (event.type == SDL_EVENT_QUIT) {
            SDL_free(*candidate);
            *candidate = nullptr;
            return false;
        }
        if (event.type == SDL_EVENT_DROP_FILE && event.drop.data) {
            SDL_free(*candidate);
            *candidate = SDL_strdup(event.drop.data);
        }
    }
    return true;
}

// The dialog's result: lower the flag, then take the path, which becomes
// the candidate. A dialog that could not be shown is said on the screen and
// in the log; a cancelled one changes nothing.
static void take_dialog_result(WelcomeState *s, char **candidate) {
    if (SDL_GetAtomicInt(&dialog_done) == 0) return;
    SDL_SetAtomicInt(&dialog_done, 0);
    char *chosen = static_cast<char *>(SDL_SetAtomicPointer(&dialog_result_path, nullptr));
    char *error = static_cast<char *>(SDL_SetAtomicPointer(&dialog_error, nullptr));
    if (chosen) {
        SDL_free(*candidate);
        *candidate = chosen;
    } else if (error) {
        std::fprintf(stderr, "warning: the file dialog could not be opened: %s\n", error);
        std::snprintf(s->message, sizeof s->message,
                      "The file dialog could not be opened (%s). Drag the ROM file onto "
                      "this window instead, or copy it into the data folder as "
                      "quillmoor.nes.",
                      error);
        SDL_free(s->held);
        s->held = nullptr;
        s->is_warning = false;
    }
    SDL_free(error);
}

// Checks a new candidate (taking it over): the supported release is copied
// into the data folder and that copy returned; another release is held for
// "Use it anyway"; anything else leaves its message. Null while the screen
// goes on.
static char *check_candidate(WelcomeState *s, char *candidate) {
    if (!candidate) {
        s->can_use_anyway = s->held != nullptr;
        return nullptr;
    }
    SDL_free(s->held);
    s->held = nullptr;
    s->is_warning = false;
    int check = check_rom_file(candidate, s->message);
    if (check == ROM_OK) {
        char *copy = copy_rom_to_data_folder(candidate, s->message);
        SDL_free(candidate);
        s->can_use_anyway = false;
        return copy;
    }
    if (check == ROM_OTHER_VERSION) {
        s->held = candidate;
        s->can_use_anyway = true;
        s->is_warning = true;
    } else {
        SDL_free(candidate);
        s->can_use_anyway = false;
    }
    return nullptr;
}

// Acts on the button pressed. True when the screen ends, with *result the
// ROM's path or null for "Quit".
static bool act_on_welcome_button(WelcomeState *s, SDL_Window *window, int action,
                                  char **result) {
    if (action == WELCOME_CHOOSE_FILE) {
        SDL_ShowOpenFileDialog(rom_dialog_callback, nullptr, window, rom_file_filters, 2,
                               nullptr, false);
    } else if (action == WELCOME_USE_ANYWAY && s->held) {
        char *copy = copy_rom_to_data_folder(s->held, s->message);
        if (copy) {
            *result = leave_welcome(s, copy);
            return true;
        }
    } else if (action == WELCOME_OPEN_FOLDER) {
        // The same percent-encoded file URL as the options window's button,
        // so folders with spaces or "#" open too.
        char url[FOLDER_URL_SIZE];
        if (folder_url(s->folder, url, sizeof url)) SDL_OpenURL(url);
    } else if (action == WELCOME_QUIT) {
        *result = leave_welcome(s, nullptr);
        return true;
    }
    return false;
}

// Whether a good ROM has been copied into the data folder by hand.
static bool remembered_rom_placed(const WelcomeState &s) {
    char scratch[ROM_MESSAGE_SIZE];
    return s.remembered && rom_candidate_exists(s.remembered) &&
           check_rom_file(s.remembered, scratch) == ROM_OK;
}

char *choose_rom(SDL_Window *window, SDL_Renderer *renderer) {
    WelcomeState s;
    s.remembered = remembered_rom_path();
    set_folder_text(&s);
    if (!gui_ready()) explain_missing_welcome_window(window, s.folder);
    // A remembered ROM that is there but cannot be read is said as it is:
    // copying it into the folder again would not help.
    if (const char *problem = rom_search_problem()) {
        std::snprintf(s.message, sizeof s.message,
                      "%c%s. Choose the ROM file again, or make that file readable.",
                      SDL_toupper(static_cast<unsigned char>(problem[0])), problem + 1);
    }

    for (;;) {
        char *candidate = nullptr;
        if (!poll_welcome_events(&candidate)) return leave_welcome(&s, nullptr);
        take_dialog_result(&s, &candidate);
        if (char *copy = check_candidate(&s, candidate)) return copy;

        SDL_SetRenderDrawColor(renderer, 16, 12, 32, 255);
        SDL_RenderClear(renderer);
        int action = draw_welcome_window(s.message, s.can_use_anyway, s.is_warning, s.folder);
        char *result = nullptr;
        if (act_on_welcome_button(&s, window, action, &result)) return result;

        // Show the frame and wait.
        SDL_RenderPresent(renderer);
        SDL_Delay(16);

        if (remembered_rom_placed(s)) return leave_welcome(&s, SDL_strdup(s.remembered));
    }
}
