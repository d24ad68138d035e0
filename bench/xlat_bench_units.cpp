// Silent picture and sound units for the CPU-only part of the translation
// benchmark: no dots, no samples, a "frame" every 29781 CPU cycles, so the
// figures measure the CPU code alone.
#include "zivek.h"

static uint64_t frame_cycle = 29781;
static uint64_t frames;
static uint8_t silent_frame[256 * 240];

void zivek_ppu_reset() {
    frames = 0;
    frame_cycle = zivek_cpu.cycles + 29781;
}
void zivek_ppu_catch_up() {
    while (zivek_cpu.cycles >= frame_cycle) {
        frame_cycle += 29781;
        frames++;
        frame_hook();
        if (zivek_cpu.quit) {
            zivek_cpu.stop = 1;
            zivek_cpu.budget = 0;
        }
    }
}
uint64_t zivek_ppu_next_line_cycle() { return zivek_cpu.cycles + 114; }
uint8_t zivek_ppu_read(uint16_t) { return 0; }
void zivek_ppu_write(uint16_t, uint8_t) {}
void zivek_ppu_oam_dma(const uint8_t *) {}
void zivek_set_overclock(bool) {}
void zivek_set_no_sprite_limit(bool) {}
uint64_t zivek_ppu_overclock_cycles() { return 0; }
const uint8_t *zivek_framebuffer() { return silent_frame; }
uint64_t zivek_frame_count() { return frames; }
void *zivek_ppu_state(size_t *size) {
    *size = 0;
    return silent_frame;
}
bool zivek_render_interpolated(uint8_t *, float) { return false; }

void zivek_apu_reset(int32_t) {}
void zivek_apu_catch_up() {}
void zivek_apu_write(uint16_t, uint8_t) {}
uint8_t zivek_apu_read_status() { return 0; }
bool zivek_apu_irq() { return false; }
void *zivek_apu_state(size_t *size) {
    *size = 0;
    return silent_frame;
}
size_t zivek_audio_pull(int16_t *, size_t) { return 0; }
