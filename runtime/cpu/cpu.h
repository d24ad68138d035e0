// The 6502 interpreter: the documented NMOS instruction set, one
// instruction per call, with the same memory-access, cycle-count and
// block-end rules as the translated code, so the two can hand over at any
// block boundary.
#pragma once

#include <cstdint>

#include "core/core.h"

// One instruction; 1 when it ended a block.
int cpu_step(ZivekCpu *cpu);

// Illegal opcodes run so far (the first 16 are reported on standard error).
extern int32_t zivek_illegal_count;
