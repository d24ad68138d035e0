// The cartridge: the CPU-side memory block, the loaded ROM's record, the
// iNES / NES 2.0 loader (its header read by ines.h) and mappers 0 to 3
// (NROM, MMC1, UxROM, CNROM) with their bank windows.
//
// ZivekMmc1 is stored in save states as its exact in-memory byte image, so
// its field order, widths and padding are fixed and checked below.
#pragma once

#include <cstddef>
#include <cstdint>

enum ZivekMirroring : int32_t {
    MIRROR_HORIZONTAL = 0,
    MIRROR_VERTICAL = 1,
    MIRROR_SINGLE_LOWER = 2,
    MIRROR_SINGLE_UPPER = 3,
};

enum ZivekRegion : int32_t { REGION_NTSC = 0, REGION_PAL = 1 };

struct ZivekMemory {
    uint8_t ram[2048];
    uint8_t wram[8192];
    uint8_t *prg_page[4];
    int32_t prg_bank[2];
    uint8_t *chr_page[8];
    int32_t mirroring;
};

struct ZivekCart {
    uint8_t *prg;
    uint64_t prg_size;
    uint8_t *chr;
    uint64_t chr_size;
    bool chr_is_ram;
    int32_t mapper;
    int32_t region;
    int32_t header_mirroring;
    uint32_t prg_crc32;
};

struct ZivekMmc1 {
    uint8_t shift;
    uint8_t shift_count;
    uint8_t control;
    uint8_t chr_bank0;
    uint8_t chr_bank1;
    uint8_t prg_bank;
    uint8_t pad[2];
    uint64_t last_write_cycle;
};
static_assert(sizeof(ZivekMmc1) == 16, "ZivekMmc1 is a save-state image");
static_assert(offsetof(ZivekMmc1, shift) == 0 && offsetof(ZivekMmc1, shift_count) == 1 &&
              offsetof(ZivekMmc1, control) == 2 && offsetof(ZivekMmc1, chr_bank0) == 3 &&
              offsetof(ZivekMmc1, chr_bank1) == 4 && offsetof(ZivekMmc1, prg_bank) == 5 &&
              offsetof(ZivekMmc1, pad) == 6 && offsetof(ZivekMmc1, last_write_cycle) == 8);

extern ZivekMemory zivek_memory;
extern ZivekCart zivek_cart;
extern ZivekMmc1 zivek_mmc1;

bool zivek_load_ines(const char *path, char *err, size_t errlen);
bool zivek_mapper_init(char *err, size_t errlen);
void zivek_mapper_write(uint16_t address, uint8_t value);
void *zivek_mapper_state(size_t *size);

// The save-state sections of the memory block, the MMC1 registers and the
// CHR RAM (cart/cart_state.cpp).
struct ZivekStateSection;
extern const ZivekStateSection zivek_memory_section;
extern const ZivekStateSection zivek_mmc1_section;
extern const ZivekStateSection zivek_chr_ram_section;

// The CPU address space, as every reader and writer of CPU memory sees it:
// internal RAM ($0000-$1FFF, 2 KiB mirrored) and PRG ($8000-$FFFF, four 8
// KiB pages) are read in place; $2000-$7FFF (registers, work RAM) goes
// through the bus, and so does every write at $2000 and above. PRG sits in
// two 16 KiB bank windows, window 0 at $8000-$BFFF and window 1 at
// $C000-$FFFF; `prg_bank`, the bank functions' table, the trace keys and
// the game hooks all name a window by the address's bit 14.
inline int zivek_bank_window(uint16_t address) { return (address >> 14) & 1; }
inline bool zivek_in_ram(uint16_t address) { return address < 0x2000; }
inline bool zivek_in_prg(uint16_t address) { return address >= 0x8000; }
inline uint8_t &zivek_ram_byte(uint16_t address) { return zivek_memory.ram[address & 0x07FF]; }
inline uint8_t zivek_prg_byte(uint16_t address) {
    return zivek_memory.prg_page[(address >> 13) & 3][address & 0x1FFF];
}
