#include "state_hook.h"

#include "zivek.h"

StateHook state_hook;

void state_hook_reset() { state_hook = StateHook(); }

uint8_t state_hook_script(uint64_t frame) {
    // Start for 4 frames every 97; between, one of Right, Down, Left, Up
    // (with A on every other one) held for 12 frames at a time.
    if (frame % 97 < 4) return 0x08;
    static const uint8_t moves[4] = {0x80 | 0x01, 0x20, 0x40 | 0x01, 0x10};
    return moves[(frame / 12) % 4];
}

void frame_hook() {
    state_hook.calls++;
    zivek_set_overclock(state_hook.overclock);
    uint64_t frame = zivek_frame_count();
    zivek_pads[0] = state_hook.pads ? state_hook.pads(frame) : 0;
    if (state_hook.action) state_hook.action();
    if (frame >= state_hook.quit_at) zivek_cpu.quit = 1;
}
