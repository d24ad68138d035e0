// Cartridge: the memory block, the iNES / NES 2.0 loader (its header read
// by ines.cpp) and mappers 0 to 3 (NROM, MMC1, UxROM, CNROM).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cart/cart.h"
#include "cart/ines.h"
#include "core/core.h"
#include "core/files.h"

ZivekMemory zivek_memory;
ZivekCart zivek_cart;
ZivekMmc1 zivek_mmc1;

// Reads exactly `len` bytes; false when the file ends first.
static bool read_all(FILE *f, uint8_t *dst, uint64_t len) {
    return fread(dst, 1, (size_t)len, f) == (size_t)len;
}

// Data of an earlier ROM is freed first, so both pointers stay null until this load allocates its
// own.
bool zivek_load_ines(const char *path, char *err, size_t errlen) {
    free(zivek_cart.prg);
    free(zivek_cart.chr);
    zivek_cart.prg = nullptr;
    zivek_cart.chr = nullptr;

    // Only a regular file is opened: a FIFO with no writer would keep the
    // open waiting for ever, and a pipe has no length to check the header
    // against.
    switch (zivek_path_kind(path)) {
    case ZIVEK_PATH_FOLDER: snprintf(err, errlen, "%s is a folder, not a ROM file", path); return false;
    case ZIVEK_PATH_PIPE:
        snprintf(err, errlen, "%s is a pipe, not a ROM file: give the path of the .nes file itself", path);
        return false;
    case ZIVEK_PATH_OTHER: snprintf(err, errlen, "%s is a device, not a ROM file", path); return false;
    default: break;
    }
    FILE *f = fopen(path, "rb");
    if (!f) {
        snprintf(err, errlen, "cannot open %s", path);
        return false;
    }
    uint8_t bytes[16];
    ZivekInesHeader h;
    if (fread(bytes, 1, 16, f) != 16 || !zivek_read_ines_header(bytes, 16, &h)) {
        fclose(f);
        snprintf(err, errlen, "%s is not an iNES ROM", path);
        return false;
    }
    uint64_t prg_size = h.prg_size, chr_size = h.chr_size;
    zivek_cart.mapper = h.mapper;
    zivek_cart.region = h.pal ? REGION_PAL : REGION_NTSC;
    zivek_cart.header_mirroring = h.mirroring;

    // The header's sizes are checked against the file's length before
    // anything is allocated, so a short file cannot ask for megabytes.
    uint64_t file_len = 0;
    // When the length cannot be found, file_len stays 0, which zivek_ines_complete always rejects,
    // so the file is reported as truncated.
    if (fseek(f, 0, SEEK_END) == 0) {
        long end = ftell(f);
        if (end >= 0) file_len = (uint64_t)end;
    }
    if (!zivek_ines_complete(h, file_len) || fseek(f, (long)h.prg_offset, SEEK_SET) != 0) {
        fclose(f);
        zivek_cart.prg_size = prg_size;
        zivek_cart.chr_is_ram = chr_size == 0;
        zivek_cart.chr_size = chr_size ? chr_size : 8192;
        snprintf(err, errlen, "%s is truncated", path);
        return false;
    }

    zivek_cart.prg_size = prg_size;
    zivek_cart.prg = (uint8_t *)malloc((size_t)prg_size);
    // A header with no CHR means 8 KiB of CHR RAM, zeroed by calloc; chr_is_ram also gives it its
    // own save-state section.
    zivek_cart.chr_is_ram = chr_size == 0;
    zivek_cart.chr_size = chr_size ? chr_size : 8192;
    zivek_cart.chr = (uint8_t *)calloc(1, (size_t)zivek_cart.chr_size);
    if (!zivek_cart.prg || !zivek_cart.chr) {
        fclose(f);
        snprintf(err, errlen, "not enough memory for %s", path);
        return false;
    }
    if (!read_all(f, zivek_cart.prg, prg_size) || (chr_size && !read_all(f, zivek_cart.chr, chr_size))) {
        fclose(f);
        snprintf(err, errlen, "%s is truncated", path);
        return false;
    }
    fclose(f);
    zivek_cart.prg_crc32 = zivek_crc32(zivek_cart.prg, (size_t)prg_size);
    return true;
}

// ---------------------------------------------------------------------------
// Mappers
// ---------------------------------------------------------------------------

static inline uint64_t prg_banks() { return zivek_cart.prg_size / 16384; }
static inline uint64_t chr_banks() { return zivek_cart.chr_size / 4096; }

// Window 0 is pages 0 and 1 ($8000-$BFFF), window 1 pages 2 and 3. The bank wraps at the bank
// count: with 8 banks (128 KiB), bank 13 maps bank 5.
static void map_prg(int window, uint64_t bank) {
    bank %= prg_banks();
    zivek_memory.prg_bank[window] = (int32_t)bank;
    zivek_memory.prg_page[2 * window] = zivek_cart.prg + 16384 * bank;
    zivek_memory.prg_page[2 * window + 1] = zivek_cart.prg + 16384 * bank + 8192;
}

// Half 0 fills CHR pages 0-3 and half 1 pages 4-7, 1 KiB each, from one 4 KiB bank taken modulo
// the bank count.
static void map_chr(int half, uint64_t bank) {
    bank %= chr_banks();
    for (int k = 0; k < 4; k++) zivek_memory.chr_page[4 * half + k] = zivek_cart.chr + 4096 * bank + 1024 * k;
}

static const int32_t mmc1_mirroring[4] = {MIRROR_SINGLE_LOWER, MIRROR_SINGLE_UPPER, MIRROR_VERTICAL,
                                          MIRROR_HORIZONTAL};

// Control bits 0-1 pick the mirroring through the table above. Bits 2-3 pick the PRG mode: 0 and 1
// switch 32 KiB with the low bit ignored (prg_bank 5 maps banks 4 and 5), 2 fixes bank 0 at $8000,
// 3 fixes the last bank at $C000. With bit 4 set, CHR is two 4 KiB banks; clear, it is one 8 KiB
// pair from chr_bank0 rounded down to even.
static void mmc1_update_banks() {
    ZivekMmc1 &m = zivek_mmc1;
    zivek_memory.mirroring = mmc1_mirroring[m.control & 3];
    uint64_t p = m.prg_bank & 0x0F;
    switch ((m.control >> 2) & 3) {
    case 0:
    case 1:
        map_prg(0, p & ~1ull);
        map_prg(1, p | 1);
        break;
    case 2:
        map_prg(0, 0);
        map_prg(1, p);
        break;
    default:
        map_prg(0, p);
        map_prg(1, prg_banks() - 1);
        break;
    }
    if (m.control & 0x10) {
        map_chr(0, m.chr_bank0);
        map_chr(1, m.chr_bank1);
    } else {
        uint64_t b = m.chr_bank0 & ~1u;
        map_chr(0, b);
        map_chr(1, b + 1);
    }
}

bool zivek_mapper_init(char *err, size_t errlen) {
    // Each mapper starts with the first bank at $8000, the last at $C000 and the first 8 KiB of
    // CHR. NROM with one 16 KiB bank sees it in both windows, and mappers 0, 2 and 3 keep this
    // mapping.
    zivek_memory.mirroring = zivek_cart.header_mirroring;
    map_prg(0, 0);
    map_prg(1, prg_banks() - 1);
    map_chr(0, 0);
    map_chr(1, 1);
    switch (zivek_cart.mapper) {
    case 1:
        // This clears the six register bytes and pad. A last_write_cycle of all ones means no
        // write yet, and control 0x0C starts PRG mode 3.
        memset(&zivek_mmc1, 0, 8);
        zivek_mmc1.last_write_cycle = ~(uint64_t)0;
        zivek_mmc1.control = 0x0C;
        mmc1_update_banks();
        return true;
    case 0:
    case 2:
    case 3:
        return true;
    default:
        snprintf(err, errlen, "mapper %d is not supported", (int)zivek_cart.mapper);
        return false;
    }
}

void zivek_mapper_write(uint16_t address, uint8_t value) {
    switch (zivek_cart.mapper) {
    case 2:
        // For UxROM, the value picks the bank at $8000, and $C000 keeps the last bank.
        map_prg(0, value);
        break;
    case 3: {
        // For CNROM, the value is ANDed with the PRG byte at the written address, and the result
        // picks an 8 KiB CHR bank as two 4 KiB halves.
        uint8_t rom = zivek_memory.prg_page[(address >> 13) & 3][address & 0x1FFF];
        uint64_t b = value & rom;
        map_chr(0, 2 * b);
        map_chr(1, 2 * b + 1);
        break;
    }
    case 1: {
        ZivekMmc1 &m = zivek_mmc1;
        uint64_t now = zivek_cpu.cycles;
        // A write at the same cycle count as the one before is dropped, but only after that count
        // is recorded.
        bool same_cycle = now == m.last_write_cycle;
        m.last_write_cycle = now;
        if (same_cycle) return;
        if (value & 0x80) {
            m.control |= 0x0C;
            m.shift = 0;
            m.shift_count = 0;
            mmc1_update_banks();
            return;
        }
        // A restored record may hold a count past 4; the fifth bit is
        // taken at the first write that finds four or more.
        m.shift = (uint8_t)(m.shift | (value & 1) << (m.shift_count & 7));
        m.shift_count++;
        if (m.shift_count <= 4) return;
        // On the fifth write, writes of 1, 0, 1, 1, 0 build 13. It goes to control at $8000, CHR
        // bank 0 at $A000, CHR bank 1 at $C000, or PRG at $E000.
        uint8_t reg = m.shift & 0x1F;
        switch ((address >> 13) & 3) {
        case 0: m.control = reg; break;
        case 1: m.chr_bank0 = reg; break;
        case 2: m.chr_bank1 = reg; break;
        default: m.prg_bank = reg; break;
        }
        m.shift = 0;
        m.shift_count = 0;
        mmc1_update_banks();
        break;
    }
    default:
        break;
    }
}

// The MMC1 record is returned as the mapper section whatever the mapper.
void *zivek_mapper_state(size_t *size) {
    *size = sizeof(ZivekMmc1);
    return &zivek_mmc1;
}
