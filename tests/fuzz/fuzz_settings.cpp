// The settings.ini reader on any file. Checks that every setting and every
// cheat value ends in the range its reader promises, and that what the
// writer makes of the result reads back to the same settings.
#include <cstring>
#include <string>

#include "fuzz_file.h"
#include "ui.h"
#include "ui_internal.h"

// No frame runs in this target, so the hook the picture unit calls does nothing.
void frame_hook() {}

static std::string scratch_path;

// Runs once before any input: every input's settings are saved to the same settings.ini in a fresh
// folder under TMPDIR, or under /tmp when TMPDIR is unset or empty.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-settings-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir.data()));
    scratch_path = dir + "/settings.ini";
    return 0;
}

static void check_ranges() {
    const Settings &s = settings;
    FUZZ_CHECK(s.volume >= 0 && s.volume <= 100);
    FUZZ_CHECK(s.filter >= 0 && s.filter <= 3);
    FUZZ_CHECK(s.state_slot >= 1 && s.state_slot <= 4);
    FUZZ_CHECK(s.bezel >= 0 && s.bezel <= 3);
    FUZZ_CHECK(s.bezel_fit >= 0 && s.bezel_fit <= 2);
    const bool *flags[] = {&s.integer_scale, &s.remove_slowdown, &s.frame_interp,
                           &s.no_flicker,    &s.quick_skip,      &s.fullscreen};
    // Each flag is read as its raw byte, so a bool holding a value other than 0 or 1 is caught
    // rather than read as true.
    for (const bool *f : flags) {
        uint8_t byte;
        memcpy(&byte, f, 1);
        FUZZ_CHECK(byte <= 1);
    }
    // A cheat with no options counts as having one, so its value may be 0 or 1.
    for (int32_t i = 0; i < game_cheat_count && i < ZIVEK_MAX_CHEATS; i++) {
        int32_t max = game_cheats[i].option_count > 0 ? game_cheats[i].option_count : 1;
        FUZZ_CHECK(zivek_cheat_values[i] <= max);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Defaults and cleared cheats before each load, so nothing a previous input set can carry into
    // this one.
    settings = default_settings;
    memset(zivek_cheat_values, 0, sizeof zivek_cheat_values);
    load_settings_file(fuzz_input_path(data, size));
    check_ranges();

    // Round trip: the loaded values are kept, saved, reset to defaults and read back; both reads
    // must agree.
    Settings loaded = settings;
    uint8_t cheats[ZIVEK_MAX_CHEATS];
    memcpy(cheats, zivek_cheat_values, sizeof cheats);
    FUZZ_CHECK(save_settings_file(scratch_path.c_str()));
    settings = default_settings;
    memset(zivek_cheat_values, 0, sizeof zivek_cheat_values);
    load_settings_file(scratch_path.c_str());
    // Field by field: the record has padding between its fields.
    const Settings &s = settings;
    FUZZ_CHECK(s.volume == loaded.volume && s.integer_scale == loaded.integer_scale &&
               s.filter == loaded.filter && s.remove_slowdown == loaded.remove_slowdown &&
               s.frame_interp == loaded.frame_interp && s.no_flicker == loaded.no_flicker &&
               s.state_slot == loaded.state_slot && s.bezel == loaded.bezel &&
               s.bezel_fit == loaded.bezel_fit && s.quick_skip == loaded.quick_skip &&
               s.fullscreen == loaded.fullscreen);
    // The cheat values are bytes with no padding, so one memcmp compares them all.
    FUZZ_CHECK(memcmp(zivek_cheat_values, cheats, sizeof cheats) == 0);
    return 0;
}
