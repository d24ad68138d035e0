// The game description edited by hand, one number at a time: every number
// of every patch and marker line of the real description moved (the bank
// to every other bank and beyond the last, the address by a byte, a page
// and into the other window, the other fields by one). Each copy is either
// refused with a message that names the moved line, or accepted with every
// hook compiled into a bank function: never accepted with a hook that
// compiles to nothing. Run against the stand-in image of the supported ROM.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xlat.h"

namespace {

std::string slurp(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    return lines;
}

std::string join(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

// A word of a line with its place, so that it can be put back changed.
struct Word {
    size_t at;
    std::string text;
};

std::vector<Word> words_of(const std::string &line) {
    std::vector<Word> words;
    size_t k = 0;
    while (k < line.size() && line[k] != '#') {
        if (line[k] == ' ' || line[k] == '\t') {
            k++;
            continue;
        }
        size_t e = k;
        while (e < line.size() && line[e] != ' ' && line[e] != '\t') e++;
        words.push_back({k, line.substr(k, e - k)});
        k = e;
    }
    return words;
}

bool number_of(const std::string &w, long &v, bool &hex) {
    hex = !w.empty() && w[0] == '$';
    const char *s = w.c_str() + (hex ? 1 : 0);
    if (*s == 0) return false;
    char *end = nullptr;
    errno = 0;
    v = strtol(s, &end, hex ? 16 : 10);
    return errno == 0 && *end == 0;
}

std::string number_text(long v, bool hex) {
    if (!hex) return std::to_string(v);
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%04lX", (unsigned long)v & 0xFFFFFul);
    return buf;
}

struct Outcome {
    bool accepted = false;
    std::string message;                // the refusal
    std::vector<std::string> failures;  // the ROM check's, when it refused
    size_t hooks_compiled = 0, hook_rows = 0;
};

// What the tool does with a description and the ROM, in its order: read the
// description, check the ROM against it, translate.
Outcome run(const std::string &text, const XlRom &rom) {
    Outcome o;
    XlDesc d;
    std::string err;
    if (!xl_parse_description(text, d, err)) {
        o.message = err;
        return o;
    }
    xl_check_release(rom, d, o.failures);
    if (!o.failures.empty()) {
        o.message = o.failures[0];
        return o;
    }
    XlProgram program;
    if (!xl_decode(rom, d, {}, 0, 0, program, err)) {
        o.message = "decode: " + err;
        return o;
    }
    o.accepted = true;
    o.hook_rows = d.patches.size() + d.markers.size();
    for (const XlGraph &g : program.functions) o.hooks_compiled += xl_analyse(d, g).figures.hooks.size();
    return o;
}

XlRom standin() {
    std::string bytes = slurp(STANDIN_ROM);
    std::vector<uint8_t> file(bytes.begin(), bytes.end());
    XlRom rom;
    std::string err;
    EXPECT_TRUE(xl_read_ines(file, rom, err)) << err;
    return rom;
}

}  // namespace

TEST(XlatDescriptionSweep, EveryMovedHookNumberIsRefusedOrCompiled) {
    const std::string real_text = slurp(GAME_DESCRIPTION);
    const XlRom rom = standin();
    const Outcome real = run(real_text, rom);
    ASSERT_TRUE(real.accepted) << real.message;
    ASSERT_EQ(real.hooks_compiled, real.hook_rows);
    ASSERT_EQ(real.hook_rows, 7u);  // four patches, three markers

    XlDesc desc;
    std::string err;
    ASSERT_TRUE(xl_parse_description(real_text, desc, err)) << err;
    const std::vector<std::string> lines = lines_of(real_text);
    int variants = 0, refused = 0, hook_lines = 0;
    for (size_t n = 0; n < lines.size(); n++) {
        std::vector<Word> w = words_of(lines[n]);
        if (w.empty() || (w[0].text != "patch" && w[0].text != "marker")) continue;
        hook_lines++;
        bool marker = w[0].text == "marker";
        size_t bank_word = marker ? 2 : 1, pc_word = marker ? 3 : 2;
        // How a ROM check names this hook: "the patch of ID" / "the marker NAME".
        std::string hook = marker ? "marker " + w[1].text : "patch of " + w[3].text;
        for (size_t k = 1; k < w.size(); k++) {
            long v;
            bool hex;
            if (!number_of(w[k].text, v, hex)) continue;
            std::vector<long> moved;
            if (k == bank_word) {
                for (long b = 0; b <= desc.prg_banks; b++) moved.push_back(b);
                moved.push_back(255);
            } else if (k == pc_word) {
                moved = {v - 1, v + 1, v - 0x100, v + 0x100, v ^ 0x4000, v ^ 0x2000, v - 0x4000};
            } else {
                moved = {v - 1, v + 1};
            }
            for (long m : moved) {
                if (m == v) continue;
                std::vector<std::string> copy = lines;
                copy[n] = lines[n].substr(0, w[k].at) + number_text(m, hex) + lines[n].substr(w[k].at + w[k].text.size());
                SCOPED_TRACE("line " + std::to_string(n + 1) + ": " + copy[n]);
                variants++;
                Outcome o = run(join(copy), rom);
                if (!o.accepted) {
                    refused++;
                    // The refusal names the moved line: by its number when the
                    // description itself is wrong, by its hook when the ROM's
                    // code does not bear it out, and then no other hook.
                    if (o.failures.empty()) {
                        EXPECT_EQ(o.message.rfind("line " + std::to_string(n + 1) + ": ", 0), 0u) << o.message;
                    } else {
                        for (const std::string &f : o.failures) {
                            EXPECT_EQ(f.rfind("line " + std::to_string(n + 1) + ": ", 0), 0u) << f;
                            EXPECT_NE(f.find(hook), std::string::npos) << f;
                        }
                    }
                    continue;
                }
                EXPECT_EQ(o.hooks_compiled, o.hook_rows) << "a hook compiles to nothing";
                EXPECT_GE(o.hooks_compiled, real.hooks_compiled);
            }
        }
    }
    std::printf("%d copies of the description: %d refused, %d accepted with every hook compiled\n", variants, refused,
                variants - refused);
    EXPECT_EQ(hook_lines, 7);
    EXPECT_GT(variants, 100);
    EXPECT_GT(refused, 0);
}

// The two moves that once passed or blamed other lines: the marker of the
// fixed bank moved to bank 0, a window-0 patch moved into the fixed bank's
// window.
TEST(XlatDescriptionSweep, MovedHooksNameTheirOwnLine) {
    const std::string real_text = slurp(GAME_DESCRIPTION);
    const XlRom rom = standin();
    struct Case {
        std::string from, to, message;
    };
    const Case cases[] = {
        {"marker gameplay 7 $C9AC", "marker gameplay 0 $C9AC", "the marker gameplay is at bank 0, which no function serves"},
        {"patch 6 $89A0", "patch 6 $C9A0", "the patch of infinite_gas is at $C9A0, outside the window $8000-$BFFF of run_bank6"},
        {"marker dialog_wait 2 $A402", "marker dialog_wait 7 $A402", "the marker dialog_wait is at $A402, outside the window $C000-$FFFF of run_bank7"},
        {"marker map 2 $A448", "marker map 2 $E448", "the marker map is at $E448, outside the window $8000-$BFFF of run_bank2"},
        {"patch 7 $CB15", "patch 255 $CB15", "the patch of infinite_lives names bank 255, but prg_banks 8"},
    };
    const std::vector<std::string> lines = lines_of(real_text);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        std::vector<std::string> copy = lines;
        size_t at = lines.size();
        for (size_t n = 0; n < lines.size(); n++)
            if (lines[n].rfind(c.from, 0) == 0) at = n;
        ASSERT_LT(at, lines.size());
        copy[at] = c.to + lines[at].substr(c.from.size());
        Outcome o = run(join(copy), rom);
        ASSERT_FALSE(o.accepted);
        EXPECT_EQ(o.message.rfind("line " + std::to_string(at + 1) + ": " + c.message, 0), 0u) << o.message;
    }
}
