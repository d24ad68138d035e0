// For the fuzz targets of the trace-file merge: a temporary trace file and
// a runtime set up to trace into it, so that each zivek_shutdown merges the
// file into the trace set and rewrites it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_file.h"
#include "zivek.h"

inline bool fuzz_read_file(const std::string &path, std::string &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return true;
}

inline void fuzz_write_file(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    FUZZ_CHECK(f);
    FUZZ_CHECK(size == 0 || fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(fclose(f) == 0);
}

// Loads a one-bank NROM image whose reset vector points at $8000, enough
// for zivek_init, which creates the trace set. Returns the trace file's
// path, in a new temporary folder named after `name`.
inline std::string fuzz_trace_setup(const char *name) {
    // In memory where the system offers a folder for that: every run
    // rewrites the file and renames the new one over it.
    const char *tmp = getenv("TMPDIR");
    if (!tmp || !*tmp) tmp = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string dir = std::string(tmp) + "/" + name + "-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir.data()));
    static std::string trace_path;
    trace_path = dir + "/trace.txt";

    static uint8_t rom[16 + 16384];
    memcpy(rom, "NES\x1A\x01\x00", 6);
    rom[16 + 0x3FFD] = 0x80;
    std::string rom_path = dir + "/rom.nes";
    fuzz_write_file(rom_path, rom, sizeof rom);
    char err[256];
    FUZZ_CHECK(zivek_load_ines(rom_path.c_str(), err, sizeof err));
    FUZZ_CHECK(zivek_mapper_init(err, sizeof err));
    static ZivekConfig config;
    config.trace_path = trace_path.c_str();
    config.watch = -1;
    zivek_init(&config);
    remove(rom_path.c_str());
    return trace_path;
}
