// The iNES / NES 2.0 file header and the CRC-32: pure functions on bytes,
// shared by the cartridge loader, the frontend's ROM check and the
// translating tool (which links only this piece of the runtime).
#pragma once

#include <cstddef>
#include <cstdint>

// What the 16 bytes at the start of a .nes file say.
struct ZivekInesHeader {
    bool nes2;            // byte 7 bits 2-3 are 2
    int32_t mapper;       // bytes 6 and 7 (and byte 8 bits 0-3 with NES 2.0)
    uint64_t prg_size;    // bytes of PRG data; 0 when the header names none
    uint64_t chr_size;    // bytes of CHR data; 0 means the board has CHR RAM
    uint64_t prg_offset;  // where the PRG data starts: 16, or 528 after a trainer
    bool pal;             // PAL timing (NES 2.0 byte 12, else byte 9 bit 0)
    int32_t mirroring;    // byte 6 bit 0: 0 horizontal, 1 vertical
};

// Reads the header at the start of `size` bytes. False when there are fewer
// than 16 or they do not start with "NES" and $1A.
bool zivek_read_ines_header(const uint8_t *bytes, size_t size, ZivekInesHeader *header);

// True when the header names PRG data and a file of file_size bytes holds
// all of its PRG and CHR data.
bool zivek_ines_complete(const ZivekInesHeader &header, uint64_t file_size);

// One fact of a release's identity: `length` bytes of PRG bank `bank` from
// CPU address `addr` of that bank's 16 KiB window, byte k being one of the
// values of its set: value v is allowed when bit (v & 7) of
// sets[32 * k + (v >> 3)] is set. `what` names the fact in messages.
struct ZivekRomFact {
    const char *what;
    int32_t bank;
    uint16_t addr;
    uint16_t length;
    const uint8_t *sets;
};

// Whether the PRG data (prg_size bytes, banks of 16 KiB) holds the fact; a
// fact that reaches past the data does not hold.
bool zivek_rom_fact_holds(const ZivekRomFact &fact, const uint8_t *prg, size_t prg_size);

// CRC-32 (the polynomial of zlib and PNG); 0 for no bytes.
uint32_t zivek_crc32(const uint8_t *data, size_t len);
