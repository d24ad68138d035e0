// The budget handler as it was before it kept a bound: both units caught
// up in full at every call. The program test runs it in place of the
// runtime's handler (through the handler's seam) and holds the two runs to
// each other.
#pragma once

#include "zivek.h"

int reference_yield(ZivekCpu *cpu, uint16_t next_pc);
