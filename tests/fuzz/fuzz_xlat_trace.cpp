// The translating tool's trace reader on any file, its keys then fed to
// the translation of a fixed ROM without a description.
#include "fuzz_xlat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<XlKey> keys;
    xl_read_trace(std::string((const char *)data, size), keys);
    for (const XlKey &k : keys) FUZZ_CHECK(k.bank >= 0 && k.bank <= 0x7FFF);
    fuzz_xlat_run(fuzz_xlat_fixed_rom(), XlDesc(), keys);
    return 0;
}
