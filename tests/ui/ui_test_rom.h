// Test ROM images for the ROM checks: an iNES header and PRG banks filled
// with a pattern; the "good" PRG (one bank of byte i = 7 * i + 3) has the
// CRC-32 that the test config expects.
#pragma once

#include <cstdint>
#include <vector>

#include "zivek.h"

constexpr uint32_t TEST_GOOD_PRG_CRC32 = 0x72A4967Au;

// An iNES file: header with prg_banks, chr_banks, flags 6 and 7, an optional
// trainer, the PRG banks (pattern byte i = 7 * i + seed) and the CHR banks.
inline std::vector<uint8_t> test_rom(int prg_banks, int chr_banks = 0, uint8_t flags6 = 0x10,
                                     uint8_t flags7 = 0, uint8_t seed = 3) {
    std::vector<uint8_t> rom = {'N', 'E', 'S', 0x1A, static_cast<uint8_t>(prg_banks),
                                static_cast<uint8_t>(chr_banks), flags6, flags7};
    rom.resize(16, 0);
    if (flags6 & 0x04) rom.resize(16 + 512, 0xEE);
    for (int i = 0; i < prg_banks * 16384; ++i) rom.push_back(static_cast<uint8_t>(i * 7 + seed));
    rom.resize(rom.size() + static_cast<size_t>(chr_banks) * 8192, 0x55);
    return rom;
}
