// The core's seams (core/seams.h) as the program starts: the units' own
// functions in the table, no function in the bus's and the handler's
// seams. (The replaced files' flush and close are files.cpp's, so that a
// program that only replaces files links no unit.)
#include "core/seams.h"

#include "apu/apu.h"
#include "ppu/ppu.h"

ZivekUnits zivek_units = {
    zivek_ppu_reset,      zivek_ppu_catch_up,         zivek_ppu_next_line_cycle, zivek_ppu_read,
    zivek_ppu_write,      zivek_ppu_oam_dma,          zivek_ppu_overclock_cycles, zivek_frame_count,
    zivek_apu_reset,      zivek_apu_catch_up,         zivek_apu_write,           zivek_apu_read_status,
    zivek_apu_irq,
};

ZivekSeams zivek_seams;
