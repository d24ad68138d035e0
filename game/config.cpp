// The game config the runtime runs with when no translated code is built:
// no bank functions, no hooks, no cheats.
#include "zivek.h"

const BankFunction game_bank_functions[2] = {nullptr, nullptr};
const int32_t game_prg_bank_count = 0;
const uint32_t game_prg_crc32 = 0;
const CheatPatch game_cheat_patches[1] = {};
const int32_t game_cheat_patch_count = 0;
const StateMarker game_state_markers[1] = {};
const int32_t game_state_marker_count = 0;
const CheatDef game_cheats[1] = {};
const int32_t game_cheat_count = 0;
