// The translating tool's readers: the iNES file, the trace files and the
// game description. Every damaged input gives a clear error or, for trace
// lines, is skipped as the runtime skips it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "trace_lines.h"
#include "xlat.h"
#include "xlat_text.h"

// ---------------------------------------------------------------------------
// The iNES reader
// ---------------------------------------------------------------------------

// The header is read as the cartridge loader reads it; the tool needs only
// the PRG data, so CHR data that the file lacks does not matter here.
bool xl_read_ines(const std::vector<uint8_t> &file, XlRom &rom, std::string &err) {
    ZivekInesHeader h;
    if (!zivek_read_ines_header(file.data(), file.size(), &h)) {
        err = "not an iNES file";
        return false;
    }
    if (h.prg_size == 0) {
        err = "the header names no PRG data";
        return false;
    }
    if (file.size() < h.prg_offset || file.size() - h.prg_offset < h.prg_size) {
        err = "the file is shorter than its PRG data";
        return false;
    }
    if (h.mapper != 0 && h.mapper != 1 && h.mapper != 2 && h.mapper != 3) {
        err = "mapper " + std::to_string(h.mapper) + " is not supported (only 0 to 3)";
        return false;
    }
    rom.mapper = h.mapper;
    rom.prg.assign(file.begin() + (long)h.prg_offset, file.begin() + (long)(h.prg_offset + h.prg_size));
    rom.banks = (int)(h.prg_size / 16384);
    rom.crc = zivek_crc32(rom.prg.data(), rom.prg.size());
    return true;
}

// Which banks the mapper can put in each window (the mappers of the
// runtime: NROM and CNROM fixed, UxROM any bank below a fixed last one,
// MMC1 any bank in either window).
std::vector<int> xl_window_banks(const XlRom &rom, int window) {
    std::vector<int> out;
    int n = rom.banks;
    if (rom.mapper == 1) {
        for (int b = 0; b < n; b++) out.push_back(b);
    } else if (rom.mapper == 2) {
        if (window == 0) {
            for (int b = 0; b < n; b++) out.push_back(b);
        } else {
            out.push_back(n - 1);
        }
    } else {
        out.push_back(window == 0 ? 0 : n - 1);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Trace file
// ---------------------------------------------------------------------------

static bool take_key(ZivekTraceEntry entry, void *context) {
    ((std::vector<XlKey> *)context)->push_back({(int)entry.bank, entry.address});
    return true;
}

// The lines that name a key, read as the runtime reads them when it merges
// the file (trace_lines.h); anything else (the header, damaged lines) is
// skipped.
void xl_read_trace(const std::string &text, std::vector<XlKey> &keys) {
    ZivekTraceReader reader;
    zivek_trace_reader_start(&reader);
    zivek_trace_reader_feed(&reader, text.data(), text.size(), take_key, &keys);
    zivek_trace_reader_end(&reader, take_key, &keys);
}

// ---------------------------------------------------------------------------
// Description file
// ---------------------------------------------------------------------------

// Splits a line into words; "quoted text" with \" and \\ is one word.
static bool split_words(const std::string &line, std::vector<std::string> &words, std::string &err) {
    size_t k = 0;
    while (k < line.size()) {
        char ch = line[k];
        if (ch == '#') break;
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            k++;
            continue;
        }
        std::string w;
        if (ch == '"') {
            k++;
            bool closed = false;
            while (k < line.size()) {
                char q = line[k++];
                if (q == '\\' && k < line.size()) {
                    w += line[k++];
                } else if (q == '"') {
                    closed = true;
                    break;
                } else {
                    w += q;
                }
            }
            if (!closed) {
                err = "unterminated quoted text";
                return false;
            }
            words.push_back("\x01" + w);  // marks quoted text
        } else {
            while (k < line.size() && line[k] != ' ' && line[k] != '\t' && line[k] != '\r') w += line[k++];
            words.push_back(w);
        }
    }
    return true;
}

static bool is_text(const std::string &w) { return !w.empty() && w[0] == '\x01'; }
static std::string text_of(const std::string &w) { return is_text(w) ? w.substr(1) : w; }

// "$8000", "0x8000" or decimal.
static bool parse_number(const std::string &w, long lo, long hi, long &out) {
    if (w.empty() || is_text(w)) return false;
    const char *s = w.c_str();
    int base = 10;
    if (s[0] == '$') {
        s++;
        base = 16;
    } else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        base = 16;
    }
    if (*s == 0) return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(s, &end, base);
    // The whole word, so that a NUL byte inside it is no end of the number.
    if (errno != 0 || end != w.c_str() + w.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Letters, digits and underscores, not starting with a digit: a name that
// the generated code can use as it stands.
static bool is_identifier(const std::string &w) {
    if (w.empty() || is_text(w) || isdigit((unsigned char)w[0])) return false;
    for (char ch : w)
        if (!(isalnum((unsigned char)ch) || ch == '_')) return false;
    return true;
}

static bool starts_with(const std::string &w, const char *prefix) { return w.rfind(prefix, 0) == 0; }

// Why a name cannot be a function or a cheat of the generated code, or
// null. Function names are declared at namespace scope next to everything
// zivek.h and bank_support.h declare, and a cheat id names the cheat's
// option tables in the game config; a name taken from there, or a keyword,
// would break the build of the generated files far from its cause.
static const char *reserved_name(const std::string &w) {
    static const std::set<std::string> keywords = {
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
        "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval",
        "constexpr", "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype",
        "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern",
        "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
        "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
        "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
        "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
        "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
        "wchar_t", "while", "xor", "xor_eq"};
    // Names the language or its library give a meaning in every file of
    // the generated code (through zivek.h's standard headers).
    static const std::set<std::string> language = {
        "main", "std", "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t",
        "uint64_t", "size_t", "ptrdiff_t", "nullptr_t", "offsetof", "FILE", "NULL", "EOF"};
    // zivek.h's names without its prefixes.
    static const std::set<std::string> runtime = {
        "BankFunction", "BANK_REDISPATCH", "BANK_INTERPRET", "CheatPatch", "CheatDef", "StateMarker", "PatchKind",
        "PATCH_RETURN", "PATCH_SKIP", "PATCH_SET_RAM", "MIRROR_HORIZONTAL", "MIRROR_VERTICAL",
        "MIRROR_SINGLE_LOWER", "MIRROR_SINGLE_UPPER", "REGION_NTSC", "REGION_PAL", "compare_trace_keys",
        "frame_hook"};
    if (keywords.count(w)) return "a C++ keyword";
    if (language.count(w)) return "a name that C++ or its standard library gives a meaning";
    // Leading underscores and double ones are the implementation's.
    if (w[0] == '_' || w.find("__") != std::string::npos) return "a name that C++ reserves for the implementation";
    if (runtime.count(w) || starts_with(w, "zivek_") || starts_with(w, "Zivek") || starts_with(w, "ZIVEK_"))
        return "one of the runtime's names";
    if (starts_with(w, "game_")) return "one of the game config's names";
    if (starts_with(w, "xl_") || starts_with(w, "Xl") || starts_with(w, "XL_") || w == "m6502" ||
        starts_with(w, "M6502_"))
        return "one of the names of the bank functions' support code";
    return nullptr;
}

const char *xl_patch_kind_name(PatchKind kind) {
    switch (kind) {
    case PATCH_RETURN: return "return";
    case PATCH_SKIP: return "skip";
    default: return "set_ram";
    }
}

static int cheat_index(const XlDesc &d, const std::string &id) {
    for (size_t k = 0; k < d.cheats.size(); k++)
        if (d.cheats[k].id == id) return (int)k;
    return -1;
}

// How a refusal names a hook: "the patch of infinite_gas", "the marker map".
static std::string hook_name(const XlDesc &d, bool marker, size_t row) {
    return marker ? "the marker " + d.markers[row].name : "the patch of " + d.cheats[d.patches[row].cheat].id;
}

using Words = std::vector<std::string>;

// The description as it is read: the rows so far, and the line of each row
// for the checks that run once the whole file is read, so that every
// refusal names the line that is wrong.
struct DescReader {
    XlDesc &d;
    std::string &err;
    int lineno = 0;
    int prg_banks_line = 0;
    std::vector<int> function_lines, cheat_lines, entry_lines;
    struct BankUse {
        int line, bank;
        std::string keyword;
    };
    std::vector<BankUse> bank_lines;  // the banks of entry, interpret, target and identity lines

    DescReader(XlDesc &desc, std::string &error) : d(desc), err(error) {}

    // Refuses the description at a line; always false.
    bool refuse(int line, const std::string &why) {
        err = "line " + std::to_string(line) + ": " + why;
        return false;
    }
    // Refuses the line being read.
    bool fail(const std::string &why) { return refuse(lineno, why); }
    // A bank the ROM does not have.
    bool beyond(int line, const std::string &what, int bank) {
        return refuse(line, xl_format("%s names bank %d, but prg_banks %d (line %d) numbers the banks 0 to %d",
                                      what.c_str(), bank, d.prg_banks, prg_banks_line, d.prg_banks - 1));
    }
};

static bool read_mapper(DescReader &r, const Words &w) {
    long v;
    if (w.size() != 2 || !parse_number(w[1], 0, 3, v)) return r.fail("mapper takes a number from 0 to 3");
    r.d.mapper = (int)v;
    return true;
}

static bool read_prg_banks(DescReader &r, const Words &w) {
    long v;
    if (w.size() != 2 || !parse_number(w[1], 1, 256, v)) return r.fail("prg_banks takes a number from 1 to 256");
    if (r.prg_banks_line) return r.fail("prg_banks given twice (first at line " + std::to_string(r.prg_banks_line) + ")");
    r.d.prg_banks = (int)v;
    r.prg_banks_line = r.lineno;
    return true;
}

static bool read_function(DescReader &r, const Words &w) {
    long bank, window;
    if (w.size() != 4 || !parse_number(w[1], 0, 255, bank) || !parse_number(w[2], 0, 1, window))
        return r.fail("function takes a bank, a window (0 or 1) and a name");
    const std::string &name = w[3];
    if (!is_identifier(name)) return r.fail("function name must be a C identifier");
    if (const char *why = reserved_name(name)) return r.fail("function name " + name + " is " + why);
    for (size_t k = 0; k < r.d.functions.size(); k++) {
        const XlFunctionDef &f = r.d.functions[k];
        if (f.bank == bank && f.window == window)
            return r.fail(xl_format("function listed twice: bank %d, window %d has %s (line %d)", f.bank, f.window,
                                    f.name.c_str(), r.function_lines[k]));
        if (f.name == name)
            return r.fail(xl_format("function listed twice: %s serves bank %d, window %d (line %d)", name.c_str(),
                                    f.bank, f.window, r.function_lines[k]));
    }
    r.d.functions.push_back({(int)bank, (int)window, name});
    r.function_lines.push_back(r.lineno);
    return true;
}

static bool read_cheat(DescReader &r, const Words &w) {
    if (w.size() != 4 || is_text(w[1]) || !is_text(w[2]) || !is_text(w[3]))
        return r.fail("cheat takes an id, a \"label\" and a \"description\"");
    // The id names the option tables in the generated code and the key in
    // settings.ini.
    if (!is_identifier(w[1])) return r.fail("cheat id " + w[1] + " must be a C identifier");
    if (const char *why = reserved_name(w[1])) return r.fail("cheat id " + w[1] + " is " + why);
    if (int c = cheat_index(r.d, w[1]); c >= 0)
        return r.fail("cheat listed twice (first at line " + std::to_string(r.cheat_lines[(size_t)c]) + ")");
    if (r.d.cheats.size() >= 64) return r.fail("more than 64 cheats");
    r.d.cheats.push_back({w[1], text_of(w[2]), text_of(w[3]), {}, {}});
    r.cheat_lines.push_back(r.lineno);
    return true;
}

static bool read_option(DescReader &r, const Words &w) {
    long v;
    if (w.size() != 4 || !is_text(w[2]) || !parse_number(w[3], 0, 255, v))
        return r.fail("option takes a cheat id, a \"name\" and a value 0-255");
    int c = cheat_index(r.d, w[1]);
    if (c < 0) return r.fail("option of an unknown cheat");
    if (r.d.cheats[c].option_names.size() >= 254) return r.fail("too many options");
    r.d.cheats[c].option_names.push_back(text_of(w[2]));
    r.d.cheats[c].option_values.push_back((uint8_t)v);
    return true;
}

// The fields after a patch's fixed ones: "ram A..." and "guard G", in any
// order.
static bool read_patch_fields(DescReader &r, const Words &w, XlPatch &p) {
    long v;
    size_t k = 7;
    while (k < w.size()) {
        if (w[k] == "ram") {
            k++;
            while (k < w.size() && w[k] != "guard") {
                if (p.ram.size() >= 4 || !parse_number(w[k], 0, 0x7FF, v))
                    return r.fail("at most four RAM addresses below $0800");
                p.ram.push_back((uint16_t)v);
                k++;
            }
        } else if (w[k] == "guard") {
            if (k + 1 >= w.size() || !parse_number(w[k + 1], -1, 255, v)) return r.fail("guard -1 to 255");
            p.guard = (int)v;
            k += 2;
        } else {
            return r.fail("unknown patch field " + text_of(w[k]));
        }
    }
    return true;
}

// patch BANK PC CHEAT KIND CYCLES LENGTH [ram A...] [guard G]
static bool read_patch(DescReader &r, const Words &w) {
    long v1, v2;
    if (w.size() < 7 || !parse_number(w[1], 0, 255, v1) || !parse_number(w[2], 0x8000, 0xFFFF, v2))
        return r.fail("patch takes a bank, an address at $8000 or above, a cheat, a kind, cycles and length");
    XlPatch p{};
    p.bank = (int)v1;
    p.pc = (uint16_t)v2;
    p.cheat = cheat_index(r.d, w[3]);
    if (p.cheat < 0) return r.fail("patch of an unknown cheat");
    if (w[4] == xl_patch_kind_name(PATCH_RETURN)) p.kind = PATCH_RETURN;
    else if (w[4] == xl_patch_kind_name(PATCH_SKIP)) p.kind = PATCH_SKIP;
    else if (w[4] == xl_patch_kind_name(PATCH_SET_RAM)) p.kind = PATCH_SET_RAM;
    else return r.fail("patch kind is return, skip or set_ram");
    if (!parse_number(w[5], 0, 255, v1) || !parse_number(w[6], 0, 3, v2))
        return r.fail("patch cycles 0-255 and length 0-3");
    p.cycles = (int)v1;
    p.length = (int)v2;
    p.guard = -1;
    if (!read_patch_fields(r, w, p)) return false;
    if (p.kind == PATCH_SET_RAM && r.d.cheats[p.cheat].option_names.empty())
        return r.fail("a set_ram patch needs a cheat with options");
    if (p.kind == PATCH_SKIP && p.length == 0) return r.fail("a skip patch needs the instruction's length");
    p.line = r.lineno;
    r.d.patches.push_back(p);
    return true;
}

static bool read_marker(DescReader &r, const Words &w) {
    long bank, pc;
    if (w.size() != 4 || is_text(w[1]) || !parse_number(w[2], 0, 255, bank) ||
        !parse_number(w[3], 0x8000, 0xFFFF, pc))
        return r.fail("marker takes a name, a bank and an address at $8000 or above");
    if (!is_identifier(w[1])) return r.fail("marker name " + w[1] + " must be a C identifier");
    if (r.d.markers.size() >= 32) return r.fail("more than 32 markers");
    r.d.markers.push_back({w[1], (int)bank, (uint16_t)pc, r.lineno});
    return true;
}

// "KEYWORD BANK ADDRESS...": the bank and its addresses, each at $8000 or
// above; the line is kept for the bank check.
static bool read_bank_addresses(DescReader &r, const Words &w, const char *keyword, int &bank,
                                std::vector<uint16_t> &addrs) {
    long b, a;
    if (w.size() < 3 || !parse_number(w[1], 0, 255, b))
        return r.fail(std::string(keyword) + " takes a bank and addresses");
    r.bank_lines.push_back({r.lineno, (int)b, keyword});
    for (size_t k = 2; k < w.size(); k++) {
        if (!parse_number(w[k], 0x8000, 0xFFFF, a)) return r.fail(std::string(keyword) + " address at $8000 or above");
        addrs.push_back((uint16_t)a);
    }
    bank = (int)b;
    return true;
}

static bool read_entry(DescReader &r, const Words &w) {
    int bank;
    std::vector<uint16_t> addrs;
    if (!read_bank_addresses(r, w, "entry", bank, addrs)) return false;
    for (uint16_t addr : addrs) {
        r.d.entries.push_back({bank, addr});
        r.entry_lines.push_back(r.lineno);
    }
    return true;
}

static bool read_target(DescReader &r, const Words &w) {
    long addr, bank;
    if (w.size() < 2 || !parse_number(w[1], 0x8000, 0xFFFF, addr)) return r.fail("target takes an address and banks");
    std::vector<int> banks;
    for (size_t k = 2; k < w.size(); k++) {
        if (!parse_number(w[k], 0, 255, bank)) return r.fail("target bank 0-255");
        banks.push_back((int)bank);
        r.bank_lines.push_back({r.lineno, (int)bank, "target"});
    }
    if (r.d.targets.count((uint16_t)addr)) return r.fail("target listed twice");
    r.d.targets[(uint16_t)addr] = banks;
    return true;
}

static bool read_interpret(DescReader &r, const Words &w) {
    int bank;
    std::vector<uint16_t> addrs;
    if (!read_bank_addresses(r, w, "interpret", bank, addrs)) return false;
    for (uint16_t addr : addrs) r.d.interpret.insert({bank, addr});
    return true;
}

static bool read_expect(DescReader &r, const Words &w) {
    if (w.size() < 4) return r.fail("expect takes a function, a figure and a value");
    std::string value;
    for (size_t k = 3; k < w.size(); k++) value += (k > 3 ? " " : "") + text_of(w[k]);
    r.d.expects.push_back({w[1], w[2], value});
    return true;
}

static bool read_expect_serial(DescReader &r, const Words &w) {
    long v1, v2, v3;
    if (w.size() != 9) return r.fail("expect_serial takes a function, a block, an address and five exits");
    XlSerial s;
    s.function = w[1];
    if (!parse_number(w[2], 0x8000, 0xFFFF, v1) || !parse_number(w[3], 0x8000, 0xFFFF, v2))
        return r.fail("expect_serial addresses at $8000 or above");
    s.block = (uint16_t)v1;
    s.address = (uint16_t)v2;
    for (int k = 0; k < 5; k++) {
        if (!parse_number(w[4 + k], 0x8000, 0xFFFF, v3)) return r.fail("expect_serial exit address");
        s.exits.push_back((uint16_t)v3);
    }
    r.d.serials.push_back(s);
    return true;
}

// One byte of an identity: hexadecimal, ?? for any value, or alternatives
// such as A5|A6.
static bool read_byte_pattern(const std::string &word, XlBytePattern &b) {
    if (word == "??") {
        b.any = true;
        return true;
    }
    std::string alts = text_of(word);
    size_t at = 0;
    for (;;) {
        size_t bar = alts.find('|', at);
        std::string one = alts.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        long v;
        if (one.size() != 2 || !parse_number("$" + one, 0, 255, v)) return false;
        b.values.push_back((uint8_t)v);
        if (bar == std::string::npos) return true;
        at = bar + 1;
    }
}

// identity BANK ADDR "what" BYTE...
static bool read_identity(DescReader &r, const Words &w) {
    long bank, addr;
    if (w.size() < 5 || !parse_number(w[1], 0, 255, bank) || !parse_number(w[2], 0x8000, 0xFFFF, addr) ||
        !is_text(w[3]))
        return r.fail("identity takes a bank, an address at $8000 or above, a \"description\" and bytes");
    XlIdentity id{text_of(w[3]), (int)bank, (uint16_t)addr, {}};
    if (id.what.empty()) return r.fail("identity needs a description of the fact");
    for (size_t k = 4; k < w.size(); k++) {
        XlBytePattern b;
        if (!read_byte_pattern(w[k], b))
            return r.fail("identity bytes are two hexadecimal digits, ?? or alternatives like A5|A6");
        id.bytes.push_back(b);
    }
    if ((uint32_t)id.addr + id.bytes.size() - 1 > 0xFFFF) return r.fail("identity bytes run past $FFFF");
    r.d.identities.push_back(id);
    r.bank_lines.push_back({r.lineno, id.bank, "identity"});
    return true;
}

static bool read_hooks_named_by_code(DescReader &r, const Words &w) {
    if (w.size() != 1) return r.fail("hooks_named_by_code takes nothing");
    r.d.hooks_named_by_code = true;
    return true;
}

// The description's keywords and the reader of each one's line.
static const struct {
    const char *keyword;
    bool (*read)(DescReader &, const Words &);
} description_keywords[] = {
    {"mapper", read_mapper},
    {"prg_banks", read_prg_banks},
    {"function", read_function},
    {"cheat", read_cheat},
    {"option", read_option},
    {"patch", read_patch},
    {"marker", read_marker},
    {"entry", read_entry},
    {"target", read_target},
    {"interpret", read_interpret},
    {"expect", read_expect},
    {"expect_serial", read_expect_serial},
    {"identity", read_identity},
    {"hooks_named_by_code", read_hooks_named_by_code},
};

// Reads every line into the rows.
static bool read_description_lines(DescReader &r, const std::string &text) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        r.lineno++;
        Words w;
        std::string e;
        if (!split_words(line, w, e)) return r.fail(e);
        if (!w.empty()) {
            const std::string &kw = w[0];
            auto rule = std::find_if(std::begin(description_keywords), std::end(description_keywords),
                                     [&](const auto &k) { return kw == k.keyword; });
            if (rule == std::end(description_keywords)) return r.fail("unknown keyword " + text_of(kw));
            if (!rule->read(r, w)) return false;
        }
        if (end == text.size()) break;
    }
    return true;
}

// Every bank that a row names is one the ROM has.
static bool check_banks(DescReader &r, const std::string &text) {
    const XlDesc &d = r.d;
    if (d.prg_banks <= 0) {
        int last = r.lineno > 1 && !text.empty() && text.back() == '\n' ? r.lineno - 1 : r.lineno;
        return r.refuse(last, "the description ends without naming prg_banks");
    }
    for (size_t k = 0; k < d.functions.size(); k++)
        if (d.functions[k].bank >= d.prg_banks)
            return r.beyond(r.function_lines[k], "function " + d.functions[k].name, d.functions[k].bank);
    for (const DescReader::BankUse &u : r.bank_lines)
        if (u.bank >= d.prg_banks) return r.beyond(u.line, u.keyword, u.bank);
    return true;
}

// An entry is a case of the function that serves its bank and window.
static bool check_entries_served(DescReader &r) {
    const XlDesc &d = r.d;
    for (size_t k = 0; k < d.entries.size(); k++) {
        const XlKey &e = d.entries[k];
        int window = (e.addr >> 14) & 1;
        bool served = std::any_of(d.functions.begin(), d.functions.end(),
                                  [&](const XlFunctionDef &f) { return f.bank == e.bank && f.window == window; });
        if (!served)
            return r.refuse(r.entry_lines[k], xl_format("entry %s of bank %d names no function: none serves bank %d in "
                                                        "window %d",
                                                        xl_hex4(e.addr).c_str(), e.bank, e.bank, window));
    }
    return true;
}

// A cheat's option tables are named after it, next to the functions.
static bool check_option_table_names(DescReader &r) {
    const XlDesc &d = r.d;
    for (size_t c = 0; c < d.cheats.size(); c++) {
        if (d.cheats[c].option_names.empty()) continue;
        for (size_t k = 0; k < d.functions.size(); k++)
            for (const char *table : {"_option_names", "_option_values"})
                if (d.functions[k].name == d.cheats[c].id + table)
                    return r.refuse(r.function_lines[k], "function name " + d.functions[k].name +
                                                             " is the name of an option table of the cheat " +
                                                             d.cheats[c].id + " (line " +
                                                             std::to_string(r.cheat_lines[c]) + ")");
    }
    return true;
}

// Every hook stands in the window of the function that serves its bank,
// where it is compiled in at a case of that function's dispatch; and no two
// hooks share a bank and address.
static bool check_hooks(DescReader &r) {
    const XlDesc &d = r.d;
    std::map<std::pair<int, int>, int> hooked;  // (bank, pc) -> line
    for (int pass = 0; pass < 2; pass++) {
        bool marker = pass == 1;
        size_t rows = marker ? d.markers.size() : d.patches.size();
        for (size_t row = 0; row < rows; row++) {
            int bank = marker ? d.markers[row].bank : d.patches[row].bank;
            uint16_t pc = marker ? d.markers[row].pc : d.patches[row].pc;
            int line = marker ? d.markers[row].line : d.patches[row].line;
            std::string what = hook_name(d, marker, row);
            if (bank >= d.prg_banks) return r.beyond(line, what, bank);
            int window = (pc >> 14) & 1;
            const XlFunctionDef *own = nullptr, *other = nullptr;
            for (const XlFunctionDef &f : d.functions)
                if (f.bank == bank) (f.window == window ? own : other) = &f;
            if (!own && !other)
                return r.refuse(line, xl_format("%s is at bank %d, which no function serves: a hook stands in a "
                                                "bank function's code",
                                                what.c_str(), bank));
            if (!own)
                return r.refuse(line, xl_format("%s is at %s, outside the window %s-%s of %s, the function of bank %d",
                                                what.c_str(), xl_hex4(pc).c_str(), other->window ? "$C000" : "$8000",
                                                other->window ? "$FFFF" : "$BFFF", other->name.c_str(), bank));
            auto [at, fresh] = hooked.insert({{bank, pc}, line});
            if (!fresh)
                return r.refuse(line, xl_format("%s is at bank %d %s, where line %d already puts a hook", what.c_str(),
                                                bank, xl_hex4(pc).c_str(), at->second));
        }
    }
    return true;
}

bool xl_parse_description(const std::string &text, XlDesc &d, std::string &err) {
    d = XlDesc();
    d.present = true;
    DescReader r(d, err);
    // The invariants the generated code relies on are checked once every
    // line is read (prg_banks and the functions may follow the lines that
    // use them).
    return read_description_lines(r, text) && check_banks(r, text) && check_entries_served(r) &&
           check_option_table_names(r) && check_hooks(r);
}
