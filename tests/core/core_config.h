#pragma once
#include "zivek.h"

// The guard of the PATCH_SET_RAM patch at $E008: writes are skipped while
// $0030 already holds this value.
constexpr int16_t TEST_GUARD_DEFAULT = 5;

extern int test_bank_calls;
extern uint16_t test_bank_last_pc;
// When non-zero, the next call of the bank function moves pc there (and
// clears this) before it hands the block to the interpreter.
extern uint16_t test_bank_move_to;
