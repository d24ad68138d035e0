// Private interfaces between the runtime's own modules. Nothing outside
// runtime/ (and the runtime's tests) includes this.
#pragma once

#include "zivek.h"

// Interpreter (cpu.cpp): one instruction; 1 when it ended a block.
int cpu_step(ZivekCpu *cpu);
int illegal_opcode(ZivekCpu *cpu);

// Hook step (core.cpp): markers and cheat patches, then cpu_step.
int interpret_step();

// Interrupt entry (core.cpp): pushes the return address and status, takes
// the vector through the page at $E000 and charges 7 cycles.
void cpu_interrupt(ZivekCpu *cpu, uint16_t return_pc, uint16_t vector);

// Packed status byte. Bit 5 is always set; `brk` sets the break bit.
inline uint8_t pack_status(const ZivekCpu *cpu, bool brk) {
    return (uint8_t)((cpu->n << 7) | (cpu->v << 6) | 0x20 | (brk ? 0x10 : 0) | (cpu->d << 3) |
                     (cpu->i << 2) | (cpu->z << 1) | cpu->c);
}

// PLP and RTI: bits 4 and 5 are ignored.
inline void unpack_status(ZivekCpu *cpu, uint8_t p) {
    cpu->c = p & 1;
    cpu->z = (p >> 1) & 1;
    cpu->i = (p >> 2) & 1;
    cpu->d = (p >> 3) & 1;
    cpu->v = (p >> 6) & 1;
    cpu->n = (p >> 7) & 1;
}
