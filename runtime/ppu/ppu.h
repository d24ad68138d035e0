// The picture unit: the CPU-visible registers $2000-$2007 and the PPU's
// memory, the dot-by-dot catch-up with VBlank and NMI, the extra lines of
// "Remove slowdown", the frame buffer, the per-line register records and
// the in-between frame. It calls the frontend's frame_hook once a frame.
//
// The whole picture unit is one record, stored in save states as its byte
// image. The padding fields are zero after reset and never written.
#pragma once

#include <cstddef>
#include <cstdint>

// The registers a line is drawn with, sampled at dot 1 of a visible line.
struct ZivekLineRegs {
    uint16_t v;      // current VRAM address
    uint8_t fine_x;  // fine horizontal scroll
    uint8_t ctrl;    // $2000
    uint8_t mask;    // $2001
    uint8_t pad;     // always 0
};
static_assert(sizeof(ZivekLineRegs) == 6, "ZivekLineRegs is part of a save-state image");
static_assert(offsetof(ZivekLineRegs, v) == 0 && offsetof(ZivekLineRegs, fine_x) == 2 &&
              offsetof(ZivekLineRegs, ctrl) == 3 && offsetof(ZivekLineRegs, mask) == 4 &&
              offsetof(ZivekLineRegs, pad) == 5);

// One frame's line records and the OAM copy taken at dot 1 of line 0.
struct ZivekFrameRecord {
    ZivekLineRegs lines[240];
    uint8_t oam[256];
};
static_assert(sizeof(ZivekFrameRecord) == 1696, "ZivekFrameRecord is part of a save-state image");
static_assert(offsetof(ZivekFrameRecord, lines) == 0 && offsetof(ZivekFrameRecord, oam) == 1440);

struct ZivekPpu {
    uint8_t ctrl;         // last $2000 write
    uint8_t mask;         // last $2001 write
    uint8_t status;       // bit 7 VBlank, bit 6 sprite-0 hit, bit 5 overflow
    uint8_t oam_addr;     // $2003
    uint8_t read_buffer;  // $2007 read buffer
    uint8_t fine_x;       // fine horizontal scroll, 0-7
    uint8_t latch;        // I/O latch: last value on the data lines
    uint8_t w;            // write toggle of $2005/$2006, 0 or 1
    uint16_t v;           // current VRAM address
    uint16_t t;           // temporary VRAM address
    uint8_t oam[256];     // 64 entries of Y, tile, attributes, X
    uint8_t palette[32];  // entries 0-63
    uint8_t nametables[2048];  // two 1 KiB pages, page 0 first
    int32_t line;              // 0 to lines_per_frame + extra_lines - 1
    int32_t dot;               // 0-340
    int32_t lines_per_frame;   // 262 NTSC, 312 PAL
    int32_t sprite0_dot;       // dot of the current line's sprite-0 hit, -1 none
    uint8_t pad0[4];
    uint64_t dots;             // dots run since reset
    uint64_t frames;           // frames completed since reset
    bool pal;                  // PAL timing
    uint8_t frame[240][256];   // frame buffer of NES colour indices 0-63
    uint8_t pad1[1];
    ZivekFrameRecord current;       // the frame being drawn
    ZivekFrameRecord completed[2];  // the last two completed frames
    uint8_t pad2[2];
    int32_t latest;                 // index of the newest entry of completed, 0 or 1
    uint64_t completed_count;       // frames closed into completed since reset
    int32_t overclock_lines;        // extra lines requested for the next frames
    int32_t extra_lines;            // extra lines in force for the current frame
    bool no_sprite_limit;           // draw every sprite of a line
    uint8_t pad3[7];
    uint64_t overclock_dots;        // dots spent in extra lines since reset
};
static_assert(sizeof(bool) == 1, "the record's booleans are one byte");
static_assert(sizeof(ZivekPpu) == 68952, "ZivekPpu is save-state section 3");
static_assert(offsetof(ZivekPpu, ctrl) == 0 && offsetof(ZivekPpu, mask) == 1 &&
              offsetof(ZivekPpu, status) == 2 && offsetof(ZivekPpu, oam_addr) == 3 &&
              offsetof(ZivekPpu, read_buffer) == 4 && offsetof(ZivekPpu, fine_x) == 5 &&
              offsetof(ZivekPpu, latch) == 6 && offsetof(ZivekPpu, w) == 7 &&
              offsetof(ZivekPpu, v) == 8 && offsetof(ZivekPpu, t) == 10);
static_assert(offsetof(ZivekPpu, oam) == 12 && offsetof(ZivekPpu, palette) == 268 &&
              offsetof(ZivekPpu, nametables) == 300 && offsetof(ZivekPpu, line) == 2348 &&
              offsetof(ZivekPpu, dot) == 2352 && offsetof(ZivekPpu, lines_per_frame) == 2356 &&
              offsetof(ZivekPpu, sprite0_dot) == 2360 && offsetof(ZivekPpu, pad0) == 2364);
static_assert(offsetof(ZivekPpu, dots) == 2368 && offsetof(ZivekPpu, frames) == 2376 &&
              offsetof(ZivekPpu, pal) == 2384 && offsetof(ZivekPpu, frame) == 2385 &&
              offsetof(ZivekPpu, pad1) == 63825 && offsetof(ZivekPpu, current) == 63826 &&
              offsetof(ZivekPpu, completed) == 65522 && offsetof(ZivekPpu, pad2) == 68914);
static_assert(offsetof(ZivekPpu, latest) == 68916 && offsetof(ZivekPpu, completed_count) == 68920 &&
              offsetof(ZivekPpu, overclock_lines) == 68928 &&
              offsetof(ZivekPpu, extra_lines) == 68932 &&
              offsetof(ZivekPpu, no_sprite_limit) == 68936 && offsetof(ZivekPpu, pad3) == 68937 &&
              offsetof(ZivekPpu, overclock_dots) == 68944);

extern ZivekPpu zivek_ppu;

void zivek_ppu_reset();
void zivek_ppu_catch_up();
uint64_t zivek_ppu_next_line_cycle();
uint8_t zivek_ppu_read(uint16_t address);
void zivek_ppu_write(uint16_t address, uint8_t value);
void zivek_ppu_oam_dma(const uint8_t *page);
void zivek_set_overclock(bool on);
void zivek_set_no_sprite_limit(bool on);
uint64_t zivek_ppu_overclock_cycles();
const uint8_t *zivek_framebuffer();
uint64_t zivek_frame_count();
void *zivek_ppu_state(size_t *size);
// The record's save-state section (ppu/ppu_state.cpp).
struct ZivekStateSection;
extern const ZivekStateSection zivek_ppu_section;
bool zivek_render_interpolated(uint8_t *out, float t);

// The frontend's once-per-frame call, made by the picture unit at line 241.
void frame_hook();
