// The sound unit's earlier per-cycle stepper, kept as the reference that the
// event-stepped unit in runtime/apu*.cpp must match bit for bit. It works on
// a record of its own, so a test can run it beside the real unit and compare
// the two byte images after every catch-up.
#pragma once

#include <cstdint>

#include "zivek.h"

// Steps `a` one CPU cycle at a time until a.cycle reaches `target` (the CPU's
// cycle count less the extra-line cycles, as the real catch-up computes it).
// DMC fetches read memory as the CPU would (zivek_read).
void reference_apu_run(ZivekApu &a, uint64_t target);
// Register write $4000-$4017 and the $4015 status read, on `a`.
void reference_apu_write(ZivekApu &a, uint16_t address, uint8_t value);
uint8_t reference_apu_read_status(ZivekApu &a);
