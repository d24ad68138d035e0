// Stand-in for the frontend's frame hook in the picture unit's tests: it
// counts its calls, notes the picture unit's dot count at each call and
// runs an optional action of the test.
#pragma once

#include <cstdint>
#include <vector>

struct PpuHook {
    int calls = 0;
    std::vector<uint64_t> dots;  // zivek_ppu.dots at each call
    void (*action)() = nullptr;  // run inside the hook, after the bookkeeping
};

extern PpuHook ppu_hook;

void ppu_hook_reset();
