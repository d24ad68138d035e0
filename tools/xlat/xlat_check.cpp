// check: whether a ROM is the release the game description is for, as the
// tool's --check and every translation with a description ask it: the facts
// the description quotes, then the hooks where the ROM's code names them.
#include <algorithm>

#include "xlat.h"
#include "xlat_text.h"

namespace {

// The hook facts of a decode of the ROM with the description's hooks as
// seeds, and `keys` beside them.
void hook_failures(const XlRom &rom, const XlDesc &d, const std::vector<XlKey> &keys, std::vector<std::string> &out) {
    XlProgram p;
    std::string err;
    // A description the decoder refuses is reported by the translation's
    // own decode, with its reason.
    if (xl_decode(rom, d, keys, 0, 0, p, err)) xl_check_hook_facts(d, p, out);
}

// A failure that names a hook (by its patch's cheat or its marker's name,
// and its bank and address) starts with the hook's line in the
// description.
void name_lines(const XlDesc &d, std::vector<std::string> &failures) {
    for (std::string &f : failures) {
        int line = 0;
        for (const XlPatch &p : d.patches)
            if (f.find("patch of " + d.cheats[p.cheat].id) != std::string::npos &&
                f.find(xl_format("at bank %d %s", p.bank, xl_hex4(p.pc).c_str())) != std::string::npos)
                line = p.line;
        for (const XlMarker &m : d.markers)
            if (f.find(xl_format("the marker %s at bank %d %s", m.name.c_str(), m.bank, xl_hex4(m.pc).c_str())) !=
                std::string::npos)
                line = m.line;
        if (line > 0) f = "line " + std::to_string(line) + ": " + f;
    }
}

}  // namespace

void xl_check_release(const XlRom &rom, const XlDesc &d, std::vector<std::string> &failures) {
    size_t first = failures.size();
    xl_check_rom_facts(rom, d, failures);
    if (failures.size() > first) {
        std::vector<std::string> mine(failures.begin() + (long)first, failures.end());
        name_lines(d, mine);
        failures.resize(first);
        failures.insert(failures.end(), mine.begin(), mine.end());
        return;
    }
    std::vector<std::string> together;
    hook_failures(rom, d, {}, together);
    if (together.empty()) return;
    // Every hook's address is decoded from, a wrong one too, and the code
    // around one hook may be reached only from another hook's address, or
    // hidden by code decoded from the middle of an instruction. So each
    // hook is asked again as the only one, with the code that the fixed
    // bank's vectors reach beside it: a hook that fails so too is a cause;
    // the others only fail because of it and are left out of the message
    // (unless no hook fails alone).
    std::vector<XlKey> vectors;
    int fixed = d.prg_banks - 1;
    for (int k = 0; k < 3; k++) {
        size_t at = (size_t)fixed * 16384 + 0x3FFA + 2 * (size_t)k;
        if (fixed < 0 || at + 1 >= rom.prg.size()) break;
        uint16_t target = (uint16_t)(rom.prg[at] | rom.prg[at + 1] << 8);
        if (target >= 0xC000) vectors.push_back({fixed, target});
    }
    std::vector<std::string> alone;
    for (size_t r = 0; r < d.patches.size() + d.markers.size(); r++) {
        XlDesc one = d;
        one.patches.clear();
        one.markers.clear();
        if (r < d.patches.size()) one.patches.push_back(d.patches[r]);
        else one.markers.push_back(d.markers[r - d.patches.size()]);
        hook_failures(rom, one, vectors, alone);
    }
    std::vector<std::string> causes;
    for (const std::string &f : together)
        if (std::find(alone.begin(), alone.end(), f) != alone.end()) causes.push_back(f);
    std::vector<std::string> shown = causes.empty() ? together : causes;
    name_lines(d, shown);
    failures.insert(failures.end(), shown.begin(), shown.end());
}
