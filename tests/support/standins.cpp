#include "standins.h"

#include <cstring>

Standin standin;

void standin_reset() { standin = Standin(); }

static void fire_events() {
    uint64_t now = zivek_cpu.cycles;
    if (now >= standin.nmi_at) {
        standin.nmi_at = UINT64_MAX;
        zivek_cpu.nmi_pending = 1;
        zivek_cpu.budget = 0;
    }
    if (now >= standin.call_at) {
        standin.call_at = UINT64_MAX;
        zivek_request_call(standin.call_fn, standin.call_arg);
    }
    if (now >= standin.quit_at) {
        standin.quit_at = UINT64_MAX;
        standin.frame_hooks++;
        zivek_cpu.quit = 1;
    }
    if (zivek_cpu.quit) {
        zivek_cpu.stop = 1;
        zivek_cpu.budget = 0;
    }
}

void zivek_ppu_reset() { standin.resets++; }
void zivek_ppu_catch_up() {
    standin.log.push_back({'C', false, 0, 0, zivek_cpu.cycles});
    fire_events();
}
uint64_t zivek_ppu_next_line_cycle() { return zivek_cpu.cycles + standin.line_cycles; }
uint8_t zivek_ppu_read(uint16_t address) {
    standin.log.push_back({'P', false, address, standin.ppu_read_value, zivek_cpu.cycles});
    return standin.ppu_read_value;
}
void zivek_ppu_write(uint16_t address, uint8_t value) {
    standin.log.push_back({'P', true, address, value, zivek_cpu.cycles});
}
void zivek_ppu_oam_dma(const uint8_t *page) {
    memcpy(standin.oam, page, 256);
    standin.log.push_back({'D', true, 0x4014, page[0], zivek_cpu.cycles});
}
void zivek_set_overclock(bool) {}
void zivek_set_no_sprite_limit(bool) {}
uint64_t zivek_ppu_overclock_cycles() { return 0; }
static uint8_t standin_frame[256 * 240];
const uint8_t *zivek_framebuffer() { return standin_frame; }
uint64_t zivek_frame_count() { return (uint64_t)standin.frame_hooks; }
void *zivek_ppu_state(size_t *size) {
    *size = sizeof(standin_frame);
    return standin_frame;
}
bool zivek_render_interpolated(uint8_t *, float) { return false; }

void zivek_apu_reset(int32_t) { standin.resets++; }
void zivek_apu_catch_up() {}
void zivek_apu_write(uint16_t address, uint8_t value) {
    standin.log.push_back({'A', true, address, value, zivek_cpu.cycles});
    if (address == 0x4015) standin.irq_line = false;  // acknowledges, as a DMC write does
}
uint8_t zivek_apu_read_status() {
    standin.log.push_back({'A', false, 0x4015, standin.apu_status, zivek_cpu.cycles});
    return standin.apu_status;
}
bool zivek_apu_irq() { return standin.irq_line; }
static uint8_t standin_apu_block[16];
void *zivek_apu_state(size_t *size) {
    *size = sizeof(standin_apu_block);
    return standin_apu_block;
}
size_t zivek_audio_pull(int16_t *, size_t) { return 0; }

void frame_hook() { standin.frame_hooks++; }
