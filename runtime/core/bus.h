// The memory bus and the controllers: the CPU's reads and writes of the
// picture unit, the sound unit, the controller ports, OAM DMA, work RAM
// and the mapper, and the interpreter's reads and writes of any address.
//
// ZivekPadLatch is stored in save states as its exact in-memory byte
// image, so its field order, widths and padding are fixed and checked
// below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cart/cart.h"

struct ZivekPadLatch {
    uint8_t shift[2];
    uint8_t strobe;
};
static_assert(sizeof(ZivekPadLatch) == 3, "ZivekPadLatch is a save-state image");
static_assert(offsetof(ZivekPadLatch, shift) == 0 && offsetof(ZivekPadLatch, strobe) == 2);

extern uint8_t zivek_pads[2];
extern ZivekPadLatch zivek_pad_latch;

uint8_t zivek_bus_read(uint16_t address);
void zivek_bus_write(uint16_t address, uint8_t value);
void *zivek_pad_state(size_t *size);

// The save-state sections of the pad latch and the two pad bytes
// (core/core_state.cpp).
struct ZivekStateSection;
extern const ZivekStateSection zivek_pad_latch_section;
extern const ZivekStateSection zivek_pads_section;

// Any CPU address by the address space's rule (cart/cart.h), for the
// interpreter; translated code applies the same rule around its register
// copy (bank_contract/bank_contract.h).
inline uint8_t zivek_read(uint16_t address) {
    if (zivek_in_ram(address)) return zivek_ram_byte(address);
    if (zivek_in_prg(address)) return zivek_prg_byte(address);
    return zivek_bus_read(address);
}

inline void zivek_write(uint16_t address, uint8_t value) {
    if (zivek_in_ram(address))
        zivek_ram_byte(address) = value;
    else
        zivek_bus_write(address, value);
}
