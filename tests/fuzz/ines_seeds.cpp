// ines_seeds OUTDIR writes the seed ROM images of the cartridge-loader fuzz
// target: an iNES header of each kind the loader tells apart (each mapper,
// CHR ROM and CHR RAM, NES 2.0 with its region values, mapper and size
// bits, trainers, the archaic header with text in bytes 7 to 15), files
// cut short, longer than their header says or too short for a header, then
// PRG that spins after reset, and blank CHR. Every image stays below the
// target's largest input.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// `adjust`: bytes added to the end of the image (negative: cut from it).
static bool write_image(const std::string &path, const uint8_t (&header)[16], bool trainer, long adjust = 0) {
    size_t prg = header[4] * 16384u, chr = header[5] * 8192u;
    std::vector<uint8_t> image(header, header + 16);
    if (trainer) image.resize(image.size() + 512, 0);
    size_t at = image.size();
    image.resize(at + prg + chr, 0);
    if (prg != 0) {
        uint16_t base = prg == 16384 ? 0xC000 : 0x8000;
        // sei; ldx #$ff; txs; jmp (this jmp)
        const uint8_t code[] = {0x78, 0xA2, 0xFF, 0x9A, 0x4C, (uint8_t)((base + 4) & 0xFF), (uint8_t)((base + 4) >> 8)};
        for (size_t i = 0; i < sizeof code; i++) image[at + i] = code[i];
        for (size_t v = prg - 6; v < prg; v += 2) {  // NMI, reset and IRQ at the code
            image[at + v] = (uint8_t)(base & 0xFF);
            image[at + v + 1] = (uint8_t)(base >> 8);
        }
    }
    if (adjust < 0) image.resize(image.size() - (size_t)-adjust);
    else image.resize(image.size() + (size_t)adjust, 0xEA);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    return std::fclose(f) == 0 && ok;
}

struct Seed {
    const char *name;
    uint8_t header[16];
    bool trainer;
    long adjust;
};

const Seed seeds[] = {
    {"nrom.nes", {'N', 'E', 'S', 0x1A, 1, 1, 0x00, 0x00}, false, 0},
    {"cnrom.nes", {'N', 'E', 'S', 0x1A, 2, 4, 0x31, 0x00}, false, 0},
    {"nes2_pal.nes", {'N', 'E', 'S', 0x1A, 1, 1, 0x00, 0x08, 0, 0, 0, 0, 0x01}, false, 0},
    {"trainer_chr_ram.nes", {'N', 'E', 'S', 0x1A, 1, 0, 0x05, 0x00}, true, 0},
    // MMC1 and UxROM with four banks of PRG and CHR RAM (vertical mirroring).
    {"mmc1_chr_ram.nes", {'N', 'E', 'S', 0x1A, 4, 0, 0x10, 0x00}, false, 0},
    {"uxrom_vertical.nes", {'N', 'E', 'S', 0x1A, 4, 0, 0x21, 0x00}, false, 0},
    // NES 2.0: the "both regions" and "Dendy" values (NTSC timing), a mapper
    // above 255, and PRG and CHR sizes with high bits that no file holds.
    {"nes2_both_regions.nes", {'N', 'E', 'S', 0x1A, 2, 1, 0x10, 0x08, 0, 0, 0, 0, 0x02}, false, 0},
    {"nes2_dendy.nes", {'N', 'E', 'S', 0x1A, 1, 1, 0x00, 0x08, 0, 0, 0, 0, 0x03}, false, 0},
    {"nes2_mapper_high.nes", {'N', 'E', 'S', 0x1A, 1, 1, 0x00, 0x08, 0x01}, false, 0},
    {"nes2_prg_high.nes", {'N', 'E', 'S', 0x1A, 1, 1, 0x00, 0x08, 0, 0x01}, false, 0},
    {"nes2_chr_high.nes", {'N', 'E', 'S', 0x1A, 1, 1, 0x00, 0x08, 0, 0x10}, false, 0},
    // A trainer before CHR ROM, on CNROM.
    {"trainer_cnrom.nes", {'N', 'E', 'S', 0x1A, 1, 2, 0x34, 0x00}, true, 0},
    // The archaic header: text from byte 7 on (mapper 64 by its high nibble).
    {"archaic_text.nes", {'N', 'E', 'S', 0x1A, 1, 1, 0x00, 'D', 'i', 's', 'k', 'D', 'u', 'd', 'e', '!'}, false, 0},
    // Odd sizes: PRG cut short, CHR cut by one byte, bytes past the data,
    // no PRG at all, and a file shorter than a header.
    {"prg_cut.nes", {'N', 'E', 'S', 0x1A, 2, 0, 0x00, 0x00}, false, -8192},
    {"chr_cut.nes", {'N', 'E', 'S', 0x1A, 1, 1, 0x00, 0x00}, false, -1},
    {"extra_bytes.nes", {'N', 'E', 'S', 0x1A, 1, 0, 0x00, 0x00}, false, 1000},
    {"no_prg.nes", {'N', 'E', 'S', 0x1A, 0, 1, 0x00, 0x00}, false, 0},
    {"header_cut.nes", {'N', 'E', 'S', 0x1A, 0, 0, 0x00, 0x00}, false, -6},
};

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ines_seeds OUTDIR\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok = true;
    for (const Seed &seed : seeds) ok = ok && write_image(dir + "/" + seed.name, seed.header, seed.trainer, seed.adjust);
    if (!ok) std::perror(dir.c_str());
    return ok ? 0 : 1;
}
