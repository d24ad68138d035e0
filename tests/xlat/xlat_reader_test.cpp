// The translating tool's readers on damaged input: the iNES reader, the game
// description and the trace file. Every bad input gives a clear error (or,
// for trace lines, is skipped) and nothing reads past the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "xlat.h"

namespace {

// Builds an iNES image: the "NES" magic and 0x1A, the PRG unit count in byte 4, flags in bytes 6
// and 7, bytes 8 and 9 as given, then `body` bytes. The count is cast to one byte, so every caller
// passes at most 0xFF.
std::vector<uint8_t> ines(int prg_units, uint8_t flags6, uint8_t flags7, size_t body, uint8_t byte8 = 0,
                          uint8_t byte9 = 0) {
    // Header bytes 10 to 15 stay zero from this fill, because only the first ten header bytes are
    // copied over it.
    std::vector<uint8_t> f(16 + body, 0);
    const uint8_t head[10] = {'N', 'E', 'S', 0x1A, (uint8_t)prg_units, 0, flags6, flags7, byte8, byte9};
    std::copy(head, head + 10, f.begin());
    // The pattern differs from bank to bank, so a reader that takes the PRG from the wrong offset
    // fails the byte compare. Byte 0 is 0, while byte 16384 is (16384*7 + 1) mod 256 = 1.
    for (size_t k = 0; k < body; k++) f[16 + k] = (uint8_t)(k * 7 + k / 16384);
    return f;
}

}  // namespace

// Each case must be refused, and its error must contain the given phrase. Matching a phrase rather
// than the whole message leaves the rest of the wording free to change.
TEST(XlatRomReader, BadFiles) {
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        const char *error;
    };
    // A valid one-bank image except for the fourth magic byte, so only the magic check can refuse
    // it.
    std::vector<uint8_t> bad_magic = ines(1, 0, 0, 16384);
    bad_magic[3] = 0x1B;
    // A PRG unit is 16384 bytes, and flags6 bit 2 (0x04) puts a 512-byte trainer before the PRG.
    // So 300 bytes cannot hold even the trainer, and 16384 bytes leave only 15872 for the bank.
    // Flags7 0x08 marks NES 2.0, where byte 8 adds high mapper bits: flags6 0x10 with byte 8 0x01
    // gives mapper 257. With count 0xFF and byte 9's low nibble 0x0F, the header names far more
    // PRG than the 16 KiB body.
    const Case cases[] = {
        {"empty", {}, "not an iNES file"},
        {"15 bytes", std::vector<uint8_t>(15, 'N'), "not an iNES file"},
        {"wrong magic", bad_magic, "not an iNES file"},
        {"no PRG", ines(0, 0, 0, 16384), "names no PRG data"},
        {"header only", ines(1, 0, 0, 0), "shorter than its PRG data"},
        {"one byte short", ines(2, 0, 0, 32767), "shorter than its PRG data"},
        {"trainer missing", ines(1, 0x04, 0, 300), "shorter than its PRG data"},
        {"trainer eats the PRG", ines(1, 0x04, 0, 16384), "shorter than its PRG data"},
        // NES 2.0 with the largest PRG count the header can name.
        {"oversized NES 2.0 count", ines(0xFF, 0, 0x08, 16384, 0, 0x0F), "shorter than its PRG data"},
        {"mapper 4", ines(1, 0x40, 0, 16384), "mapper 4 is not supported"},
        {"NES 2.0 mapper 257", ines(1, 0x10, 0x08, 16384, 0x01), "mapper 257 is not supported"},
    };
    for (const Case &c : cases) {
        // A fresh ROM and error string per case, so no earlier case's result can satisfy the
        // checks.
        XlRom rom;
        std::string err;
        EXPECT_FALSE(xl_read_ines(c.file, rom, err)) << c.what;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    }
}

// Flags6 0x14 sets the trainer bit and mapper 1. The body holds 512 trainer bytes, 32768 PRG
// bytes, 8192 more and 5 trailing bytes, 41477 in all.
TEST(XlatRomReader, TakesPrgAfterTrainerAndIgnoresMore) {
    // A trainer, two PRG banks, then CHR and trailing bytes that are not PRG.
    std::vector<uint8_t> f = ines(2, 0x14, 0, 512 + 32768 + 8192 + 5);
    XlRom rom;
    std::string err;
    ASSERT_TRUE(xl_read_ines(f, rom, err)) << err;
    EXPECT_EQ(rom.mapper, 1);
    EXPECT_EQ(rom.banks, 2);
    ASSERT_EQ(rom.prg.size(), 32768u);
    // The PRG must start right after the trainer, at file offset 16 + 512 = 528. The pattern from
    // ines() makes a copy shifted by even one byte differ.
    EXPECT_TRUE(std::equal(rom.prg.begin(), rom.prg.end(), f.begin() + 16 + 512));
    // The checksum covers only the PRG, not the header, the trainer or anything after the PRG.
    EXPECT_EQ(rom.crc, zivek_crc32(f.data() + 16 + 512, 32768));
    // A plain iNES header whose bytes 8 to 15 hold junk keeps mapper 2.
    std::vector<uint8_t> g = ines(1, 0x20, 0, 16384, 0xFF, 0xFF);
    // Flags6 0x20 gives mapper 2 in its high nibble. Bytes 8 and 9 hold 0xFF, but flags7 lacks the
    // NES 2.0 mark, so byte 8 must add no mapper bits. The same rom object is read into again, so
    // mapper and banks must be overwritten.
    ASSERT_TRUE(xl_read_ines(g, rom, err)) << err;
    EXPECT_EQ(rom.mapper, 2);
    EXPECT_EQ(rom.banks, 1);
}

TEST(XlatDescriptionReader, BadLines) {
    struct Case {
        const char *text, *error;
    };
    const std::string head = "mapper 1\nprg_banks 8\n";
    // Numbers too large for any integer type, such as a 23-digit prg_banks, and numbers with
    // trailing junk, such as 8x, must be refused rather than wrapped or cut short.
    const Case cases[] = {
        {"mapper 1\nprg_banks 8\nfrobnicate 3\n", "line 3: unknown keyword frobnicate"},
        {"mapper 9\n", "line 1: mapper takes a number from 0 to 3"},
        {"mapper\n", "line 1: mapper takes"},
        {"mapper 1 2\n", "line 1: mapper takes"},
        {"prg_banks 100000\n", "line 1: prg_banks takes a number from 1 to 256"},
        {"prg_banks 99999999999999999999999\n", "line 1: prg_banks takes"},
        {"prg_banks $\n", "line 1: prg_banks takes"},
        {"prg_banks 8x\n", "line 1: prg_banks takes"},
        {"mapper 1\n", "line 1: the description ends without naming prg_banks"},
        {"", "line 1: the description ends without naming prg_banks"},
        {"prg_banks 8\nprg_banks 8\n", "line 2: prg_banks given twice (first at line 1)"},
        {"prg_banks 8\nfunction 9 0 run_x\n", "line 2: function run_x names bank 9, but prg_banks 8 (line 1) numbers the banks 0 to 7"},
        // prg_banks may follow the lines it bounds.
        {"function 8 0 run_x\nprg_banks 8\n", "line 1: function run_x names bank 8, but prg_banks 8 (line 2)"},
        {"prg_banks 8\nentry 8 $8000\n", "line 2: entry names bank 8"},
        {"prg_banks 8\ninterpret 9 $8000\n", "line 2: interpret names bank 9"},
        {"prg_banks 8\ntarget $8000 2 8\n", "line 2: target names bank 8"},
        {"prg_banks 8\nidentity 8 $8000 \"x\" 00\n", "line 2: identity names bank 8"},
        {"prg_banks 8\nfunction 1 2 run_x\n", "line 2: function takes"},
        {"prg_banks 8\nfunction 1 0 9run\n", "line 2: function name must be a C identifier"},
        {"prg_banks 8\nfunction 1 0 run-x\n", "line 2: function name must be a C identifier"},
        {"prg_banks 8\nfunction 1 0 a\nfunction 1 0 b\n", "line 3: function listed twice: bank 1, window 0 has a (line 2)"},
        {"prg_banks 8\nfunction 1 0 a\nfunction 2 0 a\n", "line 3: function listed twice: a serves bank 1, window 0 (line 2)"},
        // Function names and cheat ids that would break the generated code.
        {"prg_banks 8\nfunction 3 0 int\n", "line 2: function name int is a C++ keyword"},
        {"prg_banks 8\nfunction 3 0 and\n", "line 2: function name and is a C++ keyword"},
        {"prg_banks 8\nfunction 3 0 main\n", "line 2: function name main is a name that C++"},
        {"prg_banks 8\nfunction 3 0 uint8_t\n", "line 2: function name uint8_t is a name that C++"},
        {"prg_banks 8\nfunction 3 0 __run\n", "line 2: function name __run is a name that C++ reserves"},
        {"prg_banks 8\nfunction 3 0 _Run\n", "line 2: function name _Run is a name that C++ reserves"},
        {"prg_banks 8\nfunction 3 0 zivek_run\n", "line 2: function name zivek_run is one of the runtime's names"},
        {"prg_banks 8\nfunction 3 0 ZivekCpu\n", "line 2: function name ZivekCpu is one of the runtime's names"},
        {"prg_banks 8\nfunction 3 0 BankFunction\n", "line 2: function name BankFunction is one of the runtime's"},
        {"prg_banks 8\nfunction 3 0 frame_hook\n", "line 2: function name frame_hook is one of the runtime's"},
        {"prg_banks 8\nfunction 3 0 game_cheats\n", "line 2: function name game_cheats is one of the game config's"},
        {"prg_banks 8\nfunction 3 0 xl_load\n", "line 2: function name xl_load is one of the names of the bank"},
        {"prg_banks 8\nfunction 3 0 XlRegs\n", "line 2: function name XlRegs is one of the names of the bank"},
        {"prg_banks 8\ncheat s \"S\" \"d\"\noption s \"A\" 1\nfunction 3 0 s_option_values\n",
         "line 4: function name s_option_values is the name of an option table of the cheat s (line 2)"},
        {"prg_banks 8\nfunction 3 0 s_option_names\ncheat s \"S\" \"d\"\noption s \"A\" 1\n",
         "line 2: function name s_option_names is the name of an option table of the cheat s (line 3)"},
        {"prg_banks 8\ncheat for \"X\" \"d\"\n", "line 2: cheat id for is a C++ keyword"},
        {"prg_banks 8\ncheat zivek_cheat_values \"X\" \"d\"\n", "line 2: cheat id zivek_cheat_values is one of the runtime's"},
        {"prg_banks 8\ncheat game_cheats \"X\" \"d\"\n", "line 2: cheat id game_cheats is one of the game config's"},
        {"prg_banks 8\ncheat x \"X\n", "line 2: unterminated quoted text"},
        {"prg_banks 8\ncheat x X \"d\"\n", "line 2: cheat takes"},
        {"prg_banks 8\ncheat x \"X\" \"d\"\ncheat x \"Y\" \"e\"\n", "line 3: cheat listed twice (first at line 2)"},
        {"prg_banks 8\noption nope \"A\" 1\n", "line 2: option of an unknown cheat"},
        {"prg_banks 8\ncheat x \"X\" \"d\"\noption x \"A\" 256\n", "line 3: option takes"},
        {"prg_banks 8\npatch 1 $8000 nope return 2 1\n", "line 2: patch of an unknown cheat"},
        {"prg_banks 8\ncheat x \"X\" \"d\"\npatch 1 $7FFF x return 2 1\n", "line 3: patch takes"},
        {"prg_banks 8\ncheat x \"X\" \"d\"\npatch 1 $8000 x jump 2 1\n", "line 3: patch kind is"},
        {"prg_banks 8\ncheat x \"X\" \"d\"\npatch 1 $8000 x skip 2 4\n", "line 3: patch cycles 0-255 and length 0-3"},
        {"prg_banks 8\ncheat x \"X\" \"d\"\npatch 1 $8000 x skip 2 0\n", "line 3: a skip patch needs"},
        {"prg_banks 8\ncheat x \"X\" \"d\"\npatch 1 $8000 x set_ram 3 2 ram $31\n",
         "line 3: a set_ram patch needs a cheat with options"},
        {"prg_banks 8\ncheat x \"X\" \"d\"\npatch 1 $8000 x return 3 2 ram 1 2 3 4 5\n",
         "line 3: at most four RAM addresses"},
        {"prg_banks 8\ncheat x \"X\" \"d\"\npatch 1 $8000 x return 3 2 ram $0800\n",
         "line 3: at most four RAM addresses below $0800"},
        {"prg_banks 8\ncheat x \"X\" \"d\"\npatch 1 $8000 x return 3 2 guard\n", "line 3: guard -1 to 255"},
        {"prg_banks 8\ncheat x \"X\" \"d\"\npatch 1 $8000 x return 3 2 colour red\n",
         "line 3: unknown patch field colour"},
        {"prg_banks 8\nfunction 1 0 f\ncheat x \"X\" \"d\"\npatch 1 $8000 x return 3 2\nmarker m 1 $8000\n",
         "line 5: the marker m is at bank 1 $8000, where line 4 already puts a hook"},
        {"prg_banks 8\nfunction 1 0 f\nmarker m 1 $8000\nmarker n 1 $8000\n",
         "line 4: the marker n is at bank 1 $8000, where line 3 already puts a hook"},
        {"prg_banks 8\nfunction 1 0 f\ncheat x \"X\" \"d\"\npatch 1 $8000 x return 3 2\npatch 1 $8000 x skip 3 2\n",
         "line 5: the patch of x is at bank 1 $8000, where line 4 already puts a hook"},
        // Hooks outside their bank's function: each compiles to nothing.
        {"prg_banks 8\nfunction 6 0 f\ncheat x \"X\" \"d\"\npatch 6 $C9A0 x return 2 1\n",
         "line 4: the patch of x is at $C9A0, outside the window $8000-$BFFF of f, the function of bank 6"},
        {"prg_banks 8\nfunction 7 1 f\nmarker dialog_wait 7 $A402\n",
         "line 3: the marker dialog_wait is at $A402, outside the window $C000-$FFFF of f, the function of bank 7"},
        {"prg_banks 8\nfunction 7 1 f\nmarker gameplay 0 $C9AC\n",
         "line 3: the marker gameplay is at bank 0, which no function serves"},
        {"prg_banks 8\ncheat x \"X\" \"d\"\npatch 1 $8000 x return 3 2\n",
         "line 3: the patch of x is at bank 1, which no function serves"},
        {"prg_banks 8\nfunction 7 1 f\ncheat x \"X\" \"d\"\npatch 255 $CB15 x skip 6 3\n",
         "line 4: the patch of x names bank 255, but prg_banks 8 (line 1) numbers the banks 0 to 7"},
        {"prg_banks 8\nfunction 2 0 f\nmarker dialog_wait 255 $A402\n",
         "line 3: the marker dialog_wait names bank 255, but prg_banks 8"},
        // The functions may follow the hooks.
        {"prg_banks 8\nmarker m 2 $C000\nfunction 2 0 f\n", "line 2: the marker m is at $C000, outside the window"},
        {"prg_banks 8\nmarker m 1 $0400\n", "line 2: marker takes"},
        {"prg_banks 8\nentry 1\n", "line 2: entry takes"},
        {"prg_banks 8\nfunction 1 0 f\nentry 1 $8000\nentry 1 $8003 $C000\n",
         "line 4: entry $C000 of bank 1 names no function: none serves bank 1 in window 1"},
        {"prg_banks 8\nentry 1 $8000 $12\n", "line 2: entry address at $8000 or above"},
        {"prg_banks 8\ntarget $8000 1\ntarget $8000 2\n", "line 3: target listed twice"},
        {"prg_banks 8\ntarget $8000 300\n", "line 2: target bank 0-255"},
        {"prg_banks 8\ninterpret 3 $86E3 junk\n", "line 2: interpret address"},
        {"prg_banks 8\nexpect run_bank1 entries\n", "line 2: expect takes"},
        {"prg_banks 8\nexpect_serial run_bank7 $FE4A $9FFF 1 2 3 4\n", "line 2: expect_serial takes"},
        {"prg_banks 8\nidentity 7 $FFE0 \"reset\" 78 EE ZZ\n", "line 2: identity bytes are two hexadecimal digits"},
        {"prg_banks 8\nidentity 7 $FFE0 \"reset\" 100\n", "line 2: identity bytes are two hexadecimal digits"},
        {"prg_banks 8\nidentity 7 $FFE0 \"reset\" A5|\n", "line 2: identity bytes are two hexadecimal digits"},
        {"prg_banks 8\nidentity 7 $FFE0 reset 78\n", "line 2: identity takes"},
        {"prg_banks 8\nidentity 7 $FFE0 \"reset\"\n", "line 2: identity takes"},
        {"prg_banks 8\nidentity 7 $FFFF \"vector\" 00 C0\n", "line 2: identity bytes run past $FFFF"},
        {"prg_banks 8\nhooks_named_by_code 1\n", "line 2: hooks_named_by_code takes nothing"},
        // Cheat ids and marker names become names in the generated code and
        // keys of settings.ini: a backslash would swallow the next generated
        // line, a dash break the build far from its cause.
        {"prg_banks 8\ncheat hurt\\ \"X\" \"d\"\n", "line 2: cheat id hurt\\ must be a C identifier"},
        {"prg_banks 8\ncheat st-age \"X\" \"d\"\n", "line 2: cheat id st-age must be a C identifier"},
        {"prg_banks 8\ncheat 9lives \"X\" \"d\"\n", "line 2: cheat id 9lives must be a C identifier"},
        {"prg_banks 8\nmarker map-screen 1 $8000\n", "line 2: marker name map-screen must be a C identifier"},
        {"prg_banks 8\nmarker m\"a\" 1 $8000\n", "line 2: marker"},
        // A NUL byte and binary junk in a line.
        {"prg_banks 8\nmap\x01per 1\n", "line 2: unknown keyword"},
        {"prg_banks 8\n\xff\xfe\n", "line 2: unknown keyword"},
    };
    // Each case gets its own description and error string, and the text is printed with any
    // failure to show which case it was.
    for (const Case &c : cases) {
        XlDesc d;
        std::string err;
        EXPECT_FALSE(xl_parse_description(c.text, d, err)) << c.text;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.text << "\ngot: " << err;
    }
    // Limits on table sizes: 33 markers and 65 cheats are refused.
    std::string markers = "prg_banks 8\n", cheats = "prg_banks 8\n";
    for (int k = 0; k < 33; k++) markers += "marker m" + std::to_string(k) + " 1 " + std::to_string(0x8000 + k) + "\n";
    for (int k = 0; k < 65; k++) cheats += "cheat c" + std::to_string(k) + " \"L\" \"D\"\n";
    XlDesc d;
    std::string err;
    EXPECT_FALSE(xl_parse_description(markers, d, err));
    EXPECT_NE(err.find("line 34: more than 32 markers"), std::string::npos) << err;
    EXPECT_FALSE(xl_parse_description(cheats, d, err));
    EXPECT_NE(err.find("line 66: more than 64 cheats"), std::string::npos) << err;
    // A NUL byte inside the text ends nothing early: the line is still bad.
    std::string nul = std::string("prg_banks 8\nmapper 1", 20) + std::string(1, '\0') + "\n";
    EXPECT_FALSE(xl_parse_description(nul, d, err));
    EXPECT_NE(err.find("line 2"), std::string::npos) << err;
}

TEST(XlatDescriptionReader, GoodDescriptionWithoutTrailingNewline) {
    XlDesc d;
    std::string err;
    // This text uses every leniency at once: CRLF endings, a full-line and a trailing # comment,
    // an escaped quote in a label, an empty description, a 0x-prefixed address, two functions for
    // bank 2 in windows 0 and 1, and no newline after the last line.
    ASSERT_TRUE(xl_parse_description("# comment\r\nmapper 1\r\nprg_banks 8 # eight\r\n"
                                     "cheat s \"St\\\"age\" \"\"\noption s \"One\" 5\n"
                                     "patch 4 $8000 s set_ram 3 2 ram $31 guard 7\nmarker m 2 0xA402\n"
                                     "function 4 0 run_four\nfunction 2 0 run_two\nfunction 2 1 run_two_high",
                                     d, err))
        << err;
    EXPECT_EQ(d.mapper, 1);
    EXPECT_EQ(d.prg_banks, 8);
    ASSERT_EQ(d.cheats.size(), 1u);
    EXPECT_EQ(d.cheats[0].label, "St\"age");
    ASSERT_EQ(d.patches.size(), 1u);
    // The set_ram patch kind is stored as 3.
    EXPECT_EQ(d.patches[0].kind, 3);
    EXPECT_EQ(d.patches[0].guard, 7);
    ASSERT_EQ(d.patches[0].ram.size(), 1u);
    EXPECT_EQ(d.patches[0].ram[0], 0x31);
    ASSERT_EQ(d.markers.size(), 1u);
    // The 0x-prefixed address is read as hexadecimal, the same as the $ form.
    EXPECT_EQ(d.markers[0].pc, 0xA402);
}

// Each line is a hex bank, a colon and a hex address. Lines that do not parse are dropped without
// any error, so only the count and order of the kept keys can be checked.
TEST(XlatTraceReader, SkipsWhatIsNoKey) {
    const std::string text =
        "# Block entry points executed by the interpreter (bank:address).\n"
        "03:84C0\n"
        "07:C000\r\n"
        "\n"
        "garbage\n"
        ":8000\n"
        "03:\n"
        "03:zz00\n"
        "03:8000x\n"       // read as 03:8000: what follows the address is ignored
        "0g:8000\n"
        "8000:8000\n"      // bank beyond what running code records
        "03:18000\n"       // address beyond 16 bits: not $8000
        "03:FFFFFFFFFFFFFFFFFFFF\n"
        "FFFFFFFFFFFFFFFFFFFFFFFF:8000\n"
        "7FFF:FFFF\n"
        "02:A402";  // the last line without a newline
    std::vector<XlKey> keys;
    xl_read_trace(text, keys);
    // Five lines are kept: 03:84C0, 07:C000 with its CR dropped, 03:8000x, 7FFF:FFFF and the
    // unterminated 02:A402. Bank 7FFF is kept while 8000 is not, and the 20-digit numbers are
    // dropped.
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_EQ(keys[0].bank, 3);
    EXPECT_EQ(keys[0].addr, 0x84C0);
    EXPECT_EQ(keys[1].bank, 7);
    EXPECT_EQ(keys[1].addr, 0xC000);
    EXPECT_EQ(keys[2].bank, 3);
    EXPECT_EQ(keys[2].addr, 0x8000);
    EXPECT_EQ(keys[3].bank, 0x7FFF);
    EXPECT_EQ(keys[3].addr, 0xFFFF);
    EXPECT_EQ(keys[4].bank, 2);
    EXPECT_EQ(keys[4].addr, 0xA402);
    // Binary junk and a very long line.
    std::string junk(100000, '\xff');
    junk += "\n" + std::string(5000, '1') + ":8000\n" + std::string(1, '\0') + "1:8000\n";
    // Emptied first, so the check sees only the keys from this read.
    keys.clear();
    xl_read_trace(junk, keys);
    EXPECT_TRUE(keys.empty());
}

namespace {

// The names a header declares at namespace scope: types, functions,
// variables, enumerators and macros. A small scanner, enough for the
// runtime's plain declarations.
std::set<std::string> declared_names(const std::string &path) {
    // The whole file is read into one string. A path that cannot be opened gives empty text and an
    // empty set, which the caller's non-empty check catches.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str(), code;
    std::set<std::string> names;
    // Comments out, preprocessor lines taken for their macro names.
    for (size_t k = 0; k < text.size();) {
        if (text.compare(k, 2, "//") == 0) {
            // k stops on the newline itself, which the next round copies into code.
            k = text.find('\n', k);
            if (k == std::string::npos) break;
        } else if (text.compare(k, 2, "/*") == 0) {
            k = text.find("*/", k) + 2;
        } else if (text[k] == '#' && (k == 0 || text[k - 1] == '\n')) {
            size_t e = text.find('\n', k);
            std::string line = text.substr(k, e - k);
            std::smatch m;
            // Only the macro name is taken, for object-like and function-like macros alike, since
            // \w+ stops at the parenthesis.
            if (std::regex_search(line, m, std::regex("^#\\s*define\\s+(\\w+)"))) names.insert(m[1]);
            k = e;
        } else if (text[k] == '"') {
            // Quoted text is skipped so that words inside strings are not read as names.
            k = text.find('"', k + 1) + 1;
        } else {
            code += text[k++];
        }
    }
    // Tokens: identifiers and single punctuation characters.
    std::vector<std::string> tok;
    // Splits code into identifiers and single characters. Digits cannot start an identifier, so a
    // number becomes one token per digit, and "::" becomes two ":" tokens.
    for (size_t k = 0; k < code.size();) {
        if (isalpha((unsigned char)code[k]) || code[k] == '_') {
            size_t e = k;
            while (e < code.size() && (isalnum((unsigned char)code[e]) || code[e] == '_')) e++;
            tok.push_back(code.substr(k, e - k));
            k = e;
        } else if (isspace((unsigned char)code[k])) {
            k++;
        } else {
            tok.push_back(std::string(1, code[k++]));
        }
    }
    // ident looks only at the first character; every token is non-empty, so t[0] exists.
    auto ident = [](const std::string &t) { return isalpha((unsigned char)t[0]) || t[0] == '_'; };
    // depth counts open braces. stmt gathers the tokens of the current top-level declaration up to
    // its first {, ; or stray }.
    int depth = 0;
    std::vector<std::string> stmt;
    bool in_enum = false;
    for (size_t k = 0; k < tok.size(); k++) {
        const std::string &t = tok[k];
        // Inside an enum's braces, an identifier right after { or , is an enumerator. A name after
        // = is its value and is not taken.
        if (depth == 1 && in_enum) {
            if (ident(t) && (tok[k - 1] == "{" || tok[k - 1] == ",")) names.insert(t);
        }
        // A top-level declaration ends at its first brace or semicolon, and tokens inside braces
        // are never collected. For "struct A { int b; };", stmt is struct A at the {, so A is
        // taken. "int b" sits at depth 1 and is ignored, and the final ; finds stmt empty.
        if (t == "{" || t == ";" || (t == "}" && depth == 0)) {
            if (depth == 0 && !stmt.empty()) {
                auto paren = std::find(stmt.begin(), stmt.end(), "(");
                if (stmt[0] == "namespace") {
                    // Names inside a namespace are qualified: only its own.
                    if (stmt.size() > 1) names.insert(stmt[1]);
                } else if (stmt[0] == "struct" || stmt[0] == "enum" || stmt[0] == "union") {
                    // in_enum is set only when the enum's body opens here; a forward declaration
                    // ending in ; leaves it false.
                    in_enum = stmt[0] == "enum" && t == "{";
                    if (stmt.size() > 1 && ident(stmt[1])) names.insert(stmt[1]);
                } else if (paren != stmt.end()) {
                    // A function, or a typedef of a function pointer: (*Name).
                    if (paren + 2 < stmt.end() && paren[1] == "*" && ident(paren[2])) names.insert(paren[2]);
                    else if (paren != stmt.begin() && ident(paren[-1])) names.insert(paren[-1]);
                } else {
                    // A variable, constant, typedef or alias: the name before
                    // its size, value or end.
                    auto end = std::find_if(stmt.begin(), stmt.end(),
                                            [](const std::string &s) { return s == "[" || s == "="; });
                    if (end != stmt.begin() && ident(end[-1])) names.insert(end[-1]);
                }
            }
            stmt.clear();
        } else if (depth == 0) {
            stmt.push_back(t);
        }
        // depth changes only after the checks above, so a { is judged at the depth outside it.
        // Closing the outermost brace ends any enum.
        if (t == "{") depth++;
        if (t == "}" && --depth == 0) in_enum = false;
    }
    return names;
}

}  // namespace

// The runtime's headers: the contract's, every header it brings in, and the
// public ones that zivek.h gathers for the frontend.
const char *const runtime_headers[] = {
    "bank_contract/bank_contract.h", "bank_contract/quiet.h", "core/core.h", "core/bus.h", "core/game.h",
    "core/trace.h", "core/files.h", "cart/cart.h", "cart/ines.h", "cpu/m6502_ops.h", "cpu/m6502_opcodes.h",
    "cpu/inline.h", "ppu/ppu.h", "apu/apu.h", "state/state.h"};

// Every name the generated files see from the runtime's headers (and every
// other name those headers declare) is refused as a function name and as a
// cheat id, so that a name added to a header without its prefix is refused
// too once it is listed.
TEST(XlatDescriptionReader, RefusesEveryNameTheHeadersDeclare) {
    // checked counts the names tried, so the final check proves the scanner found more than 100.
    // Without it, an empty scan would pass every loop.
    int checked = 0;
    for (const char *file : runtime_headers) {
        // RUNTIME_DIR is a string-literal macro, pasted before the header's relative path.
        const std::string header = std::string(RUNTIME_DIR "/") + file;
        std::set<std::string> names = declared_names(header.c_str());
        EXPECT_FALSE(names.empty()) << header;
        for (const std::string &name : names) {
            // These two tokens are skipped by name.
            if (name == "pragma" || name == "once") continue;
            for (std::string line : {"function 1 0 " + name, "cheat " + name + " \"X\" \"d\""}) {
                XlDesc d;
                std::string err;
                EXPECT_FALSE(xl_parse_description("prg_banks 8\n" + line + "\n", d, err)) << header << ": " << line;
                EXPECT_EQ(err.rfind("line 2: ", 0), 0u) << err;
            }
            checked++;
        }
    }
    // The scanner finds the declarations it must.
    std::set<std::string> runtime;
    for (const char *file : {"core/core.h", "core/game.h", "core/trace.h", "cart/cart.h", "ppu/ppu.h"}) {
        std::set<std::string> names = declared_names((std::string(RUNTIME_DIR "/") + file).c_str());
        runtime.insert(names.begin(), names.end());
    }
    for (const char *name : {"ZivekCpu", "BankFunction", "BANK_INTERPRET", "PATCH_SKIP", "zivek_run", "zivek_cpu",
                             "ZIVEK_MAX_CHEATS", "game_cheats", "frame_hook", "compare_trace_keys", "REGION_PAL"})
        EXPECT_TRUE(runtime.count(name)) << name;
    // Two macros and a type that the scanner must find in the bank contract and inline headers.
    EXPECT_TRUE(declared_names(RUNTIME_DIR "/bank_contract/bank_contract.h").count("XL_PART_DISPATCH"));
    EXPECT_TRUE(declared_names(RUNTIME_DIR "/bank_contract/bank_contract.h").count("XlOp"));
    EXPECT_TRUE(declared_names(RUNTIME_DIR "/cpu/inline.h").count("ZIVEK_INLINE"));
    EXPECT_GT(checked, 100);
}
