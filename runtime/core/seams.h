// The core's seams: the places where a test or a benchmark puts a function
// of its own in place of the runtime's, to watch calls, to stand in for a
// unit or to make a file's writing fail. Each costs the program one load of
// a pointer.
//
// The calls that the rest of the runtime makes into the picture and sound
// units: the bus's register accesses and OAM DMA, the budget handler's
// catch-ups and queries, the resets at start-up, the sound unit's catch-up
// of the picture unit first, a save's catch-ups and the watch's frame
// number. They go through this one table, which the program leaves as it
// starts (every entry the unit's own function), so that the core's tests
// can run it against recording stand-ins of the units
// (tests/support/standins.cpp) and a harness or benchmark can watch the
// calls: a watcher keeps the entry it replaces and calls it to go on as
// the runtime would. The units' own calls of their functions, and the
// frontend's, do not go through it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/core.h"

struct ZivekUnits {
    // Picture unit (ppu/ppu.h).
    void (*ppu_reset)();
    void (*ppu_catch_up)();
    uint64_t (*ppu_next_line_cycle)();
    uint8_t (*ppu_read)(uint16_t address);
    void (*ppu_write)(uint16_t address, uint8_t value);
    void (*ppu_oam_dma)(const uint8_t *page);
    uint64_t (*ppu_overclock_cycles)();
    uint64_t (*frame_count)();
    // Sound unit (apu/apu.h).
    void (*apu_reset)(int32_t sample_rate);
    void (*apu_catch_up)();
    void (*apu_write)(uint16_t address, uint8_t value);
    uint8_t (*apu_read_status)();
    bool (*apu_irq)();
};

extern ZivekUnits zivek_units;

// The bus and the budget handler, which the interpreter, translated code
// and the sound unit's DMC fetch call by name: a seam each, null in the
// program. A function that a test puts there is called in place of the
// bus read, bus write or budget handler, for every call from outside the
// bus (core/bus.cpp) or the handler itself (an OAM DMA's reads of its page
// are the bus's own), and goes on as the runtime would through the
// function's _direct twin, which is the function past its seam.
struct ZivekSeams {
    uint8_t (*bus_read)(uint16_t address);
    void (*bus_write)(uint16_t address, uint8_t value);
    int (*yield)(ZivekCpu *cpu, uint16_t next_pc);
};

extern ZivekSeams zivek_seams;

uint8_t zivek_bus_read_direct(uint16_t address);
void zivek_bus_write_direct(uint16_t address, uint8_t value);
int zivek_yield_direct(ZivekCpu *cpu, uint16_t next_pc);

// The flush and the close of the new file that zivek_replace_file
// (core/files.h) writes, a save state's among them: the C library's as the
// program starts; a test puts ones here that fail as on a full disk.
struct ZivekFileEnds {
    int (*flush)(FILE *file);
    int (*close)(FILE *file);
};

extern ZivekFileEnds zivek_file_ends;
