// The budget handler that leaves the units alone while nothing is due,
// held to the one that caught both up at every call (yield_reference.cpp):
// each program runs budget_frames frames twice from power-on, once with
// each handler (the handler's seam swaps them), with scripted input and "Remove
// slowdown" on for a stretch, and the two runs must agree on every frame
// hook (the CPU's cycle count at the call, internal and work RAM, the
// picture, the register reads since the last one with their values and
// cycles, the number of samples waiting), on every sample, on the states
// saved at two fixed frames, and on the units' records at the end.
//
// The build gives each program its length (tests/core/CMakeLists.txt):
// 3000 frames, or fewer where those reach, in every case of the program,
// every branch of the handler (a quiet or a full answer, and after it a
// stop, an NMI, an IRQ entered or masked, or nothing), every state of the
// sound unit's IRQ sources and channels, of the picture unit (line, extra
// lines, sprite 0, rendering, NMI, status) and of the PRG banks at the
// handler's calls that 3000 frames reach. The environment variable
// BUDGET_PROGRAM_FRAMES sets another length (the CTest label "long" runs
// 3000); the saves and the stretch with extra lines keep their places in
// the run.
//
// The cases come from the build as budget_cases, "rom|mode|region,...",
// and the length as budget_frames (a source the build writes for each
// program, tests/core/CMakeLists.txt):
// mode "translated" runs the bank functions linked into this executable
// (the ROM they were translated from), "interpreted" the reference mode.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "../support/path_record.h"
#include "../support/unit_paths.h"
#include "../support/watchdog.h"
#include "core/clocks.h"
#include "core/core_internal.h"
#include "core/seams.h"
#include "cpu/cpu.h"
#include "yield_reference.h"
#include "zivek.h"

// This program's cases and length, from the build.
extern const char budget_cases[];
extern const unsigned budget_frames;

namespace {

uint64_t frames_of_run() {
    const char *frames = getenv("BUDGET_PROGRAM_FRAMES");
    const uint64_t n = frames && *frames ? strtoull(frames, nullptr, 10) : 0;
    return n >= 30 ? n : budget_frames;
}

const uint64_t FRAMES = frames_of_run();
// The second save inside the stretch with extra lines (for 3000 frames:
// saves at 700 and 1500, extra lines from 1000 to 2000).
const uint64_t SAVE_AT[] = {FRAMES * 7 / 30, FRAMES / 2};
const uint64_t OVERCLOCK_FROM = FRAMES / 3, OVERCLOCK_TO = FRAMES * 2 / 3;

bool reference_handler = false;

// A case that makes no progress (no frame hook) for 30 seconds is a hang:
// the watchdog names it and aborts.
struct WatchdogNames : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &t) override {
        watchdog::set_case(std::string(t.test_suite_name()) + "." + t.name());
    }
};
const bool watchdog_started = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogNames);
    watchdog::start("budget_program_test", 30);
    return true;
}();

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

struct Outcome {
    std::vector<uint64_t> frames;  // one digest per frame hook
    std::vector<int16_t> samples;
    std::vector<std::vector<uint8_t>> states;
    uint64_t reads = 0;
    std::vector<uint8_t> cpu, ppu, apu;  // the records at the end, both units caught up
    uint64_t calls = 0, full = 0;        // the handler's own count (the new handler only)
};

Outcome *current = nullptr;
uint64_t reads_digest = 0;
std::string state_path;

uint8_t script(uint64_t frame) {
    // Start for 4 frames every 89; between, a direction (with A or B on
    // some) held for 10 frames at a time.
    if (frame % 89 < 4) return 0x08;
    static const uint8_t moves[5] = {0x80 | 0x01, 0x20, 0x40 | 0x02, 0x10, 0x00};
    return moves[(frame / 10) % 5];
}

void save_callback(void *) {
    char err[256];
    ASSERT_TRUE(zivek_save_state(state_path.c_str(), err, sizeof err)) << err;
    FILE *f = fopen(state_path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    remove(state_path.c_str());
    current->states.push_back(std::move(bytes));
}

std::vector<uint8_t> bytes_of(const void *data, size_t size) {
    const uint8_t *p = (const uint8_t *)data;
    return std::vector<uint8_t>(p, p + size);
}

struct Case {
    std::string rom;
    bool translated;
    int32_t region;
};

std::vector<Case> cases_from_build() {
    std::vector<Case> out;
    std::stringstream all(budget_cases);
    std::string one;
    while (std::getline(all, one, ',')) {
        if (one.empty()) continue;
        size_t a = one.find('|'), b = one.rfind('|');
        out.push_back({one.substr(0, a), one.substr(a + 1, b - a - 1) == "translated",
                       one.substr(b + 1) == "pal" ? REGION_PAL : REGION_NTSC});
    }
    return out;
}

Outcome run(const Case &c, bool reference) {
    Outcome r;
    char err[256];
    EXPECT_TRUE(zivek_load_ines(c.rom.c_str(), err, sizeof err)) << err;
    EXPECT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
    memset(zivek_memory.wram, 0, sizeof zivek_memory.wram);
    memset(zivek_pads, 0, sizeof zivek_pads);
    memset(&zivek_pad_latch, 0, sizeof zivek_pad_latch);
    ZivekConfig config{};
    config.interpret = !c.translated;
    config.watch = -1;
    config.region = c.region;
    zivek_init(&config);
    zivek_pending_fn = nullptr;
    reference_handler = reference;
    reads_digest = 0;
    state_path = ::testing::TempDir() + "budget_program_" + std::to_string(getpid()) + ".sav";
    current = &r;
    zivek_run();
    current = nullptr;
    zivek_ppu_catch_up();
    zivek_apu_catch_up();
    r.cpu = bytes_of(&zivek_cpu, sizeof zivek_cpu);
    r.ppu = bytes_of(&zivek_ppu, sizeof zivek_ppu);
    r.apu = bytes_of(&zivek_apu, sizeof zivek_apu);
    r.calls = zivek_quiet.calls;
    r.full = zivek_quiet.full;
    return r;
}

std::string name_of(const Case &c) {
    std::string base = c.rom.substr(c.rom.find_last_of('/') + 1);
    base = base.substr(0, base.find('.'));
    return base + (c.translated ? "_translated" : "_interpreted") + (c.region == REGION_PAL ? "_pal" : "_ntsc");
}

// The first index at which two sequences differ, or -1.
template <typename T>
long first_difference(const std::vector<T> &a, const std::vector<T> &b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t k = 0; k < n; k++)
        if (a[k] != b[k]) return (long)k;
    return a.size() == b.size() ? -1 : (long)n;
}

void PrintTo(const Case &c, std::ostream *out) { *out << c.rom << (c.translated ? " translated" : " interpreted"); }

class BudgetProgram : public ::testing::TestWithParam<Case> {};

TEST_P(BudgetProgram, BothHandlersGiveTheSameRun) {
    const Case &c = GetParam();
    const Outcome want = run(c, true);
    const Outcome got = run(c, false);
    ASSERT_EQ(want.frames.size(), FRAMES);
    EXPECT_EQ(first_difference(want.frames, got.frames), -1) << "frame hook (moment, RAM, picture, reads)";
    EXPECT_EQ(first_difference(want.samples, got.samples), -1)
        << "sample; " << want.samples.size() << " against " << got.samples.size();
    EXPECT_GT(want.samples.size(), FRAMES * 700);
    EXPECT_EQ(want.reads, got.reads);
    ASSERT_EQ(want.states.size(), std::size(SAVE_AT));
    ASSERT_EQ(got.states.size(), std::size(SAVE_AT));
    for (size_t k = 0; k < want.states.size(); k++)
        EXPECT_EQ(first_difference(want.states[k], got.states[k]), -1) << "state saved at frame " << SAVE_AT[k];
    EXPECT_EQ(want.cpu, got.cpu);
    EXPECT_EQ(first_difference(want.ppu, got.ppu), -1) << "picture unit record at the end";
    EXPECT_EQ(first_difference(want.apu, got.apu), -1) << "sound unit record at the end";
    // The reference run's calls all went to the reference handler through
    // the seam: the runtime's handler, which counts its calls, saw none.
    EXPECT_EQ(want.calls, 0u) << "a handler call went around the seam";
    // Every call counted; the shared programs all have calls that find
    // nothing due.
    EXPECT_LE(got.full, got.calls);
    if (c.rom.find("/programs/") != std::string::npos) {
        EXPECT_LT(got.full, got.calls);
    }
    printf("%s: %.1f handler calls a frame, %.1f of them full catch-ups\n", name_of(c).c_str(),
           (double)got.calls / FRAMES, (double)got.full / FRAMES);
}

INSTANTIATE_TEST_SUITE_P(Cases, BudgetProgram, ::testing::ValuesIn(cases_from_build()),
                         [](const ::testing::TestParamInfo<Case> &info) { return name_of(info.param); });

#ifdef BUDGET_HANDLER_TESTS
// Power-on of a small fixture in the interpreter, the sound unit's frame
// IRQ allowed (four steps) through $4017 at the cycle count it returns.
uint64_t boot_with_frame_irq(int32_t region = REGION_NTSC) {
    const std::string rom = std::string(FIXTURE_DIR) + "/state_mmc1.nes";
    char err[256];
    EXPECT_TRUE(zivek_load_ines(rom.c_str(), err, sizeof err)) << err;
    EXPECT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
    ZivekConfig config{};
    config.interpret = true;
    config.watch = -1;
    config.region = region;
    zivek_init(&config);
    reference_handler = false;
    zivek_bus_write(0x4017, 0x00);
    return zivek_cpu.cycles;
}

// What a handler call leaves behind that running code goes on with.
struct CallOutcome {
    int result;
    uint16_t pc;
    uint8_t s, i;
    uint64_t cycles, budget;
    bool operator==(const CallOutcome &) const = default;
};

CallOutcome call_at(uint64_t cycles, int (*handler)(ZivekCpu *, uint16_t)) {
    zivek_cpu.cycles = cycles;
    const int result = handler(&zivek_cpu, 0x8123);
    return {result, zivek_cpu.pc, zivek_cpu.s, zivek_cpu.i, zivek_cpu.cycles, zivek_cpu.budget};
}

int runtime_yield(ZivekCpu *cpu, uint16_t next_pc) { return zivek_yield(cpu, next_pc); }

// Calls one cycle before, at and one cycle after the point where the
// frame IRQ rises, with interrupts enabled, each after a full call a few
// cycles earlier: the call after the point enters the IRQ, as the handler
// that catches up at every call does, and the two before it do not (a
// bound kept one cycle too late answers the call after the point as if
// nothing were due, and the IRQ waits for the line's end).
TEST(BudgetHandler, CallsAroundTheFrameIrqsPointActAsTheFullHandler) {
    for (int32_t region : {REGION_NTSC, REGION_PAL}) {
        SCOPED_TRACE(region == REGION_PAL ? "PAL" : "NTSC");
        // The point: the least count whose catch-up raises the line, less
        // one (a catch-up runs the cycles below its target).
        const uint64_t start = boot_with_frame_irq(region);
        zivek_cpu.i = 1;
        uint64_t raised = 0;
        for (uint64_t c = start + 1; c < start + 40000 && raised == 0; c++) {
            call_at(c, reference_yield);
            if (zivek_apu_irq()) raised = c;
        }
        ASSERT_NE(raised, 0u) << "the frame IRQ never rose";
        const uint64_t point = raised - 1;
        int quiet_at_point = 0;
        for (int64_t offset : {-1, 0, 1}) {
            for (uint64_t before = 1; before <= 24; before++) {
                SCOPED_TRACE("offset " + std::to_string(offset) + ", full call " + std::to_string(before) +
                             " cycles before the point");
                CallOutcome want{}, got{};
                for (bool reference : {true, false}) {
                    ASSERT_EQ(boot_with_frame_irq(region), start);
                    zivek_cpu.i = 0;
                    int (*handler)(ZivekCpu *, uint16_t) = reference ? reference_yield : runtime_yield;
                    const CallOutcome primed = call_at(point - before, handler);
                    ASSERT_EQ(primed.result, 0);
                    const uint64_t full = zivek_quiet.full;
                    (reference ? want : got) = call_at(point + offset, handler);
                    if (!reference && offset == 0 && zivek_quiet.full == full) quiet_at_point++;
                }
                EXPECT_EQ(want.result, offset == 1 ? 1 : 0);
                EXPECT_TRUE(want == got) << "result " << got.result << " (want " << want.result << "), pc $"
                                         << std::hex << got.pc << " (want $" << want.pc << ")";
            }
        }
        // Calls at the point that found nothing due without a catch-up:
        // there the sound unit's bound was the one in force.
        EXPECT_GT(quiet_at_point, 0);
    }
}

// A register access that lowers the IRQ line between two handler calls
// that find nothing due: the second must see the line low (a kept line
// would enter the IRQ the program has just acknowledged).
TEST(BudgetHandler, AnAcknowledgedIrqIsNotEnteredByACallThatFindsNothingDue) {
    struct Access {
        const char *what;
        void (*run)();
    } accesses[] = {
        {"frame IRQ inhibited through $4017", [] { zivek_bus_write(0x4017, 0x40); }},
        {"status read at $4015", [] { (void)zivek_bus_read(0x4015); }},
    };
    const std::string rom = std::string(FIXTURE_DIR) + "/state_mmc1.nes";
    for (const Access &a : accesses) {
        SCOPED_TRACE(a.what);
        char err[256];
        ASSERT_TRUE(zivek_load_ines(rom.c_str(), err, sizeof err)) << err;
        ASSERT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
        ZivekConfig config{};
        config.interpret = true;
        config.watch = -1;
        zivek_init(&config);
        reference_handler = false;
        zivek_bus_write(0x4017, 0x00);  // four steps, frame IRQ allowed
        zivek_cpu.i = 1;
        // Past the sequence's end, where the frame IRQ rises, with
        // interrupts masked: the line is up and the budget stays 0.
        zivek_cpu.cycles += 29840;
        ASSERT_EQ(zivek_yield(&zivek_cpu, 0x8000), 0);
        ASSERT_TRUE(zivek_apu_irq());
        ASSERT_EQ(zivek_cpu.budget, 0u);
        const uint64_t full = zivek_quiet.full;
        zivek_cpu.cycles += 2;
        ASSERT_EQ(zivek_yield(&zivek_cpu, 0x8000), 0);
        ASSERT_EQ(zivek_quiet.full, full) << "the call did not find nothing due";
        a.run();
        zivek_cpu.i = 0;
        zivek_cpu.cycles += 2;
        const uint16_t pc = zivek_cpu.pc;
        EXPECT_EQ(zivek_yield(&zivek_cpu, 0x8000), 0);
        EXPECT_EQ(zivek_cpu.pc, pc);
        EXPECT_NE(zivek_cpu.budget, 0u);
    }
}
#endif

// The paths of the runtime's handler (path_record.h): the call's answer
// (quiet or a full catch-up) and what came after it, the calls answered
// without it (translated code's inline answers and counted rounds), and the
// units' states and PRG banks at the call.
uint64_t calls_seen = 0;

int recorded_yield(ZivekCpu *cpu, uint16_t next_pc) {
    const ZivekQuiet &q = zivek_quiet;
    if (q.calls < calls_seen) calls_seen = 0;  // a new run
    if (q.calls != calls_seen && path_record::fresh({12})) path_record::reach("calls answered without the handler");
    const uint64_t full = q.full;
    const bool stop = cpu->stop, nmi = cpu->nmi_pending, masked = cpu->i;
    const int result = zivek_yield_direct(cpu, next_pc);
    calls_seen = q.calls;
    const char *after = stop ? "stop" : nmi ? "nmi" : result ? "irq entered" : q.irq && masked ? "irq masked" : "nothing";
    if (path_record::fresh({10, (uint64_t)(uintptr_t)after, q.full != full}))
        path_record::reach("handler %s answer, %s", q.full != full ? "full" : "quiet", after);
    unit_paths::apu_state("call", zivek_apu);
    unit_paths::ppu_state("call", zivek_ppu);
    if (path_record::fresh({11, (uint64_t)zivek_memory.prg_bank[0], (uint64_t)zivek_memory.prg_bank[1]}))
        path_record::reach("call prg banks %d %d", zivek_memory.prg_bank[0], zivek_memory.prg_bank[1]);
    return result;
}

// The handler and the register reads through their seams, from start-up on.
int watched_yield(ZivekCpu *cpu, uint16_t next_pc) {
    if (reference_handler) return reference_yield(cpu, next_pc);
    return path_record::on() ? recorded_yield(cpu, next_pc) : zivek_yield_direct(cpu, next_pc);
}

uint8_t watched_bus_read(uint16_t address) {
    const uint8_t value = zivek_bus_read_direct(address);
    if (current) {
        reads_digest = mix(mix(mix(reads_digest, address), value), zivek_cpu.cycles);
        current->reads++;
    }
    return value;
}

const bool watching = [] {
    zivek_seams.yield = watched_yield;
    zivek_seams.bus_read = watched_bus_read;
    return true;
}();

}  // namespace

void frame_hook() {
    watchdog::progress();
    if (!current) return;
    const uint64_t frame = zivek_frame_count();
    zivek_set_overclock(frame >= OVERCLOCK_FROM && frame < OVERCLOCK_TO);
    uint64_t h = mix(0, zivek_cpu.cycles);
    h = mix(h, frame);
    h = mix(h, reads_digest);
    h = digest(h, zivek_memory.ram, sizeof zivek_memory.ram);
    h = digest(h, zivek_memory.wram, sizeof zivek_memory.wram);
    h = digest(h, zivek_framebuffer(), 256 * 240);
    // The samples the frame hook finds (the frontend queues them frame by
    // frame).
    const size_t before = current->samples.size();
    int16_t buf[4096];
    size_t n;
    while ((n = zivek_audio_pull(buf, 4096)) != 0) current->samples.insert(current->samples.end(), buf, buf + n);
    h = mix(h, current->samples.size() - before);
    current->frames.push_back(h);
    reads_digest = 0;
    zivek_pads[0] = script(frame);
    for (uint64_t at : SAVE_AT)
        if (frame == at) zivek_request_call(save_callback, nullptr);
    if (frame >= FRAMES) zivek_cpu.quit = 1;
}
