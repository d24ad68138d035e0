// Makes a copy of an iNES file whose PRG CRC-32 is a chosen value, by
// setting four bytes of the PRG data (CRC-32 is affine in the message
// bits, so the four bytes follow from a 32 x 32 linear system over GF(2)).
// The tests use it to build a fixture that passes the version check.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "zivek.h"

// Sets the four bytes of `rom` at file offset `at` (inside the PRG data,
// which starts at `prg_offset` and is `prg_size` bytes long) so that the
// PRG CRC-32 becomes `target`. False when the system has no solution.
inline bool forge_prg_crc(std::vector<uint8_t> &rom, size_t prg_offset, size_t prg_size,
                          size_t at, uint32_t target) {
    auto crc_with = [&](uint32_t v) {
        for (int k = 0; k < 4; k++) rom[at + k] = (uint8_t)(v >> (8 * k));
        return zivek_crc32(rom.data() + prg_offset, prg_size);
    };
    uint32_t base = crc_with(0);
    // Column i: how bit i of the four bytes changes the CRC.
    uint32_t cols[32];
    for (int i = 0; i < 32; i++) cols[i] = crc_with(1u << i) ^ base;
    // Solve sum(x_i * cols[i]) = target ^ base by elimination, tracking
    // which input bits make up each reduced column.
    uint32_t combo[32];
    for (int i = 0; i < 32; i++) combo[i] = 1u << i;
    uint32_t want = target ^ base, x = 0;
    for (int bit = 31, row = 0; bit >= 0; bit--) {
        int pivot = -1;
        for (int i = row; i < 32; i++)
            if (cols[i] >> bit & 1) {
                pivot = i;
                break;
            }
        if (pivot < 0) continue;
        std::swap(cols[row], cols[pivot]);
        std::swap(combo[row], combo[pivot]);
        for (int i = 0; i < 32; i++)
            if (i != row && (cols[i] >> bit & 1)) {
                cols[i] ^= cols[row];
                combo[i] ^= combo[row];
            }
        if (want >> bit & 1) {
            want ^= cols[row];
            x ^= combo[row];
        }
        row++;
    }
    if (want != 0) return false;
    return crc_with(x) == target;
}
