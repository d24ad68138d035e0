// A bank function emitted in parts, entered where its parts do not start:
// the parts' ranges tile the window from its first address to its last,
// part 0 included below its first instruction; each part, called with a
// `pc` outside its range, hands it back to the function's loop (another
// part's address in the window) or to the run loop (outside the window),
// and with a `pc` of its range that is no entry, to the interpreter; and
// the function itself, entered at any address of its window that is no
// entry, returns to the interpreter. Every check is one call that returns:
// a part that would send its own address back to the loop is found at the
// part, before the function that would then call it for ever.
//
// The translation is the one the build made of the MMC1 fixture in parts of
// six instructions (xlat_gen_mmc1_parts); the parts are found again by
// analysing the same ROM the same way, and their functions by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xlat.h"
#include "xlat_text.h"
#include "zivek.h"

// The picture unit's call of the frontend; nothing here runs the units.
void frame_hook() {}

// The emitted parts' own results besides the function's (bank_support.h).
enum { PART_JUMP = 2, PART_DISPATCH = 3 };

namespace {

constexpr int PART_SIZE = 6;

XlRom fixture_rom() {
    std::ifstream in(PARTS_ROM, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string bytes = ss.str();
    std::vector<uint8_t> file(bytes.begin(), bytes.end());
    XlRom rom;
    std::string err;
    EXPECT_TRUE(xl_read_ines(file, rom, err)) << err;
    return rom;
}

typedef int (*PartFunction)(ZivekCpu *cpu, int how);

// `int NAME(ZivekCpu *, int)` by its mangled name.
PartFunction part_function(const std::string &name) {
    std::string symbol = "_Z" + std::to_string(name.size()) + name + "P8ZivekCpui";
    return (PartFunction)dlsym(RTLD_DEFAULT, symbol.c_str());
}

const char *result_name(int r) {
    switch (r) {
    case BANK_REDISPATCH: return "BANK_REDISPATCH";
    case BANK_INTERPRET: return "BANK_INTERPRET";
    case PART_JUMP: return "XL_PART_JUMP";
    case PART_DISPATCH: return "XL_PART_DISPATCH";
    default: return "?";
    }
}

struct Translation {
    XlRom rom;
    XlProgram program;
    std::vector<XlAnalysis> analyses;
};

const Translation &translation() {
    static Translation t = [] {
        Translation t;
        t.rom = fixture_rom();
        XlDesc none;
        std::string err;
        EXPECT_TRUE(xl_decode(t.rom, none, {}, 0, 0, t.program, err)) << err;
        for (const XlGraph &g : t.program.functions) t.analyses.push_back(xl_analyse(none, g, PART_SIZE));
        return t;
    }();
    return t;
}

// A CPU record with recognisable registers at `pc`; a call that returns
// to a loop must change nothing in it.
ZivekCpu record_at(uint16_t pc) {
    ZivekCpu cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.a = 0x11;
    cpu.x = 0x22;
    cpu.y = 0x33;
    cpu.s = 0xFD;
    cpu.i = 1;
    cpu.pc = pc;
    cpu.cycles = 123456;
    cpu.budget = ~0ull;
    return cpu;
}

}  // namespace

TEST(XlatParts, RangesTileTheWindow) {
    const Translation &t = translation();
    int split = 0, below_first = 0;
    for (size_t f = 0; f < t.program.functions.size(); f++) {
        const XlGraph &g = t.program.functions[f];
        const std::vector<XlPart> &parts = t.analyses[f].parts;
        SCOPED_TRACE(g.name);
        ASSERT_FALSE(parts.empty());
        split += parts.size() > 1;
        EXPECT_EQ(parts.front().lo, g.lo);
        EXPECT_EQ(parts.back().hi, g.hi);
        for (size_t p = 0; p + 1 < parts.size(); p++) EXPECT_EQ(parts[p + 1].lo, parts[p].hi + 1) << "part " << p;
        for (size_t p = 0; p < parts.size(); p++)
            for (size_t k = parts[p].first_step; k < parts[p].end_step; k++) {
                EXPECT_GE(t.analyses[f].steps[k].addr, parts[p].lo);
                EXPECT_LE(t.analyses[f].steps[k].addr, parts[p].hi);
            }
        const std::vector<XlStep> &steps = t.analyses[f].steps;
        below_first += parts.size() > 1 && !steps.empty() && steps.front().addr > g.lo;
    }
    // The fixture has split functions whose first instruction lies above
    // the window's first address.
    EXPECT_GE(split, 4);
    EXPECT_GE(below_first, 2);
}

TEST(XlatParts, EachPartEnteredFromOutsideItsRange) {
    const Translation &t = translation();
    int calls = 0, below_first = 0;
    for (size_t f = 0; f < t.program.functions.size(); f++) {
        const XlGraph &g = t.program.functions[f];
        const std::vector<XlPart> &parts = t.analyses[f].parts;
        if (parts.size() < 2) continue;
        SCOPED_TRACE(g.name);
        zivek_memory.prg_bank[g.window] = (uint8_t)g.bank;
        // Calls a part with `pc` and wants `want`, the record unchanged.
        auto enter = [&](size_t p, uint32_t pc, int want, const char *why) {
            PartFunction fn = part_function(g.name + "_part" + std::to_string(p));
            ASSERT_NE(fn, nullptr) << "no function for part " << p;
            ZivekCpu cpu = record_at((uint16_t)pc), before = cpu;
            int got = fn(&cpu, PART_DISPATCH);
            calls++;
            EXPECT_EQ(got, want) << "part " << p << " [" << xl_hex4(parts[p].lo) << ", " << xl_hex4(parts[p].hi)
                                 << "] entered at " << xl_hex4(pc) << " (" << why << "): " << result_name(got)
                                 << ", expected " << result_name(want);
            EXPECT_EQ(memcmp(&cpu, &before, sizeof cpu), 0) << "part " << p << " at " << xl_hex4(pc) << " changed the record";
        };
        uint16_t other_window = g.window ? 0x8000 : 0xC000;
        for (size_t p = 0; p < parts.size(); p++) {
            const XlPart &part = parts[p];
            // Outside the window: the run loop's.
            enter(p, other_window, BANK_REDISPATCH, "the other window");
            enter(p, 0x7FFF, BANK_REDISPATCH, "below $8000");
            enter(p, 0x0000, BANK_REDISPATCH, "internal RAM");
            // Another part's address: back to the function's loop.
            if (p > 0) enter(p, part.lo - 1u, PART_DISPATCH, "the last address of the part before");
            if (p > 0) enter(p, g.lo, PART_DISPATCH, "the window's first address");
            if (p + 1 < parts.size()) enter(p, part.hi + 1u, PART_DISPATCH, "the first address of the part after");
            if (p + 1 < parts.size()) enter(p, g.hi, PART_DISPATCH, "the window's last address");
            // Its own addresses that are no entry: the interpreter's.
            for (uint32_t a : {(uint32_t)part.lo, (uint32_t)part.hi})
                if (!g.is_entry((uint16_t)a)) enter(p, a, BANK_INTERPRET, "its own range, no entry");
        }
        // Part 0 below its first instruction, down to the window's start.
        const XlStep &first = t.analyses[f].steps.at(parts[0].first_step);
        if (first.addr > g.lo) {
            below_first++;
            for (uint32_t a : {(uint32_t)g.lo, (uint32_t)first.addr - 1u, (uint32_t)(g.lo + first.addr) / 2u})
                if (!g.is_entry((uint16_t)a)) enter(0, a, BANK_INTERPRET, "below part 0's first instruction");
        }
    }
    EXPECT_GE(below_first, 2);
    EXPECT_GT(calls, 100);
}

// The function as the run loop calls it, at the window's ends and at the
// ends of every part's range; at each address the part that the function's
// loop picks for it (the first whose range ends at or above it) is asked
// first, as a part that sends its own address back would make the
// function call it without end.
TEST(XlatParts, FunctionEnteredAtAddressesWithoutEntry) {
    const Translation &t = translation();
    int calls = 0;
    for (size_t f = 0; f < t.program.functions.size(); f++) {
        const XlGraph &g = t.program.functions[f];
        const std::vector<XlPart> &parts = t.analyses[f].parts;
        if (parts.size() < 2) continue;
        SCOPED_TRACE(g.name);
        BankFunction whole = game_bank_functions[g.bank * 2 + g.window];
        ASSERT_NE(whole, nullptr);
        std::vector<uint32_t> addrs = {g.lo, g.hi};
        for (const XlPart &part : parts) {
            addrs.push_back(part.lo);
            addrs.push_back(part.hi);
        }
        for (uint32_t a : addrs) {
            if (g.is_entry((uint16_t)a)) continue;
            size_t p = 0;
            while (p + 1 < parts.size() && a > parts[p].hi) p++;
            PartFunction fn = part_function(g.name + "_part" + std::to_string(p));
            ASSERT_NE(fn, nullptr) << "no function for part " << p;
            zivek_memory.prg_bank[g.window] = (uint8_t)g.bank;
            ZivekCpu cpu = record_at((uint16_t)a), before = cpu;
            int got = fn(&cpu, PART_DISPATCH);
            ASSERT_EQ(got, BANK_INTERPRET) << "part " << p << " at " << xl_hex4(a) << ": " << result_name(got)
                                           << "; the function would call it without end";
            EXPECT_EQ(whole(&cpu), BANK_INTERPRET) << "entered at " << xl_hex4(a);
            EXPECT_EQ(memcmp(&cpu, &before, sizeof cpu), 0) << "entered at " << xl_hex4(a);
            calls++;
        }
        ZivekCpu cpu = record_at(g.window ? 0x8000 : 0xC000);
        EXPECT_EQ(whole(&cpu), BANK_REDISPATCH);
    }
    EXPECT_GT(calls, 20);
}
