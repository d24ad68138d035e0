// The game config of Quillmoor: the cheats with the stage-select options,
// the cheat patches and the state markers, and the table of translated
// bank functions, which stays empty until the translated code is built from
// the player's ROM (every block then runs in the interpreter).
#include "zivek.h"

// Bank functions, entry [bank * 2 + window]: none without translated code.
const BankFunction game_bank_functions[16] = {};
const int32_t game_prg_bank_count = 8;

// The CRC-32 of no PRG data at all (the CRC of zero bytes is 0). Without
// the translated code there is no ROM to recognise, so no real ROM's CRC
// matches and every ROM runs entirely in the interpreter.
const uint32_t game_prg_crc32 = 0x00000000u;

static const char *const stage_select_option_names[7] = {
    "Bridge at night", "City streets", "Sewers", "Construction site",
    "Forest", "Waterfront", "The ship (final stage)",
};
static const uint8_t stage_select_option_values[7] = {0, 1, 2, 3, 4, 5, 6};

const CheatDef game_cheats[4] = {
    {"invincible", "Invincible",
     "Enemies and projectiles can't hurt Quillmoor. Falling into a pit still costs a life.", 0,
     nullptr, nullptr},
    {"infinite_lives", "Infinite lives", "Losing a life doesn't decrease the lives counter.", 0,
     nullptr, nullptr},
    {"infinite_gas", "Infinite special gas",
     "Special gas shots (Thunder, Heavy, Arrow) cost nothing. Pick up some gas first.", 0, nullptr,
     nullptr},
    {"stage_select", "Stage select",
     "Pick any location on the map and the chosen stage starts instead, including the final stage.",
     7, stage_select_option_names, stage_select_option_values},
};
const int32_t game_cheat_count = 4;

const CheatPatch game_cheat_patches[4] = {
    // The stage number is taken from RAM $0031 at bank 4 $8000.
    {4, 0x8000, 3, PATCH_SET_RAM, 3, 2, 1, {0x0031, 0, 0, 0}, -1},
    // Return at once from the routine that spends special gas.
    {6, 0x89A0, 2, PATCH_RETURN, 2, 1, 0, {0, 0, 0, 0}, -1},
    // Skip the decrement of the lives counter ($05E6).
    {7, 0xCB15, 1, PATCH_SKIP, 6, 3, 0, {0, 0, 0, 0}, -1},
    // Return at once from the routine that hurts the player.
    {7, 0xF9C2, 0, PATCH_RETURN, 3, 2, 0, {0, 0, 0, 0}, -1},
};
const int32_t game_cheat_patch_count = 4;

const StateMarker game_state_markers[3] = {
    {"dialog_wait", 2, 0xA402},
    {"map", 2, 0xA448},
    {"gameplay", 7, 0xC9AC},
};
const int32_t game_state_marker_count = 3;
