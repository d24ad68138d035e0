/*
 * Steps the picture unit one dot at a time until its dot count reaches the count implied by the
 * CPU's cycle count, running the events of each (line, dot). Those events are: drawing each
 * visible line at dot 1, raising the sprite-0 and overflow flags, advancing and copying v, closing
 * the frame with VBlank and NMI, and clearing flags on the pre-render line. ppu_record_difference
 * walks a table of ZivekPpu field offsets and sizes to name the first field in which two records
 * differ.
 */
#include "ppu_reference.h"

#include <cstring>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "cpu/cpu.h"
#include "ppu/ppu_internal.h"
#include "zivek.h"

namespace {

// Rendering counts as on when either the background bit (3) or the sprite bit (4) is set.
bool rendering_on() { return (zivek_ppu.mask & 0x18) != 0; }

// The last line of the frame, counting extra lines; for NTSC with none, 262 + 0 - 1 = 261.
int64_t pre_render_line() { return (int64_t)zivek_ppu.lines_per_frame + zivek_ppu.extra_lines - 1; }

bool extra_line(int32_t line) {
    return line >= (int64_t)zivek_ppu.lines_per_frame - 1 && line < pre_render_line() && line != 241 &&
           !(line >= 0 && line < 240);
}

// Fine Y is bits 12-14 and coarse Y is bits 5-9. For example, 0x73A0 (fine 7, coarse 29) clears
// fine Y, wraps coarse Y and flips bit 11, giving 0x0800.
uint16_t y_increment(uint16_t v) {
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

// Takes coarse X (bits 0-4) and the horizontal nametable bit (10) from t; bit 15 of v stays.
void horizontal_copy() { zivek_ppu.v = (uint16_t)((zivek_ppu.v & 0xFBE0) | (zivek_ppu.t & 0x041F)); }
// Takes fine Y, coarse Y and the vertical nametable bit (11) from t.
void vertical_copy() { zivek_ppu.v = (uint16_t)((zivek_ppu.v & 0x841F) | (zivek_ppu.t & 0x7BE0)); }

void dot_events(int32_t line, int32_t dot) {
    ZivekPpu &p = zivek_ppu;
    if (line >= 0 && line < 240) {
        if (dot == 1) {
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
        // The renderer leaves the hit dot in sprite0_dot, with -1 meaning no hit, so the flag
        // rises exactly at that dot.
        if (dot == p.sprite0_dot) p.status |= 0x40;
        if (dot == 256 && rendering_on()) p.v = y_increment(p.v);
        if (dot == 257 && rendering_on()) horizontal_copy();
    } else if (line == 241) {
        if (dot == 1) {
            p.status |= 0x80;
            p.frames++;
            // Masking first keeps latest at 0 or 1 even when the record holds any other value.
            p.latest = (p.latest & 1) ^ 1;
            memcpy(&p.completed[p.latest], &p.current, sizeof p.current);
            p.completed_count++;
            if (p.ctrl & 0x80) {
                zivek_cpu.nmi_pending = 1;
                zivek_cpu.budget = 0;
            }
            frame_hook();
            if (zivek_cpu.quit) {
                zivek_cpu.stop = 1;
                zivek_cpu.budget = 0;
            }
        }
    } else if (line == pre_render_line()) {
        if (dot == 1) {
            // Clears VBlank, sprite-0 hit and overflow (bits 7, 6, 5).
            p.status &= 0x1F;
            p.sprite0_dot = -1;
        }
        if (dot == 257 && rendering_on()) horizontal_copy();
        if (dot >= 280 && dot <= 304 && rendering_on()) vertical_copy();
    }
}

}  // namespace

void reference_ppu_catch_up() {
    ZivekPpu &p = zivek_ppu;
    // The target is fixed on entry, so cycles added by the frame hook do not extend this loop.
    const uint64_t target = ppu_dots_by_cycle(zivek_cpu.cycles, p.pal);
    while (p.dots < target) {
        // A dot outside 0-340 runs no events.
        if (p.dot >= 0 && p.dot <= 340) dot_events(p.line, p.dot);
        // The position as the record holds it after the events (the frame
        // hook may have run), then one dot on.
        const int32_t line = p.line, dot = p.dot;
        p.dots++;
        if (extra_line(line)) p.overclock_dots++;
        if (dot >= 0 && dot < 340) {
            p.dot = dot + 1;
            continue;
        }
        // The line's end, or a position outside the line (only a record
        // from elsewhere holds one), which ends the line at once.
        p.dot = 0;
        const int64_t next = (int64_t)line + 1;
        // The line wraps after the pre-render line, or when the next line would be out of range.
        // Extra lines are only taken from overclock_lines here, so a change waits for the next
        // frame.
        if (next > pre_render_line() || next > INT32_MAX || next <= 0) {
            p.line = 0;
            p.extra_lines = p.overclock_lines;
        } else {
            p.line = (int32_t)next;
        }
    }
}

namespace {

struct Field {
    const char *name;
    size_t offset, size;
    bool number;  // a little-endian integer of `size` bytes
};

#define FIELD(f, n) {#f, offsetof(ZivekPpu, f), sizeof(ZivekPpu::f), n}
const Field fields[] = {
    FIELD(ctrl, true),          FIELD(mask, true),
    FIELD(status, true),        FIELD(oam_addr, true),
    FIELD(read_buffer, true),   FIELD(fine_x, true),
    FIELD(latch, true),         FIELD(w, true),
    FIELD(v, true),             FIELD(t, true),
    FIELD(oam, false),          FIELD(palette, false),
    FIELD(nametables, false),   FIELD(line, true),
    FIELD(dot, true),           FIELD(lines_per_frame, true),
    FIELD(sprite0_dot, true),   FIELD(dots, true),
    FIELD(frames, true),        FIELD(pal, true),
    FIELD(frame, false),        FIELD(current, false),
    FIELD(completed, false),    FIELD(latest, true),
    FIELD(completed_count, true), FIELD(overclock_lines, true),
    FIELD(extra_lines, true),   FIELD(no_sprite_limit, true),
    FIELD(overclock_dots, true),
};
#undef FIELD

uint64_t number_at(const uint8_t *p, size_t size) {
    uint64_t n = 0;
    // Reads little-endian from the top byte down; the bytes 0x34, 0x12 give 0x1234.
    for (size_t k = size; k-- > 0;) n = (n << 8) | p[k];
    return n;
}

}  // namespace

std::string ppu_record_difference(const ZivekPpu &expected, const ZivekPpu &actual) {
    const uint8_t *e = (const uint8_t *)&expected, *a = (const uint8_t *)&actual;
    if (memcmp(e, a, sizeof(ZivekPpu)) == 0) return "";
    for (const Field &f : fields) {
        if (memcmp(e + f.offset, a + f.offset, f.size) == 0) continue;
        if (f.number)
            return std::string(f.name) + " is " + std::to_string(number_at(a + f.offset, f.size)) + ", expected " +
                   std::to_string(number_at(e + f.offset, f.size));
        size_t k = 0;
        while (e[f.offset + k] == a[f.offset + k]) k++;
        return std::string(f.name) + " byte " + std::to_string(k) + " is " + std::to_string(a[f.offset + k]) +
               ", expected " + std::to_string(e[f.offset + k]);
    }
    // Every listed field matched, yet the records differ, so the difference lies outside the
    // fields.
    size_t k = 0;
    while (e[k] == a[k]) k++;
    return "padding byte at offset " + std::to_string(k);
}
