// The cartridge's save-state sections: the memory block (section 2), the
// MMC1 registers (5, the ZivekMmc1 image, for every mapper) and, with CHR
// RAM, its contents (8).
//
// The memory section is ZivekMemory field by field, every number a 32-bit
// word, with the page pointers turned into offsets from the start of the
// PRG and CHR data, which makes the file independent of where the ROM data
// lie: RAM, work RAM, four PRG page offsets, the two bank numbers, eight
// CHR page offsets and the mirroring.
#include <cstring>
#include <type_traits>

#include "cart/cart.h"
#include "core/core.h"
#include "state/section.h"

namespace {

constexpr size_t WORD = 4;
constexpr size_t PRG_PAGES = std::extent_v<decltype(ZivekMemory::prg_page)>;
constexpr size_t PRG_BANKS = std::extent_v<decltype(ZivekMemory::prg_bank)>;
constexpr size_t CHR_PAGES = std::extent_v<decltype(ZivekMemory::chr_page)>;

constexpr size_t MEM_RAM = 0;
constexpr size_t MEM_WRAM = MEM_RAM + sizeof(ZivekMemory::ram);
constexpr size_t MEM_PRG_PAGES = MEM_WRAM + sizeof(ZivekMemory::wram);
constexpr size_t MEM_PRG_BANKS = MEM_PRG_PAGES + WORD * PRG_PAGES;
constexpr size_t MEM_CHR_PAGES = MEM_PRG_BANKS + WORD * PRG_BANKS;
constexpr size_t MEM_MIRRORING = MEM_CHR_PAGES + WORD * CHR_PAGES;
constexpr size_t MEM_SIZE = MEM_MIRRORING + WORD;
static_assert(MEM_WRAM == 2048 && MEM_PRG_PAGES == 10240 && MEM_PRG_BANKS == 10256 && MEM_CHR_PAGES == 10264 &&
                  MEM_MIRRORING == 10296 && MEM_SIZE == 10300,
              "the memory section's layout is part of the file format");
// Each PRG bank window is two pages.
static_assert(PRG_PAGES == 2 * PRG_BANKS);

uint8_t memory_section[MEM_SIZE];

void *memory_bytes(size_t *size) {
    const ZivekMemory &m = zivek_memory;
    memcpy(memory_section + MEM_RAM, m.ram, sizeof m.ram);
    memcpy(memory_section + MEM_WRAM, m.wram, sizeof m.wram);
    for (size_t k = 0; k < PRG_PAGES; k++)
        state_put32(memory_section + MEM_PRG_PAGES + WORD * k, (uint32_t)(m.prg_page[k] - zivek_cart.prg));
    for (size_t w = 0; w < PRG_BANKS; w++)
        state_put32(memory_section + MEM_PRG_BANKS + WORD * w, (uint32_t)m.prg_bank[w]);
    for (size_t k = 0; k < CHR_PAGES; k++)
        state_put32(memory_section + MEM_CHR_PAGES + WORD * k, (uint32_t)(m.chr_page[k] - zivek_cart.chr));
    state_put32(memory_section + MEM_MIRRORING, (uint32_t)m.mirroring);
    *size = MEM_SIZE;
    return memory_section;
}

// The offsets must name pages of the running cartridge, as its mapping
// can make them.
const char *check_memory(const uint8_t *mem, ZivekStagedRecords &) {
    uint64_t banks = zivek_cart.prg_size / 16384;
    for (size_t w = 0; w < PRG_BANKS; w++) {
        int32_t bank = (int32_t)state_get32(mem + MEM_PRG_BANKS + WORD * w);
        if (bank < 0 || (uint64_t)bank >= banks) return "memory.prg_bank";
        uint64_t first = 16384 * (uint64_t)bank;
        const uint8_t *pages = mem + MEM_PRG_PAGES + 2 * WORD * w;
        if (state_get32(pages) != first || state_get32(pages + WORD) != first + 8192) return "memory.prg_page";
    }
    for (size_t k = 0; k < CHR_PAGES; k++) {
        uint64_t offset = state_get32(mem + MEM_CHR_PAGES + WORD * k);
        if (offset % 1024 != 0 || offset + 1024 > zivek_cart.chr_size) return "memory.chr_page";
    }
    int32_t mirroring = (int32_t)state_get32(mem + MEM_MIRRORING);
    if (mirroring < 0 || mirroring > 3) return "memory.mirroring";
    return nullptr;
}

// The mapping comes back exactly as saved: the mapper's banks are not
// worked out again from its registers.
void load_memory(const uint8_t *mem) {
    ZivekMemory &m = zivek_memory;
    memcpy(m.ram, mem + MEM_RAM, sizeof m.ram);
    memcpy(m.wram, mem + MEM_WRAM, sizeof m.wram);
    for (size_t k = 0; k < PRG_PAGES; k++) m.prg_page[k] = zivek_cart.prg + state_get32(mem + MEM_PRG_PAGES + WORD * k);
    for (size_t w = 0; w < PRG_BANKS; w++) m.prg_bank[w] = (int32_t)state_get32(mem + MEM_PRG_BANKS + WORD * w);
    for (size_t k = 0; k < CHR_PAGES; k++) m.chr_page[k] = zivek_cart.chr + state_get32(mem + MEM_CHR_PAGES + WORD * k);
    m.mirroring = (int32_t)state_get32(mem + MEM_MIRRORING);
}

ZivekMmc1 staged_mmc1;

const char *check_mmc1(const uint8_t *staged, ZivekStagedRecords &records) {
    memcpy(&staged_mmc1, staged, sizeof staged_mmc1);
    const ZivekMmc1 &m = staged_mmc1;
    if (m.shift_count > 4 || m.shift >= (1u << m.shift_count)) return "mmc1.shift";
    if (m.control > 0x1F || m.chr_bank0 > 0x1F || m.chr_bank1 > 0x1F || m.prg_bank > 0x1F) return "mmc1 registers";
    if (m.last_write_cycle != ~(uint64_t)0 && m.last_write_cycle > records.cpu->cycles) return "mmc1.last_write_cycle";
    return nullptr;
}

bool has_chr_ram() { return zivek_cart.chr_is_ram; }

void *chr_ram_bytes(size_t *size) {
    *size = (size_t)zivek_cart.chr_size;
    return zivek_cart.chr;
}

}  // namespace

const ZivekStateSection zivek_memory_section = {nullptr, memory_bytes, 0, check_memory, load_memory};
const ZivekStateSection zivek_mmc1_section = {nullptr, zivek_mapper_state, sizeof(ZivekMmc1), check_mmc1, nullptr};
const ZivekStateSection zivek_chr_ram_section = {has_chr_ram, chr_ram_bytes, 0, nullptr, nullptr};
