// Helpers of the ui tests: temporary folders, whole files, and pointing
// SDL's preferences folder (the data folder) somewhere else.
#pragma once

#include <SDL3/SDL.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ui_internal.h"

// A fresh folder under /tmp, with a trailing "/".
inline std::string make_temp_folder() {
    char pattern[] = "/tmp/qm-ui-test-XXXXXX";
    const char *made = mkdtemp(pattern);
    return made ? std::string(made) + "/" : std::string();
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
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Makes SDL's preferences folder lie under base (XDG_DATA_HOME), forgets the
// cached data folder and returns the data folder SDL will now give.
inline std::string use_data_home(const std::string &base) {
    SDL_setenv_unsafe("XDG_DATA_HOME", base.c_str(), 1);
    forget_data_folder();
    return base + "/quillmoor-recomp/quillmoor/";
}
