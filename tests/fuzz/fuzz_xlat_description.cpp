// The translating tool's description reader on any file, and for a
// description it takes that fits the fixed ROM (the same PRG bank count,
// as the tool requires) the translation of that ROM with it.
#include "fuzz_xlat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    XlDesc desc;
    std::string err;
    if (!xl_parse_description(std::string((const char *)data, size), desc, err)) {
        FUZZ_CHECK(!err.empty());
        return 0;
    }
    FUZZ_CHECK(desc.present && desc.prg_banks > 0);
    const XlRom &rom = fuzz_xlat_fixed_rom();
    if (desc.prg_banks != rom.banks) return 0;
    fuzz_xlat_run(rom, desc, {});
    return 0;
}
