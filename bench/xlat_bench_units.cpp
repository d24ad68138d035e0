// Silent picture and sound units for the CPU-only part of the translation
// benchmark: no dots, no samples, a "frame" every 29781 CPU cycles, so the
// figures measure the CPU code alone. They are in the core's table of the
// units (core/seams.h) from start-up on.
#include "core/seams.h"
#include "zivek.h"

namespace {

uint64_t frame_cycle = 29781;
uint64_t frames;

void ppu_reset() {
    frames = 0;
    frame_cycle = zivek_cpu.cycles + 29781;
}
void ppu_catch_up() {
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
uint64_t ppu_next_line_cycle() { return zivek_cpu.cycles + 114; }
uint8_t ppu_read(uint16_t) { return 0; }
void ppu_write(uint16_t, uint8_t) {}
void ppu_oam_dma(const uint8_t *) {}
uint64_t ppu_overclock_cycles() { return 0; }
uint64_t frame_count() { return frames; }

void apu_reset(int32_t) {}
void apu_catch_up() {}
void apu_write(uint16_t, uint8_t) {}
uint8_t apu_read_status() { return 0; }
bool apu_irq() { return false; }

const bool in_place = (zivek_units = ZivekUnits{ppu_reset, ppu_catch_up, ppu_next_line_cycle, ppu_read, ppu_write,
                                                ppu_oam_dma, ppu_overclock_cycles, frame_count, apu_reset,
                                                apu_catch_up, apu_write, apu_read_status, apu_irq},
                       true);

}  // namespace
