// Save states: one file holds the whole machine (CPU record, RAM and work
// RAM, the cartridge mapping, the picture and sound units, the MMC1
// registers, the controller ports and, with CHR RAM, the CHR contents).
//
// File layout, little-endian: the magic "ZIVEKSV1", the PRG CRC-32, then
// the sections in a fixed order, each a 32-bit byte count followed by that
// many bytes. The unit records are stored as their in-memory byte images;
// the memory block is stored field by field with its page pointers turned
// into offsets from the start of the PRG and CHR data.
//
// Writing never destroys the previous file: the state goes to a temporary
// file in the same folder, which replaces the old one only once it is
// complete. Reading is all or nothing: every section is read into a staging
// buffer and every value that the running code later uses as an index, an
// offset, a count, a loop bound or a divisor is checked there, before
// anything of the machine changes.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "apu/apu.h"
#include "apu/apu_unit.h"
#include "cart/cart.h"
#include "core/bus.h"
#include "core/clocks.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "core/files.h"
#include "ppu/ppu.h"
#include "state/state.h"

static_assert(std::endian::native == std::endian::little,
              "records are stored as their in-memory little-endian images");

namespace {

constexpr char MAGIC[8] = {'Z', 'I', 'V', 'E', 'K', 'S', 'V', '1'};
constexpr size_t STAGING_SIZE = 1u << 20;

// The memory section: RAM, work RAM, four PRG page offsets, the two bank
// numbers, eight CHR page offsets and the mirroring.
constexpr size_t MEM_RAM = 0;
constexpr size_t MEM_WRAM = 2048;
constexpr size_t MEM_PRG_PAGES = 10240;
constexpr size_t MEM_PRG_BANKS = 10256;
constexpr size_t MEM_CHR_PAGES = 10264;
constexpr size_t MEM_MIRRORING = 10296;
constexpr size_t MEM_SIZE = 10300;

enum {
    SEC_CPU,
    SEC_MEMORY,
    SEC_PPU,
    SEC_APU,
    SEC_MMC1,
    SEC_PAD_LATCH,
    SEC_PADS,
    SEC_CHR,
    SEC_MAX
};

struct Section {
    uint8_t *data;
    size_t size;
};

// All sections of one file are read here before anything is changed.
uint8_t zivek_state_staging[STAGING_SIZE];

// Typed copies of the staged records, in which the checks look at fields.
ZivekCpu check_cpu;
ZivekPpu check_ppu;
ZivekApu check_apu;
ZivekMmc1 check_mmc1;
ZivekPadLatch check_pad_latch;

uint8_t memory_section[MEM_SIZE];

inline void put32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

inline uint32_t get32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The sections of a file for the running machine, in file order; the
// memory section lives in `memory_section`. Returns the count (7, or 8
// with CHR RAM).
int build_sections(Section out[SEC_MAX]) {
    out[SEC_CPU] = {(uint8_t *)&zivek_cpu, sizeof zivek_cpu};
    out[SEC_MEMORY] = {memory_section, MEM_SIZE};
    size_t size = 0;
    uint8_t *p = (uint8_t *)zivek_ppu_state(&size);
    out[SEC_PPU] = {p, size};
    p = (uint8_t *)zivek_apu_state(&size);
    out[SEC_APU] = {p, size};
    p = (uint8_t *)zivek_mapper_state(&size);
    out[SEC_MMC1] = {p, size};
    p = (uint8_t *)zivek_pad_state(&size);
    out[SEC_PAD_LATCH] = {p, size};
    out[SEC_PADS] = {zivek_pads, sizeof zivek_pads};
    if (!zivek_cart.chr_is_ram) return 7;
    out[SEC_CHR] = {zivek_cart.chr, (size_t)zivek_cart.chr_size};
    return 8;
}

void fill_memory_section() {
    const ZivekMemory &m = zivek_memory;
    memcpy(memory_section + MEM_RAM, m.ram, sizeof m.ram);
    memcpy(memory_section + MEM_WRAM, m.wram, sizeof m.wram);
    for (int k = 0; k < 4; k++)
        put32(memory_section + MEM_PRG_PAGES + 4 * k, (uint32_t)(m.prg_page[k] - zivek_cart.prg));
    for (int w = 0; w < 2; w++) put32(memory_section + MEM_PRG_BANKS + 4 * w, (uint32_t)m.prg_bank[w]);
    for (int k = 0; k < 8; k++)
        put32(memory_section + MEM_CHR_PAGES + 4 * k, (uint32_t)(m.chr_page[k] - zivek_cart.chr));
    put32(memory_section + MEM_MIRRORING, (uint32_t)m.mirroring);
}

// --- checks of a staged file -------------------------------------------------

inline bool is_flag(uint8_t v) { return v <= 1; }

// Longest DMC sample ($4013 = $FF) and the largest $4012 address form.
constexpr uint16_t DMC_MAX_LENGTH = 0x0FF1;

inline bool in_table(uint16_t v, const uint16_t table[16]) {
    for (int k = 0; k < 16; k++)
        if (table[k] == v) return true;
    return false;
}

inline bool in_range(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

const char *check_cpu_record(const ZivekCpu &c) {
    if (!is_flag(c.c) || !is_flag(c.z) || !is_flag(c.i) || !is_flag(c.d) || !is_flag(c.v) || !is_flag(c.n))
        return "cpu flags";
    if (!is_flag(c.nmi_pending)) return "cpu.nmi_pending";
    // Power-on starts at 7; the top bound keeps every cycle-to-dot product
    // inside 64 bits.
    if (c.cycles < 7 || c.cycles > (1ull << 58)) return "cpu.cycles";
    return nullptr;
}

const char *check_memory_section(const uint8_t *mem) {
    uint64_t banks = zivek_cart.prg_size / 16384;
    for (int w = 0; w < 2; w++) {
        int32_t bank = (int32_t)get32(mem + MEM_PRG_BANKS + 4 * w);
        if (bank < 0 || (uint64_t)bank >= banks) return "memory.prg_bank";
        uint64_t first = 16384 * (uint64_t)bank;
        if (get32(mem + MEM_PRG_PAGES + 8 * w) != first || get32(mem + MEM_PRG_PAGES + 8 * w + 4) != first + 8192)
            return "memory.prg_page";
    }
    for (int k = 0; k < 8; k++) {
        uint64_t offset = get32(mem + MEM_CHR_PAGES + 4 * k);
        if (offset % 1024 != 0 || offset + 1024 > zivek_cart.chr_size) return "memory.chr_page";
    }
    int32_t mirroring = (int32_t)get32(mem + MEM_MIRRORING);
    if (mirroring < 0 || mirroring > 3) return "memory.mirroring";
    return nullptr;
}

bool line_records_ok(const ZivekFrameRecord &r) {
    for (const ZivekLineRegs &l : r.lines)
        if (l.fine_x > 7 || l.pad != 0) return false;
    return true;
}

// `image` is the staged record; its booleans are tested as bytes before the
// typed copy is looked at, since a byte other than 0 or 1 is no bool.
const char *check_ppu_record(const uint8_t *image, const ZivekCpu &cpu) {
    uint8_t pal_byte = image[offsetof(ZivekPpu, pal)];
    uint8_t sprite_byte = image[offsetof(ZivekPpu, no_sprite_limit)];
    if (!is_flag(pal_byte)) return "ppu.pal";
    if (!is_flag(sprite_byte)) return "ppu.no_sprite_limit";
    memcpy(&check_ppu, image, sizeof check_ppu);
    const ZivekPpu &p = check_ppu;

    if (p.status & 0x1F) return "ppu.status";
    if (p.fine_x > 7) return "ppu.fine_x";
    if (!is_flag(p.w)) return "ppu.w";
    for (uint8_t e : p.palette)
        if (e > 63) return "ppu.palette";
    if (p.lines_per_frame != 262 && p.lines_per_frame != 312) return "ppu.lines_per_frame";
    if (pal_byte != (p.lines_per_frame == 312 ? 1 : 0)) return "ppu.pal";
    if (p.extra_lines != 0 && p.extra_lines != p.lines_per_frame) return "ppu.extra_lines";
    if (p.overclock_lines != 0 && p.overclock_lines != p.lines_per_frame) return "ppu.overclock_lines";
    if (p.line < 0 || p.line > p.lines_per_frame + p.extra_lines - 1) return "ppu.line";
    if (p.dot < 0 || p.dot > 340) return "ppu.dot";
    if (p.sprite0_dot < -1 || p.sprite0_dot > 340) return "ppu.sprite0_dot";
    if (p.latest != 0 && p.latest != 1) return "ppu.latest";
    if (p.completed_count != p.frames) return "ppu.completed_count";
    if (p.dots != ppu_dots_by_cycle(cpu.cycles, pal_byte == 1)) return "ppu.dots";
    if (p.overclock_dots > p.dots) return "ppu.overclock_dots";
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 256; x++)
            if (p.frame[y][x] > 63) return "ppu.frame";
    if (!line_records_ok(p.current) || !line_records_ok(p.completed[0]) || !line_records_ok(p.completed[1]))
        return "ppu line records";
    return nullptr;
}

bool pulse_ok(const ZivekPulse &p, int32_t negate_adjust) {
    return is_flag(p.enabled) && is_flag(p.env_start) && is_flag(p.halt) && is_flag(p.constant_volume) &&
           p.env_period <= 15 && p.env_divider <= 15 && p.decay <= 15 && p.volume <= 15 && p.duty <= 3 &&
           p.step <= 7 && p.period <= 0x7FF && is_flag(p.sweep_enabled) && is_flag(p.negate) &&
           is_flag(p.sweep_reload) && p.sweep_period <= 7 && p.shift <= 7 && p.sweep_divider <= 7 &&
           p.negate_adjust == negate_adjust;
}

const char *check_apu_record(const uint8_t *image, const ZivekCpu &cpu, const ZivekPpu &ppu) {
    memcpy(&check_apu, image, sizeof check_apu);
    const ZivekApu &a = check_apu;
    if (!is_flag(a.pal) || a.pal != (ppu.pal ? 1 : 0)) return "apu.pal";
    const int region = a.pal;

    if (!pulse_ok(a.pulse1, 1)) return "apu.pulse1";
    if (!pulse_ok(a.pulse2, 0)) return "apu.pulse2";

    const ZivekTriangle &t = a.triangle;
    if (!is_flag(t.enabled) || !is_flag(t.control) || !is_flag(t.linear_reload) || t.linear > 127 ||
        t.linear_period > 127 || t.step > 31 || t.period > 0x7FF)
        return "apu.triangle";

    const ZivekNoise &n = a.noise;
    if (!is_flag(n.enabled) || !is_flag(n.mode) || !is_flag(n.env_start) || !is_flag(n.halt) ||
        !is_flag(n.constant_volume) || n.env_period > 15 || n.env_divider > 15 || n.decay > 15 ||
        n.volume > 15)
        return "apu.noise";
    if (!in_table(n.period, apu_noise_periods[region])) return "apu.noise.period";
    if (n.lfsr == 0 || n.lfsr > 0x7FFF) return "apu.noise.lfsr";

    const ZivekDmc &d = a.dmc;
    if (!is_flag(d.enabled) || !is_flag(d.irq_enable) || !is_flag(d.loop) || !is_flag(d.irq_flag) ||
        !is_flag(d.silence) || !is_flag(d.buffer_full) || d.output > 127 || d.bits > 8)
        return "apu.dmc";
    if (!in_table(d.period, apu_dmc_periods[region])) return "apu.dmc.period";
    // $4012 gives $C000 + 64 n; 0 is the value before the first write.
    if (d.sample_address != 0 && (d.sample_address < 0xC000 || (d.sample_address & 0x3F) != 0))
        return "apu.dmc.sample_address";
    if (d.sample_length != 0 && (d.sample_length > DMC_MAX_LENGTH || (d.sample_length & 0x0F) != 1))
        return "apu.dmc.sample_length";
    if (d.remaining > DMC_MAX_LENGTH) return "apu.dmc.remaining";
    // Sample fetches read PRG from $8000 up (wrapping back to $8000), or
    // RAM when the sample was started before $4012 was ever written; they
    // never reach the registers at $2000-$7FFF.
    if (d.address < 0x8000 && (uint32_t)d.address + d.remaining > DMC_MAX_LENGTH) return "apu.dmc.address";

    if (!is_flag(a.five_step) || !is_flag(a.irq_inhibit) || !is_flag(a.frame_irq)) return "apu frame counter";
    if (a.frame_cycle < 0 || a.frame_cycle >= apu_frame_points[region][3 + a.five_step]) return "apu.frame_cycle";

    // The sound unit stands where the catch-up before the save left it:
    // at the CPU's cycle count less the extra-line cycles (a few cycles
    // ahead at most, from rounding while extra lines run).
    uint64_t extra = ppu_dots_as_cycles(ppu.overclock_dots, ppu.pal);
    if (extra > cpu.cycles) return "apu.cycle";
    uint64_t target = cpu.cycles - extra;
    if (a.cycle < target || a.cycle > target + 4) return "apu.cycle";

    if (a.step != (double)ZIVEK_OUTPUT_RATE / cpu_clock_hz(region)) return "apu.step";
    if (!in_range(a.phase, 0.0, 1.0) || a.phase >= 1.0) return "apu.phase";
    // `count` cycles of `step` each have been added to the phase since the
    // last sample, so it bounds the count (and with it the divisor of the
    // next sample's average).
    if (a.count < 0 || (double)a.count * a.step > a.phase + 1e-9) return "apu.count";
    // Each cycle adds a mix of 0 to about 1.
    if (!in_range(a.sum, 0.0, 2.0 * a.count)) return "apu.sum";
    if (!in_range(a.dc_prev_in, 0.0, 2.0)) return "apu.dc_prev_in";
    if (!in_range(a.dc_prev_out, -256.0, 256.0)) return "apu.dc_prev_out";
    if (a.ring_write >= (uint64_t)ZIVEK_AUDIO_RING) return "apu.ring_write";
    if (a.ring_read >= (uint64_t)ZIVEK_AUDIO_RING) return "apu.ring_read";
    return nullptr;
}

const char *check_mmc1_record(const ZivekMmc1 &m, const ZivekCpu &cpu) {
    if (m.shift_count > 4 || m.shift >= (1u << m.shift_count)) return "mmc1.shift";
    if (m.control > 0x1F || m.chr_bank0 > 0x1F || m.chr_bank1 > 0x1F || m.prg_bank > 0x1F)
        return "mmc1 registers";
    if (m.last_write_cycle != ~(uint64_t)0 && m.last_write_cycle > cpu.cycles) return "mmc1.last_write_cycle";
    return nullptr;
}

// Checks the staged sections; returns the name of the first value out of
// its range, or null when the file can be loaded.
const char *check_staged(const Section staged[SEC_MAX]) {
    memcpy(&check_cpu, staged[SEC_CPU].data, sizeof check_cpu);
    if (const char *bad = check_cpu_record(check_cpu)) return bad;
    if (const char *bad = check_memory_section(staged[SEC_MEMORY].data)) return bad;
    if (const char *bad = check_ppu_record(staged[SEC_PPU].data, check_cpu)) return bad;
    if (const char *bad = check_apu_record(staged[SEC_APU].data, check_cpu, check_ppu)) return bad;
    memcpy(&check_mmc1, staged[SEC_MMC1].data, sizeof check_mmc1);
    if (const char *bad = check_mmc1_record(check_mmc1, check_cpu)) return bad;
    memcpy(&check_pad_latch, staged[SEC_PAD_LATCH].data, sizeof check_pad_latch);
    if (!is_flag(check_pad_latch.strobe)) return "pad latch strobe";
    return nullptr;
}

// --- writing -----------------------------------------------------------------

bool write_all(FILE *f, const void *data, size_t size) { return size == 0 || fwrite(data, 1, size, f) == size; }

struct StateFile {
    const Section *sections;
    int count;
};

bool write_state(FILE *f, void *context) {
    const StateFile &file = *(const StateFile *)context;
    uint8_t head[12];
    memcpy(head, MAGIC, 8);
    put32(head + 8, zivek_cart.prg_crc32);
    if (!write_all(f, head, sizeof head)) return false;
    for (int k = 0; k < file.count; k++) {
        uint8_t size[4];
        put32(size, (uint32_t)file.sections[k].size);
        if (!write_all(f, size, 4) || !write_all(f, file.sections[k].data, file.sections[k].size)) return false;
    }
    return true;
}

}  // namespace

bool zivek_save_state(const char *path, char *err, size_t errlen) {
    // Both units in step with the CPU record, so the file holds one instant.
    zivek_units.ppu_catch_up();
    zivek_units.apu_catch_up();
    // The budget in the file tells a load how the run goes on. Where the
    // budget handler served the stop, it is the next line's, which that
    // call set (above 0): the call's interrupt entry is still to come, at
    // the safe point. Anywhere else it is 0: the next block end calls the
    // handler. At a safe point inside a block the stop's request has
    // zeroed it already, so a save there changes nothing either; a save
    // made outside the run loop zeroes it, as it always did.
    if (!yield_is_unfinished()) zivek_cpu.budget = 0;

    fill_memory_section();
    Section sections[SEC_MAX];
    int count = build_sections(sections);

    // The new state goes to a temporary file beside the old one and takes
    // its place only when it is complete, so a failed save (full disk,
    // file-size limit) leaves the previous state as it was; a slot file
    // made read-only is not replaced, and a linked slot keeps its link.
    StateFile file = {sections, count};
    return zivek_replace_file(path, write_state, &file, err, errlen);
}

bool zivek_load_state(const char *path, char *err, size_t errlen) {
    // Only a regular file is opened: a FIFO with no writer would keep the
    // open waiting for ever.
    switch (zivek_path_kind(path)) {
    case ZIVEK_PATH_FOLDER: snprintf(err, errlen, "that is a folder, not a save state file"); return false;
    case ZIVEK_PATH_PIPE: snprintf(err, errlen, "that is a pipe, not a save state file"); return false;
    case ZIVEK_PATH_OTHER: snprintf(err, errlen, "that is a device, not a save state file"); return false;
    default: break;
    }
    FILE *f = fopen(path, "rb");
    if (!f) {
        snprintf(err, errlen, "no save state in this slot");
        return false;
    }
    uint8_t head[12];
    if (fread(head, 1, sizeof head, f) != sizeof head || memcmp(head, MAGIC, 8) != 0 ||
        get32(head + 8) != zivek_cart.prg_crc32) {
        fclose(f);
        snprintf(err, errlen, "save state is for a different game or ROM");
        return false;
    }

    // A copy of the list is staged; `targets` keeps where each goes.
    Section targets[SEC_MAX];
    int count = build_sections(targets);
    // The checks read the staged records through this build's types.
    bool sizes_match = targets[SEC_CPU].size == sizeof(ZivekCpu) && targets[SEC_PPU].size == sizeof(ZivekPpu) &&
                       targets[SEC_APU].size == sizeof(ZivekApu) && targets[SEC_MMC1].size == sizeof(ZivekMmc1) &&
                       targets[SEC_PAD_LATCH].size == sizeof(ZivekPadLatch);
    Section staged[SEC_MAX];
    size_t total = 0;
    for (int k = 0; k < count; k++) {
        uint8_t size[4];
        bool ok = sizes_match && fread(size, 1, 4, f) == 4 && get32(size) == targets[k].size &&
                  targets[k].size <= STAGING_SIZE - total &&
                  fread(zivek_state_staging + total, 1, targets[k].size, f) == targets[k].size;
        if (!ok) {
            fclose(f);
            snprintf(err, errlen, "save state was made by a different version of the game");
            return false;
        }
        staged[k] = {zivek_state_staging + total, targets[k].size};
        total += targets[k].size;
    }
    fclose(f);

    if (const char *bad = check_staged(staged)) {
        snprintf(err, errlen, "save state is damaged (%s out of range)", bad);
        return false;
    }
    // The units' records hold their region (the picture unit's `pal`,
    // checked against the sound unit's above), while the clocks, the
    // pacing and the sample rate follow the run's: a state of the other
    // region would run its units at the wrong speed.
    const bool state_pal = check_ppu.pal;
    const bool run_pal = zivek_cart.region == REGION_PAL;
    if (state_pal != run_pal) {
        snprintf(err, errlen, "save state was made for %s, and this run is %s", state_pal ? "PAL" : "NTSC",
                 run_pal ? "PAL" : "NTSC");
        return false;
    }

    // Only now is the machine changed.
    for (int k = 0; k < count; k++)
        if (k != SEC_MEMORY) memcpy(targets[k].data, staged[k].data, staged[k].size);
    const uint8_t *mem = staged[SEC_MEMORY].data;
    ZivekMemory &m = zivek_memory;
    memcpy(m.ram, mem + MEM_RAM, sizeof m.ram);
    memcpy(m.wram, mem + MEM_WRAM, sizeof m.wram);
    for (int k = 0; k < 4; k++) m.prg_page[k] = zivek_cart.prg + get32(mem + MEM_PRG_PAGES + 4 * k);
    for (int w = 0; w < 2; w++) m.prg_bank[w] = (int32_t)get32(mem + MEM_PRG_BANKS + 4 * w);
    for (int k = 0; k < 8; k++) m.chr_page[k] = zivek_cart.chr + get32(mem + MEM_CHR_PAGES + 4 * k);
    m.mirroring = (int32_t)get32(mem + MEM_MIRRORING);

    // The run goes on with the loaded game: a quit or stop asked for
    // before the load is dropped. A state saved where the budget handler
    // served a stop (its budget above 0) goes on as the saving run did:
    // with that call's budget, the next line's, and the interrupt entry
    // that the call still owed made before any instruction (at the safe
    // point, or as the run loop starts). Any other state (saved inside a
    // block, or by a build that stored every budget as 0) has the budget
    // 0, so the first block end runs the budget check, which takes an
    // interrupt pending in the loaded state.
    zivek_cpu.quit = 0;
    zivek_cpu.stop = 0;
    const bool unfinished = zivek_cpu.budget != 0;
    zivek_cpu.budget = unfinished ? zivek_units.ppu_next_line_cycle() : 0;
    set_yield_unfinished(unfinished);
    return true;
}
