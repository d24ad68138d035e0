// identity: the facts that identify the supported release (the mapper, the
// PRG size and the bytes the description quotes at their addresses),
// checked before decoding, and the hook facts, checked after it.
#include <algorithm>

#include "xlat.h"
#include "xlat_text.h"

// The PRG byte of `bank` at CPU address `addr` of that bank's window.
static bool prg_byte(const XlRom &rom, int bank, uint32_t addr, uint8_t &out) {
    // The bank must lie within rom.banks and the address within $8000 to $FFFF. Only the low 14
    // bits of the address are used, so both 16 KiB windows read the same bank: bank 2 at $C123
    // reads offset 2 × 16384 + $0123.
    if (bank < 0 || bank >= rom.banks || addr < 0x8000 || addr > 0xFFFF) return false;
    out = rom.prg[(size_t)bank * 16384 + (addr & 0x3FFF)];
    return true;
}

// Gives up to n bytes as space-separated two-digit hex. It stops at the first byte that prg_byte
// rejects, so a run past $FFFF yields fewer than n bytes rather than a failure.
std::string xl_hex_bytes(const XlRom &rom, int bank, uint16_t addr, size_t n) {
    std::string s;
    for (size_t k = 0; k < n; k++) {
        uint8_t v = 0;
        // The sum is formed in 32 bits, so an address past $FFFF stays above it instead of
        // wrapping to $0000, and prg_byte then rejects it.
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

// A position whose byte cannot be read fails the match, so a pattern that runs past the window end
// never matches. An empty pattern always matches, and a position with no values and no wildcard
// never does.
static bool bytes_match(const XlRom &rom, int bank, uint16_t addr, const std::vector<XlBytePattern> &p) {
    for (size_t k = 0; k < p.size(); k++) {
        uint8_t v = 0;
        if (!prg_byte(rom, bank, addr + (uint32_t)k, v)) return false;
        if (p[k].any) continue;
        if (std::find(p[k].values.begin(), p[k].values.end(), v) == p[k].values.end()) return false;
    }
    return true;
}

// The bytes of a serial load: five STA abs to one address, the four later
// ones each preceded by LSR A, ending at the five exits.
static bool serial_pattern(const XlSerial &s, std::vector<XlBytePattern> &p) {
    auto one = [&](uint8_t v) { p.push_back({false, {v}}); };
    // Each exit must lie exactly 4 bytes after the previous one, the length of LSR A (1) plus STA
    // abs (3). On a mismatch the function returns false and leaves p partly filled. Exits $8003
    // and $8007 give 8D lo hi 4A 8D lo hi.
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

// Every mismatch adds its own message and checking goes on, so one call can report several facts.
// A negative d.mapper skips the mapper check.
void xl_check_rom_facts(const XlRom &rom, const XlDesc &d, std::vector<std::string> &failures) {
    if (!d.present) return;
    if (d.mapper >= 0 && rom.mapper != d.mapper)
        failures.push_back(xl_format("the mapper is %d, not %d", rom.mapper, d.mapper));
    if (rom.banks != d.prg_banks)
        failures.push_back(xl_format("the PRG data has %d bank%s of 16 KiB, not %d", rom.banks, rom.banks == 1 ? "" : "s", d.prg_banks));
    // A serial load whose function is not listed in d.functions is looked for in the last bank of
    // the described PRG size.
    int fixed_bank = d.prg_banks - 1;
    for (const XlIdentity &id : d.identities) {
        if (id.bank >= rom.banks) continue;  // reported above as the PRG size
        if (!bytes_match(rom, id.bank, id.addr, id.bytes))
            failures.push_back(xl_format("%s: bank %d %s holds %s, not %s", id.what.c_str(), id.bank, xl_hex4(id.addr).c_str(),
                                   xl_hex_bytes(rom, id.bank, id.addr, id.bytes.size()).c_str(),
                                   pattern_text(id.bytes).c_str()));
    }
    for (const XlSerial &s : d.serials) {
        int bank = -1;
        // When several functions share the name, the last one listed decides the bank.
        for (const XlFunctionDef &f : d.functions)
            if (f.name == s.function) bank = f.bank;
        if (bank < 0) bank = fixed_bank;
        if (bank >= rom.banks) continue;
        std::vector<XlBytePattern> p;
        // A list with no exits is reported with the same spacing message as badly spaced exits.
        if (s.exits.empty() || !serial_pattern(s, p)) {
            failures.push_back(xl_format("the serial load at %s: its exits are not 4 bytes apart", xl_hex4(s.block).c_str()));
            continue;
        }
        // Each exit is the address just after a 3-byte STA, so the pattern starts 3 bytes before
        // the first exit. For example, exits[0] = $C0A3 gives first = $C0A0.
        uint16_t first = (uint16_t)(s.exits[0] - 3);
        if (!bytes_match(rom, bank, first, p))
            failures.push_back(xl_format("the serial load of %s in block %s: bank %d %s holds %s, not %s",
                                   xl_hex4(s.address).c_str(), xl_hex4(s.block).c_str(), bank, xl_hex4(first).c_str(),
                                   xl_hex_bytes(rom, bank, first, p.size()).c_str(), pattern_text(p).c_str()));
    }
    // Every hooked instruction: its length and cycle count as the patch
    // row gives them (a skip charges them, a return replaces them).
    for (const XlPatch &p : d.patches) {
        uint8_t opcode = 0;
        // A patch whose bank or address is outside the ROM is passed over without a message.
        if (!prg_byte(rom, p.bank, p.pc, opcode)) continue;
        const m6502::Opcode &op = m6502::opcodes[opcode];
        int len = op.length;
        // The check fails on an unofficial opcode, or when the opcode's length or cycle count
        // differs from the patch row.
        if (!op.official() || len != p.length || op.cycles != p.cycles)
            failures.push_back(xl_format("the patched instruction at bank %d %s (%s, %d bytes, %d cycles) is not the one of "
                                   "%d bytes and %d cycles that the patch of %s expects",
                                   p.bank, xl_hex4(p.pc).c_str(), op.official() ? m6502::name_of(op.mnemonic) : "no official opcode", len, op.cycles,
                                   p.length, p.cycles, d.cheats[p.cheat].id.c_str()));
    }
    for (const XlMarker &m : d.markers) {
        uint8_t opcode = 0;
        // A marker only needs an official opcode at its address, and an unreadable address is
        // skipped.
        if (prg_byte(rom, m.bank, m.pc, opcode) && !m6502::opcodes[opcode].official())
            failures.push_back(xl_format("the marker %s at bank %d %s: %02X is no official opcode", m.name.c_str(), m.bank,
                                   xl_hex4(m.pc).c_str(), opcode));
    }
}

void xl_check_hook_facts(const XlDesc &d, const XlProgram &p, std::vector<std::string> &failures) {
    // Runs on the decoded program and only when the description says its hooks are named by code.
    if (!d.present || !d.hooks_named_by_code) return;
    auto check = [&](const std::string &what, int bank, uint16_t pc) {
        const XlGraph *f = nullptr;
        for (const XlGraph &g : p.functions)
            if (g.bank == bank && g.window == ((pc >> 14) & 1)) f = &g;
        // With no decoded function for that bank and window, nothing is reported.
        if (!f) return;
        // The address counts only if it carries one of these three origins and is also in the
        // function's reached set.
        bool named = f->has_origin(pc, ORIGIN_SUCCESSOR | ORIGIN_RETURN_POINT | ORIGIN_OTHER_WINDOW);
        if (!named || !f->reached.count(pc))
            failures.push_back(xl_format("%s at bank %d %s is no block entry point that the ROM's code names",
                                         what.c_str(), bank, xl_hex4(pc).c_str()));
    };
    // Patches and markers both go through one check, and their label starts the message.
    for (const XlPatch &patch : d.patches) check("the patch of " + d.cheats[patch.cheat].id, patch.bank, patch.pc);
    for (const XlMarker &m : d.markers) check("the marker " + m.name, m.bank, m.pc);
}
