// The game config the frontend's unit tests run with: this game's four
// cheats (three on/off, a stage select of seven options) and its three
// state markers, without bank functions.
#include "zivek.h"

const BankFunction game_bank_functions[2] = {nullptr, nullptr};
const int32_t game_prg_bank_count = 0;
const uint32_t game_prg_crc32 = 0x0BADF00D;
const CheatPatch game_cheat_patches[1] = {};
const int32_t game_cheat_patch_count = 0;

const StateMarker game_state_markers[3] = {
    {"dialog_wait", 2, 0xA402},
    {"map", 2, 0xA448},
    {"gameplay", 7, 0xC9AC},
};
const int32_t game_state_marker_count = 3;

static const char *const stage_names[7] = {"1", "2", "3", "4", "5", "6", "7"};
static const uint8_t stage_values[7] = {0, 1, 2, 3, 4, 5, 6};
const CheatDef game_cheats[4] = {
    {"invincible", "Invincible", "", 0, nullptr, nullptr},
    {"infinite_lives", "Infinite lives", "", 0, nullptr, nullptr},
    {"infinite_gas", "Infinite special gas", "", 0, nullptr, nullptr},
    {"stage_select", "Stage select", "", 7, stage_names, stage_values},
};
const int32_t game_cheat_count = 4;
// No identity facts: ROMs are told apart by the CRC-32 alone.
const int32_t game_release_mapper = -1;
const ZivekRomFact game_release_facts[1] = {};
const int32_t game_release_fact_count = 0;
