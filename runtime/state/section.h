// One section of the save-state file, as the unit that owns it gives it to
// the file's frame (state/state.cpp): where the section's bytes are, how a
// staged copy is checked and how it goes into the machine. The frame knows
// the order of the sections and nothing of what is inside them; each unit
// keeps its sections beside its record (core/core_state.cpp,
// cart/cart_state.cpp, ppu/ppu_state.cpp, apu/apu_state.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

struct ZivekCpu;
struct ZivekPpu;

// The staged records that the checks of later sections look at (the
// picture unit's against the CPU's cycle count, the sound unit's against
// both). Each is set by its own section's check, which copies the staged
// bytes into a typed record of its own; the file's frame reads the state's
// region from the picture unit's.
struct ZivekStagedRecords {
    const ZivekCpu *cpu = nullptr;
    const ZivekPpu *ppu = nullptr;
};

struct ZivekStateSection {
    // Whether the running machine's file has this section (null: always).
    bool (*present)();
    // The running machine's bytes of the section and their count: a
    // record's own byte image (the unit's state accessor), or a buffer
    // filled from the machine. A load asks too, for the count it expects.
    void *(*bytes)(size_t *size);
    // The byte count that `check` reads the staged bytes as (a record's
    // size), or 0 when it reads what `bytes` gives. A file whose section
    // has another count is from a build with another record.
    size_t record_size;
    // Null when the staged bytes may be loaded, else the name of the first
    // value out of its range (null: nothing in them is checked).
    const char *(*check)(const uint8_t *staged, ZivekStagedRecords &records);
    // Puts checked bytes into the machine (null: they are copied over what
    // `bytes` gives).
    void (*load)(const uint8_t *staged);
};

// The file's numbers are little-endian 32-bit words.
inline void state_put32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

inline uint32_t state_get32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A record's flag byte holds 0 or 1.
inline bool state_is_flag(uint8_t v) { return v <= 1; }
