// The translating tool's ROM reader on any file, and for a ROM it takes
// (up to four PRG banks, to keep each run short) the whole translation
// without a description.
#include <cstring>

#include "fuzz_xlat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    XlRom rom;
    std::string err;
    if (!xl_read_ines(std::vector<uint8_t>(data, data + size), rom, err)) {
        FUZZ_CHECK(!err.empty());
        return 0;
    }
    FUZZ_CHECK(rom.banks > 0 && rom.prg.size() == (size_t)rom.banks * 16384);
    FUZZ_CHECK(rom.mapper >= 0 && rom.mapper <= 3);
    size_t start = (data[6] & 4) ? 528 : 16;
    FUZZ_CHECK(memcmp(rom.prg.data(), data + start, rom.prg.size()) == 0);
    if (rom.banks > 4) return 0;
    fuzz_xlat_run(rom, XlDesc(), {});
    return 0;
}
