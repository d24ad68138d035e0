// The GUI layer and the welcome screen in a real window (run under Xvfb):
// a helper thread plays the player (drops files, presses keys, copies files
// into the data folder, finishes the file dialog) while choose_rom runs on
// the main thread, and takes screenshots of the X display with ImageMagick's
// import, which the checks read back.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <unistd.h>

#include "cannot_run.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "options.h"
#include "ui_test_rom.h"
#include "ui_test_util.h"

namespace {

SDL_Window *window = nullptr;
SDL_Renderer *renderer = nullptr;
bool gui_up = false;
int window_x = 0, window_y = 0, window_w = 0, window_h = 0;
std::string data_home_base;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Steps of the player, run on a helper thread; they only push events,
// touch files and call the dialog callback, as SDL's own threads would.
void push_drop(const std::string &path) {
    static std::string held[16];
    static int next = 0;
    std::string &data = held[next++ % 16];
    data = path;
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_EVENT_DROP_FILE;
    event.drop.windowID = SDL_GetWindowID(window);
    event.drop.data = data.c_str();
    SDL_PushEvent(&event);
}

void push_key(SDL_Scancode scancode, SDL_Keycode key) {
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_EVENT_KEY_DOWN;
    event.key.windowID = SDL_GetWindowID(window);
    event.key.scancode = scancode;
    event.key.key = key;
    event.key.down = true;
    SDL_PushEvent(&event);
    pause_ms(60);
    event.type = SDL_EVENT_KEY_UP;
    event.key.down = false;
    SDL_PushEvent(&event);
    pause_ms(60);
}

void push_quit() {
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&event);
}

// The RGB pixels of the whole X display.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

std::string shot_path(const std::string &name) { return std::string(SHOT_DIR) + "/" + name + ".png"; }

std::string shot_ppm(const std::string &name) { return std::string(SHOT_DIR) + "/" + name + ".ppm"; }

// The PNG to look at, from the PPM of the capture named NAME (which goes).
void keep_shot(const std::string &name) {
    std::string command = "convert " + shot_ppm(name) + " png:" + shot_path(name) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not keep the screenshot %s\n", name.c_str());
    std::remove(shot_ppm(name).c_str());
}

// Takes a screenshot of the X display as a PPM, which the checks read, and
// (unless KEEP is false: a poll's capture, kept by the caller with
// keep_shot once it is the one to look at) a PNG to look at. ImageMagick
// writes a PNG in several times the CPU time a PPM takes.
bool take_shot(const std::string &name, Shot *shot, bool keep = true) {
    std::string ppm = shot_ppm(name);
    std::string command = "timeout -k 2 20 import -window root -depth 8 " + ppm + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return false;
    std::vector<uint8_t> bytes;
    if (!read_file(ppm, &bytes)) return false;
    // "P6", width, height, maximum 255, one white-space byte, then RGB.
    size_t pos = 0;
    int fields[3] = {0, 0, 0};
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return false;
    pos = 2;
    for (int &field : fields) {
        while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
        while (pos < bytes.size() && std::isdigit(bytes[pos])) field = field * 10 + (bytes[pos++] - '0');
    }
    ++pos;
    shot->w = fields[0];
    shot->h = fields[1];
    size_t needed = static_cast<size_t>(shot->w) * shot->h * 3;
    if (fields[2] != 255 || bytes.size() < pos + needed) return false;
    shot->rgb.assign(bytes.begin() + pos, bytes.begin() + pos + needed);
    if (keep) keep_shot(name);
    return true;
}

bool is_background(const uint8_t *p) { return p[0] == 16 && p[1] == 12 && p[2] == 32; }

// Pixels inside the SDL window that look like the warning or the error
// colour of the welcome message.
int count_colour(const Shot &shot, int r, int g, int b) {
    int count = 0;
    for (int y = window_y; y < window_y + window_h && y < shot.h; ++y)
        for (int x = window_x; x < window_x + window_w && x < shot.w; ++x) {
            const uint8_t *p = shot.at(x, y);
            if (std::abs(p[0] - r) <= 12 && std::abs(p[1] - g) <= 12 && std::abs(p[2] - b) <= 12)
                ++count;
        }
    return count;
}
const int WARNING_RGB[3] = {255, 204, 77};
const int ERROR_RGB[3] = {255, 115, 115};
int warning_pixels(const Shot &s) { return count_colour(s, WARNING_RGB[0], WARNING_RGB[1], WARNING_RGB[2]); }
int error_pixels(const Shot &s) { return count_colour(s, ERROR_RGB[0], ERROR_RGB[1], ERROR_RGB[2]); }

// Takes screenshots until `ready` holds for one (at most 10 s: a loaded
// machine may take a while to draw what the last step changed); false when
// no screenshot could be taken. The checks then look at the last one.
bool take_shot_when(const std::string &name, Shot *shot, const std::function<bool(const Shot &)> &ready) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (!take_shot(name, shot, false)) return false;
        if (ready(*shot)) break;
        pause_ms(250);
    }
    keep_shot(name);
    return true;
}

// Runs choose_rom while the player's steps run beside it; returns its path
// ("<null>" for none).
bool forced_quit = false;  // the last run_welcome had to be closed

std::string run_welcome(const std::function<void()> &player) {
    std::atomic<bool> done{false};
    std::atomic<bool> forced{false};
    std::thread helper([&] {
        pause_ms(400);  // the screen is up
        player();
        // A screen that is still open after the steps is closed, so that a
        // failing test ends.
        for (int i = 0; i < 100 && !done; ++i) pause_ms(50);
        if (!done) {
            forced = true;
            push_quit();
        }
    });
    char *path = choose_rom(window, renderer);
    done = true;
    helper.join();
    forced_quit = forced;
    std::string result = path ? path : "<null>";
    SDL_free(path);
    return result;
}

// One SDL window for the whole run; the GUI is set up afresh for each test,
// as each run of the program does.
class DisplayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        data_home_base = make_temp_folder();
        use_data_home(data_home_base + "home");
        if (!SDL_Init(SDL_INIT_VIDEO)) return;
        window = SDL_CreateWindow("Quillmoor", 768, 720, 0);
        if (!window) return;
        renderer = SDL_CreateRenderer(window, nullptr);
        if (!renderer) renderer = SDL_CreateRenderer(window, "software");
        if (!renderer) return;
        SDL_SetRenderVSync(renderer, 0);
        SDL_ShowWindow(window);
        SDL_SyncWindow(window);
        SDL_GetWindowPosition(window, &window_x, &window_y);
        SDL_GetWindowSizeInPixels(window, &window_w, &window_h);
    }
    // SDL is left running to the end of the process: SDL_Quit unloads the
    // X11 libraries it loaded, and the leak checker could then no longer
    // tell their start-up allocations from the program's.
    void TearDown() override {}
};
const ::testing::Environment *display_environment =
    ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

class WelcomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!renderer) CANNOT_RUN_HERE("no display: " << SDL_GetError());
        gui_up = menu_init(window, renderer);
        ASSERT_TRUE(gui_up);
        menu_open = false;
        toast_deadline_ms = 0;
        base = make_temp_folder();
        folder = std::string(data_folder());
        remembered = folder + "quillmoor.nes";
        std::remove(remembered.c_str());
        good = base + "good.nes";
        write_file(good, test_rom(1));
        other = base + "other.nes";
        write_file(other, test_rom(1, 0, 0x10, 0, 4));
        broken = base + "broken.nes";
        write_text(broken, "this is no ROM");
    }
    void TearDown() override {
        if (!gui_up) return;
        std::remove(remembered.c_str());
        menu_shutdown();
        gui_up = false;
    }
    std::string base, folder, remembered, good, other, broken;
};

TEST_F(WelcomeTest, DroppingAGoodRomCopiesItAndEndsTheScreen) {
    Shot before;
    bool shot_ok = false;
    std::string result = run_welcome([&] {
        shot_ok = take_shot_when("welcome_empty", &before, [](const Shot &s) {
            return !is_background(s.at(window_x + window_w / 2, window_y + window_h / 2));
        });
        push_drop(good);
    });
    EXPECT_EQ(result, remembered);
    std::vector<uint8_t> stored, original;
    ASSERT_TRUE(read_file(remembered, &stored));
    ASSERT_TRUE(read_file(good, &original));
    EXPECT_EQ(stored, original);

    ASSERT_TRUE(shot_ok) << "import failed";
    // The window's corners show the background colour; the welcome window
    // is centred and 0.85 of the window wide.
    EXPECT_TRUE(is_background(before.at(window_x + 2, window_y + 2)));
    EXPECT_TRUE(is_background(before.at(window_x + window_w - 3, window_y + window_h - 3)));
    int row = window_y + window_h / 2;
    int left = -1, right = -1;
    for (int x = window_x; x < window_x + window_w; ++x)
        if (!is_background(before.at(x, row))) {
            if (left < 0) left = x;
            right = x;
        }
    ASSERT_GE(left, 0);
    int width = right - left + 1;
    EXPECT_NEAR(width, window_w * 0.85, 3);
    EXPECT_NEAR(left - window_x, window_x + window_w - 1 - right, 2);
    EXPECT_EQ(warning_pixels(before) + error_pixels(before), 0);
}

TEST_F(WelcomeTest, OtherVersionWarnsAndIsUsedOnRequest) {
    Shot warned, after_broken;
    bool shots_ok = true;
    std::string result = run_welcome([&] {
        push_drop(other);
        pause_ms(300);
        shots_ok &= take_shot_when("welcome_other_version", &warned,
                                   [](const Shot &s) { return warning_pixels(s) > 50; });
        // A broken file replaces it: the error shows and the button goes.
        push_drop(broken);
        pause_ms(300);
        shots_ok &= take_shot_when("welcome_broken", &after_broken,
                                   [](const Shot &s) { return error_pixels(s) > 50; });
        push_drop(other);
        pause_ms(300);
        // Tab to the second button, "Use it anyway", and press it.
        push_key(SDL_SCANCODE_TAB, SDLK_TAB);
        push_key(SDL_SCANCODE_TAB, SDLK_TAB);
        pause_ms(200);
        Shot focused;
        take_shot("welcome_use_anyway_focused", &focused);
        push_key(SDL_SCANCODE_SPACE, SDLK_SPACE);
    });
    EXPECT_EQ(result, remembered);
    std::vector<uint8_t> stored, original;
    ASSERT_TRUE(read_file(remembered, &stored));
    ASSERT_TRUE(read_file(other, &original));
    EXPECT_EQ(stored, original);
    ASSERT_TRUE(shots_ok);
    EXPECT_GT(warning_pixels(warned), 50);
    EXPECT_EQ(error_pixels(warned), 0);
    EXPECT_GT(error_pixels(after_broken), 50);
    EXPECT_EQ(warning_pixels(after_broken), 0);
}

TEST_F(WelcomeTest, FailedCopiesAreShownAndNothingIsAccepted) {
    // Every copy fails: a folder stands where the copy would go.
    ASSERT_TRUE(make_folder(remembered));
    ASSERT_TRUE(make_folder(remembered + "/keep"));
    Shot good_failed, anyway_failed;
    bool shots_ok = true;
    std::string result = run_welcome([&] {
        // A good ROM whose copy fails: the copy's message as an error.
        push_drop(good);
        pause_ms(300);
        shots_ok &= take_shot_when("welcome_copy_failed", &good_failed,
                                   [](const Shot &s) { return error_pixels(s) > 50; });
        // Another version, "Use it anyway", and that copy fails too: the
        // message in the warning colour, the button still offered.
        push_drop(other);
        pause_ms(300);
        push_key(SDL_SCANCODE_TAB, SDLK_TAB);
        push_key(SDL_SCANCODE_TAB, SDLK_TAB);
        push_key(SDL_SCANCODE_SPACE, SDLK_SPACE);
        pause_ms(300);
        shots_ok &= take_shot_when("welcome_use_anyway_failed", &anyway_failed,
                                   [](const Shot &s) { return warning_pixels(s) > 50; });
        push_quit();
    });
    EXPECT_EQ(result, "<null>");
    EXPECT_FALSE(forced_quit);
    EXPECT_TRUE(file_exists(remembered + "/keep"));
    remove_path(remembered + "/keep");
    remove_path(remembered);
    ASSERT_TRUE(shots_ok);
    EXPECT_GT(error_pixels(good_failed), 50);
    EXPECT_EQ(warning_pixels(good_failed), 0);
    EXPECT_GT(warning_pixels(anyway_failed), 50);
    EXPECT_EQ(error_pixels(anyway_failed), 0);
}

TEST_F(WelcomeTest, AGoodRomCopiedIntoTheDataFolderEndsTheScreen) {
    std::string result = run_welcome([&] {
        // Another version placed there is not taken.
        write_file(remembered, test_rom(1, 0, 0x10, 0, 4));
        pause_ms(300);
        std::vector<uint8_t> bytes;
        read_file(good, &bytes);
        write_file(remembered, bytes);
    });
    EXPECT_EQ(result, remembered);
}

TEST_F(WelcomeTest, OtherVersionInTheDataFolderIsNotTaken) {
    std::atomic<bool> still_open{false};
    std::string result = run_welcome([&] {
        write_file(remembered, test_rom(1, 0, 0x10, 0, 4));
        pause_ms(500);
        still_open = true;
        push_quit();
    });
    EXPECT_TRUE(still_open);
    EXPECT_EQ(result, "<null>");
}

TEST_F(WelcomeTest, TheDialogsResultIsTaken) {
    std::string result = run_welcome([&] {
        const char *cancelled[] = {nullptr};
        rom_dialog_callback(nullptr, nullptr, -1);  // a failed dialog
        pause_ms(100);
        rom_dialog_callback(nullptr, cancelled, -1);
        pause_ms(100);
        // Two results before the loop looks: the later one counts.
        const char *first[] = {broken.c_str(), nullptr};
        const char *second[] = {good.c_str(), nullptr};
        rom_dialog_callback(nullptr, first, 0);
        rom_dialog_callback(nullptr, second, 0);
    });
    EXPECT_EQ(result, remembered);
}

// Runs the welcome screen with standard error going to a file; returns
// what was written to it.
std::string run_welcome_capturing_stderr(const std::function<void()> &player, std::string *result) {
    std::string path = make_temp_folder() + "stderr.txt";
    std::fflush(stderr);
    int saved = dup(2);
    FILE *file = std::fopen(path.c_str(), "w");
    if (!file || saved < 0) return "<no capture>";
    dup2(fileno(file), 2);
    *result = run_welcome(player);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(file);
    return read_text(path);
}

// A dialog that cannot be shown (no desktop portal, no zenity: here a
// dialog driver SDL does not have) says so on the screen and in the log,
// so the player is not left without a sign.
TEST_F(WelcomeTest, AFailedDialogIsShownAndLogged) {
    SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "none");
    Shot failed;
    bool shot_ok = false;
    std::string result;
    std::string err = run_welcome_capturing_stderr(
        [&] {
            push_key(SDL_SCANCODE_TAB, SDLK_TAB);  // Choose ROM file...
            push_key(SDL_SCANCODE_SPACE, SDLK_SPACE);
            pause_ms(400);
            shot_ok = take_shot("welcome_dialog_failed", &failed);
            push_quit();
        },
        &result);
    SDL_ResetHint(SDL_HINT_FILE_DIALOG_DRIVER);
    EXPECT_EQ(result, "<null>");
    EXPECT_FALSE(forced_quit);
    EXPECT_NE(err.find("warning: the file dialog could not be opened: File dialog driver unsupported"),
              std::string::npos)
        << err;
    ASSERT_TRUE(shot_ok);
    EXPECT_GT(error_pixels(failed), 50);

    // A cancelled dialog is no failure: nothing shows, nothing is logged.
    err = run_welcome_capturing_stderr(
        [&] {
            const char *cancelled[] = {nullptr};
            rom_dialog_callback(nullptr, cancelled, -1);
            pause_ms(300);
            shot_ok = take_shot("welcome_dialog_cancelled", &failed);
            push_quit();
        },
        &result);
    EXPECT_EQ(err.find("file dialog"), std::string::npos) << err;
    ASSERT_TRUE(shot_ok);
    EXPECT_EQ(error_pixels(failed) + warning_pixels(failed), 0);
}

// Without a data folder "Open data folder" has nothing to open: it is
// disabled, so keyboard navigation goes from "Choose ROM file..." straight
// to "Quit".
TEST_F(WelcomeTest, WithoutADataFolderOpenDataFolderIsDisabled) {
    const char *home = SDL_getenv("HOME");
    std::string old_home = home ? home : "";
    SDL_setenv_unsafe("XDG_DATA_HOME", "/proc/no-such-place", 1);
    SDL_setenv_unsafe("HOME", "/proc/no-such-place", 1);
    forget_data_folder();
    bool have_folder = data_folder() != nullptr;
    Shot shot;
    bool shot_ok = false;
    std::string result;
    if (!have_folder) {
        result = run_welcome([&] {
            shot_ok = take_shot("welcome_no_data_folder", &shot);
            push_key(SDL_SCANCODE_TAB, SDLK_TAB);  // Choose ROM file...
            push_key(SDL_SCANCODE_TAB, SDLK_TAB);  // Quit
            push_key(SDL_SCANCODE_SPACE, SDLK_SPACE);
        });
    }
    SDL_setenv_unsafe("HOME", old_home.c_str(), 1);
    use_data_home(data_home_base + "home");
    if (have_folder) CANNOT_RUN_HERE("SDL still finds a data folder");
    EXPECT_EQ(result, "<null>");
    EXPECT_FALSE(forced_quit) << "Tab, Tab did not reach Quit";
    EXPECT_TRUE(shot_ok);
}

TEST_F(WelcomeTest, QuitButtonEndsWithoutARom) {
    std::string result = run_welcome([&] {
        // Without a message the buttons are Choose, Open data folder, Quit.
        push_key(SDL_SCANCODE_TAB, SDLK_TAB);  // Choose ROM file...
        push_key(SDL_SCANCODE_TAB, SDLK_TAB);  // Open data folder
        push_key(SDL_SCANCODE_TAB, SDLK_TAB);  // Quit
        push_key(SDL_SCANCODE_SPACE, SDLK_SPACE);
    });
    EXPECT_EQ(result, "<null>");
    EXPECT_FALSE(forced_quit) << "the Quit button did not end the screen";
    EXPECT_FALSE(file_exists(remembered));
}

// ---------------------------------------------------------------------------
// The fixed texts of the windows, read back from the GUI library's text log
// ---------------------------------------------------------------------------

// Every text the GUI draws in the frames of `draw` (the last frame's),
// through the library's log: a context hook starts it after each NewFrame
// and takes it before the frame ends. Buttons show as "[ label ]", check
// boxes as "[x]"/"[ ]" before their label, combo previews as "{ preview }".
std::string drawn_text(const std::function<void()> &draw, int frames = 3) {
    static std::string last;
    ImGuiContext *context = ImGui::GetCurrentContext();
    ImGuiContextHook start;
    start.Type = ImGuiContextHookType_NewFramePost;
    start.Callback = [](ImGuiContext *, ImGuiContextHook *) { ImGui::LogToBuffer(); };
    ImGuiContextHook take;
    take.Type = ImGuiContextHookType_EndFramePre;
    take.Callback = [](ImGuiContext *ctx, ImGuiContextHook *) {
        if (!ctx->LogEnabled) return;
        last.assign(ctx->LogBuffer.c_str());
        ImGui::LogFinish();
    };
    ImGuiID a = ImGui::AddContextHook(context, &start);
    ImGuiID b = ImGui::AddContextHook(context, &take);
    last.clear();
    for (int i = 0; i < frames; ++i) {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        draw();
        SDL_RenderPresent(renderer);
    }
    ImGui::RemoveContextHook(context, a);
    ImGui::RemoveContextHook(context, b);
    return last;
}

// Each text of `want` appears in `text`, in this order.
void expect_in_order(const std::string &text, const std::vector<std::string> &want) {
    size_t at = 0;
    for (const std::string &piece : want) {
        size_t found = text.find(piece, at);
        if (found == std::string::npos) {
            ADD_FAILURE() << "\"" << piece << "\" missing (or out of order) in:\n" << text;
            return;
        }
        at = found + piece.size();
    }
}

// A 2x2 PNG image (red, green / blue, white).
std::vector<uint8_t> tiny_png() {
    return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
            0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xFD,
            0xD4, 0x9A, 0x73, 0x00, 0x00, 0x00, 0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
            0xCF, 0xC0, 0xC0, 0x00, 0xC2, 0x0C, 0xFF, 0x81, 0x00, 0x00, 0x1F, 0xEE, 0x05, 0xFB, 0x0B,
            0xD9, 0x68, 0x8B, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
}

class FixedTextTest : public WelcomeTest {};

TEST_F(FixedTextTest, WelcomeWindow) {
    const std::string intro =
        "This game needs your own copy of the Quillmoor NES cartridge, as a ROM file (.nes). Choose it once "
        "and it will be remembered.";
    const std::string no_dialog =
        "No file dialog (e.g. Steam Deck game mode)? Put the ROM next to the app, named quillmoor.nes, or "
        "copy it into the data folder:";
    std::string text = drawn_text([] { draw_welcome_window("", false, false, "/some/folder/"); });
    expect_in_order(text, {"Welcome", "Quillmoor - native recompilation", intro, "[ Choose ROM file... ]",
                           "or drag the file onto this window", no_dialog, "/some/folder/",
                           "[ Open data folder ]", "[ Quit ]"});
    EXPECT_EQ(text.find("Use it anyway"), std::string::npos);

    // A message, with the button for a ROM of another version.
    text = drawn_text([] { draw_welcome_window("A message for the player.", true, true, "/f/"); });
    expect_in_order(text, {"[ Choose ROM file... ]", "or drag the file onto this window",
                           "A message for the player.", "[ Use it anyway ]", no_dialog, "/f/",
                           "[ Open data folder ]", "[ Quit ]"});
}

TEST_F(FixedTextTest, OptionsWindow) {
    // A window that holds the options as one list (in a smaller one they
    // are on pages: OptionsLayoutTest).
    SDL_SetWindowSize(window, 1024, 1000);
    SDL_SyncWindow(window);
    settings = default_settings;
    settings.fullscreen = false;
    settings.bezel = BEZEL_NIGHT_CITY;
    cheats_allowed = true;
    menu_open = true;
    std::string text = drawn_text([] { draw_overlay(); });
    expect_in_order(text, {
        "Quillmoor - Options",
        "Save states", "Slot 1  (empty)", "Slot 2  (empty)", "Slot 3  (empty)", "Slot 4  (empty)",
        "[ Save state ]", "[ Load state ]", "F5 save, F9 load, F6 next slot",
        "Cheats", "[ ] Invincible",
        "Convenience", "Quick skip (Tab / R1)",
        "Video", "Fullscreen", "Integer scaling", "Window size:", "[ 1x ]", "[ 2x ]", "[ 3x ]", "[ 4x ]", "[ 5x ]",
        "{ None (sharp pixels) }", "Filter", "{ Night city (built-in) }", "Background", "Remove sprite flicker",
        "Performance", "Remove slowdown", "Frame interpolation (experimental)",
        "Audio", "80%", "Volume",
        "[ Reset to defaults ]", "[ Resume ]", "[ Quit game ]", "Esc / F1 / Select+Start",
    });
    EXPECT_EQ(text.find("###"), std::string::npos);  // the slots' GUI ids are not shown
    EXPECT_EQ(text.find("Image fit"), std::string::npos);

    // Fullscreen: no window-size row. Another version of the ROM: one line
    // in place of the cheats. The custom image mode without an image.
    settings.fullscreen = true;
    settings.bezel = BEZEL_CUSTOM;
    cheats_allowed = false;
    text = drawn_text([] { draw_overlay(); });
    expect_in_order(text, {
        "Cheats", "Cheats need the supported ROM version (Europe).", "Convenience",
        "{ Custom image }", "Background",
        "No bezel.png / bezel.jpg found, showing the pattern. Put one in:", folder,
        "[ Open data folder ]", "[ Reload ]", "Remove sprite flicker",
    });
    EXPECT_EQ(text.find("Window size:"), std::string::npos);
    EXPECT_EQ(text.find("Invincible"), std::string::npos);

    // With a custom image: its fit in place of the note.
    write_file(folder + "bezel.png", tiny_png());
    text = drawn_text([] { draw_overlay(); });
    expect_in_order(text, {"{ Custom image }", "Background", "{ Auto }", "Image fit", "Remove sprite flicker"});
    EXPECT_EQ(text.find("No bezel.png"), std::string::npos);
    std::remove((folder + "bezel.png").c_str());

    menu_open = false;
    cheats_allowed = true;
    settings = default_settings;
    SDL_SetWindowSize(window, 768, 720);
    SDL_SyncWindow(window);
}

SDL_Event key_event(SDL_EventType type, SDL_Scancode scancode, SDL_Keycode key) {
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    event.key.windowID = SDL_GetWindowID(window);
    event.key.scancode = scancode;
    event.key.key = key;
    event.key.down = type == SDL_EVENT_KEY_DOWN;
    return event;
}

// ---------------------------------------------------------------------------
// The options window in small windows, and its help for keyboard and
// gamepad focus
// ---------------------------------------------------------------------------

class OptionsLayoutTest : public WelcomeTest {
protected:
    void SetUp() override {
        WelcomeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        settings = default_settings;
        settings.fullscreen = false;
        cheats_allowed = true;
        menu_open = true;
    }
    void TearDown() override {
        if (gui_up) {
            menu_open = false;
            cheats_allowed = true;
            settings = default_settings;
            resize(768, 720);
        }
        WelcomeTest::TearDown();
    }
    void resize(int w, int h) {
        SDL_SetWindowSize(window, w, h);
        SDL_SyncWindow(window);
    }
    // Draws n frames of the open menu, handing the queued events to the GUI
    // first, as the frame hook's pause loop does.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) menu_handle_event(&event);
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderClear(renderer);
            draw_overlay();
            SDL_RenderPresent(renderer);
            SDL_Delay(16);
        }
    }
    static ImGuiWindow *options() { return ImGui::FindWindowByName("Quillmoor - Options"); }
    static void show_page(const char *tab) {
        ImGuiWindow *w = options();
        ImGuiTabBar *bar = ImGui::GetCurrentContext()->TabBars.GetByKey(ImHashStr("##pages", 0, w->ID));
        ASSERT_NE(bar, nullptr);
        // The tab's id as the tab bar makes it (the bar's id on the id stack).
        bar->NextSelectedTabId = ImHashStr(tab, 0, bar->ID);
    }
    // The options window lies inside the main window and has nothing to
    // scroll.
    static void expect_fits(const char *what, int w, int h) {
        ImGuiWindow *win = options();
        ASSERT_NE(win, nullptr);
        EXPECT_EQ(win->ScrollMax.y, 0.0f) << what;
        EXPECT_GE(win->Pos.y, 0.0f) << what;
        EXPECT_LE(win->Pos.y + win->Size.y, static_cast<float>(h)) << what;
        EXPECT_GE(win->Pos.x, 0.0f) << what;
        EXPECT_LE(win->Pos.x + win->Size.x, static_cast<float>(w)) << what;
    }
};

// At window scale 2 (512 x 480) every page fits, in the tallest states:
// windowed, the cheats offered, the custom image missing (its note and
// buttons) or there (its fit). The pages hold every section, in order.
// (This game config has one cheat; the program's own window test has the
// game's four.)
TEST_F(OptionsLayoutTest, AtScale2EveryPageFits) {
    resize(512, 480);
    settings.bezel = BEZEL_CUSTOM;
    frames(4);
    ASSERT_TRUE(options_window_paged());
    Shot shot;
    for (const char *page : {"Saves and cheats", "Video", "Speed and sound"}) {
        show_page(page);
        frames(3);
        std::string name = std::string("options_2x_") + page;
        for (char &c : name)
            if (c == ' ') c = '_';
        EXPECT_TRUE(take_shot(name, &shot));
        expect_fits(page, 512, 480);
    }
    show_page("Saves and cheats");
    std::string text = drawn_text([this] { frames(1); });
    expect_in_order(text, {"Saves and cheats", "Save states", "Slot 4  (empty)",
                           "F5 save, F9 load, F6 next slot", "Cheats", "Invincible",
                           "[ Reset to defaults ]", "[ Resume ]", "[ Quit game ]"});
    show_page("Video");
    text = drawn_text([this] { frames(1); });
    expect_in_order(text, {"Video", "Fullscreen", "Window size:", "Background",
                           "No bezel.png / bezel.jpg found", "[ Open data folder ]", "Remove sprite flicker",
                           "[ Reset to defaults ]"});
    write_file(folder + "bezel.png", tiny_png());
    frames(3);
    expect_fits("Video with an image", 512, 480);
    std::remove((folder + "bezel.png").c_str());
    show_page("Speed and sound");
    text = drawn_text([this] { frames(1); });
    expect_in_order(text, {"Convenience", "Quick skip (Tab / R1)", "Performance", "Remove slowdown",
                           "Frame interpolation (experimental)", "Audio", "Volume", "[ Reset to defaults ]"});
}

// A window that holds the whole list shows it as one list again; at scale
// 1 (256 x 240) even a page does not fit, and the focus moved down by the
// keyboard scrolls it into view.
TEST_F(OptionsLayoutTest, OneListWhereItFitsAndAScrollbarAtScale1) {
    resize(512, 480);
    frames(4);
    EXPECT_TRUE(options_window_paged());
    resize(1024, 1000);
    frames(4);
    EXPECT_FALSE(options_window_paged());
    expect_fits("one list", 1024, 1000);

    resize(256, 240);
    frames(4);
    EXPECT_TRUE(options_window_paged());
    ImGuiWindow *win = options();
    ASSERT_NE(win, nullptr);
    EXPECT_GT(win->ScrollMax.y, 0.0f);
    EXPECT_LE(win->Pos.y + win->Size.y, 240.0f);
    EXPECT_EQ(win->Scroll.y, 0.0f);
    for (int i = 0; i < 20; ++i) {
        SDL_Event down = key_event(SDL_EVENT_KEY_DOWN, SDL_SCANCODE_DOWN, SDLK_DOWN);
        SDL_Event up = key_event(SDL_EVENT_KEY_UP, SDL_SCANCODE_DOWN, SDLK_DOWN);
        menu_handle_event(&down);
        frames(1);
        menu_handle_event(&up);
        frames(1);
    }
    frames(10);
    Shot shot;
    EXPECT_TRUE(take_shot("options_1x_scrolled", &shot));
    EXPECT_GT(win->Scroll.y, 0.0f) << "the focus went down, the window did not follow";
}

// The "(?)" help of an item opens when the item has the keyboard focus, as
// it does when the mouse rests on the "(?)"; moving on closes it.
TEST_F(OptionsLayoutTest, HelpOpensForKeyboardFocus) {
    resize(1024, 1000);
    frames(4);
    ASSERT_FALSE(options_window_paged());
    const std::string help = "Only scale the picture by whole numbers";
    ImGuiWindow *win = options();
    ASSERT_NE(win, nullptr);
    const ImGuiID integer_scaling = ImHashStr("Integer scaling", 0, win->ID);
    int presses = 0;
    while (ImGui::GetCurrentContext()->NavId != integer_scaling && presses++ < 30) {
        SDL_Event down = key_event(SDL_EVENT_KEY_DOWN, SDL_SCANCODE_DOWN, SDLK_DOWN);
        SDL_Event up = key_event(SDL_EVENT_KEY_UP, SDL_SCANCODE_DOWN, SDLK_DOWN);
        menu_handle_event(&down);
        frames(1);
        menu_handle_event(&up);
        frames(1);
    }
    ASSERT_EQ(ImGui::GetCurrentContext()->NavId, integer_scaling);
    std::string text = drawn_text([this] { frames(40); });
    EXPECT_NE(text.find(help), std::string::npos) << text;
    Shot shot;
    EXPECT_TRUE(take_shot("options_help_keyboard", &shot));

    SDL_Event down = key_event(SDL_EVENT_KEY_DOWN, SDL_SCANCODE_DOWN, SDLK_DOWN);
    SDL_Event up = key_event(SDL_EVENT_KEY_UP, SDL_SCANCODE_DOWN, SDLK_DOWN);
    menu_handle_event(&down);
    frames(1);
    menu_handle_event(&up);
    text = drawn_text([this] { frames(3); });
    EXPECT_EQ(text.find(help), std::string::npos);
}

// The same with a gamepad's d-pad (a virtual gamepad that SDL and the GUI
// take for a real one).
TEST_F(OptionsLayoutTest, HelpOpensForGamepadFocus) {
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Test pad";
    SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id, 0u) << SDL_GetError();
    SDL_Joystick *pad = SDL_OpenJoystick(id);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    resize(1024, 1000);
    frames(6);  // the GUI opens the gamepad it was told of
    ASSERT_TRUE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_HasGamepad);
    ImGuiWindow *win = options();
    ASSERT_NE(win, nullptr);
    const ImGuiID quick_skip = ImHashStr("Quick skip (Tab / R1)", 0, win->ID);
    int presses = 0;
    // Each press is held for one frame: on a slow machine two frames can
    // outlast the GUI's repeat delay and move the focus twice.
    while (ImGui::GetCurrentContext()->NavId != quick_skip && presses++ < 30) {
        SDL_SetJoystickVirtualButton(pad, SDL_GAMEPAD_BUTTON_DPAD_DOWN, true);
        frames(1);
        SDL_SetJoystickVirtualButton(pad, SDL_GAMEPAD_BUTTON_DPAD_DOWN, false);
        frames(2);
    }
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, quick_skip);
    std::string text = drawn_text([this] { frames(40); });
    EXPECT_NE(text.find("Press Tab (or R1/RB on a gamepad)"), std::string::npos) << text;
    Shot shot;
    EXPECT_TRUE(take_shot("options_help_gamepad", &shot));
    SDL_CloseJoystick(pad);
    SDL_DetachVirtualJoystick(id);
    frames(2);
}

// ---------------------------------------------------------------------------
// The GUI layer over presented frames
// ---------------------------------------------------------------------------

class OverlayTest : public WelcomeTest {};

TEST_F(OverlayTest, NoGuiFrameWithoutMenuOrToast) {
    toast_deadline_ms = 0;
    menu_open = false;
    int frames = ImGui::GetFrameCount();
    draw_overlay();
    draw_overlay();
    EXPECT_EQ(ImGui::GetFrameCount(), frames);

    show_toast("Slot 3");
    draw_overlay();
    EXPECT_EQ(ImGui::GetFrameCount(), frames + 1);
    menu_open = true;
    toast_deadline_ms = 0;
    draw_overlay();
    EXPECT_EQ(ImGui::GetFrameCount(), frames + 2);
    menu_open = false;
}


TEST_F(OverlayTest, InputDuringPlayDoesNotReachTheNextGuiFrame) {
    SDL_Event down = key_event(SDL_EVENT_KEY_DOWN, SDL_SCANCODE_RETURN, SDLK_RETURN);
    menu_open = false;
    toast_deadline_ms = 0;

    // While GUI frames are drawn, a key goes through.
    show_toast("visible");
    draw_overlay();
    menu_handle_event(&down);
    draw_overlay();
    EXPECT_TRUE(ImGui::IsKeyDown(ImGuiKey_Enter));
    SDL_Event up = key_event(SDL_EVENT_KEY_UP, SDL_SCANCODE_RETURN, SDLK_RETURN);
    menu_handle_event(&up);
    draw_overlay();
    EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_Enter));

    // During play (no GUI frames) the same keys pile up nowhere and do not
    // show in the first GUI frame afterwards, nor does a key held then.
    toast_deadline_ms = 0;
    draw_overlay();
    for (int i = 0; i < 500; ++i) {
        menu_handle_event(&down);
        menu_handle_event(&up);
    }
    menu_handle_event(&down);
    EXPECT_EQ(ImGui::GetCurrentContext()->InputEventsQueue.Size, 0);
    menu_open = true;  // Esc opened the menu
    draw_overlay();
    EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_Enter));
    menu_open = false;
    draw_overlay();
}

TEST_F(OverlayTest, ToastShowsInTheBottomLeftCorner) {
    menu_open = false;
    show_toast("Saved to slot 1");
    // A new auto-sized window shows from its second frame on.
    for (int frame = 0; frame < 3; ++frame) {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        draw_overlay();
        SDL_RenderPresent(renderer);
    }
    pause_ms(100);
    Shot shot;
    ASSERT_TRUE(take_shot("toast", &shot));
    // Something is drawn near the bottom-left corner, nothing at the top.
    bool bottom_left = false;
    for (int y = window_y + window_h - 60; y < window_y + window_h - 12; ++y)
        for (int x = window_x + 12; x < window_x + 150; ++x) {
            const uint8_t *p = shot.at(x, y);
            if (p[0] + p[1] + p[2] > 0) bottom_left = true;
        }
    EXPECT_TRUE(bottom_left);
    const uint8_t *corner = shot.at(window_x + 6, window_y + window_h - 6);
    EXPECT_EQ(corner[0] + corner[1] + corner[2], 0);  // 12 pixels in from the corner
    bool top = false;
    for (int x = window_x; x < window_x + window_w; ++x) {
        const uint8_t *p = shot.at(x, window_y + 20);
        if (p[0] + p[1] + p[2] > 0) top = true;
    }
    EXPECT_FALSE(top);
    toast_deadline_ms = 0;
}

TEST_F(OverlayTest, OpenMenuDimsThePictureUnderTheOptionsWindow) {
    menu_open = true;
    for (int frame = 0; frame < 3; ++frame) {
        SDL_SetRenderDrawColor(renderer, 200, 200, 200, 255);
        SDL_RenderClear(renderer);
        draw_overlay();
        SDL_RenderPresent(renderer);
    }
    pause_ms(100);
    Shot shot;
    ASSERT_TRUE(take_shot("menu_open", &shot));
    menu_open = false;
    // Black at alpha 150 of 255 over grey 200 leaves 200 * 105 / 255 = 82.
    const uint8_t *corner = shot.at(window_x + 3, window_y + 3);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(corner[c], 82, 2) << "channel " << c;
    // The window in the middle is drawn over the dimmed picture.
    const uint8_t *middle = shot.at(window_x + window_w / 2, window_y + window_h / 2);
    EXPECT_FALSE(std::abs(middle[0] - 82) <= 2 && std::abs(middle[1] - 82) <= 2);
}

TEST_F(OverlayTest, InitReadsTheSettingsAndShutdownWritesThem) {
    std::string ini = folder + "settings.ini";
    menu_shutdown();
    write_text(ini, "volume=33\nbezel=2\nfullscreen=0\n");
    settings = default_settings;
    settings.remove_slowdown = false;  // as if the command line had changed it
    ASSERT_TRUE(menu_init(window, renderer));
    EXPECT_EQ(settings.volume, 33);
    EXPECT_EQ(settings.bezel, BEZEL_BLACK);
    EXPECT_FALSE(settings.fullscreen);
    EXPECT_FALSE(settings.remove_slowdown);  // no line for it in the file
    settings.state_slot = 3;
    menu_shutdown();
    std::string written = read_text(ini);
    EXPECT_EQ(written.rfind("volume=33\n", 0), 0u) << written;
    EXPECT_NE(written.find("\nremove_slowdown=0\n"), std::string::npos);
    EXPECT_NE(written.find("\nstate_slot=3\n"), std::string::npos);
    EXPECT_NE(written.find("\nbezel=2\n"), std::string::npos);
    EXPECT_NE(written.find("\ncheat.invincible=0\n"), std::string::npos);
    settings = default_settings;
    std::remove(ini.c_str());
    ASSERT_TRUE(menu_init(window, renderer));  // for TearDown
}

}  // namespace
