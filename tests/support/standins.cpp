#include "standins.h"

#include <cstring>

Standin standin;

void standin_reset() {
    standin = Standin();
    zivek_units = standin_units;
}

// Each event fires at the first catch-up at or past its cycle, then its time becomes UINT64_MAX so
// it fires once; a zero budget ends the running slice. With nmi_at=1000 and catch-ups at 990 and
// 1003, the NMI latches at 1003.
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
        // Counted as a frame hook, so frame_count advances as it would after the frame hook.
        standin.frame_hooks++;
        zivek_cpu.quit = 1;
    }
    // A quit from any source also stops the CPU.
    if (zivek_cpu.quit) {
        zivek_cpu.stop = 1;
        zivek_cpu.budget = 0;
    }
}

namespace {

void ppu_reset() { standin.resets++; }
void ppu_catch_up() {
    standin.log.push_back({'C', false, 0, 0, zivek_cpu.cycles});
    fire_events();
}
uint64_t ppu_next_line_cycle() { return zivek_cpu.cycles + standin.line_cycles; }
uint8_t ppu_read(uint16_t address) {
    standin.log.push_back({'P', false, address, standin.ppu_read_value, zivek_cpu.cycles});
    return standin.ppu_read_value;
}
void ppu_write(uint16_t address, uint8_t value) {
    standin.log.push_back({'P', true, address, value, zivek_cpu.cycles});
}
void ppu_oam_dma(const uint8_t *page) {
    memcpy(standin.oam, page, 256);
    standin.log.push_back({'D', true, 0x4014, page[0], zivek_cpu.cycles});
}
uint64_t ppu_overclock_cycles() { return 0; }
uint64_t frame_count() { return (uint64_t)standin.frame_hooks; }

void apu_reset(int32_t) { standin.resets++; }
void apu_catch_up() {}
void apu_write(uint16_t address, uint8_t value) {
    standin.log.push_back({'A', true, address, value, zivek_cpu.cycles});
    if (address == 0x4015) standin.irq_line = false;  // acknowledges, as a DMC write does
}
uint8_t apu_read_status() {
    standin.log.push_back({'A', false, 0x4015, standin.apu_status, zivek_cpu.cycles});
    return standin.apu_status;
}
bool apu_irq() { return standin.irq_line; }

}  // namespace

// Positional initialisation: the order must match ZivekUnits' fields.
const ZivekUnits standin_units = {
    ppu_reset,    ppu_catch_up, ppu_next_line_cycle, ppu_read,        ppu_write, ppu_oam_dma, ppu_overclock_cycles,
    frame_count,  apu_reset,    apu_catch_up,        apu_write,       apu_read_status, apu_irq,
};

// In place of the units from start-up on, before any test's zivek_init.
static const bool standins_in_place = (zivek_units = standin_units, true);

void frame_hook() { standin.frame_hooks++; }
