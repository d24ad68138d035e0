// The translating tool's inventory figures on small programs whose figures
// are counted by hand: each is a property of the decoded program, counted
// once per instruction, site or entry, however many walks of the decoder
// pass it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "xlat.h"

namespace {

// A 16 KiB NROM image: `code` at $C000 (the bank is mirrored at $8000),
// $FF (no official opcode) elsewhere, and the three vectors.
XlRom nrom(const std::vector<uint8_t> &code, uint16_t nmi, uint16_t reset, uint16_t irq) {
    XlRom rom;
    rom.mapper = 0;
    rom.banks = 1;
    rom.prg.assign(16384, 0xFF);
    std::copy(code.begin(), code.end(), rom.prg.begin());
    const uint16_t v[3] = {nmi, reset, irq};
    for (int k = 0; k < 3; k++) {
        rom.prg[0x3FFA + 2 * k] = (uint8_t)(v[k] & 0xFF);
        rom.prg[0x3FFB + 2 * k] = (uint8_t)(v[k] >> 8);
    }
    rom.crc = zivek_crc32(rom.prg.data(), rom.prg.size());
    return rom;
}

struct Translation {
    XlProgram program;
    std::vector<XlFigures> figures;
    std::vector<std::map<std::string, std::string>> texts;
    std::string code;
};

Translation translate(const XlRom &rom, const XlDesc &desc, const std::vector<XlKey> &keys = {}) {
    Translation t;
    std::string err;
    EXPECT_TRUE(xl_decode(rom, desc, keys, 0, 0, t.program, err)) << err;
    for (const XlGraph &g : t.program.functions) {
        XlAnalysis a = xl_analyse(desc, g);
        t.code += xl_emit_function(desc, g, a);
        t.figures.push_back(a.figures);
        t.texts.push_back(xl_figure_texts(desc, a.figures));
    }
    return t;
}

const std::map<std::string, std::string> &figures_of(const Translation &t, const std::string &name) {
    for (size_t k = 0; k < t.program.functions.size(); k++)
        if (t.program.functions[k].name == name) return t.texts[k];
    static const std::map<std::string, std::string> none;
    ADD_FAILURE() << "no function " << name;
    return none;
}

XlDesc parse(const std::string &text) {
    XlDesc d;
    std::string err;
    EXPECT_TRUE(xl_parse_description(text, d, err)) << err;
    return d;
}

}  // namespace

TEST(XlatFigures, CountedByHand) {
    struct Case {
        const char *what;
        std::vector<uint8_t> code;
        uint16_t nmi, reset, irq;
        std::map<std::string, std::string> want;  // figures of run_bank0_w1
    };
    const Case cases[] = {
        // LDX #3; loop: JSR sub; DEX; BNE loop; JMP *; sub: RTS. The loop
        // head $C002 is an entry, so two walks pass the one JSR.
        {"loop head before a JSR",
         {0xA2, 0x03, 0x20, 0x0B, 0xC0, 0xCA, 0xD0, 0xFA, 0x4C, 0x08, 0xC0, 0x60},
         0xC000, 0xC000, 0xC000,
         {{"entries", "5"}, {"first", "$C000"}, {"last", "$C00B"}, {"succ", "3"}, {"ret", "1"}, {"other", "0"},
          {"outside", "1"}, {"jsr", "1"}, {"return_pairs", "1"}, {"budget_own", "4"}, {"budget_own_distinct", "3"},
          {"budget_other", "0"}, {"budget_computed", "1"}, {"instructions", "6"}, {"rechecks", "0"},
          {"interpret_exits", "0"}, {"handovers", "0"}, {"jmp_ind", "0"}}},
        // reset: LDA #1; nmi: JSR sub; here: JMP here; sub: RTS. Two entries
        // (the reset and NMI vectors) share the tail with the JSR.
        {"two entries sharing one tail",
         {0xA9, 0x01, 0x20, 0x10, 0xC0, 0x4C, 0x05, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x60},
         0xC002, 0xC000, 0xC000,
         {{"entries", "4"}, {"succ", "2"}, {"ret", "0"}, {"outside", "2"}, {"jsr", "1"}, {"return_pairs", "1"},
          {"budget_own", "2"}, {"budget_own_distinct", "2"}, {"budget_computed", "1"}, {"instructions", "4"}}},
        // A return pair pushed before JMP ($0000), then register, mapper,
        // indexed and pointer stores, an INC of ROM and an RTS.
        {"pushed pair, bus sites and re-checks",
         {0xA9, 0xC0, 0x48, 0xA9, 0x0F, 0x48, 0x6C, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xAD, 0x02, 0x20,   // $C010 LDA $2002
          0x8D, 0x06, 0x20,   // $C013 STA $2006
          0x8D, 0x06, 0x20,   // $C016 STA $2006
          0xB1, 0x10,         // $C019 LDA ($10),Y
          0x8D, 0x00, 0x80,   // $C01B STA $8000
          0x91, 0x00,         // $C01E STA ($00),Y
          0x9D, 0x00, 0x40,   // $C020 STA $4000,X
          0x9D, 0xF0, 0x7F,   // $C023 STA $7FF0,X
          0xEE, 0x00, 0x80,   // $C026 INC $8000
          0x60},              // $C029 RTS
         0xC000, 0xC000, 0xC000,
         {{"entries", "2"}, {"succ", "0"}, {"ret", "1"}, {"outside", "1"}, {"jsr", "0"}, {"return_pairs", "1"},
          {"jmp_ind", "1"}, {"budget_own", "0"}, {"budget_computed", "2"}, {"reads_fixed", "$2002 x1"},
          {"reads_computed", "1"}, {"writes_fixed", "$2006 x2, $8000 x3"},
          {"writes_indexed", "$4000 + X x1, $7FF0 + X x1, through ($00),Y x1"}, {"rechecks", "4"},
          {"recheck_sites", "C01B>C01E C01E>C020 C023>C026 C026>C029"}}},
        // JSR $8000; here: JMP here. The call into the other window is no
        // entry here; its return point is one, counted as the JMP's target.
        {"call into the other window",
         {0x20, 0x00, 0x80, 0x4C, 0x03, 0xC0},
         0xC000, 0xC000, 0xC000,
         {{"entries", "2"}, {"succ", "1"}, {"ret", "0"}, {"outside", "1"}, {"jsr", "1"}, {"budget_own", "1"},
          {"budget_other", "1"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Translation t = translate(nrom(c.code, c.nmi, c.reset, c.irq), XlDesc());
        const auto &got = figures_of(t, "run_bank0_w1");
        for (auto &kv : c.want) {
            auto it = got.find(kv.first);
            ASSERT_NE(it, got.end()) << kv.first;
            EXPECT_EQ(it->second, kv.second) << kv.first;
        }
    }
}

TEST(XlatFigures, EntriesByOriginWithDescriptionAndInterpreter) {
    // LDX #0; loop: INX; BNE loop; $C005 NOP (left to the interpreter,
    // reached by the branch not taken); $C010 NOP; $C011 NOP (left to the
    // interpreter, reached by straight-line code).
    std::vector<uint8_t> code(0x20, 0xFF);
    const uint8_t prog[] = {0xA2, 0x00, 0xE8, 0xD0, 0xFD, 0xEA};
    std::copy(prog, prog + sizeof prog, code.begin());
    code[0x10] = 0xEA;
    code[0x11] = 0xEA;
    code[0x12] = 0x60;
    code[0x1F] = 0x60;  // $C01F RTS, named by no transfer
    XlRom rom = nrom(code, 0xC000, 0xC000, 0xC000);
    const std::string desc_text =
        "mapper 0\nprg_banks 1\nfunction 0 1 run_fixed\nentry 0 $C000 $C010\ninterpret 0 $C005 $C011\n"
        "expect run_fixed entries 4\nexpect run_fixed succ 2\nexpect run_fixed outside 2\n"
        "expect run_fixed interpret_exits 1\nexpect run_fixed handovers 1\nexpect run_fixed jsr 0\n";
    XlDesc desc = parse(desc_text);
    Translation t = translate(rom, desc);
    const auto &fg = figures_of(t, "run_fixed");
    EXPECT_EQ(fg.at("entries"), "4");
    EXPECT_EQ(fg.at("succ"), "2");
    EXPECT_EQ(fg.at("outside"), "2");
    EXPECT_EQ(fg.at("interpret_exits"), "1");
    EXPECT_EQ(fg.at("handovers"), "1");
    EXPECT_EQ(fg.at("budget_own"), "2");
    EXPECT_EQ(fg.at("budget_own_distinct"), "2");
    std::vector<std::string> diffs;
    xl_report(&rom, desc, t.program, t.figures, nullptr, diffs);
    EXPECT_TRUE(diffs.empty()) << diffs[0];

    // A trace key at $C01F adds an entry: shown as coming from the trace,
    // never a difference.
    Translation traced = translate(rom, desc, {{0, 0xC01F}});
    EXPECT_EQ(figures_of(traced, "run_fixed").at("entries"), "5");
    diffs.clear();
    std::string report = xl_report(&rom, desc, traced.program, traced.figures, &t.figures, diffs);
    EXPECT_TRUE(diffs.empty()) << diffs[0];
    EXPECT_NE(report.find("4 + 1 from traces  (expected 4)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("$C010 ($C01F with traces)\n"), std::string::npos) << report;

    // A figure that differs shows the same text in its function's block, in
    // the totals and in the list of differences: one figure, one number.
    std::string wrong_text = desc_text;
    wrong_text.replace(wrong_text.find("entries 4"), 9, "entries 3");
    XlDesc wrong = parse(wrong_text + "expect all entries 3\nexpect run_fixed last $C011\n");
    diffs.clear();
    report = xl_report(&rom, wrong, traced.program, traced.figures, &t.figures, diffs);
    EXPECT_NE(report.find("  entries              4 + 1 from traces  (expected 3)  <- differs\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("  run_fixed entries: 4 + 1 from traces, expected 3\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  all functions entries: 4 + 1 from traces, expected 3\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  last                 $C010 ($C01F with traces)  (expected $C011)  <- differs\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  run_fixed last: $C010 ($C01F with traces), expected $C011\n"), std::string::npos) << report;
    EXPECT_EQ(report.find(" 5"), std::string::npos) << report;
    ASSERT_EQ(diffs.size(), 3u);
    EXPECT_EQ(diffs[0], "run_fixed entries: 4 + 1 from traces, expected 3");

    // Without the translation without traces to compare with, the same
    // count is a difference.
    diffs.clear();
    xl_report(&rom, desc, traced.program, traced.figures, nullptr, diffs);
    ASSERT_FALSE(diffs.empty());
    EXPECT_NE(diffs[0].find("run_fixed entries: 5, expected 4"), std::string::npos) << diffs[0];
}

TEST(XlatFigures, DescriptionExpectingOneJsrAcceptsTheLoop) {
    const std::vector<uint8_t> code = {0xA2, 0x03, 0x20, 0x0B, 0xC0, 0xCA, 0xD0, 0xFA, 0x4C, 0x08, 0xC0, 0x60};
    XlRom rom = nrom(code, 0xC000, 0xC000, 0xC000);
    XlDesc desc = parse("mapper 0\nprg_banks 1\nfunction 0 1 run_fixed\nentry 0 $C000\n"
                        "expect run_fixed jsr 1\nexpect run_fixed return_pairs 1\nexpect all entries 5\n");
    Translation t = translate(rom, desc);
    std::vector<std::string> diffs;
    xl_report(&rom, desc, t.program, t.figures, nullptr, diffs);
    EXPECT_TRUE(diffs.empty()) << diffs[0];
}

TEST(XlatFigures, OptionTablesAreExported) {
    XlDesc desc = parse("prg_banks 1\ncheat pick \"Pick\" \"d\"\noption pick \"One\" 0\noption pick \"Two\" 5\n");
    std::string config = xl_generate_config(desc, nullptr, {}, false);
    EXPECT_NE(config.find("extern const char *const pick_option_names[2];"), std::string::npos) << config;
    EXPECT_NE(config.find("extern const uint8_t pick_option_values[2];"), std::string::npos) << config;
    EXPECT_EQ(config.find("static const"), std::string::npos) << config;
}
