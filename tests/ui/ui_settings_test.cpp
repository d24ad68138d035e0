// settings.ini reader and writer, menu state, toasts and slot file names,
// with this game's config (four cheats, stage_select with seven options).
#include <gtest/gtest.h>

#include <cstring>

#include "imgui.h"
#include "options.h"
#include "ui_test_util.h"

namespace {

// The value byte of the cheat with this id.
uint8_t &cheat(const char *id) {
    // Returned for an unknown id so callers can still assign through the reference. It is shared
    // between calls, so values written to it persist.
    static uint8_t none = 0;
    // Looks the id up in game_cheats and returns the slot with the same index in
    // zivek_cheat_values.
    for (int i = 0; i < game_cheat_count; ++i)
        if (std::strcmp(game_cheats[i].id, id) == 0) return zivek_cheat_values[i];
    ADD_FAILURE() << "no cheat " << id;
    return none;
}

// Settings, cheats_allowed and the cheat values are globals shared by all tests, so each test
// starts them from defaults.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = default_settings;
        cheats_allowed = true;
        std::memset(zivek_cheat_values, 0, sizeof zivek_cheat_values);
        folder = make_temp_folder();
        ASSERT_FALSE(folder.empty());
        path = folder + "settings.ini";
    }
    // Writes the text to settings.ini and reads it over whatever the globals hold now.
    void load(const std::string &text) {
        write_text(path, text);
        load_settings_file(path.c_str());
    }
    std::string folder;
    std::string path;
};

// Field by field: the record has padding bytes that copies need not keep.
bool same_settings(const Settings &a, const Settings &b) {
    return a.volume == b.volume && a.integer_scale == b.integer_scale && a.filter == b.filter &&
           a.remove_slowdown == b.remove_slowdown && a.frame_interp == b.frame_interp &&
           a.no_flicker == b.no_flicker && a.state_slot == b.state_slot && a.bezel == b.bezel &&
           a.bezel_fit == b.bezel_fit && a.quick_skip == b.quick_skip &&
           a.fullscreen == b.fullscreen;
}

// The exact text for default settings with every cheat off, so key order and every newline are
// part of the check. The cheat lines follow the settings lines.
const char DEFAULT_FILE[] =
    "volume=80\ninteger_scale=0\nfilter=0\nremove_slowdown=1\nframe_interp=0\nno_flicker=0\n"
    "state_slot=1\nbezel=3\nbezel_fit=0\nquick_skip=0\nfullscreen=1\n"
    "cheat.invincible=0\ncheat.infinite_lives=0\ncheat.infinite_gas=0\ncheat.stage_select=0\n";

TEST_F(SettingsTest, DefaultsAreWrittenLineByLineWithTheCheats) {
    // DEFAULT_FILE lists four cheats, so the comparison assumes this count.
    ASSERT_EQ(game_cheat_count, 4);
    ASSERT_TRUE(save_settings_file(path.c_str()));
    EXPECT_EQ(read_text(path), DEFAULT_FILE);
}

TEST_F(SettingsTest, WrittenFileReadsBackTheSameSettings) {
    // Positional initialisation fills Settings' fields in declaration order, so reordering the
    // struct changes which value each field gets.
    settings = {37, true, FILTER_CRT, false, true, true, 4, BEZEL_CUSTOM, FIT_REPEAT, true, false};
    cheat("infinite_gas") = 1;
    cheat("stage_select") = 7;
    ASSERT_TRUE(save_settings_file(path.c_str()));
    // A snapshot taken before the globals are reset, for comparison after reading the file back.
    Settings written = settings;

    settings = default_settings;
    std::memset(zivek_cheat_values, 0, sizeof zivek_cheat_values);
    load_settings_file(path.c_str());
    EXPECT_TRUE(same_settings(settings, written));
    EXPECT_EQ(cheat("invincible"), 0);
    EXPECT_EQ(cheat("infinite_gas"), 1);
    EXPECT_EQ(cheat("stage_select"), 7);
}

// One line each, read over the defaults; the field that should result.
struct LineCase {
    const char *line;
    const char *field;
    int expected;
};

// Maps a key name to the current value of the global field. Booleans come back as 0 or 1, and
// "cheat." names go through cheat().
int field_value(const char *field) {
    std::string f = field;
    if (f == "volume") return settings.volume;
    if (f == "integer_scale") return settings.integer_scale;
    if (f == "filter") return settings.filter;
    if (f == "remove_slowdown") return settings.remove_slowdown;
    if (f == "frame_interp") return settings.frame_interp;
    if (f == "no_flicker") return settings.no_flicker;
    if (f == "state_slot") return settings.state_slot;
    if (f == "bezel") return settings.bezel;
    if (f == "bezel_fit") return settings.bezel_fit;
    if (f == "quick_skip") return settings.quick_skip;
    if (f == "fullscreen") return settings.fullscreen;
    if (f.compare(0, 6, "cheat.") == 0) return cheat(f.c_str() + 6);
    ADD_FAILURE() << "unknown field " << field;
    return -1;
}

// Out-of-range enum values give 0, not the default (bezel's default is 3). A state_slot outside 1
// to 4 gives 1, and volume is clamped to 0 to 100 however large. Leading blanks and a sign are
// accepted, and trailing junk is dropped. Any nonzero boolean is true, even -3 or 2^32. Keys must
// match exactly, and empty or non-numeric values leave the default. Out-of-range cheat values give
// 0.
TEST_F(SettingsTest, EachLineIsBroughtIntoRangeOrIgnored) {
    const LineCase cases[] = {
        {"bezel=7\n", "bezel", 0},  // out of range gives the pattern, not the default
        {"bezel=-1\n", "bezel", 0},
        {"bezel=2\n", "bezel", 2},
        {"bezel_fit=3\n", "bezel_fit", 0},
        {"bezel_fit=2\n", "bezel_fit", 2},
        {"filter=4\n", "filter", 0},
        {"filter=-1\n", "filter", 0},
        {"filter=3\n", "filter", 3},
        {"state_slot=0\n", "state_slot", 1},
        {"state_slot=5\n", "state_slot", 1},
        {"state_slot=4\n", "state_slot", 4},
        {"volume=150\n", "volume", 100},
        {"volume=-5\n", "volume", 0},
        {"volume=50abc\n", "volume", 50},
        {"volume=\t 42\n", "volume", 42},
        {"volume=+7\n", "volume", 7},
        {"volume=99999999999\n", "volume", 100},
        {"volume=-99999999999\n", "volume", 0},
        {"volume=999999999999999999999999999999\n", "volume", 100},
        {"integer_scale=4294967296\n", "integer_scale", 1},  // would wrap to 0 in 32 bits
        {"volume = 50\n", "volume", 80},                      // the key ends with a space
        {"=5\n", "volume", 80},
        {"volume=\n", "volume", 80},
        {"volume=x5\n", "volume", 80},
        {"Volume=5\n", "volume", 80},
        {"volume\n", "volume", 80},
        {"fullscreen=2\n", "fullscreen", 1},
        {"fullscreen=0\n", "fullscreen", 0},
        {"remove_slowdown=0\n", "remove_slowdown", 0},
        {"integer_scale=-3\n", "integer_scale", 1},
        {"frame_interp=1\n", "frame_interp", 1},
        {"no_flicker=9\n", "no_flicker", 1},
        {"quick_skip=1\n", "quick_skip", 1},
        {"cheat.invincible=1\n", "cheat.invincible", 1},
        {"cheat.invincible=2\n", "cheat.invincible", 0},  // an on/off cheat
        {"cheat.stage_select=7\n", "cheat.stage_select", 7},
        {"cheat.stage_select=8\n", "cheat.stage_select", 0},
        {"cheat.stage_select=-1\n", "cheat.stage_select", 0},
        {"cheat.stage_select=99999999999\n", "cheat.stage_select", 0},
        {"cheat.Invincible=1\n", "cheat.invincible", 0},
        {"volume=30\nvolume=60\n", "volume", 60},  // the later line wins
    };
    for (const LineCase &c : cases) {
        // Each case starts from defaults because loading changes only the keys present in the
        // file.
        settings = default_settings;
        std::memset(zivek_cheat_values, 0, sizeof zivek_cheat_values);
        load(c.line);
        EXPECT_EQ(field_value(c.field), c.expected) << "line: " << c.line;
    }
}

TEST_F(SettingsTest, ReadFullscreenTwoIsWrittenBackAsOne) {
    // fullscreen is held as a boolean, so any nonzero value is written back as 1.
    load("fullscreen=2\n");
    ASSERT_TRUE(save_settings_file(path.c_str()));
    EXPECT_NE(read_text(path).find("\nfullscreen=1\n"), std::string::npos);
}

TEST_F(SettingsTest, UnknownKeysAndCheatIdsChangeNothing) {
    // A bare "cheat." and ids that merely begin with a known id are ignored like unknown keys.
    load("cheat.flying=1\nturbo=1\ncheat.=1\ncheat.stage_select_x=3\n");
    EXPECT_TRUE(same_settings(settings, default_settings));
    for (int i = 0; i < ZIVEK_MAX_CHEATS; ++i) EXPECT_EQ(zivek_cheat_values[i], 0) << i;
}

TEST_F(SettingsTest, LinesLongerThan255CharactersAreReadInPieces) {
    // The second piece of the long line starts with "volume=33".
    std::string line = "x=" + std::string(253, 'y') + "volume=33\n";
    load(line);
    EXPECT_EQ(settings.volume, 33);
}

TEST_F(SettingsTest, MissingFileLeavesTheSettingsAsTheyAre) {
    settings.no_flicker = true;  // as "--no-flicker" would
    // A file that can't be opened changes nothing; values set earlier, such as by the command
    // line, stay.
    load_settings_file((folder + "absent.ini").c_str());
    EXPECT_TRUE(settings.no_flicker);
    EXPECT_EQ(settings.volume, 80);
}

TEST_F(SettingsTest, FileKeysOverrideWhatTheCommandLineSet) {
    settings.remove_slowdown = true;
    settings.no_flicker = true;
    cheat("invincible") = 1;
    // Only keys present in the file override; no_flicker has no line and keeps its value.
    load("remove_slowdown=0\ncheat.invincible=0\n");
    EXPECT_FALSE(settings.remove_slowdown);
    EXPECT_TRUE(settings.no_flicker);  // no line for it
    EXPECT_EQ(cheat("invincible"), 0);
}

// A run with a ROM of another version disables the cheats for the run
// only: settings.ini keeps the saved choices, and the next run that allows
// cheats reads them again. "Reset to defaults" in such a run turns them off
// for good.
TEST_F(SettingsTest, CheatChoicesSurviveARunThatDisablesThem) {
    load("volume=60\ncheat.invincible=1\ncheat.stage_select=5\n");
    // Disabling zeroes the live cheat values and clears cheats_allowed.
    disable_cheats();
    EXPECT_FALSE(cheats_allowed);
    EXPECT_EQ(cheat("invincible"), 0);
    EXPECT_EQ(cheat("stage_select"), 0);
    settings.volume = 40;  // changed in that run
    ASSERT_TRUE(save_settings_file(path.c_str()));
    std::string written = read_text(path);
    EXPECT_NE(written.find("volume=40\n"), std::string::npos) << written;
    // The save still writes the values loaded before disabling, not the zeroed ones.
    EXPECT_NE(written.find("cheat.invincible=1\n"), std::string::npos) << written;
    EXPECT_NE(written.find("cheat.stage_select=5\n"), std::string::npos) << written;
    EXPECT_NE(written.find("cheat.infinite_lives=0\n"), std::string::npos) << written;

    // The next run, with the supported ROM.
    cheats_allowed = true;
    std::memset(zivek_cheat_values, 0, sizeof zivek_cheat_values);
    load_settings_file(path.c_str());
    EXPECT_EQ(cheat("invincible"), 1);
    EXPECT_EQ(cheat("stage_select"), 5);

    // Another run of another version, in which the player resets.
    disable_cheats();
    // A reset in a run with cheats disabled sets the saved cheat choices back to off as well, so
    // the file ends up identical to DEFAULT_FILE.
    reset_settings_to_defaults();
    ASSERT_TRUE(save_settings_file(path.c_str()));
    cheats_allowed = true;
    EXPECT_EQ(read_text(path), DEFAULT_FILE);
}

TEST(VolumeClamp, KeepsZeroToHundred) {
    // Inputs wider than 32 bits are part of the range clamp_volume must handle.
    const long long in[] = {-99999999999LL, -1, 0, 1, 80, 100, 101, 65535, 99999999999LL};
    const int out[] = {0, 0, 0, 1, 80, 100, 100, 100, 100};
    for (size_t i = 0; i < sizeof in / sizeof in[0]; ++i) EXPECT_EQ(clamp_volume(in[i]), out[i]) << in[i];
}

// ---------------------------------------------------------------------------
// The data folder as settings.ini, slot files and the menu see it
// ---------------------------------------------------------------------------

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset before the skip check, so even a skipped test leaves these globals in a known
        // state.
        settings = default_settings;
        menu_open = false;
        if (!DATA_FOLDER_MOVABLE) GTEST_SKIP() << "SDL's data folder cannot be moved here";
        base = make_temp_folder();
        ASSERT_FALSE(base.empty());
    }
    void TearDown() override {
        menu_open = false;
        // Cleared so later tests don't write settings into this test's temporary folder.
        settings_path.clear();
        forget_data_folder();
    }
    std::string base;
};

TEST_F(DataFolderTest, SlotFilesAndSettingsLieInTheDataFolder) {
    std::string folder = use_data_home(base + "data");
    ASSERT_NE(data_folder(), nullptr);
    EXPECT_EQ(std::string(data_folder()), folder);
    // The settings path is built from the data folder, so it must come after use_data_home.
    init_settings_path();
    EXPECT_EQ(settings_path, folder + "settings.ini");

    char buf[STATE_PATH_SIZE];
    for (int slot = 1; slot <= 4; ++slot) {
        ASSERT_TRUE(state_file_path(slot, buf, sizeof buf));
        EXPECT_EQ(std::string(buf), folder + "state" + std::to_string(slot) + ".sav");
    }
    EXPECT_EQ(std::string(remembered_rom_path()), folder + "quillmoor.nes");
}

TEST_F(DataFolderTest, ClosingTheMenuWritesTheSettingsAndOpeningItDoesNot) {
    std::string folder = use_data_home(base + "data");
    init_settings_path();
    std::string ini = folder + "settings.ini";
    ASSERT_FALSE(file_exists(ini));

    // Opening the menu writes nothing; only closing it saves.
    menu_toggle();  // opens
    EXPECT_TRUE(menu_is_open());
    EXPECT_FALSE(file_exists(ini));
    menu_toggle();  // closes: written even though nothing changed
    EXPECT_FALSE(menu_is_open());
    EXPECT_EQ(read_text(ini), DEFAULT_FILE);

    // Changed while the menu is closed, so the next open shows whether opening writes.
    settings.volume = 55;
    menu_toggle();
    EXPECT_EQ(read_text(ini), DEFAULT_FILE);  // opening wrote nothing
    menu_toggle();
    EXPECT_NE(read_text(ini).find("volume=55\n"), std::string::npos);
}

TEST_F(DataFolderTest, WithoutADataFolderNothingIsWrittenAndSlotsAreLocal) {
    // XDG_DATA_HOME below a regular file: SDL cannot make the folder.
    write_text(base + "blocker", "x");
    use_data_home(base + "blocker/data");
    EXPECT_EQ(data_folder(), nullptr);
    EXPECT_EQ(remembered_rom_path(), nullptr);
    init_settings_path();
    EXPECT_TRUE(settings_path.empty());

    char buf[STATE_PATH_SIZE];
    // Without a data folder, slot files fall back to bare names in the working folder.
    for (int slot = 1; slot <= 4; ++slot) {
        ASSERT_TRUE(state_file_path(slot, buf, sizeof buf));
        EXPECT_EQ(std::string(buf), "state" + std::to_string(slot) + ".sav");
    }
    std::string cwd = current_folder();
    // In base, a settings.ini written relative to the working folder would show up where the check
    // below looks.
    ASSERT_TRUE(change_folder(base));
    menu_toggle();
    menu_toggle();
    save_settings();
    EXPECT_FALSE(file_exists(base + "settings.ini"));
    ASSERT_TRUE(change_folder(cwd));
}

TEST_F(DataFolderTest, AFolderPathThatDoesNotFitIsNoDataFolder) {
    // Nested folders until the preferences path is 1024 characters or more.
    std::string deep = base;
    // Adds 200-character folder names until the path, counting the subfolder names in the string,
    // reaches at least DATA_FOLDER_SIZE + 8.
    while (deep.size() + std::strlen("/quillmoor-recomp/quillmoor/") < DATA_FOLDER_SIZE + 8)
        deep += std::string(200, 'd') + "/";
    std::string folder = use_data_home(deep);
    ASSERT_GE(folder.size(), DATA_FOLDER_SIZE);
    EXPECT_EQ(data_folder(), nullptr);
    EXPECT_EQ(remembered_rom_path(), nullptr);
    init_settings_path();
    EXPECT_TRUE(settings_path.empty());
    char buf[STATE_PATH_SIZE];
    ASSERT_TRUE(state_file_path(2, buf, sizeof buf));
    EXPECT_STREQ(buf, "state2.sav");
    char message[ROM_MESSAGE_SIZE] = "";
    // The copy is refused for the folder's length before the source matters, with an exact
    // message.
    EXPECT_EQ(copy_rom_to_data_folder("/dev/null", message), nullptr);
    EXPECT_EQ(std::string(message), "Couldn't save a copy of the ROM: the data folder's path is too long");
}

TEST_F(DataFolderTest, ALongestFittingFolderIsKept) {
    std::string deep = base;
    std::string tail = "quillmoor-recomp/quillmoor/";
    while (deep.size() + 200 + tail.size() < DATA_FOLDER_SIZE - 1) deep += std::string(200, 'e') + "/";
    deep += std::string(DATA_FOLDER_SIZE - 1 - deep.size() - tail.size() - 1, 'f');
    std::string folder = use_data_home(deep);
    ASSERT_EQ(folder.size(), DATA_FOLDER_SIZE - 1);
    ASSERT_NE(data_folder(), nullptr);
    EXPECT_EQ(std::string(data_folder()), folder);
    EXPECT_EQ(std::string(remembered_rom_path()), folder + "quillmoor.nes");
}

TEST(StateFilePath, APathThatDoesNotFitIsRefused) {
    if (!DATA_FOLDER_MOVABLE) GTEST_SKIP() << "SDL's data folder cannot be moved here";
    use_data_home(make_temp_folder() + "data");
    // Pre-filled with 'z' so the check below shows that a refused path leaves an empty string.
    char small[8];
    std::memset(small, 'z', sizeof small);
    const char *folder = data_folder();
    EXPECT_FALSE(state_file_path(1, small, sizeof small));
    EXPECT_STREQ(small, "");
    char exact[64];
    // Slot -3 is formatted as it stands, giving "state-3.sav".
    std::string expected = std::string(folder ? folder : "") + "state-3.sav";
    if (expected.size() < sizeof exact) {
        // A buffer of the path's length plus one, for the terminating NUL, is enough; the path's
        // length alone is refused. Runs only when the expected path fits in 64 bytes.
        EXPECT_TRUE(state_file_path(-3, exact, expected.size() + 1));
        EXPECT_EQ(std::string(exact), expected);
        EXPECT_FALSE(state_file_path(-3, exact, expected.size()));
    }
}

// ---------------------------------------------------------------------------
// Menu request and toasts
// ---------------------------------------------------------------------------

TEST(MenuRequest, IsTakenOnce) {
    // Taking a request hands it back and leaves MENU_REQUEST_NONE behind.
    EXPECT_EQ(take_menu_request(), MENU_REQUEST_NONE);
    menu_request = MENU_REQUEST_SAVE;
    menu_request = MENU_REQUEST_LOAD;  // a second request replaces the first
    EXPECT_EQ(take_menu_request(), MENU_REQUEST_LOAD);
    EXPECT_EQ(take_menu_request(), MENU_REQUEST_NONE);
}

TEST(Toast, IsCutAt159CharactersAndShowsFor2000Ms) {
    std::string text(200, 'a');
    // With 'b' at index 158 and 'c' at 159, a cut at 159 characters keeps 'b' as the last
    // character and drops 'c'.
    text[158] = 'b';
    text[159] = 'c';
    uint64_t before = SDL_GetTicks();
    show_toast(text.c_str());
    uint64_t after = SDL_GetTicks();
    EXPECT_EQ(std::strlen(toast_text), 159u);
    EXPECT_EQ(toast_text[158], 'b');
    // The deadline is bracketed by ticks read just before and after the call, plus 2000 ms.
    EXPECT_GE(toast_deadline_ms, before + 2000);
    EXPECT_LE(toast_deadline_ms, after + 2000);

    // The pause puts the second toast's deadline measurably later than the first one's.
    SDL_Delay(50);
    uint64_t second = SDL_GetTicks();
    show_toast("Slot 2");
    EXPECT_STREQ(toast_text, "Slot 2");
    EXPECT_GE(toast_deadline_ms, second + 2000);  // restarted from the new toast
}

// Before the GUI is set up (as after a failed set-up) nothing reaches the
// GUI library: no context is ever made.
TEST(GuiOff, CallsDoNotReachTheGuiLibrary) {
    // Relies on no earlier test in this process having set up the GUI.
    ASSERT_FALSE(gui_ready());
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_EVENT_KEY_DOWN;
    EXPECT_FALSE(menu_handle_event(&event));
    show_toast("hello");
    draw_overlay();
    menu_open = true;
    draw_overlay();
    menu_open = false;
    EXPECT_EQ(draw_welcome_window("message", true, true, "/tmp/"), WELCOME_NONE);
    settings_path.clear();
    menu_shutdown();
    EXPECT_FALSE(gui_ready());
    // No ImGui context exists after any of these calls, menu_shutdown included.
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

}  // namespace
