// The interpreter's timing rules and edge cases, run on small programs
// placed straight into internal RAM, work RAM and a 32 KiB dummy PRG. The
// recording stand-ins log every picture-unit and sound-unit access with the
// CPU cycle count it saw, and every budget check that reached the handler
// (as a catch-up entry 'C').
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "cpu/cpu.h"
#include "standins.h"
#include "zivek.h"

namespace {

// Backing bytes for the four 8 KiB PRG windows at $8000-$FFFF. SetUp points window k at prg +
// 8192*k, so the windows map onto this array in order unless a test swaps prg_page entries
// afterwards.
uint8_t prg[32768];

// Cycle count each run starts from. spent() and the logged access times are measured against it,
// so all expected counts in the tables are relative to START.
constexpr uint64_t START = 1000;

// Each test, and each table row inside a test, calls SetUp again so that every run starts from the
// same blank CPU, memory and standin log.
struct Cpu : ::testing::Test {
    void SetUp() override {
        standin_reset();
        // Zeroing the whole CPU struct comes first, because it also clears s, cycles and budget;
        // the assignments below must follow it or they would be wiped.
        memset(&zivek_cpu, 0, sizeof zivek_cpu);
        memset(zivek_memory.ram, 0, sizeof zivek_memory.ram);
        memset(zivek_memory.wram, 0, sizeof zivek_memory.wram);
        memset(prg, 0, sizeof prg);
        // Identity layout: window k shows prg bytes from 8192*k. Tests that need a non-contiguous
        // layout overwrite prg_page[1] and prg_page[3] after this.
        for (int k = 0; k < 4; k++) zivek_memory.prg_page[k] = prg + 8192 * k;
        zivek_memory.prg_bank[0] = 0;
        zivek_memory.prg_bank[1] = 1;
        zivek_cart.mapper = 0;
        // With s = $FD the first push lands at $01FD, which the NMI, BRK and PHP checks read back.
        zivek_cpu.s = 0xFD;
        zivek_cpu.cycles = START;
        zivek_cpu.budget = UINT64_MAX;  // no budget check reaches the handler
        zivek_illegal_count = 1000;     // keep reports quiet unless a test wants them
    }
};

// Writes program or data bytes wherever the address lies.
void poke(uint16_t address, uint8_t value) {
    // RAM repeats every 2 KiB below $2000, so $1A00 lands in ram[$0200]. For PRG, $A010 picks
    // window ($A010 >> 13) & 3 = 1 at offset $0010. $2000-$5FFF are registers that hold no bytes,
    // so a poke there fails the test.
    if (address < 0x2000)
        zivek_memory.ram[address & 0x07FF] = value;
    else if (address >= 0x6000 && address < 0x8000)
        zivek_memory.wram[address & 0x1FFF] = value;
    else if (address >= 0x8000)
        zivek_memory.prg_page[(address >> 13) & 3][address & 0x1FFF] = value;
    else
        ADD_FAILURE() << "cannot place a byte at " << address;
}

// The address is uint16_t, so placing bytes past $FFFF continues at $0000.
void place(uint16_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) poke(address++, b);
}

// Goes through the interpreter's own bus read, so a ROM byte is seen exactly as the CPU would see
// it after any write attempt.
uint8_t peek(uint16_t address) { return zivek_read(address); }

// Register and I/O accesses (everything in the log but the catch-ups).
std::vector<StandinAccess> accesses() {
    // Catch-up entries ('C') are dropped so that tables can list only the register and I/O
    // accesses an instruction makes.
    std::vector<StandinAccess> out;
    for (const StandinAccess &e : standin.log)
        if (e.unit != 'C') out.push_back(e);
    return out;
}

// With `budget` 0 before the instruction: true when its budget check called
// the handler, which sets the next budget from the stand-in's line length.
bool handler_ran() { return zivek_cpu.budget == zivek_cpu.cycles + standin.line_cycles; }

// Runs the instruction at `pc` and returns cpu_step's result.
int run_at(uint16_t pc) {
    // Only pc is set here. Registers, flags and budget keep whatever the test set before the call.
    zivek_cpu.pc = pc;
    // In these tests the result is 1 when the instruction ends a block (branches, jumps, returns,
    // BRK, illegal opcodes) and 0 otherwise.
    return cpu_step(&zivek_cpu);
}

// Cycles used since SetUp; after several run_at calls without SetUp this is their sum.
uint64_t spent() { return zivek_cpu.cycles - START; }

// ---------------------------------------------------------------------------
// Page-cross penalty: only on the reading indexed forms.
// ---------------------------------------------------------------------------

enum Mode { ABS_X, ABS_Y, IND_Y };

// One opcode with its cycle count without and with a page crossing. Equal counts mean the form
// takes no crossing penalty.
struct IndexedCase {
    const char *name;
    uint8_t opcode;
    Mode mode;
    int cycles_same_page;
    int cycles_crossing;
};

const IndexedCase indexed_cases[] = {
    {"ORA abs,X", 0x1D, ABS_X, 4, 5}, {"ORA abs,Y", 0x19, ABS_Y, 4, 5}, {"ORA (zp),Y", 0x11, IND_Y, 5, 6},
    {"AND abs,X", 0x3D, ABS_X, 4, 5}, {"AND abs,Y", 0x39, ABS_Y, 4, 5}, {"AND (zp),Y", 0x31, IND_Y, 5, 6},
    {"EOR abs,X", 0x5D, ABS_X, 4, 5}, {"EOR abs,Y", 0x59, ABS_Y, 4, 5}, {"EOR (zp),Y", 0x51, IND_Y, 5, 6},
    {"ADC abs,X", 0x7D, ABS_X, 4, 5}, {"ADC abs,Y", 0x79, ABS_Y, 4, 5}, {"ADC (zp),Y", 0x71, IND_Y, 5, 6},
    {"LDA abs,X", 0xBD, ABS_X, 4, 5}, {"LDA abs,Y", 0xB9, ABS_Y, 4, 5}, {"LDA (zp),Y", 0xB1, IND_Y, 5, 6},
    {"CMP abs,X", 0xDD, ABS_X, 4, 5}, {"CMP abs,Y", 0xD9, ABS_Y, 4, 5}, {"CMP (zp),Y", 0xD1, IND_Y, 5, 6},
    {"SBC abs,X", 0xFD, ABS_X, 4, 5}, {"SBC abs,Y", 0xF9, ABS_Y, 4, 5}, {"SBC (zp),Y", 0xF1, IND_Y, 5, 6},
    {"LDX abs,Y", 0xBE, ABS_Y, 4, 5}, {"LDY abs,X", 0xBC, ABS_X, 4, 5},
    // Stores and read-modify-writes keep their fixed counts.
    {"STA abs,X", 0x9D, ABS_X, 5, 5}, {"STA abs,Y", 0x99, ABS_Y, 5, 5}, {"STA (zp),Y", 0x91, IND_Y, 6, 6},
    {"ASL abs,X", 0x1E, ABS_X, 7, 7}, {"ROL abs,X", 0x3E, ABS_X, 7, 7}, {"LSR abs,X", 0x5E, ABS_X, 7, 7},
    {"ROR abs,X", 0x7E, ABS_X, 7, 7}, {"DEC abs,X", 0xDE, ABS_X, 7, 7}, {"INC abs,X", 0xFE, ABS_X, 7, 7},
};

// Absolute: $10FF + X=0 stays at $10FF, while X=1 gives $1100 in the next page. Pointer: $12F0 +
// $0F = $12FF stays, while + $10 = $1300 crosses. All targets are RAM mirrors, so no register
// access disturbs the count.
TEST_F(Cpu, PageCrossPenaltyOnlyOnReadingForms) {
    // Base $10FF (absolute) or pointer $12F0 (via $40); index 0 stays in the
    // page, index 1 (absolute) or $10 (pointer) crosses into the next one.
    for (const IndexedCase &c : indexed_cases) {
        // Each case runs twice, same page first, with a fresh SetUp so cycles restart at START.
        for (int crossing = 0; crossing < 2; crossing++) {
            SetUp();
            uint8_t index;
            if (c.mode == IND_Y) {
                place(0x0300, {c.opcode, 0x40});
                place(0x0040, {0xF0, 0x12});
                index = crossing ? 0x10 : 0x0F;
            } else {
                place(0x0300, {c.opcode, 0xFF, 0x10});
                index = crossing ? 0x01 : 0x00;
            }
            if (c.mode == ABS_X) zivek_cpu.x = index;
            else zivek_cpu.y = index;
            // None of these forms ends a block, so the result must be 0.
            EXPECT_EQ(run_at(0x0300), 0) << c.name;
            EXPECT_EQ(spent(), (uint64_t)(crossing ? c.cycles_crossing : c.cycles_same_page))
                << c.name << (crossing ? " crossing" : " same page");
            // pc moves past the instruction: 2 bytes for (zp),Y and 3 for absolute.
            EXPECT_EQ(zivek_cpu.pc, c.mode == IND_Y ? 0x0302 : 0x0303) << c.name;
        }
    }
}

TEST_F(Cpu, IndexedAddressesWrap) {
    // One load whose effective address wraps or crosses, with the cell it must read and its
    // expected cost.
    struct Case {
        const char *name;
        std::initializer_list<uint8_t> code;
        uint8_t x, y;
        int pointer_at;  // zero-page address of the pointer, -1 for none
        uint16_t pointer;
        uint16_t where;  // the byte the load must take
        int cycles;
    };
    // Traces: $F0 + $20 = $110 is cut to $0010 in page 0. $FFFF + 1 wraps to $0000 and counts as a
    // crossing (5 cycles). Pointer $FFF0 + $20 wraps to $0010 (6 cycles). ($FE,X) with X=1 reads
    // the pointer at $FF and $00. $9FF0 + $20 = $A010 lies in window 1.
    const Case cases[] = {
        {"LDA $F0,X wraps in page 0", {0xB5, 0xF0}, 0x20, 0, -1, 0, 0x0010, 4},
        {"LDX $FF,Y wraps in page 0", {0xB6, 0xFF}, 0, 0x02, -1, 0, 0x0001, 4},
        {"LDA $FFFF,X wraps to $0000", {0xBD, 0xFF, 0xFF}, 0x01, 0, -1, 0, 0x0000, 5},
        {"LDA ($40),Y with pointer $FFF0", {0xB1, 0x40}, 0, 0x20, 0x40, 0xFFF0, 0x0010, 6},
        {"LDA ($FF),Y takes the pointer from $FF and $00", {0xB1, 0xFF}, 0, 0x01, 0xFF, 0x0456, 0x0457, 5},
        {"LDA ($FE,X) takes the pointer from $FF and $00", {0xA1, 0xFE}, 0x01, 0, 0xFF, 0x0456, 0x0456, 6},
        {"LDA abs,Y reaching the next 8 KiB page", {0xB9, 0xF0, 0x9F}, 0, 0x20, -1, 0, 0xA010, 5},
        {"LDA $10FF,X costs 4 with X = 0", {0xBD, 0xFF, 0x10}, 0, 0, -1, 0, 0x10FF, 4},
        {"LDA $10FF,X costs 5 with X = 1", {0xBD, 0xFF, 0x10}, 1, 0, -1, 0, 0x1100, 5},
        {"LDA ($40),Y pointer $12F0, Y = $10 costs 6", {0xB1, 0x40}, 0, 0x10, 0x40, 0x12F0, 0x1300, 6},
    };
    // Each row gets a fresh SetUp, then its own page swap and pointer.
    for (const Case &c : cases) {
        SetUp();
        // Non-contiguous PRG pages: a read must take each address's own page.
        zivek_memory.prg_page[1] = prg + 8192 * 3;
        zivek_memory.prg_page[3] = prg + 8192 * 1;
        place(0x0700, c.code);  // $1300 below mirrors $0300
        if (c.pointer_at >= 0) {
            // The high byte goes to (pointer_at + 1) & 0xFF, so a pointer at $FF takes its high
            // byte from $00, as the ($FF),Y and ($FE,X) rows require.
            zivek_memory.ram[c.pointer_at] = (uint8_t)c.pointer;
            zivek_memory.ram[(c.pointer_at + 1) & 0xFF] = (uint8_t)(c.pointer >> 8);
        }
        // $A5 marks the one cell the load must reach; every other cell in reach is zero after
        // SetUp.
        poke(c.where, 0xA5);
        zivek_cpu.x = c.x;
        zivek_cpu.y = c.y;
        run_at(0x0700);
        // LDX zp,Y ($B6) is the only row that loads X; every other row loads A.
        uint8_t got = c.code.begin()[0] == 0xB6 ? zivek_cpu.x : zivek_cpu.a;
        EXPECT_EQ(got, 0xA5) << c.name;
        EXPECT_EQ(spent(), (uint64_t)c.cycles) << c.name;
    }
}

// $FF + 1 must stay in page 0 and hit $0000, not $0100. The cost is the usual 4 cycles for zp,X.
TEST_F(Cpu, ZeroPageIndexedStoreWrapsInPageZero) {
    place(0x0300, {0x95, 0xFF});  // STA $FF,X
    zivek_cpu.x = 1;
    zivek_cpu.a = 0x77;
    run_at(0x0300);
    EXPECT_EQ(zivek_memory.ram[0x0000], 0x77);
    EXPECT_EQ(zivek_memory.ram[0x0100], 0x00);
    EXPECT_EQ(spent(), 4u);
}

// ---------------------------------------------------------------------------
// The whole cycle count is added before the first bus access.
// ---------------------------------------------------------------------------

TEST_F(Cpu, CyclesAddedBeforeFirstBusAccess) {
    // One expected bus access: unit 'P' for picture-unit registers or 'A' for sound-unit
    // registers, direction and address.
    struct Access {
        char unit;
        bool write;
        uint16_t address;
    };
    // One instruction with its total cost and the ordered accesses it must make.
    struct Case {
        const char *name;
        std::initializer_list<uint8_t> code;
        uint8_t x, y;
        int cycles;
        std::initializer_list<Access> expect;
    };
    // Zero page $40/$41 holds the pointer $20F0, $42/$43 the pointer $2007.
    const Case cases[] = {
        {"LDA $2002", {0xAD, 0x02, 0x20}, 0, 0, 4, {{'P', false, 0x2002}}},
        {"LDA $20FF,X crossing", {0xBD, 0xFF, 0x20}, 3, 0, 5, {{'P', false, 0x2102}}},
        {"LDA ($40),Y crossing", {0xB1, 0x40}, 0, 0x10, 6, {{'P', false, 0x2100}}},
        {"LDA ($40,X)", {0xA1, 0x40}, 2, 0, 6, {{'P', false, 0x2007}}},
        {"LDX $2002", {0xAE, 0x02, 0x20}, 0, 0, 4, {{'P', false, 0x2002}}},
        {"LDY $2002,X", {0xBC, 0x02, 0x20}, 0, 0, 4, {{'P', false, 0x2002}}},
        {"BIT $2002", {0x2C, 0x02, 0x20}, 0, 0, 4, {{'P', false, 0x2002}}},
        {"CPX $2002", {0xEC, 0x02, 0x20}, 0, 0, 4, {{'P', false, 0x2002}}},
        {"CPY $2002", {0xCC, 0x02, 0x20}, 0, 0, 4, {{'P', false, 0x2002}}},
        {"ADC $4015", {0x6D, 0x15, 0x40}, 0, 0, 4, {{'A', false, 0x4015}}},
        {"STA $2000", {0x8D, 0x00, 0x20}, 0, 0, 4, {{'P', true, 0x2000}}},
        {"STX $2006", {0x8E, 0x06, 0x20}, 0, 0, 4, {{'P', true, 0x2006}}},
        {"STY $2005", {0x8C, 0x05, 0x20}, 0, 0, 4, {{'P', true, 0x2005}}},
        {"STA $2000,Y", {0x99, 0x00, 0x20}, 0, 1, 5, {{'P', true, 0x2001}}},
        {"STA $2000,X", {0x9D, 0x00, 0x20}, 1, 0, 5, {{'P', true, 0x2001}}},
        {"STA ($40),Y", {0x91, 0x40}, 0, 0x16, 6, {{'P', true, 0x2106}}},
        {"STA ($40,X)", {0x81, 0x40}, 2, 0, 6, {{'P', true, 0x2007}}},
        {"STA $4015", {0x8D, 0x15, 0x40}, 0, 0, 4, {{'A', true, 0x4015}}},
        {"ASL $2000,X", {0x1E, 0x00, 0x20}, 5, 0, 7, {{'P', false, 0x2005}, {'P', true, 0x2005}, {'P', true, 0x2005}}},
        {"JMP ($2000)", {0x6C, 0x00, 0x20}, 0, 0, 5, {{'P', false, 0x2000}, {'P', false, 0x2001}}},
    };
    // Traces: ($40,X) with X=2 reads the pointer at $42 = $2007. ($40),Y with Y=$10 gives $20F0 +
    // $10 = $2100, which crosses (6 cycles). STA ($40),Y with Y=$16 gives $2106. $20FF + 3 = $2102
    // crosses (5 cycles).
    for (const Case &c : cases) {
        SetUp();
        place(0x0040, {0xF0, 0x20, 0x07, 0x20});
        place(0x0300, c.code);
        zivek_cpu.x = c.x;
        zivek_cpu.y = c.y;
        run_at(0x0300);
        EXPECT_EQ(spent(), (uint64_t)c.cycles) << c.name;
        std::vector<StandinAccess> log = accesses();
        // Count mismatch is fatal for the row, since the loop below indexes log by position.
        ASSERT_EQ(log.size(), c.expect.size()) << c.name;
        size_t k = 0;
        for (const Access &want : c.expect) {
            EXPECT_EQ(log[k].unit, want.unit) << c.name;
            EXPECT_EQ(log[k].write, want.write) << c.name;
            EXPECT_EQ(log[k].address, want.address) << c.name;
            // Every access of the instruction, including the second and third of ASL and both
            // pointer reads of JMP ($2000), must see the final count START + cycles. This is the
            // full cost, not the cycle on which the access would fall.
            EXPECT_EQ(log[k].cycles, START + c.cycles) << c.name << ": access " << k;
            k++;
        }
    }
}

// ---------------------------------------------------------------------------
// Read-modify-write: old value, then result, at $2000 and above.
// ---------------------------------------------------------------------------

TEST_F(Cpu, ReadModifyWriteAtRegistersWritesOldThenResult) {
    // One read-modify-write opcode with the result it must store and the carry it must leave.
    struct Case {
        const char *name;
        uint8_t opcode;
        uint8_t result;
        uint8_t carry;
    };
    // The register reads $81, carry in is 1.
    const Case cases[] = {
        {"ASL $2005", 0x0E, 0x02, 1}, {"ROL $2005", 0x2E, 0x03, 1}, {"LSR $2005", 0x4E, 0x40, 1},
        {"ROR $2005", 0x6E, 0xC0, 1}, {"INC $2005", 0xEE, 0x82, 1}, {"DEC $2005", 0xCE, 0x80, 1},
    };
    // Traces from $81 with carry in 1: ASL gives $02 and carry 1. ROL gives $03 and carry 1. LSR
    // gives $40 and carry 1. ROR gives $C0 and carry 1. INC gives $82 and DEC gives $80, and
    // neither touches carry. None is zero, so z stays 0.
    for (const Case &c : cases) {
        SetUp();
        standin.ppu_read_value = 0x81;
        zivek_cpu.c = 1;
        place(0x0300, {c.opcode, 0x05, 0x20});
        EXPECT_EQ(run_at(0x0300), 0) << c.name;
        std::vector<StandinAccess> log = accesses();
        ASSERT_EQ(log.size(), 3u) << c.name;
        // Entry 0 is the register read that supplies $81. The two writes follow, first the
        // unchanged $81, then the result.
        EXPECT_FALSE(log[0].write) << c.name;
        EXPECT_TRUE(log[1].write && log[1].address == 0x2005 && log[1].value == 0x81) << c.name;
        EXPECT_TRUE(log[2].write && log[2].address == 0x2005 && log[2].value == c.result) << c.name;
        // Both writes carry START + 6, the full cost of an absolute read-modify-write.
        EXPECT_EQ(log[1].cycles, START + 6) << c.name;
        EXPECT_EQ(log[2].cycles, START + 6) << c.name;
        EXPECT_EQ(zivek_cpu.c, c.carry) << c.name;
        EXPECT_EQ(zivek_cpu.n, c.result >> 7) << c.name;
        EXPECT_EQ(zivek_cpu.z, 0) << c.name;
    }
}

// $1A00 & $07FF = $0200, so INC wraps $FF to $00 and sets z. RAM writes reach no register, so the
// log stays empty.
TEST_F(Cpu, ReadModifyWriteOnRamWritesOnce) {
    place(0x0300, {0xEE, 0x00, 0x1A});  // INC $1A00, a mirror of $0200
    zivek_memory.ram[0x0200] = 0xFF;
    EXPECT_EQ(run_at(0x0300), 0);
    EXPECT_EQ(zivek_memory.ram[0x0200], 0x00);
    EXPECT_EQ(zivek_cpu.z, 1);
    EXPECT_TRUE(accesses().empty());
    EXPECT_EQ(spent(), 6u);

    // Zero-page ASL costs 5, so the running total is 6 + 5 = 11. $C0 << 1 = $180 leaves $80 with
    // carry 1 and n 1.
    place(0x0303, {0x06, 0x10});  // ASL $10
    zivek_memory.ram[0x10] = 0xC0;
    run_at(0x0303);
    EXPECT_EQ(zivek_memory.ram[0x10], 0x80);
    EXPECT_EQ(zivek_cpu.c, 1);
    EXPECT_EQ(zivek_cpu.n, 1);
    EXPECT_EQ(spent(), 11u);
}

// With mapper 0 in SetUp, the test expects ROM to stay unchanged while the flags still come from
// the ROM byte plus one.
TEST_F(Cpu, ReadModifyWriteOnRomReadsTheRomByte) {
    place(0x8123, {0x7F});
    place(0x0300, {0xEE, 0x23, 0x81});  // INC $8123: both writes go to the mapper
    run_at(0x0300);
    EXPECT_EQ(zivek_cpu.n, 1);  // flags from $7F + 1
    EXPECT_EQ(zivek_cpu.z, 0);
    EXPECT_EQ(peek(0x8123), 0x7F);
}

// ---------------------------------------------------------------------------
// Branches: 2, 3 or 4 cycles; taken or not, a block end with a budget check.
// ---------------------------------------------------------------------------

TEST_F(Cpu, BranchCostsAndBlockEnds) {
    // A branch opcode, a member pointer choosing which flag it tests, and the flag value that
    // makes it taken.
    struct Branch {
        const char *name;
        uint8_t opcode;
        uint8_t ZivekCpu::*flag;
        uint8_t taken_when;
    };
    const Branch branches[] = {
        {"BPL", 0x10, &ZivekCpu::n, 0}, {"BMI", 0x30, &ZivekCpu::n, 1}, {"BVC", 0x50, &ZivekCpu::v, 0},
        {"BVS", 0x70, &ZivekCpu::v, 1}, {"BCC", 0x90, &ZivekCpu::c, 0}, {"BCS", 0xB0, &ZivekCpu::c, 1},
        {"BNE", 0xD0, &ZivekCpu::z, 0}, {"BEQ", 0xF0, &ZivekCpu::z, 1},
    };
    // Where the branch sits, its offset byte, whether it is taken, the pc it must leave and its
    // cost.
    struct Layout {
        const char *name;
        uint16_t at;
        uint8_t offset;
        bool taken;
        uint16_t next;
        int cycles;
    };
    // Traces: $05FD + 2 = $05FF, then + 1 = $0600 crosses (4 cycles). $0602 - 4 = $05FE crosses
    // back (4 cycles). At $05FE the next instruction is $0600, and $0602 shares its page (3
    // cycles). $FFF2 + $20 wraps to $0012 (4 cycles).
    const Layout layouts[] = {
        {"not taken", 0x0300, 0x10, false, 0x0302, 2},
        {"taken, same page", 0x0300, 0x10, true, 0x0312, 3},
        {"taken backwards, same page", 0x0310, 0xF0, true, 0x0302, 3},
        {"taken into the next page", 0x05FD, 0x01, true, 0x0600, 4},
        {"taken backwards into the previous page", 0x0600, 0xFC, true, 0x05FE, 4},
        // The target shares the page of the next instruction, not the branch's.
        {"taken, page of pc + 2", 0x05FE, 0x02, true, 0x0602, 3},
        {"not taken at a page end", 0x05FE, 0x02, false, 0x0600, 2},
        {"taken across $FFFF", 0xFFF0, 0x20, true, 0x0012, 4},
    };
    for (const Branch &b : branches) {
        for (const Layout &l : layouts) {
            SetUp();
            zivek_cpu.budget = 0;  // every block end reaches the handler
            place(l.at, {b.opcode, l.offset});
            // Taken rows get taken_when; other rows get its inverse, so each opcode is checked in
            // both directions.
            zivek_cpu.*b.flag = l.taken ? b.taken_when : (uint8_t)!b.taken_when;
            // A branch ends a block whether or not it is taken, so the result is 1 in every row.
            EXPECT_EQ(run_at(l.at), 1) << b.name << " " << l.name;
            EXPECT_EQ(zivek_cpu.pc, l.next) << b.name << " " << l.name;
            EXPECT_EQ(spent(), (uint64_t)l.cycles) << b.name << " " << l.name;
            EXPECT_TRUE(handler_ran()) << b.name << " " << l.name;
        }
    }
}

// Taken BNE reaches START + 3, below the budget START + 4. The handler is not called, the budget
// is unchanged and not even a catch-up entry is logged.
TEST_F(Cpu, BlockEndBelowTheBudgetMakesNoHandlerCall) {
    place(0x0300, {0xD0, 0x02});  // BNE, taken: 3 cycles
    zivek_cpu.budget = START + 4;  // not reached yet
    EXPECT_EQ(run_at(0x0300), 1);
    EXPECT_EQ(zivek_cpu.budget, START + 4);
    EXPECT_TRUE(standin.log.empty());
    EXPECT_EQ(zivek_cpu.pc, 0x0304);

    // Without SetUp, cycles are START + 3 and z is still 0, so BEQ is not taken and costs 2. START
    // + 5 equals the budget, so reaching the budget exactly is enough to call the handler.
    zivek_cpu.budget = START + 5;  // reached exactly by the next 2-cycle branch
    place(0x0304, {0xF0, 0x02});   // BEQ, not taken
    EXPECT_EQ(run_at(0x0304), 1);
    EXPECT_TRUE(handler_ran());
}

TEST_F(Cpu, BlockEndsAndOtherInstructions) {
    // One instruction with whether it ends a block, the pc it leaves and its cost.
    struct Case {
        const char *name;
        std::initializer_list<uint8_t> code;
        int result;
        uint16_t next;
        int cycles;
    };
    // Stack from $01FC: RTS returns to $5501, RTI pulls status $00 and
    // returns to $0455. The IRQ/BRK vector points at $9000.
    const Case cases[] = {
        {"JMP abs", {0x4C, 0x34, 0x12}, 1, 0x1234, 3},
        {"JMP (ind)", {0x6C, 0x50, 0x00}, 1, 0x2345, 5},
        {"JSR", {0x20, 0x00, 0x07}, 1, 0x0700, 6},
        {"RTS", {0x60}, 1, 0x5501, 6},
        {"RTI", {0x40}, 1, 0x0455, 6},
        {"BRK", {0x00, 0xFF}, 1, 0x9000, 7},
        {"illegal $02", {0x02}, 1, 0x0301, 2},
        {"LDA #$00", {0xA9, 0x00}, 0, 0x0302, 2},
        {"STA $10", {0x85, 0x10}, 0, 0x0302, 3},
        {"INC $0400", {0xEE, 0x00, 0x04}, 0, 0x0303, 6},
        {"LDA $2002", {0xAD, 0x02, 0x20}, 0, 0x0303, 4},
        {"PHA", {0x48}, 0, 0x0301, 3},
        {"PLP", {0x28}, 0, 0x0301, 4},
        {"TXS", {0x9A}, 0, 0x0301, 2},
        {"NOP", {0xEA}, 0, 0x0301, 2},
        {"CLI", {0x58}, 0, 0x0301, 2},
    };
    // Traces: RTS pulls $00, $55 from $01FC and returns to $5500 + 1. RTI pulls status $00, then
    // $55 and $04. JMP ($0050) reads $2345. BRK uses the vector at $FFFE.
    for (const Case &c : cases) {
        SetUp();
        // With budget 0, any budget check calls the handler, so a budget still 0 afterwards proves
        // no check happened.
        zivek_cpu.budget = 0;
        zivek_cpu.s = 0xFB;
        place(0x01FC, {0x00, 0x55, 0x04});
        place(0x0050, {0x45, 0x23});
        place(0xFFFE, {0x00, 0x90});
        place(0x0300, c.code);
        zivek_cpu.x = 0xFD;
        EXPECT_EQ(run_at(0x0300), c.result) << c.name;
        EXPECT_EQ(zivek_cpu.pc, c.next) << c.name;
        EXPECT_EQ(spent(), (uint64_t)c.cycles) << c.name;
        // Only block ends make the budget check.
        if (c.result) {
            EXPECT_TRUE(handler_ran()) << c.name;
        } else {
            EXPECT_EQ(zivek_cpu.budget, 0u) << c.name;
        }
    }
}

// The taken branch's successor is $0312. It is pushed high byte first, $03 at $01FD and then $12
// at $01FC, and pc becomes the vector at $FFFA, $C100.
TEST_F(Cpu, BlockEndLeavesThePcTheHandlerWrote) {
    // An NMI latched during the budget check is entered there: the branch
    // successor is pushed and pc is the NMI handler's.
    place(0xFFFA, {0x00, 0xC1});
    place(0x0300, {0xD0, 0x10});  // BNE, taken
    zivek_cpu.budget = 0;
    standin.nmi_at = 0;
    EXPECT_EQ(run_at(0x0300), 1);
    EXPECT_EQ(zivek_cpu.pc, 0xC100);
    EXPECT_EQ(zivek_memory.ram[0x01FD], 0x03);
    EXPECT_EQ(zivek_memory.ram[0x01FC], 0x12);
    EXPECT_EQ(zivek_cpu.nmi_pending, 0);

    // A stop leaves pc at the successor.
    SetUp();
    place(0x0300, {0x20, 0x00, 0x07});  // JSR $0700
    zivek_cpu.budget = 0;
    zivek_cpu.stop = 1;
    EXPECT_EQ(run_at(0x0300), 1);
    EXPECT_EQ(zivek_cpu.pc, 0x0700);
}

// ---------------------------------------------------------------------------
// Arithmetic, flags and the stack.
// ---------------------------------------------------------------------------

TEST_F(Cpu, AdcSbcIgnoreDecimalFlag) {
    // An immediate ADC or SBC with its inputs and expected result and flags.
    struct Case {
        const char *name;
        uint8_t opcode;  // ADC # or SBC #
        uint8_t a, m, c;
        uint8_t result, c_out, v, n, z;
    };
    // Traces: $50 + $50 = $A0, where two positives give a negative, so v = 1. $D0 + $90 = $160
    // keeps $60 with carry 1 and v 1. SBC with carry 1 adds the complement: $50 + $0F + 1 = $60
    // with carry 0. $05 - $03 with carry 0 also subtracts one more, giving $01.
    const Case cases[] = {
        {"ADC $09 + $01", 0x69, 0x09, 0x01, 0, 0x0A, 0, 0, 0, 0},
        {"ADC $50 + $50", 0x69, 0x50, 0x50, 0, 0xA0, 0, 1, 1, 0},
        {"ADC $FF + $01", 0x69, 0xFF, 0x01, 0, 0x00, 1, 0, 0, 1},
        {"ADC $80 + $80", 0x69, 0x80, 0x80, 0, 0x00, 1, 1, 0, 1},
        {"ADC $7F + $00 + C", 0x69, 0x7F, 0x00, 1, 0x80, 0, 1, 1, 0},
        {"ADC $D0 + $90", 0x69, 0xD0, 0x90, 0, 0x60, 1, 1, 0, 0},
        {"SBC $50 - $F0", 0xE9, 0x50, 0xF0, 1, 0x60, 0, 0, 0, 0},
        {"SBC $50 - $B0", 0xE9, 0x50, 0xB0, 1, 0xA0, 0, 1, 1, 0},
        {"SBC $10 - $01 (no decimal adjust)", 0xE9, 0x10, 0x01, 1, 0x0F, 1, 0, 0, 0},
        {"SBC $05 - $03 borrow", 0xE9, 0x05, 0x03, 0, 0x01, 1, 0, 0, 0},
        {"SBC $00 - $01", 0xE9, 0x00, 0x01, 1, 0xFF, 0, 0, 1, 0},
    };
    for (const Case &k : cases) {
        // Each row runs with d clear and set. Results must match, and d itself must be left as it
        // was.
        for (uint8_t d = 0; d < 2; d++) {
            SetUp();
            zivek_cpu.a = k.a;
            zivek_cpu.c = k.c;
            zivek_cpu.d = d;
            place(0x0300, {k.opcode, k.m});
            EXPECT_EQ(run_at(0x0300), 0);
            EXPECT_EQ(zivek_cpu.a, k.result) << k.name << " d=" << (int)d;
            EXPECT_EQ(zivek_cpu.c, k.c_out) << k.name;
            EXPECT_EQ(zivek_cpu.v, k.v) << k.name;
            EXPECT_EQ(zivek_cpu.n, k.n) << k.name;
            EXPECT_EQ(zivek_cpu.z, k.z) << k.name;
            EXPECT_EQ(zivek_cpu.d, d) << k.name;
            EXPECT_EQ(spent(), 2u) << k.name;
        }
    }
}

// n is set beforehand so the load must clear it as well as set z.
TEST_F(Cpu, LdaImmediateZero) {
    zivek_cpu.n = 1;
    place(0x0300, {0xA9, 0x00});
    EXPECT_EQ(run_at(0x0300), 0);
    EXPECT_EQ(zivek_cpu.a, 0);
    EXPECT_EQ(zivek_cpu.z, 1);
    EXPECT_EQ(zivek_cpu.n, 0);
    EXPECT_EQ(zivek_cpu.pc, 0x0302);
    EXPECT_EQ(spent(), 2u);
}

// The high byte comes from $1000, the start of the pointer's own page, not from $1100. $1100 holds
// $99 to catch a read from the wrong place.
TEST_F(Cpu, JmpIndirectStaysInThePointersPage) {
    place(0x0300, {0x6C, 0xFF, 0x10});  // JMP ($10FF)
    poke(0x10FF, 0x34);
    poke(0x1000, 0x12);
    poke(0x1100, 0x99);
    EXPECT_EQ(run_at(0x0300), 1);
    EXPECT_EQ(zivek_cpu.pc, 0x1234);

    // The same page rule applies when the pointer lies in ROM: $80FF pairs with $8000.
    place(0x0300, {0x6C, 0xFF, 0x80});  // JMP ($80FF), pointer in ROM
    poke(0x80FF, 0x78);
    poke(0x8000, 0x56);
    poke(0x8100, 0x99);
    run_at(0x0300);
    EXPECT_EQ(zivek_cpu.pc, 0x5678);
}

// PHA with s = $00 writes $0100 and leaves s at $FF. PLA then increments s back to $00 and reads
// $0100. Together they cost 3 + 4 = 7.
TEST_F(Cpu, StackWrapsWithinPageOne) {
    zivek_cpu.s = 0x00;
    zivek_cpu.a = 0x5A;
    place(0x0300, {0x48});  // PHA
    run_at(0x0300);
    EXPECT_EQ(zivek_memory.ram[0x0100], 0x5A);
    EXPECT_EQ(zivek_cpu.s, 0xFF);

    zivek_cpu.a = 0;
    place(0x0301, {0x68});  // PLA with s = $FF reads $0100
    run_at(0x0301);
    EXPECT_EQ(zivek_cpu.a, 0x5A);
    EXPECT_EQ(zivek_cpu.s, 0x00);
    EXPECT_EQ(zivek_cpu.z, 0);
    EXPECT_EQ(spent(), 7u);

    // JSR at $0300 pushes $03 then $02; with s = $00 they wrap.
    place(0x0300, {0x20, 0x00, 0x07});
    run_at(0x0300);
    EXPECT_EQ(zivek_memory.ram[0x0100], 0x03);
    EXPECT_EQ(zivek_memory.ram[0x01FF], 0x02);
    EXPECT_EQ(zivek_cpu.s, 0xFE);
    EXPECT_EQ(zivek_cpu.pc, 0x0700);

    place(0x0700, {0x60});  // RTS back to $0303
    run_at(0x0700);
    EXPECT_EQ(zivek_cpu.pc, 0x0303);
    EXPECT_EQ(zivek_cpu.s, 0x00);
}

// BRK pushes $0402, skipping the byte after the opcode, then the status. $39 is $30 plus d ($08)
// plus c ($01). It then sets i and jumps through $FFFE.
TEST_F(Cpu, BrkAndRtiStatusBits) {
    place(0xFFFE, {0x00, 0x90});
    place(0x0400, {0x00, 0xEA});  // BRK
    zivek_cpu.d = 1;
    zivek_cpu.c = 1;
    zivek_cpu.i = 0;
    EXPECT_EQ(run_at(0x0400), 1);
    EXPECT_EQ(zivek_memory.ram[0x01FD], 0x04);
    EXPECT_EQ(zivek_memory.ram[0x01FC], 0x02);
    EXPECT_EQ(zivek_memory.ram[0x01FB], 0x39);  // bits 5 and 4 set, d, c
    EXPECT_EQ(zivek_cpu.s, 0xFA);
    EXPECT_EQ(zivek_cpu.i, 1);
    EXPECT_EQ(zivek_cpu.d, 1);
    EXPECT_EQ(zivek_cpu.pc, 0x9000);
    EXPECT_EQ(spent(), 7u);

    // d and c are cleared so that only RTI's pull can restore them. i returns to 0 because it was
    // 0 in the pushed status. The total is 7 + 6 = 13.
    zivek_cpu.d = 0;
    zivek_cpu.c = 0;
    place(0x9000, {0x40});  // RTI
    EXPECT_EQ(run_at(0x9000), 1);
    EXPECT_EQ(zivek_cpu.pc, 0x0402);
    EXPECT_EQ(zivek_cpu.s, 0xFD);
    EXPECT_EQ(zivek_cpu.i, 0);
    EXPECT_EQ(zivek_cpu.d, 1);
    EXPECT_EQ(zivek_cpu.c, 1);
    EXPECT_EQ(spent(), 13u);
}

TEST_F(Cpu, PhpPlpStatusBits) {
    // A status byte placed on the stack and the six flags PLP must take from it.
    struct Case {
        uint8_t pulled;
        uint8_t c, z, i, d, v, n;
    };
    // Traces: $CF sets all six flags with bits 4 and 5 clear. $81 sets only n (bit 7) and c (bit
    // 0). $30 has only bits 4 and 5 and clears every flag.
    const Case pulls[] = {
        {0xFF, 1, 1, 1, 1, 1, 1},
        {0x30, 0, 0, 0, 0, 0, 0},
        {0xCF, 1, 1, 1, 1, 1, 1},
        {0x81, 1, 0, 0, 0, 0, 1},
    };
    for (const Case &k : pulls) {
        SetUp();
        ZivekCpu &cpu = zivek_cpu;
        // Each flag starts as the inverse of its expected value, so each one must actually be
        // written by the pull.
        cpu.c = !k.c, cpu.z = !k.z, cpu.i = !k.i, cpu.d = !k.d, cpu.v = !k.v, cpu.n = !k.n;
        cpu.s = 0xFC;
        zivek_memory.ram[0x01FD] = k.pulled;
        place(0x0300, {0x28});  // PLP
        run_at(0x0300);
        EXPECT_EQ(cpu.c, k.c) << (int)k.pulled;
        EXPECT_EQ(cpu.z, k.z) << (int)k.pulled;
        EXPECT_EQ(cpu.i, k.i) << (int)k.pulled;
        EXPECT_EQ(cpu.d, k.d) << (int)k.pulled;
        EXPECT_EQ(cpu.v, k.v) << (int)k.pulled;
        EXPECT_EQ(cpu.n, k.n) << (int)k.pulled;
        EXPECT_EQ(cpu.s, 0xFD);

        // PHP pushes the same flags back with bits 4 and 5 set.
        place(0x0301, {0x08});
        run_at(0x0301);
        // PHP pushes to $01FD again, so $CF comes back as $FF and $81 as $B1. PLP and PHP together
        // cost 4 + 3 = 7.
        EXPECT_EQ(zivek_memory.ram[0x01FD], (uint8_t)(k.pulled | 0x30)) << (int)k.pulled;
        EXPECT_EQ(spent(), 7u);
    }
}

// ---------------------------------------------------------------------------
// Fetching opcodes and operands by their own addresses.
// ---------------------------------------------------------------------------

TEST_F(Cpu, FetchTakesEachByteByItsOwnAddress) {
    // Code placed across a memory boundary, the pc and A it must produce, and how many register
    // reads it needs.
    struct Case {
        const char *name;
        uint16_t at;
        std::initializer_list<uint8_t> code;  // placed from `at`, up to where it can be
        uint16_t next;
        uint8_t a;  // A after the load
        int bus_reads;
    };
    // Traces: at $1FFE the high operand byte comes from register $2000 ($03), so LDA $0300 loads
    // $5A. At $07FE the high byte comes from $0800 = $0000 ($11), and LDA $1100 reads $0100 ($3C).
    // At $FFFF the operand comes from $0000 and pc wraps to $0001.
    const Case cases[] = {
        // LDA $0300 with the high operand byte read from $2000 (the stand-in
        // answers $03).
        {"3 bytes at $1FFE", 0x1FFE, {0xAD, 0x00}, 0x2001, 0x5A, 1},
        {"2 bytes at $1FFF", 0x1FFF, {0xA9}, 0x2001, 0x03, 1},
        // RAM: $0800 is $0000 again. LDA $1100 reads $0100 ($3C).
        {"2 bytes at $07FF", 0x07FF, {0xA9}, 0x0801, 0x11, 0},
        {"3 bytes at $07FE", 0x07FE, {0xAD, 0x00}, 0x0801, 0x3C, 0},
        {"2 bytes at $7FFF", 0x7FFF, {0xA9}, 0x8001, 0x66, 0},
        // PRG: $A000 ($03) comes from its own page, not after $9FFF's.
        {"2 bytes at $9FFF", 0x9FFF, {0xA9}, 0xA001, 0x03, 0},
        {"3 bytes at $9FFE", 0x9FFE, {0xAD, 0x00}, 0xA001, 0x5A, 0},
        {"2 bytes at $FFFF", 0xFFFF, {0xA9}, 0x0001, 0x11, 0},
        {"3 bytes at $FFFE", 0xFFFE, {0xAD, 0x00}, 0x0001, 0x3C, 0},
        {"code in work RAM", 0x6100, {0xA9, 0x22}, 0x6102, 0x22, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        zivek_memory.prg_page[1] = prg + 8192 * 3;  // $A000 is not contiguous with $9FFF
        zivek_memory.prg_page[3] = prg + 8192 * 1;
        // Any operand fetched from $2000 reads $03.
        standin.ppu_read_value = 0x03;
        place(c.at, c.code);
        // These data cells are written after place; none of them overlaps any row's code.
        zivek_memory.ram[0x0000] = 0x11;
        zivek_memory.ram[0x0100] = 0x3C;
        zivek_memory.ram[0x0300] = 0x5A;
        poke(0x8000, 0x66);
        poke(0xA000, 0x03);
        EXPECT_EQ(run_at(c.at), 0) << c.name;
        EXPECT_EQ(zivek_cpu.pc, c.next) << c.name;
        EXPECT_EQ(zivek_cpu.a, c.a) << c.name;
        std::vector<StandinAccess> log = accesses();
        EXPECT_EQ((int)log.size(), c.bus_reads) << c.name;
        // When a row reads a register, its first read is the operand at $2000.
        if (c.bus_reads && !log.empty()) {
            EXPECT_EQ(log[0].address, 0x2000) << c.name;
        }
    }
}

// Nothing is placed: the opcode itself comes from register $2000, so NOP costs exactly one
// register read.
TEST_F(Cpu, FetchFromRegistersReadsOnlyTheInstructionsBytes) {
    // The stand-in answers every picture-unit read with $EA (NOP): one read.
    standin.ppu_read_value = 0xEA;
    EXPECT_EQ(run_at(0x2000), 0);
    EXPECT_EQ(zivek_cpu.pc, 0x2001);
    EXPECT_EQ(accesses().size(), 1u);

    // With $A9 (LDA #) the operand is read too: two reads, A = $A9.
    standin_reset();
    standin.ppu_read_value = 0xA9;
    run_at(0x3FFE);
    EXPECT_EQ(zivek_cpu.a, 0xA9);
    EXPECT_EQ(zivek_cpu.pc, 0x4000);
    std::vector<StandinAccess> log = accesses();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].address, 0x3FFE);
    EXPECT_EQ(log[1].address, 0x3FFF);
}

// ---------------------------------------------------------------------------
// Illegal opcodes.
// ---------------------------------------------------------------------------

const uint8_t official[151] = {
    0x00, 0x01, 0x05, 0x06, 0x08, 0x09, 0x0A, 0x0D, 0x0E, 0x10, 0x11, 0x15, 0x16, 0x18, 0x19, 0x1D,
    0x1E, 0x20, 0x21, 0x24, 0x25, 0x26, 0x28, 0x29, 0x2A, 0x2C, 0x2D, 0x2E, 0x30, 0x31, 0x35, 0x36,
    0x38, 0x39, 0x3D, 0x3E, 0x40, 0x41, 0x45, 0x46, 0x48, 0x49, 0x4A, 0x4C, 0x4D, 0x4E, 0x50, 0x51,
    0x55, 0x56, 0x58, 0x59, 0x5D, 0x5E, 0x60, 0x61, 0x65, 0x66, 0x68, 0x69, 0x6A, 0x6C, 0x6D, 0x6E,
    0x70, 0x71, 0x75, 0x76, 0x78, 0x79, 0x7D, 0x7E, 0x81, 0x84, 0x85, 0x86, 0x88, 0x8A, 0x8C, 0x8D,
    0x8E, 0x90, 0x91, 0x94, 0x95, 0x96, 0x98, 0x99, 0x9A, 0x9D, 0xA0, 0xA1, 0xA2, 0xA4, 0xA5, 0xA6,
    0xA8, 0xA9, 0xAA, 0xAC, 0xAD, 0xAE, 0xB0, 0xB1, 0xB4, 0xB5, 0xB6, 0xB8, 0xB9, 0xBA, 0xBC, 0xBD,
    0xBE, 0xC0, 0xC1, 0xC4, 0xC5, 0xC6, 0xC8, 0xC9, 0xCA, 0xCC, 0xCD, 0xCE, 0xD0, 0xD1, 0xD5, 0xD6,
    0xD8, 0xD9, 0xDD, 0xDE, 0xE0, 0xE1, 0xE4, 0xE5, 0xE6, 0xE8, 0xE9, 0xEA, 0xEC, 0xED, 0xEE, 0xF0,
    0xF1, 0xF5, 0xF6, 0xF8, 0xF9, 0xFD, 0xFE,
};

// The lookup table is built first. The count of 151 checks that the official list has no
// duplicates.
TEST_F(Cpu, ExactlyTheUndocumentedOpcodesAreIllegal) {
    bool is_official[256] = {};
    for (uint8_t op : official) is_official[op] = true;
    int documented = 0;
    for (bool b : is_official) documented += b;
    ASSERT_EQ(documented, 151);
    int illegal = 0;
    // The operand bytes $00 $04 point multi-byte instructions at $0400 in RAM, so no opcode
    // reaches a register or ROM.
    for (int op = 0; op < 256; op++) {
        SetUp();
        place(0x0300, {(uint8_t)op, 0x00, 0x04});
        int32_t before = zivek_illegal_count;
        int result = run_at(0x0300);
        // SetUp left the count at 1000, but each report still adds exactly one, so the difference
        // marks an illegal opcode.
        bool reported = zivek_illegal_count == before + 1;
        EXPECT_EQ(reported, !is_official[op]) << "opcode " << op;
        if (reported) {
            illegal++;
            EXPECT_EQ(result, 1) << "opcode " << op;
            EXPECT_EQ(zivek_cpu.pc, 0x0301) << "opcode " << op;
            EXPECT_EQ(spent(), 2u) << "opcode " << op;
        }
    }
    // 105 illegal plus 151 official opcodes cover all 256.
    EXPECT_EQ(illegal, 105);
}

// Reports start from count 0. The bank printed for $8000 follows prg_bank[0], here 3.
TEST_F(Cpu, IllegalOpcodeReportAndLimit) {
    zivek_illegal_count = 0;
    zivek_memory.prg_bank[0] = 3;
    place(0x8000, {0x02});
    for (int k = 1; k <= 17; k++) {
        testing::internal::CaptureStderr();
        uint64_t before = zivek_cpu.cycles;
        EXPECT_EQ(run_at(0x8000), 1);
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(zivek_cpu.pc, 0x8001);
        EXPECT_EQ(zivek_cpu.cycles, before + 2);
        // The first 16 occurrences print a report, the 17th is silent, but the count still reaches
        // 17.
        if (k <= 16) {
            EXPECT_EQ(out, "zivek: illegal opcode $02 at $8000 (bank 3), treated as NOP\n") << "occurrence " << k;
        } else {
            EXPECT_EQ(out, "") << "occurrence " << k;
        }
    }
    EXPECT_EQ(zivek_illegal_count, 17);
}

TEST_F(Cpu, IllegalOpcodeReportDoesNotReadTheRegisterAgain) {
    // A register address that holds the opcode, the unit that answers it and the report it must
    // print.
    struct Case {
        uint16_t at;
        char unit;
        const char *report;
    };
    const Case cases[] = {
        {0x2002, 'P', "zivek: illegal opcode $02 at $2002 (bank 5), treated as NOP\n"},
        {0x4015, 'A', "zivek: illegal opcode $02 at $4015 (bank 6), treated as NOP\n"},
    };
    // Both units answer $02, which is illegal. A single logged read proves the report reuses the
    // fetched byte instead of reading the register again.
    for (const Case &c : cases) {
        SetUp();
        zivek_illegal_count = 0;
        // $2002 reports prg_bank[0] (5) and $4015 reports prg_bank[1] (6), so both banks are set.
        zivek_memory.prg_bank[0] = 5;
        zivek_memory.prg_bank[1] = 6;
        standin.ppu_read_value = 0x02;
        standin.apu_status = 0x02;
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_at(c.at), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
        std::vector<StandinAccess> log = accesses();
        ASSERT_EQ(log.size(), 1u) << "the opcode byte is read exactly once";
        EXPECT_EQ(log[0].unit, c.unit);
        EXPECT_EQ(log[0].address, c.at);
        EXPECT_EQ(zivek_cpu.pc, (uint16_t)(c.at + 1));
    }

    // From work RAM the report names the byte fetched through the bus.
    SetUp();
    zivek_illegal_count = 0;
    zivek_memory.prg_bank[1] = 7;
    place(0x6000, {0xFF});
    testing::internal::CaptureStderr();
    run_at(0x6000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zivek: illegal opcode $FF at $6000 (bank 7), treated as NOP\n");
}

}  // namespace
