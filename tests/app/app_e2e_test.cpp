// The real program, run as a separate process on the fixture ROMs: usage
// text and exit statuses, headless runs with scripted input, the RAM log,
// save states, screenshots, trace and watch, the version check; and
// interactive runs on SDL's offscreen video driver with the disk audio
// driver (sound format and volume, settings.ini).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_forge.h"
#include "test_tmpdir.h"
#include "zivek.h"

namespace fs = std::filesystem;

namespace {

const char *const USAGE =
    "usage: quillmoor [options] [rom.nes]\n"
    "  (without a ROM argument the remembered ROM is used, or you are asked once)\n"
    "  --interpret         run everything in the interpreter (reference mode)\n"
    "  --trace FILE        record code the interpreter had to run (feeds the recompiler)\n"
    "  --region ntsc|pal   override the ROM header's region\n"
    "  --scale N           window scale (default 3)\n"
    "  --no-audio\n"
    "  --headless          no window/audio, run as fast as possible\n"
    "  --frames N          quit after N frames\n"
    "  --input FILE        scripted input: lines of '<frame> <buttons>' (ABsSUDLR)\n"
    "  --screenshot FILE   save a BMP of the last frame on exit\n"
    "  --cheat ID[=N]      enable a cheat, e.g. invincible or stage_select=5\n"
    "  --overclock         remove slowdown (extra CPU time per frame)\n"
    "  --no-flicker        draw more than 8 sprites per line\n"
    "  --save-state-at N FILE   save a state at frame N\n"
    "  --load-state FILE   start from a save state\n"
    "  --skip-at N         trigger Quick skip at frame N (testing)\n"
    "  --watch ADDR        with --interpret: log instructions that change RAM byte ADDR (hex)\n"
    "  --ram-log FILE      append the 2 KiB of RAM every frame (for finding cheats)\n";

const std::string INPUT_ROM = FIXTURE_DIR "/app_input.nes";
// Interactive runs on SDL's offscreen video driver, without sound.
const std::vector<std::string> OFFSCREEN = {"SDL_VIDEO_DRIVER=offscreen", "SDL_AUDIO_DRIVER=dummy"};
const std::string TONE_ROM = FIXTURE_DIR "/app_tone.nes";

std::string read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << text;
}

struct Result {
    int status;
    std::string err;
};

// A fresh working directory and HOME per test.
class AppRun : public testing::Test {
  protected:
    fs::path dir, home;

    void SetUp() override {
        dir = make_test_folder("app_e2e");
        ASSERT_FALSE(dir.empty());
        home = dir / "home";
        fs::create_directories(home);
    }
    void TearDown() override {
        std::error_code e;
        fs::remove_all(dir, e);
    }

    fs::path data_dir() const { return home / ".local/share/quillmoor-recomp/quillmoor"; }

    // Set before run(): the file-size limit of the run in bytes (0: none),
    // and bytes that the program can read from a pipe on descriptor 3
    // ("/dev/fd/3"), as a shell's process substitution hands them over.
    rlim_t file_size_limit = 0;
    std::string pipe_on_fd3;

    // Runs the program with args in `dir`; `env` adds NAME=VALUE entries.
    // A run that has not ended after 120 s is killed (status 128 + 9).
    Result run(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        fs::path err_path = dir / "stderr.txt";
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            if (!pipe_on_fd3.empty()) {
                int ends[2];
                if (pipe(ends) != 0 || write(ends[1], pipe_on_fd3.data(), pipe_on_fd3.size()) !=
                                           (ssize_t)pipe_on_fd3.size())
                    _exit(127);
                close(ends[1]);
                if (dup2(ends[0], 3) != 3) _exit(127);
            }
            if (file_size_limit) {
                struct rlimit limit = {file_size_limit, file_size_limit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            int out = open("/dev/null", O_WRONLY);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            setenv("HOME", home.c_str(), 1);
            unsetenv("XDG_DATA_HOME");
            unsetenv("APPIMAGE");
            for (const std::string &e : env) putenv(strdup(e.c_str()));
            if (!env.empty()) {
                // Interactive runs: in a sanitizer build, the leak check at
                // exit would report the graphics libraries that SDL has
                // unloaded by then (their frames cannot even be named).
                const char *asan = getenv("ASAN_OPTIONS");
                std::string options = std::string(asan ? asan : "") + ":detect_leaks=0";
                setenv("ASAN_OPTIONS", options.c_str(), 1);
            }
            std::vector<char *> argv;
            argv.push_back((char *)QUILLMOOR_BIN);
            for (const std::string &a : args) argv.push_back((char *)a.c_str());
            argv.push_back(nullptr);
            execv(QUILLMOOR_BIN, argv.data());
            _exit(127);
        }
        int status = 0;
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited++) {
            if (waited == 12000) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(10000);
        }
        Result r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.err = read_file(err_path);
        return r;
    }

    std::string path(const char *name) const { return (dir / name).string(); }
};

uint32_t prg_crc_of(const std::string &rom_path) {
    std::string rom = read_file(rom_path);
    return zivek_crc32((const uint8_t *)rom.data() + 16, 16384);
}

std::string version_warning(const std::string &rom) {
    char line[1024];
    // A build with translated code names the CRC-32 it expects; one without
    // (game_prg_crc32 0) expects none and names none.
    if (game_prg_crc32 != 0)
        snprintf(line, sizeof line,
                 "warning: %s is not the ROM this build was recompiled from (PRG CRC32 %08X, "
                 "expected %08X); running in the interpreter, cheats disabled.\n",
                 rom.c_str(), (unsigned)prg_crc_of(rom), (unsigned)game_prg_crc32);
    else
        snprintf(line, sizeof line,
                 "warning: %s is not the supported release of the game (PRG CRC32 %08X); "
                 "running in the interpreter, cheats disabled.\n",
                 rom.c_str(), (unsigned)prg_crc_of(rom));
    return line;
}

// The program's RAM log: one 2048-byte block per frame hook.
std::vector<std::string> ram_blocks(const fs::path &p) {
    std::string all = read_file(p);
    std::vector<std::string> blocks;
    for (size_t at = 0; at + 2048 <= all.size(); at += 2048) blocks.push_back(all.substr(at, 2048));
    EXPECT_EQ(all.size() % 2048, 0u);
    return blocks;
}

TEST_F(AppRun, UnknownOptionPrintsTheUsageAndExits2) {
    for (const char *bad : {"--bogus", "-x", "--Headless"}) {
        Result r = run({"--headless", bad, INPUT_ROM});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.err, USAGE) << bad;
    }
    Result missing_value = run({"--headless", INPUT_ROM, "--frames"});
    EXPECT_EQ(missing_value.status, 2);
    EXPECT_EQ(missing_value.err, USAGE);
}

TEST_F(AppRun, HeadlessWithoutARom) {
    Result r = run({"--headless", "--frames", "5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("error: ROM not found. Pass the path to your Quillmoor dump.\n") +
                         USAGE);
}

TEST_F(AppRun, StartUpFailuresExit1) {
    Result rom = run({"--headless", path("missing.nes")});
    EXPECT_EQ(rom.status, 1);
    EXPECT_EQ(rom.err.rfind("ROM: " + path("missing.nes") + "\nerror: ", 0), 0u) << rom.err;

    // A script that is not there, a folder, and a file whose reads fail
    // (the process's own memory file, whose first page is never mapped).
    const std::string folder = path("scripts.d");
    std::filesystem::create_directories(folder);
    for (const std::string &script_path : {path("none.txt"), folder, std::string("/proc/self/mem")}) {
        Result script = run({"--headless", "--frames", "5", "--input", script_path, INPUT_ROM});
        EXPECT_EQ(script.status, 1) << script_path;
        EXPECT_EQ(script.err, "error: cannot read " + script_path + "\n");
    }

    Result state = run({"--headless", "--load-state", path("none.sav"), INPUT_ROM});
    EXPECT_EQ(state.status, 1);
    EXPECT_NE(state.err.find("error: " + path("none.sav") + ": no save state in this slot\n"),
              std::string::npos)
        << state.err;

    Result cheat = run({"--headless", "--cheat", "nope", INPUT_ROM});
    EXPECT_EQ(cheat.status, 2);
    EXPECT_EQ(cheat.err, "unknown cheat 'nope'\n");
}

TEST_F(AppRun, FramesEndsTheRunWithStatus0) {
    Result r = run({"--headless", "--frames", "10", INPUT_ROM});
    EXPECT_EQ(r.status, 0);
    std::string want_start = "ROM: " + INPUT_ROM + "\n" + version_warning(INPUT_ROM) +
                             "exiting normally\nframes: 10, recompiled entries: 0, interpreted "
                             "blocks: ";
    EXPECT_EQ(r.err.rfind(want_start, 0), 0u) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\(\d+ instructions, 0 unique\)\n$)")))
        << r.err;
}

TEST_F(AppRun, ScriptedInputInFileOrder) {
    // B comes after A in the file but names an earlier frame: it waits for
    // A's frame and then stays in force.
    write_file(dir / "in.txt", "# test\n12 A\n6 B\n20 R\n30\n");
    Result r = run({"--headless", "--frames", "40", "--input", path("in.txt"), "--ram-log",
                    path("ram.bin"), INPUT_ROM});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> blocks = ram_blocks(dir / "ram.bin");
    ASSERT_EQ(blocks.size(), 40u);
    // Block n is written at frame n + 1 and holds what the game's NMI read
    // after frame n: the buttons of frame n.
    for (int f = 5; f < 40; f++) {
        int want = f < 12 ? 0 : f < 20 ? 0x02 : f < 30 ? 0x80 : 0;
        EXPECT_EQ((uint8_t)blocks[f][0x10], want) << "frame " << f;
    }
}

TEST_F(AppRun, RamLogIsCreatedOnlyAfterTheChecks) {
    write_file(dir / "keep.bin", "keep me");
    EXPECT_EQ(run({"--ram-log", path("keep.bin"), "--bogus"}).status, 2);
    EXPECT_EQ(run({"--ram-log", path("keep.bin"), "--cheat", "nope", INPUT_ROM}).status, 2);
    EXPECT_EQ(run({"--headless", "--ram-log", path("keep.bin")}).status, 1);
    EXPECT_EQ(run({"--headless", "--ram-log", path("keep.bin"), path("missing.nes")}).status, 1);
    EXPECT_EQ(read_file(dir / "keep.bin"), "keep me");

    // The probe for a RAM log that can be created leaves nothing behind
    // when the run then fails.
    EXPECT_EQ(run({"--headless", "--ram-log", path("new.bin"), path("missing.nes")}).status, 1);
    EXPECT_FALSE(fs::exists(dir / "new.bin"));
}

// A RAM log that cannot be created is refused before anything starts (an
// interactive run opens no log file and no window).
TEST_F(AppRun, RamLogThatCannotBeCreatedIsRefused) {
    for (bool interactive : {false, true}) {
        std::vector<std::string> args = {"--frames", "2", "--ram-log", path("no/dir/r.bin"), INPUT_ROM};
        if (!interactive) args.insert(args.begin(), "--headless");
        Result r = run(args, interactive ? OFFSCREEN : std::vector<std::string>{});
        EXPECT_EQ(r.status, 2) << interactive;
        EXPECT_EQ(r.err, "error: can't write the RAM log " + path("no/dir/r.bin") +
                             ": No such file or directory\n")
            << interactive;
        EXPECT_FALSE(fs::exists(data_dir() / "quillmoor.log")) << interactive;
    }
}

// A RAM log that stops taking data (here a file-size limit, as a full disk
// would) is reported once and ends there, one whole block per frame; the
// run goes on.
TEST_F(AppRun, RamLogWriteFailureIsReportedOnce) {
    file_size_limit = 50 * 2048;
    Result r = run({"--headless", "--frames", "120", "--ram-log", path("ram.bin"), INPUT_ROM});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string warning = "warning: error writing " + path("ram.bin") +
                                " (File too large); the RAM log ends here\n";
    size_t at = r.err.find(warning);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("warning: error writing", at + 1), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nframes: 120,"), std::string::npos) << r.err;
    EXPECT_EQ(fs::file_size(dir / "ram.bin"), 50u * 2048);
}

// None of the files the run writes may be the ROM: each such option is
// refused before anything starts (no "ROM:" line, no log file), and the
// ROM stays as it was. Other names of the same file count too.
TEST_F(AppRun, OutputFilesThatAreTheRomAreRefused) {
    fs::copy_file(INPUT_ROM, dir / "rom.nes");
    fs::create_hard_link(dir / "rom.nes", dir / "hard.nes");
    const std::string rom = read_file(dir / "rom.nes");
    struct Case {
        std::vector<std::string> option;
        std::string message;
    } cases[] = {
        {{"--trace", path("rom.nes")}, "error: the trace file " + path("rom.nes") + " is the ROM file\n"},
        {{"--screenshot", path("hard.nes")}, "error: the screenshot " + path("hard.nes") + " is the ROM file\n"},
        {{"--save-state-at", "3", "./rom.nes"}, "error: the save state ./rom.nes is the ROM file\n"},
        {{"--ram-log", path("rom.nes")}, "error: the RAM log " + path("rom.nes") + " is the ROM file\n"},
    };
    for (const Case &c : cases) {
        for (bool interactive : {false, true}) {
            std::vector<std::string> args = c.option;
            args.insert(args.end(), {"--frames", "5", path("rom.nes")});
            if (!interactive) args.insert(args.begin(), "--headless");
            Result r = run(args, interactive ? OFFSCREEN : std::vector<std::string>{});
            EXPECT_EQ(r.status, 2) << c.option[0] << " " << interactive;
            EXPECT_EQ(r.err, c.message) << c.option[0] << " " << interactive;
            EXPECT_EQ(read_file(dir / "rom.nes"), rom) << c.option[0];
            EXPECT_FALSE(fs::exists(data_dir() / "quillmoor.log")) << c.option[0];
        }
    }
    // The ROM that find_rom finds (the remembered copy) counts as well.
    fs::create_directories(data_dir());
    fs::copy_file(INPUT_ROM, data_dir() / "quillmoor.nes");
    const std::string remembered = (data_dir() / "quillmoor.nes").string();
    Result r = run({"--headless", "--frames", "5", "--screenshot", remembered});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "error: the screenshot " + remembered + " is the ROM file\n");
    EXPECT_EQ(read_file(remembered), rom);
}

// A folder, a FIFO or a device where an output file goes is refused at once:
// no file can replace it, and opening a FIFO with no reader would wait for
// ever.
TEST_F(AppRun, OutputFilesThatAreNoFilesAreRefused) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    fs::create_directories(dir / "folder");
    struct Case {
        std::vector<std::string> option;
        std::string message;
    } cases[] = {
        {{"--screenshot", path("fifo")}, "error: can't write the screenshot " + path("fifo") + ": it is a pipe\n"},
        {{"--trace", path("fifo")}, "error: can't write the trace file " + path("fifo") + ": it is a pipe\n"},
        {{"--ram-log", path("fifo")}, "error: can't write the RAM log " + path("fifo") + ": it is a pipe\n"},
        {{"--save-state-at", "3", path("folder")},
         "error: can't write the save state " + path("folder") + ": it is a folder\n"},
        {{"--ram-log", "/dev/null"}, "error: can't write the RAM log /dev/null: it is a device\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--headless", "--frames", "5"};
        args.insert(args.end(), c.option.begin(), c.option.end());
        args.push_back(INPUT_ROM);
        Result r = run(args);
        EXPECT_EQ(r.status, 2) << c.option[0];
        EXPECT_EQ(r.err, c.message) << c.option[0];
    }
}

// A ROM or a state file that is a FIFO or a pipe is refused with a message
// that says so, instead of the run waiting for ever (or calling the ROM
// truncated).
TEST_F(AppRun, PipesAsRomOrStateAreRefused) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    Result fifo_rom = run({"--headless", "--frames", "5", path("fifo")});
    EXPECT_EQ(fifo_rom.status, 1);
    EXPECT_EQ(fifo_rom.err, "ROM: " + path("fifo") + "\nerror: " + path("fifo") +
                                " is a pipe, not a ROM file: give the path of the .nes file itself\n");

    pipe_on_fd3 = read_file(INPUT_ROM);
    Result piped = run({"--headless", "--frames", "5", "/dev/fd/3"});
    pipe_on_fd3.clear();
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.err.find("error: /dev/fd/3 is a pipe, not a ROM file: give the path of the "
                             ".nes file itself\n"),
              std::string::npos)
        << piped.err;

    Result fifo_state = run({"--headless", "--frames", "5", "--load-state", path("fifo"), INPUT_ROM});
    EXPECT_EQ(fifo_state.status, 1);
    EXPECT_NE(fifo_state.err.find("error: " + path("fifo") + ": that is a pipe, not a save state file\n"),
              std::string::npos)
        << fifo_state.err;
}

// Numbers and words that would silently do nothing are usage errors, found
// before anything starts.
TEST_F(AppRun, SilentValuesAreUsageErrors) {
    struct Case {
        std::vector<std::string> option;
        std::string line;
    } cases[] = {
        {{"--save-state-at", "0", "s.sav"}, "--save-state-at takes a frame number of 1 or more, not '0'\n"},
        {{"--save-state-at", "-5", "s.sav"}, "--save-state-at takes a frame number of 1 or more, not '-5'\n"},
        {{"--save-state-at", "soon", "s.sav"}, "--save-state-at takes a frame number of 1 or more, not 'soon'\n"},
        {{"--region", "PAL"}, "--region takes ntsc or pal, not 'PAL'\n"},
        {{"--region", "japan"}, "--region takes ntsc or pal, not 'japan'\n"},
    };
    for (const Case &c : cases) {
        for (bool interactive : {false, true}) {
            std::vector<std::string> args = c.option;
            args.insert(args.end(), {"--frames", "5", INPUT_ROM});
            if (!interactive) args.insert(args.begin(), "--headless");
            Result r = run(args, interactive ? OFFSCREEN : std::vector<std::string>{});
            EXPECT_EQ(r.status, 2) << c.option[1];
            EXPECT_EQ(r.err, c.line + USAGE) << c.option[1];
            EXPECT_FALSE(fs::exists(dir / "s.sav"));
            EXPECT_FALSE(fs::exists(data_dir() / "quillmoor.log"));
        }
    }
    // The two words that are meant still work.
    Result ntsc = run({"--headless", "--frames", "2", "--region", "ntsc", INPUT_ROM});
    EXPECT_EQ(ntsc.status, 0) << ntsc.err;
    Result pal = run({"--headless", "--frames", "2", "--region", "pal", INPUT_ROM});
    EXPECT_EQ(pal.status, 0) << pal.err;
}

// "--save-state-at" changes nothing: the run with it has the RAM log and
// the last picture of the run without it. "--load-state" of that state
// goes on exactly as both: RAM frame after frame, and the last picture.
// The IRQ fixture's main code stands still under its IRQ from frame 3 on;
// a save that let one block of it run would show in its RAM.
TEST_F(AppRun, ASaveChangesNothingAndItsLoadGoesOnAsTheRunWithoutIt) {
    write_file(dir / "in.txt", "30 A\n60 RB\n90 U\n130 S\n170 L\n");
    for (const std::string &rom : {INPUT_ROM, std::string(FIXTURE_DIR "/state_irq.nes")}) {
        SCOPED_TRACE(rom);
        const std::vector<std::string> common = {"--headless", "--frames", "200", "--input", path("in.txt")};
        auto with = [&](std::vector<std::string> extra) {
            std::vector<std::string> args = common;
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back(rom);
            return run(args);
        };
        Result whole = with({"--ram-log", path("whole.bin"), "--screenshot", path("whole.bmp")});
        ASSERT_EQ(whole.status, 0) << whole.err;
        Result save = with({"--save-state-at", "100", path("at100.sav"), "--ram-log", path("saving.bin"),
                            "--screenshot", path("saving.bmp")});
        ASSERT_EQ(save.status, 0) << save.err;
        // The report names the file the state went to.
        EXPECT_NE(save.err.find("\nSaved to " + path("at100.sav") + "\n"), std::string::npos) << save.err;
        Result rest = with({"--load-state", path("at100.sav"), "--ram-log", path("rest.bin"), "--screenshot",
                            path("rest.bmp")});
        ASSERT_EQ(rest.status, 0) << rest.err;
        EXPECT_NE(rest.err.find("\nframes: 200,"), std::string::npos) << rest.err;

        std::vector<std::string> a = ram_blocks(dir / "whole.bin");
        std::vector<std::string> s = ram_blocks(dir / "saving.bin");
        std::vector<std::string> b = ram_blocks(dir / "rest.bin");
        ASSERT_EQ(a.size(), 200u);
        ASSERT_EQ(s.size(), 200u);
        ASSERT_EQ(b.size(), 100u);
        auto first_difference = [](const std::vector<std::string> &x, const std::vector<std::string> &y,
                                   size_t from) {
            for (size_t n = 0; n < y.size(); n++)
                if (x[from + n] != y[n]) return (long)(from + n + 1);
            return -1L;
        };
        EXPECT_EQ(first_difference(a, s, 0), -1) << "the first frame where the saving run's RAM differs";
        EXPECT_EQ(first_difference(a, b, 100), -1) << "the first frame where the loaded run's RAM differs";
        const std::string picture = read_file(dir / "whole.bmp");
        EXPECT_FALSE(picture.empty());
        EXPECT_TRUE(read_file(dir / "saving.bmp") == picture) << "saving run's last picture";
        EXPECT_TRUE(read_file(dir / "rest.bmp") == picture) << "loaded run's last picture";
        if (rom == INPUT_ROM) {
            // The log is not trivially equal: the game's NMI count moved on.
            EXPECT_NE(a[100].substr(0x11, 1), a[199].substr(0x11, 1));
        } else {
            // The main code's count stands still from frame 3 on.
            EXPECT_NE(a[0].substr(0, 2), a[2].substr(0, 2));
            EXPECT_EQ(a[2], a[199]);
        }
    }
}

TEST_F(AppRun, SaveToAnUnwritablePathIsReported) {
    Result r = run({"--headless", "--frames", "5", "--save-state-at", "3",
                    path("no/such/dir/s.sav"), INPUT_ROM});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\nSave failed: can't write " + path("no/such/dir/s.sav") + "\n"),
              std::string::npos)
        << r.err;
}

// A save that cannot be completed keeps the previous state: under a
// file-size limit the write fails (the program is not killed) with the
// temporary file removed, and a state file made read-only is not replaced.
TEST_F(AppRun, FailedSavesKeepThePreviousState) {
    ASSERT_EQ(run({"--headless", "--frames", "3", "--save-state-at", "3", path("s.sav"), INPUT_ROM}).status, 0);
    const std::string good = read_file(dir / "s.sav");
    ASSERT_EQ(good.size(), 112321u);  // CHR ROM: seven sections

    file_size_limit = 50000;
    Result limited = run({"--headless", "--frames", "10", "--save-state-at", "8", path("s.sav"), INPUT_ROM});
    file_size_limit = 0;
    EXPECT_EQ(limited.status, 0) << limited.err;
    EXPECT_NE(limited.err.find("\nSave failed: error writing " + path("s.sav") + "\n"), std::string::npos)
        << limited.err;
    EXPECT_EQ(read_file(dir / "s.sav"), good);
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"home", "s.sav", "stderr.txt"}));

    fs::permissions(dir / "s.sav", fs::perms::owner_read, fs::perm_options::replace);
    Result read_only = run({"--headless", "--frames", "10", "--save-state-at", "8", path("s.sav"), INPUT_ROM});
    EXPECT_EQ(read_only.status, 0) << read_only.err;
    EXPECT_NE(read_only.err.find("\nSave failed: can't write " + path("s.sav") + "\n"), std::string::npos)
        << read_only.err;
    EXPECT_EQ(read_file(dir / "s.sav"), good);
}

TEST_F(AppRun, ScreenshotIsThe256x240FrameInPaletteColours) {
    Result r = run({"--headless", "--frames", "20", "--screenshot", path("shot.bmp"), INPUT_ROM});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bmp = read_file(dir / "shot.bmp");
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ((uint8_t)bmp[28], 24);  // bits per pixel
    SDL_Surface *s = SDL_LoadBMP(path("shot.bmp").c_str());
    ASSERT_NE(s, nullptr) << SDL_GetError();
    EXPECT_EQ(s->w, 256);
    EXPECT_EQ(s->h, 240);
    struct Probe {
        int x, y;
        uint32_t rgb;
    } probes[] = {
        {3, 3, 0xC72E00},     // border: palette index $16
        {252, 236, 0xC72E00},
        {40, 40, 0x53AEFF},   // backdrop $21
        {128, 120, 0x43F611}, // box $2A
    };
    for (const Probe &p : probes) {
        Uint8 red, green, blue, alpha;
        ASSERT_TRUE(SDL_ReadSurfacePixel(s, p.x, p.y, &red, &green, &blue, &alpha));
        EXPECT_EQ((uint32_t)(red << 16 | green << 8 | blue), p.rgb) << p.x << "," << p.y;
    }
    SDL_DestroySurface(s);
}

TEST_F(AppRun, TraceFileIsMergedAndSorted) {
    write_file(dir / "trace.txt",
               "# Block entry points executed by the interpreter (bank:address).\n5:9000\nnot a line\n");
    Result r = run({"--headless", "--frames", "5", "--trace", path("trace.txt"), INPUT_ROM});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(read_file(dir / "trace.txt"));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "# Block entry points executed by the interpreter (bank:address).");
    std::vector<std::string> entries;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, std::regex("[0-9A-F]{2}:[0-9A-F]{4}"))) << line;
        entries.push_back(line);
    }
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
    EXPECT_EQ(entries.front(), "00:C000");  // the reset handler
    EXPECT_EQ(entries.back(), "05:9000");   // kept from the old file
}

// "--trace" at a file that is not a trace (a ROM named by mistake) is
// refused and the file left as it was; an empty file becomes a trace.
TEST_F(AppRun, TraceRefusesAFileThatIsNotATrace) {
    const char *const contents[] = {"NES\x1a\x02\x01rest of a ROM", "\n", "# Block entry points\n"};
    for (const char *text : contents) {
        SCOPED_TRACE(text);
        write_file(dir / "other.bin", text);
        Result r = run({"--headless", "--frames", "5", "--trace", path("other.bin"), INPUT_ROM});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is not a trace file"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dir / "other.bin"), text);
    }
    write_file(dir / "empty.trace", "");
    Result r = run({"--headless", "--frames", "5", "--trace", path("empty.trace"), INPUT_ROM});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "empty.trace").rfind("# Block entry points executed by the interpreter", 0), 0u);
}

TEST_F(AppRun, WatchReportsEveryChangeOfTheByte) {
    Result r = run({"--headless", "--interpret", "--frames", "8", "--watch", "0011", INPUT_ROM});
    ASSERT_EQ(r.status, 0) << r.err;
    std::regex line(R"(watch \$0011: ([0-9A-F]{2}) -> ([0-9A-F]{2}) by 00:C[0-9A-F]{3} \(frame (\d+)\))");
    int count = 0;
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), line), end; it != end; ++it) {
        int from = std::stoi((*it)[1], nullptr, 16), to = std::stoi((*it)[2], nullptr, 16);
        EXPECT_EQ(to, from + 1);
        count++;
    }
    EXPECT_GE(count, 4);
    EXPECT_LE(count, 8);
}

TEST_F(AppRun, OtherVersionRunsInReferenceModeWithCheatsOff) {
    Result r = run({"--headless", "--frames", "3", "--cheat", "invincible", INPUT_ROM});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(version_warning(INPUT_ROM)), std::string::npos) << r.err;

    // The same fixture with the expected PRG CRC-32 passes the check.
    std::string rom = read_file(INPUT_ROM);
    std::vector<uint8_t> bytes(rom.begin(), rom.end());
    ASSERT_TRUE(forge_prg_crc(bytes, 16, 16384, 16 + 0x3FF0, game_prg_crc32));
    write_file(dir / "good.nes", std::string(bytes.begin(), bytes.end()));
    Result good = run({"--headless", "--frames", "3", "--cheat", "invincible", path("good.nes")});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.err.find("warning:"), std::string::npos) << good.err;
}

TEST_F(AppRun, QuickSkipInjectsButtonsUntilANewPress) {
    write_file(dir / "in.txt", "30 R\n");
    Result r = run({"--headless", "--frames", "36", "--skip-at", "10", "--input", path("in.txt"),
                    "--ram-log", path("ram.bin"), INPUT_ROM});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("quick skip: 10 -> 30\n"), std::string::npos) << r.err;
    std::vector<std::string> blocks = ram_blocks(dir / "ram.bin");
    for (int f = 10; f < 36; f++) {
        int q = f / 3 % 4;
        int want = f >= 30 ? 0x80 : q == 0 ? 0x01 : q == 2 ? 0x08 : 0;
        EXPECT_EQ((uint8_t)blocks[f][0x10], want) << "frame " << f;
    }
}

// ------------------------------------------------------------ interactive ---


std::vector<int16_t> read_samples(const fs::path &p) {
    std::string raw = read_file(p);
    std::vector<int16_t> s(raw.size() / 2);
    memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

TEST_F(AppRun, InteractiveRunWritesTheLogAndSettings) {
    Result r = run({"--frames", "30", INPUT_ROM}, OFFSCREEN);
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard error went to the log in the data folder.
    std::string log = read_file(data_dir() / "quillmoor.log");
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\n==== \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ====\nQuillmoor Recomp 0\.2\.0 on Linux, SDL \d+\.\d+\.\d+\n  started by Steam: no\n)")))
        << log;
    EXPECT_NE(log.find("\nvideo: offscreen, renderer: "), std::string::npos) << log;
    EXPECT_NE(log.find("\nexiting normally\nframes: 30, "), std::string::npos) << log;
    EXPECT_EQ(read_file(data_dir() / "settings.ini"),
              "volume=80\ninteger_scale=0\nfilter=0\nremove_slowdown=1\nframe_interp=0\n"
              "no_flicker=0\nstate_slot=1\nbezel=3\nbezel_fit=0\nquick_skip=0\nfullscreen=1\n"
              "cheat.invincible=0\ncheat.infinite_lives=0\ncheat.infinite_gas=0\n"
              "cheat.stage_select=0\n");

    // A second run appends to the log; a run that ends with status 2 or 1
    // leaves settings.ini alone.
    write_file(data_dir() / "settings.ini", "volume=55\n");
    EXPECT_EQ(run({"--bogus"}, OFFSCREEN).status, 2);
    EXPECT_EQ(run({path("missing.nes")}, OFFSCREEN).status, 1);
    EXPECT_EQ(read_file(data_dir() / "settings.ini"), "volume=55\n");
    std::string log2 = read_file(data_dir() / "quillmoor.log");
    EXPECT_EQ(log2.rfind(log, 0), 0u);
    EXPECT_NE(log2.find("ROM: " + path("missing.nes") + "\nerror: "), std::string::npos);
}

TEST_F(AppRun, LogThatCannotBeOpenedLeavesStandardErrorAsItWas) {
    fs::create_directories(data_dir() / "quillmoor.log");  // a folder: fopen fails
    Result r = run({"--frames", "2", INPUT_ROM}, OFFSCREEN);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("Quillmoor Recomp 0.2.0 on Linux", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nexiting normally\n"), std::string::npos) << r.err;
}

TEST_F(AppRun, LargeLogStartsAfresh) {
    fs::create_directories(data_dir());
    write_file(data_dir() / "quillmoor.log", std::string(262144, 'x'));
    ASSERT_EQ(run({"--frames", "2", INPUT_ROM}, OFFSCREEN).status, 0);
    EXPECT_EQ(read_file(data_dir() / "quillmoor.log").substr(0, 262144), std::string(262144, 'x'));
    write_file(data_dir() / "quillmoor.log", std::string(262145, 'x'));
    ASSERT_EQ(run({"--frames", "2", INPUT_ROM}, OFFSCREEN).status, 0);
    EXPECT_EQ(read_file(data_dir() / "quillmoor.log").rfind("\n==== ", 0), 0u);
}

// A window scale beyond what the display holds is brought down to the
// largest that fits (a window of 32767 pixels brought the graphics driver
// down), one below 1 up to 1, each with a note in the log.
TEST_F(AppRun, WindowScaleIsKeptWithinTheDisplay) {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Rect usable;
    ASSERT_TRUE(SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable)) << SDL_GetError();
    SDL_Quit();
    const int most = std::min(usable.w / 256, usable.h / 240);
    ASSERT_GE(most, 1);
    ASSERT_LT(most, 137);
    fs::create_directories(data_dir());
    struct Case {
        const char *scale;
        int window;  // the scale the window gets; 0: no note
    } cases[] = {{"137", most}, {"2147483647", most}, {"0", 1}, {"-4", 1}, {"1", 0}};
    for (const Case &c : cases) {
        write_file(data_dir() / "settings.ini", "fullscreen=0\n");
        fs::remove(data_dir() / "quillmoor.log");
        Result r = run({"--frames", "3", "--scale", c.scale, INPUT_ROM}, OFFSCREEN);
        EXPECT_EQ(r.status, 0) << c.scale;
        std::string log = read_file(data_dir() / "quillmoor.log");
        std::string note = "note: window scale " + std::string(c.scale) +
                           " is out of range for this display; the window is " +
                           std::to_string(256 * c.window) + "x" + std::to_string(240 * c.window) + "\n";
        if (c.window)
            EXPECT_NE(log.find(note), std::string::npos) << c.scale << "\n" << log;
        else
            EXPECT_EQ(log.find("note: window scale"), std::string::npos) << log;
        EXPECT_NE(log.find("\nexiting normally\n"), std::string::npos) << c.scale << "\n" << log;
    }
}

// A remembered ROM that has become damaged would fail every start: the
// message names the file to delete or replace.
TEST_F(AppRun, ADamagedRememberedRomNamesTheFileToReplace) {
    fs::create_directories(data_dir());
    const std::string remembered = (data_dir() / "quillmoor.nes").string();
    write_file(remembered, read_file(INPUT_ROM).substr(0, 4000));
    Result r = run({"--frames", "3"}, OFFSCREEN);
    EXPECT_EQ(r.status, 1);
    std::string log = read_file(data_dir() / "quillmoor.log");
    EXPECT_NE(log.find("ROM: " + remembered + "\nerror: " + remembered + " is truncated\nDelete or "
                       "replace " + remembered + " to choose the ROM again.\n"),
              std::string::npos)
        << log;
    // A ROM named on the command line is the player's own choice: no hint.
    write_file(dir / "cut.nes", read_file(INPUT_ROM).substr(0, 4000));
    Result given = run({"--frames", "3", path("cut.nes")}, OFFSCREEN);
    EXPECT_EQ(given.status, 1);
    EXPECT_EQ(read_file(data_dir() / "quillmoor.log").find("Delete or replace " + path("cut.nes")),
              std::string::npos);
}

// The tone fixture through SDL's disk audio driver. That device plays
// signed 16-bit stereo at the stream's 48000 Hz, so the program's mono
// stream comes out as identical sample pairs; the 440 Hz tone comes out at
// 440 Hz only when the stream's format is what the program pushes (a
// stereo claim would put alternate samples into the two channels and halve
// the pitch, 44100 Hz would lower it, a float claim give noise).
struct Tone {
    size_t samples;
    int peak;
    double hz;
    int level;  // the median of the samples' size: the square wave's plateau
};

Tone measure(const std::vector<int16_t> &s) {
    Tone t{s.size(), 0, 0, 0};
    // The settled tone: the 0.3 s before the last sound of the run, so that
    // neither the start (device latency, the DC filter settling after the
    // tone starts) nor the end counts. The pitch comes from the median
    // distance between upward zero crossings, so a gap of silence (the
    // device running dry on a loaded machine) does not count either.
    size_t end = s.size();
    while (end > 0 && std::abs((int)s[end - 1]) < 100) end--;
    end = end > 2400 ? end - 2400 : 0;
    size_t from = end > 14400 ? end - 14400 : 0;
    std::vector<size_t> periods;
    size_t last = 0;
    for (size_t i = from; i < end; i++) {
        t.peak = SDL_max(t.peak, std::abs((int)s[i]));
        if (i > from && s[i - 1] < 0 && s[i] >= 0) {
            if (last) periods.push_back(i - last);
            last = i;
        }
    }
    if (!periods.empty()) {
        std::sort(periods.begin(), periods.end());
        t.hz = 48000.0 / (double)periods[periods.size() / 2];
    }
    // The stream plays the sound a fraction of a per cent faster or slower
    // to keep its queue level, and its resampler rings a little at each edge
    // of the square wave, by an amount that changes with the ratio; the
    // plateaus between the edges keep their level.
    std::vector<int> sizes;
    for (size_t i = from; i < end; i++)
        if (std::abs((int)s[i]) >= 100) sizes.push_back(std::abs((int)s[i]));  // not a gap
    if (!sizes.empty()) {
        std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
        t.level = sizes[sizes.size() / 2];
    }
    return t;
}

TEST_F(AppRun, SoundIs16BitMono48kHzAtTheChosenVolume) {
    auto play = [&](int volume) {
        write_file(data_dir() / "settings.ini", "volume=" + std::to_string(volume) + "\nfullscreen=0\n");
        fs::path out = dir / ("tone" + std::to_string(volume) + ".raw");
        auto started = std::chrono::steady_clock::now();
        Result r = run({"--frames", "90", TONE_ROM},
                       {"SDL_VIDEO_DRIVER=offscreen", "SDL_AUDIO_DRIVER=disk",
                        "SDL_AUDIO_DISK_OUTPUT_FILE=" + out.string()});
        double run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(r.status, 0);
        std::vector<int16_t> stereo = read_samples(out);
        std::vector<int16_t> left;
        size_t different = 0;
        for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
            left.push_back(stereo[i]);
            if (stereo[i] != stereo[i + 1]) different++;
        }
        EXPECT_EQ(different, 0u) << "the two channels differ: the stream was not mono";
        // The disk driver writes in real time, silence included, while the
        // device is open: never more than the run lasted (on a slow or busy
        // machine that is longer than the 1.5 s of frames).
        EXPECT_LT(left.size(), (size_t)(48000 * (run_seconds + 0.25)));
        return measure(left);
    };
    Tone full = play(100);
    Tone half = play(50);
    Tone loud = play(99999999);  // clamped to 100, never wrapped
    // 90 frames at 60.0988 per second are 1.5 s: 71880 samples at 48 kHz
    // (the device also plays out what was queued and some silence; the
    // upper bound is the run's own length, above).
    EXPECT_GT(full.samples, 48000u);
    EXPECT_NEAR(full.hz, 440.0, 440.0 * 0.02);
    EXPECT_GT(full.peak, 3000);
    EXPECT_GT(full.level, 2000);
    // Within 3 %: the runs' windows fall on the tone a little differently
    // as the device's clock and the stream's ratio go (on a loaded machine
    // the ratio swings to its bound and back), while a volume that is not
    // applied, applied twice or wrapped is off by far more.
    EXPECT_NEAR(half.level, full.level / 2, full.level * 3 / 100);
    EXPECT_NEAR(half.hz, 440.0, 440.0 * 0.02);
    EXPECT_NEAR(loud.level, full.level, full.level * 3 / 100);
}

}  // namespace
