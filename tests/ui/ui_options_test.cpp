// The parts of the options window that do not draw: the Reset rule, the slot
// labels and their stable GUI ids, the data folder's file URL and the frame
// interpolation help. The window itself is driven under Xvfb by
// ui_options_e2e.
#include <gtest/gtest.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <string>

#include "options.h"
#include "ui_test_util.h"

namespace {

// Sets every setting away from its default, then checks that the reset restores all but the save
// slot and clears each cheat inside the table while leaving the entry just past it alone.
TEST(ui_options_reset, EverythingButTheSlotAndEveryCheatOff) {
    // With zero cheats the loops below would check nothing, so the test stops here instead.
    ASSERT_GT(game_cheat_count, 0);
    settings.volume = 13;
    settings.integer_scale = true;
    settings.filter = FILTER_CRT;
    settings.remove_slowdown = false;
    settings.frame_interp = true;
    settings.no_flicker = true;
    settings.state_slot = 3;
    settings.bezel = BEZEL_BLACK;
    settings.bezel_fit = FIT_REPEAT;
    settings.quick_skip = true;
    settings.fullscreen = false;
    for (int32_t i = 0; i < game_cheat_count; i++) zivek_cheat_values[i] = 1;
    zivek_cheat_values[game_cheat_count] = 9;  // beyond the table: not a cheat

    reset_settings_to_defaults();

    EXPECT_EQ(settings.volume, 80);
    EXPECT_FALSE(settings.integer_scale);
    EXPECT_EQ(settings.filter, FILTER_NONE);
    EXPECT_TRUE(settings.remove_slowdown);
    EXPECT_FALSE(settings.frame_interp);
    EXPECT_FALSE(settings.no_flicker);
    EXPECT_EQ(settings.state_slot, 3);
    EXPECT_EQ(settings.bezel, BEZEL_NIGHT_CITY);
    EXPECT_EQ(settings.bezel_fit, FIT_AUTO);
    EXPECT_FALSE(settings.quick_skip);
    EXPECT_TRUE(settings.fullscreen);
    for (int32_t i = 0; i < game_cheat_count; i++) EXPECT_EQ(zivek_cheat_values[i], 0) << i;
    // The reset must stop at game_cheat_count, so the sentinel's 9 survives.
    EXPECT_EQ(zivek_cheat_values[game_cheat_count], 9);
    // The reset leaves this entry alone, so the test clears it and copies the defaults back
    // itself, so later tests start from defaults.
    zivek_cheat_values[game_cheat_count] = 0;
    settings = default_settings;
}

// Labels read "Slot N  (...)" with two spaces, then "###slotN" as the GUI id, so the id stays the
// same while the visible date changes.
TEST(ui_options_slot_label, DatedOrEmptyWithAStableId) {
    char label[SLOT_LABEL_SIZE];
    format_slot_label(2, nullptr, label, sizeof label);
    EXPECT_STREQ(label, "Slot 2  (empty)###slot2");
    SDL_DateTime when;
    // Clears the fields not set below so they hold no stack garbage.
    SDL_zero(when);
    when.year = 2024;
    when.month = 3;
    when.day = 7;
    when.hour = 9;
    when.minute = 5;
    when.second = 59;
    format_slot_label(4, &when, label, sizeof label);
    // Month 3 becomes "03" and minute 5 becomes "05", and the 59 seconds are dropped.
    EXPECT_STREQ(label, "Slot 4  (2024-03-07 09:05)###slot4");
    // The GUI id (everything after "###") does not depend on the date.
    EXPECT_STREQ(std::strstr(label, "###"), "###slot4");
}

TEST(ui_options_slot_label, FromTheSlotFileInTheDataFolder) {
    // Points the data home at a fresh temporary folder, so no state files exist and slot 1 starts
    // empty.
    std::string folder = use_data_home(make_temp_folder());
    ASSERT_TRUE(SDL_CreateDirectory(folder.c_str()));
    char label[SLOT_LABEL_SIZE];
    slot_label(1, label, sizeof label);
    EXPECT_STREQ(label, "Slot 1  (empty)###slot1");

    // A state file last written on 2023-11-28 at 21:47 local time.
    std::string path = folder + "state1.sav";
    // Only the file's modification time feeds the label; this content is never checked here.
    write_text(path, "ZIVEKSV1");
    std::tm local = {};
    local.tm_year = 2023 - 1900;
    // tm_mon counts from zero, so 10 is November.
    local.tm_mon = 10;
    local.tm_mday = 28;
    local.tm_hour = 21;
    local.tm_min = 47;
    local.tm_sec = 30;
    // A value of -1 lets mktime decide daylight saving, so the local time round-trips on any
    // machine.
    local.tm_isdst = -1;
    struct utimbuf times;
    // Both times come from local time, and the label shows local time, so the expected text holds
    // in any time zone.
    times.actime = times.modtime = std::mktime(&local);
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    slot_label(1, label, sizeof label);
    // The 30 seconds are dropped, as in the dated label above.
    EXPECT_STREQ(label, "Slot 1  (2023-11-28 21:47)###slot1");

    // The other slots stay empty.
    slot_label(3, label, sizeof label);
    EXPECT_STREQ(label, "Slot 3  (empty)###slot3");
}

TEST(ui_options_folder_url, PercentEncodedPath) {
    struct Case {
        const char *folder;
        const char *url;
    };
    // Plain path bytes are kept, while space, '%', '#', '?', '&' and each UTF-8 byte become
    // uppercase %XX, and a Windows path gets forward slashes with a third slash before the drive.
    const Case cases[] = {
        {"/home/ann/.local/share/quillmoor-recomp/quillmoor/",
         "file:///home/ann/.local/share/quillmoor-recomp/quillmoor/"},
        {"/home/ann bob/data/", "file:///home/ann%20bob/data/"},
        {"/tmp/100%#?&x/", "file:///tmp/100%25%23%3F%26x/"},
        {"/home/J\xC3\xBCrgen/", "file:///home/J%C3%BCrgen/"},
        {"C:\\Users\\Ann\\AppData\\Roaming\\quillmoor-recomp\\quillmoor\\",
         "file:///C:/Users/Ann/AppData/Roaming/quillmoor-recomp/quillmoor/"},
    };
    for (const Case &c : cases) {
        char url[FOLDER_URL_SIZE];
        EXPECT_TRUE(folder_url(c.folder, url, sizeof url)) << c.folder;
        EXPECT_STREQ(url, c.url);
    }
}

// A failure returns false and also leaves an empty string, rather than stale or half-written text.
TEST(ui_options_folder_url, NoFolderOrNoRoom) {
    char url[FOLDER_URL_SIZE];
    std::strcpy(url, "left over");
    EXPECT_FALSE(folder_url(nullptr, url, sizeof url));
    EXPECT_STREQ(url, "");
    EXPECT_FALSE(folder_url("", url, sizeof url));
    // "file:///a%20b" needs 14 bytes with its terminator: never cut.
    char small[14];
    EXPECT_TRUE(folder_url("/a b", small, sizeof small));
    EXPECT_STREQ(small, "file:///a%20b");
    // One byte short: the result is false and empty, not a cut URL.
    char smaller[13];
    EXPECT_FALSE(folder_url("/a b", smaller, sizeof smaller));
    EXPECT_STREQ(smaller, "");
    // Any data folder fits the window's buffer, even with every byte
    // encoded.
    std::string worst(DATA_FOLDER_SIZE - 1, ' ');
    worst[0] = '/';
    EXPECT_TRUE(folder_url(worst.c_str(), url, sizeof url));
}

// The rate is shown whole and doubled: 60.0988 gives "60 -> 120" and 50.007 gives "50 -> 100". A
// 120 Hz display passes for 60.0988 while 119 Hz is too slow. With no display mode the test
// expects "0 Hz" with no warning.
TEST(ui_options_frame_interp_help, FiguresAndSuffix) {
    const char *start = "Shows a generated frame between every two real ones (";
    struct Case {
        double rate;
        bool have_mode;
        float refresh;
        const char *figures;
        const char *ending;
    };
    const Case cases[] = {
        {60.0988, true, 60.0f, "60 -> 120 fps", "Your display runs at 60 Hz, too slow to show it."},
        {60.0988, true, 120.0f, "60 -> 120 fps", "Your display runs at 120 Hz."},
        {50.007, true, 100.0f, "50 -> 100 fps", "Your display runs at 100 Hz."},
        {60.0988, true, 119.0f, "60 -> 120 fps", "Your display runs at 119 Hz, too slow to show it."},
        {60.0988, false, 0.0f, "60 -> 120 fps", "Your display runs at 0 Hz."},
    };
    for (const Case &c : cases) {
        char help[FRAME_INTERP_HELP_SIZE];
        frame_interp_help(c.rate, c.have_mode, c.refresh, help, sizeof help);
        std::string text = help;
        // rfind from position 0 is a starts-with check.
        EXPECT_EQ(text.rfind(start, 0), 0u) << text;
        EXPECT_NE(text.find(c.figures), std::string::npos) << text;
        EXPECT_NE(text.find("smoother motion. Adds half a frame of delay and can wobble on some "
                            "objects. "),
                  std::string::npos)
            << text;
        // Without this guard, substr would throw if the text were shorter than the ending.
        ASSERT_GE(text.size(), std::strlen(c.ending));
        EXPECT_EQ(text.substr(text.size() - std::strlen(c.ending)), c.ending) << text;
    }
}

// The test expects bezel_preview(i) to give the label of the choice after i, wrapping past the
// last. Out of range, such as 9, it gives the first.
TEST(ui_options_background_list, OrderAndPreview) {
    EXPECT_EQ(bezel_choices[0].mode, BEZEL_NIGHT_CITY);
    EXPECT_STREQ(bezel_choices[0].label, "Night city (built-in)");
    EXPECT_EQ(bezel_choices[1].mode, BEZEL_PATTERN);
    EXPECT_STREQ(bezel_choices[1].label, "Pattern (built-in)");
    EXPECT_EQ(bezel_choices[2].mode, BEZEL_CUSTOM);
    EXPECT_STREQ(bezel_choices[2].label, "Custom image");
    EXPECT_EQ(bezel_choices[3].mode, BEZEL_BLACK);
    EXPECT_STREQ(bezel_choices[3].label, "Black bars");
    EXPECT_STREQ(bezel_preview(0), "Pattern (built-in)");
    EXPECT_STREQ(bezel_preview(1), "Custom image");
    EXPECT_STREQ(bezel_preview(2), "Black bars");
    EXPECT_STREQ(bezel_preview(3), "Night city (built-in)");
    EXPECT_STREQ(bezel_preview(9), "Night city (built-in)");
}

}  // namespace
