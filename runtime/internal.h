// Private interfaces between the runtime's own modules. Nothing outside
// runtime/ (and the runtime's tests) includes this.
#pragma once

#include "m6502_ops.h"
#include "zivek.h"

// Interpreter (cpu.cpp): one instruction; 1 when it ended a block.
int cpu_step(ZivekCpu *cpu);
// `opcode` is the byte cpu_step fetched: the report never reads it again.
int illegal_opcode(ZivekCpu *cpu, uint8_t opcode);

// Hook step (core.cpp): markers and cheat patches, then cpu_step.
int interpret_step();

// Diagnostics (diagnostics.cpp). The trace set, null unless a trace file
// was asked for; trace_start allocates it (the run goes on without a trace
// when it cannot be had).
extern uint32_t *zivek_trace_set;
void trace_start();
// Adds the block entry at pc, under the bank that holds it, to the set.
void trace_record(uint16_t pc);
// The interpreter's trace step before a block: entries at $8000 and above.
inline void trace_step() {
    uint16_t pc = zivek_cpu.pc;
    if (zivek_trace_set && pc >= 0x8000) trace_record(pc);
}
// One instruction under the watch (interpret_step, counted): reports a
// change of the watched byte against the instruction and bank that made it.
int watch_step();

inline void quiet_forget_ppu() {
    zivek_quiet.ppu_until = 0;
    zivek_quiet.until = 0;
}
inline void quiet_forget_apu() {
    zivek_quiet.apu_until = 0;
    zivek_quiet.until = 0;
    zivek_quiet.owed = 0;
}
// The sound unit caught up to the last handler call that left it behind
// (core.cpp); the picture unit calls it right before the frame hook.
void quiet_settle_sound();

// Whether the budget handler's last call served a stop and still owes the
// interrupt entry it would have made then (core.cpp): the safe point makes
// it after the pending call. A state load sets it from the state.
void set_yield_unfinished(bool unfinished);
bool yield_is_unfinished();

// Interrupt entry (core.cpp): pushes the return address and status, takes
// the vector through the page at $E000 and charges 7 cycles.
void cpu_interrupt(ZivekCpu *cpu, uint16_t return_pc, uint16_t vector);

// Packed status byte (the one definition, in m6502_ops.h). Bit 5 is
// always set; `brk` sets the break bit. PLP and RTI ignore bits 4 and 5.
inline uint8_t pack_status(const ZivekCpu *cpu, bool brk) { return m6502::pack_status(cpu, brk); }
inline void unpack_status(ZivekCpu *cpu, uint8_t p) { m6502::unpack_status(cpu, p); }

// Clocks and timing tables, one copy each: the units run by them and the
// save-state reader checks a record against them (for the record's own
// region, which may not be the loaded cartridge's).

// The sound unit's output rate (samples per second).
inline constexpr int32_t apu_output_rate = 48000;

// CPU clock of a region (REGION_PAL or NTSC), in Hz.
inline double cpu_clock_hz(int32_t region) { return region == REGION_PAL ? 1662607.0 : 1789773.0; }

// Dots the picture unit has run by CPU cycle count `cycles`: 3 per cycle
// (NTSC), 3.2 per cycle (PAL).
inline uint64_t ppu_dots_by_cycle(uint64_t cycles, bool pal) { return pal ? cycles * 16 / 5 : cycles * 3; }

// `dots` picture-unit dots as whole CPU cycles (rounded down), as the sound
// unit leaves out the extra lines' dots.
inline uint64_t ppu_dots_as_cycles(uint64_t dots, bool pal) { return pal ? (dots * 5) >> 4 : dots / 3; }

// Sound unit periods by region (0 NTSC, 1 PAL) and the 4-bit period index
// of $400E and $4010, in CPU cycles.
inline constexpr uint16_t apu_noise_periods[2][16] = {
    {4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068},
    {4, 8, 14, 30, 60, 88, 118, 148, 188, 236, 354, 472, 708, 944, 1890, 3778},
};
inline constexpr uint16_t apu_dmc_periods[2][16] = {
    {428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54},
    {398, 354, 316, 298, 276, 236, 210, 198, 176, 148, 132, 118, 98, 78, 66, 50},
};

// Frame sequencer points, in CPU cycles into the sequence: quarter,
// quarter + half, quarter, end of the four-step sequence, end of the
// five-step sequence.
inline constexpr int32_t apu_frame_points[2][5] = {
    {7457, 14913, 22371, 29829, 37281},
    {8313, 16627, 24939, 33253, 41565},
};

// Picture unit memory helpers shared by the registers, the renderer and the
// in-between frame.

// The nametable page (0 or 1) that an address's bits 10 and 11 reach under
// the mirroring in force.
inline int ppu_nametable_page(uint32_t address) {
    switch (zivek_memory.mirroring) {
    case MIRROR_HORIZONTAL: return (address >> 11) & 1;
    case MIRROR_VERTICAL: return (address >> 10) & 1;
    case MIRROR_SINGLE_UPPER: return 1;
    default: return 0;
    }
}

// Pattern memory byte at PPU address $0000-$1FFF through the CHR pages.
inline uint8_t ppu_chr_byte(uint32_t address) {
    return zivek_memory.chr_page[(address >> 10) & 7][address & 0x3FF];
}

// The two pattern planes of one row of a sprite with tile byte `tile` and
// attribute byte `attributes`. `row` counts from the sprite's top as shown
// (0 to 7, or to 15 for 8x16 sprites by `ctrl` bit 5), and the vertical
// flip applies; the horizontal flip is the caller's (bit 7 of each plane
// is the leftmost pixel unless attribute bit 6 is set). An 8x8 sprite
// takes its pattern table from `ctrl` bit 3, an 8x16 one from tile bit 0
// and its tile pair from tile & $FE.
struct SpritePlanes {
    uint8_t low, high;
};
inline SpritePlanes sprite_row_planes(uint8_t ctrl, int tile, int attributes, int row) {
    const int height = (ctrl & 0x20) ? 16 : 8;
    const int r = (attributes & 0x80) ? height - 1 - row : row;
    uint32_t address;
    if (height == 8) {
        address = ((ctrl & 0x08) ? 0x1000u : 0u) | ((uint32_t)tile << 4) | (uint32_t)r;
    } else {
        const uint32_t pair = (uint32_t)(tile & 0xFE) + (r >= 8 ? 1 : 0);
        address = ((tile & 1) ? 0x1000u : 0u) | (pair << 4) | (uint32_t)(r & 7);
    }
    return SpritePlanes{ppu_chr_byte(address), ppu_chr_byte(address + 8)};
}

// Entry of the 32-byte palette memory that a palette address (its low five
// bits) reaches: the entries $10, $14, $18 and $1C are mirrors of $00, $04,
// $08 and $0C.
inline int palette_slot(uint32_t address) {
    return (address & 0x13) == 0x10 ? (int)(address & 0x0F) : (int)(address & 0x1F);
}

// Palette index of a background or sprite pixel code: 0 for a transparent
// code, else the entry its palette and pattern value select.
inline int pixel_palette_index(uint8_t code) {
    if ((code & 3) == 0) return 0;
    return palette_slot(code);
}

// Scanline renderer (render.cpp), called by the picture unit's catch-up.
// Writes the 264 background pixel codes of 33 tiles from the tile that the
// record's v addresses (fine X not applied).
void fetch_background_row(const ZivekLineRegs *regs, uint8_t out[264]);
// Draws visible line `line` (0-239) into `row` (256 colour indices), sets
// *overflow when more than eight sprites are on the line (never clears it)
// and sets zivek_ppu.sprite0_dot.
void render_scanline(int32_t line, const ZivekLineRegs *regs, uint8_t *row, bool *overflow);
// Whether the renderer looks the background's colours up sixteen at a time
// (SSSE3), chosen at start-up from the processor; the tests draw both ways.
extern bool render_by_shuffle;

// Sprite layer of the in-between frame (480 rows of 512 half-pixel sprite
// codes); scratch, not part of the picture unit's record.
extern uint8_t zivek_interp_layer[480][512];
