// The budget handler's quiet-check cache and the answers drawn from it,
// which translated code applies inline at its block ends: whether a call
// of the handler would find nothing due, and how many rounds of a still
// loop may run in one step. The budget handler (core/core.cpp) keeps the
// cache; the picture and sound units tell it when their entries no longer
// hold (core/core_internal.h).
#pragma once

#include <cstdint>

#include "core/core.h"

// What the budget handler keeps between its full catch-ups (core.cpp).
// Each unit leaves in its entry the CPU cycle count from which a catch-up
// of it would reach something that running code, the frontend or the
// other unit can see (0: unknown, catch up in full); below it a catch-up
// would only move the unit's counters, which the next full one moves just
// the same, so the handler leaves the units where they are. A unit puts
// its entry back to 0 (and the handler's bound with it) whenever its
// record changes other than by its own catch-up: reset, register writes
// that move its events, a state load.
struct ZivekQuiet {
    uint64_t until;      // the lesser of the two entries, taken at the last full catch-up
    uint64_t ppu_until;  // picture unit: the end of its line, or dot 1 that draws a line or starts VBlank
    uint64_t apu_until;  // sound unit: its next sequencer point or DMC event
    uint64_t budget;     // the budget that full catch-up set (the next line's)
    bool irq;            // the IRQ line then (it moves only with the sound unit's events)
    // The cycle count of the last call that left the sound unit behind
    // (0: none since its record last changed). The samples it would have
    // made are seen only by the frame hook, which drains the ring: the
    // picture unit has the sound unit caught up to this count first
    // (quiet_settle_sound), so the hook finds the samples it always found.
    uint64_t owed;
    uint64_t calls;      // handler calls since start-up, and those that caught up in full
    uint64_t full;
};
extern ZivekQuiet zivek_quiet;

// The handler's answer to a call below the kept bound, for callers that
// keep the registers in a copy of their own (translated code): true when
// the call would find nothing due and act on nothing (no stop, no NMI, and
// no IRQ that `i` lets in), after doing what such a call does (budget,
// IRQ line, the sound unit's debt, the count). The caller then goes on as
// after zivek_yield returning 0, without writing its copy back first: a
// call that catches nothing up reads none of the record. False: call
// zivek_yield.
inline bool zivek_yield_quiet(ZivekCpu *cpu, uint64_t cycles, uint8_t i) {
    ZivekQuiet &q = zivek_quiet;
    if (cycles >= q.until || (cpu->stop | cpu->nmi_pending) || (q.irq && !i)) return false;
    q.calls++;
    cpu->budget = q.irq ? 0 : q.budget;
    q.owed = cycles;
    return true;
}

// A loop of `length` cycles a round that changes nothing the units or the
// handler can see, right after its budget check answered 0 at `cycles`:
// how many more rounds (at most `most`) it may run in one step, with the
// handler's calls those rounds would make counted as made. While the
// budget is 0 (the IRQ line up and masked) every round calls the handler,
// and those that end below the kept bound find nothing due and act on
// nothing, as the call just made did; the debt is the last one's. With a
// budget above 0, the rounds that end below it make no call at all.
inline uint64_t zivek_spin_rounds(const ZivekCpu *cpu, uint64_t cycles, uint64_t length, uint64_t most) {
    ZivekQuiet &q = zivek_quiet;
    const uint64_t bound = cpu->budget == 0 ? q.until : cpu->budget;
    if (bound <= cycles || bound - cycles <= length) return 0;
    uint64_t rounds = (bound - 1 - cycles) / length;
    if (rounds > most) rounds = most;
    if (cpu->budget == 0 && rounds != 0) {
        q.calls += rounds;
        q.owed = cycles + rounds * length;
    }
    return rounds;
}

