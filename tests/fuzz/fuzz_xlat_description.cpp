// The translating tool's description reader on any file, and for a
// description it takes that fits the fixed ROM (the same PRG bank count,
// as the tool requires) the translation of that ROM with it.
#include "fuzz_xlat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    XlDesc desc;
    std::string err;
    if (!xl_parse_description(std::string((const char *)data, size), desc, err)) {
        // Every refusal names its line.
        FUZZ_CHECK(err.rfind("line ", 0) == 0);
        return 0;
    }
    FUZZ_CHECK(desc.present && desc.prg_banks > 0);
    // Every hook stands in the window of a function of its bank.
    auto served = [&](int bank, uint16_t pc) {
        for (const XlFunctionDef &f : desc.functions)
            if (f.bank == bank && f.window == ((pc >> 14) & 1)) return true;
        return false;
    };
    for (const XlPatch &p : desc.patches) FUZZ_CHECK(served(p.bank, p.pc));
    for (const XlMarker &m : desc.markers) FUZZ_CHECK(served(m.bank, m.pc));
    const XlRom &rom = fuzz_xlat_fixed_rom();
    if (desc.prg_banks != rom.banks) return 0;
    fuzz_xlat_run(rom, desc, {});
    return 0;
}
