// The user's settings and settings.ini: the defaults, the file's reader
// and writer.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui_internal.h"

const Settings default_settings = {
    80,                // volume
    false,             // integer_scale
    FILTER_NONE,       // filter
    true,              // remove_slowdown
    false,             // frame_interp
    false,             // no_flicker
    1,                 // state_slot
    BEZEL_NIGHT_CITY,  // bezel
    FIT_AUTO,          // bezel_fit
    false,             // quick_skip
    true,              // fullscreen
};

Settings settings = default_settings;
bool cheats_allowed = true;

// The cheat choices while the cheats are disabled for the run: what
// settings.ini keeps for the next run that allows them.
static uint8_t kept_cheat_values[ZIVEK_MAX_CHEATS];

void disable_cheats() {
    int32_t count = game_cheat_count < ZIVEK_MAX_CHEATS ? game_cheat_count : ZIVEK_MAX_CHEATS;
    if (cheats_allowed)
        for (int32_t i = 0; i < count; ++i) kept_cheat_values[i] = zivek_cheat_values[i];
    cheats_allowed = false;
    for (int32_t i = 0; i < count; ++i) zivek_cheat_values[i] = 0;
}

void forget_kept_cheats() {
    for (uint8_t &value : kept_cheat_values) value = 0;
}

std::string settings_path;

// ---------------------------------------------------------------------------
// Settings file
// ---------------------------------------------------------------------------

void init_settings_path() {
    settings_path.clear();
    // No data folder (none, or its path too long), no settings file: the
    // settings and the other files agree on where they live.
    const char *folder = data_folder();
    if (folder) settings_path = std::string(folder) + "settings.ini";
}

// A signed decimal integer at text: leading white space skipped, an optional
// sign, at least one digit; whatever follows the digits is ignored. Values
// outside the 32-bit range saturate at its ends. False without digits.
static bool parse_int(const char *text, int32_t *value) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' ||
           *text == '\f')
        ++text;
    const char *digits = text;
    if (*digits == '+' || *digits == '-') ++digits;
    if (*digits < '0' || *digits > '9') return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text) return false;
    if (errno == ERANGE || v > INT32_MAX) v = (v < 0) ? INT32_MIN : INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *value = static_cast<int32_t>(v);
    return true;
}

static int32_t in_range_or(int32_t value, int32_t low, int32_t high, int32_t otherwise) {
    return (value >= low && value <= high) ? value : otherwise;
}

// One line of settings.ini: "<key>=<integer>", the key being 1 to 127
// characters before the first "=", compared whole and case-sensitively.
static void apply_settings_line(const char *line) {
    const char *eq = std::strchr(line, '=');
    if (!eq) return;
    size_t key_len = static_cast<size_t>(eq - line);
    if (key_len == 0 || key_len > 127) return;
    std::string key(line, key_len);
    int32_t v = 0;
    if (!parse_int(eq + 1, &v)) return;

    if (key == "volume") settings.volume = clamp_volume(v);
    else if (key == "integer_scale") settings.integer_scale = v != 0;
    else if (key == "filter") settings.filter = in_range_or(v, 0, 3, 0);
    else if (key == "remove_slowdown") settings.remove_slowdown = v != 0;
    else if (key == "frame_interp") settings.frame_interp = v != 0;
    else if (key == "no_flicker") settings.no_flicker = v != 0;
    else if (key == "state_slot") settings.state_slot = in_range_or(v, 1, 4, 1);
    else if (key == "bezel") settings.bezel = in_range_or(v, 0, 3, 0);
    else if (key == "bezel_fit") settings.bezel_fit = in_range_or(v, 0, 2, 0);
    else if (key == "quick_skip") settings.quick_skip = v != 0;
    else if (key == "fullscreen") settings.fullscreen = v != 0;
    else if (key.compare(0, 6, "cheat.") == 0) {
        const char *id = key.c_str() + 6;
        int32_t count = game_cheat_count < ZIVEK_MAX_CHEATS ? game_cheat_count : ZIVEK_MAX_CHEATS;
        for (int32_t i = 0; i < count; ++i) {
            if (!game_cheats[i].id || std::strcmp(game_cheats[i].id, id) != 0) continue;
            int32_t max = game_cheats[i].option_count > 0 ? game_cheats[i].option_count : 1;
            zivek_cheat_values[i] = static_cast<uint8_t>((v >= 0 && v <= max) ? v : 0);
        }
    }
}

// The file is read whole and cut into the pieces a 256-byte line buffer
// would take: up to and including a newline, at most 255 characters. SDL's
// file calls take the UTF-8 paths SDL gives on every platform.
void load_settings_file(const char *path) {
    if (!path || !*path) return;
    size_t size = 0;
    void *data = SDL_LoadFile(path, &size);
    if (!data) return;
    const char *text = static_cast<const char *>(data);
    size_t pos = 0;
    char line[256];
    while (pos < size) {
        size_t length = 0;
        while (length < sizeof line - 1 && pos + length < size) {
            char c = text[pos + length++];
            if (c == '\n') break;
        }
        std::memcpy(line, text + pos, length);
        line[length] = '\0';
        pos += length;
        apply_settings_line(line);
    }
    SDL_free(data);
}

bool save_settings_file(const char *path) {
    if (!path || !*path) return false;
    char text[512 + 80 * ZIVEK_MAX_CHEATS];
    int length = std::snprintf(
        text, sizeof text,
        "volume=%d\ninteger_scale=%d\nfilter=%d\nremove_slowdown=%d\nframe_interp=%d\n"
        "no_flicker=%d\nstate_slot=%d\nbezel=%d\nbezel_fit=%d\nquick_skip=%d\nfullscreen=%d\n",
        static_cast<int>(settings.volume), settings.integer_scale ? 1 : 0,
        static_cast<int>(settings.filter), settings.remove_slowdown ? 1 : 0,
        settings.frame_interp ? 1 : 0, settings.no_flicker ? 1 : 0,
        static_cast<int>(settings.state_slot), static_cast<int>(settings.bezel),
        static_cast<int>(settings.bezel_fit), settings.quick_skip ? 1 : 0,
        settings.fullscreen ? 1 : 0);
    std::string contents(text, static_cast<size_t>(length > 0 ? length : 0));
    int32_t count = game_cheat_count < ZIVEK_MAX_CHEATS ? game_cheat_count : ZIVEK_MAX_CHEATS;
    for (int32_t i = 0; i < count; ++i) {
        contents += "cheat.";
        contents += game_cheats[i].id ? game_cheats[i].id : "";
        uint8_t value = cheats_allowed ? zivek_cheat_values[i] : kept_cheat_values[i];
        contents += "=" + std::to_string(static_cast<int>(value)) + "\n";
    }
    return SDL_SaveFile(path, contents.data(), contents.size());
}

void save_settings() { save_settings_file(settings_path.c_str()); }
