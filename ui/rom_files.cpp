// The data folder, the ROM checks, and the ROM search and copy.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ui_internal.h"

static char data_folder_buf[DATA_FOLDER_SIZE] = "";
static char remembered_rom_buf[REMEMBERED_ROM_SIZE] = "";
static bool data_folder_too_long_reported = false;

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

bool rom_candidate_exists(const char *path) {
    if (!is_regular_file(path)) return false;
    SDL_IOStream *file = SDL_IOFromFile(path, "rb");
    if (!file) return false;
    SDL_CloseIO(file);
    return true;
}

static void set_message(char *message, const char *text) {
    std::snprintf(message, ROM_MESSAGE_SIZE, "%s", text);
}

bool build_has_translation() { return game_prg_crc32 != 0; }

bool is_supported_release(const uint8_t *prg, size_t prg_size, int32_t mapper, uint32_t crc) {
    if (crc == game_prg_crc32) return true;
    if (build_has_translation() || game_release_fact_count <= 0) return false;
    if (game_release_mapper >= 0 && mapper != game_release_mapper) return false;
    if (game_prg_bank_count <= 0 || prg_size != static_cast<size_t>(game_prg_bank_count) * 16384) return false;
    for (int32_t k = 0; k < game_release_fact_count; k++)
        if (!zivek_rom_fact_holds(game_release_facts[k], prg, prg_size)) return false;
    return true;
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
    const uint8_t *prg = bytes + header.prg_offset;
    size_t prg_size = static_cast<size_t>(header.prg_size);
    bool supported = is_supported_release(prg, prg_size, header.mapper, zivek_crc32(prg, prg_size));
    SDL_free(data);
    if (supported) return ROM_OK;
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

// The first candidate of the last search that is a file but could not be
// opened, with the reason; empty when there was none.
static char search_problem_buf[ROM_MESSAGE_SIZE] = "";

// Takes the candidate when it exists (the result), else frees it. A file
// that is there but does not open (a copy made by another user, say) is
// noted, so that a search that finds nothing can say why.
static char *take_if_exists(char *candidate, const char *what) {
    if (candidate && rom_candidate_exists(candidate)) {
        search_problem_buf[0] = '\0';  // the search found a ROM after all
        return candidate;
    }
    if (candidate && !search_problem_buf[0] && is_regular_file(candidate)) {
        FILE *file = std::fopen(candidate, "rb");
        if (file) {
            std::fclose(file);
        } else {
            std::snprintf(search_problem_buf, sizeof search_problem_buf, "can't read %s %s: %s", what,
                          candidate, std::strerror(errno));
        }
    }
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

const char *rom_search_problem() { return search_problem_buf[0] ? search_problem_buf : nullptr; }

char *find_rom() {
    static const char REMEMBERED[] = "the remembered ROM";
    static const char OTHER[] = "the ROM";
    char *found = nullptr;
    search_problem_buf[0] = '\0';
    const char *remembered = remembered_rom_path();
    if (remembered && (found = take_if_exists(SDL_strdup(remembered), REMEMBERED))) return found;

    const char *appimage = SDL_getenv("APPIMAGE");
    if (appimage) {
        const char *slash = std::strrchr(appimage, '/');
        size_t length = slash ? static_cast<size_t>(slash - appimage) : SDL_strlen(appimage);
        if ((found = take_if_exists(join_path(appimage, length, ROM_FILE_NAME), OTHER))) return found;
    }

    const char *base = SDL_GetBasePath();  // owned by SDL
    if (base) {
        size_t length = SDL_strlen(base);
        if ((found = take_if_exists(join_path(base, length, ROM_FILE_NAME), OTHER))) return found;
        if ((found = take_if_exists(join_path(base, length, "../../../quillmoor.nes"), OTHER)))
            return found;
    }

    if ((found = take_if_exists(SDL_strdup("rom/quillmoor.nes"), OTHER))) return found;
    return take_if_exists(SDL_strdup(ROM_FILE_NAME), OTHER);
}
