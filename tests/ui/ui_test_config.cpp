// The game config of the ROM-file and welcome-screen tests: no code, and
// the expected PRG CRC-32 of the test ROMs that ui_test_rom builds.
#include "ui_test_rom.h"

const BankFunction game_bank_functions[16] = {};
const int32_t game_prg_bank_count = 8;
const uint32_t game_prg_crc32 = TEST_GOOD_PRG_CRC32;
const CheatPatch game_cheat_patches[1] = {};
const int32_t game_cheat_patch_count = 0;
const StateMarker game_state_markers[1] = {};
const int32_t game_state_marker_count = 0;
const CheatDef game_cheats[1] = {{"invincible", "Invincible", nullptr, 0, nullptr, nullptr}};
const int32_t game_cheat_count = 1;
// No identity facts: ROMs are told apart by the CRC-32 alone.
const int32_t game_release_mapper = -1;
const ZivekRomFact game_release_facts[1] = {};
const int32_t game_release_fact_count = 0;
