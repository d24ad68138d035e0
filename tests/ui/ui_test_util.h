// Helpers of the ui tests: temporary folders, whole files, and pointing
// SDL's preferences folder (the data folder) somewhere else.
#pragma once

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "ui_internal.h"

// The temporary folders made so far; removed with everything in them when
// the test program ends.
inline std::vector<std::filesystem::path> &temp_folders() {
    static std::vector<std::filesystem::path> folders;
    return folders;
}

inline void remove_temp_folders() {
    for (const std::filesystem::path &folder : temp_folders()) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    temp_folders().clear();
}

// A fresh folder in the system's temporary folder, with a trailing "/".
inline std::string make_temp_folder() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return std::string();
    static std::mt19937_64 random{std::random_device{}()};
    static bool cleanup_registered = false;
    if (!cleanup_registered) {
        temp_folders();  // made first, so that it is destroyed after the clean-up
        std::atexit(remove_temp_folders);
        cleanup_registered = true;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path folder = base / ("qm-ui-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(folder, error)) {
            temp_folders().push_back(folder);
            return folder.generic_string() + "/";
        }
    }
    return std::string();
}

inline bool make_folder(const std::string &path) {
    std::error_code error;
    return std::filesystem::create_directory(path, error);
}

inline bool remove_path(const std::string &path) {
    std::error_code error;
    return std::filesystem::remove(path, error);
}

inline std::string current_folder() {
    std::error_code error;
    return std::filesystem::current_path(error).string();
}

inline bool change_folder(const std::string &path) {
    std::error_code error;
    std::filesystem::current_path(path, error);
    return !error;
}

inline void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

inline void write_text(const std::string &path, const std::string &text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline bool read_file(const std::string &path, std::vector<uint8_t> *bytes) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bytes->clear();
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes->push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    return true;
}

inline std::string read_text(const std::string &path) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, &bytes)) return "<missing>";
    return std::string(bytes.begin(), bytes.end());
}

inline bool file_exists(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// SDL takes the preferences folder from XDG_DATA_HOME on Linux and BSD; on
// Windows and macOS it asks the system, and the tests that move the data
// folder cannot run.
#if defined(_WIN32) || defined(__APPLE__)
constexpr bool DATA_FOLDER_MOVABLE = false;
#else
constexpr bool DATA_FOLDER_MOVABLE = true;
#endif

// Makes SDL's preferences folder lie under base (XDG_DATA_HOME), forgets the
// cached data folder and returns the data folder SDL will now give.
inline std::string use_data_home(const std::string &base) {
    SDL_setenv_unsafe("XDG_DATA_HOME", base.c_str(), 1);
    forget_data_folder();
    return base + "/quillmoor-recomp/quillmoor/";
}
