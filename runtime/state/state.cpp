// Save states: one file holds the whole machine (CPU record, RAM and work
// RAM, the cartridge mapping, the picture and sound units, the MMC1
// registers, the controller ports and, with CHR RAM, the CHR contents).
//
// File layout, little-endian: the magic "ZIVEKSV1", the PRG CRC-32, then
// the sections in a fixed order, each a 32-bit byte count followed by that
// many bytes. This file is the frame; what is inside a section (the unit
// records' byte images, the memory block field by field) and its checks
// belong to the unit that owns it (state/section.h).
//
// Writing never destroys the previous file: the state goes to a temporary
// file in the same folder, which replaces the old one only once it is
// complete. Reading is all or nothing: every section is read into a staging
// buffer and every value that the running code later uses as an index, an
// offset, a count, a loop bound or a divisor is checked there, before
// anything of the machine changes.
#include <bit>
#include <cstdio>
#include <cstring>

#include "apu/apu.h"
#include "cart/cart.h"
#include "core/bus.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "core/files.h"
#include "ppu/ppu.h"
#include "state/section.h"
#include "state/state.h"

static_assert(std::endian::native == std::endian::little,
              "records are stored as their in-memory little-endian images");

namespace {

constexpr char MAGIC[8] = {'Z', 'I', 'V', 'E', 'K', 'S', 'V', '1'};
constexpr size_t STAGING_SIZE = 1u << 20;

// The sections in file order, each given by the unit that owns it.
const ZivekStateSection *const SECTIONS[] = {
    &zivek_cpu_section,  &zivek_memory_section,    &zivek_ppu_section,  &zivek_apu_section,
    &zivek_mmc1_section, &zivek_pad_latch_section, &zivek_pads_section, &zivek_chr_ram_section,
};
constexpr int SEC_MAX = (int)(sizeof SECTIONS / sizeof SECTIONS[0]);

struct Section {
    const ZivekStateSection *owner;
    uint8_t *data;
    size_t size;
};

// All sections of one file are read here before anything is changed.
uint8_t zivek_state_staging[STAGING_SIZE];

// The sections of a file for the running machine, in file order (7, or 8
// with CHR RAM); returns the count.
int build_sections(Section out[SEC_MAX]) {
    int count = 0;
    for (const ZivekStateSection *s : SECTIONS) {
        if (s->present && !s->present()) continue;
        size_t size = 0;
        uint8_t *data = (uint8_t *)s->bytes(&size);
        out[count++] = {s, data, size};
    }
    return count;
}

// The checks read the staged records through this build's types.
bool sizes_match(const Section targets[SEC_MAX], int count) {
    for (int k = 0; k < count; k++)
        if (targets[k].owner->record_size != 0 && targets[k].owner->record_size != targets[k].size) return false;
    return true;
}

// Checks the staged sections in file order; returns the name of the first
// value out of its range, or null when the file can be loaded.
const char *check_staged(const Section staged[SEC_MAX], int count, ZivekStagedRecords &records) {
    for (int k = 0; k < count; k++)
        if (staged[k].owner->check)
            if (const char *bad = staged[k].owner->check(staged[k].data, records)) return bad;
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
    state_put32(head + 8, zivek_cart.prg_crc32);
    if (!write_all(f, head, sizeof head)) return false;
    for (int k = 0; k < file.count; k++) {
        uint8_t size[4];
        state_put32(size, (uint32_t)file.sections[k].size);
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
        state_get32(head + 8) != zivek_cart.prg_crc32) {
        fclose(f);
        snprintf(err, errlen, "save state is for a different game or ROM");
        return false;
    }

    // A copy of the list is staged; `targets` keeps where each goes.
    Section targets[SEC_MAX];
    int count = build_sections(targets);
    const bool same_records = sizes_match(targets, count);
    Section staged[SEC_MAX];
    size_t total = 0;
    for (int k = 0; k < count; k++) {
        uint8_t size[4];
        bool ok = same_records && fread(size, 1, 4, f) == 4 && state_get32(size) == targets[k].size &&
                  targets[k].size <= STAGING_SIZE - total &&
                  fread(zivek_state_staging + total, 1, targets[k].size, f) == targets[k].size;
        if (!ok) {
            fclose(f);
            snprintf(err, errlen, "save state was made by a different version of the game");
            return false;
        }
        staged[k] = {targets[k].owner, zivek_state_staging + total, targets[k].size};
        total += targets[k].size;
    }
    fclose(f);

    ZivekStagedRecords records;
    if (const char *bad = check_staged(staged, count, records)) {
        snprintf(err, errlen, "save state is damaged (%s out of range)", bad);
        return false;
    }
    // The units' records hold their region (the picture unit's `pal`,
    // checked against the sound unit's above), while the clocks, the
    // pacing and the sample rate follow the run's: a state of the other
    // region would run its units at the wrong speed.
    const bool state_pal = records.ppu->pal;
    const bool run_pal = zivek_cart.region == REGION_PAL;
    if (state_pal != run_pal) {
        snprintf(err, errlen, "save state was made for %s, and this run is %s", state_pal ? "PAL" : "NTSC",
                 run_pal ? "PAL" : "NTSC");
        return false;
    }

    // Only now is the machine changed.
    for (int k = 0; k < count; k++) {
        if (staged[k].owner->load)
            staged[k].owner->load(staged[k].data);
        else
            memcpy(targets[k].data, staged[k].data, staged[k].size);
    }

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
