// The translating tool's trace reader on any file, its keys then fed to
// the translation of a small ROM without a description. The ROM is made
// here: four UxROM banks (three for window 0, one fixed in window 1) of one 16-byte piece of code over and over (a
// register write, a load, branches back and forward, an RTS), with the
// vectors at the start of the last bank. Whatever a key names, it decodes
// a few short blocks, so the translation's work follows the keys rather
// than a whole program's code.
#include "fuzz_xlat.h"

static const XlRom &small_rom() {
    static XlRom rom;
    if (rom.banks == 0) {
        // LDA #n / STA $2000 / LDX $10 / BNE +2 / INX / DEY / BPL start / RTS / NOP
        static const uint8_t piece[16] = {0xA9, 0x00, 0x8D, 0x00, 0x20, 0xAE, 0x10, 0x00,
                                          0xD0, 0x02, 0xE8, 0x88, 0x10, 0xF2, 0x60, 0xEA};
        rom.mapper = 2;
        rom.banks = 4;
        rom.prg.resize(4 * 16384);
        for (size_t at = 0; at < rom.prg.size(); at++) rom.prg[at] = piece[at % 16];
        for (size_t at = 1; at < rom.prg.size(); at += 16) rom.prg[at] = (uint8_t)(at >> 4);  // the LDA operand
        for (size_t v = rom.prg.size() - 6; v < rom.prg.size(); v += 2) {  // NMI, reset and IRQ at $C000
            rom.prg[v] = 0x00;
            rom.prg[v + 1] = 0xC0;
        }
        rom.crc = zivek_crc32(rom.prg.data(), rom.prg.size());
    }
    return rom;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<XlKey> keys;
    xl_read_trace(std::string((const char *)data, size), keys);
    for (const XlKey &k : keys) FUZZ_CHECK(k.bank >= 0 && k.bank <= 0x7FFF);
    fuzz_xlat_run(small_rom(), XlDesc(), keys);
    return 0;
}
