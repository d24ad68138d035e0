// app_forge_rom IN OUT: copies the NROM fixture IN to OUT with its PRG
// CRC-32 set to the game config's expected value, so that the copy passes
// the program's version check (the bytes changed lie in the PRG's unused
// fill just below the vectors).
#include <cstdio>
#include <vector>

#include "app_forge.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: app_forge_rom IN OUT\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (!in) return 1;
    std::vector<uint8_t> rom;
    int c;
    while ((c = fgetc(in)) != EOF) rom.push_back((uint8_t)c);
    fclose(in);
    if (rom.size() < 16 + 16384 || rom[4] != 1) return 1;
    if (!forge_prg_crc(rom, 16, 16384, 16 + 0x3FF0, game_prg_crc32)) return 1;
    FILE *out = fopen(argv[2], "wb");
    if (!out) return 1;
    bool ok = fwrite(rom.data(), 1, rom.size(), out) == rom.size();
    return fclose(out) == 0 && ok ? 0 : 1;
}
