// The frame hook that the save-state tests, the seed tool and the fuzz
// target link in place of the frontend's: it feeds controller 1 from a
// script of the frame number, runs an optional action of the caller and
// ends the run at a chosen frame.
#pragma once

#include <cstdint>

struct StateHook {
    // Buttons for controller 1 at a frame (null: no buttons).
    uint8_t (*pads)(uint64_t frame) = nullptr;
    // Runs inside the hook after the buttons are set.
    void (*action)() = nullptr;
    // The run quits at the first frame hook at or past this frame count.
    uint64_t quit_at = UINT64_MAX;
    // Overclock ("Remove slowdown") re-applied at every frame, as the
    // frontend does.
    bool overclock = false;
    int calls = 0;
};

extern StateHook state_hook;

void state_hook_reset();

// A fixed button pattern that walks a program through its menus: Start
// pressed now and then, directions and A in a slow cycle.
uint8_t state_hook_script(uint64_t frame);
