// Events and hot keys, the live keyboard and gamepad, and quick skip, the
// aid that presses A and Start for the player until the game reaches its
// map screen or gameplay.
#include <cstring>

#include "app.h"
#include "ui.h"

// The one gamepad that live input reads and that the Start and Back check asks; null when none is
// open, and only one is open at a time.
SDL_Gamepad *gamepad = nullptr;
// Set once Start and Back pressed together have opened or closed the menu.
bool hide_select_start = false;
// Filled by request_slot_state with the current slot's file path before its callback is queued.
char pending_state_path[STATE_PATH_SIZE];
bool pending_state_is_command_line = false;
// Set by Tab or the right shoulder and taken by the next quick_skip_update call, which starts the
// skip there.
bool quick_skip_requested = false;
bool quick_skip_active = false;
// The frame the skip began on, used for the time limit and so that the starting frame never ends
// the skip.
int32_t quick_skip_start_frame = 0;
// The buttons given to the previous quick_skip_update call, so only a newly pressed button stops a
// skip.
uint8_t quick_skip_prev_buttons = 0;

// The number of frames a skip may run before it ends by itself.
constexpr int32_t QUICK_SKIP_LIMIT = 6000;
// SDL stick axes run from -32768 to 32767, so this is about half the stick's travel in either
// direction.
constexpr int16_t STICK_THRESHOLD = 16000;

// The path is built first; when it does not fit, the problem is reported and nothing is queued, so
// no callback runs without a path.
void request_slot_state(ZivekCallback callback) {
    if (!state_file_path(settings.state_slot, pending_state_path, sizeof pending_state_path)) {
        char text[REPORT_SIZE];
        snprintf(text, sizeof text, "Slot %d: its file path is too long", (int)settings.state_slot);
        if (headless)
            fprintf(stderr, "%s\n", text);
        else
            show_toast(text);
        return;
    }
    // The pending path belongs to a slot, not to the command line.
    pending_state_is_command_line = false;
    zivek_request_call(callback, nullptr);
}

void open_connected_gamepad() {
    if (gamepad) return;
    int count = 0;
    SDL_JoystickID *ids = SDL_GetGamepads(&count);
    if (!ids) return;
    // The loop stops at the first gamepad that opens, and one that fails to open is passed over.
    for (int i = 0; i < count && !gamepad; i++) gamepad = SDL_OpenGamepad(ids[i]);
    SDL_free(ids);
}

// Called when Start or Back goes down: the menu toggles only if the other button is already held,
// so pressing both in either order toggles it once.
static void toggle_from_gamepad(SDL_GamepadButton other) {
    if (gamepad && SDL_GetGamepadButton(gamepad, other)) {
        menu_toggle();
        hide_select_start = true;
    }
}

static void request_quick_skip() {
    // A request made while the menu is open is dropped.
    if (settings.quick_skip && !menu_is_open()) quick_skip_requested = true;
}

void handle_event(const SDL_Event *event, int32_t frame) {
    switch (event->type) {
    case SDL_EVENT_QUIT:
        fprintf(stderr, "quit requested by the system (SDL_EVENT_QUIT) at frame %ld\n",
                (long)frame);
        zivek_cpu.quit = 1;
        break;
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        fprintf(stderr, "window close requested at frame %ld\n", (long)frame);
        break;
    case SDL_EVENT_WINDOW_ENTER_FULLSCREEN:
        settings.fullscreen = 1;
        break;
    case SDL_EVENT_WINDOW_LEAVE_FULLSCREEN:
        settings.fullscreen = 0;
        break;
    case SDL_EVENT_KEY_DOWN:
        // Key repeats are ignored, so a held key toggles or saves only once.
        if (event->key.repeat) break;
        switch (event->key.scancode) {
        case SDL_SCANCODE_ESCAPE:
        case SDL_SCANCODE_F1:
            menu_toggle();
            break;
        case SDL_SCANCODE_TAB:
            request_quick_skip();
            break;
        case SDL_SCANCODE_F5:
            request_slot_state(save_state_callback);
            break;
        case SDL_SCANCODE_F6: {
            // Cycles through slots 1 to 4: slot 4 gives 4 % 4 + 1 = 1, slot 2 gives 3.
            settings.state_slot = settings.state_slot % 4 + 1;
            char text[32];
            snprintf(text, sizeof text, "Slot %d", (int)settings.state_slot);
            show_toast(text);
            break;
        }
        case SDL_SCANCODE_F9:
            request_slot_state(load_state_callback);
            break;
        case SDL_SCANCODE_F11:
            settings.fullscreen = !settings.fullscreen;
            platform.set_window_fullscreen(window, settings.fullscreen);
            break;
        case SDL_SCANCODE_F12: {
            char name[64];
            snprintf(name, sizeof name, "screenshot-%ld.bmp", (long)frame);
            save_screenshot(name);
            break;
        }
        default:
            break;
        }
        break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        switch (event->gbutton.button) {
        case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER:
            request_quick_skip();
            break;
        case SDL_GAMEPAD_BUTTON_GUIDE:
            menu_toggle();
            break;
        case SDL_GAMEPAD_BUTTON_START:
            toggle_from_gamepad(SDL_GAMEPAD_BUTTON_BACK);
            break;
        case SDL_GAMEPAD_BUTTON_BACK:
            toggle_from_gamepad(SDL_GAMEPAD_BUTTON_START);
            break;
        default:
            break;
        }
        break;
    case SDL_EVENT_GAMEPAD_ADDED:
        // Only the first gamepad is kept; others added while it is open are ignored.
        if (!gamepad) gamepad = SDL_OpenGamepad(event->gdevice.which);
        break;
    case SDL_EVENT_GAMEPAD_REMOVED:
        // Only the removal of the open gamepad closes it; a pad that was never opened leaves it
        // alone.
        if (gamepad && SDL_GetGamepadID(gamepad) == event->gdevice.which) {
            SDL_CloseGamepad(gamepad);
            gamepad = nullptr;
        }
        break;
    default:
        break;
    }
}

void pump_events(int32_t frame) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // The menu sees each event before the hot keys do.
        menu_handle_event(&event);
        handle_event(&event, frame);
    }
}

uint8_t cancel_opposite_directions(uint8_t b) {
    constexpr uint8_t left_right = PAD_LEFT | PAD_RIGHT, up_down = PAD_UP | PAD_DOWN;
    // Both buttons of a pair are cleared rather than one chosen: LEFT, RIGHT and A held give just
    // A.
    if ((b & left_right) == left_right) b &= (uint8_t)~left_right;
    if ((b & up_down) == up_down) b &= (uint8_t)~up_down;
    return b;
}

uint8_t keyboard_buttons(const bool *keys, int key_count) {
    // Scancodes at or past key_count count as up, so the array is never read beyond its length.
    auto down = [&](SDL_Scancode code) { return (int)code < key_count && keys[code]; };
    uint8_t b = 0;
    if (down(SDL_SCANCODE_X) || down(SDL_SCANCODE_K)) b |= PAD_A;
    if (down(SDL_SCANCODE_Z) || down(SDL_SCANCODE_J)) b |= PAD_B;
    if (down(SDL_SCANCODE_RSHIFT) || down(SDL_SCANCODE_BACKSPACE)) b |= PAD_SELECT;
    if (down(SDL_SCANCODE_RETURN)) b |= PAD_START;
    if (down(SDL_SCANCODE_UP) || down(SDL_SCANCODE_W)) b |= PAD_UP;
    if (down(SDL_SCANCODE_DOWN) || down(SDL_SCANCODE_S)) b |= PAD_DOWN;
    if (down(SDL_SCANCODE_LEFT) || down(SDL_SCANCODE_A)) b |= PAD_LEFT;
    if (down(SDL_SCANCODE_RIGHT) || down(SDL_SCANCODE_D)) b |= PAD_RIGHT;
    return b;
}

static uint8_t gamepad_buttons() {
    if (!gamepad) return 0;
    auto held = [](SDL_GamepadButton button) { return SDL_GetGamepadButton(gamepad, button); };
    uint8_t b = 0;
    if (held(SDL_GAMEPAD_BUTTON_SOUTH)) b |= PAD_A;
    if (held(SDL_GAMEPAD_BUTTON_WEST) || held(SDL_GAMEPAD_BUTTON_EAST)) b |= PAD_B;
    if (held(SDL_GAMEPAD_BUTTON_BACK)) b |= PAD_SELECT;
    if (held(SDL_GAMEPAD_BUTTON_START)) b |= PAD_START;
    int16_t x = SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFTX);
    int16_t y = SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFTY);
    // Each direction comes from the d-pad or the left stick; a negative y is up.
    if (held(SDL_GAMEPAD_BUTTON_DPAD_UP) || y < -STICK_THRESHOLD) b |= PAD_UP;
    if (held(SDL_GAMEPAD_BUTTON_DPAD_DOWN) || y > STICK_THRESHOLD) b |= PAD_DOWN;
    if (held(SDL_GAMEPAD_BUTTON_DPAD_LEFT) || x < -STICK_THRESHOLD) b |= PAD_LEFT;
    if (held(SDL_GAMEPAD_BUTTON_DPAD_RIGHT) || x > STICK_THRESHOLD) b |= PAD_RIGHT;
    return b;
}

uint8_t read_live_buttons() {
    int count = 0;
    const bool *keys = SDL_GetKeyboardState(&count);
    uint8_t b = keys ? keyboard_buttons(keys, count) : 0;
    // The keyboard and gamepad bits are combined before cancelling, so left on one device and
    // right on the other also cancel.
    return cancel_opposite_directions(b | gamepad_buttons());
}

static uint32_t marker_mask() {
    uint32_t mask = 0;
    int map = zivek_state_marker_index("map");
    int gameplay = zivek_state_marker_index("gameplay");
    // An index outside 0 to 31, such as a negative one for a missing marker, adds no bit; with no
    // bits, markers never stop a skip.
    if (map >= 0 && map < 32) mask |= 1u << map;
    if (gameplay >= 0 && gameplay < 32) mask |= 1u << gameplay;
    return mask;
}

static void end_quick_skip(int32_t frame) {
    quick_skip_active = false;
    if (headless)
        fprintf(stderr, "quick skip: %ld -> %ld\n", (long)quick_skip_start_frame, (long)frame);
    else
        show_toast("Skipped");
}

uint8_t quick_skip_update(int32_t frame, uint8_t buttons) {
    uint32_t bits = zivek_state_marker_bits;
    // The bits are cleared on every call, so each call sees only the markers set since the call
    // before.
    zivek_state_marker_bits = 0;
    bool stop_frame = (bits & marker_mask()) != 0;

    uint8_t prev = quick_skip_prev_buttons;
    quick_skip_prev_buttons = buttons;

    if (quick_skip_requested) {
        quick_skip_requested = false;
        // A request on a frame that already reached the map or gameplay starts nothing, and it
        // ends a skip that was running.
        if (stop_frame) {
            if (!headless) show_toast("Nothing to skip here");
            if (quick_skip_active) end_quick_skip(frame);
            return buttons;
        }
        quick_skip_active = true;
        quick_skip_start_frame = frame;
        if (!headless) show_toast("Skipping... (press any button to stop)");
    } else {
        if (!quick_skip_active) return buttons;
        if (stop_frame) {
            end_quick_skip(frame);
            return buttons;
        }
    }

    // buttons & ~prev keeps only newly pressed bits: prev A and buttons A and B leave B, which
    // stops the skip.
    if ((buttons & ~prev & 0xFF) != 0 && frame > quick_skip_start_frame) {
        end_quick_skip(frame);
        return buttons;
    }
    // The difference is taken in 64 bits so that it cannot overflow.
    if ((int64_t)frame - quick_skip_start_frame > QUICK_SKIP_LIMIT) {
        end_quick_skip(frame);
        return buttons;
    }
    // The presses repeat every 12 frames: A for frames 0 to 2, nothing for 3 to 5, Start for 6 to
    // 8, and nothing for 9 to 11. Frame 7 gives q = 2, so Start.
    int32_t q = frame / 3;
    switch (q % 4) {
    case 0: return PAD_A;
    case 2: return PAD_START;
    default: return 0;
    }
}
