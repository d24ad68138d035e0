// The game config the core's tests run with: one bank function (bank 0 in
// window 1) and hooks on the fixed addresses of core_nrom's hook routine.
#include "core_config.h"

int test_bank_calls;
uint16_t test_bank_last_pc;
uint16_t test_bank_move_to;

static int test_bank_function(ZivekCpu *cpu) {
    test_bank_calls++;
    test_bank_last_pc = cpu->pc;
    if (test_bank_move_to) {
        cpu->pc = test_bank_move_to;
        test_bank_move_to = 0;
    }
    return BANK_INTERPRET;
}

const BankFunction game_bank_functions[4] = {nullptr, test_bank_function, nullptr, nullptr};
const int32_t game_prg_bank_count = 2;
const uint32_t game_prg_crc32 = 0x12345678;

// Cheats: 0 skip, 1 return, 2 with options (RAM values), 3 never on in the
// tests, 4 with options but no values table.
static const char *const option_names[2] = {"Five", "Nine"};
static const uint8_t option_values[2] = {5, 9};
const CheatDef game_cheats[5] = {
    {"skip", "Skip", nullptr, 0, nullptr, nullptr},
    {"ret", "Return", "", 0, nullptr, nullptr},
    {"ram", "RAM", "sets RAM", 2, option_names, option_values},
    {"off", "Off", nullptr, 0, nullptr, nullptr},
    {"novalues", "No values", nullptr, 2, option_names, nullptr},
};
const int32_t game_cheat_count = 5;

const CheatPatch game_cheat_patches[6] = {
    // A patch whose cheat is off is passed over for the next one.
    {0, 0xE002, 3, PATCH_RETURN, 0, 0, 0, {0, 0, 0, 0}, -1},
    {0, 0xE002, 0, PATCH_SKIP, 4, 3, 0, {0, 0, 0, 0}, -1},
    {0, 0xE00F, 1, PATCH_RETURN, 0, 0, 0, {0, 0, 0, 0}, -1},
    // $0830 lies outside internal RAM and is masked to $0030.
    {0, 0xE008, 2, PATCH_SET_RAM, 0, 0, 2, {0x0830, 0x0031, 0, 0}, TEST_GUARD_DEFAULT},
    // Cheat index beyond the table: never applies.
    {0, 0xE00A, 70, PATCH_SKIP, 3, 2, 0, {0, 0, 0, 0}, -1},
    {0, 0xE00A, 4, PATCH_SET_RAM, 0, 0, 1, {0x0032, 0, 0, 0}, -1},
};
const int32_t game_cheat_patch_count = 6;

const StateMarker game_state_markers[4] = {
    {"first", 0, 0xE000},
    {"second", 0, 0xE000},
    {"other_bank", 1, 0xE000},
    {"returned", 0, 0xE014},
};
const int32_t game_state_marker_count = 4;
