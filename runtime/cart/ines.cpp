// The iNES / NES 2.0 header and the CRC-32.
#include "cart/ines.h"

bool zivek_read_ines_header(const uint8_t *h, size_t size, ZivekInesHeader *out) {
    if (size < 16 || !(h[0] == 'N' && h[1] == 'E' && h[2] == 'S' && h[3] == 0x1A)) return false;
    ZivekInesHeader r;
    // NES 2.0 is marked by bits 2-3 of byte 7 equal to 2, and it adds byte 8's low nibble as
    // mapper bits 8-11. With h6 = 0x10 and h7 = 0, the mapper is 1.
    r.nes2 = (h[7] & 0x0C) == 0x08;
    r.mapper = (h[6] >> 4) | (h[7] & 0xF0);
    uint64_t prg_units = h[4], chr_units = h[5];
    if (r.nes2) {
        r.mapper |= (h[8] & 0x0F) << 8;
        prg_units |= (uint64_t)(h[9] & 0x0F) << 8;
        chr_units |= (uint64_t)(h[9] >> 4) << 8;
        r.pal = (h[12] & 3) == 1;
    } else {
        r.pal = (h[9] & 1) != 0;
    }
    // Byte 4 counts 16 KiB units and byte 5 counts 8 KiB units, so 8 and 0 give 128 KiB of PRG and
    // CHR RAM.
    r.prg_size = prg_units * 16384;
    r.chr_size = chr_units * 8192;
    r.prg_offset = (h[6] & 4) ? 16 + 512 : 16;
    r.mirroring = h[6] & 1;
    *out = r;
    return true;
}

bool zivek_ines_complete(const ZivekInesHeader &h, uint64_t file_size) {
    // The PRG size is checked against available before it is subtracted, so nothing wraps.
    uint64_t available = file_size > h.prg_offset ? file_size - h.prg_offset : 0;
    return h.prg_size != 0 && available >= h.prg_size && available - h.prg_size >= h.chr_size;
}

bool zivek_rom_fact_holds(const ZivekRomFact &fact, const uint8_t *prg, size_t prg_size) {
    if (fact.bank < 0 || fact.addr < 0x8000) return false;
    uint64_t start = (uint64_t)fact.bank * 16384 + (fact.addr & 0x3FFF);
    // The fact stays inside its bank's window.
    if ((fact.addr & 0x3FFF) + (uint64_t)fact.length > 16384 || start + fact.length > prg_size)
        return false;
    for (uint32_t k = 0; k < fact.length; k++) {
        uint8_t v = prg[start + k];
        // Each byte position has 32 bytes (256 bits) of sets. ROM byte v passes when bit v of its
        // position's set is on.
        if (!(fact.sets[32 * k + (v >> 3)] & (1u << (v & 7)))) return false;
    }
    return true;
}

uint32_t zivek_crc32(const uint8_t *data, size_t len) {
    // With no bytes, the loop would give ~0xFFFFFFFF = 0 anyway.
    if (len == 0) return 0;
    uint32_t c = 0xFFFFFFFFu;
    for (size_t k = 0; k < len; k++) {
        c ^= data[k];
        for (int bit = 0; bit < 8; bit++) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
    }
    return ~c;
}
