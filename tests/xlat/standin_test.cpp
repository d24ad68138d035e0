// The game path on the stand-in for the supported ROM: the program built
// from the stand-in's translation runs it translated (no version warning,
// bank functions called), each cheat has its effect only when it is on,
// the state markers set their bits, and save states move between translated
// and interpreted runs.
//
// The stand-in's own code (tools/standin/) keeps a "gas" counter at $0061
// (bank 6 $89A0 decrements it every frame), a "health" counter at $0062
// (bank 7 $F9C2, every frame), the lives counter at $05E6 (the DEC at
// bank 7 $CB15, once every 60 frames) and copies the stage number $0031 to
// $0060 at bank 4 $8000.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "state_hook.h"
#include "zivek.h"

namespace {

struct Result {
    int status = -1;
    std::string err;
};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string temp(const std::string &name) { return ::testing::TempDir() + name; }

// Runs the stand-in's translated program headless with `args`.
Result run(const std::vector<std::string> &args) {
    std::string err_path = temp("standin_stderr.txt");
    pid_t pid = fork();
    if (pid == 0) {
        int out = open("/dev/null", O_WRONLY);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv;
        argv.push_back((char *)STANDIN_BIN);
        argv.push_back((char *)"--headless");
        for (const std::string &a : args) argv.push_back((char *)a.c_str());
        argv.push_back((char *)STANDIN_ROM);
        argv.push_back(nullptr);
        execv(STANDIN_BIN, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = read_file(err_path);
    return r;
}

// The RAM log: 2 KiB of internal RAM per frame.
std::vector<std::string> ram_frames(const std::string &path) {
    std::string log = read_file(path);
    std::vector<std::string> frames;
    for (size_t at = 0; at + 2048 <= log.size(); at += 2048) frames.push_back(log.substr(at, 2048));
    return frames;
}

uint8_t at(const std::string &frame, int addr) { return (uint8_t)frame[(size_t)addr]; }

// How often a counter fell (by one) from one frame to the next.
int falls(const std::vector<std::string> &frames, int addr) {
    int n = 0;
    for (size_t k = 1; k < frames.size(); k++)
        if ((uint8_t)(at(frames[k - 1], addr) - 1) == at(frames[k], addr)) n++;
    return n;
}

int changes(const std::vector<std::string> &frames, int addr) {
    int n = 0;
    for (size_t k = 1; k < frames.size(); k++) n += at(frames[k - 1], addr) != at(frames[k], addr);
    return n;
}

unsigned long long stat_of(const std::string &err, const char *name) {
    size_t p = err.find(name);
    if (p == std::string::npos) return 0;
    return strtoull(err.c_str() + p + strlen(name), nullptr, 10);
}

}  // namespace

TEST(Standin, RunsTranslatedWithoutVersionWarning) {
    Result r = run({"--frames", "600"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("is not the ROM this build was recompiled from"), std::string::npos) << r.err;
    EXPECT_GT(stat_of(r.err, "recompiled entries: "), 0u) << r.err;
    // The reference mode of the same program calls no bank function.
    Result ref = run({"--frames", "60", "--interpret"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_EQ(stat_of(ref.err, "recompiled entries: "), 0u) << ref.err;
}

TEST(Standin, EachCheatActsOnlyWhenOn) {
    struct Case {
        std::vector<std::string> cheats;
        bool lives_fall, health_falls, gas_falls;
        int stage;  // the option value in $0031 and $0060, -1: the game's own
    };
    const Case cases[] = {
        {{}, true, true, true, -1},
        {{"--cheat", "infinite_lives"}, false, true, true, -1},
        {{"--cheat", "invincible"}, true, false, true, -1},
        {{"--cheat", "infinite_gas"}, true, true, false, -1},
        {{"--cheat", "stage_select=1"}, true, true, true, 0},
        {{"--cheat", "stage_select=4"}, true, true, true, 3},
        {{"--cheat", "stage_select=7"}, true, true, true, 6},
        {{"--cheat", "invincible", "--cheat", "infinite_lives", "--cheat", "infinite_gas"}, false, false, false, -1},
    };
    std::string own_stage;
    for (const Case &c : cases) {
        std::string what;
        for (auto &a : c.cheats) what += a + " ";
        SCOPED_TRACE(what);
        std::string log = temp("standin_cheats.ramlog");
        std::vector<std::string> args = {"--frames", "300", "--ram-log", log};
        args.insert(args.end(), c.cheats.begin(), c.cheats.end());
        Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> frames = ram_frames(log);
        ASSERT_GE(frames.size(), 290u);
        // Skip the start-up frames, then look at 240 frames (4 seconds).
        std::vector<std::string> tail(frames.end() - 240, frames.end());
        int lives = falls(tail, 0x05E6);
        if (c.lives_fall) {
            EXPECT_GE(lives, 3);
            EXPECT_LE(lives, 5);
        } else {
            EXPECT_EQ(changes(tail, 0x05E6), 0);
        }
        if (c.health_falls) EXPECT_GE(falls(tail, 0x62), 200);
        else EXPECT_EQ(changes(tail, 0x62), 0);
        if (c.gas_falls) EXPECT_GE(falls(tail, 0x61), 200);
        else EXPECT_EQ(changes(tail, 0x61), 0);
        const std::string &last = tail.back();
        if (c.stage >= 0) {
            EXPECT_EQ(at(last, 0x31), c.stage);
            EXPECT_EQ(at(last, 0x60), c.stage);
        } else {
            EXPECT_EQ(at(last, 0x60), at(last, 0x31));
            if (own_stage.empty()) own_stage = std::string(1, (char)at(last, 0x31));
            EXPECT_EQ(at(last, 0x31), (uint8_t)own_stage[0]);
        }
    }
}

TEST(Standin, StatesMoveBetweenTranslatedAndInterpretedRuns) {
    for (bool saved_translated : {true, false}) {
        SCOPED_TRACE(saved_translated ? "saved translated" : "saved interpreted");
        std::string state = temp("standin.sav");
        std::vector<std::string> save = {"--frames", "150", "--save-state-at", "150", state};
        if (!saved_translated) save.push_back("--interpret");
        Result s = run(save);
        ASSERT_EQ(s.status, 0) << s.err;
        // The same state continued in both modes gives the same RAM frame
        // after frame.
        std::string translated_log = temp("standin_t.ramlog"), interpreted_log = temp("standin_i.ramlog");
        Result t = run({"--frames", "300", "--load-state", state, "--ram-log", translated_log});
        Result i = run({"--frames", "300", "--load-state", state, "--ram-log", interpreted_log, "--interpret"});
        ASSERT_EQ(t.status, 0) << t.err;
        ASSERT_EQ(i.status, 0) << i.err;
        std::vector<std::string> tf = ram_frames(translated_log), itf = ram_frames(interpreted_log);
        ASSERT_GE(tf.size(), 100u);
        ASSERT_EQ(tf.size(), itf.size());
        for (size_t k = 0; k < tf.size(); k++) ASSERT_EQ(tf[k], itf[k]) << "frame " << k;
        // The loaded run went on from the state, not from the start: the
        // lives counter is already below its start value.
        EXPECT_LT(at(tf.front(), 0x05E6), 99);
    }
}

namespace {
uint32_t seen_markers = 0;
void collect_markers() {
    seen_markers |= zivek_state_marker_bits;
    zivek_state_marker_bits = 0;
}
}  // namespace

// In this process: the runtime with the stand-in's bank functions linked
// in, translated and interpreted, with the markers' bits read every frame
// as quick skip reads them.
TEST(Standin, MarkersSetTheirBits) {
    for (bool interpret : {false, true}) {
        SCOPED_TRACE(interpret ? "interpreted" : "translated");
        char err[256];
        ASSERT_TRUE(zivek_load_ines(STANDIN_ROM, err, sizeof err)) << err;
        ASSERT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
        ASSERT_EQ(zivek_cart.prg_crc32, game_prg_crc32);
        ZivekConfig config{};
        config.interpret = interpret;
        config.watch = -1;
        zivek_init(&config);
        ZivekStats before = zivek_stats;
        state_hook_reset();
        state_hook.action = collect_markers;
        state_hook.quit_at = 120;
        seen_markers = 0;
        zivek_run();
        EXPECT_EQ(seen_markers, 7u);
        ZivekStats after = zivek_stats;
        if (interpret) EXPECT_EQ(after.recompiled_entries, before.recompiled_entries);
        else EXPECT_GT(after.recompiled_entries, before.recompiled_entries);
        zivek_shutdown();
    }
}
