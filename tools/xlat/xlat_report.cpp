// report: the inventory report, which sets the figures of the translation
// beside the description's expectations.
#include <algorithm>
#include <cstdlib>

#include "xlat.h"
#include "xlat_text.h"

// ---------------------------------------------------------------------------
// Figures as text
// ---------------------------------------------------------------------------

namespace {

// Joins each address with its count as "hex xN", separated by ", ", in ascending address order
// because std::map iterates sorted keys; an empty map gives "none". For example {0x2000: 3,
// 0x4016: 1} gives the text of 2000 with " x3", then the text of 4016 with " x1".
std::string counts_text(const std::map<uint16_t, int> &m) {
    if (m.empty()) return "none";
    std::string s;
    for (auto &[addr, n] : m) s += (s.empty() ? "" : ", ") + xl_hex4(addr) + " x" + std::to_string(n);
    return s;
}

// Absolute indexed sites show the base as an address plus the register, and indirect sites show it
// as a zero-page byte in parentheses. "through " is prefixed only on the indirect forms of a
// write. Every mode other than the three named falls to the ($nn),Y form.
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
    // Counting by rendered text merges sites that print alike, and the output is ordered
    // alphabetically by that text, not by the order of the sites.
    for (const XlIndexedSite &s : sites) counts[site_text(s, write)]++;
    std::string out;
    for (auto &[text, n] : counts) out += (out.empty() ? "" : ", ") + text + " x" + std::to_string(n);
    return out;
}

}  // namespace

// Each figure goes under a fixed key, and report_function matches the description's expectation
// names against those keys, so renaming a key breaks those matches. A negative first or last means
// no entry and shows "none". Hook rows must index d.markers or d.patches, and each patch's cheat
// must index d.cheats.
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
    // Computed reads appear twice: as a count under this key, which can be summed, and as a list
    // under the next.
    number("reads_computed", (long)f.reads_computed.size());
    t["reads_computed_list"] = sites_text(f.reads_computed, false);
    t["writes_fixed"] = counts_text(f.writes_fixed);
    t["writes_indexed"] = sites_text(f.writes_indexed, true);
    number("rechecks", (long)f.rechecks.size());
    number("budget_own", f.budget_own);
    // Own budget targets are counted once each, taken from the size of own_targets.
    number("budget_own_distinct", (long)f.own_targets.size());
    number("budget_other", f.budget_other);
    number("budget_computed", f.budget_computed);
    number("jmp_ind", f.jmp_ind);
    number("interpret_exits", f.interpret_exits);
    number("handovers", f.handovers);
    number("instructions", f.instructions);
    std::string hooks;
    for (auto &[hook, addr] : f.hooks) {
        // Hooks are separated by "; " rather than ", ", so parse_items never splits this text into
        // items.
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
    // Each re-check site prints as "insn>resume" in four hex digits, space-separated; insn 0x8010
    // resuming at 0x8013 gives "8010>8013".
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
    // Maps item text to its count text, and an item without " x" counts as "1"; "B x2, A" gives
    // {A: "1", B: "2"}, equal to the map of "A x1, B x2". A repeated item overwrites its earlier
    // count instead of adding to it.
    std::map<std::string, std::string> out;
    if (s == "none") return out;
    size_t k = 0;
    while (k < s.size()) {
        size_t e = s.find(',', k);
        if (e == std::string::npos) e = s.size();
        std::string item = s.substr(k, e - k);
        while (!item.empty() && item[0] == ' ') item.erase(0, 1);
        while (!item.empty() && item.back() == ' ') item.pop_back();
        // rfind splits at the last " x", so an item whose own text contains " x" keeps that part
        // in its name.
        size_t x = item.rfind(" x");
        if (x != std::string::npos) out[item.substr(0, x)] = item.substr(x + 2);
        else out[item] = "1";
        // Steps past the comma; when no comma is left, e is the string's size and the loop ends.
        k = e + 1;
    }
    return out;
}

static bool same_figure(const std::string &got, const std::string &want) {
    // Equal text always matches. Order-insensitive comparison is tried only when either side looks
    // like a list or is "none"; otherwise "044" and "44" differ.
    if (got == want) return true;
    if (got.find(" x") != std::string::npos || want.find(" x") != std::string::npos || got == "none" ||
        want == "none")
        return parse_items(got) == parse_items(want);
    return false;
}

static bool is_number(const std::string &s, long &v) {
    if (s.empty()) return false;
    char *end = nullptr;
    // The whole string must be consumed in base 10, so "12a" is rejected. strtol accepts a leading
    // sign and spaces, and v is written even when the check fails.
    v = strtol(s.c_str(), &end, 10);
    return end && *end == 0;
}

// A figure as the report writes it, in its function's block, in the totals
// and in the list of differences alike: the figure of the translation
// without traces (the one compared with the description), and beside it
// what the traces change: "44 + 1 from traces", "$A62A ($A630 with traces)".
static std::string figure_shown(const std::string &before, const std::string &now) {
    // Numbers show the signed change: before "44", now "45" gives "44 + 1 from traces", and before
    // "45", now "44" gives "45 - 1 from traces". Any other change shows both texts.
    if (before == now) return before;
    long b = 0, n = 0;
    if (is_number(before, b) && is_number(now, n))
        return before + xl_format(" %c %ld from traces", n >= b ? '+' : '-', n >= b ? n - b : b - n);
    return before + " (" + now + " with traces)";
}

// What the report is about: the ROM, the description and the traces.
static std::string report_header(const XlRom *rom, const XlDesc &d, bool traces) {
    std::string r = "Translation inventory\n\n";
    if (rom)
        r += xl_format("ROM: mapper %d, %d PRG banks of 16 KiB, PRG CRC-32 %08X\n", rom->mapper, rom->banks, rom->crc);
    else
        r += "ROM: none (no bank functions)\n";
    // d.present also decides, in xl_report, whether the identity section is written.
    r += d.present ? "Description: game description\n" : "Description: none (every bank in every window it can take)\n";
    if (traces)
        r += "Traces: given; each figure is that of the translation without them, and \"+ N from traces\" beside it "
             "what their keys add\n";
    return r + "\n";
}

// The facts that identified the release (a ROM that fails one is refused
// before this report is written).
static std::string report_identity(const XlRom &rom, const XlDesc &d) {
    std::string r = "Identity of the ROM:\n";
    // The bytes shown are read from the ROM at each identity's bank and address, as many as the
    // description expects.
    r += xl_format("  mapper %d, %d PRG banks\n", rom.mapper, rom.banks);
    for (const XlIdentity &id : d.identities)
        r += xl_format("  %s: bank %d %s holds %s\n", id.what.c_str(), id.bank, xl_hex4(id.addr).c_str(),
                 xl_hex_bytes(rom, id.bank, id.addr, id.bytes.size()).c_str());
    for (const XlSerial &s : d.serials)
        r += xl_format("  the serial load of %s in block %s: five STA with LSR A between, ending at %s\n",
                 xl_hex4(s.address).c_str(), xl_hex4(s.block).c_str(), xl_hex4(s.exits.back()).c_str());
    for (const XlPatch &p : d.patches)
        r += xl_format("  the instruction of the patch of %s at bank %d %s: %d bytes, %d cycles\n",
                 d.cheats[p.cheat].id.c_str(), p.bank, xl_hex4(p.pc).c_str(), p.length, p.cycles);
    if (d.hooks_named_by_code) r += "  every hook's address is a block entry point that the ROM's code names\n";
    return r + "\n";
}

using FigureTexts = std::map<std::string, std::string>;

// The sums of the numeric figures over every function, with and without
// the traces.
struct FigureTotals {
    // Keyed by figure name; only figures that are numbers both with and without traces are added.
    std::map<std::string, long> now, before;
};

// One function's figures, with the expected value beside. The expected
// value is compared with the figure of the translation without traces.
static std::string report_function(const XlDesc &d, const XlGraph &f, const FigureTexts &texts,
                                   const FigureTexts *base, FigureTotals &totals, std::vector<std::string> &diffs) {
    // Without a base, before stays equal to the current text, so figure_shown prints it alone.
    std::string r = xl_format("%s: bank %d, window %d\n", f.name.c_str(), f.bank, f.window);
    for (auto &kv : texts) {
        std::string before = kv.second;
        if (base && base->count(kv.first)) before = base->at(kv.first);
        long now_v = 0, before_v = 0;
        bool numeric = is_number(kv.second, now_v) && is_number(before, before_v);
        std::string shown = figure_shown(before, kv.second);
        std::string line = xl_format("  %-20s %s", kv.first.c_str(), shown.c_str());
        for (const XlExpect &e : d.expects)
            if (e.function == f.name && e.figure == kv.first) {
                // Expectations are checked against the figure without traces. Each matching
                // expectation adds its own note, so two expectations for one figure both appear.
                bool same = same_figure(before, e.value);
                line += "  (expected " + e.value + ")" + (same ? "" : "  <- differs");
                if (!same) diffs.push_back(f.name + " " + kv.first + ": " + shown + ", expected " + e.value);
            }
        r += line + "\n";
        // Lists, addresses and "none" are skipped here, so they never reach the totals.
        if (numeric) {
            totals.now[kv.first] += now_v;
            totals.before[kv.first] += before_v;
        }
    }
    return r + "\n";
}

// The totals over all functions, against the expectations of "all".
static std::string report_totals(const XlDesc &d, FigureTotals &totals, std::vector<std::string> &diffs) {
    // Figures print in name order. The expected value must equal the sum's decimal text exactly,
    // with no list comparison.
    std::string r = "all functions:\n";
    for (auto &kv : totals.now) {
        std::string before = std::to_string(totals.before[kv.first]);
        std::string shown = figure_shown(before, std::to_string(kv.second));
        std::string line = xl_format("  %-20s %s", kv.first.c_str(), shown.c_str());
        for (const XlExpect &e : d.expects)
            if (e.function == "all" && e.figure == kv.first) {
                bool same = before == e.value;
                line += "  (expected " + e.value + ")" + (same ? "" : "  <- differs");
                if (!same) diffs.push_back("all functions " + kv.first + ": " + shown + ", expected " + e.value);
            }
        r += line + "\n";
    }
    return r;
}

// Expectations that name a function or figure the tool does not have.
static void find_unknown_expectations(const XlDesc &d, const XlProgram &p, const std::vector<FigureTexts> &texts,
                                      const FigureTotals &totals, std::vector<std::string> &diffs) {
    for (const XlExpect &e : d.expects) {
        // An "all" expectation is met by a summed figure. Any other needs a function of that name
        // whose texts hold the figure; texts is indexed in step with p.functions.
        bool found = e.function == "all" ? totals.now.count(e.figure) > 0 : false;
        for (size_t k = 0; k < p.functions.size() && !found; k++)
            found = p.functions[k].name == e.function && texts[k].count(e.figure);
        if (!found) diffs.push_back("no figure " + e.figure + " of " + e.function);
    }
}

// Serial sequences: each of the five writes with its own bank re-check.
static std::string report_serial(const XlSerial &s, const XlProgram &p, const std::vector<XlFigures> &figures,
                                 std::vector<std::string> &diffs) {
    // fi stays at the size when no function has the serial's name, and then got stays empty and
    // prints "none"; if several match, the last one is used.
    size_t fi = p.functions.size();
    for (size_t k = 0; k < p.functions.size(); k++)
        if (p.functions[k].name == s.function) fi = k;
    std::string got;
    if (fi < p.functions.size()) {
        const std::vector<XlRecheckSite> &sites = figures[fi].rechecks;
        for (uint16_t e : s.exits) {
            // An exit counts as covered when any re-check site of the function resumes there;
            // otherwise it is tagged "(no re-check)", which makes got differ from want.
            bool has = std::any_of(sites.begin(), sites.end(), [e](const XlRecheckSite &r) { return r.resume == e; });
            got += xl_format("%s%s%s", got.empty() ? "" : " ", xl_hex4(e).c_str(), has ? "" : "(no re-check)");
        }
    }
    std::string want;
    for (uint16_t e : s.exits) want += (want.empty() ? "" : " ") + xl_hex4(e);
    // want lists the exits in order, so the two match only when the function was found and every
    // exit has a re-check.
    bool same = got == want;
    if (!same)
        diffs.push_back(xl_format("serial sequence at %s to %s: re-check exits %s, expected %s", xl_hex4(s.block).c_str(),
                                  xl_hex4(s.address).c_str(), got.empty() ? "none" : got.c_str(), want.c_str()));
    return xl_format("serial sequence %s %s to %s: re-check exits %s (expected %s)%s\n", s.function.c_str(),
                     xl_hex4(s.block).c_str(), xl_hex4(s.address).c_str(), got.empty() ? "none" : got.c_str(),
                     want.c_str(), same ? "" : "  <- differs");
}

// figures must hold one entry per function, indexed in step with p.functions. base, present only
// when traces were given, may be shorter, and functions past its end show no trace change.
// Warnings are appended to diffs after whatever it already holds, and the closing section prints
// every entry.
std::string xl_report(const XlRom *rom, const XlDesc &d, const XlProgram &p, const std::vector<XlFigures> &figures,
                      const std::vector<XlFigures> *base, std::vector<std::string> &diffs) {
    std::vector<FigureTexts> texts, base_texts;
    for (const XlFigures &f : figures) texts.push_back(xl_figure_texts(d, f));
    if (base)
        for (const XlFigures &f : *base) base_texts.push_back(xl_figure_texts(d, f));
    std::string r = report_header(rom, d, base != nullptr);
    if (rom && d.present) r += report_identity(*rom, d);

    FigureTotals totals;
    for (size_t k = 0; k < p.functions.size(); k++)
        r += report_function(d, p.functions[k], texts[k], base && k < base_texts.size() ? &base_texts[k] : nullptr,
                             totals, diffs);
    r += report_totals(d, totals, diffs);
    // Unknown expectations and serial sequences are only checked when a ROM was given.
    if (rom) {
        find_unknown_expectations(d, p, texts, totals, diffs);
        for (const XlSerial &s : d.serials) r += report_serial(s, p, figures, diffs);
    }

    // Trace keys that the translation did not turn into an entry are listed apart from the
    // warnings.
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
