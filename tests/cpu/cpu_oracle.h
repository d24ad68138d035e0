// The interpreter before the opcode table, as an oracle for the tests.
#pragma once

#include "zivek.h"

// One instruction, as cpu_step ran it; 1 when it ended a block.
int oracle_cpu_step(ZivekCpu *cpu);
