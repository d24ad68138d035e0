// Windows paths of the frontend's files, run under wine by
// scripts/windows-test.sh in a fresh wine prefix: the data folder is SDL's
// preferences folder under the user's AppData\Roaming, the slot files and
// the remembered ROM lie in it, and save states, ROM checks and the ROM copy
// work through paths with backslashes and non-ASCII characters (UTF-8, the
// program's code page through its manifest; this test links the same
// manifest).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <regex>
#include <string>

#include "ui.h"
#include "ui_test_rom.h"
#include "zivek.h"

namespace {

std::string folder() {
    const char *f = data_folder();
    return f ? f : "";
}

bool save_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    return SDL_SaveFile(path.c_str(), bytes.data(), bytes.size());
}

int64_t file_size(const std::string &path) {
    SDL_PathInfo info;
    return SDL_GetPathInfo(path.c_str(), &info) && info.type == SDL_PATHTYPE_FILE
               ? (int64_t)info.size
               : -1;
}

// A folder inside the data folder whose name has non-ASCII characters.
std::string odd_folder() {
    std::string dir = folder() + "Spi\xC3\xA9le \xC3\xBC\xE2\x82\xAC\\";
    SDL_CreateDirectory(dir.c_str());
    return dir;
}

TEST(WindowsPaths, DataFolderIsSdlsPreferencesFolderUnderAppData) {
    char *pref = SDL_GetPrefPath("quillmoor-recomp", "quillmoor");
    ASSERT_NE(pref, nullptr) << SDL_GetError();
    std::string expected = pref;
    SDL_free(pref);
    ASSERT_EQ(folder(), expected);
    EXPECT_TRUE(std::regex_match(
        expected, std::regex(R"(C:\\users\\[^\\]+\\AppData\\Roaming\\quillmoor-recomp\\quillmoor\\)",
                             std::regex::icase)))
        << expected;
    SDL_PathInfo info;
    ASSERT_TRUE(SDL_GetPathInfo(expected.c_str(), &info));
    EXPECT_EQ(info.type, SDL_PATHTYPE_DIRECTORY);
    ASSERT_NE(remembered_rom_path(), nullptr);
    EXPECT_EQ(std::string(remembered_rom_path()), expected + "quillmoor.nes");
}

TEST(WindowsPaths, SlotFilesLieInTheDataFolderAndHoldStates) {
    // A ROM with CHR RAM, loaded from a non-ASCII path.
    std::string rom = odd_folder() + "R\xC3\xB6m \xC3\x84.nes";
    ASSERT_TRUE(save_bytes(rom, test_rom(2)));
    char err[256];
    ASSERT_TRUE(zivek_load_ines(rom.c_str(), err, sizeof err)) << err;
    ASSERT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
    ZivekConfig config{};
    config.watch = -1;
    zivek_init(&config);

    for (int32_t slot = 1; slot <= 4; slot++) {
        char path[STATE_PATH_SIZE];
        ASSERT_TRUE(state_file_path(slot, path, sizeof path));
        EXPECT_EQ(std::string(path), folder() + "state" + std::to_string(slot) + ".sav");
        // Written twice: the second save replaces the first file.
        for (int k = 0; k < 2; k++) ASSERT_TRUE(zivek_save_state(path, err, sizeof err)) << err;
        EXPECT_EQ(file_size(path), 120517);
        EXPECT_EQ(file_size(std::string(path) + ".tmp"), -1);
        EXPECT_TRUE(zivek_load_state(path, err, sizeof err)) << err;
        EXPECT_TRUE(SDL_RemovePath(path));
    }
    // The same through a state file in the non-ASCII folder.
    std::string odd_state = odd_folder() + "Zust\xC3\xA4nd.sav";
    ASSERT_TRUE(zivek_save_state(odd_state.c_str(), err, sizeof err)) << err;
    ASSERT_TRUE(zivek_save_state(odd_state.c_str(), err, sizeof err)) << err;
    EXPECT_TRUE(zivek_load_state(odd_state.c_str(), err, sizeof err)) << err;
    EXPECT_EQ(file_size(odd_state), 120517);
    SDL_RemovePath(odd_state.c_str());
    SDL_RemovePath(rom.c_str());
}

TEST(WindowsPaths, RomFromNonAsciiPathIsCheckedCopiedAndFound) {
    std::string source = odd_folder() + "Quillmoor (\xC3\x9C).nes";
    ASSERT_TRUE(save_bytes(source, test_rom(1)));
    char message[ROM_MESSAGE_SIZE] = "untouched";
    EXPECT_EQ(check_rom_file(source.c_str(), message), ROM_OK) << message;
    char *copy = copy_rom_to_data_folder(source.c_str(), message);
    ASSERT_NE(copy, nullptr) << message;
    EXPECT_EQ(std::string(copy), folder() + "quillmoor.nes");
    SDL_free(copy);
    EXPECT_EQ(file_size(folder() + "quillmoor.nes"), 16 + 16384);
    char *found = find_rom();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), folder() + "quillmoor.nes");
    SDL_free(found);
    SDL_RemovePath((folder() + "quillmoor.nes").c_str());
    SDL_RemovePath(source.c_str());
}

}  // namespace
