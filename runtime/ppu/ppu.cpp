// Picture unit: the CPU-visible registers $2000-$2007, the PPU's memory map,
// OAM DMA, the dot-by-dot catch-up with VBlank, NMI latching and the extra
// lines of "Remove slowdown", the per-line register records and the budget
// for the next line.
//
// Nothing runs on its own: the catch-up steps the unit until it has caught
// up with the CPU's cycle count. Whole lines are drawn at dot 1 of each
// visible line by the scanline renderer (render.cpp).
#include <cstring>

#include "core/clocks.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "ppu/ppu_internal.h"

ZivekPpu zivek_ppu;

// Set while a catch-up runs. The frame hook runs inside the catch-up and
// must not start another one; should it try (directly or through the sound
// unit), the nested call returns at once instead of running the frame hook
// a second time inside the first.
static bool in_catch_up;

// ---------------------------------------------------------------------------
// PPU memory
// ---------------------------------------------------------------------------

static inline uint8_t &nametable_byte(uint32_t address) {
    return zivek_ppu.nametables[ppu_nametable_page(address) * 1024 + (address & 0x3FF)];
}

// Pattern memory or nametable byte at A ($0000-$3EFF).
static uint8_t vram_read(uint32_t address) {
    if (address < 0x2000) return ppu_chr_byte(address);
    return nametable_byte(address);
}

static inline void increment_v() {
    zivek_ppu.v = (uint16_t)(zivek_ppu.v + ((zivek_ppu.ctrl & 0x04) ? 32 : 1));
}

// ---------------------------------------------------------------------------
// Registers
// ---------------------------------------------------------------------------

uint8_t zivek_ppu_read(uint16_t address) {
    ZivekPpu &p = zivek_ppu;
    uint8_t result;
    switch (address & 7) {
    case 2:
        result = (uint8_t)((p.status & 0xE0) | (p.latch & 0x1F));
        p.status &= 0x7F;
        p.w = 0;
        break;
    case 4:
        result = p.oam[p.oam_addr];
        break;
    case 7: {
        uint32_t a = p.v & 0x3FFF;
        if (a >= 0x3F00) {
            // Palette reads come straight back; the buffer takes the
            // nametable byte underneath.
            result = p.palette[palette_slot(a)];
            p.read_buffer = nametable_byte(a - 0x1000);
        } else {
            result = p.read_buffer;
            p.read_buffer = vram_read(a);
        }
        increment_v();
        break;
    }
    default:
        return p.latch;
    }
    p.latch = result;
    return result;
}

void zivek_ppu_write(uint16_t address, uint8_t value) {
    ZivekPpu &p = zivek_ppu;
    p.latch = value;
    switch (address & 7) {
    case 0: {
        uint8_t old = p.ctrl;
        p.ctrl = value;
        p.t = (uint16_t)((p.t & 0xF3FF) | ((value & 3) << 10));
        // Enabling the NMI during VBlank raises one at once.
        if (!(old & 0x80) && (value & 0x80) && (p.status & 0x80)) {
            zivek_cpu.nmi_pending = 1;
            zivek_cpu.budget = 0;
        }
        break;
    }
    case 1:
        p.mask = value;
        break;
    case 2:
        break;
    case 3:
        p.oam_addr = value;
        break;
    case 4:
        p.oam[p.oam_addr] = value;
        p.oam_addr = (uint8_t)(p.oam_addr + 1);
        break;
    case 5:
        if (!p.w) {
            p.fine_x = value & 7;
            p.t = (uint16_t)((p.t & 0xFFE0) | (value >> 3));
        } else {
            p.t = (uint16_t)((p.t & 0x8C1F) | ((value & 7) << 12) | ((value >> 3) << 5));
        }
        p.w = p.w ? 0 : 1;
        break;
    case 6:
        if (!p.w) {
            p.t = (uint16_t)((p.t & 0x00FF) | ((value & 0x3F) << 8));
        } else {
            p.t = (uint16_t)((p.t & 0xFF00) | value);
            p.v = p.t;
        }
        p.w = p.w ? 0 : 1;
        break;
    case 7: {
        uint32_t a = p.v & 0x3FFF;
        if (a >= 0x3F00)
            p.palette[palette_slot(a)] = value & 0x3F;
        else if (a >= 0x2000)
            nametable_byte(a) = value;
        else if (zivek_cart.chr_is_ram)
            zivek_memory.chr_page[a >> 10][a & 0x3FF] = value;
        increment_v();
        break;
    }
    }
}

void zivek_ppu_oam_dma(const uint8_t *page) {
    for (int i = 0; i < 256; i++) zivek_ppu.oam[(zivek_ppu.oam_addr + i) & 0xFF] = page[i];
}

// ---------------------------------------------------------------------------
// Timing
// ---------------------------------------------------------------------------

void zivek_ppu_reset() {
    quiet_forget_ppu();
    memset(&zivek_ppu, 0, sizeof zivek_ppu);
    zivek_ppu.sprite0_dot = -1;
    if (zivek_cart.region == REGION_PAL) {
        zivek_ppu.pal = true;
        zivek_ppu.lines_per_frame = 312;
    } else {
        zivek_ppu.pal = false;
        zivek_ppu.lines_per_frame = 262;
    }
}

// Dots the picture unit has run by CPU cycle count c: 3 per cycle (NTSC),
// 3.2 per cycle (PAL).
static inline uint64_t dot_target(uint64_t cycles) { return ppu_dots_by_cycle(cycles, zivek_ppu.pal); }

// Last line of the frame (the pre-render line), in 64 bits so that no
// record contents can make the sum overflow.
static inline int64_t pre_render_line() {
    return (int64_t)zivek_ppu.lines_per_frame + zivek_ppu.extra_lines - 1;
}

static inline bool rendering_on() { return (zivek_ppu.mask & 0x18) != 0; }

static inline void horizontal_copy() {
    zivek_ppu.v = (uint16_t)((zivek_ppu.v & 0xFBE0) | (zivek_ppu.t & 0x041F));
}

static inline void vertical_copy() {
    zivek_ppu.v = (uint16_t)((zivek_ppu.v & 0x841F) | (zivek_ppu.t & 0x7BE0));
}

// Y increment at dot 256: fine Y, then coarse Y with the vertical nametable
// switch at row 29; rows 30 and 31 (attribute memory) wrap without it.
static uint16_t y_increment(uint16_t v) {
    if ((v & 0x7000) != 0x7000) return (uint16_t)(v + 0x1000);
    v &= (uint16_t)~0x7000;
    int coarse_y = (v >> 5) & 31;
    if (coarse_y == 29) {
        coarse_y = 0;
        v ^= 0x0800;
    } else if (coarse_y == 31) {
        coarse_y = 0;
    } else {
        coarse_y++;
    }
    return (uint16_t)((v & ~0x03E0) | (coarse_y << 5));
}

// The kinds of line, by what happens on them.
enum LineKind { LINE_VISIBLE, LINE_VBLANK_START, LINE_EXTRA, LINE_PRE_RENDER, LINE_IDLE };

static inline LineKind line_kind(int32_t line) {
    int64_t pre = pre_render_line();
    if (line >= 0 && line < 240) return LINE_VISIBLE;
    if (line == 241) return LINE_VBLANK_START;
    if (line == pre) return LINE_PRE_RENDER;
    if (line >= (int64_t)zivek_ppu.lines_per_frame - 1 && line < pre) return LINE_EXTRA;
    return LINE_IDLE;
}

// Dot 1 of a visible line: record the registers, draw the line.
static void begin_visible_line(int32_t line) {
    ZivekPpu &p = zivek_ppu;
    ZivekLineRegs &regs = p.current.lines[line];
    regs.v = p.v;
    regs.fine_x = p.fine_x;
    regs.ctrl = p.ctrl;
    regs.mask = p.mask;
    regs.pad = 0;
    if (line == 0) memcpy(p.current.oam, p.oam, sizeof p.oam);
    bool overflow = false;
    ppu_line_renderer(line, &regs, p.frame[line], &overflow);
    if (overflow) p.status |= 0x20;
}

// Line 241, dot 1: raise VBlank, close the frame, latch the NMI and hand
// the frame to the frontend.
static void vblank_start() {
    ZivekPpu &p = zivek_ppu;
    p.status |= 0x80;
    p.frames++;
    p.latest = (p.latest & 1) ^ 1;
    memcpy(&p.completed[p.latest], &p.current, sizeof p.current);
    p.completed_count++;
    if (p.ctrl & 0x80) {
        zivek_cpu.nmi_pending = 1;
        zivek_cpu.budget = 0;
    }
    quiet_settle_sound();
    frame_hook();
    if (zivek_cpu.quit) {
        zivek_cpu.stop = 1;
        zivek_cpu.budget = 0;
    }
}

// Events of the current (line, dot).
static void run_events(LineKind kind, int32_t line, int32_t dot) {
    ZivekPpu &p = zivek_ppu;
    switch (kind) {
    case LINE_VISIBLE:
        if (dot == 1) begin_visible_line(line);
        if (dot == p.sprite0_dot) p.status |= 0x40;
        if (dot == 256 && rendering_on()) p.v = y_increment(p.v);
        if (dot == 257 && rendering_on()) horizontal_copy();
        break;
    case LINE_VBLANK_START:
        if (dot == 1) vblank_start();
        break;
    case LINE_PRE_RENDER:
        if (dot == 1) {
            p.status &= 0x1F;
            p.sprite0_dot = -1;
        }
        if (dot == 257 && rendering_on()) horizontal_copy();
        if (dot >= 280 && dot <= 304 && rendering_on()) vertical_copy();
        break;
    default:
        break;
    }
}

// The first dot at or after `from` (0-340) of this line with an event, or
// 341 when none is left. Extra lines count every dot, which the caller does
// in bulk, so they have no event of their own here.
static inline int32_t next_event_dot(LineKind kind, int32_t from) {
    switch (kind) {
    case LINE_VISIBLE: {
        int32_t best = 341;
        if (from <= 1) best = 1;
        else if (from <= 256) best = 256;
        else if (from <= 257) best = 257;
        int32_t s0 = zivek_ppu.sprite0_dot;
        if (s0 >= from && s0 < best) best = s0;
        return best;
    }
    case LINE_VBLANK_START:
        return from <= 1 ? 1 : 341;
    case LINE_PRE_RENDER:
        if (from <= 1) return 1;
        if (from <= 257) return 257;
        if (from <= 280) return 280;
        if (from <= 304) return from;
        return 341;
    default:
        return 341;
    }
}

static void advance_line() {
    ZivekPpu &p = zivek_ppu;
    int64_t next = (int64_t)p.line + 1;
    if (next > pre_render_line() || next > INT32_MAX || next <= 0) {
        p.line = 0;
        p.extra_lines = p.overclock_lines;
    } else {
        p.line = (int32_t)next;
    }
}

// The budget handler's bound (ZivekQuiet): the least CPU cycle count whose
// catch-up reaches the end of the current line or, before it, dot 1 of a
// line that draws or starts VBlank. Nothing else on a line can be seen
// before a register access, which catches up first: the sprite-0 hit and
// the status bits are read through $2002, and the copies into `v` are
// read by register accesses and the next line's drawing. Only the line's
// end moves the budget, and only drawing reads memory that the mapper can
// switch without a catch-up. The catch-ups that stay below the bound only
// move the counters (and the extra lines' count, which the sound unit
// reads after a full catch-up of this unit).
static void keep_quiet_bound() {
    const ZivekPpu &p = zivek_ppu;
    if (p.dot < 0 || p.dot > 340) {
        quiet_keep_ppu(0);
        return;
    }
    // The least dot target that reaches the event: the line's last dot
    // (position dots + 340 - dot) is run by a target above it; dot 1 by a
    // target above the position where it stands.
    uint64_t reach = p.dots + (uint64_t)(341 - p.dot);
    if (p.dot <= 1) {
        const LineKind kind = line_kind(p.line);
        if (kind == LINE_VISIBLE || kind == LINE_VBLANK_START) reach = p.dots + (uint64_t)(1 - p.dot) + 1;
    }
    // The least cycle count c whose dot target c x 3 (NTSC) or c x 16 / 5
    // (PAL) is at least `reach`.
    quiet_keep_ppu(p.pal ? (5 * reach + 15) / 16 : (reach + 2) / 3);
}

// Runs dots until `dots` reaches `target`, event by event: the events of
// the current dot, then on to the next dot with an event (or the line's
// end, or the target).
[[gnu::noinline]] static void run_to(uint64_t target) {
    ZivekPpu &p = zivek_ppu;
    in_catch_up = true;
    while (p.dots < target) {
        int32_t line = p.line;
        int32_t dot = p.dot;
        LineKind kind = line_kind(line);
        if (dot >= 0 && dot <= 340) run_events(kind, line, dot);

        // The frame hook may have run: take the position from the record
        // again.
        line = p.line;
        dot = p.dot;
        kind = line_kind(line);
        uint64_t room = target - p.dots;
        uint64_t step;
        int32_t next;
        if (dot < 0 || dot > 340) {
            // A position outside the line (only a record from elsewhere can
            // hold one) ends the line at once.
            step = 1;
            next = 341;
        } else {
            next = next_event_dot(kind, dot + 1);
            step = (uint64_t)(next - dot);
        }
        if (step > room) {
            step = room;
            next = (int32_t)(dot + (int64_t)room);
        }
        p.dots += step;
        if (kind == LINE_EXTRA) p.overclock_dots += step;
        if (next > 340) {
            p.dot = 0;
            advance_line();
        } else {
            p.dot = next;
        }
    }
    in_catch_up = false;
    keep_quiet_bound();
}

void zivek_ppu_catch_up() {
    if (in_catch_up) return;
    ZivekPpu &p = zivek_ppu;
    const uint64_t target = dot_target(zivek_cpu.cycles);
    if (p.dots >= target) return;
    // Most catch-ups end before the next dot with an event (or the line's
    // end): the counters move on and nothing else happens.
    const int32_t here = p.dot;
    if (here >= 0 && here <= 340) {
        const LineKind kind = line_kind(p.line);
        const uint64_t room = target - p.dots;
        if (room < (uint64_t)(next_event_dot(kind, here) - here)) {
            p.dots = target;
            p.dot = here + (int32_t)room;
            if (kind == LINE_EXTRA) p.overclock_dots += room;
            return;
        }
    }
    run_to(target);
}

uint64_t zivek_ppu_next_line_cycle() {
    int32_t dot = zivek_ppu.dot;
    if (dot < 0) dot = 0;
    if (dot > 340) dot = 340;
    uint64_t n = zivek_ppu.dots + (uint64_t)(341 - dot);
    return zivek_ppu.pal ? (5 * n + 25) >> 4 : (n + 4) / 3;
}

// ---------------------------------------------------------------------------
// Settings and accessors
// ---------------------------------------------------------------------------

void zivek_set_overclock(bool on) { zivek_ppu.overclock_lines = on ? zivek_ppu.lines_per_frame : 0; }

void zivek_set_no_sprite_limit(bool on) { zivek_ppu.no_sprite_limit = on; }

uint64_t zivek_ppu_overclock_cycles() { return ppu_dots_as_cycles(zivek_ppu.overclock_dots, zivek_ppu.pal); }

const uint8_t *zivek_framebuffer() { return &zivek_ppu.frame[0][0]; }

uint64_t zivek_frame_count() { return zivek_ppu.frames; }

void *zivek_ppu_state(size_t *size) {
    // Whoever takes the record's address may replace it (a state load).
    quiet_forget_ppu();
    *size = sizeof zivek_ppu;
    return &zivek_ppu;
}
