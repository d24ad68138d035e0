// iNES / NES 2.0 loader, CRC-32 and mappers 0 to 3.
#include <gtest/gtest.h>

#include <cstdio>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <cstring>
#include <string>
#include <vector>

#include "ines.h"
#include "standins.h"
#include "zivek.h"

namespace {

std::string fixture(const char *name) { return std::string(FIXTURE_DIR) + "/" + name + ".nes"; }

std::string write_file(const char *name, const std::vector<uint8_t> &bytes) {
    std::string path = ::testing::TempDir() + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (bytes.size()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

std::vector<uint8_t> header(uint8_t prg, uint8_t chr, uint8_t b6 = 0, uint8_t b7 = 0) {
    std::vector<uint8_t> h = {'N', 'E', 'S', 0x1A, prg, chr, b6, b7, 0, 0, 0, 0, 0, 0, 0, 0};
    return h;
}

std::vector<uint8_t> with_data(std::vector<uint8_t> h, size_t bytes, uint8_t fill = 0xEA) {
    h.resize(h.size() + bytes, fill);
    return h;
}

void load_ok(const char *name) {
    char err[256];
    ASSERT_TRUE(zivek_load_ines(fixture(name).c_str(), err, sizeof err)) << err;
    ASSERT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
}

TEST(Crc32, StandardCheckValues) {
    const char *text = "123456789";
    EXPECT_EQ(zivek_crc32((const uint8_t *)text, 9), 0xCBF43926u);
    EXPECT_EQ(zivek_crc32((const uint8_t *)text, 0), 0u);
    const uint8_t zero = 0;
    EXPECT_EQ(zivek_crc32(&zero, 1), 0xD202EF8Du);
}

// A fact is checked against its own bank's bytes only: one that runs past
// the end of its 16 KiB window fails, even where the next bank's first
// bytes would match it. Two banks: bank 0 ends in $11 $22, bank 1 starts
// with $33 $44 and ends in $55 $66.
TEST(RomFacts, AFactAtABanksLastBytesStaysInsideTheBank) {
    std::vector<uint8_t> prg(2 * 16384, 0);
    prg[16382] = 0x11;
    prg[16383] = 0x22;
    prg[16384] = 0x33;
    prg[16385] = 0x44;
    prg[32766] = 0x55;
    prg[32767] = 0x66;
    // Every byte's set allows exactly the listed values, in order.
    auto sets_of = [](std::vector<uint8_t> bytes) {
        std::vector<uint8_t> sets(32 * bytes.size(), 0);
        for (size_t k = 0; k < bytes.size(); k++) sets[32 * k + (bytes[k] >> 3)] |= (uint8_t)(1u << (bytes[k] & 7));
        return sets;
    };
    struct Case {
        const char *what;
        int32_t bank;
        uint16_t addr;
        std::vector<uint8_t> bytes;
        bool holds;
    } cases[] = {
        {"the last two bytes of bank 0", 0, 0xBFFE, {0x11, 0x22}, true},
        {"the last byte of bank 0", 0, 0xBFFF, {0x22}, true},
        {"the last byte of bank 0 through window 1's address", 0, 0xFFFF, {0x22}, true},
        {"one byte past bank 0, matching bank 1's first", 0, 0xBFFF, {0x22, 0x33}, false},
        {"two bytes past bank 0, matching bank 1's first", 0, 0xBFFE, {0x11, 0x22, 0x33, 0x44}, false},
        {"bank 1's first bytes", 1, 0x8000, {0x33, 0x44}, true},
        {"the last two bytes of the last bank", 1, 0xFFFE, {0x55, 0x66}, true},
        {"one byte past the last bank", 1, 0xFFFF, {0x66, 0x00}, false},
        {"a bank past the data", 2, 0x8000, {0x00}, false},
        {"the last byte of bank 0 with another value", 0, 0xBFFF, {0x23}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> sets = sets_of(c.bytes);
        const ZivekRomFact fact = {c.what, c.bank, c.addr, (uint16_t)c.bytes.size(), sets.data()};
        EXPECT_EQ(zivek_rom_fact_holds(fact, prg.data(), prg.size()), c.holds);
    }
}

TEST(Loader, BadFilesAreRefusedWithTheirMessage) {
    std::vector<uint8_t> trainer_cut = header(1, 0, 0x04);
    trainer_cut.resize(16 + 300);
    std::vector<uint8_t> nes2_huge = header(0, 0, 0, 0x08);
    nes2_huge[9] = 0x0F;  // PRG bits 8-11: 3840 x 16 KiB claimed by a 16-byte file
    std::vector<uint8_t> chr_short = with_data(header(1, 2), 16384 + 8192);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *suffix;
    } cases[] = {
        {"empty.nes", {}, " is not an iNES ROM"},
        {"short.nes", {'N', 'E', 'S', 0x1A, 1}, " is not an iNES ROM"},
        {"magic.nes", with_data({'N', 'E', 'S', 0x1B, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 32768), " is not an iNES ROM"},
        {"header_only.nes", header(1, 0), " is truncated"},
        {"prg_zero.nes", with_data(header(0, 1), 65536), " is truncated"},
        {"prg_short.nes", with_data(header(2, 0), 16384), " is truncated"},
        {"chr_short.nes", chr_short, " is truncated"},
        {"trainer_cut.nes", trainer_cut, " is truncated"},
        {"nes2_huge.nes", nes2_huge, " is truncated"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::string path = write_file(k.name, k.bytes);
        char err[256] = "";
        EXPECT_FALSE(zivek_load_ines(path.c_str(), err, sizeof err));
        EXPECT_EQ(std::string(err), path + k.suffix);
    }
    char err[256];
    std::string missing = ::testing::TempDir() + "does_not_exist.nes";
    EXPECT_FALSE(zivek_load_ines(missing.c_str(), err, sizeof err));
    EXPECT_EQ(std::string(err), "cannot open " + missing);
    // The message is cut to the buffer, never written past it.
    char small[8];
    memset(small, 'x', sizeof small);
    EXPECT_FALSE(zivek_load_ines(missing.c_str(), small, 6));
    EXPECT_STREQ(small, "canno");
    EXPECT_EQ(small[6], 'x');
}

#ifndef _WIN32
// Only a regular file is opened as a ROM: a FIFO with no writer would wait
// for ever, and a ROM fed through a pipe (a shell's process substitution)
// is named as such rather than called truncated.
TEST(Loader, PipesFoldersAndDevicesAreRefusedWithoutOpening) {
    char err[256];
    std::string fifo = ::testing::TempDir() + "rom_fifo.nes";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(zivek_load_ines(fifo.c_str(), err, sizeof err));
    EXPECT_EQ(std::string(err), fifo + " is a pipe, not a ROM file: give the path of the .nes file itself");
    remove(fifo.c_str());

    // A pipe with the whole ROM in it, as "<(cat rom.nes)" hands it over.
    std::vector<uint8_t> rom = with_data(header(1, 1), 16384 + 8192);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], rom.data(), rom.size()), (ssize_t)rom.size());
    close(ends[1]);
    std::string piped = "/dev/fd/" + std::to_string(ends[0]);
    EXPECT_FALSE(zivek_load_ines(piped.c_str(), err, sizeof err));
    EXPECT_EQ(std::string(err), piped + " is a pipe, not a ROM file: give the path of the .nes file itself");
    close(ends[0]);

    std::string folder = ::testing::TempDir() + "rom_folder.nes";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_FALSE(zivek_load_ines(folder.c_str(), err, sizeof err));
    EXPECT_EQ(std::string(err), folder + " is a folder, not a ROM file");
    rmdir(folder.c_str());

    EXPECT_FALSE(zivek_load_ines("/dev/zero", err, sizeof err));
    EXPECT_EQ(std::string(err), "/dev/zero is a device, not a ROM file");
}
#endif

TEST(Loader, HeaderFieldsAndLayout) {
    // Trainer skipped, CHR RAM, iNES PAL bit, vertical mirroring.
    std::vector<uint8_t> t = header(1, 0, 0x05);
    t[9] = 0x01;
    t.resize(16 + 512, 0x11);
    t.resize(16 + 512 + 16384, 0x22);
    std::string path = write_file("trainer.nes", t);
    char err[256];
    ASSERT_TRUE(zivek_load_ines(path.c_str(), err, sizeof err)) << err;
    EXPECT_EQ(zivek_cart.prg[0], 0x22);
    EXPECT_EQ(zivek_cart.prg_size, 16384u);
    EXPECT_TRUE(zivek_cart.chr_is_ram);
    EXPECT_EQ(zivek_cart.chr_size, 8192u);
    for (int k = 0; k < 8192; k++) ASSERT_EQ(zivek_cart.chr[k], 0);
    EXPECT_EQ(zivek_cart.region, REGION_PAL);
    EXPECT_EQ(zivek_cart.header_mirroring, 1);
    EXPECT_EQ(zivek_cart.prg_crc32, zivek_crc32(zivek_cart.prg, 16384));

    struct Case {
        uint8_t b6, b7, b8, b9, b12;
        int32_t mapper, region;
    } cases[] = {
        {0x10, 0x00, 0, 0, 0, 1, REGION_NTSC},
        {0x30, 0x44, 0, 0, 0, 0x43, REGION_NTSC},   // old header: byte 7 still gives bits 4-7
        {0x20, 0x08, 0x0A, 0, 1, 0xA02, REGION_PAL}, // NES 2.0: bits 8-11, timing 1 = PAL
        {0x20, 0x58, 0x03, 0, 0, 0x352, REGION_NTSC}, // NES 2.0: byte 7 gives bits 4-7 too
        {0x00, 0x08, 0, 0, 2, 0, REGION_NTSC},
        {0x00, 0x08, 0, 0, 3, 0, REGION_NTSC},
        {0x00, 0x00, 0, 1, 0, 0, REGION_PAL},
        {0x00, 0x0C, 0x0F, 1, 1, 0, REGION_PAL},     // not NES 2.0 (bits 2-3 = 3): iNES, byte 9 bit 0
    };
    for (const Case &k : cases) {
        std::vector<uint8_t> h = header(1, 1, k.b6, k.b7);
        h[8] = k.b8;
        h[9] = k.b9;
        h[12] = k.b12;
        size_t prg = 16384;
        if ((k.b7 & 0x0C) == 0x08) prg += (size_t)(k.b9 & 0x0F) * 256 * 16384;
        std::string p = write_file("fields.nes", with_data(h, prg + 8192));
        ASSERT_TRUE(zivek_load_ines(p.c_str(), err, sizeof err)) << err;
        EXPECT_EQ(zivek_cart.mapper, k.mapper);
        EXPECT_EQ(zivek_cart.region, k.region);
        EXPECT_FALSE(zivek_cart.chr_is_ram);
    }
}

TEST(Loader, Nes2SizeHighBits) {
    std::vector<uint8_t> h = header(0, 0, 0, 0x08);
    h[9] = 0x01;  // 256 x 16 KiB
    std::string p = write_file("nes2_4m.nes", with_data(h, 256 * 16384));
    char err[256];
    ASSERT_TRUE(zivek_load_ines(p.c_str(), err, sizeof err)) << err;
    EXPECT_EQ(zivek_cart.prg_size, 4u * 1024 * 1024);

    // CHR bits 8-11 in the high nibble of byte 9: (2 | 1 << 8) x 8 KiB.
    h = header(1, 2, 0, 0x08);
    h[9] = 0x10;
    const size_t chr = (size_t)258 * 8192;
    std::vector<uint8_t> rom = with_data(h, 16384, 0x11);
    rom.resize(rom.size() + chr, 0x22);
    rom.back() = 0x33;
    p = write_file("nes2_chr.nes", rom);
    ASSERT_TRUE(zivek_load_ines(p.c_str(), err, sizeof err)) << err;
    EXPECT_EQ(zivek_cart.prg_size, 16384u);
    EXPECT_EQ(zivek_cart.chr_size, chr);
    EXPECT_FALSE(zivek_cart.chr_is_ram);
    EXPECT_EQ(zivek_cart.chr[0], 0x22);
    EXPECT_EQ(zivek_cart.chr[chr - 1], 0x33);
    // The same header without its last CHR byte is short.
    rom.pop_back();
    p = write_file("nes2_chr_short.nes", rom);
    EXPECT_FALSE(zivek_load_ines(p.c_str(), err, sizeof err));
    EXPECT_EQ(std::string(err), p + " is truncated");
}

TEST(Mapper, UnsupportedNumbersAreRefused) {
    char err[256];
    for (int mapper : {4, 0x43, 0xA02}) {
        std::vector<uint8_t> h = header(1, 1, (uint8_t)((mapper & 15) << 4), (uint8_t)(mapper & 0xF0));
        if (mapper > 255) {
            h[7] |= 0x08;
            h[8] = (uint8_t)(mapper >> 8);
        }
        std::string p = write_file("mapper.nes", with_data(h, 16384 + 8192));
        ASSERT_TRUE(zivek_load_ines(p.c_str(), err, sizeof err)) << err;
        EXPECT_FALSE(zivek_mapper_init(err, sizeof err));
        EXPECT_EQ(std::string(err), "mapper " + std::to_string(mapper) + " is not supported");
    }
}

TEST(Mapper, NromSixteenKiBShowsOneBankTwice) {
    load_ok("core_nrom");
    EXPECT_EQ(zivek_memory.prg_bank[0], 0);
    EXPECT_EQ(zivek_memory.prg_bank[1], 0);
    EXPECT_EQ(zivek_memory.prg_page[0], zivek_memory.prg_page[2]);
    EXPECT_EQ(zivek_memory.prg_page[1], zivek_cart.prg + 8192);
    for (int k = 0; k < 8; k++) EXPECT_EQ(zivek_memory.chr_page[k], zivek_cart.chr + 1024 * k);
    uint8_t before = zivek_memory.prg_page[0][0];
    zivek_mapper_write(0x8000, 0x55);
    EXPECT_EQ(zivek_memory.prg_page[0][0], before);
    EXPECT_EQ(zivek_memory.mirroring, zivek_cart.header_mirroring);
}

void boot_and_run(const char *name, uint64_t cycles) {
    standin_reset();
    load_ok(name);
    ZivekConfig c{};
    c.interpret = true;
    c.watch = -1;
    zivek_init(&c);
    standin.quit_at = cycles;
    zivek_run();
}

TEST(Mapper, UxromSwitchesWindowZeroModuloTheBankCount) {
    boot_and_run("mapper_uxrom", 5000);
    for (int b = 0; b < 7; b++) EXPECT_EQ(zivek_memory.ram[0x10 + b], b);
    EXPECT_EQ(zivek_memory.ram[0x17], 7);  // bank 7 at $8000 too
    EXPECT_EQ(zivek_memory.ram[0x18], 1);  // 9 mod 8
    EXPECT_EQ(zivek_memory.prg_bank[1], 7);
    EXPECT_TRUE(zivek_cart.chr_is_ram);

    zivek_mapper_write(0xC123, 0x0B);  // any address; the ROM byte plays no part
    EXPECT_EQ(zivek_memory.prg_bank[0], 3);
    EXPECT_EQ(zivek_memory.prg_page[0], zivek_cart.prg + 3 * 16384);
    EXPECT_EQ(zivek_memory.prg_page[1], zivek_cart.prg + 3 * 16384 + 8192);
}

TEST(Mapper, CnromAndsTheValueWithTheRomByte) {
    load_ok("mapper_cnrom");
    struct Case {
        uint16_t address;  // $8000 holds $FF, $8001 holds $01
        uint8_t value;
        int half0;
    } cases[] = {{0x8000, 0x03, 6}, {0x8001, 0x03, 2}, {0x8000, 0x07, 6}, {0x8000, 0x00, 0}};
    for (const Case &k : cases) {
        zivek_mapper_write(k.address, k.value);
        EXPECT_EQ(zivek_memory.chr_page[0][0], k.half0);
        EXPECT_EQ(zivek_memory.chr_page[4][0], k.half0 + 1);
        EXPECT_EQ(zivek_memory.chr_page[7], zivek_cart.chr + 4096 * (k.half0 + 1) + 3072);
        EXPECT_EQ(zivek_memory.prg_bank[0], 0);
        EXPECT_EQ(zivek_memory.prg_bank[1], 1);
    }
}

TEST(Mapper, Mmc1ProgramBanksThroughTheSerialPort) {
    boot_and_run("mapper_mmc1", 20000);
    EXPECT_EQ(zivek_memory.ram[0x10], 1);
    EXPECT_EQ(zivek_memory.ram[0x11], 2);  // the INC's second write was ignored
    EXPECT_EQ(zivek_memory.ram[0x12], 1);  // 9 mod 8
}

// Writes five bits of `value` to `address`, each at its own cycle count.
void mmc1_serial(uint16_t address, uint8_t value) {
    for (int k = 0; k < 5; k++) {
        zivek_cpu.cycles += 4;
        zivek_mapper_write(address, (uint8_t)((value >> k) & 1));
    }
}

TEST(Mapper, Mmc1RegistersAndModes) {
    load_ok("mapper_mmc1");
    EXPECT_EQ(zivek_memory.mirroring, MIRROR_SINGLE_LOWER);
    EXPECT_EQ(zivek_mmc1.control, 0x0C);
    EXPECT_EQ(zivek_mmc1.last_write_cycle, ~0ull);
    EXPECT_EQ(zivek_memory.prg_bank[0], 0);
    EXPECT_EQ(zivek_memory.prg_bank[1], 7);
    zivek_cpu.cycles = 100;

    // Mirroring and PRG modes.
    struct Mode {
        uint8_t control, prg;
        int32_t mirroring, w0, w1;
    } modes[] = {
        {0x00, 5, MIRROR_SINGLE_LOWER, 4, 5}, {0x05, 5, MIRROR_SINGLE_UPPER, 4, 5},
        {0x0A, 5, MIRROR_VERTICAL, 0, 5},     {0x0F, 5, MIRROR_HORIZONTAL, 5, 7},
        {0x0C, 0x1B, MIRROR_SINGLE_LOWER, 3, 7},  // bit 4 ignored, 11 mod 8
    };
    for (const Mode &m : modes) {
        mmc1_serial(0x8000, m.control);
        mmc1_serial(0xE000, m.prg);
        EXPECT_EQ(zivek_memory.mirroring, m.mirroring);
        EXPECT_EQ(zivek_memory.prg_bank[0], m.w0);
        EXPECT_EQ(zivek_memory.prg_bank[1], m.w1);
        EXPECT_EQ(zivek_memory.prg_page[2], zivek_cart.prg + 16384 * m.w1);
    }

    // CHR: 8 KiB mode ignores bit 0 and chr_bank1; 4 KiB mode uses both.
    mmc1_serial(0x8000, 0x0C);
    mmc1_serial(0xA000, 5);
    mmc1_serial(0xC000, 2);
    EXPECT_EQ(zivek_memory.chr_page[0][0], 4);
    EXPECT_EQ(zivek_memory.chr_page[4][0], 5);
    mmc1_serial(0x8000, 0x1C);
    EXPECT_EQ(zivek_memory.chr_page[0][0], 5);
    EXPECT_EQ(zivek_memory.chr_page[4][0], 2);
    mmc1_serial(0xA000, 13);  // 13 mod 8
    EXPECT_EQ(zivek_memory.chr_page[3], zivek_cart.chr + 4096 * 5 + 3072);

    // A reset between the second and third bit discards both and sets mode 3.
    mmc1_serial(0x8000, 0x02);  // vertical, mode 0, 8 KiB CHR
    zivek_cpu.cycles += 4;
    zivek_mapper_write(0x8000, 1);
    zivek_cpu.cycles += 4;
    zivek_mapper_write(0x8000, 1);
    zivek_cpu.cycles += 4;
    zivek_mapper_write(0x8000, 0x80);
    EXPECT_EQ(zivek_mmc1.shift_count, 0);
    EXPECT_EQ(zivek_mmc1.control, 0x0E);
    EXPECT_EQ(zivek_memory.mirroring, MIRROR_VERTICAL);

    // A second write at the same cycle count is ignored, a reset included.
    zivek_cpu.cycles += 4;
    zivek_mapper_write(0x8000, 1);
    zivek_mapper_write(0x8000, 0x80);
    EXPECT_EQ(zivek_mmc1.shift_count, 1);
    EXPECT_EQ(zivek_mmc1.shift, 1);
}

TEST(Mapper, Mmc1TakesOtherBoardsRegisterPairsAsSerialBits) {
    load_ok("mapper_mmc1");
    zivek_cpu.cycles = 100;
    const std::pair<uint16_t, uint8_t> writes[] = {{0x8000, 0x07}, {0x8001, 0x18}, {0x8000, 0x07}, {0x8001, 0x17}};
    for (auto [a, v] : writes) {
        zivek_cpu.cycles += 4;
        zivek_mapper_write(a, v);
    }
    EXPECT_EQ(zivek_mmc1.shift, 13);
    EXPECT_EQ(zivek_mmc1.shift_count, 4);
    zivek_cpu.cycles += 4;
    zivek_mapper_write(0xE000, 0x01);  // completes the PRG register with bit 4 set
    EXPECT_EQ(zivek_mmc1.prg_bank, 29);
    EXPECT_EQ(zivek_memory.prg_bank[0], 5);  // 29 & 15 = 13, mod 8
}

// A ROM of `banks` 16 KiB PRG banks, each filled with its own number, and
// 8 KiB of CHR ROM, loaded and mapped.
void load_banked(int mapper, int banks) {
    std::vector<uint8_t> rom = header((uint8_t)banks, 1, (uint8_t)(mapper << 4));
    for (int b = 0; b < banks; b++) rom.resize(rom.size() + 16384, (uint8_t)b);
    rom.resize(rom.size() + 8192, 0);
    std::string path = write_file("banked.nes", rom);
    char err[256];
    ASSERT_TRUE(zivek_load_ines(path.c_str(), err, sizeof err)) << err;
    ASSERT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
    ASSERT_EQ(zivek_memory.prg_bank[1], banks - 1);
}

TEST(Mapper, UxromTakesAllEightBitsOfTheValue) {
    // With more banks than 3 or 4 bits can name, and with a bank count that
    // is no power of two, only v mod n gives these banks.
    struct Case {
        int banks;
        uint8_t value;
        int bank;
    } cases[] = {
        {32, 0x0B, 11}, {32, 0x1B, 27}, {32, 0x3F, 31}, {32, 0x80, 0},
        {24, 0x80, 8},  {24, 0xFF, 15}, {24, 0x1B, 3},  {24, 0x17, 23},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.banks) + " banks, value " + std::to_string(k.value));
        load_banked(2, k.banks);
        zivek_mapper_write(0x8000, k.value);
        EXPECT_EQ(zivek_memory.prg_bank[0], k.bank);
        EXPECT_EQ(zivek_memory.prg_page[0][0], k.bank);
        EXPECT_EQ(zivek_memory.prg_page[1][0x1FFF], k.bank);
        EXPECT_EQ(zivek_memory.prg_bank[1], k.banks - 1);
        EXPECT_EQ(zivek_memory.prg_page[2][0], k.banks - 1);
    }
}

TEST(Mapper, Mmc1IgnoresBitFourOfThePrgRegister) {
    // 32 banks: a PRG register value with bit 4 set still reaches only
    // banks 0 to 15 in window 0.
    struct Case {
        uint8_t control, prg;
        int w0, w1;
    } cases[] = {
        {0x0C, 0x1B, 11, 31}, {0x0C, 0x10, 0, 31}, {0x0C, 0x0F, 15, 31},
        {0x08, 0x1B, 0, 11},  {0x00, 0x1B, 10, 11}, {0x00, 0x14, 4, 5},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.control) + " / " + std::to_string(k.prg));
        load_banked(1, 32);
        zivek_cpu.cycles = 100;
        mmc1_serial(0x8000, k.control);
        mmc1_serial(0xE000, k.prg);
        EXPECT_EQ(zivek_mmc1.prg_bank, k.prg);
        EXPECT_EQ(zivek_memory.prg_bank[0], k.w0);
        EXPECT_EQ(zivek_memory.prg_bank[1], k.w1);
        EXPECT_EQ(zivek_memory.prg_page[0][0], k.w0);
        EXPECT_EQ(zivek_memory.prg_page[3][0x1FFF], k.w1);
    }
}

}  // namespace
