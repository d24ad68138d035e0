// The cartridge loader on any file: zivek_load_ines, then, for a file it
// takes, zivek_mapper_init. Checks that what was taken is what the file
// holds and that every page the mapping shows lies inside the data.
#include <cstring>

#include "fuzz_file.h"
#include "zivek.h"

// The picture unit calls the frontend's frame hook; no frame runs here.
void frame_hook() {}

static void check_page(const uint8_t *page, size_t size, const uint8_t *base, uint64_t total) {
    FUZZ_CHECK(page >= base && (uint64_t)(page - base) + size <= total);
    // Touch both ends, so the address sanitizer sees a page outside its
    // allocation even when the arithmetic above is fooled.
    volatile uint8_t first = page[0], last = page[size - 1];
    (void)first;
    (void)last;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = fuzz_input_path(data, size);
    char err[256];
    memset(err, 0x55, sizeof err);
    if (!zivek_load_ines(path, err, sizeof err)) {
        FUZZ_CHECK(memchr(err, 0, sizeof err) != nullptr);
        return 0;
    }
    const ZivekCart &c = zivek_cart;
    FUZZ_CHECK(c.prg && c.chr);
    FUZZ_CHECK(c.prg_size > 0 && c.prg_size % 16384 == 0);
    FUZZ_CHECK(c.chr_size > 0 && c.chr_size % 8192 == 0);
    size_t start = (data[6] & 4) ? 528 : 16;
    FUZZ_CHECK(size >= start + c.prg_size);
    FUZZ_CHECK(memcmp(c.prg, data + start, (size_t)c.prg_size) == 0);
    FUZZ_CHECK(c.prg_crc32 == zivek_crc32(data + start, (size_t)c.prg_size));
    if (c.chr_is_ram) {
        FUZZ_CHECK(c.chr_size == 8192);
        for (size_t k = 0; k < 8192; k++) FUZZ_CHECK(c.chr[k] == 0);
    } else {
        FUZZ_CHECK(size >= start + c.prg_size + c.chr_size);
        FUZZ_CHECK(memcmp(c.chr, data + start + c.prg_size, (size_t)c.chr_size) == 0);
    }

    if (!zivek_mapper_init(err, sizeof err)) {
        FUZZ_CHECK(c.mapper < 0 || c.mapper > 3);
        return 0;
    }
    const ZivekMemory &m = zivek_memory;
    for (int k = 0; k < 4; k++) check_page(m.prg_page[k], 8192, c.prg, c.prg_size);
    for (int k = 0; k < 8; k++) check_page(m.chr_page[k], 1024, c.chr, c.chr_size);
    for (int w = 0; w < 2; w++)
        FUZZ_CHECK(m.prg_bank[w] >= 0 && (uint64_t)m.prg_bank[w] < c.prg_size / 16384 &&
                   m.prg_page[2 * w] == c.prg + 16384 * (uint64_t)m.prg_bank[w]);
    FUZZ_CHECK(m.mirroring >= 0 && m.mirroring <= 3);
    return 0;
}
