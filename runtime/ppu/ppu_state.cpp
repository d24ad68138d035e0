// The picture unit's save-state section (section 3): the ZivekPpu record
// as its byte image (its layout is fixed in ppu/ppu.h), and the checks of
// a staged copy, which hold every index, counter and bound the unit later
// uses to what the unit itself can produce.
#include <cstring>

#include "core/clocks.h"
#include "core/core.h"
#include "ppu/ppu.h"
#include "state/section.h"

namespace {

ZivekPpu staged_ppu;

bool line_records_ok(const ZivekFrameRecord &r) {
    for (const ZivekLineRegs &l : r.lines)
        if (l.fine_x > 7 || l.pad != 0) return false;
    return true;
}

// The booleans are tested as bytes before the typed copy is looked at,
// since a byte other than 0 or 1 is no bool.
const char *check_ppu(const uint8_t *image, ZivekStagedRecords &records) {
    uint8_t pal_byte = image[offsetof(ZivekPpu, pal)];
    uint8_t sprite_byte = image[offsetof(ZivekPpu, no_sprite_limit)];
    if (!state_is_flag(pal_byte)) return "ppu.pal";
    if (!state_is_flag(sprite_byte)) return "ppu.no_sprite_limit";
    memcpy(&staged_ppu, image, sizeof staged_ppu);
    records.ppu = &staged_ppu;
    const ZivekPpu &p = staged_ppu;
    const ZivekCpu &cpu = *records.cpu;

    if (p.status & 0x1F) return "ppu.status";
    if (p.fine_x > 7) return "ppu.fine_x";
    if (!state_is_flag(p.w)) return "ppu.w";
    for (uint8_t e : p.palette)
        if (e > 63) return "ppu.palette";
    if (p.lines_per_frame != 262 && p.lines_per_frame != 312) return "ppu.lines_per_frame";
    if (pal_byte != (p.lines_per_frame == 312 ? 1 : 0)) return "ppu.pal";
    if (p.extra_lines != 0 && p.extra_lines != p.lines_per_frame) return "ppu.extra_lines";
    if (p.overclock_lines != 0 && p.overclock_lines != p.lines_per_frame) return "ppu.overclock_lines";
    if (p.line < 0 || p.line > p.lines_per_frame + p.extra_lines - 1) return "ppu.line";
    if (p.dot < 0 || p.dot > 340) return "ppu.dot";
    if (p.sprite0_dot < -1 || p.sprite0_dot > 340) return "ppu.sprite0_dot";
    if (p.latest != 0 && p.latest != 1) return "ppu.latest";
    if (p.completed_count != p.frames) return "ppu.completed_count";
    if (p.dots != ppu_dots_by_cycle(cpu.cycles, pal_byte == 1)) return "ppu.dots";
    if (p.overclock_dots > p.dots) return "ppu.overclock_dots";
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 256; x++)
            if (p.frame[y][x] > 63) return "ppu.frame";
    if (!line_records_ok(p.current) || !line_records_ok(p.completed[0]) || !line_records_ok(p.completed[1]))
        return "ppu line records";
    return nullptr;
}

}  // namespace

const ZivekStateSection zivek_ppu_section = {nullptr, zivek_ppu_state, sizeof(ZivekPpu), check_ppu, nullptr};
