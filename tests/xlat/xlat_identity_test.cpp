// Recognising the supported release: the stand-in image, which carries
// every fact of the game description at its address, is accepted; the same
// image with one fact broken is refused with a message that names the fact.
// The program built without translated code (this build's game config)
// decides the same by the facts the tool wrote into the config.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ui.h"
#include "xlat.h"

namespace {

std::string slurp(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

XlDesc game_description() {
    XlDesc d;
    std::string err;
    EXPECT_TRUE(xl_parse_description(slurp(GAME_DESCRIPTION), d, err)) << err;
    return d;
}

XlRom standin() {
    std::string bytes = slurp(STANDIN_ROM);
    std::vector<uint8_t> file(bytes.begin(), bytes.end());
    XlRom rom;
    std::string err;
    EXPECT_TRUE(xl_read_ines(file, rom, err)) << err;
    return rom;
}

// The program's decision, by the game config of this build.
bool program_supports(const XlRom &rom) {
    return is_supported_release(rom.prg.data(), rom.prg.size(), rom.mapper, rom.crc);
}

size_t offset(int bank, uint16_t addr) { return (size_t)bank * 16384 + (addr & 0x3FFF); }

// Every fact the ROM fails, the hook facts after decoding.
std::vector<std::string> failures_of(const XlRom &rom, const XlDesc &d) {
    std::vector<std::string> failures;
    xl_check_rom_facts(rom, d, failures);
    if (!failures.empty()) return failures;
    XlProgram p;
    std::string err;
    EXPECT_TRUE(xl_decode(rom, d, {}, 0, 0, p, err)) << err;
    xl_check_hook_facts(d, p, failures);
    return failures;
}

}  // namespace

TEST(XlatIdentity, StandinIsRecognised) {
    XlDesc d = game_description();
    XlRom rom = standin();
    std::vector<std::string> failures = failures_of(rom, d);
    EXPECT_TRUE(failures.empty()) << failures[0];
    ASSERT_FALSE(build_has_translation()) << "the test tree is built without a ROM";
    EXPECT_TRUE(program_supports(rom));
    // The description states them all.
    EXPECT_GE(d.identities.size(), 10u);
    EXPECT_EQ(d.serials.size(), 7u);
    EXPECT_TRUE(d.hooks_named_by_code);
}

TEST(XlatIdentity, EachBrokenFactIsNamed) {
    XlDesc d = game_description();
    const XlRom good = standin();
    struct Broken {
        std::string what;  // part of the expected message
        int bank;
        uint16_t addr;
        uint8_t value;
    };
    std::vector<Broken> cases;
    // Every identity line: its first byte that is not "any".
    for (const XlIdentity &id : d.identities)
        for (size_t k = 0; k < id.bytes.size(); k++)
            if (!id.bytes[k].any) {
                const std::vector<uint8_t> &allowed = id.bytes[k].values;
                uint8_t v = allowed[0];
                while (std::find(allowed.begin(), allowed.end(), v) != allowed.end()) v++;
                cases.push_back({id.what, id.bank, (uint16_t)(id.addr + k), v});
                break;
            }
    // Every serial load: its third write's STA made an STX, its LSR A
    // before the fifth write a NOP.
    for (const XlSerial &s : d.serials) {
        char what[64];
        std::snprintf(what, sizeof what, "the serial load of $%04X in block $%04X", s.address, s.block);
        cases.push_back({what, 7, (uint16_t)(s.exits[2] - 3), 0x8E});
        cases.push_back({what, 7, (uint16_t)(s.exits[4] - 4), 0xEA});
    }
    // The patched instructions with another length or cycle count.
    cases.push_back({"the patched instruction at bank 6 $89A0", 6, 0x89A0, 0xA9});  // LDA #: 2 bytes
    cases.push_back({"the patched instruction at bank 7 $CB15", 7, 0xCB15, 0xDE});  // DEC abs,X: 7 cycles
    cases.push_back({"the marker gameplay at bank 7 $C9AC", 7, 0xC9AC, 0x02});     // no official opcode
    for (const Broken &b : cases) {
        SCOPED_TRACE(b.what);
        XlRom rom = good;
        ASSERT_NE(rom.prg[offset(b.bank, b.addr)], b.value);
        rom.prg[offset(b.bank, b.addr)] = b.value;
        std::vector<std::string> failures = failures_of(rom, d);
        ASSERT_FALSE(failures.empty()) << "accepted";
        bool named = false;
        for (const std::string &f : failures) named = named || f.find(b.what) != std::string::npos;
        EXPECT_TRUE(named) << failures[0];
        EXPECT_FALSE(program_supports(rom)) << "the program takes it for the supported release";
    }
}

// The facts in the game config are the tool's, byte for byte.
TEST(XlatIdentity, GameConfigCarriesTheToolsFacts) {
    XlDesc d = game_description();
    std::vector<XlReleaseFact> facts = xl_release_facts(d);
    EXPECT_EQ(game_release_mapper, d.mapper);
    EXPECT_EQ(game_prg_bank_count, d.prg_banks);
    ASSERT_EQ(game_release_fact_count, (int32_t)facts.size());
    for (size_t k = 0; k < facts.size(); k++) {
        const ZivekRomFact &c = game_release_facts[k];
        SCOPED_TRACE(facts[k].what);
        EXPECT_EQ(std::string(c.what), facts[k].what);
        EXPECT_EQ(c.bank, facts[k].bank);
        EXPECT_EQ(c.addr, facts[k].addr);
        ASSERT_EQ((size_t)c.length * 32, facts[k].sets.size());
        EXPECT_TRUE(std::equal(facts[k].sets.begin(), facts[k].sets.end(), c.sets));
    }
}

TEST(XlatIdentity, HookThatTheCodeDoesNotNameIsRefused) {
    XlDesc d = game_description();
    XlRom rom = standin();
    // Every JSR $F9C2 in the fixed bank is turned into a JSR $F9C0: the
    // invincible patch's address is then named only by the description.
    int changed = 0;
    for (size_t k = offset(7, 0xC000); k + 2 < rom.prg.size(); k++)
        if (rom.prg[k] == 0x20 && rom.prg[k + 1] == 0xC2 && rom.prg[k + 2] == 0xF9) {
            rom.prg[k + 1] = 0xC0;
            changed++;
        }
    ASSERT_GT(changed, 0);
    std::vector<std::string> failures = failures_of(rom, d);
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures[0].find("the patch of invincible at bank 7 $F9C2 is no block entry point"), std::string::npos)
        << failures[0];
}

TEST(XlatIdentity, OtherMapperAndSizeAreRefused) {
    XlDesc d = game_description();
    XlRom rom = standin();
    rom.mapper = 2;
    std::vector<std::string> failures = failures_of(rom, d);
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures[0], "the mapper is 2, not 1");
    EXPECT_FALSE(program_supports(rom));
    rom = standin();
    rom.prg.resize(rom.prg.size() * 2, 0x60);
    rom.banks = 16;
    failures = failures_of(rom, d);
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures[0], "the PRG data has 16 banks of 16 KiB, not 8");
    EXPECT_FALSE(program_supports(rom));
}
