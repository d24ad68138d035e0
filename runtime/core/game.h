// The game config's record types and the game hooks: the table of bank
// functions that the run loop dispatches to, the cheat patches and state
// markers that the interpreter's hook step and the translated code apply,
// and the cheat definitions the frontend offers. The config itself is one
// data-only module generated with the translated code.
#pragma once

#include <cstdint>

#include "cart/ines.h"

struct ZivekCpu;
typedef int (*BankFunction)(ZivekCpu *cpu);
enum { BANK_REDISPATCH = 0, BANK_INTERPRET = 1 };

typedef uint8_t PatchKind;
enum : uint8_t { PATCH_RETURN = 1, PATCH_SKIP = 2, PATCH_SET_RAM = 3 };

struct CheatPatch {
    uint8_t bank;
    uint16_t pc;
    uint8_t cheat;
    PatchKind kind;
    uint8_t cycles;
    uint8_t length;
    uint8_t ram_count;
    uint16_t ram_addrs[4];
    int16_t guard;
};

struct StateMarker {
    const char *name;
    uint8_t bank;
    uint16_t pc;
};

struct CheatDef {
    const char *id;
    const char *label;
    const char *description;
    int32_t option_count;
    const char *const *option_names;
    const uint8_t *option_values;
};

// The game config (one data-only module, generated with the translated code).
extern const BankFunction game_bank_functions[];  // [bank * 2 + window]
extern const int32_t game_prg_bank_count;
extern const uint32_t game_prg_crc32;
extern const CheatPatch game_cheat_patches[];
extern const int32_t game_cheat_patch_count;
extern const StateMarker game_state_markers[];
extern const int32_t game_state_marker_count;
extern const CheatDef game_cheats[];
extern const int32_t game_cheat_count;
// What identifies the release the game code is translated from, for a
// build without translated code (whose game_prg_crc32 is 0): its mapper
// (-1 for any) and PRG size (game_prg_bank_count) and these facts. Read by
// the frontend's ROM checks only.
extern const int32_t game_release_mapper;
extern const ZivekRomFact game_release_facts[];
extern const int32_t game_release_fact_count;

constexpr int ZIVEK_MAX_CHEATS = 64;
extern uint8_t zivek_cheat_values[ZIVEK_MAX_CHEATS];
extern uint32_t zivek_state_marker_bits;

int zivek_state_marker_index(const char *name);
