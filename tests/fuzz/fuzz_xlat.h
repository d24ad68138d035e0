// The translating tool's steps after its readers, as its command line runs
// them: analysis, the bank functions, the config and the report.
#pragma once

#include <fstream>
#include <sstream>

#include "fuzz_file.h"
#include "xlat.h"

inline void fuzz_xlat_run(const XlRom &rom, const XlDesc &desc, const std::vector<XlKey> &keys) {
    XlAnalysis analysis;
    std::string err;
    if (!xl_analyse(rom, desc, keys, 0, 0, analysis, err)) {
        FUZZ_CHECK(!err.empty());
        return;
    }
    std::vector<XlStats> stats(analysis.fns.size());
    for (size_t k = 0; k < analysis.fns.size(); k++) {
        const XlFn &f = analysis.fns[k];
        FUZZ_CHECK(f.bank >= 0 && f.bank < rom.banks);
        for (uint16_t e : f.entries) FUZZ_CHECK(e >= f.lo && e <= f.hi);
        xl_generate_function(rom, desc, f, stats[k]);
    }
    std::vector<std::string> failures, diffs;
    xl_check_rom_facts(rom, desc, failures);
    xl_check_hook_facts(desc, analysis, failures);
    xl_report(&rom, desc, analysis, stats, nullptr, diffs);
    xl_generate_config(desc, &rom, analysis.fns, failures.empty());
}

// A ROM of the seed corpus, read once, for the targets that fuzz the other
// inputs.
inline const XlRom &fuzz_xlat_fixed_rom() {
    static XlRom rom;
    static bool loaded = false;
    if (!loaded) {
        std::ifstream in(FUZZ_XLAT_ROM, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string bytes = ss.str();
        std::string err;
        FUZZ_CHECK(xl_read_ines(std::vector<uint8_t>(bytes.begin(), bytes.end()), rom, err));
        loaded = true;
    }
    return rom;
}
