// The core's save-state sections: the CPU record (section 1), the
// controller ports' latch (6) and the two pad bytes (7), each stored as
// its byte image (their layouts are fixed in core/core.h and core/bus.h).
#include <cstring>

#include "core/bus.h"
#include "core/core.h"
#include "state/section.h"

namespace {

ZivekCpu staged_cpu;
ZivekPadLatch staged_pad_latch;

void *cpu_bytes(size_t *size) {
    *size = sizeof zivek_cpu;
    return &zivek_cpu;
}

const char *check_cpu(const uint8_t *staged, ZivekStagedRecords &records) {
    memcpy(&staged_cpu, staged, sizeof staged_cpu);
    records.cpu = &staged_cpu;
    const ZivekCpu &c = staged_cpu;
    if (!state_is_flag(c.c) || !state_is_flag(c.z) || !state_is_flag(c.i) || !state_is_flag(c.d) ||
        !state_is_flag(c.v) || !state_is_flag(c.n))
        return "cpu flags";
    if (!state_is_flag(c.nmi_pending)) return "cpu.nmi_pending";
    // Power-on starts at 7; the top bound keeps every cycle-to-dot product
    // inside 64 bits.
    if (c.cycles < 7 || c.cycles > (1ull << 58)) return "cpu.cycles";
    return nullptr;
}

const char *check_pad_latch(const uint8_t *staged, ZivekStagedRecords &) {
    memcpy(&staged_pad_latch, staged, sizeof staged_pad_latch);
    if (!state_is_flag(staged_pad_latch.strobe)) return "pad latch strobe";
    return nullptr;
}

void *pads_bytes(size_t *size) {
    *size = sizeof zivek_pads;
    return zivek_pads;
}

}  // namespace

const ZivekStateSection zivek_cpu_section = {nullptr, cpu_bytes, sizeof(ZivekCpu), check_cpu, nullptr};
const ZivekStateSection zivek_pad_latch_section = {nullptr, zivek_pad_state, sizeof(ZivekPadLatch), check_pad_latch,
                                                   nullptr};
const ZivekStateSection zivek_pads_section = {nullptr, pads_bytes, 0, nullptr, nullptr};
