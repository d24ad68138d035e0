// The table-driven interpreter against the one it replaced (the oracle in
// cpu_oracle.cpp): random instruction streams over every opcode
// value, illegal ones included, in internal RAM, work RAM and PRG, run once
// by each from the same machine state. After every instruction the CPU
// record, the step's result, internal and work RAM and the log of register
// accesses and budget-handler calls must be the same.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "cpu/cpu.h"
#include "cpu/m6502_opcodes.h"
#include "cpu_oracle.h"
#include "standins.h"
#include "zivek.h"

namespace {

uint8_t prg[32768];

struct Machine {
    ZivekCpu cpu;
    uint8_t ram[2048];
    uint8_t wram[8192];
    uint8_t prg[32768];
};

struct Step {
    ZivekCpu cpu;
    int result;
    size_t log_size;
    uint64_t memory_hash;
};

uint64_t fnv(const void *data, size_t len, uint64_t h = 1469598103934665603ull) {
    const uint8_t *p = (const uint8_t *)data;
    for (size_t k = 0; k < len; k++) h = (h ^ p[k]) * 1099511628211ull;
    return h;
}

uint32_t next_random(uint32_t &s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// Random instructions: a random opcode value, then operand bytes that are
// $00 or $FF more often than chance gives, so that operands at a page's
// edge (page crossings, JMP ($xxFF), wrapping indices) are common.
void fill_code(uint8_t *buf, size_t len, uint32_t &s) {
    size_t pos = 0;
    while (pos < len) {
        uint8_t op = (uint8_t)next_random(s);
        buf[pos++] = op;
        for (int k = 1; k < m6502::opcodes[op].length && pos < len; k++) {
            uint32_t r = next_random(s);
            buf[pos++] = (r & 3) == 0 ? 0x00 : (r & 3) == 1 ? 0xFF : (uint8_t)(r >> 2);
        }
    }
}

Machine random_machine(uint32_t seed) {
    Machine m;
    memset(&m, 0, sizeof m);
    uint32_t s = seed * 2654435761u + 7;
    fill_code(m.ram, sizeof m.ram, s);
    fill_code(m.wram, sizeof m.wram, s);
    fill_code(m.prg, sizeof m.prg, s);
    m.cpu.a = (uint8_t)next_random(s);
    m.cpu.x = (uint8_t)next_random(s);
    m.cpu.y = (uint8_t)next_random(s);
    m.cpu.s = (uint8_t)next_random(s);
    m.cpu.c = next_random(s) & 1;
    m.cpu.z = next_random(s) & 1;
    m.cpu.i = next_random(s) & 1;
    m.cpu.d = next_random(s) & 1;
    m.cpu.v = next_random(s) & 1;
    m.cpu.n = next_random(s) & 1;
    const uint16_t starts[] = {0x0200, 0x6000, 0x8000, 0xC000, 0x1FFE, 0x7FFF, 0xFFFE};
    m.cpu.pc = (uint16_t)(starts[seed % 7] + (seed >= 7 ? next_random(s) % 64 : 0));
    m.cpu.cycles = 1000;
    m.cpu.budget = 1000 + next_random(s) % 400;
    return m;
}

void load(const Machine &m) {
    standin_reset();
    zivek_cpu = m.cpu;
    memcpy(zivek_memory.ram, m.ram, sizeof m.ram);
    memcpy(zivek_memory.wram, m.wram, sizeof m.wram);
    memcpy(prg, m.prg, sizeof prg);
    for (int k = 0; k < 4; k++) zivek_memory.prg_page[k] = prg + 8192 * k;
    zivek_memory.prg_bank[0] = 0;
    zivek_memory.prg_bank[1] = 1;
    zivek_cart.mapper = 0;
    memset(&zivek_pad_latch, 0, sizeof zivek_pad_latch);
    zivek_illegal_count = 1000;  // no reports
}

std::vector<Step> run(const Machine &m, int (*step)(ZivekCpu *), int count) {
    load(m);
    std::vector<Step> out;
    for (int k = 0; k < count; k++) {
        Step s;
        s.result = step(&zivek_cpu);
        s.cpu = zivek_cpu;
        s.log_size = standin.log.size();
        s.memory_hash = fnv(zivek_memory.wram, sizeof zivek_memory.wram, fnv(zivek_memory.ram, sizeof zivek_memory.ram));
        out.push_back(s);
    }
    return out;
}

std::string describe(const ZivekCpu &c) {
    char b[160];
    snprintf(b, sizeof b, "pc %04X a %02X x %02X y %02X s %02X c%d z%d i%d d%d v%d n%d cycles %llu budget %llu",
             c.pc, c.a, c.x, c.y, c.s, c.c, c.z, c.i, c.d, c.v, c.n, (unsigned long long)c.cycles,
             (unsigned long long)c.budget);
    return b;
}

}  // namespace

TEST(CpuOracle, EveryInstructionLeavesTheSameMachine) {
    int opcodes_seen[256] = {};
    for (uint32_t seed = 0; seed < 150; seed++) {
        SCOPED_TRACE(seed);
        Machine m = random_machine(seed);
        std::vector<Step> oracle = run(m, oracle_cpu_step, 400);
        std::vector<StandinAccess> oracle_log = standin.log;
        load(m);
        for (int k = 0; k < 400; k++) {
            // Counted where reading the opcode has no effect of its own.
            uint16_t pc = zivek_cpu.pc;
            if (pc < 0x2000 || pc >= 0x6000) opcodes_seen[zivek_read(pc)]++;
            int result = cpu_step(&zivek_cpu);
            const Step &want = oracle[k];
            ASSERT_EQ(memcmp(&zivek_cpu, &want.cpu, sizeof zivek_cpu), 0)
                << "step " << k << ": " << describe(zivek_cpu) << ", oracle " << describe(want.cpu);
            ASSERT_EQ(result, want.result) << "step " << k;
            ASSERT_EQ(standin.log.size(), want.log_size) << "step " << k;
            ASSERT_EQ(fnv(zivek_memory.wram, sizeof zivek_memory.wram,
                          fnv(zivek_memory.ram, sizeof zivek_memory.ram)),
                      want.memory_hash)
                << "step " << k;
        }
        for (size_t k = 0; k < oracle_log.size(); k++) {
            const StandinAccess &a = standin.log[k], &b = oracle_log[k];
            ASSERT_TRUE(a.unit == b.unit && a.write == b.write && a.address == b.address && a.value == b.value &&
                        a.cycles == b.cycles)
                << "access " << k;
        }
    }
    // The streams reach every opcode value.
    for (int op = 0; op < 256; op++) EXPECT_GT(opcodes_seen[op], 0) << "opcode " << op;
}
