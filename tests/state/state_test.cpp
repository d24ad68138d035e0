// Save states on the real units: round trips on public test programs, the
// file's layout and its error messages, the range checks of the reader
// (each refused file leaves the machine byte for byte as it was), and saves
// that never destroy the previous file.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <bit>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal.h"
#include "state_hook.h"

namespace {

namespace fs = std::filesystem;

std::string fixture(const char *name) { return std::string(FIXTURE_DIR) + "/" + name + ".nes"; }
std::string testrom(const char *name) { return std::string(TESTROM_DIR) + "/" + name; }
std::string temp_path(const char *name) { return ::testing::TempDir() + "zivek_state_" + name; }

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

// Loads and maps a ROM and puts the machine in the state a program start
// leaves it in (the runtime's reset does not touch work RAM, the pads or
// the MMC1 record of other mappers; a new process has them zero).
void boot(const std::string &rom, int32_t region = REGION_NTSC) {
    char err[256];
    ASSERT_TRUE(zivek_load_ines(rom.c_str(), err, sizeof err)) << err;
    ASSERT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
    memset(zivek_memory.wram, 0, sizeof zivek_memory.wram);
    memset(zivek_pads, 0, sizeof zivek_pads);
    memset(&zivek_pad_latch, 0, sizeof zivek_pad_latch);
    if (zivek_cart.mapper != 1) memset(&zivek_mmc1, 0, sizeof zivek_mmc1);
    ZivekConfig c{};
    c.watch = -1;
    c.region = region;
    zivek_init(&c);
    zivek_pending_fn = nullptr;
    state_hook_reset();
}

// The whole machine, for byte-for-byte comparisons.
struct Machine {
    ZivekCpu cpu;
    ZivekMemory memory;
    ZivekPpu ppu;
    ZivekApu apu;
    ZivekMmc1 mmc1;
    ZivekPadLatch latch;
    uint8_t pads[2];
    ZivekCart cart;
    std::vector<uint8_t> chr;
};

std::unique_ptr<Machine> snapshot() {
    auto m = std::make_unique<Machine>();
    m->cpu = zivek_cpu;
    m->memory = zivek_memory;
    memcpy(&m->ppu, &zivek_ppu, sizeof zivek_ppu);
    memcpy(&m->apu, &zivek_apu, sizeof zivek_apu);
    m->mmc1 = zivek_mmc1;
    m->latch = zivek_pad_latch;
    memcpy(m->pads, zivek_pads, 2);
    m->cart = zivek_cart;
    m->chr.assign(zivek_cart.chr, zivek_cart.chr + zivek_cart.chr_size);
    return m;
}

// The first part in which two machines differ, or null.
const char *difference(const Machine &a, const Machine &b) {
    if (memcmp(&a.cpu, &b.cpu, sizeof a.cpu)) return "cpu";
    if (memcmp(&a.memory, &b.memory, sizeof a.memory)) return "memory";
    if (memcmp(&a.ppu, &b.ppu, sizeof a.ppu)) return "ppu";
    if (memcmp(&a.apu, &b.apu, sizeof a.apu)) return "apu";
    if (memcmp(&a.mmc1, &b.mmc1, sizeof a.mmc1)) return "mmc1";
    if (memcmp(&a.latch, &b.latch, sizeof a.latch)) return "pad latch";
    if (memcmp(a.pads, b.pads, 2)) return "pads";
    if (memcmp(&a.cart, &b.cart, sizeof a.cart)) return "cart";
    if (a.chr != b.chr) return "chr";
    return nullptr;
}

// --- requests from the frame hook, served at the safe point -------------------

std::string request_path;
bool request_ok;
char request_err[256];

uint64_t budget_at_save;
void save_callback(void *) {
    budget_at_save = zivek_cpu.budget;
    request_ok = zivek_save_state(request_path.c_str(), request_err, sizeof request_err);
}

// Saves twice at the same safe point, into request_path and a second file.
void save_twice_callback(void *) {
    save_callback(nullptr);
    std::string second = request_path + ".2";
    request_ok = zivek_save_state(second.c_str(), request_err, sizeof request_err) && request_ok;
}
void load_callback(void *) { request_ok = zivek_load_state(request_path.c_str(), request_err, sizeof request_err); }

uint64_t save_frame;
void save_at_frame() {
    if (zivek_frame_count() == save_frame) zivek_request_call(save_twice_callback, nullptr);
}

// Runs a fixture or program from power-on and saves at the safe point after
// frame `frame`'s hook; returns the file's bytes.
std::vector<uint8_t> state_at_frame(const std::string &rom, uint64_t frame, const std::string &path) {
    boot(rom);
    state_hook.pads = state_hook_script;
    request_path = path;
    request_ok = false;
    save_frame = frame;
    state_hook.action = save_at_frame;
    state_hook.quit_at = frame;
    zivek_run();
    EXPECT_TRUE(request_ok) << request_err;
    return read_file(path);
}

// --- round trip on real programs ---------------------------------------------

// FNV-1a over 64-bit words (the tail byte by byte).
uint64_t hash_bytes(const void *data, size_t size, uint64_t h = 1469598103934665603ull) {
    const uint8_t *p = (const uint8_t *)data;
    size_t k = 0;
    for (; k + 8 <= size; k += 8) {
        uint64_t w;
        memcpy(&w, p + k, 8);
        h = (h ^ w) * 1099511628211ull;
    }
    for (; k < size; k++) h = (h ^ p[k]) * 1099511628211ull;
    return h;
}

struct FrameDigest {
    uint64_t frame_count, cpu, ram, picture, samples, ppu, apu, rest;
};

std::vector<FrameDigest> digests;

void record_frame() {
    FrameDigest d;
    d.frame_count = zivek_frame_count();
    d.cpu = hash_bytes(&zivek_cpu, sizeof zivek_cpu);
    d.ram = hash_bytes(zivek_memory.wram, sizeof zivek_memory.wram,
                       hash_bytes(zivek_memory.ram, sizeof zivek_memory.ram));
    d.picture = hash_bytes(zivek_framebuffer(), 256 * 240);
    // The frontend drains the ring every frame; so does this hook.
    int16_t samples[4096];
    uint64_t h = hash_bytes(zivek_apu.ring, sizeof zivek_apu.ring);
    for (size_t n; (n = zivek_audio_pull(samples, 4096)) > 0;) h = hash_bytes(samples, n * 2, h);
    d.samples = h;
    d.ppu = hash_bytes(&zivek_ppu, sizeof zivek_ppu);
    d.apu = hash_bytes(&zivek_apu, sizeof zivek_apu);
    uint64_t r = hash_bytes(&zivek_mmc1, sizeof zivek_mmc1);
    r = hash_bytes(&zivek_pad_latch, sizeof zivek_pad_latch, r);
    r = hash_bytes(zivek_memory.prg_bank, sizeof zivek_memory.prg_bank, r);
    for (int k = 0; k < 4; k++) {
        uint64_t offset = (uint64_t)(zivek_memory.prg_page[k] - zivek_cart.prg);
        r = hash_bytes(&offset, sizeof offset, r);
    }
    for (int k = 0; k < 8; k++) {
        uint64_t offset = (uint64_t)(zivek_memory.chr_page[k] - zivek_cart.chr);
        r = hash_bytes(&offset, sizeof offset, r);
    }
    r = hash_bytes(&zivek_memory.mirroring, sizeof zivek_memory.mirroring, r);
    if (zivek_cart.chr_is_ram) r = hash_bytes(zivek_cart.chr, (size_t)zivek_cart.chr_size, r);
    d.rest = r;
    digests.push_back(d);
}

void save_then_record() {
    save_at_frame();
    if (zivek_frame_count() > save_frame) record_frame();
}

struct Program {
    const char *file;
    int32_t mapper;
    bool chr_ram;
    bool sound;  // the program plays sound in the frames compared
};

class RoundTrip : public ::testing::TestWithParam<Program> {};

constexpr uint64_t SAVE_FRAME = 150;
constexpr uint64_t FOLLOW_FRAMES = 600;

TEST_P(RoundTrip, LoadedStateContinuesAsTheUninterruptedRun) {
    const Program &prog = GetParam();
    const std::string rom = testrom(prog.file);
    const std::string path = temp_path("roundtrip.sav");
    const std::string again = temp_path("roundtrip_again.sav");

    // The uninterrupted run saves at the safe point after frame K and
    // goes on for 600 frames.
    boot(rom);
    ASSERT_EQ(zivek_cart.mapper, prog.mapper);
    ASSERT_EQ(zivek_cart.chr_is_ram, prog.chr_ram);
    state_hook.pads = state_hook_script;
    request_path = path;
    request_ok = false;
    save_frame = SAVE_FRAME;
    digests.clear();
    state_hook.action = save_then_record;
    state_hook.quit_at = SAVE_FRAME + FOLLOW_FRAMES;
    zivek_run();
    ASSERT_TRUE(request_ok) << request_err;
    std::vector<FrameDigest> uninterrupted = digests;
    ASSERT_EQ(uninterrupted.size(), FOLLOW_FRAMES);

    std::vector<uint8_t> file = read_file(path);
    EXPECT_EQ(file.size(), prog.chr_ram ? 120517u : 112321u);
    EXPECT_TRUE(read_file(path + ".2") == file) << "two saves at one safe point differ";

    // A fresh run, with work RAM, the pads and the mapper record dirtied,
    // loads the state before its run loop starts.
    boot(rom);
    memset(zivek_memory.wram, 0xA5, sizeof zivek_memory.wram);
    zivek_pads[1] = 0x5A;
    zivek_pad_latch.shift[0] = 0x33;
    zivek_mmc1.shift_count = 3;
    zivek_cpu.quit = 1;
    char err[256];
    ASSERT_TRUE(zivek_load_state(path.c_str(), err, sizeof err)) << err;
    EXPECT_EQ(zivek_frame_count(), SAVE_FRAME);
    EXPECT_EQ(zivek_cpu.quit, 0);

    // Saving again at once gives the same file: the load restored all of it.
    ASSERT_TRUE(zivek_save_state(again.c_str(), err, sizeof err)) << err;
    std::vector<uint8_t> file_again = read_file(again);
    ASSERT_EQ(file_again.size(), file.size());
    for (size_t k = 0; k < file.size(); k++) EXPECT_EQ(file_again[k], file[k]) << "byte " << k;

    state_hook.pads = state_hook_script;
    digests.clear();
    state_hook.action = record_frame;
    state_hook.quit_at = SAVE_FRAME + FOLLOW_FRAMES;
    zivek_run();
    ASSERT_EQ(digests.size(), FOLLOW_FRAMES);

    for (size_t k = 0; k < FOLLOW_FRAMES; k++) {
        const FrameDigest &a = uninterrupted[k], &b = digests[k];
        SCOPED_TRACE(::testing::Message() << prog.file << " frame " << a.frame_count);
        ASSERT_EQ(a.frame_count, b.frame_count);
        ASSERT_EQ(a.cpu, b.cpu) << "CPU record";
        ASSERT_EQ(a.ram, b.ram) << "RAM";
        ASSERT_EQ(a.picture, b.picture) << "frame buffer";
        ASSERT_EQ(a.samples, b.samples) << "sample ring";
        ASSERT_EQ(a.ppu, b.ppu) << "picture unit";
        ASSERT_EQ(a.apu, b.apu) << "sound unit";
        ASSERT_EQ(a.rest, b.rest) << "mapping, mapper, controllers or CHR RAM";
    }

    // The program did something in those frames: RAM and picture changed,
    // and so did the sound where it plays any.
    std::set<uint64_t> ram, picture, samples;
    for (const FrameDigest &d : uninterrupted) {
        ram.insert(d.ram);
        picture.insert(d.picture);
        samples.insert(d.samples);
    }
    EXPECT_GT(ram.size(), 100u);
    EXPECT_GT(picture.size(), 1u);
    if (prog.sound) {
        EXPECT_GT(samples.size(), 100u);
    }
    remove(path.c_str());
    remove((path + ".2").c_str());
    remove(again.c_str());
}

INSTANTIATE_TEST_SUITE_P(Programs, RoundTrip,
                         ::testing::Values(Program{"programs/nes15.nes", 0, false, true},
                                           Program{"programs/cmc80s.nes", 3, false, false},
                                           Program{"programs/pcm_demo.nes", 2, true, true},
                                           Program{"programs/pulsar.nes", 1, true, true}),
                         [](const ::testing::TestParamInfo<Program> &info) {
                             std::string name = fs::path(info.param.file).stem().string();
                             return name;
                         });

// --- the reader: refused files leave the machine as it was --------------------

using Bytes = std::vector<uint8_t>;

enum { S_CPU, S_MEMORY, S_PPU, S_APU, S_MMC1, S_PAD_LATCH, S_PADS, S_CHR };
constexpr size_t SECTION_SIZES[8] = {40, 10300, 68952, 32968, 16, 3, 2, 8192};

// File offset of section k's first data byte.
size_t section_data(int k) {
    size_t at = 12;
    for (int j = 0; j < k; j++) at += 4 + SECTION_SIZES[j];
    return at + 4;
}

template <typename T>
void put(Bytes &f, int section, size_t offset, T value) {
    memcpy(&f[section_data(section) + offset], &value, sizeof value);
}

template <typename T>
T get(const Bytes &f, int section, size_t offset) {
    T value;
    memcpy(&value, &f[section_data(section) + offset], sizeof value);
    return value;
}

template <typename T>
void add(Bytes &f, int section, size_t offset, T delta) {
    put<T>(f, section, offset, (T)(get<T>(f, section, offset) + delta));
}

// Loads `bytes` with quit set and checks that the load is refused with
// `message` and changes nothing at all.
void expect_refused(const Bytes &bytes, const std::string &message, const char *what) {
    SCOPED_TRACE(what);
    const std::string path = temp_path("refused.sav");
    write_file(path, bytes);
    zivek_cpu.quit = 1;
    auto before = snapshot();
    char err[256] = "";
    EXPECT_FALSE(zivek_load_state(path.c_str(), err, sizeof err));
    EXPECT_EQ(std::string(err), message);
    auto after = snapshot();
    const char *changed = difference(*before, *after);
    EXPECT_EQ(changed, nullptr) << "changed: " << changed;
    zivek_cpu.quit = 0;
    remove(path.c_str());
}

// A state of the MMC1 fixture with CHR RAM, taken while every unit is busy.
class StateFile : public ::testing::Test {
  protected:
    void SetUp() override {
        base = state_at_frame(fixture("state_mmc1"), 45, temp_path("base.sav"));
        ASSERT_EQ(base.size(), 120517u);
        // The machine the loads are tried on has run on from there.
        zivek_cpu.quit = 0;
        state_hook.action = nullptr;
        state_hook.quit_at = 48;
        zivek_run();
    }
    void TearDown() override { remove(temp_path("base.sav").c_str()); }
    Bytes base;
};

TEST_F(StateFile, LayoutOfTheFile) {
    EXPECT_EQ(memcmp(base.data(), "ZIVEKSV1", 8), 0);
    EXPECT_EQ(get<uint32_t>(base, S_CPU, -8), zivek_cart.prg_crc32);  // the CRC precedes the first count
    for (int k = 0; k < 8; k++) EXPECT_EQ(get<uint32_t>(base, k, -4), SECTION_SIZES[k]) << "section " << k + 1;
    // The memory section's page pointers are offsets into PRG and CHR.
    EXPECT_EQ(get<int32_t>(base, S_MEMORY, 10260), 7);  // bank 7 fixed at $C000
    EXPECT_EQ(get<uint32_t>(base, S_MEMORY, 10248), 7u * 16384);
    EXPECT_EQ(get<uint32_t>(base, S_MEMORY, 10252), 7u * 16384 + 8192);
    EXPECT_EQ(get<int32_t>(base, S_MEMORY, 10296), MIRROR_VERTICAL);
    // The CPU's budget is stored as the safe point had it: the next line's,
    // since the handler served the stop there. The CHR section is the CHR
    // RAM.
    EXPECT_NE(budget_at_save, 0u);
    EXPECT_EQ(get<uint64_t>(base, S_CPU, offsetof(ZivekCpu, budget)), budget_at_save);
    EXPECT_EQ(get<uint8_t>(base, S_CHR, 0x1001), 0x01 ^ 0x10);
}

// The base was saved where the handler served the stop, with an NMI
// pending: loaded, it has that call's budget and the NMI entry still to
// make. A state whose budget is 0 (saved inside a block, or by a build
// that stored every budget as 0) goes on through the budget check at the
// next block end, as it always did.
TEST_F(StateFile, TheStoredBudgetSaysHowTheLoadedRunGoesOn) {
    const uint64_t stored = get<uint64_t>(base, S_CPU, offsetof(ZivekCpu, budget));
    ASSERT_NE(stored, 0u);
    ASSERT_EQ(get<uint8_t>(base, S_CPU, offsetof(ZivekCpu, nmi_pending)), 1);
    struct Case {
        const char *what;
        uint64_t budget;
        bool unfinished;
    } cases[] = {
        {"saved where the handler served the stop", stored, true},
        {"budget 0", 0, false},
        {"any other budget above 0: the next line's all the same", stored + 1000, true},
    };
    const std::string path = temp_path("budget.sav");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Bytes file = base;
        put<uint64_t>(file, S_CPU, offsetof(ZivekCpu, budget), k.budget);
        write_file(path, file);
        set_yield_unfinished(!k.unfinished);
        char err[256];
        ASSERT_TRUE(zivek_load_state(path.c_str(), err, sizeof err)) << err;
        EXPECT_EQ(zivek_cpu.budget, k.unfinished ? stored : 0u);
        EXPECT_EQ(yield_is_unfinished(), k.unfinished);
        EXPECT_EQ(zivek_cpu.nmi_pending, 1);
    }
    remove(path.c_str());
}

struct FormatCase {
    const char *what;
    void (*change)(Bytes &f);
    const char *message;  // null: the file loads
};

const char *const OTHER_ROM = "save state is for a different game or ROM";
const char *const OTHER_VERSION = "save state was made by a different version of the game";

const FormatCase format_cases[] = {
    {"empty file", [](Bytes &f) { f.clear(); }, OTHER_ROM},
    {"11 bytes", [](Bytes &f) { f.resize(11); }, OTHER_ROM},
    {"other magic", [](Bytes &f) { f[7] = '2'; }, OTHER_ROM},
    {"other ROM", [](Bytes &f) { f[8] ^= 1; }, OTHER_ROM},
    {"cut after the CRC", [](Bytes &f) { f.resize(12); }, OTHER_VERSION},
    {"cut inside a count", [](Bytes &f) { f.resize(14); }, OTHER_VERSION},
    {"cut inside the CPU record", [](Bytes &f) { f.resize(40); }, OTHER_VERSION},
    {"cut inside the picture unit", [](Bytes &f) { f.resize(section_data(S_PPU) + 30000); }, OTHER_VERSION},
    {"cut before the CHR RAM", [](Bytes &f) { f.resize(section_data(S_CHR) - 4); }, OTHER_VERSION},
    {"one byte short", [](Bytes &f) { f.pop_back(); }, OTHER_VERSION},
    {"picture record of another size",
     [](Bytes &f) { put<uint32_t>(f, S_PPU, -4, 68960); }, OTHER_VERSION},
    {"section count beyond the staging buffer",
     [](Bytes &f) { put<uint32_t>(f, S_APU, -4, 0xFFFFFFFF); }, OTHER_VERSION},
    {"extra bytes after the last section", [](Bytes &f) { f.insert(f.end(), 100, 0xEE); }, nullptr},
    {"RAM and nametable contents", [](Bytes &f) {
         put<uint8_t>(f, S_MEMORY, 0x123, 0x99);
         put<uint8_t>(f, S_PPU, offsetof(ZivekPpu, nametables) + 5, 0x77);
     }, nullptr},
};

TEST_F(StateFile, FormatErrorsAreRefusedWithTheirMessages) {
    for (const FormatCase &c : format_cases) {
        Bytes f = base;
        c.change(f);
        if (c.message) {
            expect_refused(f, c.message, c.what);
            continue;
        }
        SCOPED_TRACE(c.what);
        write_file(temp_path("format.sav"), f);
        zivek_cpu.quit = 1;
        char err[256];
        ASSERT_TRUE(zivek_load_state(temp_path("format.sav").c_str(), err, sizeof err)) << err;
        EXPECT_EQ(zivek_cpu.quit, 0);
        EXPECT_EQ(zivek_frame_count(), 45u);
    }
    remove(temp_path("format.sav").c_str());

    // No file at all.
    char err[256];
    zivek_cpu.quit = 1;
    auto before = snapshot();
    EXPECT_FALSE(zivek_load_state(temp_path("missing.sav").c_str(), err, sizeof err));
    EXPECT_STREQ(err, "no save state in this slot");
    EXPECT_EQ(difference(*before, *snapshot()), nullptr);
}

struct RangeCase {
    const char *field;  // as the message names it
    void (*change)(Bytes &f);
};

constexpr uint64_t double_bits(double d) { return std::bit_cast<uint64_t>(d); }

#define CPU_AT(member) S_CPU, offsetof(ZivekCpu, member)
#define PPU_AT(member) S_PPU, offsetof(ZivekPpu, member)
#define APU_AT(member) S_APU, offsetof(ZivekApu, member)
#define MMC1_AT(member) S_MMC1, offsetof(ZivekMmc1, member)

const RangeCase range_cases[] = {
    // CPU record
    {"cpu flags", [](Bytes &f) { put<uint8_t>(f, CPU_AT(c), 2); }},
    {"cpu flags", [](Bytes &f) { put<uint8_t>(f, CPU_AT(n), 0x80); }},
    {"cpu.nmi_pending", [](Bytes &f) { put<uint8_t>(f, CPU_AT(nmi_pending), 2); }},
    {"cpu.cycles", [](Bytes &f) { put<uint64_t>(f, CPU_AT(cycles), 3); }},
    {"cpu.cycles", [](Bytes &f) { put<uint64_t>(f, CPU_AT(cycles), 1ull << 60); }},
    // memory section: bank numbers, page offsets, mirroring
    {"memory.prg_bank", [](Bytes &f) { put<int32_t>(f, S_MEMORY, 10256, 8); }},
    {"memory.prg_bank", [](Bytes &f) { put<int32_t>(f, S_MEMORY, 10260, -1); }},
    {"memory.prg_page", [](Bytes &f) { add<uint32_t>(f, S_MEMORY, 10240, 1); }},
    {"memory.prg_page", [](Bytes &f) { add<uint32_t>(f, S_MEMORY, 10244, 8192); }},
    {"memory.prg_page", [](Bytes &f) { put<uint32_t>(f, S_MEMORY, 10252, 0x40000000); }},
    {"memory.chr_page", [](Bytes &f) { put<uint32_t>(f, S_MEMORY, 10264, 512); }},
    {"memory.chr_page", [](Bytes &f) { put<uint32_t>(f, S_MEMORY, 10292, 8192); }},
    {"memory.chr_page", [](Bytes &f) { put<uint32_t>(f, S_MEMORY, 10280, 0xFFFFFC00); }},
    {"memory.mirroring", [](Bytes &f) { put<int32_t>(f, S_MEMORY, 10296, 4); }},
    {"memory.mirroring", [](Bytes &f) { put<int32_t>(f, S_MEMORY, 10296, -1); }},
    // picture unit
    {"ppu.pal", [](Bytes &f) { put<uint8_t>(f, PPU_AT(pal), 2); }},
    {"ppu.pal", [](Bytes &f) { put<uint8_t>(f, PPU_AT(pal), 1); }},
    {"ppu.no_sprite_limit", [](Bytes &f) { put<uint8_t>(f, PPU_AT(no_sprite_limit), 0xFF); }},
    {"ppu.status", [](Bytes &f) { put<uint8_t>(f, PPU_AT(status), 0x81); }},
    {"ppu.fine_x", [](Bytes &f) { put<uint8_t>(f, PPU_AT(fine_x), 8); }},
    {"ppu.w", [](Bytes &f) { put<uint8_t>(f, PPU_AT(w), 2); }},
    {"ppu.palette", [](Bytes &f) { put<uint8_t>(f, PPU_AT(palette[31]), 64); }},
    {"ppu.lines_per_frame", [](Bytes &f) { put<int32_t>(f, PPU_AT(lines_per_frame), 300); }},
    {"ppu.extra_lines", [](Bytes &f) { put<int32_t>(f, PPU_AT(extra_lines), 1); }},
    {"ppu.overclock_lines", [](Bytes &f) { put<int32_t>(f, PPU_AT(overclock_lines), 312); }},
    {"ppu.line", [](Bytes &f) { put<int32_t>(f, PPU_AT(line), 262); }},
    {"ppu.line", [](Bytes &f) { put<int32_t>(f, PPU_AT(line), -1); }},
    {"ppu.dot", [](Bytes &f) { put<int32_t>(f, PPU_AT(dot), 341); }},
    {"ppu.dot", [](Bytes &f) { put<int32_t>(f, PPU_AT(dot), -1); }},
    {"ppu.sprite0_dot", [](Bytes &f) { put<int32_t>(f, PPU_AT(sprite0_dot), 341); }},
    {"ppu.sprite0_dot", [](Bytes &f) { put<int32_t>(f, PPU_AT(sprite0_dot), -2); }},
    {"ppu.latest", [](Bytes &f) { put<int32_t>(f, PPU_AT(latest), 2); }},
    {"ppu.latest", [](Bytes &f) { put<int32_t>(f, PPU_AT(latest), -1); }},
    {"ppu.completed_count", [](Bytes &f) { add<uint64_t>(f, PPU_AT(completed_count), 1); }},
    {"ppu.dots", [](Bytes &f) { add<uint64_t>(f, PPU_AT(dots), 1); }},
    {"ppu.dots", [](Bytes &f) { add<uint64_t>(f, PPU_AT(dots), ~0ull); }},
    {"ppu.overclock_dots", [](Bytes &f) {
         put<uint64_t>(f, PPU_AT(overclock_dots), get<uint64_t>(f, PPU_AT(dots)) + 1);
     }},
    {"ppu.frame", [](Bytes &f) { put<uint8_t>(f, PPU_AT(frame[239][255]), 64); }},
    {"ppu line records", [](Bytes &f) { put<uint8_t>(f, PPU_AT(current.lines[0].fine_x), 8); }},
    {"ppu line records", [](Bytes &f) { put<uint8_t>(f, PPU_AT(completed[1].lines[239].pad), 1); }},
    // sound unit: region, channel table indices and counters
    {"apu.pal", [](Bytes &f) { put<uint8_t>(f, APU_AT(pal), 2); }},
    {"apu.pal", [](Bytes &f) { put<uint8_t>(f, APU_AT(pal), 1); }},
    {"apu.pulse1", [](Bytes &f) { put<uint8_t>(f, APU_AT(pulse1.duty), 4); }},
    {"apu.pulse1", [](Bytes &f) { put<uint8_t>(f, APU_AT(pulse1.step), 8); }},
    {"apu.pulse1", [](Bytes &f) { put<int32_t>(f, APU_AT(pulse1.negate_adjust), 0); }},
    {"apu.pulse1", [](Bytes &f) { put<uint8_t>(f, APU_AT(pulse1.decay), 16); }},
    {"apu.pulse2", [](Bytes &f) { put<uint8_t>(f, APU_AT(pulse2.shift), 8); }},
    {"apu.pulse2", [](Bytes &f) { put<uint16_t>(f, APU_AT(pulse2.period), 0x800); }},
    {"apu.pulse2", [](Bytes &f) { put<uint8_t>(f, APU_AT(pulse2.sweep_divider), 8); }},
    {"apu.triangle", [](Bytes &f) { put<uint8_t>(f, APU_AT(triangle.step), 32); }},
    {"apu.triangle", [](Bytes &f) { put<uint8_t>(f, APU_AT(triangle.linear), 128); }},
    {"apu.noise", [](Bytes &f) { put<uint8_t>(f, APU_AT(noise.volume), 16); }},
    {"apu.noise.period", [](Bytes &f) { put<uint16_t>(f, APU_AT(noise.period), 5); }},
    {"apu.noise.period", [](Bytes &f) { put<uint16_t>(f, APU_AT(noise.period), 3778); }},  // PAL's
    {"apu.noise.lfsr", [](Bytes &f) { put<uint16_t>(f, APU_AT(noise.lfsr), 0); }},
    {"apu.noise.lfsr", [](Bytes &f) { put<uint16_t>(f, APU_AT(noise.lfsr), 0x8000); }},
    {"apu.dmc", [](Bytes &f) { put<uint8_t>(f, APU_AT(dmc.output), 128); }},
    {"apu.dmc", [](Bytes &f) { put<uint8_t>(f, APU_AT(dmc.bits), 9); }},
    {"apu.dmc.period", [](Bytes &f) { put<uint16_t>(f, APU_AT(dmc.period), 0); }},
    {"apu.dmc.sample_address", [](Bytes &f) { put<uint16_t>(f, APU_AT(dmc.sample_address), 0xC001); }},
    {"apu.dmc.sample_address", [](Bytes &f) { put<uint16_t>(f, APU_AT(dmc.sample_address), 0x8000); }},
    {"apu.dmc.sample_length", [](Bytes &f) { put<uint16_t>(f, APU_AT(dmc.sample_length), 0x1001); }},
    {"apu.dmc.sample_length", [](Bytes &f) { put<uint16_t>(f, APU_AT(dmc.sample_length), 0x0010); }},
    {"apu.dmc.remaining", [](Bytes &f) { put<uint16_t>(f, APU_AT(dmc.remaining), 0x0FF2); }},
    {"apu.dmc.address", [](Bytes &f) { put<uint16_t>(f, APU_AT(dmc.address), 0x4015); }},
    {"apu.dmc.address", [](Bytes &f) {
         put<uint16_t>(f, APU_AT(dmc.address), 0x0F00);
         put<uint16_t>(f, APU_AT(dmc.remaining), 0x0100);
     }},
    {"apu frame counter", [](Bytes &f) { put<uint8_t>(f, APU_AT(five_step), 2); }},
    {"apu.frame_cycle", [](Bytes &f) { put<int32_t>(f, APU_AT(frame_cycle), 29829); }},
    {"apu.frame_cycle", [](Bytes &f) { put<int32_t>(f, APU_AT(frame_cycle), -1); }},
    {"apu.cycle", [](Bytes &f) { add<uint64_t>(f, APU_AT(cycle), 5); }},
    {"apu.cycle", [](Bytes &f) { add<uint64_t>(f, APU_AT(cycle), ~0ull); }},
    {"apu.step", [](Bytes &f) { put<uint64_t>(f, APU_AT(step), double_bits(48000.0 / 1662607.0)); }},
    {"apu.step", [](Bytes &f) { put<uint64_t>(f, APU_AT(step), double_bits(0.0)); }},
    {"apu.phase", [](Bytes &f) { put<uint64_t>(f, APU_AT(phase), double_bits(NAN)); }},
    {"apu.phase", [](Bytes &f) { put<uint64_t>(f, APU_AT(phase), double_bits(1.0)); }},
    {"apu.count", [](Bytes &f) { put<int32_t>(f, APU_AT(count), -1); }},
    {"apu.count", [](Bytes &f) { put<int32_t>(f, APU_AT(count), 1000); }},
    {"apu.sum", [](Bytes &f) { put<uint64_t>(f, APU_AT(sum), double_bits(INFINITY)); }},
    {"apu.sum", [](Bytes &f) { put<uint64_t>(f, APU_AT(sum), double_bits(-1.0)); }},
    {"apu.dc_prev_in", [](Bytes &f) { put<uint64_t>(f, APU_AT(dc_prev_in), double_bits(NAN)); }},
    {"apu.dc_prev_out", [](Bytes &f) { put<uint64_t>(f, APU_AT(dc_prev_out), double_bits(1e300)); }},
    {"apu.ring_write", [](Bytes &f) { put<uint64_t>(f, APU_AT(ring_write), 16384); }},
    {"apu.ring_read", [](Bytes &f) { put<uint64_t>(f, APU_AT(ring_read), 1ull << 40); }},
    // MMC1 and controller ports
    {"mmc1.shift", [](Bytes &f) { put<uint8_t>(f, MMC1_AT(shift_count), 5); }},
    {"mmc1.shift", [](Bytes &f) { put<uint8_t>(f, MMC1_AT(shift), 0xFF); }},
    {"mmc1 registers", [](Bytes &f) { put<uint8_t>(f, MMC1_AT(control), 0x20); }},
    {"mmc1 registers", [](Bytes &f) { put<uint8_t>(f, MMC1_AT(prg_bank), 0x80); }},
    {"mmc1.last_write_cycle", [](Bytes &f) {
         put<uint64_t>(f, MMC1_AT(last_write_cycle), get<uint64_t>(f, CPU_AT(cycles)) + 1);
     }},
    {"pad latch strobe", [](Bytes &f) { put<uint8_t>(f, S_PAD_LATCH, 2, 2); }},
};

TEST_F(StateFile, ValuesOutOfRangeAreRefusedBeforeAnythingIsCopied) {
    for (const RangeCase &c : range_cases) {
        Bytes f = base;
        c.change(f);
        ASSERT_NE(f, base) << c.field;
        expect_refused(f, std::string("save state is damaged (") + c.field + " out of range)", c.field);
    }
    // The unchanged file loads.
    write_file(temp_path("range.sav"), base);
    char err[256];
    EXPECT_TRUE(zivek_load_state(temp_path("range.sav").c_str(), err, sizeof err)) << err;
    remove(temp_path("range.sav").c_str());
}

// The base file's fields are where the table above assumes them.
TEST_F(StateFile, BaseStateIsBusy) {
    EXPECT_EQ(get<int32_t>(base, PPU_AT(lines_per_frame)), 262);
    EXPECT_EQ(get<int32_t>(base, PPU_AT(line)), 241);
    EXPECT_EQ(get<uint8_t>(base, APU_AT(five_step)), 0);
    EXPECT_NE(get<uint16_t>(base, APU_AT(dmc.remaining)), 0);
    EXPECT_GE(get<uint16_t>(base, APU_AT(dmc.address)), 0xC000);
    EXPECT_NE(get<uint8_t>(base, APU_AT(pulse1.length)), 0);
    EXPECT_NE(get<uint8_t>(base, APU_AT(noise.length)), 0);
    EXPECT_EQ(get<uint8_t>(base, APU_AT(pal)), 0);
    EXPECT_NE(get<uint8_t>(base, PPU_AT(mask)), 0);
    EXPECT_EQ(get<uint8_t>(base, MMC1_AT(shift_count)), 2);
}

// --- saving never destroys the previous file ---------------------------------

#ifndef _WIN32
bool save_with_file_size_limit(const std::string &path, rlim_t limit, char *err) {
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = {limit, old.rlim_max};
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    bool ok = zivek_save_state(path.c_str(), err, 256);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    return ok;
}
#endif

TEST(StateSave, AFailedSaveLeavesThePreviousFileAsItWas) {
    const std::string path = temp_path("slot.sav");
    const Bytes good = state_at_frame(fixture("state_mmc1"), 40, path);
    ASSERT_EQ(good.size(), 120517u);
    // The machine moves on, so that a new save would differ.
    zivek_cpu.quit = 0;
    state_hook.action = nullptr;
    state_hook.quit_at = 43;
    zivek_run();

    char err[256];
#ifndef _WIN32
    // The disk fills up part-way through the write.
    EXPECT_FALSE(save_with_file_size_limit(path, 50000, err));
    EXPECT_EQ(std::string(err), "error writing " + path);
    EXPECT_TRUE(read_file(path) == good);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
#endif

    // The folder is not there.
    const std::string nowhere = temp_path("no_such_folder/slot.sav");
    EXPECT_FALSE(zivek_save_state(nowhere.c_str(), err, sizeof err));
    EXPECT_EQ(std::string(err), "can't write " + nowhere);

    // The path names a folder: the state cannot take its place.
    const std::string folder = temp_path("folder.sav");
    fs::create_directory(folder);
    EXPECT_FALSE(zivek_save_state(folder.c_str(), err, sizeof err));
    EXPECT_EQ(std::string(err), "can't write " + folder);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(fs::exists(folder + ".tmp"));
    fs::remove(folder);

    // A save that works replaces the old file whole.
    ASSERT_TRUE(zivek_save_state(path.c_str(), err, sizeof err)) << err;
    Bytes now = read_file(path);
    EXPECT_EQ(now.size(), good.size());
    EXPECT_FALSE(now == good);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_TRUE(zivek_load_state(path.c_str(), err, sizeof err)) << err;
    remove(path.c_str());
}

// A slot file the player made read-only is not replaced (even for an
// administrator, whom the system would let write it); one with write
// permission keeps its permissions through a save.
TEST(StateSave, AReadOnlySlotStaysAsItWas) {
    const std::string path = temp_path("read_only.sav");
    const Bytes good = state_at_frame(fixture("state_mmc1"), 40, path);
    char err[256];
    const fs::perms write_bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read, fs::perm_options::replace);
    const fs::perms read_only = fs::status(path).permissions();
    ASSERT_EQ(read_only & write_bits, fs::perms::none);
    EXPECT_FALSE(zivek_save_state(path.c_str(), err, sizeof err));
    EXPECT_EQ(std::string(err), "can't write " + path);
    EXPECT_TRUE(read_file(path) == good);
    EXPECT_EQ(fs::status(path).permissions(), read_only);
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // (Windows knows only read-only or not.)
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    const fs::perms private_file = fs::status(path).permissions();
    ASSERT_TRUE(zivek_save_state(path.c_str(), err, sizeof err)) << err;
    EXPECT_EQ(fs::status(path).permissions(), private_file);
    fs::remove(path);
}

// Files that happen to carry the temporary file's names are not touched:
// the save picks a name that no file has.
TEST(StateSave, FilesNamedLikeTheTemporaryFileAreLeftAlone) {
    const std::string path = temp_path("taken.sav");
    const Bytes first = state_at_frame(fixture("state_mmc1"), 30, path);
    const Bytes mine = {'m', 'i', 'n', 'e'};
    write_file(path + ".tmp", mine);
    write_file(path + ".tmp.1", mine);
#ifndef _WIN32
    // A link under the next name, to a file that must stay as it is.
    write_file(temp_path("victim"), mine);
    fs::create_symlink(temp_path("victim"), path + ".tmp.2");
#endif
    char err[256];
    ASSERT_TRUE(zivek_save_state(path.c_str(), err, sizeof err)) << err;
    EXPECT_TRUE(read_file(path + ".tmp") == mine);
    EXPECT_TRUE(read_file(path + ".tmp.1") == mine);
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(path + ".tmp.2"));
    EXPECT_TRUE(read_file(temp_path("victim")) == mine);
    EXPECT_FALSE(fs::exists(path + ".tmp.3"));
#endif
    EXPECT_EQ(read_file(path).size(), first.size());
    EXPECT_TRUE(zivek_load_state(path.c_str(), err, sizeof err)) << err;
    for (const char *end : {"", ".tmp", ".tmp.1", ".tmp.2"}) fs::remove(path + end);
    fs::remove(temp_path("victim"));
}

#ifndef _WIN32
// A slot that is a symbolic link (a slot kept in another folder, say) has
// the file it names written; the link stays a link. A link whose file is
// not there yet gets that file.
TEST(StateSave, ALinkedSlotHasItsTargetWritten) {
    fs::create_directory(temp_path("elsewhere"));
    const std::string target = temp_path("elsewhere/real.sav");
    const std::string link = temp_path("linked.sav");
    const Bytes old = state_at_frame(fixture("state_mmc1"), 30, target);
    fs::create_symlink("zivek_state_elsewhere/real.sav", link);  // relative to the link's folder
    zivek_cpu.quit = 0;
    state_hook.action = nullptr;
    state_hook.quit_at = 35;
    zivek_run();
    char err[256];
    ASSERT_TRUE(zivek_save_state(link.c_str(), err, sizeof err)) << err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("zivek_state_elsewhere/real.sav"));
    Bytes now = read_file(target);
    EXPECT_EQ(now.size(), old.size());
    EXPECT_FALSE(now == old);
    EXPECT_FALSE(fs::exists(target + ".tmp"));
    EXPECT_FALSE(fs::exists(link + ".tmp"));

    const std::string dangling = temp_path("dangling.sav");
    fs::create_symlink(temp_path("elsewhere/new.sav"), dangling);
    ASSERT_TRUE(zivek_save_state(dangling.c_str(), err, sizeof err)) << err;
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_TRUE(read_file(temp_path("elsewhere/new.sav")) == now);

    // A loop of links names no file.
    const std::string loop = temp_path("loop.sav");
    fs::create_symlink(loop, loop);
    EXPECT_FALSE(zivek_save_state(loop.c_str(), err, sizeof err));
    EXPECT_EQ(std::string(err), "can't write " + loop);
    for (const std::string &p : {link, dangling, loop}) fs::remove(p);
    fs::remove_all(temp_path("elsewhere"));
}

// A FIFO (or a pipe) as the state file is refused at once, in both
// directions, instead of waiting for ever for the other end.
TEST(StateSave, AFifoIsRefusedWithoutWaiting) {
    const std::string fifo = temp_path("fifo.sav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    state_at_frame(fixture("state_mmc1"), 30, temp_path("fifo_base.sav"));
    char err[256];
    EXPECT_FALSE(zivek_save_state(fifo.c_str(), err, sizeof err));
    EXPECT_EQ(std::string(err), "can't write " + fifo);
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_FALSE(zivek_load_state(fifo.c_str(), err, sizeof err));
    EXPECT_EQ(std::string(err), "that is a pipe, not a save state file");
    fs::remove(fifo);
    fs::remove(temp_path("fifo_base.sav"));

    fs::create_directory(temp_path("folder_slot.sav"));
    EXPECT_FALSE(zivek_load_state(temp_path("folder_slot.sav").c_str(), err, sizeof err));
    EXPECT_EQ(std::string(err), "that is a folder, not a save state file");
    fs::remove(temp_path("folder_slot.sav"));
    EXPECT_FALSE(zivek_load_state("/dev/null", err, sizeof err));
    EXPECT_EQ(std::string(err), "that is a device, not a save state file");
}
#endif

// --- at the safe point --------------------------------------------------------

int safe_point_phase;
void quit_and_load_at_40() {
    uint64_t frame = zivek_frame_count();
    if (safe_point_phase == 0 && frame == 40) {
        zivek_cpu.quit = 1;
        zivek_request_call(load_callback, nullptr);
        safe_point_phase = 1;
    } else if (safe_point_phase == 1 && frame == 33) {
        zivek_cpu.quit = 1;
        safe_point_phase = 2;
    }
}

TEST(StateLoad, QuitAndALoadAtOneSafePoint) {
    const std::string path = temp_path("safe_point.sav");
    state_at_frame(fixture("state_mmc1"), 30, path);

    // A load that works: the loaded game runs on.
    zivek_cpu.quit = 0;
    safe_point_phase = 0;
    request_path = path;
    state_hook.action = quit_and_load_at_40;
    state_hook.quit_at = UINT64_MAX;
    zivek_run();
    EXPECT_TRUE(request_ok) << request_err;
    EXPECT_EQ(safe_point_phase, 2);
    EXPECT_EQ(zivek_frame_count(), 33u);

    // A load that fails: quit stays set and the run ends there.
    zivek_cpu.quit = 0;
    safe_point_phase = 0;
    request_path = temp_path("safe_point_missing.sav");
    state_hook.quit_at = UINT64_MAX;
    uint64_t frames = zivek_frame_count();
    zivek_run();
    EXPECT_FALSE(request_ok);
    EXPECT_STREQ(request_err, "no save state in this slot");
    EXPECT_EQ(safe_point_phase, 1);
    EXPECT_EQ(zivek_frame_count(), 40u);
    EXPECT_GT(zivek_frame_count(), frames);
    remove(path.c_str());
}

// Writes five bits of `value` to the MMC1 register at `address`, each at a
// cycle count of its own.
void mmc1_serial(uint16_t address, uint8_t value) {
    for (int k = 0; k < 5; k++) {
        zivek_cpu.cycles += 2;
        zivek_mapper_write(address, (uint8_t)((value >> k) & 1));
    }
}

TEST(StateLoad, TheSavedMappingReplacesTheRunningOne) {
    // The state is loaded into a machine whose PRG banks, CHR pages and
    // mirroring all differ from the saved ones: the load brings back the
    // saved page pointers and mirroring, not the running ones.
    const std::string path = temp_path("mapping.sav");
    state_at_frame(fixture("state_mmc1"), 30, path);
    const auto saved = snapshot();
    const ZivekMemory &was = saved->memory;

    // 4 KiB CHR mode with each half on the other of the two CHR RAM banks,
    // the other mirroring, PRG mode 3 with another bank in window 0.
    const int half0 = (int)((was.chr_page[0] - zivek_cart.chr) / 4096);
    const int half1 = (int)((was.chr_page[4] - zivek_cart.chr) / 4096);
    zivek_cpu.cycles += 2;
    zivek_mapper_write(0x8000, 0x80);  // the fixture may be in the middle of a serial load
    mmc1_serial(0x8000, (uint8_t)(0x1C | ((zivek_mmc1.control & 3) ^ 1)));
    mmc1_serial(0xA000, (uint8_t)(1 - half0));
    mmc1_serial(0xC000, (uint8_t)(1 - half1));
    mmc1_serial(0xE000, (uint8_t)((was.prg_bank[0] + 3) & 7));
    ASSERT_NE(zivek_memory.mirroring, was.mirroring);
    ASSERT_NE(zivek_memory.chr_page[0], was.chr_page[0]);
    ASSERT_NE(zivek_memory.chr_page[4], was.chr_page[4]);
    ASSERT_NE(zivek_memory.prg_bank[0], was.prg_bank[0]);

    char err[256];
    ASSERT_TRUE(zivek_load_state(path.c_str(), err, sizeof err)) << err;
    EXPECT_EQ(zivek_memory.mirroring, was.mirroring);
    for (int k = 0; k < 8; k++) EXPECT_EQ(zivek_memory.chr_page[k], was.chr_page[k]) << "CHR page " << k;
    for (int k = 0; k < 4; k++) EXPECT_EQ(zivek_memory.prg_page[k], was.prg_page[k]) << "PRG page " << k;
    EXPECT_EQ(zivek_memory.prg_bank[0], was.prg_bank[0]);
    EXPECT_EQ(zivek_memory.prg_bank[1], was.prg_bank[1]);
    EXPECT_EQ(memcmp(&zivek_mmc1, &saved->mmc1, sizeof zivek_mmc1), 0);
    remove(path.c_str());
}

// Every state the writer produces loads again, wherever the machine
// stands: the picture unit in visible, VBlank or extra lines, PAL or NTSC,
// the sound unit's resampler anywhere in its sample period.
void every_written_state_loads(int32_t region) {
    const std::string path = temp_path("anywhere.sav");
    boot(fixture("state_mmc1"), region);
    state_hook.pads = state_hook_script;
    state_hook.overclock = true;
    int in_extra_lines = 0;
    char err[256];
    for (int k = 0; k < 200; k++) {
        uint64_t until = zivek_cpu.cycles + 1009 + (uint64_t)(k * 7919) % 1500;
        while (zivek_cpu.cycles < until) interpret_step();
        ASSERT_TRUE(zivek_save_state(path.c_str(), err, sizeof err)) << err;
        auto saved = snapshot();
        ASSERT_TRUE(zivek_load_state(path.c_str(), err, sizeof err)) << "save " << k << ": " << err;
        const char *changed = difference(*saved, *snapshot());
        ASSERT_EQ(changed, nullptr) << "save " << k << " changed " << changed;
        const ZivekPpu &p = zivek_ppu;
        if (p.line >= p.lines_per_frame - 1 && p.line < p.lines_per_frame + p.extra_lines - 1) in_extra_lines++;
    }
    EXPECT_GT(in_extra_lines, 20);
}

TEST(StateLoad, EveryWrittenStateLoadsNtsc) { every_written_state_loads(REGION_NTSC); }

TEST(StateLoad, EveryWrittenStateLoadsPal) { every_written_state_loads(REGION_PAL); }

// A state of one region loaded into a run of the other is refused, and the
// machine stays as it was.
TEST(StateLoad, AStateOfTheOtherRegionIsRefused) {
    struct Case {
        int32_t saved, running;
        const char *message;
    } cases[] = {
        {REGION_PAL, REGION_NTSC, "save state was made for PAL, and this run is NTSC"},
        {REGION_NTSC, REGION_PAL, "save state was made for NTSC, and this run is PAL"},
    };
    const std::string path = temp_path("other_region.sav");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        boot(fixture("state_mmc1"), c.saved);
        state_hook.quit_at = 5;
        zivek_run();
        char err[256];
        ASSERT_TRUE(zivek_save_state(path.c_str(), err, sizeof err)) << err;
        boot(fixture("state_mmc1"), c.running);
        state_hook.quit_at = 3;
        zivek_run();
        auto before = snapshot();
        EXPECT_FALSE(zivek_load_state(path.c_str(), err, sizeof err));
        EXPECT_STREQ(err, c.message);
        EXPECT_EQ(difference(*before, *snapshot()), nullptr);
        // The same file loads into a run of its own region.
        boot(fixture("state_mmc1"), c.saved);
        EXPECT_TRUE(zivek_load_state(path.c_str(), err, sizeof err)) << err;
    }
    remove(path.c_str());
}

// The fuzz target's seeds, written at build time by state_seeds, are
// states of the fixture that this build loads (a cross build has none).
#ifdef SEED_DIR
TEST(StateSeeds, BuiltSeedsLoad) {
    int seeds = 0;
    char err[256];
    for (const fs::directory_entry &e : fs::directory_iterator(SEED_DIR)) {
        // Each into a run of its own region, which its name starts with.
        boot(fixture("state_mmc1"), e.path().filename().string().rfind("pal-", 0) == 0 ? REGION_PAL : REGION_NTSC);
        EXPECT_TRUE(zivek_load_state(e.path().string().c_str(), err, sizeof err)) << e.path() << ": " << err;
        seeds++;
    }
    EXPECT_GE(seeds, 4);
}
#endif

}  // namespace
