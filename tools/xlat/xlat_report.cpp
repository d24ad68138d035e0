// report: the facts that identify the supported release, checked before
// and after decoding, and the inventory report, which sets the figures of
// the translation beside the description's expectations.
#include <algorithm>
#include <cstdlib>

#include "xlat.h"
#include "xlat_text.h"

// ---------------------------------------------------------------------------
// Figures as text
// ---------------------------------------------------------------------------

namespace {

std::string counts_text(const std::map<uint16_t, int> &m) {
    if (m.empty()) return "none";
    std::string s;
    for (auto &[addr, n] : m) s += (s.empty() ? "" : ", ") + xl_hex4(addr) + " x" + std::to_string(n);
    return s;
}

std::string site_text(const XlIndexedSite &s, bool write) {
    switch (s.mode) {
    case m6502::Mode::AbsoluteX: return xl_hex4(s.base) + " + X";
    case m6502::Mode::AbsoluteY: return xl_hex4(s.base) + " + Y";
    case m6502::Mode::IndirectX: return xl_format("%s($%02X,X)", write ? "through " : "", s.base);
    default: return xl_format("%s($%02X),Y", write ? "through " : "", s.base);
    }
}

// "A x1, B x2" by the sites' text, or "none".
std::string sites_text(const std::vector<XlIndexedSite> &sites, bool write) {
    if (sites.empty()) return "none";
    std::map<std::string, int> counts;
    for (const XlIndexedSite &s : sites) counts[site_text(s, write)]++;
    std::string out;
    for (auto &[text, n] : counts) out += (out.empty() ? "" : ", ") + text + " x" + std::to_string(n);
    return out;
}

}  // namespace

std::map<std::string, std::string> xl_figure_texts(const XlDesc &d, const XlFigures &f) {
    std::map<std::string, std::string> t;
    auto number = [&](const char *name, long v) { t[name] = std::to_string(v); };
    number("entries", f.entries);
    t["first"] = f.first < 0 ? "none" : xl_hex4((unsigned)f.first);
    t["last"] = f.last < 0 ? "none" : xl_hex4((unsigned)f.last);
    number("succ", f.from_successor);
    number("ret", f.from_return_point);
    number("other", f.from_other_window);
    number("outside", f.from_outside);
    number("return_pairs", f.return_pairs);
    number("jsr", f.jsr);
    t["reads_fixed"] = counts_text(f.reads_fixed);
    number("reads_computed", (long)f.reads_computed.size());
    t["reads_computed_list"] = sites_text(f.reads_computed, false);
    t["writes_fixed"] = counts_text(f.writes_fixed);
    t["writes_indexed"] = sites_text(f.writes_indexed, true);
    number("rechecks", (long)f.rechecks.size());
    number("budget_own", f.budget_own);
    number("budget_own_distinct", (long)f.own_targets.size());
    number("budget_other", f.budget_other);
    number("budget_computed", f.budget_computed);
    number("jmp_ind", f.jmp_ind);
    number("interpret_exits", f.interpret_exits);
    number("handovers", f.handovers);
    number("instructions", f.instructions);
    std::string hooks;
    for (auto &[hook, addr] : f.hooks) {
        hooks += hooks.empty() ? "" : "; ";
        if (hook.marker) {
            hooks += xl_format("marker %d %s at %s", hook.row, d.markers[hook.row].name.c_str(), xl_hex4(addr).c_str());
        } else {
            const XlPatch &p = d.patches[hook.row];
            hooks += xl_format("patch %d %s %s at %s", hook.row, d.cheats[p.cheat].id.c_str(),
                               xl_patch_kind_name(p.kind), xl_hex4(addr).c_str());
        }
    }
    t["hooks"] = hooks.empty() ? "none" : hooks;
    std::string sites;
    for (const XlRecheckSite &s : f.rechecks) sites += xl_format("%s%04X>%04X", sites.empty() ? "" : " ", s.insn, s.resume);
    t["recheck_sites"] = sites.empty() ? "none" : sites;
    return t;
}

// ---------------------------------------------------------------------------
// Checks and report
// ---------------------------------------------------------------------------

// "A x1, B x2" or "none" into a multiset, so the order of the items does not
// matter.
static std::map<std::string, std::string> parse_items(const std::string &s) {
    std::map<std::string, std::string> out;
    if (s == "none") return out;
    size_t k = 0;
    while (k < s.size()) {
        size_t e = s.find(',', k);
        if (e == std::string::npos) e = s.size();
        std::string item = s.substr(k, e - k);
        while (!item.empty() && item[0] == ' ') item.erase(0, 1);
        while (!item.empty() && item.back() == ' ') item.pop_back();
        size_t x = item.rfind(" x");
        if (x != std::string::npos) out[item.substr(0, x)] = item.substr(x + 2);
        else out[item] = "1";
        k = e + 1;
    }
    return out;
}

static bool same_figure(const std::string &got, const std::string &want) {
    if (got == want) return true;
    if (got.find(" x") != std::string::npos || want.find(" x") != std::string::npos || got == "none" ||
        want == "none")
        return parse_items(got) == parse_items(want);
    return false;
}

// The PRG byte of `bank` at CPU address `addr` of that bank's window.
static bool prg_byte(const XlRom &rom, int bank, uint32_t addr, uint8_t &out) {
    if (bank < 0 || bank >= rom.banks || addr < 0x8000 || addr > 0xFFFF) return false;
    out = rom.prg[(size_t)bank * 16384 + (addr & 0x3FFF)];
    return true;
}

static std::string hex_bytes(const XlRom &rom, int bank, uint16_t addr, size_t n) {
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

void xl_check_rom_facts(const XlRom &rom, const XlDesc &d, std::vector<std::string> &failures) {
    if (!d.present) return;
    if (d.mapper >= 0 && rom.mapper != d.mapper)
        failures.push_back(xl_format("the mapper is %d, not %d", rom.mapper, d.mapper));
    if (rom.banks != d.prg_banks)
        failures.push_back(xl_format("the PRG data has %d bank%s of 16 KiB, not %d", rom.banks, rom.banks == 1 ? "" : "s", d.prg_banks));
    int fixed_bank = d.prg_banks - 1;
    for (const XlIdentity &id : d.identities) {
        if (id.bank >= rom.banks) continue;  // reported above as the PRG size
        if (!bytes_match(rom, id.bank, id.addr, id.bytes))
            failures.push_back(xl_format("%s: bank %d %s holds %s, not %s", id.what.c_str(), id.bank, xl_hex4(id.addr).c_str(),
                                   hex_bytes(rom, id.bank, id.addr, id.bytes.size()).c_str(),
                                   pattern_text(id.bytes).c_str()));
    }
    for (const XlSerial &s : d.serials) {
        int bank = -1;
        for (const XlFunctionDef &f : d.functions)
            if (f.name == s.function) bank = f.bank;
        if (bank < 0) bank = fixed_bank;
        if (bank >= rom.banks) continue;
        std::vector<XlBytePattern> p;
        if (s.exits.empty() || !serial_pattern(s, p)) {
            failures.push_back(xl_format("the serial load at %s: its exits are not 4 bytes apart", xl_hex4(s.block).c_str()));
            continue;
        }
        uint16_t first = (uint16_t)(s.exits[0] - 3);
        if (!bytes_match(rom, bank, first, p))
            failures.push_back(xl_format("the serial load of %s in block %s: bank %d %s holds %s, not %s",
                                   xl_hex4(s.address).c_str(), xl_hex4(s.block).c_str(), bank, xl_hex4(first).c_str(),
                                   hex_bytes(rom, bank, first, p.size()).c_str(), pattern_text(p).c_str()));
    }
    // Every hooked instruction: its length and cycle count as the patch
    // row gives them (a skip charges them, a return replaces them).
    for (const XlPatch &p : d.patches) {
        uint8_t opcode = 0;
        if (!prg_byte(rom, p.bank, p.pc, opcode)) continue;
        const m6502::Opcode &op = m6502::opcodes[opcode];
        int len = op.length;
        if (!op.official() || len != p.length || op.cycles != p.cycles)
            failures.push_back(xl_format("the patched instruction at bank %d %s (%s, %d bytes, %d cycles) is not the one of "
                                   "%d bytes and %d cycles that the patch of %s expects",
                                   p.bank, xl_hex4(p.pc).c_str(), op.official() ? m6502::name_of(op.mnemonic) : "no official opcode", len, op.cycles,
                                   p.length, p.cycles, d.cheats[p.cheat].id.c_str()));
    }
    for (const XlMarker &m : d.markers) {
        uint8_t opcode = 0;
        if (prg_byte(rom, m.bank, m.pc, opcode) && !m6502::opcodes[opcode].official())
            failures.push_back(xl_format("the marker %s at bank %d %s: %02X is no official opcode", m.name.c_str(), m.bank,
                                   xl_hex4(m.pc).c_str(), opcode));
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

static bool is_number(const std::string &s, long &v) {
    if (s.empty()) return false;
    char *end = nullptr;
    v = strtol(s.c_str(), &end, 10);
    return end && *end == 0;
}

std::string xl_report(const XlRom *rom, const XlDesc &d, const XlProgram &p, const std::vector<XlFigures> &figures,
                      const std::vector<XlFigures> *base, std::vector<std::string> &diffs) {
    std::vector<std::map<std::string, std::string>> texts, base_texts;
    for (const XlFigures &f : figures) texts.push_back(xl_figure_texts(d, f));
    if (base)
        for (const XlFigures &f : *base) base_texts.push_back(xl_figure_texts(d, f));
    std::string r = "Translation inventory\n\n";
    if (rom)
        r += xl_format("ROM: mapper %d, %d PRG banks of 16 KiB, PRG CRC-32 %08X\n", rom->mapper, rom->banks, rom->crc);
    else
        r += "ROM: none (no bank functions)\n";
    r += d.present ? "Description: game description\n" : "Description: none (every bank in every window it can take)\n";
    if (base) r += "Traces: given; \"+ N from traces\" is what their keys add to the translation without them\n";
    r += "\n";
    if (rom && d.present) {
        // The facts that identified the release (a ROM that fails one is
        // refused before this report is written).
        r += "Identity of the ROM:\n";
        r += xl_format("  mapper %d, %d PRG banks\n", rom->mapper, rom->banks);
        for (const XlIdentity &id : d.identities)
            r += xl_format("  %s: bank %d %s holds %s\n", id.what.c_str(), id.bank, xl_hex4(id.addr).c_str(),
                     hex_bytes(*rom, id.bank, id.addr, id.bytes.size()).c_str());
        for (const XlSerial &s : d.serials)
            r += xl_format("  the serial load of %s in block %s: five STA with LSR A between, ending at %s\n",
                     xl_hex4(s.address).c_str(), xl_hex4(s.block).c_str(), xl_hex4(s.exits.back()).c_str());
        for (const XlPatch &p : d.patches)
            r += xl_format("  the instruction of the patch of %s at bank %d %s: %d bytes, %d cycles\n",
                     d.cheats[p.cheat].id.c_str(), p.bank, xl_hex4(p.pc).c_str(), p.length, p.cycles);
        if (d.hooks_named_by_code) r += "  every hook's address is a block entry point that the ROM's code names\n";
        r += "\n";
    }

    // Figures per function, with the expected value beside. The expected
    // value is compared with the figure of the translation without traces.
    std::map<std::string, long> totals, base_totals;
    for (size_t k = 0; k < p.functions.size(); k++) {
        const XlGraph &f = p.functions[k];
        r += xl_format("%s: bank %d, window %d\n", f.name.c_str(), f.bank, f.window);
        const std::map<std::string, std::string> *bf = base && k < base_texts.size() ? &base_texts[k] : nullptr;
        for (auto &kv : texts[k]) {
            std::string before = kv.second;
            if (bf && bf->count(kv.first)) before = bf->at(kv.first);
            long now_v = 0, before_v = 0;
            bool numeric = is_number(kv.second, now_v) && is_number(before, before_v);
            std::string added;
            if (before != kv.second)
                added = numeric ? xl_format(" + %ld from traces", now_v - before_v) : "; without traces: " + before;
            std::string line = xl_format("  %-20s %s", kv.first.c_str(), kv.second.c_str());
            bool expected = false;
            for (const XlExpect &e : d.expects)
                if (e.function == f.name && e.figure == kv.first) {
                    expected = true;
                    bool same = same_figure(before, e.value);
                    line += "  (expected " + e.value + added + ")" + (same ? "" : "  <- differs");
                    if (!same) diffs.push_back(f.name + " " + kv.first + ": " + before + ", expected " + e.value);
                }
            if (!expected && !added.empty()) line += "  (" + added.substr(added[0] == ';' ? 2 : 1) + ")";
            r += line + "\n";
            if (numeric) {
                totals[kv.first] += now_v;
                base_totals[kv.first] += before_v;
            }
        }
        r += "\n";
    }
    r += "all functions:\n";
    for (auto &kv : totals) {
        long before = base_totals[kv.first];
        std::string added = before != kv.second ? xl_format(" + %ld from traces", kv.second - before) : "";
        std::string line = xl_format("  %-20s %ld", kv.first.c_str(), kv.second);
        bool expected = false;
        for (const XlExpect &e : d.expects)
            if (e.function == "all" && e.figure == kv.first) {
                expected = true;
                bool same = std::to_string(before) == e.value;
                line += "  (expected " + e.value + added + ")" + (same ? "" : "  <- differs");
                if (!same) diffs.push_back("all functions " + kv.first + ": " + std::to_string(before) + ", expected " + e.value);
            }
        if (!expected && !added.empty()) line += "  (" + added.substr(1) + ")";
        r += line + "\n";
    }
    // Expectations that name a function or figure the tool does not have.
    for (const XlExpect &e : d.expects) {
        bool found = e.function == "all" ? totals.count(e.figure) > 0 : false;
        for (size_t k = 0; k < p.functions.size() && !found; k++)
            found = p.functions[k].name == e.function && texts[k].count(e.figure);
        if (!found && rom) diffs.push_back("no figure " + e.figure + " of " + e.function);
    }

    // Serial sequences: each of the five writes with its own bank re-check.
    for (const XlSerial &s : d.serials) {
        if (!rom) break;
        size_t fi = p.functions.size();
        for (size_t k = 0; k < p.functions.size(); k++)
            if (p.functions[k].name == s.function) fi = k;
        std::string got;
        if (fi < p.functions.size()) {
            const std::vector<XlRecheckSite> &sites = figures[fi].rechecks;
            for (uint16_t e : s.exits) {
                bool has = std::any_of(sites.begin(), sites.end(), [e](const XlRecheckSite &r) { return r.resume == e; });
                got += xl_format("%s%s%s", got.empty() ? "" : " ", xl_hex4(e).c_str(), has ? "" : "(no re-check)");
            }
        }
        std::string want;
        for (uint16_t e : s.exits) want += (want.empty() ? "" : " ") + xl_hex4(e);
        bool same = got == want;
        r += xl_format("serial sequence %s %s to %s: re-check exits %s (expected %s)%s\n", s.function.c_str(),
                 xl_hex4(s.block).c_str(), xl_hex4(s.address).c_str(), got.empty() ? "none" : got.c_str(), want.c_str(),
                 same ? "" : "  <- differs");
        if (!same)
            diffs.push_back(xl_format("serial sequence at %s to %s: re-check exits %s, expected %s", xl_hex4(s.block).c_str(),
                                xl_hex4(s.address).c_str(), got.empty() ? "none" : got.c_str(), want.c_str()));
    }

    if (!p.unused_keys.empty()) {
        r += "\nTrace keys that became no entry:\n";
        for (auto &k : p.unused_keys) r += "  " + k + "\n";
    }
    if (!diffs.empty()) {
        r += "\nFigures that differ from the description (warnings; the translated code is correct whatever the "
             "count):\n";
        for (auto &dl : diffs) r += "  " + dl + "\n";
    }
    return r;
}
