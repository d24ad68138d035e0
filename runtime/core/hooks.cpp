// Game hooks: the state markers that tell the frontend which screen the
// game is on, and the cheat patches, applied by the interpreter's hook step
// before the instruction they are bound to.
#include <cstring>

#include "cart/cart.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "core/game.h"
#include "cpu/cpu.h"

uint8_t zivek_cheat_values[ZIVEK_MAX_CHEATS];
uint32_t zivek_state_marker_bits;

// ---------------------------------------------------------------------------
// Game hooks
// ---------------------------------------------------------------------------

int zivek_state_marker_index(const char *name) {
    for (int32_t k = 0; k < game_state_marker_count; k++)
        if (strcmp(game_state_markers[k].name, name) == 0) return k;
    return -1;
}

// One bit per address that some marker or patch names, so that the hook
// step costs a single test for the instructions no hook is bound to. The
// tables are constant; the map is built once, by zivek_init.
static uint8_t hook_pc_map[65536 / 8];

void build_hook_pc_map() {
    memset(hook_pc_map, 0, sizeof hook_pc_map);
    for (int32_t k = 0; k < game_state_marker_count; k++) {
        uint16_t pc = game_state_markers[k].pc;
        hook_pc_map[pc >> 3] |= (uint8_t)(1 << (pc & 7));
    }
    for (int32_t k = 0; k < game_cheat_patch_count; k++) {
        uint16_t pc = game_cheat_patches[k].pc;
        hook_pc_map[pc >> 3] |= (uint8_t)(1 << (pc & 7));
    }
}

int interpret_step() {
    ZivekCpu *cpu = &zivek_cpu;
    uint16_t pc = cpu->pc;
    if (!(hook_pc_map[pc >> 3] & (1 << (pc & 7)))) return cpu_step(cpu);
    int32_t bank = zivek_memory.prg_bank[zivek_bank_window(pc)];

    int32_t markers = game_state_marker_count < 32 ? game_state_marker_count : 32;
    for (int32_t k = 0; k < markers; k++) {
        const StateMarker &m = game_state_markers[k];
        if (m.pc == pc && m.bank == bank) zivek_state_marker_bits |= 1u << k;
    }

    for (int32_t k = 0; k < game_cheat_patch_count; k++) {
        const CheatPatch &p = game_cheat_patches[k];
        if (p.pc != pc) continue;
        // A patch naming a cheat beyond the table can never be on.
        if (p.cheat >= ZIVEK_MAX_CHEATS || p.cheat >= game_cheat_count) continue;
        uint8_t value = zivek_cheat_values[p.cheat];
        if (value == 0 || p.bank != bank) continue;

        if (p.kind == PATCH_SET_RAM) {
            uint8_t *ram = zivek_memory.ram;
            bool guarded = p.guard >= 0 && ram[p.ram_addrs[0] & 0x07FF] == (uint8_t)p.guard;
            const CheatDef &def = game_cheats[p.cheat];
            // Only a value that selects one of the cheat's options writes.
            if (!guarded && def.option_values && value <= def.option_count) {
                uint8_t v = def.option_values[value - 1];
                int count = p.ram_count < 4 ? p.ram_count : 4;
                for (int r = 0; r < count; r++) ram[p.ram_addrs[r] & 0x07FF] = v;
            }
            return cpu_step(cpu);
        }
        if (p.kind == PATCH_SKIP) {
            cpu->cycles += p.cycles;
            cpu->pc = (uint16_t)(pc + p.length);
            return 0;
        }
        // Return from subroutine in place of the instruction.
        cpu->cycles += 6;
        uint8_t lo = zivek_memory.ram[0x100 + (uint8_t)(cpu->s + 1)];
        uint8_t hi = zivek_memory.ram[0x100 + (uint8_t)(cpu->s + 2)];
        cpu->s = (uint8_t)(cpu->s + 2);
        cpu->pc = (uint16_t)(((hi << 8) | lo) + 1);
        zivek_budget_check(cpu, cpu->pc);
        return 1;
    }
    return cpu_step(cpu);
}
