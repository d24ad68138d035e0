/*
 * Frame hook that counts each call and notes the dot count, then runs the test's optional action.
 */
#include "ppu_hook.h"

#include "zivek.h"

PpuHook ppu_hook;

// Assigning a fresh PpuHook clears the count, the dots and the action.
void ppu_hook_reset() { ppu_hook = PpuHook(); }

void frame_hook() {
    ppu_hook.calls++;
    ppu_hook.dots.push_back(zivek_ppu.dots);
    if (ppu_hook.action) ppu_hook.action();
}
