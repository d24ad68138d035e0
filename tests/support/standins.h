// Recording stand-ins for the picture unit, the sound unit and the
// frontend's frame hook, so the core can be tested on its own. They log
// every register access with its address, value and CPU cycle count, and
// can latch an NMI, request a call or set quit at a chosen cycle. A
// program that links them has them in the core's table of the units
// (core/seams.h) from start-up on: the units' own functions, linked too,
// are then reached only by the calls that do not go through the table.
#pragma once

#include <cstdint>
#include <vector>

#include "core/seams.h"
#include "zivek.h"

struct StandinAccess {
    char unit;       // 'P' picture unit, 'A' sound unit, 'D' OAM DMA, 'C' catch-up
    bool write;
    uint16_t address;
    uint8_t value;
    uint64_t cycles;
};

struct Standin {
    std::vector<StandinAccess> log;
    uint64_t line_cycles = 114;          // budget step handed out by next_line_cycle
    uint64_t nmi_at = UINT64_MAX;        // latch an NMI at the first catch-up at or past this
    uint64_t quit_at = UINT64_MAX;       // set quit (and stop, as after the frame hook)
    uint64_t call_at = UINT64_MAX;       // request `call_fn` at this cycle
    ZivekCallback call_fn = nullptr;
    void *call_arg = nullptr;
    uint8_t ppu_read_value = 0;          // what every picture-unit register read returns
    uint8_t apu_status = 0;              // what $4015 reads return
    bool irq_line = false;               // the sound unit's IRQ line
    int frame_hooks = 0;
    uint8_t oam[256] = {};
    int resets = 0;
};

extern Standin standin;

// The table of the stand-ins.
extern const ZivekUnits standin_units;

// Clear the log and every scheduled event; the stand-ins in the table.
void standin_reset();
