// The core's seams (core/seams.h) as the program starts: the units' own
// functions in the table, no function in the bus's and the handler's seams,
// the C library's flush and close for replaced files.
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

ZivekFileEnds zivek_file_ends = {fflush, fclose};
