#include "apu_picture.h"

ApuPicture apu_picture;

void apu_picture_reset() { apu_picture = ApuPicture(); }

namespace {

void ppu_reset() {
    apu_picture.frames = 0;
    apu_picture.next_frame = apu_picture.frame_cycles;
}

void ppu_catch_up() {
    apu_picture.catch_ups++;
    if (apu_picture.overclock_on_catch_up != UINT64_MAX) {
        apu_picture.overclock = apu_picture.overclock_on_catch_up;
        apu_picture.overclock_on_catch_up = UINT64_MAX;
    }
    while (zivek_cpu.cycles >= apu_picture.next_frame) {
        apu_picture.next_frame += apu_picture.frame_cycles;
        apu_picture.frames++;
        frame_hook();
        // As the real picture unit does after the hook: quit becomes a stop.
        if (zivek_cpu.quit) {
            zivek_cpu.stop = 1;
            zivek_cpu.budget = 0;
        }
    }
}

uint64_t ppu_next_line_cycle() { return zivek_cpu.cycles + apu_picture.line_cycles; }
uint8_t ppu_read(uint16_t) { return 0; }
void ppu_write(uint16_t, uint8_t) {}
void ppu_oam_dma(const uint8_t *) {}
uint64_t ppu_overclock_cycles() { return apu_picture.overclock; }
uint64_t frame_count() { return apu_picture.frames; }

// In the core's table of the units (core/seams.h) from start-up on, in
// place of the real picture unit; the sound unit's entries stay its own.
const bool in_place = [] {
    zivek_units.ppu_reset = ppu_reset;
    zivek_units.ppu_catch_up = ppu_catch_up;
    zivek_units.ppu_next_line_cycle = ppu_next_line_cycle;
    zivek_units.ppu_read = ppu_read;
    zivek_units.ppu_write = ppu_write;
    zivek_units.ppu_oam_dma = ppu_oam_dma;
    zivek_units.ppu_overclock_cycles = ppu_overclock_cycles;
    zivek_units.frame_count = frame_count;
    return true;
}();

}  // namespace

void frame_hook() {
    if (apu_picture.on_frame) apu_picture.on_frame();
    if (apu_picture.quit_after >= 0 && apu_picture.frames >= (uint64_t)apu_picture.quit_after)
        zivek_cpu.quit = 1;
}
