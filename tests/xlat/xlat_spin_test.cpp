// Which loops the translating tool runs in rounds of one step: a table of
// small programs, each with the block end that closes its loop and what the
// analysis must find there; the emitted code calls the matching helper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xlat.h"

namespace {

// A 16 KiB NROM image with `code` at `at` and the reset vector there.
XlRom nrom_at(uint16_t at, const std::vector<uint8_t> &code) {
    // Mapper 0 with one 16 KiB bank mapped at $C000-$FFFF, so address `at` lands at offset at -
    // $C000. Every other byte is 0xFF.
    XlRom rom;
    rom.mapper = 0;
    rom.banks = 1;
    rom.prg.assign(16384, 0xFF);
    std::copy(code.begin(), code.end(), rom.prg.begin() + (at - 0xC000));
    // Writes `at`, low byte first, into all three vectors at $FFFA-$FFFF (offsets $3FFA-$3FFF), so
    // every vector leads to the code.
    for (int k = 0; k < 3; k++) {
        rom.prg[0x3FFA + 2 * k] = (uint8_t)(at & 0xFF);
        rom.prg[0x3FFB + 2 * k] = (uint8_t)(at >> 8);
    }
    // The checksum is taken over the finished image, vectors included.
    rom.crc = zivek_crc32(rom.prg.data(), rom.prg.size());
    return rom;
}

// The spin found at the chosen block end, and the C++ text emitted for its function.
struct Found {
    XlSpin spin;
    std::string code;
};

// The spin of the block end at `end` in the window-1 function.
Found analyse(uint16_t at, const std::vector<uint8_t> &code, uint16_t end) {
    const XlRom rom = nrom_at(at, code);
    XlDesc desc;
    XlProgram program;
    std::string err;
    // Decodes with an empty description. The code lies at $C000 or above, so it belongs to the
    // window-1 function.
    EXPECT_TRUE(xl_decode(rom, desc, {}, 0, 0, program, err)) << err;
    for (const XlGraph &g : program.functions) {
        if (g.window != 1) continue;
        const XlAnalysis a = xl_analyse(desc, g);
        // The first step whose address is the block end is taken. If no step ends there, the test
        // fails with a message and gets an empty result.
        for (const XlStep &s : a.steps)
            if (s.addr == end) return {s.spin, xl_emit_function(desc, g, a)};
    }
    ADD_FAILURE() << "no step at the block end";
    return {};
}

}  // namespace

TEST(XlatSpin, LoopsOfOneBlockThatChangeNothingButTheirCounter) {
    using K = XlSpinKind;
    struct Case {
        const char *what;
        uint16_t at;
        std::vector<uint8_t> code;
        uint16_t end;  // the block end that closes the loop
        K kind;
        unsigned cycles;
        char reg;
        int delta;
    };
    // cycles is the cost of one round of the loop. The page case is the first case moved to $C0FD:
    // its taken branch at $C0FF goes from page $C1 back to $C0, costing 7 cycles instead of 6.
    const Case cases[] = {
        {"LDA zp; BEQ back", 0xC000, {0xA5, 0x10, 0xF0, 0xFC}, 0xC002, K::Still, 6, 0, 0},
        {"JMP to itself", 0xC000, {0x4C, 0x00, 0xC0}, 0xC000, K::Still, 3, 0, 0},
        {"BNE to itself (Z never written)", 0xC000, {0xD0, 0xFE}, 0xC000, K::Still, 3, 0, 0},
        {"CMP abs,X with A and X never written", 0xC000, {0xDD, 0x00, 0x03, 0xF0, 0xFB}, 0xC003, K::Still, 7, 0, 0},
        {"ROM read, CLC and a transfer written before read", 0xC000,
         {0xAD, 0x00, 0xC1, 0x18, 0xAA, 0x8A, 0x90, 0xF8}, 0xC006, K::Still, 13, 0, 0},
        {"branch back across a page", 0xC0FD, {0xA5, 0x10, 0xF0, 0xFC}, 0xC0FF, K::Still, 7, 0, 0},
        {"DEY; BNE", 0xC000, {0x88, 0xD0, 0xFD}, 0xC001, K::Counter, 5, 'y', -1},
        {"DEX; BNE", 0xC000, {0xCA, 0xD0, 0xFD}, 0xC001, K::Counter, 5, 'x', -1},
        {"INX; BNE", 0xC000, {0xE8, 0xD0, 0xFD}, 0xC001, K::Counter, 5, 'x', 1},
        {"INY; BNE", 0xC000, {0xC8, 0xD0, 0xFD}, 0xC001, K::Counter, 5, 'y', 1},
        // Not loops whose rounds repeat themselves.
        {"DEY; BPL (the counter's flags, not BNE)", 0xC000, {0x88, 0x10, 0xFD}, 0xC001, K::None, 0, 0, 0},
        {"DEX; DEX; BNE", 0xC000, {0xCA, 0xCA, 0xD0, 0xFC}, 0xC002, K::None, 0, 0, 0},
        {"ADC reads the carry it writes", 0xC000, {0xA5, 0x10, 0x69, 0x01, 0xD0, 0xFA}, 0xC004, K::None, 0, 0, 0},
        {"a register read before the block writes it", 0xC000, {0xDD, 0x00, 0x03, 0xAA, 0xF0, 0xFA}, 0xC004,
         K::None, 0, 0, 0},
        {"another block end inside the loop", 0xC000, {0xF0, 0x02, 0xA5, 0x10, 0x4C, 0x00, 0xC0}, 0xC004, K::None,
         0, 0, 0},
        {"a register read through the bus", 0xC000, {0x2C, 0x02, 0x20, 0x10, 0xFB}, 0xC003, K::None, 0, 0, 0},
        {"a write to RAM", 0xC000, {0xA5, 0x10, 0x85, 0x11, 0xF0, 0xFA}, 0xC004, K::None, 0, 0, 0},
        {"a read with a page-cross term", 0xC000, {0xBD, 0x10, 0x02, 0xF0, 0xFB}, 0xC003, K::None, 0, 0, 0},
        {"a read through a pointer", 0xC000, {0xB1, 0x10, 0xF0, 0xFC}, 0xC002, K::None, 0, 0, 0},
        {"the stack", 0xC000, {0x48, 0x68, 0xF0, 0xFC}, 0xC002, K::None, 0, 0, 0},
        // JMP $C005 at $C000 enters the loop $C003-$C007 at its NOP.
        {"a way in after the loop's start", 0xC000, {0x4C, 0x05, 0xC0, 0xA5, 0x10, 0xEA, 0xF0, 0xFB}, 0xC006, K::None,
         0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Found f = analyse(c.at, c.code, c.end);
        EXPECT_EQ(f.spin.kind, c.kind);
        // A loop with no spin kind must emit no spin helper call at all.
        if (c.kind == K::None) {
            EXPECT_EQ(f.code.find("xl_spin_"), std::string::npos);
            continue;
        }
        EXPECT_EQ(f.spin.cycles, c.cycles);
        EXPECT_EQ(f.spin.reg, c.reg);
        EXPECT_EQ(f.spin.delta, c.delta);
        // The expected call is rebuilt from the case. For "DEY; BNE" it is xl_spin_count_y(rec,
        // cpu, 5, -1); while a Still loop passes only its cycle count.
        const std::string call = c.kind == K::Still
                                     ? "xl_spin_still(rec, cpu, " + std::to_string(c.cycles) + ");"
                                     : std::string("xl_spin_count_") + c.reg + "(rec, cpu, " +
                                           std::to_string(c.cycles) + ", " + std::to_string(c.delta) + ");";
        EXPECT_NE(f.code.find(call), std::string::npos) << call;
    }
}
