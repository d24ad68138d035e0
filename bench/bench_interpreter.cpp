// Interpreter speed: interpreted 6502 instructions per host second on a
// CPU-bound loop in a dummy 32 KiB PRG, with the budget handled once per
// line by the recording stand-ins (their log is emptied between rounds).
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "cpu/cpu.h"
#include "standins.h"
#include "zivek.h"

static uint8_t prg[32768];

// The loop at $8000: loads, stores, arithmetic, read-modify-write on zero
// page, an indexed and a pointer read, branches, and a subroutine call.
static const uint8_t program[] = {
    0xA2, 0x00,        // $8000  LDX #$00
    0xA0, 0x10,        // $8002  LDY #$10
    0xBD, 0x00, 0x02,  // $8004  loop: LDA $0200,X
    0x18,              // $8007  CLC
    0x69, 0x03,        // $8008  ADC #$03
    0x9D, 0x00, 0x02,  // $800A  STA $0200,X
    0x45, 0x10,        // $800D  EOR $10
    0x85, 0x10,        // $800F  STA $10
    0xE6, 0x11,        // $8011  INC $11
    0x26, 0x12,        // $8013  ROL $12
    0xB1, 0x20,        // $8015  LDA ($20),Y
    0xC9, 0x80,        // $8017  CMP #$80
    0x90, 0x02,        // $8019  BCC skip
    0xE6, 0x13,        // $801B  INC $13
    0xE8,              // $801D  skip: INX
    0xD0, 0xE4,        // $801E  BNE loop
    0x20, 0x28, 0x80,  // $8020  JSR sub
    0x88,              // $8023  DEY
    0xD0, 0xDE,        // $8024  BNE loop
    0xF0, 0xD8,        // $8026  BEQ $8000 (always taken)
    0x48,              // $8028  sub: PHA
    0x68,              // $8029  PLA
    0x60,              // $802A  RTS
};

static void setup() {
    standin_reset();
    memset(prg, 0xFF, sizeof prg);
    memcpy(prg, program, sizeof program);
    prg[0x7FFC] = 0x00;  // reset vector $8000
    prg[0x7FFD] = 0x80;
    for (int k = 0; k < 4; k++) zivek_memory.prg_page[k] = prg + 8192 * k;
    zivek_memory.prg_bank[0] = 0;
    zivek_memory.prg_bank[1] = 1;
    ZivekConfig config = {};
    config.watch = -1;
    zivek_init(&config);
    zivek_memory.ram[0x20] = 0x00;  // pointer for LDA ($20),Y: $0300
    zivek_memory.ram[0x21] = 0x03;
}

// Runs `step` in rounds of a million instructions for at least a second;
// returns instructions per second and stores the CPU cycles per instruction.
template <typename Step>
static double measure(Step step, double *cycles_per_instruction) {
    setup();
    const uint64_t round = 1000000;
    uint64_t instructions = 0;
    uint64_t first_cycle = zivek_cpu.cycles;
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
        for (uint64_t k = 0; k < round; k++) step();
        instructions += round;
        standin.log.clear();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 1.0);
    *cycles_per_instruction = (double)(zivek_cpu.cycles - first_cycle) / (double)instructions;
    return (double)instructions / seconds;
}

int main() {
    double cpi = 0;
    double direct = measure([] { cpu_step(&zivek_cpu); }, &cpi);
    double hooked = measure([] { interpret_step(); }, &cpi);
    if (zivek_illegal_count != 0 || zivek_cpu.pc < 0x8000 || zivek_cpu.pc > 0x802A) {
        fprintf(stderr, "bench_interpreter: the loop program went astray (pc $%04X)\n", zivek_cpu.pc);
        return 1;
    }
    double ntsc = zivek_cpu_clock_hz();
    printf("bench_interpreter: cpu_step        %7.1f million instructions/s (%.0fx an NTSC CPU)\n", direct / 1e6,
           direct * cpi / ntsc);
    printf("bench_interpreter: interpret_step  %7.1f million instructions/s (%.0fx an NTSC CPU)\n", hooked / 1e6,
           hooked * cpi / ntsc);
    printf("bench_interpreter: %.2f CPU cycles per instruction in the loop\n", cpi);
    return 0;
}
