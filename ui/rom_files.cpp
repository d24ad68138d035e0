// The data folder, the ROM checks, the ROM search and copy, and the welcome
// screen that asks for the ROM when none is found.
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "options.h"
#include "ui_internal.h"

static char data_folder_buf[DATA_FOLDER_SIZE] = "";
static char remembered_rom_buf[REMEMBERED_ROM_SIZE] = "";
static bool data_folder_too_long_reported = false;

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

static const char ROM_FILE_NAME[] = "quillmoor.nes";

// ---------------------------------------------------------------------------
// Data folder and remembered path
// ---------------------------------------------------------------------------

const char *data_folder() {
    if (data_folder_buf[0]) return data_folder_buf;
    char *folder = SDL_GetPrefPath("quillmoor-recomp", "quillmoor");
    if (!folder) return nullptr;
    size_t length = SDL_strlen(folder);
    if (length >= sizeof data_folder_buf) {
        // A cut folder would put every file somewhere else: no data folder.
        if (!data_folder_too_long_reported) {
            std::fprintf(stderr, "warning: the data folder's path is too long (%llu bytes): %s\n",
                         static_cast<unsigned long long>(length), folder);
            data_folder_too_long_reported = true;
        }
        SDL_free(folder);
        SDL_SetError("the data folder's path is too long");
        return nullptr;
    }
    SDL_memcpy(data_folder_buf, folder, length + 1);
    SDL_free(folder);
    return data_folder_buf;
}

const char *remembered_rom_path() {
    if (remembered_rom_buf[0]) return remembered_rom_buf;
    const char *folder = data_folder();
    if (!folder) return nullptr;
    int n = std::snprintf(remembered_rom_buf, sizeof remembered_rom_buf, "%s%s", folder,
                          ROM_FILE_NAME);
    if (n < 0 || static_cast<size_t>(n) >= sizeof remembered_rom_buf) {
        remembered_rom_buf[0] = '\0';
        SDL_SetError("the data folder's path is too long");
        return nullptr;
    }
    return remembered_rom_buf;
}

void forget_data_folder() {
    data_folder_buf[0] = '\0';
    remembered_rom_buf[0] = '\0';
    data_folder_too_long_reported = false;
}

// ---------------------------------------------------------------------------
// ROM checks
// ---------------------------------------------------------------------------

static bool is_regular_file(const char *path) {
    SDL_PathInfo info;
    return path && SDL_GetPathInfo(path, &info) && info.type == SDL_PATHTYPE_FILE;
}

// A ROM candidate: a regular file that opens for reading.
static bool rom_candidate_exists(const char *path) {
    if (!is_regular_file(path)) return false;
    SDL_IOStream *file = SDL_IOFromFile(path, "rb");
    if (!file) return false;
    SDL_CloseIO(file);
    return true;
}

static void set_message(char *message, const char *text) {
    std::snprintf(message, ROM_MESSAGE_SIZE, "%s", text);
}

int check_rom_file(const char *path, char *message) {
    if (!is_regular_file(path)) {
        set_message(message, "Couldn't read that file.");
        return ROM_UNUSABLE;
    }
    size_t size = 0;
    void *data = SDL_LoadFile(path, &size);
    if (!data) {
        set_message(message, "Couldn't read that file.");
        return ROM_UNUSABLE;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // The header is read as the cartridge loader reads it, so that a file
    // accepted here also loads: a ROM that is remembered but cannot start
    // would fail every later start without ever showing this screen again.
    ZivekInesHeader header;
    if (!zivek_read_ines_header(bytes, size, &header)) {
        SDL_free(data);
        set_message(message, "That file isn't an NES ROM (.nes).");
        return ROM_UNUSABLE;
    }
    if (!zivek_ines_complete(header, size)) {
        SDL_free(data);
        set_message(message, "That ROM file looks damaged (too short).");
        return ROM_UNUSABLE;
    }
    if (header.mapper > 3) {
        SDL_free(data);
        std::snprintf(message, ROM_MESSAGE_SIZE,
                      "That ROM uses mapper %d, which this build doesn't support (only mappers "
                      "0 to 3).",
                      static_cast<int>(header.mapper));
        return ROM_UNUSABLE;
    }
    uint32_t crc = zivek_crc32(bytes + header.prg_offset, static_cast<size_t>(header.prg_size));
    SDL_free(data);
    if (crc == game_prg_crc32) return ROM_OK;
    set_message(message,
                "This isn't the version this build was made from (Quillmoor, Europe). It can "
                "still run in compatibility mode: slower, and with cheats disabled.");
    return ROM_OTHER_VERSION;
}

static void copy_failed(char *message) {
    std::snprintf(message, ROM_MESSAGE_SIZE, "Couldn't save a copy of the ROM: %s", SDL_GetError());
}

struct RomBytes {
    const void *data;
    size_t size;
};

static bool write_rom_bytes(FILE *file, void *context) {
    const RomBytes &bytes = *static_cast<const RomBytes *>(context);
    return bytes.size == 0 || std::fwrite(bytes.data, 1, bytes.size, file) == bytes.size;
}

char *copy_rom_to_data_folder(const char *source, char *message) {
    const char *destination = remembered_rom_path();
    if (!destination) {
        copy_failed(message);
        return nullptr;
    }
    // The remembered copy itself (dropped onto the window, or chosen in the
    // dialog): copying it onto itself would only risk it.
    if (zivek_path_kind(source) == ZIVEK_PATH_FILE && zivek_same_file(source, destination))
        return SDL_strdup(destination);

    size_t size = 0;
    void *data = SDL_LoadFile(source, &size);
    if (!data) {
        copy_failed(message);
        return nullptr;
    }
    // Written beside the destination and renamed over it, so a failed write
    // never leaves a cut ROM where the remembered one was.
    RomBytes bytes = {data, size};
    char error[ROM_MESSAGE_SIZE];
    bool saved = zivek_replace_file(destination, write_rom_bytes, &bytes, error, sizeof error);
    SDL_free(data);
    if (saved) return SDL_strdup(destination);
    SDL_SetError("%s", error);
    copy_failed(message);
    return nullptr;
}

// ---------------------------------------------------------------------------
// ROM search
// ---------------------------------------------------------------------------

static bool ends_with_separator(const char *text, size_t length) {
    return length > 0 && (text[length - 1] == '/' || text[length - 1] == '\\');
}

// Takes the candidate when it exists (the result), else frees it.
static char *take_if_exists(char *candidate) {
    if (candidate && rom_candidate_exists(candidate)) return candidate;
    SDL_free(candidate);
    return nullptr;
}

// folder (length bytes of it), a "/" unless it already ends in a separator,
// and name, in a fresh SDL allocation.
static char *join_path(const char *folder, size_t length, const char *name) {
    const char *separator = ends_with_separator(folder, length) ? "" : "/";
    char *path = nullptr;
    if (SDL_asprintf(&path, "%.*s%s%s", static_cast<int>(length), folder, separator, name) < 0)
        return nullptr;
    return path;
}

char *find_rom() {
    char *found = nullptr;
    const char *remembered = remembered_rom_path();
    if (remembered && (found = take_if_exists(SDL_strdup(remembered)))) return found;

    const char *appimage = SDL_getenv("APPIMAGE");
    if (appimage) {
        const char *slash = std::strrchr(appimage, '/');
        size_t length = slash ? static_cast<size_t>(slash - appimage) : SDL_strlen(appimage);
        if ((found = take_if_exists(join_path(appimage, length, ROM_FILE_NAME)))) return found;
    }

    const char *base = SDL_GetBasePath();  // owned by SDL
    if (base) {
        size_t length = SDL_strlen(base);
        if ((found = take_if_exists(join_path(base, length, ROM_FILE_NAME)))) return found;
        if ((found = take_if_exists(join_path(base, length, "../../../quillmoor.nes"))))
            return found;
    }

    if ((found = take_if_exists(SDL_strdup("rom/quillmoor.nes")))) return found;
    return take_if_exists(SDL_strdup(ROM_FILE_NAME));
}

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

char *choose_rom(SDL_Window *window, SDL_Renderer *renderer) {
    char message[ROM_MESSAGE_SIZE] = "";
    char scratch[ROM_MESSAGE_SIZE];
    char *held = nullptr;
    bool can_use_anyway = false;
    bool is_warning = false;

    // The folder text: the remembered path up to and including its last
    // separator.
    char folder[DATA_FOLDER_SIZE] = "";
    const char *remembered = remembered_rom_path();
    if (remembered) {
        std::snprintf(folder, sizeof folder, "%s", remembered);
        char *cut = std::strrchr(folder, '/');
        if (!cut) cut = std::strrchr(folder, '\\');
        if (cut) cut[1] = '\0';
    }
    if (!gui_ready()) explain_missing_welcome_window(window, folder);

    for (;;) {
        // 1. Events: the quit event, and files dropped onto the window.
        char *candidate = nullptr;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            menu_handle_event(&event);
            if (event.type == SDL_EVENT_QUIT) {
                SDL_free(candidate);
                SDL_free(held);
                return nullptr;
            }
            if (event.type == SDL_EVENT_DROP_FILE && event.drop.data) {
                SDL_free(candidate);
                candidate = SDL_strdup(event.drop.data);
            }
        }

        // 2. The dialog's result: lower the flag, then take the path.
        if (SDL_GetAtomicInt(&dialog_done) != 0) {
            SDL_SetAtomicInt(&dialog_done, 0);
            char *chosen = static_cast<char *>(SDL_SetAtomicPointer(&dialog_result_path, nullptr));
            char *error = static_cast<char *>(SDL_SetAtomicPointer(&dialog_error, nullptr));
            if (chosen) {
                SDL_free(candidate);
                candidate = chosen;
            } else if (error) {
                // A dialog that could not be shown is said on the screen and
                // in the log; a cancelled one changes nothing.
                std::fprintf(stderr, "warning: the file dialog could not be opened: %s\n", error);
                std::snprintf(message, sizeof message,
                              "The file dialog could not be opened (%s). Drag the ROM file onto "
                              "this window instead, or copy it into the data folder as "
                              "quillmoor.nes.",
                              error);
                SDL_free(held);
                held = nullptr;
                is_warning = false;
            }
            SDL_free(error);
        }

        // 3. Check a new candidate.
        if (candidate) {
            SDL_free(held);
            held = nullptr;
            is_warning = false;
            int check = check_rom_file(candidate, message);
            if (check == ROM_OK) {
                char *copy = copy_rom_to_data_folder(candidate, message);
                SDL_free(candidate);
                if (copy) return copy;
                can_use_anyway = false;
            } else if (check == ROM_OTHER_VERSION) {
                held = candidate;
                can_use_anyway = true;
                is_warning = true;
            } else {
                SDL_free(candidate);
                can_use_anyway = false;
            }
        } else {
            can_use_anyway = held != nullptr;
        }

        // 4. Draw.
        SDL_SetRenderDrawColor(renderer, 16, 12, 32, 255);
        SDL_RenderClear(renderer);
        int action = draw_welcome_window(message, can_use_anyway, is_warning, folder);

        // 5. Act on the button pressed.
        if (action == WELCOME_CHOOSE_FILE) {
            SDL_ShowOpenFileDialog(rom_dialog_callback, nullptr, window, rom_file_filters, 2,
                                   nullptr, false);
        } else if (action == WELCOME_USE_ANYWAY && held) {
            char *copy = copy_rom_to_data_folder(held, message);
            if (copy) {
                SDL_free(held);
                return copy;
            }
        } else if (action == WELCOME_OPEN_FOLDER) {
            // The same percent-encoded file URL as the options window's
            // button, so folders with spaces or "#" open too.
            char url[FOLDER_URL_SIZE];
            if (folder_url(folder, url, sizeof url)) SDL_OpenURL(url);
        } else if (action == WELCOME_QUIT) {
            SDL_free(held);
            return nullptr;
        }

        // 6. Show the frame and wait.
        SDL_RenderPresent(renderer);
        SDL_Delay(16);

        // 7. A good ROM copied into the data folder by hand ends the screen.
        if (remembered && rom_candidate_exists(remembered) &&
            check_rom_file(remembered, scratch) == ROM_OK) {
            SDL_free(held);
            return SDL_strdup(remembered);
        }
    }
}
