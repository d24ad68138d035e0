// identity: the facts that identify the supported release (the mapper, the
// PRG size and the bytes the description quotes at their addresses),
// checked before decoding, and the hook facts, checked after it.
#include <algorithm>

#include "xlat.h"
#include "xlat_text.h"

// The PRG byte of `bank` at CPU address `addr` of that bank's window.
static bool prg_byte(const XlRom &rom, int bank, uint32_t addr, uint8_t &out) {
    if (bank < 0 || bank >= rom.banks || addr < 0x8000 || addr > 0xFFFF) return false;
    out = rom.prg[(size_t)bank * 16384 + (addr & 0x3FFF)];
    return true;
}

std::string xl_hex_bytes(const XlRom &rom, int bank, uint16_t addr, size_t n) {
    std::string s;
    for (size_t k = 0; k < n; k++) {
        uint8_t v = 0;
        if (!prg_byte(rom, bank, addr + (uint32_t)k, v)) break;
        s += xl_format("%s%02X", k ? " " : "", v);
    }
    return s;
}

static std::string pattern_text(const std::vector<XlBytePattern> &p) {
    std::string s;
    for (size_t k = 0; k < p.size(); k++) {
        s += k ? " " : "";
        if (p[k].any) {
            s += "??";
            continue;
        }
        for (size_t j = 0; j < p[k].values.size(); j++) s += xl_format("%s%02X", j ? "|" : "", p[k].values[j]);
    }
    return s;
}

namespace {

// The bytes of a serial load: five STA abs to one address, the four later
// ones each preceded by LSR A, ending at the five exits.
bool serial_pattern(const XlSerial &s, std::vector<XlBytePattern> &p) {
    auto one = [&](uint8_t v) { p.push_back({false, {v}}); };
    for (size_t k = 0; k < s.exits.size(); k++) {
        if (k > 0) {
            if (s.exits[k] != s.exits[k - 1] + 4) return false;
            one(0x4A);
        }
        one(0x8D);
        one((uint8_t)(s.address & 0xFF));
        one((uint8_t)(s.address >> 8));
    }
    return true;
}

// A byte set of a fact: 32 bytes, bit (v & 7) of byte (v >> 3) for value v.
void allow(std::vector<uint8_t> &sets, size_t k, uint8_t v) { sets[32 * k + (v >> 3)] |= (uint8_t)(1u << (v & 7)); }

// A fact whose bytes are the pattern's.
XlReleaseFact pattern_fact(const std::string &what, int bank, uint16_t addr, const std::vector<XlBytePattern> &p) {
    XlReleaseFact f{what, bank, addr, std::vector<uint8_t>(32 * p.size(), 0), pattern_text(p)};
    for (size_t k = 0; k < p.size(); k++) {
        if (p[k].any) {
            for (int v = 0; v < 256; v++) allow(f.sets, k, (uint8_t)v);
            continue;
        }
        for (uint8_t v : p[k].values) allow(f.sets, k, v);
    }
    return f;
}

// A one-byte fact: an official opcode that `fits`.
template <typename Fits>
XlReleaseFact opcode_fact(const std::string &what, int bank, uint16_t addr, const std::string &expected, Fits fits) {
    XlReleaseFact f{what, bank, addr, std::vector<uint8_t>(32, 0), expected};
    for (int v = 0; v < 256; v++)
        if (m6502::opcodes[v].official() && fits(m6502::opcodes[v])) allow(f.sets, 0, (uint8_t)v);
    return f;
}

}  // namespace

std::vector<XlReleaseFact> xl_release_facts(const XlDesc &d) {
    std::vector<XlReleaseFact> facts;
    if (!d.present) return facts;
    int fixed_bank = d.prg_banks - 1;
    for (const XlIdentity &id : d.identities) facts.push_back(pattern_fact(id.what, id.bank, id.addr, id.bytes));
    for (const XlSerial &s : d.serials) {
        int bank = -1;
        for (const XlFunctionDef &f : d.functions)
            if (f.name == s.function) bank = f.bank;
        if (bank < 0) bank = fixed_bank;
        std::string what = xl_format("the serial load of %s in block %s", xl_hex4(s.address).c_str(), xl_hex4(s.block).c_str());
        std::vector<XlBytePattern> p;
        if (s.exits.empty() || !serial_pattern(s, p)) {
            // A description fault: a fact that no ROM holds.
            facts.push_back({what + " (its exits are not 4 bytes apart)", bank, s.block, std::vector<uint8_t>(32, 0),
                             "five writes 4 bytes apart"});
            continue;
        }
        facts.push_back(pattern_fact(what, bank, (uint16_t)(s.exits[0] - 3), p));
    }
    // Every hooked instruction: its length and cycle count as the patch row
    // gives them (a skip charges them, a return replaces them).
    for (const XlPatch &p : d.patches)
        facts.push_back(opcode_fact(xl_format("the patched instruction at bank %d %s", p.bank, xl_hex4(p.pc).c_str()), p.bank,
                                    p.pc,
                                    xl_format("an instruction of %d byte%s and %d cycles, which the patch of %s expects",
                                              p.length, p.length == 1 ? "" : "s", p.cycles, d.cheats[p.cheat].id.c_str()),
                                    [&](const m6502::Opcode &op) { return op.length == p.length && op.cycles == p.cycles; }));
    for (const XlMarker &m : d.markers)
        facts.push_back(opcode_fact(xl_format("the marker %s at bank %d %s", m.name.c_str(), m.bank, xl_hex4(m.pc).c_str()),
                                    m.bank, m.pc, "an official opcode", [](const m6502::Opcode &) { return true; }));
    return facts;
}

ZivekRomFact xl_rom_fact_view(const XlReleaseFact &f) {
    return {f.what.c_str(), f.bank, f.addr, (uint16_t)(f.sets.size() / 32), f.sets.data()};
}

void xl_check_rom_facts(const XlRom &rom, const XlDesc &d, std::vector<std::string> &failures) {
    if (!d.present) return;
    if (d.mapper >= 0 && rom.mapper != d.mapper)
        failures.push_back(xl_format("the mapper is %d, not %d", rom.mapper, d.mapper));
    if (rom.banks != d.prg_banks)
        failures.push_back(xl_format("the PRG data has %d bank%s of 16 KiB, not %d", rom.banks, rom.banks == 1 ? "" : "s", d.prg_banks));
    // The facts as the game config carries them, checked as the program
    // checks them.
    for (const XlReleaseFact &f : xl_release_facts(d)) {
        if (f.bank >= rom.banks) continue;  // reported above as the PRG size
        if (!zivek_rom_fact_holds(xl_rom_fact_view(f), rom.prg.data(), rom.prg.size()))
            failures.push_back(xl_format("%s: bank %d %s holds %s, not %s", f.what.c_str(), f.bank, xl_hex4(f.addr).c_str(),
                                         xl_hex_bytes(rom, f.bank, f.addr, f.sets.size() / 32).c_str(), f.expected.c_str()));
    }
}

void xl_check_hook_facts(const XlDesc &d, const XlProgram &p, std::vector<std::string> &failures) {
    if (!d.present || !d.hooks_named_by_code) return;
    auto check = [&](const std::string &what, int bank, uint16_t pc) {
        const XlGraph *f = nullptr;
        for (const XlGraph &g : p.functions)
            if (g.bank == bank && g.window == ((pc >> 14) & 1)) f = &g;
        if (!f) return;
        bool named = f->has_origin(pc, ORIGIN_SUCCESSOR | ORIGIN_RETURN_POINT | ORIGIN_OTHER_WINDOW);
        if (!named || !f->reached.count(pc))
            failures.push_back(xl_format("%s at bank %d %s is no block entry point that the ROM's code names",
                                         what.c_str(), bank, xl_hex4(pc).c_str()));
    };
    for (const XlPatch &patch : d.patches) check("the patch of " + d.cheats[patch.cheat].id, patch.bank, patch.pc);
    for (const XlMarker &m : d.markers) check("the marker " + m.name, m.bank, m.pc);
}
