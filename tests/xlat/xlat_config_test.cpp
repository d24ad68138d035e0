// The game config built from the game description: its tables read back
// exactly, and the run loop finds no bank function where the table has none.
#include <gtest/gtest.h>

#include <cstring>

#include "zivek.h"

// Checks the 8-bank count and all 16 bank-function entries as they stand in a config built with no
// ROM, and compares the stored checksum with zivek_crc32 over zero bytes rather than a fixed
// number.
TEST(GameConfig, BankTableAndChecksum) {
    EXPECT_EQ(game_prg_bank_count, 8);
    // Built without a ROM: no bank functions, and the CRC of no ROM.
    for (int e = 0; e < 16; e++) EXPECT_EQ(game_bank_functions[e], nullptr) << "entry " << e;
    EXPECT_EQ(game_prg_crc32, zivek_crc32(nullptr, 0));
}

// Each cheat's strings and option count are checked in table order, because patches name their
// cheat by index into game_cheats, so a reordering here would change which cheat each patch obeys.
TEST(GameConfig, Cheats) {
    struct Row {
        const char *id, *label, *description;
        int32_t options;
    };
    const Row rows[] = {
        {"invincible", "Invincible",
         "Enemies and projectiles can't hurt Quillmoor. Falling into a pit still costs a life.", 0},
        {"infinite_lives", "Infinite lives", "Losing a life doesn't decrease the lives counter.", 0},
        {"infinite_gas", "Infinite special gas",
         "Special gas shots (Thunder, Heavy, Arrow) cost nothing. Pick up some gas first.", 0},
        {"stage_select", "Stage select",
         "Pick any location on the map and the chosen stage starts instead, including the final stage.", 7},
    };
    ASSERT_EQ(game_cheat_count, 4);
    for (int k = 0; k < 4; k++) {
        const CheatDef &c = game_cheats[k];
        EXPECT_STREQ(c.id, rows[k].id);
        EXPECT_STREQ(c.label, rows[k].label);
        EXPECT_STREQ(c.description, rows[k].description);
        EXPECT_EQ(c.option_count, rows[k].options);
        // A cheat without options must leave both option arrays null.
        if (rows[k].options == 0) {
            EXPECT_EQ(c.option_names, nullptr);
            EXPECT_EQ(c.option_values, nullptr);
        }
    }
    // Only stage_select has options: name v is stored with value v, so the fourth name,
    // Construction site, gives value 3.
    const char *names[7] = {"Bridge at night", "City streets", "Sewers", "Construction site",
                            "Forest", "Waterfront", "The ship (final stage)"};
    for (int v = 0; v < 7; v++) {
        EXPECT_STREQ(game_cheats[3].option_names[v], names[v]);
        EXPECT_EQ(game_cheats[3].option_values[v], v);
    }
}

// Each patch row points at a cheat by index: 3 (stage_select) sets RAM $0031 at bank 4 $8000, 2
// (infinite_gas) returns at bank 6 $89A0, 1 (infinite_lives) skips 3 bytes at bank 7 $CB15, and 0
// (invincible) returns at bank 7 $F9C2.
TEST(GameConfig, PatchesAndMarkers) {
    struct Row {
        uint8_t bank;
        uint16_t pc;
        uint8_t cheat;
        PatchKind kind;
        uint8_t cycles, length, ram_count;
        uint16_t ram0;
    };
    const Row rows[] = {
        {4, 0x8000, 3, PATCH_SET_RAM, 3, 2, 1, 0x0031},
        {6, 0x89A0, 2, PATCH_RETURN, 2, 1, 0, 0},
        {7, 0xCB15, 1, PATCH_SKIP, 6, 3, 0, 0},
        {7, 0xF9C2, 0, PATCH_RETURN, 3, 2, 0, 0},
    };
    ASSERT_EQ(game_cheat_patch_count, 4);
    for (int k = 0; k < 4; k++) {
        const CheatPatch &p = game_cheat_patches[k];
        EXPECT_EQ(p.bank, rows[k].bank) << k;
        EXPECT_EQ(p.pc, rows[k].pc) << k;
        EXPECT_EQ(p.cheat, rows[k].cheat) << k;
        EXPECT_EQ(p.kind, rows[k].kind) << k;
        EXPECT_EQ(p.cycles, rows[k].cycles) << k;
        EXPECT_EQ(p.length, rows[k].length) << k;
        EXPECT_EQ(p.ram_count, rows[k].ram_count) << k;
        EXPECT_EQ(p.ram_addrs[0], rows[k].ram0) << k;
        // Unused RAM address slots stay 0, and every patch here has guard -1.
        EXPECT_EQ(p.ram_addrs[1], 0) << k;
        EXPECT_EQ(p.ram_addrs[2], 0) << k;
        EXPECT_EQ(p.ram_addrs[3], 0) << k;
        EXPECT_EQ(p.guard, -1) << k;
    }
    ASSERT_EQ(game_state_marker_count, 3);
    EXPECT_STREQ(game_state_markers[0].name, "dialog_wait");
    EXPECT_EQ(game_state_markers[0].bank, 2);
    EXPECT_EQ(game_state_markers[0].pc, 0xA402);
    EXPECT_STREQ(game_state_markers[1].name, "map");
    EXPECT_EQ(game_state_markers[1].bank, 2);
    EXPECT_EQ(game_state_markers[1].pc, 0xA448);
    EXPECT_STREQ(game_state_markers[2].name, "gameplay");
    EXPECT_EQ(game_state_markers[2].bank, 7);
    EXPECT_EQ(game_state_markers[2].pc, 0xC9AC);
    // The lookup matches whole names only: "dialog" is a prefix of "dialog_wait" yet gives -1.
    EXPECT_EQ(zivek_state_marker_index("map"), 1);
    EXPECT_EQ(zivek_state_marker_index("gameplay"), 2);
    EXPECT_EQ(zivek_state_marker_index("dialog"), -1);
}
