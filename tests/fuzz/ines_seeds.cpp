// ines_seeds OUTDIR writes the seed ROM images of the cartridge-loader fuzz
// target: an iNES header of each kind the loader tells apart (NROM, CNROM
// with CHR pages, NES 2.0 with the PAL flag, a trainer with CHR RAM), then
// PRG that spins after reset, and blank CHR.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

static bool write_image(const std::string &path, const uint8_t (&header)[16], bool trainer) {
    size_t prg = header[4] * 16384u, chr = header[5] * 8192u;
    std::vector<uint8_t> image(header, header + 16);
    if (trainer) image.resize(image.size() + 512, 0);
    size_t at = image.size();
    image.resize(at + prg + chr, 0);
    uint16_t base = prg == 16384 ? 0xC000 : 0x8000;
    // sei; ldx #$ff; txs; jmp (this jmp)
    const uint8_t code[] = {0x78, 0xA2, 0xFF, 0x9A, 0x4C, (uint8_t)((base + 4) & 0xFF), (uint8_t)((base + 4) >> 8)};
    for (size_t i = 0; i < sizeof code; i++) image[at + i] = code[i];
    for (size_t v = prg - 6; v < prg; v += 2) {  // NMI, reset and IRQ at the code
        image[at + v] = (uint8_t)(base & 0xFF);
        image[at + v + 1] = (uint8_t)(base >> 8);
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    return std::fclose(f) == 0 && ok;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ines_seeds OUTDIR\n");
        return 2;
    }
    std::string dir = argv[1];
    const uint8_t nrom[16] = {'N', 'E', 'S', 0x1A, 1, 1, 0x00, 0x00};
    const uint8_t cnrom[16] = {'N', 'E', 'S', 0x1A, 2, 4, 0x31, 0x00};
    const uint8_t nes2_pal[16] = {'N', 'E', 'S', 0x1A, 1, 1, 0x00, 0x08, 0, 0, 0, 0, 0x01};
    const uint8_t trainer_chr_ram[16] = {'N', 'E', 'S', 0x1A, 1, 0, 0x05, 0x00};
    bool ok = write_image(dir + "/nrom.nes", nrom, false) && write_image(dir + "/cnrom.nes", cnrom, false) &&
              write_image(dir + "/nes2_pal.nes", nes2_pal, false) &&
              write_image(dir + "/trainer_chr_ram.nes", trainer_chr_ram, true);
    if (!ok) std::perror(dir.c_str());
    return ok ? 0 : 1;
}
