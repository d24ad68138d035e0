// Memory bus: the CPU's reads and writes to the picture unit, the sound
// unit, the controller ports, OAM DMA, work RAM and the mapper.
#include "cart/cart.h"
#include "core/bus.h"
#include "core/core.h"
#include "core/seams.h"

uint8_t zivek_pads[2];
ZivekPadLatch zivek_pad_latch;

void *zivek_pad_state(size_t *size) {
    *size = sizeof(ZivekPadLatch);
    return &zivek_pad_latch;
}

static inline uint8_t bus_read(uint16_t address) {
    if (address < 0x4000) {
        zivek_units.ppu_catch_up();
        return zivek_units.ppu_read(address);
    }
    if (address == 0x4015) {
        zivek_units.apu_catch_up();
        return zivek_units.apu_read_status();
    }
    if (address == 0x4016 || address == 0x4017) {
        int port = address & 1;
        if (zivek_pad_latch.strobe & 1) return (uint8_t)((zivek_pads[port] & 1) | 0x40);
        uint8_t b = zivek_pad_latch.shift[port];
        zivek_pad_latch.shift[port] = (uint8_t)((b >> 1) | 0x80);
        return (uint8_t)((b & 1) | 0x40);
    }
    if (address >= 0x6000 && address < 0x8000) return zivek_memory.wram[address & 0x1FFF];
    return (uint8_t)(address >> 8);
}

// Any CPU address, as zivek_read, for the bus's own reads: past the seam.
static inline uint8_t read_past_seam(uint16_t address) {
    if (zivek_in_ram(address)) return zivek_ram_byte(address);
    if (zivek_in_prg(address)) return zivek_prg_byte(address);
    return bus_read(address);
}

static inline void bus_write(uint16_t address, uint8_t value) {
    if (address < 0x4000) {
        zivek_units.ppu_catch_up();
        zivek_units.ppu_write(address, value);
    } else if (address == 0x4014) {
        // The page is read exactly as the CPU would read it, side effects
        // included, before the picture unit catches up and takes it.
        uint8_t page[256];
        uint16_t base = (uint16_t)(value << 8);
        for (int k = 0; k < 256; k++) page[k] = read_past_seam((uint16_t)(base + k));
        zivek_units.ppu_catch_up();
        zivek_units.ppu_oam_dma(page);
        zivek_cpu.cycles = ((zivek_cpu.cycles + 1) & ~(uint64_t)1) + 513;
    } else if (address == 0x4016) {
        zivek_pad_latch.strobe = value & 1;
        if (value & 1) {
            zivek_pad_latch.shift[0] = zivek_pads[0];
            zivek_pad_latch.shift[1] = zivek_pads[1];
        }
    } else if (address <= 0x4017) {
        zivek_units.apu_catch_up();
        zivek_units.apu_write(address, value);
        zivek_cpu.budget = 0;
    } else if (address >= 0x6000 && address < 0x8000) {
        zivek_memory.wram[address & 0x1FFF] = value;
    } else if (address >= 0x8000) {
        zivek_mapper_write(address, value);
    }
}

uint8_t zivek_bus_read(uint16_t address) {
    if (zivek_seams.bus_read) [[unlikely]]
        return zivek_seams.bus_read(address);
    return bus_read(address);
}

void zivek_bus_write(uint16_t address, uint8_t value) {
    if (zivek_seams.bus_write) [[unlikely]]
        zivek_seams.bus_write(address, value);
    else
        bus_write(address, value);
}

uint8_t zivek_bus_read_direct(uint16_t address) { return bus_read(address); }

void zivek_bus_write_direct(uint16_t address, uint8_t value) { bus_write(address, value); }
