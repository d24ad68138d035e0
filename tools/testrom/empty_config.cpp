// The empty game config (the library game_config_empty): no bank
// functions, hooks or cheats, so every program runs wholly in the
// interpreter with nothing of the game's config applied to it. The
// test-ROM runner, the save-state and trace tests, the seed tool, the fuzz
// targets and the benchmarks link it in place of the game's.
#include "core/game.h"

const BankFunction game_bank_functions[2] = {nullptr, nullptr};
const int32_t game_prg_bank_count = 0;
const uint32_t game_prg_crc32 = 0;
const CheatPatch game_cheat_patches[1] = {};
const int32_t game_cheat_patch_count = 0;
const StateMarker game_state_markers[1] = {};
const int32_t game_state_marker_count = 0;
const CheatDef game_cheats[1] = {};
const int32_t game_cheat_count = 0;
