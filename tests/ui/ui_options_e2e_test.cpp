// The options window and the background in the real program, on an X
// display (Xvfb), driven by key presses through xdotool and looked at
// through screenshots of the window (ImageMagick's import), which the checks
// read back. Each test starts the program afresh with its own HOME (so its
// own data folder and settings.ini) on a fixture ROM that passes the
// version check (so the cheats are offered), and makes its window
// 1920 x 1080: the picture is then 1152 x 1080 at x = 384.
//
// Screenshots are kept in SHOT_DIR. Without a display, xdotool or import
// the tests skip.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cannot_run.h"
#include "test_tmpdir.h"
#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace fs = std::filesystem;

namespace {

constexpr int WIN_W = 1920, WIN_H = 1080;
// The game picture on a 1920 x 1080 output.
constexpr int PIC_X = 384, PIC_W = 1152;
// The game picture is drawn at 4.5 screen pixels per NES pixel.
constexpr float PIC_SCALE = 4.5f;
// The fixture's border colour (palette index $16), around its whole frame.
constexpr uint32_t BORDER = 0xC72E00;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls `done` every 100 ms until it holds or timeout_ms of wall-clock time
// have passed (a screenshot alone can take a second on a busy machine).
bool wait_for(const std::function<bool()> &done, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        pause_ms(100);
    }
}

std::string run_output(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string read_text(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_text(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// settings.ini as key -> value.
std::map<std::string, int> read_settings(const fs::path &p) {
    std::map<std::string, int> values;
    std::istringstream lines(read_text(p));
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    return values;
}

struct Rgb {
    int r, g, b;
};

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string str(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

Rgb modulated(Rgb c, int mod) { return Rgb{c.r * mod / 255, c.g * mod / 255, c.b * mod / 255}; }

struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const {
        const uint8_t *p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        return Rgb{p[0], p[1], p[2]};
    }
    bool is(int x, int y, uint32_t colour) const {
        Rgb c = at(x, y);
        return c.r == static_cast<int>(colour >> 16) &&
               c.g == static_cast<int>((colour >> 8) & 0xFF) &&
               c.b == static_cast<int>(colour & 0xFF);
    }
    // Mean brightness (r + g + b) of column x over rows y0..y1-1.
    double column_brightness(int x, int y0, int y1) const {
        double sum = 0;
        for (int y = y0; y < y1; y++) {
            Rgb c = at(x, y);
            sum += c.r + c.g + c.b;
        }
        return sum / (y1 - y0);
    }
    // Pixels in a box that only GUI text can make: every channel >= 230
    // (the backgrounds are drawn at 200 / 255 of their colours at most).
    int white_pixels(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                Rgb c = at(x, y);
                if (c.r >= 230 && c.g >= 230 && c.b >= 230) n++;
            }
        return n;
    }
};

class ProgramRun : public testing::Test {
  protected:
    fs::path dir, home, data, shots = SHOT_DIR;
    pid_t pid = -1;
    std::string wid;
    int exit_status = -1;

    void SetUp() override {
        if (!std::getenv("DISPLAY") || run_output("command -v xdotool").empty() ||
            run_output("command -v import").empty())
            CANNOT_RUN_HERE("no X display, xdotool or import");
        dir = make_test_folder("qm-options-e2e");
        ASSERT_FALSE(dir.empty());
        home = dir / "home";
        data = home / ".local/share/quillmoor-recomp/quillmoor";
        fs::create_directories(data);
        std::string cmd = std::string(FORGE_BIN) + " " + FIXTURE_DIR "/app_input.nes " +
                          (dir / "game.nes").string();
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code e;
        if (HasFailure())
            keep_test_folder();
        else if (!dir.empty())
            fs::remove_all(dir, e);
    }

    // The presents the program has made so far, as the preloaded probe
    // counts them (one line per SDL_RenderPresent); 0 without the probe.
    long presents() const {
        std::ifstream f(dir / "presents.txt", std::ios::binary);
        return std::count(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>(), '\n');
    }

    fs::path settings_file() const { return data / "settings.ini"; }
    std::string log() const { return read_text(data / "quillmoor.log"); }

    // Starts the program windowed, waits for its window and makes it
    // 1920 x 1080. With integer scaling the picture is 1024 x 960 at
    // (448, 60).
    void start(const std::string &settings_text, const std::vector<std::string> &extra = {},
               bool integer_scale = false, int scale = 0) {
        write_text(settings_file(), settings_text);
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            setenv("HOME", home.c_str(), 1);
            unsetenv("XDG_DATA_HOME");
            setenv("SDL_AUDIO_DRIVER", "dummy", 1);
            // In a sanitizer build the leak check at exit would report the
            // graphics and D-Bus libraries that SDL's X11 video loads and
            // has unloaded again by then (their frames cannot be named);
            // the program's own code is leak-checked by the unit tests.
            // The probe is no sanitizer build: it may come before the
            // sanitizer's runtime in the list of libraries.
            const char *asan = std::getenv("ASAN_OPTIONS");
            std::string asan_options = std::string(asan ? asan : "") + ":detect_leaks=0:verify_asan_link_order=0";
            setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
#ifdef PRESENT_PROBE
            setenv("LD_PRELOAD", PRESENT_PROBE, 1);
            setenv("PRESENT_PROBE_FILE", (dir / "presents.txt").c_str(), 1);
#endif
            std::vector<std::string> args = {QUILLMOOR_BIN, "--scale", std::to_string(scale ? scale : 3)};
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back((dir / "game.nes").string());
            std::vector<char *> argv;
            for (std::string &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            // Standard error is not a terminal: the program writes it to
            // quillmoor.log in the data folder.
            if (!freopen("/dev/null", "w", stdout)) _exit(127);
            execv(QUILLMOOR_BIN, argv.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // The window found first can be one SDL replaces while it sets up
        // its renderer; moving or resizing that one fails with BadWindow.
        // So the window is looked for again, and placed again, for as long
        // as the capture does not have the size asked for (at once when the
        // window found is gone).
        int w = scale ? 256 * scale : WIN_W, h = scale ? 240 * scale : WIN_H;
        auto find_window = [&] {
            wid = run_output("xdotool search --pid " + std::to_string(pid) +
                             " --name '^Quillmoor$' 2>/dev/null | head -n 1");
            return !wid.empty();
        };
        // Without a window manager nothing keeps the window on the screen:
        // it goes to the top-left corner before it grows. A window scale of
        // its own: the window keeps its size, which the picture fills.
        auto place = [&] {
            run_output("xdotool windowmove " + wid + " 0 0 2>/dev/null");
            if (!scale)
                run_output("xdotool windowsize " + wid + " " + std::to_string(WIN_W) + " " +
                           std::to_string(WIN_H) + " 2>/dev/null");
        };
        ASSERT_TRUE(wait_for(find_window, 30000)) << "no window; log:\n" << log();
        place();
        int placed_at = 0;
        // The game picture fills its rectangle of the resized output.
        int x0 = integer_scale ? 448 : scale ? 0 : PIC_X, y0 = integer_scale ? 60 : 0;
        int x1 = integer_scale ? 448 + 1024 : scale ? w : PIC_X + PIC_W, y1 = integer_scale ? 60 + 960 : h;
        std::string seen = "no capture";
        ASSERT_TRUE(wait_for(
            [&] {
                Shot s = shot("ui_placing.png");
                bool sized = s.w == w && s.h == h;
                // A window that is gone was replaced: the new one is
                // looked for and placed at once.
                if (!sized && (!window_exists() || ++placed_at % 10 == 0) && find_window()) place();
                if (!sized) {
                    seen = "a capture of " + std::to_string(s.w) + "x" + std::to_string(s.h);
                    return false;
                }
                Rgb a = s.at(x0 + 2, y0 + 2), b = s.at(x1 - 3, y1 - 3);
                seen = "corners " + std::to_string(a.r) + "," + std::to_string(a.g) + "," +
                       std::to_string(a.b) + " and " + std::to_string(b.r) + "," +
                       std::to_string(b.g) + "," + std::to_string(b.b);
                return s.is(x0 + 2, y0 + 2, BORDER) && s.is(x1 - 3, y1 - 3, BORDER);
            },
            60000))
            << "the picture never filled its rectangle (last seen: " << seen
            << ", window " << wid << "); log:\n" << log();
        focus();
    }

    void focus() { run_output("xdotool windowfocus --sync " + wid + " 2>/dev/null"); }

    // Presses keys (xdotool key names), at most one every 110 ms, and paced
    // by the program's frames. The GUI library takes each change of one key
    // in a frame of its own (a press and its release take two frames), but
    // changes of different keys within one frame together; and what a key
    // opens (a combo's list, say) shows only a frame later. So a Down that
    // reaches the GUI in the frame after the Space that opened a list acts
    // on the window, not on the list. Under the sanitizers, or on a loaded
    // machine, a frame of the open options window takes longer than 110 ms;
    // so after a run of n presses of one key the next key waits until the
    // program has presented 2n + 3 frames.
    void keys(const std::string &names) {
        focus();
        const bool paced = presents() > 0;
        std::vector<std::string> list;
        std::istringstream words(names);
        for (std::string name; words >> name;) list.push_back(name);
        for (size_t k = 0; k < list.size();) {
            size_t n = 1;
            while (k + n < list.size() && list[k + n] == list[k]) n++;
            const long before = presents();
            const auto earliest =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(110 * static_cast<int>(n));
            run_output("xdotool key --delay 110 " + repeat(list[k], static_cast<int>(n)));
            if (paced) {
                const long frames = 2 * static_cast<long>(n) + 3;
                wait_for([&] { return presents() >= before + frames || !running(); }, 20000);
            }
            std::this_thread::sleep_until(earliest);
            k += n;
        }
        pause_ms(150);
    }

    static std::string repeat(const std::string &name, int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += name + " ";
        return s;
    }

    // The window wid names is still there (xdotool fails at once on one
    // that is gone).
    bool window_exists() const {
        return !wid.empty() &&
               std::system(("xdotool getwindowname " + wid + " >/dev/null 2>&1").c_str()) == 0;
    }

    Shot shot(const std::string &keep_as = "") {
        Shot s;
        // The capture is a PPM: ImageMagick writes one in about a seventh
        // of the CPU time a PNG of the same window takes (0.05 s against
        // 0.6 s at 1920 x 1080), and the polls below take many. Only a
        // capture kept for looking at is turned into a PNG.
        fs::path file = dir / "shot.ppm";
        std::error_code e;
        fs::remove(file, e);
        // import waits for a window that does not exist (for as long as
        // the timeout lets it), and the window found first can be one
        // that SDL has since replaced: a window that is gone is an empty
        // capture at once, which the caller's poll retries.
        if (!window_exists()) {
            s.w = s.h = 0;
            return s;
        }
        // A capture that hangs (seen once under the sanitizers, with the
        // program blocked in a GLX call behind it) is ended and retried by
        // the caller's poll rather than stalling the test.
        run_output("timeout -k 2 15 import -window " + wid + " -depth 8 ppm:" + file.string() + " 2>/dev/null");
        int n = 0;
        stbi_uc *p = stbi_load(file.c_str(), &s.w, &s.h, &n, 3);
        if (!p) {
            s.w = s.h = 0;
            return s;
        }
        s.rgb.assign(p, p + static_cast<size_t>(s.w) * s.h * 3);
        stbi_image_free(p);
        if (!keep_as.empty())
            run_output("convert " + file.string() + " png:" + (shots / keep_as).string() + " 2>/dev/null");
        return s;
    }

    // The options window's title bar (the dark style's active title colour)
    // crosses the middle column of the window.
    static bool options_shown(const Shot &s) {
        if (s.w == 0) return false;
        for (int y = 0; y < s.h; y++)
            if (near(s.at(s.w / 2, y), Rgb{41, 74, 122}, 4)) return true;
        return false;
    }

    void open_menu() {
        ASSERT_FALSE(options_shown(shot()));
        keys("Escape");
        ASSERT_TRUE(wait_for([&] { return options_shown(shot()); }, 60000)) << "Esc opened nothing";
        // Navigation starts at the top item.
        keys(repeat("Up", 30));
    }

    void close_menu_with_esc() {
        std::string before = read_text(settings_file());
        write_text(settings_file(), "");
        keys("Escape");
        ASSERT_TRUE(wait_for([&] { return !options_shown(shot()); }, 60000));
        ASSERT_TRUE(wait_for([&] { return !read_text(settings_file()).empty(); }, 20000))
            << "closing the menu wrote no settings.ini (it held:\n" << before << ")";
    }

    void every_page_fits(int scale);
    void focus_and_mouse(const std::string &settings_text);

    bool running() {
        if (pid <= 0) return false;
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid = -1;
            return false;
        }
        return true;
    }
};

const char *const WINDOWED = "fullscreen=0\n";

// ---------------------------------------------------------------------------
// The options window
// ---------------------------------------------------------------------------

// From the top of the window, Down visits: slots 1 to 4, "Save state",
// the four cheats, quick skip, fullscreen, integer scaling, the "1x" button
// (windowed only), filter, background, ["Image fit", custom image only],
// sprite flicker, slowdown, frame interpolation, volume, "Reset to
// defaults", "Resume"; "Quit game" is right of "Resume".
TEST_F(ProgramRun, UiOptionsEveryItemByKeyboardAndPersisted) {
    ASSERT_NO_FATAL_FAILURE(start(WINDOWED));
    ASSERT_NO_FATAL_FAILURE(open_menu());
    shot("ui_options_window.png");
    keys(repeat("Down", 2) + "space");                      // slot 3
    keys(repeat("Down", 3) + "space");                      // invincible
    keys("Down space");                                     // infinite lives
    keys("Down space");                                     // infinite gas
    keys("Down space Down Down Down space");                // stage select: option 3
    keys("Down space");                                     // quick skip
    keys("Down");                                           // fullscreen (kept)
    keys("Down space");                                     // integer scaling
    keys("Down");                                           // 1x (kept)
    keys("Down space Down Down Down space");                // filter: CRT
    keys("Down space Down Down Down space");                // background: black bars
    keys("Down space");                                     // sprite flicker
    keys("Down space");                                     // slowdown off
    keys("Down space");                                     // frame interpolation
    keys("Down space " + repeat("Left", 5) + "space");      // volume 75
    shot("ui_options_changed.png");
    ASSERT_NO_FATAL_FAILURE(close_menu_with_esc());
    std::map<std::string, int> s = read_settings(settings_file());
    EXPECT_EQ(s["state_slot"], 3);
    EXPECT_EQ(s["cheat.invincible"], 1);
    EXPECT_EQ(s["cheat.infinite_lives"], 1);
    EXPECT_EQ(s["cheat.infinite_gas"], 1);
    EXPECT_EQ(s["cheat.stage_select"], 3);
    EXPECT_EQ(s["quick_skip"], 1);
    EXPECT_EQ(s["fullscreen"], 0);
    EXPECT_EQ(s["integer_scale"], 1);
    EXPECT_EQ(s["filter"], 3);
    EXPECT_EQ(s["bezel"], 2);
    EXPECT_EQ(s["no_flicker"], 1);
    EXPECT_EQ(s["remove_slowdown"], 0);
    EXPECT_EQ(s["frame_interp"], 1);
    EXPECT_EQ(s["volume"], 75);
    EXPECT_EQ(s["bezel_fit"], 0);

    // The custom image with its fit (a bezel.png is in the data folder).
    const uint8_t pixel[3] = {200, 100, 50};
    ASSERT_NE(stbi_write_png((data / "bezel.png").c_str(), 1, 1, 3, pixel, 3), 0);
    ASSERT_NO_FATAL_FAILURE(open_menu());
    keys(repeat("Down", 14) + "space Up space");            // background: custom image
    keys("Down space Down Down space");                     // image fit: repeat
    shot("ui_options_custom.png");
    ASSERT_NO_FATAL_FAILURE(close_menu_with_esc());
    s = read_settings(settings_file());
    EXPECT_EQ(s["bezel"], 1);
    EXPECT_EQ(s["bezel_fit"], 2);

    // The window-size buttons: 3x (two right of 1x) makes the window
    // 768 x 720 again.
    ASSERT_NO_FATAL_FAILURE(open_menu());
    keys(repeat("Down", 12) + "Right Right space");
    EXPECT_TRUE(wait_for(
        [&] {
            std::string g = run_output("xdotool getwindowgeometry " + wid);
            return g.find("768x720") != std::string::npos;
        },
        20000))
        << run_output("xdotool getwindowgeometry " + wid);
    ASSERT_NO_FATAL_FAILURE(close_menu_with_esc());
    // Back to 1920 x 1080, where the options are one list (at 768 x 720
    // the game's four cheats make it too tall: pages).
    run_output("xdotool windowsize " + wid + " " + std::to_string(WIN_W) + " " + std::to_string(WIN_H));
    ASSERT_TRUE(wait_for([&] { return shot().w == WIN_W; }, 20000));

    // Fullscreen on: the window-size row goes away.
    ASSERT_NO_FATAL_FAILURE(open_menu());
    keys(repeat("Down", 10) + "space");
    shot("ui_options_fullscreen.png");
    ASSERT_NO_FATAL_FAILURE(close_menu_with_esc());
    EXPECT_EQ(read_settings(settings_file())["fullscreen"], 1);
}

TEST_F(ProgramRun, UiOptionsResetKeepsTheSlotAndResumeSaves) {
    ASSERT_NO_FATAL_FAILURE(start(std::string(WINDOWED) +
                                  "state_slot=4\nvolume=20\nfilter=2\nbezel=0\nbezel_fit=1\n"
                                  "integer_scale=1\nremove_slowdown=0\nno_flicker=1\n"
                                  "frame_interp=1\nquick_skip=1\ncheat.invincible=1\n"
                                  "cheat.stage_select=5\n",
                                  {}, true));
    ASSERT_NO_FATAL_FAILURE(open_menu());
    // From the top: 19 Downs reach "Reset to defaults" (windowed, pattern).
    keys(repeat("Down", 19) + "space");
    // The toast shows over the open window, in the bottom-left corner (of
    // the window as it is: Reset switches it to fullscreen, which the
    // screen may already show).
    Shot after_reset = shot("ui_options_reset_toast.png");
    EXPECT_TRUE(options_shown(after_reset));
    EXPECT_GT(after_reset.white_pixels(12, after_reset.h - 60, 380, after_reset.h - 12), 20);
    // "Resume" is on the next line; it closes the menu and saves.
    write_text(settings_file(), "");
    keys("Down space");
    ASSERT_TRUE(wait_for([&] { return !read_text(settings_file()).empty(); }, 20000));
    EXPECT_FALSE(options_shown(shot()));
    std::map<std::string, int> s = read_settings(settings_file());
    EXPECT_EQ(s["state_slot"], 4);
    EXPECT_EQ(s["volume"], 80);
    EXPECT_EQ(s["integer_scale"], 0);
    EXPECT_EQ(s["filter"], 0);
    EXPECT_EQ(s["remove_slowdown"], 1);
    EXPECT_EQ(s["frame_interp"], 0);
    EXPECT_EQ(s["no_flicker"], 0);
    EXPECT_EQ(s["bezel"], 3);
    EXPECT_EQ(s["bezel_fit"], 0);
    EXPECT_EQ(s["quick_skip"], 0);
    EXPECT_EQ(s["fullscreen"], 1);
    EXPECT_EQ(s["cheat.invincible"], 0);
    EXPECT_EQ(s["cheat.stage_select"], 0);
}

TEST_F(ProgramRun, UiOptionsSaveLoadAndQuit) {
    fs::path ram_log = dir / "ram.bin";
    ASSERT_NO_FATAL_FAILURE(start(std::string(WINDOWED) + "state_slot=2\n",
                                  {"--ram-log", ram_log.string()}));
    ASSERT_NO_FATAL_FAILURE(open_menu());
    EXPECT_FALSE(fs::exists(data / "state2.sav"));
    keys(repeat("Down", 4) + "space");  // "Save state"
    ASSERT_TRUE(wait_for([&] { return fs::exists(data / "state2.sav"); }, 20000));
    EXPECT_TRUE(wait_for(
        [&] {
            Shot s = shot();
            return !options_shown(s) && s.white_pixels(12, WIN_H - 60, 380, WIN_H - 12) > 20;
        },
        5000))
        << "no toast after saving";
    shot("ui_options_saved_toast.png");
    EXPECT_NE(read_text(settings_file()).find("state_slot=2\n"), std::string::npos);

    // Let the game run on for a second or more, then load the slot.
    size_t at_save = fs::file_size(ram_log);
    ASSERT_TRUE(wait_for([&] { return fs::file_size(ram_log) >= at_save + 70 * 2048; }, 30000));
    ASSERT_NO_FATAL_FAILURE(open_menu());
    shot("ui_options_slot_dated.png");
    keys(repeat("Down", 4) + "Right space");  // "Load state"
    EXPECT_TRUE(wait_for(
        [&] {
            Shot s = shot();
            return !options_shown(s) && s.white_pixels(12, WIN_H - 60, 380, WIN_H - 12) > 20;
        },
        5000))
        << "no toast after loading";
    size_t at_load = fs::file_size(ram_log);
    ASSERT_TRUE(wait_for([&] { return fs::file_size(ram_log) >= at_load + 10 * 2048; }, 30000));
    // The game's frame counter ($11) steps by one per frame; loading sets
    // it back by the 70 or more frames since the save.
    std::string ram = read_text(ram_log);
    bool went_back = false;
    for (size_t at = 2048; at + 2048 <= ram.size(); at += 2048) {
        int step = (static_cast<uint8_t>(ram[at + 0x11]) - static_cast<uint8_t>(ram[at - 2048 + 0x11])) & 0xFF;
        if (step > 1) went_back = true;
    }
    EXPECT_TRUE(went_back) << "the frame counter never went back";

    // "Quit game" is right of "Resume", the last line: the run ends
    // normally.
    ASSERT_NO_FATAL_FAILURE(open_menu());
    keys(repeat("Down", 30) + "Right space");
    ASSERT_TRUE(wait_for([&] { return !running(); }, 30000)) << "Quit game did not end the run";
    EXPECT_EQ(exit_status, 0);
    std::string text = log();
    EXPECT_NE(text.find("quit from the menu\n"), std::string::npos) << text;
    EXPECT_NE(text.find("exiting normally"), std::string::npos) << text;
}

// A click of the left button at (x, y) of the window (placed at the
// screen's top-left corner).
void click_at(int x, int y) {
    run_output("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// The options window's "Resume" button: the left end of the lowest row of
// the dark style's button colour (on the window's background) in the
// middle third of the window; (-1, -1) when none shows.
std::pair<int, int> resume_button(const Shot &s) {
    const Rgb button{36, 71, 112};
    int bottom = -1;
    for (int y = 0; y < s.h; y++)
        for (int x = s.w / 3; x < 2 * s.w / 3; x++)
            if (near(s.at(x, y), button, 2)) bottom = y;
    if (bottom < 0) return {-1, -1};
    int left = s.w;
    for (int y = bottom - 8; y <= bottom; y++)
        for (int x = s.w / 3; x < 2 * s.w / 3; x++)
            if (near(s.at(x, y), button, 2)) left = std::min(left, x);
    return {left + 6, bottom - 4};
}

// The options window holds the keyboard focus whatever the mouse did:
// opened after a click on the game, and after a click outside it while it
// is open, the keys still move its focus ("Save state" saves the slot,
// "Load state" closes the window). And the mouse reaches it: "Resume" lights
// up under the pointer and closes the window when clicked.
void ProgramRun::focus_and_mouse(const std::string &settings_text) {
    ASSERT_NO_FATAL_FAILURE(start(settings_text));
    click_at(WIN_W - 40, WIN_H / 2);  // on the game, the window closed
    ASSERT_NO_FATAL_FAILURE(open_menu());
    click_at(WIN_W - 40, WIN_H / 2);  // outside the open window
    pause_ms(300);
    keys(repeat("Up", 30) + repeat("Down", 4) + "space");  // "Save state"
    EXPECT_TRUE(wait_for([&] { return fs::exists(data / "state1.sav"); }, 20000))
        << "the keys did not reach the window after a click outside it";
    shot("ui_options_focus_saved.png");
    ASSERT_TRUE(wait_for([&] { return !options_shown(shot()); }, 20000));

    click_at(40, WIN_H / 2);  // on the game again
    ASSERT_NO_FATAL_FAILURE(open_menu());
    write_text(settings_file(), "");
    keys(repeat("Down", 4) + "Right space");  // "Load state" closes the window
    EXPECT_TRUE(wait_for([&] { return !read_text(settings_file()).empty(); }, 20000))
        << "the keys did not reach the window opened after a click on the game";

    ASSERT_TRUE(wait_for([&] { return !options_shown(shot()); }, 20000));
    ASSERT_NO_FATAL_FAILURE(open_menu());
    Shot s = shot("ui_options_focus_mouse.png");
    auto [x, y] = resume_button(s);
    ASSERT_GE(x, 0) << "no button found";
    click_at(x, y - 20);  // a click outside any button first
    run_output("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    EXPECT_TRUE(wait_for([&] { return near(shot().at(x, y), Rgb{66, 150, 250}, 4); }, 10000))
        << "the button under the pointer did not light up: " << str(shot("ui_options_focus_hover.png").at(x, y));
    write_text(settings_file(), "");
    click_at(x, y);
    EXPECT_TRUE(wait_for([&] { return !read_text(settings_file()).empty(); }, 20000))
        << "a click on \"Resume\" did not close the window";
    // The settings file is written as the window closes; the frame without
    // the window comes a moment later.
    EXPECT_TRUE(wait_for([&] { return !options_shown(shot()); }, 20000))
        << "the options window still shows after \"Resume\"";
}

TEST_F(ProgramRun, UiOptionsKeepTheFocusAndTakeTheMouseWindowed) { focus_and_mouse(WINDOWED); }

// With the default fullscreen, which a bare X server does not carry out:
// SDL's idea of where the window is differs from where it is drawn.
TEST_F(ProgramRun, UiOptionsKeepTheFocusAndTakeTheMouseFullscreen) { focus_and_mouse("fullscreen=1\n"); }

// The rows of the middle column that the options window covers: from its
// title bar (the dark style's active title colour) down to the last row
// that is not the dimmed game picture. -1, -1 when no title bar shows.
std::pair<int, int> options_rows(const Shot &s) {
    int top = -1;
    for (int y = 0; y < s.h && top < 0; y++)
        if (near(s.at(s.w / 2, y), Rgb{41, 74, 122}, 4)) top = y;
    if (top < 0) return {-1, -1};
    // The picture under the window is the fixture's backdrop ($21) inside
    // its border ($16), dimmed to 105 / 255 by the open menu.
    const Rgb backdrop = modulated(Rgb{0x53, 0xAE, 0xFF}, 105);
    const Rgb border = modulated(Rgb{0xC7, 0x2E, 0x00}, 105);
    int bottom = top;
    for (int y = top; y < s.h; y++) {
        Rgb c = s.at(s.w / 2, y);
        if (!near(c, backdrop, 6) && !near(c, border, 6)) bottom = y;
    }
    return {top, bottom};
}

// At window scales 2 and 3 the window shows its sections on three pages
// behind tabs, reached with the keyboard, and each page fits into the
// window in full, with the game's four cheats and the custom image's note:
// the dimmed game shows above the title bar and below the window.
void ProgramRun::every_page_fits(int scale) {
    ASSERT_NO_FATAL_FAILURE(start(std::string(WINDOWED) + "bezel=1\n", {}, false, scale));
    ASSERT_NO_FATAL_FAILURE(open_menu());  // the focus is on the tabs now
    const char *pages[] = {"saves", "video", "speed"};
    int video_warning = 0;
    for (int page = 0; page < 3; page++) {
        if (page > 0) keys("Right space");
        pause_ms(300);
        Shot s = shot("ui_options_" + std::to_string(scale) + "x_" + pages[page] + ".png");
        ASSERT_EQ(s.w, 256 * scale);
        auto [top, bottom] = options_rows(s);
        EXPECT_GT(top, 2) << pages[page];
        EXPECT_LT(bottom, 240 * scale - 3) << pages[page];
        // No scrollbar: its grab is the dark style's grey (79, 79, 79).
        int warning = 0, scrollbar = 0;
        for (int y = 0; y < s.h; y++)
            for (int x = 0; x < s.w; x++) {
                if (near(s.at(x, y), Rgb{255, 204, 76}, 12)) warning++;
                if (near(s.at(x, y), Rgb{79, 79, 79}, 1)) scrollbar++;
            }
        EXPECT_LT(scrollbar, 50) << pages[page];
        if (page == 1) video_warning = warning;
        else EXPECT_EQ(warning, 0) << pages[page];
    }
    // The video page is the one with the custom image's note.
    EXPECT_GT(video_warning, 30);
}

TEST_F(ProgramRun, UiOptionsAtScale2EveryPageFits) { every_page_fits(2); }
TEST_F(ProgramRun, UiOptionsAtScale3EveryPageFits) { every_page_fits(3); }

// ---------------------------------------------------------------------------
// The background modes
// ---------------------------------------------------------------------------

// The picture sits in its rectangle with the background beside it.
void expect_picture_rect(const Shot &s) {
    EXPECT_TRUE(s.is(PIC_X, WIN_H / 2, BORDER));
    EXPECT_TRUE(s.is(PIC_X + PIC_W - 1, WIN_H / 2, BORDER));
    EXPECT_FALSE(s.is(PIC_X - 1, WIN_H / 2, BORDER));
    EXPECT_FALSE(s.is(PIC_X + PIC_W, WIN_H / 2, BORDER));
}

// Columns 1 pixel from the picture are darker than columns 13 away; for
// the pattern, which changes from column to column, they are compared with
// the column that shows the same tile column far from the picture (tiles
// of 360 pixels): 145 / 255 of it.
void expect_shadow(const Shot &s, bool pattern = false) {
    int left = PIC_X - 1, right = PIC_X + PIC_W;
    int left_plain = pattern ? left - 360 : left - 12;
    int right_plain = pattern ? right - 4 * 360 : right + 12;
    double left_near = s.column_brightness(left, 0, WIN_H);
    double left_far = s.column_brightness(left_plain, 0, WIN_H);
    double right_near = s.column_brightness(right, 0, WIN_H);
    double right_far = s.column_brightness(right_plain, 0, WIN_H);
    EXPECT_LT(left_near, 0.75 * left_far) << left_near << " vs " << left_far;
    EXPECT_LT(right_near, 0.75 * right_far) << right_near << " vs " << right_far;
    if (pattern) {
        EXPECT_NEAR(left_near, left_far * 145 / 255, 3);
        EXPECT_NEAR(right_near, right_far * 145 / 255, 3);
    }
}

// The pattern's first gold disc in the first tiles (tiles of 360 pixels).
void expect_pattern(const Shot &s) {
    const Rgb gold = modulated(Rgb{248, 184, 0}, 150);
    const float k = WIN_H / 768.0f;
    int x = static_cast<int>(48.5f * k), y = static_cast<int>(52.5f * k);
    EXPECT_TRUE(near(s.at(x, y), gold, 8)) << str(s.at(x, y));
    EXPECT_TRUE(near(s.at(x, y + WIN_H / 3), gold, 8)) << str(s.at(x, y + WIN_H / 3));
}

TEST_F(ProgramRun, UiBackgroundNightCity) {
    ASSERT_NO_FATAL_FAILURE(start(std::string(WINDOWED) + "bezel=3\n"));
    Shot s = shot("ui_background_night_city.png");
    expect_picture_rect(s);
    expect_shadow(s);
    // The moon (picture column 69, row 46) in the middle of the left band.
    float scale = std::max(1920.0f / 550.0f, 1080.0f / 367.0f) * 1.15f;
    int y = static_cast<int>(46.5f * scale);
    EXPECT_TRUE(near(s.at(PIC_X / 2, y), modulated(Rgb{246, 236, 206}, 200), 8))
        << str(s.at(PIC_X / 2, y));
    // The band is filled to its top-left and bottom-right corners.
    EXPECT_GT(s.at(0, 0).b, 10);
    EXPECT_GT(s.at(WIN_W - 1, WIN_H - 1).r + s.at(WIN_W - 1, WIN_H - 1).b, 10);
}

TEST_F(ProgramRun, UiBackgroundPattern) {
    ASSERT_NO_FATAL_FAILURE(start(std::string(WINDOWED) + "bezel=0\n"));
    Shot s = shot("ui_background_pattern.png");
    expect_picture_rect(s);
    expect_shadow(s, true);
    expect_pattern(s);
}

TEST_F(ProgramRun, UiBackgroundBlackBars) {
    ASSERT_NO_FATAL_FAILURE(start(std::string(WINDOWED) + "bezel=2\n"));
    Shot s = shot("ui_background_black.png");
    expect_picture_rect(s);
    int lit = 0;
    for (int y = 0; y < WIN_H; y++)
        for (int x = 0; x < WIN_W; x++)
            if (x < PIC_X || x >= PIC_X + PIC_W) {
                Rgb c = s.at(x, y);
                if (c.r || c.g || c.b) lit++;
            }
    EXPECT_EQ(lit, 0);
}

TEST_F(ProgramRun, UiBackgroundCustomImage) {
    // A 64 x 64 image on 16:9 repeats sideways.
    std::vector<uint8_t> rgb(64 * 64 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 60;
        rgb[i + 1] = 160;
        rgb[i + 2] = 220;
    }
    ASSERT_NE(stbi_write_png((data / "bezel.png").c_str(), 64, 64, 3, rgb.data(), 64 * 3), 0);
    ASSERT_NO_FATAL_FAILURE(start(std::string(WINDOWED) + "bezel=1\n"));
    Shot s = shot("ui_background_custom.png");
    expect_picture_rect(s);
    expect_shadow(s);
    Rgb want = modulated(Rgb{60, 160, 220}, 170);
    EXPECT_TRUE(near(s.at(100, 500), want, 3)) << str(s.at(100, 500));
    EXPECT_TRUE(near(s.at(1800, 900), want, 3)) << str(s.at(1800, 900));

    // A new bezel.png: choosing "Custom image" again while it is chosen
    // keeps the image read before; switching to it from another mode reads
    // the file again.
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 230;
        rgb[i + 1] = 140;
        rgb[i + 2] = 20;
    }
    ASSERT_NE(stbi_write_png((data / "bezel.png").c_str(), 64, 64, 3, rgb.data(), 64 * 3), 0);
    ASSERT_NO_FATAL_FAILURE(open_menu());
    keys(repeat("Down", 14) + "space space");  // background: custom image again
    ASSERT_NO_FATAL_FAILURE(close_menu_with_esc());
    EXPECT_TRUE(near(shot().at(100, 500), want, 3)) << "the image was read again";
    ASSERT_NO_FATAL_FAILURE(open_menu());
    keys(repeat("Down", 14) + "space Up space");  // background: pattern
    keys("space Down space");                     // background: custom image
    ASSERT_NO_FATAL_FAILURE(close_menu_with_esc());
    Rgb fresh = modulated(Rgb{230, 140, 20}, 170);
    EXPECT_TRUE(wait_for([&] { return near(shot().at(100, 500), fresh, 3); }, 10000))
        << str(shot("ui_background_custom_reread.png").at(100, 500));
}

TEST_F(ProgramRun, UiBackgroundImageFarLargerThanTheWindow) {
    // 17000 x 1200: far larger than the window and wider than the largest
    // texture common renderers take.
    const int w = 17000, h = 1200;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 220;
        rgb[i + 1] = 120;
        rgb[i + 2] = 40;
    }
    ASSERT_NE(stbi_write_jpg((data / "bezel.jpg").c_str(), w, h, 3, rgb.data(), 90), 0);
    ASSERT_NO_FATAL_FAILURE(start(std::string(WINDOWED) + "bezel=1\nbezel_fit=1\n"));
    Shot s = shot("ui_background_large.png");
    expect_picture_rect(s);
    Rgb want = modulated(Rgb{220, 120, 40}, 170);
    EXPECT_TRUE(near(s.at(100, 500), want, 8)) << str(s.at(100, 500));
    EXPECT_TRUE(near(s.at(1800, 900), want, 8)) << str(s.at(1800, 900));
}

TEST_F(ProgramRun, UiBackgroundBrokenImageShowsThePatternAndTheWindowSaysSo) {
    write_text(data / "bezel.png", "not a picture at all");
    ASSERT_NO_FATAL_FAILURE(start(std::string(WINDOWED) + "bezel=1\n"));
    Shot s = shot("ui_background_broken.png");
    expect_picture_rect(s);
    expect_shadow(s, true);
    expect_pattern(s);
    ASSERT_NO_FATAL_FAILURE(open_menu());
    // The warning is drawn in its own colour (1.0, 0.8, 0.3).
    Shot w = shot("ui_options_broken_image.png");
    int warning = 0;
    for (int y = 0; y < w.h; y++)
        for (int x = PIC_X; x < PIC_X + PIC_W; x++)
            if (near(w.at(x, y), Rgb{255, 204, 76}, 12)) warning++;
    EXPECT_GT(warning, 30);
    // A missing image: the other warning, in the same colour.
    std::error_code e;
    fs::remove(data / "bezel.png", e);
    pause_ms(300);
    Shot m = shot("ui_options_missing_image.png");
    int missing = 0;
    for (int y = 0; y < m.h; y++)
        for (int x = PIC_X; x < PIC_X + PIC_W; x++)
            if (near(m.at(x, y), Rgb{255, 204, 76}, 12)) missing++;
    EXPECT_GT(missing, 30);
}

// The player puts a good image into the data folder while the options
// window says there is none: the window takes it (no "could not be read"
// warning, no warning at all) and the background shows it.
TEST_F(ProgramRun, UiBackgroundImageAddedWhileTheWindowIsOpenIsShown) {
    ASSERT_NO_FATAL_FAILURE(start(std::string(WINDOWED) + "bezel=1\n"));
    ASSERT_NO_FATAL_FAILURE(open_menu());
    auto warning_pixels = [](const Shot &w) {
        int n = 0;
        for (int y = 0; y < w.h; y++)
            for (int x = PIC_X; x < PIC_X + PIC_W; x++)
                if (near(w.at(x, y), Rgb{255, 204, 76}, 12)) n++;
        return n;
    };
    ASSERT_GT(warning_pixels(shot("ui_options_image_missing.png")), 30);
    std::vector<uint8_t> rgb(64 * 64 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 60;
        rgb[i + 1] = 160;
        rgb[i + 2] = 220;
    }
    ASSERT_NE(stbi_write_png((data / "bezel.png").c_str(), 64, 64, 3, rgb.data(), 64 * 3), 0);
    // Once the window has seen the file, it offers the fit and warns of
    // nothing.
    EXPECT_TRUE(wait_for([&] { return warning_pixels(shot()) == 0; }, 20000));
    Shot taken = shot("ui_options_image_added.png");
    EXPECT_EQ(warning_pixels(taken), 0);
    pause_ms(500);
    EXPECT_EQ(warning_pixels(shot()), 0);
    ASSERT_NO_FATAL_FAILURE(close_menu_with_esc());
    Rgb want = modulated(Rgb{60, 160, 220}, 170);
    EXPECT_TRUE(wait_for([&] { return near(shot().at(100, 500), want, 3); }, 10000))
        << str(shot("ui_background_image_added.png").at(100, 500));
}

}  // namespace
