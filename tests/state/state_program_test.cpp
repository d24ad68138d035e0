// A save state changes nothing, and its load goes on exactly as the run
// that saved it: whole programs from power-on, interpreted and translated,
// each run a few ways with the save asked for from the frame hook (as the
// hot keys, the options window and "--save-state-at" ask for it):
//
//   plain   no save until LATER (the run without the save);
//   saving  a save at SAVE, and again at LATER;
//   loaded  the state of SAVE loaded before the run loop starts (as
//           "--load-state" does), and a save at LATER;
//   swapped the same, from the state the other mode saved (translated
//           cases only: the interpreter goes on from the translated
//           code's state);
//   played  from power-on, the state of SAVE loaded at the safe point
//           after the hook of frame EARLY (a slot loaded during play),
//           and a save at LATER.
//
// Every frame hook leaves a digest of the moment it was called at (the
// CPU's cycle count), internal and work RAM, the picture, the register
// reads since the last hook with their values and cycles, and the samples
// it drains. The saving run must equal the plain one frame for frame and
// in its state of LATER; the other runs must equal the saving run from
// frame SAVE + 1 on, and in their states of LATER; and all of them end
// with the same records.
//
// The cases come from the build as state_cases (a source the build writes
// for each program, tests/state/CMakeLists.txt),
// "rom|mode|region|slowdown,...": mode "translated" runs the bank functions
// linked into this executable (the ROM they were translated from),
// "interpreted" the reference mode; region "ntsc" or "pal"; slowdown "on"
// runs "Remove slowdown" (the extra lines) throughout.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "core/seams.h"
#include "cpu/cpu.h"
#include "zivek.h"

// This program's cases, from the build.
extern const char state_cases[];

namespace {

constexpr uint64_t EARLY = 30, SAVE = 100, LATER = 131, END = 160;

inline uint64_t mix(uint64_t h, uint64_t v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

uint64_t digest(uint64_t h, const void *data, size_t size) {
    const unsigned char *p = (const unsigned char *)data;
    size_t k = 0;
    for (; k + 8 <= size; k += 8) {
        uint64_t w;
        memcpy(&w, p + k, 8);
        h = mix(h, w);
    }
    for (; k < size; k++) h = mix(h, p[k]);
    return mix(h, size);
}

using Bytes = std::vector<uint8_t>;

struct Frame {
    uint64_t number, cycles, ram, wram, picture, reads, samples;
    // The reads since the hook or since the last pending call, whichever
    // came later: a loaded run has not made those before its load.
    uint64_t reads_after_call;
    bool operator==(const Frame &) const = default;
};

// What one run leaves.
struct Outcome {
    std::vector<Frame> frames;
    Bytes saved, later;  // the states of SAVE and LATER
    Bytes cpu, ppu, apu; // the records at the end
    uint64_t translated_entries = 0;  // calls of a bank function
};

// The run in progress: what its hook does, and what it leaves.
struct Plan {
    bool save_at_save = false;
    const Bytes *load_in_play = nullptr;  // loaded after the hook of EARLY
    bool slowdown = false;
};

Plan plan;
Outcome *current = nullptr;
uint64_t reads_digest = 0, reads_after_call = 0;
std::string state_path;
Bytes *save_into = nullptr;
bool load_failed = false;

Bytes read_file(const std::string &path) {
    Bytes out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

void write_file(const std::string &path, const Bytes &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(fclose(f), 0);
}

void save_callback(void *) {
    reads_after_call = 0;
    char err[256];
    ASSERT_TRUE(zivek_save_state(state_path.c_str(), err, sizeof err)) << err;
    *save_into = read_file(state_path);
    remove(state_path.c_str());
}

void load_callback(void *) {
    reads_after_call = 0;
    char err[256];
    load_failed = !zivek_load_state(state_path.c_str(), err, sizeof err);
    EXPECT_FALSE(load_failed) << err;
    remove(state_path.c_str());
}

uint8_t script(uint64_t frame) {
    // Start for 4 frames every 53; between, a direction (with A or B on
    // some) held for 9 frames at a time.
    if (frame % 53 < 4) return 0x08;
    static const uint8_t moves[5] = {0x80 | 0x01, 0x20, 0x40 | 0x02, 0x10, 0x00};
    return moves[(frame / 9) % 5];
}

struct Case {
    std::string rom;
    bool translated;
    int32_t region;
    bool slowdown;
};

std::vector<Case> cases_from_build() {
    std::vector<Case> out;
    std::stringstream all(state_cases);
    std::string one;
    while (std::getline(all, one, ',')) {
        if (one.empty()) continue;
        std::vector<std::string> f;
        std::stringstream fields(one);
        std::string field;
        while (std::getline(fields, field, '|')) f.push_back(field);
        if (f.size() != 4) {
            ADD_FAILURE() << "case \"" << one << "\" is not rom|mode|region|slowdown";
            continue;
        }
        out.push_back({f[0], f[1] == "translated", f[2] == "pal" ? REGION_PAL : REGION_NTSC, f[3] == "on"});
    }
    return out;
}

Bytes bytes_of(const void *data, size_t size) {
    const uint8_t *p = (const uint8_t *)data;
    return Bytes(p, p + size);
}

// Power-on with the ROM, as a new process has it; then, when `state` is
// given, that state loaded before the run loop, as at start-up.
Outcome run(const Case &c, bool translated, const Plan &p, const Bytes *state = nullptr) {
    Outcome r;
    char err[256];
    EXPECT_TRUE(zivek_load_ines(c.rom.c_str(), err, sizeof err)) << err;
    EXPECT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
    memset(zivek_memory.wram, 0, sizeof zivek_memory.wram);
    memset(zivek_pads, 0, sizeof zivek_pads);
    memset(&zivek_pad_latch, 0, sizeof zivek_pad_latch);
    if (zivek_cart.mapper != 1) memset(&zivek_mmc1, 0, sizeof zivek_mmc1);
    ZivekConfig config{};
    config.interpret = !translated;
    config.watch = -1;
    config.region = c.region;
    zivek_init(&config);
    zivek_pending_fn = nullptr;
    state_path = ::testing::TempDir() + "state_program_" + std::to_string(getpid()) + ".sav";
    if (state) {
        write_file(state_path, *state);
        EXPECT_TRUE(zivek_load_state(state_path.c_str(), err, sizeof err)) << err;
        remove(state_path.c_str());
    }
    plan = p;
    plan.slowdown = c.slowdown;
    reads_digest = reads_after_call = 0;
    load_failed = false;
    current = &r;
    const uint64_t entries = zivek_stats.recompiled_entries;
    zivek_run();
    current = nullptr;
    r.translated_entries = zivek_stats.recompiled_entries - entries;
    zivek_ppu_catch_up();
    zivek_apu_catch_up();
    r.cpu = bytes_of(&zivek_cpu, sizeof zivek_cpu);
    r.ppu = bytes_of(&zivek_ppu, sizeof zivek_ppu);
    r.apu = bytes_of(&zivek_apu, sizeof zivek_apu);
    return r;
}

std::string name_of(const Case &c) {
    // The file's name under its folder's (the one above "rom_singles").
    std::vector<std::string> parts;
    std::stringstream path(c.rom);
    for (std::string part; std::getline(path, part, '/');) parts.push_back(part);
    std::string base = parts.back().substr(0, parts.back().rfind('.'));
    size_t up = parts.size() >= 2 ? parts.size() - 2 : 0;
    if (parts[up] == "rom_singles" && up > 0) up--;
    base = parts[up] + "_" + base;
    for (char &ch : base)
        if (!isalnum((unsigned char)ch)) ch = '_';
    return base + (c.translated ? "_translated" : "_interpreted") + (c.region == REGION_PAL ? "_pal" : "_ntsc") +
           (c.slowdown ? "_slowdown" : "");
}

// The frames of `got` from its first hook after SAVE on, against those of
// `want`; the first that differs is named with what differs in it.
//
// A run that began with a load has not made the reads that the saving run
// made between the hook of SAVE and its save: at its first frame only the
// reads after the pending call count (`loaded`).
void expect_same_frames(const std::vector<Frame> &want, const std::vector<Frame> &got, uint64_t from,
                        const char *what, bool loaded = false) {
    std::vector<Frame> a, b;
    for (const Frame &f : want)
        if (f.number >= from) a.push_back(f);
    for (const Frame &f : got)
        if (f.number >= from) b.push_back(f);
    if (loaded && !a.empty() && !b.empty()) {
        a[0].reads = a[0].reads_after_call;
        b[0].reads = b[0].reads_after_call;
    }
    for (Frame &f : a) f.reads_after_call = 0;
    for (Frame &f : b) f.reads_after_call = 0;
    ASSERT_EQ(a.size(), END - from + 1) << what;
    ASSERT_EQ(b.size(), a.size()) << what << ": number of frames from " << from;
    for (size_t k = 0; k < a.size(); k++) {
        const Frame &x = a[k], &y = b[k];
        if (x == y) continue;
        std::string parts;
        if (x.number != y.number) parts += " number";
        if (x.cycles != y.cycles) parts += " moment";
        if (x.ram != y.ram) parts += " RAM";
        if (x.wram != y.wram) parts += " work-RAM";
        if (x.picture != y.picture) parts += " picture";
        if (x.reads != y.reads) parts += " register-reads";
        if (x.samples != y.samples) parts += " samples";
        ADD_FAILURE() << what << ": frame " << x.number << " differs in" << parts;
        return;
    }
}

class StateProgram : public ::testing::TestWithParam<Case> {};

TEST_P(StateProgram, ASaveChangesNothingAndItsLoadGoesOnAsTheSavingRun) {
    const Case &c = GetParam();
    Plan plain, saving;
    saving.save_at_save = true;
    const Outcome a = run(c, c.translated, plain);
    const Outcome b = run(c, c.translated, saving);
    ASSERT_EQ(a.frames.size(), END);
    // A translated case runs translated code; an interpreted one none.
    EXPECT_EQ(a.translated_entries > 0, c.translated);
    ASSERT_FALSE(b.saved.empty());
    ASSERT_FALSE(a.later.empty());
    expect_same_frames(a.frames, b.frames, 1, "saving run against the plain run");
    EXPECT_TRUE(a.later == b.later) << "the state of frame " << LATER;
    EXPECT_TRUE(a.cpu == b.cpu && a.ppu == b.ppu && a.apu == b.apu) << "the records at the end";

    struct Continuation {
        const char *what;
        bool translated;
        const Bytes *state;
        bool in_play;
    };
    std::vector<Continuation> continuations = {
        {"loaded at start-up", c.translated, &b.saved, false},
        {"loaded during play", c.translated, &b.saved, true},
    };
    if (c.translated) continuations.push_back({"loaded at start-up, interpreted", false, &b.saved, false});
    for (const Continuation &k : continuations) {
        SCOPED_TRACE(k.what);
        Plan p;
        if (k.in_play) p.load_in_play = k.state;
        const Outcome l = k.in_play ? run(c, k.translated, p) : run(c, k.translated, p, k.state);
        EXPECT_FALSE(load_failed);
        expect_same_frames(b.frames, l.frames, SAVE + 1, k.what, true);
        EXPECT_TRUE(l.later == b.later) << k.what << ": the state of frame " << LATER;
        EXPECT_TRUE(l.cpu == b.cpu && l.ppu == b.ppu && l.apu == b.apu) << k.what << ": the records at the end";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StateProgram, ::testing::ValuesIn(cases_from_build()),
                         [](const ::testing::TestParamInfo<Case> &info) { return name_of(info.param); });

// The register reads through the bus's seam, from start-up on.
uint8_t watched_bus_read(uint16_t address) {
    const uint8_t value = zivek_bus_read_direct(address);
    if (current) {
        reads_digest = mix(mix(mix(reads_digest, address), value), zivek_cpu.cycles);
        reads_after_call = mix(mix(mix(reads_after_call, address), value), zivek_cpu.cycles);
    }
    return value;
}

const bool watching = (zivek_seams.bus_read = watched_bus_read, true);

}  // namespace

void frame_hook() {
    if (!current) return;
    const uint64_t frame = zivek_frame_count();
    zivek_set_overclock(plan.slowdown);
    Frame f;
    f.number = frame;
    f.cycles = zivek_cpu.cycles;
    f.ram = digest(0, zivek_memory.ram, sizeof zivek_memory.ram);
    f.wram = digest(0, zivek_memory.wram, sizeof zivek_memory.wram);
    f.picture = digest(0, zivek_framebuffer(), 256 * 240);
    f.reads = reads_digest;
    f.reads_after_call = reads_after_call;
    uint64_t h = 0;
    int16_t buf[4096];
    size_t n, total = 0;
    while ((n = zivek_audio_pull(buf, 4096)) != 0) {
        h = digest(h, buf, n * sizeof buf[0]);
        total += n;
    }
    f.samples = mix(h, total);
    current->frames.push_back(f);
    reads_digest = reads_after_call = 0;
    zivek_pads[0] = script(frame);
    if (frame == SAVE && plan.save_at_save) {
        save_into = &current->saved;
        zivek_request_call(save_callback, nullptr);
    }
    if (frame == LATER) {
        save_into = &current->later;
        zivek_request_call(save_callback, nullptr);
    }
    if (frame == EARLY && plan.load_in_play) {
        write_file(state_path, *plan.load_in_play);
        zivek_request_call(load_callback, nullptr);
    }
    if (frame >= END) zivek_cpu.quit = 1;
}
