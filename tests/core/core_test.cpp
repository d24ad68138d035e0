// Run loop, budget handler, interrupts, bus, controllers, hooks and the
// trace and watch diagnostics, against recording stand-ins for the picture
// and sound units.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core_config.h"
#include "internal.h"
#include "standins.h"

namespace {

std::string fixture(const char *name) { return std::string(FIXTURE_DIR) + "/" + name + ".nes"; }

void load(const char *name) {
    char err[256];
    ASSERT_TRUE(zivek_load_ines(fixture(name).c_str(), err, sizeof err)) << err;
    ASSERT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
}

ZivekConfig config(bool interpret = false, const char *trace = nullptr, int32_t watch = -1) {
    ZivekConfig c{};
    c.interpret = interpret;
    c.trace_path = trace;
    c.watch = watch;
    c.region = REGION_NTSC;
    return c;
}

uint16_t prg_word(uint16_t address) { return (uint16_t)(zivek_read(address) | zivek_read(address + 1) << 8); }

// Boots core_nrom and puts pc at routine k of its table.
void boot_routine(int k, bool interpret = false, const char *trace = nullptr, int32_t watch = -1) {
    standin_reset();
    load("core_nrom");
    ZivekConfig c = config(interpret, trace, watch);
    zivek_init(&c);
    zivek_cpu.pc = prg_word((uint16_t)(0xC000 + 2 * k));
    test_bank_calls = 0;
    memset(&zivek_stats, 0, sizeof zivek_stats);
    memset(zivek_cheat_values, 0, sizeof zivek_cheat_values);
    zivek_state_marker_bits = 0;
    zivek_pending_fn = nullptr;
}

void run_until(uint64_t cycle) {
    standin.quit_at = cycle;
    zivek_run();
}

class Core : public ::testing::Test {
  protected:
    void SetUp() override { standin_reset(); }
};

// ---------------------------------------------------------------------------

TEST_F(Core, InitPutsTheMachineInItsPowerOnState) {
    load("core_nrom");
    zivek_memory.ram[0x123] = 0x55;
    zivek_memory.wram[0x10] = 0x77;
    zivek_cpu.a = 9;
    zivek_cpu.quit = 1;
    ZivekConfig c = config();
    c.region = REGION_PAL;
    zivek_init(&c);
    EXPECT_EQ(zivek_cpu.s, 0xFD);
    EXPECT_EQ(zivek_cpu.i, 1);
    EXPECT_EQ(zivek_cpu.cycles, 7u);
    EXPECT_EQ(zivek_cpu.budget, 0u);
    EXPECT_EQ(zivek_cpu.a, 0);
    EXPECT_EQ(zivek_cpu.quit, 0);
    EXPECT_EQ(zivek_cpu.pc, prg_word(0xFFFC));
    EXPECT_EQ(zivek_memory.ram[0x123], 0);
    EXPECT_EQ(zivek_memory.wram[0x10], 0x77);
    EXPECT_EQ(zivek_cart.region, REGION_PAL);
    EXPECT_EQ(standin.resets, 2);
    static const uint8_t zero[40] = {};
    EXPECT_EQ(memcmp(zero, zivek_cpu.pad0, 4), 0);
    EXPECT_EQ(memcmp(zero, zivek_cpu.pad1, 5), 0);
}

TEST_F(Core, BankFunctionIsCalledOnlyOutsideReferenceMode) {
    boot_routine(0);
    run_until(2000);
    EXPECT_GT(test_bank_calls, 10);
    EXPECT_EQ(zivek_stats.recompiled_entries, (uint64_t)test_bank_calls);
    EXPECT_EQ(zivek_stats.interpreted_blocks, (uint64_t)test_bank_calls);
    EXPECT_EQ(test_bank_last_pc, prg_word(0xC000));

    boot_routine(0, true);
    run_until(2000);
    EXPECT_EQ(test_bank_calls, 0);
    EXPECT_EQ(zivek_stats.recompiled_entries, 0u);
    EXPECT_GT(zivek_stats.interpreted_blocks, 10u);
}

TEST_F(Core, CodeBelow8000IsAlwaysInterpretedAndNeverTraced) {
    std::string trace = ::testing::TempDir() + "ram_trace.txt";
    std::remove(trace.c_str());
    boot_routine(0, false, trace.c_str());
    static const uint8_t loop[] = {0x4C, 0x00, 0x03};  // $0300: jmp $0300
    memcpy(&zivek_memory.ram[0x300], loop, 3);
    zivek_cpu.pc = 0x0300;
    uint64_t before = zivek_stats.unique_entries;
    run_until(1000);
    EXPECT_EQ(test_bank_calls, 0);
    EXPECT_GT(zivek_stats.interpreted_blocks, 5u);
    EXPECT_EQ(zivek_stats.unique_entries, before);
}

// ---------------------------------------------------------------------------
// Pending call and safe point

int calls_a, calls_b;
uint16_t call_pc;
uint8_t call_nmi_pending;
void call_a(void *) { calls_a++; }
void call_b(void *arg) {
    calls_b++;
    call_pc = zivek_cpu.pc;
    call_nmi_pending = zivek_cpu.nmi_pending;
    EXPECT_EQ(arg, &calls_b);
    EXPECT_EQ(zivek_pending_fn, nullptr);  // the slot is cleared before the call
}
void clear_quit(void *) {
    calls_a++;
    zivek_cpu.quit = 0;  // as a successful state load does
    zivek_cpu.stop = 0;
    zivek_cpu.budget = 0;
    standin.quit_at = zivek_cpu.cycles + 500;
}

TEST_F(Core, OnlyTheLastRequestBeforeTheSafePointRuns) {
    boot_routine(0, true);
    calls_a = calls_b = 0;
    zivek_cpu.budget = 12345;  // a request zeroes whatever budget there is
    zivek_request_call(call_a, nullptr);
    zivek_request_call(call_b, &calls_b);
    EXPECT_EQ(zivek_cpu.stop, 1);
    EXPECT_EQ(zivek_cpu.budget, 0u);
    run_until(1000);
    EXPECT_EQ(calls_a, 0);
    EXPECT_EQ(calls_b, 1);
    EXPECT_EQ(zivek_pending_arg, &calls_b);  // the argument cell keeps its value
}

TEST_F(Core, QuitRunsAPendingCallFirstAndALoadThatClearsQuitGoesOn) {
    boot_routine(0, true);
    calls_a = 0;
    zivek_cpu.quit = 1;
    zivek_request_call(call_a, nullptr);
    zivek_run();  // returns: the call ran, quit still set
    EXPECT_EQ(calls_a, 1);

    boot_routine(0, true);
    calls_a = 0;
    zivek_cpu.quit = 1;
    zivek_request_call(clear_quit, nullptr);
    zivek_run();  // the "load" cleared quit: the run goes on until quit_at
    EXPECT_EQ(calls_a, 1);
    EXPECT_GE(zivek_cpu.cycles, 500u);
}

TEST_F(Core, QuitWithoutStopEndsTheRunAtTheLoopHead) {
    boot_routine(0, true);
    zivek_cpu.quit = 1;
    ASSERT_EQ(zivek_cpu.stop, 0);
    uint64_t cycles = zivek_cpu.cycles;
    uint16_t pc = zivek_cpu.pc;
    zivek_run();  // returns before any block runs
    EXPECT_EQ(zivek_stats.interpreted_blocks, 0u);
    EXPECT_EQ(zivek_stats.interpreted_instructions, 0u);
    EXPECT_EQ(zivek_cpu.cycles, cycles);
    EXPECT_EQ(zivek_cpu.pc, pc);
    EXPECT_TRUE(standin.log.empty());
}

TEST_F(Core, StopIsServedBeforeAPendingNmi) {
    // The read of $2002 latches an NMI and requests a call in the same
    // catch-up: the call runs right after that instruction, with the NMI
    // still pending; the NMI is entered at the block end after it.
    boot_routine(1, true);
    calls_b = 0;
    uint16_t start = zivek_cpu.pc;
    standin.nmi_at = 0;
    standin.call_at = 0;
    standin.call_fn = call_b;
    standin.call_arg = &calls_b;
    // First instruction (ldx #0) runs before any catch-up: give the
    // stand-in no catch-up until the $2002 read.
    zivek_cpu.budget = UINT64_MAX;
    run_until(400);
    EXPECT_EQ(calls_b, 1);
    EXPECT_EQ(call_pc, start + 5);  // after ldx #0 and lda $2002
    EXPECT_EQ(call_nmi_pending, 1);
    EXPECT_EQ(zivek_memory.ram[0xF3], 1);  // the NMI was entered once
    EXPECT_EQ(zivek_memory.ram[0xF0], 5);  // after all five inx of the block
}

// A stop that the handler serves (the call asked for inside its catch-up)
// leaves the handler's interrupt entry for the safe point: right after the
// call, before any instruction, the NMI or IRQ is entered at the pc the
// call saw, as the handler would have entered it without the stop.
uint8_t count_at_call;
bool irq_from_call;
void note_count(void *) {
    calls_b++;
    // The line rises with the call, as with a loaded state that has it up.
    if (irq_from_call) standin.irq_line = true;
    call_pc = zivek_cpu.pc;
    call_nmi_pending = zivek_cpu.nmi_pending;
    count_at_call = zivek_memory.ram[0x40];
}

TEST_F(Core, AStopInTheHandlerLeavesItsInterruptEntryToTheSafePoint) {
    struct Case {
        const char *what;
        bool nmi, irq, masked;
        int entered;  // 'N' NMI, 'I' IRQ, 0 none
    } cases[] = {
        {"NMI latched with the request", true, false, false, 'N'},
        {"IRQ line up", false, true, false, 'I'},
        {"NMI and the IRQ line: the NMI first", true, true, false, 'N'},
        {"IRQ line up, interrupts masked", false, true, true, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        boot_routine(4, true);  // count_loop: no register access, the stop comes from the handler
        calls_b = 0;
        zivek_cpu.i = k.masked;
        irq_from_call = k.irq;
        if (k.nmi) standin.nmi_at = 600;
        standin.call_at = 600;
        standin.call_fn = note_count;
        run_until(2000);
        ASSERT_EQ(calls_b, 1);
        EXPECT_EQ(call_nmi_pending, k.nmi ? 1 : 0);
        EXPECT_EQ(zivek_memory.ram[0xF3], k.nmi ? 1 : 0);
        // After the NMI's RTI the IRQ comes next.
        EXPECT_EQ(zivek_memory.ram[0xF5], k.irq && !k.masked ? 1 : 0);
        // Entered with the count and the return address as the call found
        // them: no block of the loop ran between the two.
        if (k.entered == 'N') {
            EXPECT_EQ(zivek_memory.ram[0xF6], count_at_call);
            EXPECT_EQ(zivek_memory.ram[0xF1] | zivek_memory.ram[0xF2] << 8, call_pc);
        }
        if (k.entered == 'I') {
            EXPECT_EQ(zivek_memory.ram[0xF7], count_at_call);
        }
    }
}

TEST_F(Core, NmiIsEnteredOnlyAtTheBlockEnd) {
    boot_routine(1, true);
    uint16_t start = zivek_cpu.pc;
    standin.nmi_at = 0;
    zivek_cpu.budget = UINT64_MAX;
    run_until(400);
    EXPECT_EQ(zivek_memory.ram[0xF3], 1);
    EXPECT_EQ(zivek_memory.ram[0xF0], 5);
    uint16_t ret = (uint16_t)(zivek_memory.ram[0xF1] | zivek_memory.ram[0xF2] << 8);
    EXPECT_EQ(ret, start + 5 + 5 + 3);  // the jmp's target, after_nmi_block
}

TEST_F(Core, IrqWaitsWhileInterruptsAreMasked) {
    boot_routine(2, true);
    standin.irq_line = true;
    run_until(400);
    EXPECT_EQ(zivek_memory.ram[0xF5], 1);
    EXPECT_EQ(zivek_memory.ram[0xF4], 3);  // two inx before cli, one after
}

// ---------------------------------------------------------------------------
// Budget handler and interrupt entry

TEST_F(Core, YieldServesStopBeforeNmiAndNmiBeforeIrq) {
    boot_routine(0, true);
    zivek_cpu.stop = 1;
    zivek_cpu.nmi_pending = 1;
    EXPECT_EQ(zivek_yield(&zivek_cpu, 0x1234), 1);
    EXPECT_EQ(zivek_cpu.pc, 0x1234);
    EXPECT_EQ(zivek_cpu.nmi_pending, 1);
    EXPECT_EQ(zivek_cpu.budget, zivek_cpu.cycles + standin.line_cycles);

    zivek_cpu.stop = 0;
    zivek_cpu.i = 0;
    standin.irq_line = true;
    EXPECT_EQ(zivek_yield(&zivek_cpu, 0x1234), 1);
    EXPECT_EQ(zivek_cpu.pc, prg_word(0xFFFA));
    EXPECT_EQ(zivek_cpu.nmi_pending, 0);
    EXPECT_EQ(zivek_cpu.i, 1);

    // The IRQ waits while i is set, and keeps the budget at zero.
    uint16_t pc = zivek_cpu.pc;
    EXPECT_EQ(zivek_yield(&zivek_cpu, 0x4321), 0);
    EXPECT_EQ(zivek_cpu.pc, pc);
    EXPECT_EQ(zivek_cpu.budget, 0u);

    zivek_cpu.i = 0;
    EXPECT_EQ(zivek_yield(&zivek_cpu, 0x4321), 1);
    EXPECT_EQ(zivek_cpu.pc, prg_word(0xFFFE));
}

TEST_F(Core, InterruptEntryPushesWithinPageOne) {
    boot_routine(0, true);
    struct Case {
        uint8_t flags;  // all clear or all set
        uint8_t status;
    } cases[] = {{0, 0x20}, {1, 0xEF}};
    for (const Case &k : cases) {
        zivek_cpu.s = 0x01;
        zivek_cpu.c = zivek_cpu.z = zivek_cpu.i = zivek_cpu.d = zivek_cpu.v = zivek_cpu.n = k.flags;
        uint64_t cycles = zivek_cpu.cycles;
        cpu_interrupt(&zivek_cpu, 0xABCD, 0xFFFE);
        EXPECT_EQ(zivek_memory.ram[0x101], 0xAB);
        EXPECT_EQ(zivek_memory.ram[0x100], 0xCD);
        EXPECT_EQ(zivek_memory.ram[0x1FF], k.status);
        EXPECT_EQ(zivek_cpu.s, 0xFE);
        EXPECT_EQ(zivek_cpu.i, 1);
        EXPECT_EQ(zivek_cpu.d, k.flags);
        EXPECT_EQ(zivek_cpu.cycles, cycles + 7);
        EXPECT_EQ(zivek_cpu.pc, prg_word(0xFFFE));
    }
}

TEST_F(Core, ClocksFollowTheRegion) {
    struct Case {
        int32_t region;
        double hz, rate;
    } cases[] = {{0, 1789773.0, 60.0988}, {1, 1662607.0, 50.007}, {2, 1789773.0, 60.0988}, {-1, 1789773.0, 60.0988}};
    for (const Case &k : cases) {
        zivek_cart.region = k.region;
        EXPECT_EQ(zivek_cpu_clock_hz(), k.hz);
        EXPECT_EQ(zivek_frame_rate(), k.rate);
    }
    zivek_cart.region = 0;
}

// ---------------------------------------------------------------------------
// Bus and controllers

TEST_F(Core, ControllerPortsShiftOutTheButtons) {
    boot_routine(0, true);
    zivek_pads[0] = 0x81;  // A + Right
    zivek_pads[1] = 0;
    zivek_bus_write(0x4016, 1);
    for (int k = 0; k < 3; k++) EXPECT_EQ(zivek_bus_read(0x4016), 0x41);  // strobe: A, no shift
    zivek_bus_write(0x4016, 0);
    const uint8_t want[9] = {0x41, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x41, 0x41};
    for (uint8_t w : want) EXPECT_EQ(zivek_bus_read(0x4016), w);
    for (int k = 0; k < 8; k++) EXPECT_EQ(zivek_bus_read(0x4017), 0x40);
    EXPECT_EQ(zivek_bus_read(0x4017), 0x41);
    // A write with bit 0 clear only clears the strobe: the registers keep
    // what the last write with bit 0 set copied, whatever the pads hold now.
    zivek_pads[0] = 0x81;
    zivek_pads[1] = 0x02;
    zivek_bus_write(0x4016, 1);
    zivek_pads[0] = 0x7E;
    zivek_pads[1] = 0xFD;
    zivek_bus_write(0x4016, 0);
    zivek_bus_write(0x4016, 0);
    for (uint8_t w : want) EXPECT_EQ(zivek_bus_read(0x4016), w);
    const uint8_t want2[9] = {0x40, 0x41, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x41};
    for (uint8_t w : want2) EXPECT_EQ(zivek_bus_read(0x4017), w);
    zivek_pads[0] = 0;
    zivek_pads[1] = 0;
}

TEST_F(Core, OpenBusAndIgnoredWrites) {
    boot_routine(0, true);
    EXPECT_EQ(zivek_bus_read(0x4000), 0x40);
    EXPECT_EQ(zivek_bus_read(0x4014), 0x40);
    EXPECT_EQ(zivek_bus_read(0x5FFF), 0x5F);
    EXPECT_EQ(zivek_bus_read(0x5123), 0x51);
    uint8_t ram[2048], wram[8192];
    memcpy(ram, zivek_memory.ram, sizeof ram);
    memcpy(wram, zivek_memory.wram, sizeof wram);
    for (uint16_t a : {0x4018, 0x4FFF, 0x5000, 0x5FFF}) zivek_bus_write(a, 0xAA);
    EXPECT_EQ(memcmp(ram, zivek_memory.ram, sizeof ram), 0);
    EXPECT_EQ(memcmp(wram, zivek_memory.wram, sizeof wram), 0);
    EXPECT_TRUE(standin.log.empty());
    zivek_bus_write(0x7FFF, 0x5A);
    EXPECT_EQ(zivek_memory.wram[0x1FFF], 0x5A);
    EXPECT_EQ(zivek_bus_read(0x7FFF), 0x5A);
}

TEST_F(Core, RegisterAccessesCatchUpTheirUnitFirst) {
    boot_routine(0, true);
    zivek_cpu.cycles = 1000;
    standin.ppu_read_value = 0x9C;
    EXPECT_EQ(zivek_bus_read(0x3FFA), 0x9C);
    zivek_bus_write(0x2006, 0x21);
    ASSERT_EQ(standin.log.size(), 4u);
    EXPECT_EQ(standin.log[0].unit, 'C');
    EXPECT_EQ(standin.log[1].address, 0x3FFA);
    EXPECT_EQ(standin.log[2].unit, 'C');
    EXPECT_TRUE(standin.log[3].write);
    EXPECT_EQ(standin.log[3].value, 0x21);
}

TEST_F(Core, OamDmaReadsThePageAndTakes513Or514Cycles) {
    boot_routine(0, true);
    for (int k = 0; k < 256; k++) zivek_memory.ram[0x200 + k] = (uint8_t)(k ^ 0x5A);
    for (uint64_t start : {1000ull, 1001ull}) {
        zivek_cpu.cycles = start;
        zivek_cpu.budget = 77;
        standin.log.clear();
        zivek_bus_write(0x4014, 0x02);
        EXPECT_EQ(zivek_cpu.cycles, start + (start & 1 ? 514 : 513));
        EXPECT_EQ(zivek_cpu.budget, 77u);
        for (int k = 0; k < 256; k++) ASSERT_EQ(standin.oam[k], (uint8_t)(k ^ 0x5A));
        // A page of RAM needs no bus read; the picture unit is caught up
        // to the cycle of the write before it takes the page.
        ASSERT_EQ(standin.log.size(), 2u);
        EXPECT_EQ(standin.log[0].unit, 'C');
        EXPECT_EQ(standin.log[0].cycles, start);
        EXPECT_EQ(standin.log[1].unit, 'D');
        EXPECT_EQ(standin.log[1].cycles, start);
    }
    // A page at $4000 reads the sound status and shifts the controllers.
    standin.log.clear();
    standin.apu_status = 0xC3;
    zivek_pads[0] = 0x01;
    zivek_bus_write(0x4016, 1);
    zivek_bus_write(0x4016, 0);
    zivek_bus_write(0x4014, 0x40);
    EXPECT_EQ(standin.oam[0x15], 0xC3);
    EXPECT_EQ(standin.oam[0x16], 0x41);  // A, then the port shifted
    EXPECT_EQ(standin.oam[0x00], 0x40);  // open bus
    EXPECT_EQ(zivek_bus_read(0x4016), 0x40);  // the DMA took the first bit
    zivek_pads[0] = 0;
}

TEST_F(Core, SoundRegisterWritesZeroTheBudget) {
    boot_routine(0, true);
    struct Case {
        uint16_t address;
        bool zeroes;
    } cases[] = {{0x4000, true}, {0x4013, true}, {0x4015, true}, {0x4017, true},
                 {0x4014, false}, {0x4016, false}, {0x4018, false}};
    for (const Case &k : cases) {
        zivek_cpu.budget = 12345;
        zivek_bus_write(k.address, 0x00);
        EXPECT_EQ(zivek_cpu.budget == 0, k.zeroes) << std::hex << k.address;
    }
}

// ---------------------------------------------------------------------------
// Hooks

struct HookCase {
    const char *name;
    uint8_t skip, ret, ram, novalues;
    uint8_t pre30;                    // $0030 before the run
    uint8_t want200, want22, want30, want31, want32;
};

TEST_F(Core, HooksFollowTheirCheats) {
    const HookCase cases[] = {
        {"all off", 0, 0, 0, 0, 0, 0x11, 0x33, 0, 0, 0},
        {"skip", 1, 0, 0, 0, 0, 0x00, 0x33, 0, 0, 0},
        {"return", 0, 1, 0, 0, 0, 0x11, 0x00, 0, 0, 0},
        {"ram option 1", 0, 0, 1, 0, 0, 0x11, 0x33, 5, 5, 0},
        {"ram option 2", 0, 0, 2, 0, 0, 0x11, 0x33, 9, 9, 0},
        {"ram guarded", 0, 0, 2, 0, 5, 0x11, 0x33, 5, 0, 0},
        {"no values table", 0, 0, 0, 1, 0, 0x11, 0x33, 0, 0, 0},
        {"value beyond the options", 0, 0, 3, 0, 0, 0x11, 0x33, 0, 0, 0},
    };
    for (const HookCase &k : cases) {
        SCOPED_TRACE(k.name);
        boot_routine(3, true);
        zivek_cheat_values[0] = k.skip;
        zivek_cheat_values[1] = k.ret;
        zivek_cheat_values[2] = k.ram;
        zivek_cheat_values[4] = k.novalues;
        zivek_memory.ram[0x30] = k.pre30;
        zivek_memory.ram[0x21] = 0;
        run_until(300);
        EXPECT_EQ(zivek_memory.ram[0x200], k.want200);
        EXPECT_EQ(zivek_memory.ram[0x22], k.want22);
        EXPECT_EQ(zivek_memory.ram[0x30], k.want30);
        EXPECT_EQ(zivek_memory.ram[0x31], k.want31);
        EXPECT_EQ(zivek_memory.ram[0x32], k.want32);
        EXPECT_EQ(zivek_memory.ram[0x21], 0x22);  // the patched instruction still ran
        EXPECT_EQ(zivek_state_marker_bits, 0x0Bu);  // first, second, returned; not other_bank
    }
}

TEST_F(Core, PatchSkipAndReturnCountCyclesAndEndBlocksAsTheyShould) {
    // PATCH_SKIP goes on with the block (no budget check, even with the
    // budget reached); PATCH_RETURN ends it with a budget check.
    struct Case {
        const char *name;
        uint16_t pc;
        uint64_t budget;
        int result;
        uint16_t want_pc;
        uint64_t add;
        bool checks;  // the budget handler ran
    } cases[] = {
        {"skip, budget reached", 0xE002, 0, 0, 0xE005, 4, false},
        {"skip, budget ahead", 0xE002, UINT64_MAX, 0, 0xE005, 4, false},
        {"return, budget reached", 0xE00F, 0, 1, 0x1235, 6, true},
        {"return, budget ahead", 0xE00F, UINT64_MAX, 1, 0x1235, 6, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        boot_routine(3, true);
        zivek_cheat_values[0] = 1;
        zivek_cheat_values[1] = 1;
        zivek_cpu.pc = k.pc;
        zivek_cpu.s = 0xFE;
        zivek_memory.ram[0x1FF] = 0x34;
        zivek_memory.ram[0x100] = 0x12;
        zivek_cpu.budget = k.budget;
        standin.log.clear();
        uint64_t c = zivek_cpu.cycles;
        EXPECT_EQ(interpret_step(), k.result);
        EXPECT_EQ(zivek_cpu.pc, k.want_pc);
        EXPECT_EQ(zivek_cpu.cycles, c + k.add);
        EXPECT_EQ(zivek_cpu.s, k.result ? 0x00 : 0xFE);
        if (k.checks) {
            ASSERT_EQ(standin.log.size(), 1u);
            EXPECT_EQ(standin.log[0].unit, 'C');
            EXPECT_EQ(zivek_cpu.budget, zivek_cpu.cycles + standin.line_cycles);
        } else {
            EXPECT_TRUE(standin.log.empty());
            EXPECT_EQ(zivek_cpu.budget, k.budget);
        }
    }
}

TEST_F(Core, StateMarkerIndexByName) {
    EXPECT_EQ(zivek_state_marker_index("first"), 0);
    EXPECT_EQ(zivek_state_marker_index("returned"), 3);
    EXPECT_EQ(zivek_state_marker_index("firs"), -1);
    EXPECT_EQ(zivek_state_marker_index(""), -1);
}

// ---------------------------------------------------------------------------
// Trace and watch

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The trace set lives for the whole process, so this runs in a fresh one.
void trace_union_body() {
    std::string path = ::testing::TempDir() + "trace_union.txt";
    {
        std::ofstream old(path);
        old << "# an old header\n1:8000\n7F:ABCD\nno colon here\n00:C000\n";
    }
    boot_routine(0, true, path.c_str());
    uint16_t spin = zivek_cpu.pc;
    run_until(3000);
    if (zivek_stats.unique_entries != 1) exit(2);  // the spin loop, however often it ran
    zivek_shutdown();  // adds three keys from the old file
    char spin_line[16];
    snprintf(spin_line, sizeof spin_line, "00:%04X\n", spin);
    std::string want = std::string("# Block entry points executed by the interpreter (bank:address).\n") +
                       "00:C000\n" + spin_line + "01:8000\n7F:ABCD\n";
    bool same = slurp(path) == want;
    if (!same) fprintf(stderr, "trace file:\n%s\nwanted:\n%s", slurp(path).c_str(), want.c_str());
    exit(same && zivek_stats.unique_entries == 4 ? 0 : 1);
}

TEST_F(Core, TraceFileHoldsTheSortedUnionOfRuns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(trace_union_body(), ::testing::ExitedWithCode(0), "");
}

// A bank function that leaves pc elsewhere before BANK_INTERPRET: the trace
// key is that pc's, not the one the bank function was called with.
void trace_after_bank_function_body() {
    std::string path = ::testing::TempDir() + "trace_bank_function.txt";
    std::remove(path.c_str());
    boot_routine(0, false, path.c_str());
    uint16_t spin = zivek_cpu.pc;
    uint16_t counter = prg_word(0xC000 + 2 * 4);  // count_loop
    test_bank_move_to = counter;
    run_until(3000);
    if (test_bank_calls < 2) exit(2);
    zivek_shutdown();
    std::string text = slurp(path);
    char moved[16], called[16];
    snprintf(moved, sizeof moved, "00:%04X\n", counter);
    snprintf(called, sizeof called, "00:%04X\n", spin);
    bool ok = text.find(moved) != std::string::npos && text.find(called) == std::string::npos;
    if (!ok) fprintf(stderr, "trace file:\n%s", text.c_str());
    exit(ok ? 0 : 1);
}

TEST_F(Core, TraceKeyAfterBankInterpretIsThePcTheBankFunctionLeft) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(trace_after_bank_function_body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Core, WatchReportsChangesOfOneByte) {
    struct Case {
        int32_t watch;
        const char *shown;
    } cases[] = {{0x0040, "$0040"}, {0x0840, "$0840"}};
    for (const Case &k : cases) {
        boot_routine(4, true, nullptr, k.watch);
        uint16_t inc_pc = zivek_cpu.pc;
        ::testing::internal::CaptureStderr();
        run_until(60);
        std::string err = ::testing::internal::GetCapturedStderr();
        char want[96];
        snprintf(want, sizeof want, "watch %s: 00 -> 01 by 00:%04X (frame 0)\n", k.shown, inc_pc);
        EXPECT_EQ(err.substr(0, strlen(want)), want);
        EXPECT_NE(err.find("01 -> 02"), std::string::npos);
        EXPECT_EQ(zivek_stats.interpreted_instructions > 0, true);
    }
}

TEST_F(Core, WatchPrintsNothingWhenTheByteKeepsItsValue) {
    boot_routine(0, true, nullptr, 0x0040);
    ::testing::internal::CaptureStderr();
    run_until(500);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
