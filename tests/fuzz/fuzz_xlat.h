// The translating tool's steps after its readers, as its command line runs
// them: decoding, the analysis, the bank functions, the config and the report.
#pragma once

#include <fstream>
#include <sstream>

#include "fuzz_file.h"
#include "xlat.h"

inline void fuzz_xlat_run(const XlRom &rom, const XlDesc &desc, const std::vector<XlKey> &keys) {
    XlProgram program;
    std::string err;
    if (!xl_decode(rom, desc, keys, 0, 0, program, err)) {
        FUZZ_CHECK(!err.empty());
        return;
    }
    std::vector<XlFigures> figures;
    for (const XlGraph &f : program.functions) {
        FUZZ_CHECK(f.bank >= 0 && f.bank < rom.banks);
        for (auto &entry : f.entries) FUZZ_CHECK(entry.first >= f.lo && entry.first <= f.hi);
        XlAnalysis analysis = xl_analyse(desc, f);
        xl_emit_function(desc, f, analysis);
        figures.push_back(analysis.figures);
    }
    std::vector<std::string> failures, diffs;
    xl_check_rom_facts(rom, desc, failures);
    xl_check_hook_facts(desc, program, failures);
    xl_report(&rom, desc, program, figures, nullptr, diffs);
    xl_generate_config(desc, &rom, program.functions, failures.empty());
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
