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

int32_t cheat_count() { return game_cheat_count < ZIVEK_MAX_CHEATS ? game_cheat_count : ZIVEK_MAX_CHEATS; }

int32_t find_cheat(const char *id) {
    int32_t count = cheat_count();
    for (int32_t i = 0; i < count; ++i)
        if (game_cheats[i].id && std::strcmp(game_cheats[i].id, id) == 0) return i;
    return -1;
}

void clear_cheat_values() {
    int32_t count = cheat_count();
    for (int32_t i = 0; i < count; ++i) zivek_cheat_values[i] = 0;
}

void disable_cheats() {
    int32_t count = cheat_count();
    if (cheats_allowed)
        for (int32_t i = 0; i < count; ++i) kept_cheat_values[i] = zivek_cheat_values[i];
    cheats_allowed = false;
    clear_cheat_values();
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

// A number read back that is out of its range gives the default.
template <int32_t LOW, int32_t HIGH, int32_t OTHERWISE>
static int32_t in_range_or(int32_t value) {
    return (value >= LOW && value <= HIGH) ? value : OTHERWISE;
}

static int32_t take_volume(int32_t value) { return clamp_volume(value); }

// The keys of settings.ini in the file's order, each a switch (written 0 or
// 1, on for any number but 0) or a number with the rule that takes a value
// read back.
static const struct {
    const char *key;
    bool Settings::*on;
    int32_t Settings::*number;
    int32_t (*take)(int32_t);
} settings_keys[] = {
    {"volume", nullptr, &Settings::volume, take_volume},
    {"integer_scale", &Settings::integer_scale, nullptr, nullptr},
    {"filter", nullptr, &Settings::filter, in_range_or<0, 3, 0>},
    {"remove_slowdown", &Settings::remove_slowdown, nullptr, nullptr},
    {"frame_interp", &Settings::frame_interp, nullptr, nullptr},
    {"no_flicker", &Settings::no_flicker, nullptr, nullptr},
    {"state_slot", nullptr, &Settings::state_slot, in_range_or<1, 4, 1>},
    {"bezel", nullptr, &Settings::bezel, in_range_or<0, 3, 0>},
    {"bezel_fit", nullptr, &Settings::bezel_fit, in_range_or<0, 2, 0>},
    {"quick_skip", &Settings::quick_skip, nullptr, nullptr},
    {"fullscreen", &Settings::fullscreen, nullptr, nullptr},
};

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

    for (const auto &k : settings_keys) {
        if (key != k.key) continue;
        if (k.on) settings.*k.on = v != 0;
        else settings.*k.number = k.take(v);
        return;
    }
    if (key.compare(0, 6, "cheat.") == 0) {
        int32_t i = find_cheat(key.c_str() + 6);
        if (i < 0) return;
        int32_t max = game_cheats[i].option_count > 0 ? game_cheats[i].option_count : 1;
        zivek_cheat_values[i] = static_cast<uint8_t>((v >= 0 && v <= max) ? v : 0);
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
    std::string contents;
    for (const auto &k : settings_keys) {
        int32_t value = k.on ? (settings.*k.on ? 1 : 0) : settings.*k.number;
        contents += std::string(k.key) + "=" + std::to_string(value) + "\n";
    }
    int32_t count = cheat_count();
    for (int32_t i = 0; i < count; ++i) {
        contents += "cheat.";
        contents += game_cheats[i].id ? game_cheats[i].id : "";
        uint8_t value = cheats_allowed ? zivek_cheat_values[i] : kept_cheat_values[i];
        contents += "=" + std::to_string(static_cast<int>(value)) + "\n";
    }
    return SDL_SaveFile(path, contents.data(), contents.size());
}

void save_settings() { save_settings_file(settings_path.c_str()); }
