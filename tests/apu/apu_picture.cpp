#include "apu_picture.h"

ApuPicture apu_picture;

void apu_picture_reset() { apu_picture = ApuPicture(); }

void zivek_ppu_reset() {
    apu_picture.frames = 0;
    apu_picture.next_frame = apu_picture.frame_cycles;
}

void zivek_ppu_catch_up() {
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

uint64_t zivek_ppu_next_line_cycle() { return zivek_cpu.cycles + apu_picture.line_cycles; }
uint8_t zivek_ppu_read(uint16_t) { return 0; }
void zivek_ppu_write(uint16_t, uint8_t) {}
void zivek_ppu_oam_dma(const uint8_t *) {}
void zivek_set_overclock(bool) {}
void zivek_set_no_sprite_limit(bool) {}
uint64_t zivek_ppu_overclock_cycles() { return apu_picture.overclock; }

static uint8_t picture_frame[256 * 240];
const uint8_t *zivek_framebuffer() { return picture_frame; }
uint64_t zivek_frame_count() { return apu_picture.frames; }
void *zivek_ppu_state(size_t *size) {
    *size = sizeof picture_frame;
    return picture_frame;
}
bool zivek_render_interpolated(uint8_t *, float) { return false; }

void frame_hook() {
    if (apu_picture.on_frame) apu_picture.on_frame();
    if (apu_picture.quit_after >= 0 && apu_picture.frames >= (uint64_t)apu_picture.quit_after)
        zivek_cpu.quit = 1;
}
