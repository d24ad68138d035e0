// The sound unit's cost: CPU cycles it clocks per host second, caught up
// once per scanline (114 cycles) as the budget handler does and drained once
// per frame as the frame hook does; and caught up every few cycles, as the
// budget handler does at every block end while a game leaves the frame IRQ
// line up with interrupts masked.

#include <chrono>
#include <cstdio>
#include <cstring>

#include "apu_picture.h"
#include "zivek.h"

namespace {

uint8_t prg[0x8000];

void power_on() {
    apu_picture_reset();
    zivek_cart.region = REGION_NTSC;
    memset(&zivek_cpu, 0, sizeof zivek_cpu);
    zivek_cpu.cycles = 7;
    for (int k = 0; k < 4; k++) zivek_memory.prg_page[k] = prg + k * 0x2000;
    for (int k = 0; k < 0x8000; k++) prg[k] = (uint8_t)(k * 73 + (k >> 5));
    zivek_apu_reset(48000);
}

void all_channels() {
    const uint8_t writes[][2] = {
        {0x15, 0x1F}, {0x00, 0xBF}, {0x01, 0x00}, {0x02, 0xFD}, {0x03, 0x00}, {0x04, 0x58},
        {0x05, 0x9A}, {0x06, 0x40}, {0x07, 0x02}, {0x08, 0xFF}, {0x0A, 0x80}, {0x0B, 0x00},
        {0x0C, 0x3F}, {0x0E, 0x04}, {0x0F, 0x00}, {0x10, 0x4F}, {0x12, 0x00}, {0x13, 0xFF},
        {0x15, 0x1F},
    };
    for (const auto &w : writes) zivek_bus_write((uint16_t)(0x4000 + w[0]), w[1]);
}

void measure(const char *what, void (*setup)(), int per_line = 1) {
    power_on();
    setup();
    int16_t buf[4096];
    uint64_t start_cycle = zivek_cpu.cycles;
    uint64_t samples = 0;
    auto t0 = std::chrono::steady_clock::now();
    double elapsed = 0.0;
    do {
        for (int frame = 0; frame < 60; frame++) {
            for (int line = 0; line < 262; line++) {
                // Catch-ups of unequal lengths that add up to the line.
                uint64_t left = 114;
                for (int k = 1; k < per_line; k++) {
                    const uint64_t part = 114 / per_line + (k & 3) - 1;
                    zivek_cpu.cycles += part;
                    left -= part;
                    zivek_apu_catch_up();
                }
                zivek_cpu.cycles += left;
                zivek_apu_catch_up();
            }
            size_t n;
            while ((n = zivek_audio_pull(buf, 4096)) != 0) samples += n;
        }
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (elapsed < 1.0);
    double cycles = (double)(zivek_cpu.cycles - start_cycle);
    printf("sound unit, %s: %.1f million CPU cycles per host second "
           "(%.1f emulated seconds per host second, %.0f samples per emulated second)\n",
           what, cycles / elapsed / 1e6, cycles / 1789773.0 / elapsed,
           (double)samples / (cycles / 1789773.0));
}

}  // namespace

int main() {
    measure("all five channels playing", all_channels);
    measure("silent", [] {});
    measure("all five channels playing, 8 catch-ups a line", all_channels, 8);
    measure("silent, 8 catch-ups a line", [] {}, 8);
    return 0;
}
