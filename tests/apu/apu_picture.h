// A minimal picture unit for the sound unit's tests and benchmark: it draws
// nothing, calls the frame hook once every `frame_cycles` CPU cycles and
// reports a settable count of extra-line cycles. A program that links it
// has it in the core's table of the units (core/seams.h) from start-up on,
// so the core and the sound unit call it in place of the real one.
#pragma once

#include <cstdint>

#include "core/seams.h"
#include "zivek.h"

struct ApuPicture {
    uint64_t overclock = 0;               // what zivek_ppu_overclock_cycles returns
    uint64_t overclock_on_catch_up = UINT64_MAX;  // when set, a catch-up moves `overclock` to it
    uint64_t frame_cycles = 29781;        // CPU cycles between frame hooks
    uint64_t next_frame = 29781;          // CPU cycle of the next frame hook
    uint64_t line_cycles = 114;           // budget step
    uint64_t frames = 0;
    int catch_ups = 0;
    int quit_after = -1;                  // set quit after this many frames (-1: never)
    void (*on_frame)() = nullptr;         // called by the frame hook
};

extern ApuPicture apu_picture;

// Restore every setting and counter (the frame hook then comes at
// `frame_cycles` after cycle 0).
void apu_picture_reset();
