// Diagnostics: the trace of the block entry points the interpreter runs,
// merged into the trace file at the end of the run, and the watch that
// reports every change of one RAM byte with the instruction that made it.
#include <cstdio>
#include <cstdlib>

#include "cart/cart.h"
#include "core/bus.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "core/files.h"
#include "core/trace.h"
#include "core/trace_lines.h"
#include "cpu/cpu.h"

// ---------------------------------------------------------------------------
// Trace set: open addressing over 2^20 slots of 32-bit keys, 0 = empty.
// ---------------------------------------------------------------------------

static constexpr uint32_t TRACE_SLOTS = 1u << 20;
static constexpr uint32_t TRACE_MASK = TRACE_SLOTS - 1;
// The set is full at 15/16 of its slots, which keeps every probe short and
// always leaves an empty slot to end it. Running code reaches that only
// with a PRG ROM of 30 banks or more; a merged file can name more keys.
static constexpr uint32_t TRACE_CAPACITY = TRACE_SLOTS - TRACE_SLOTS / 16;
uint32_t *zivek_trace_set;
static uint32_t trace_used;

static constexpr const char *TRACE_HEADER = "# Block entry points executed by the interpreter (bank:address).\n";
const char *const zivek_trace_header = TRACE_HEADER;

static inline uint32_t trace_key(int32_t bank, uint16_t address) {
    return 0x80000000u | (((uint32_t)bank & 0x7FFF) << 16) | address;
}

// Inserts a key. Returns false when the key is new and the set is full:
// the key is then dropped.
static bool trace_insert(uint32_t key) {
    uint32_t slot = (key * 0x9E3779B1u) & TRACE_MASK;
    for (;;) {
        uint32_t held = zivek_trace_set[slot];
        if (held == key) return true;
        if (held == 0) break;
        slot = (slot + 1) & TRACE_MASK;
    }
    if (trace_used >= TRACE_CAPACITY) return false;
    zivek_trace_set[slot] = key;
    trace_used++;
    zivek_stats.unique_entries++;
    return true;
}

void trace_record(uint16_t pc) { trace_insert(trace_key(zivek_memory.prg_bank[zivek_bank_window(pc)], pc)); }

void trace_start() {
    // When the set cannot be had the run goes on without a trace.
    if (!zivek_trace_set) zivek_trace_set = (uint32_t *)calloc(TRACE_SLOTS, sizeof(uint32_t));
}

int compare_trace_keys(const void *a, const void *b) {
    uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

static bool merge_key(ZivekTraceEntry entry, void *) {
    return trace_insert(trace_key(entry.bank, entry.address));
}

// Merges the old trace file into the set, every line that names a key
// (trace_lines.h). False when the old file must be kept as it is: it
// exists but cannot be read to its end, or it names more keys than the
// set can take.
static bool merge_trace_file(const char *path) {
    // Only a regular file is read (a FIFO with no writer would keep the
    // open waiting for ever) or replaced.
    ZivekPathKind kind = zivek_path_kind(path);
    if (kind != ZIVEK_PATH_FILE && kind != ZIVEK_PATH_MISSING) return false;
    // Binary mode: the lines are the same bytes on every system.
    FILE *in = fopen(path, "rb");
    if (!in) {
        // No file yet: the new one is written afresh. One that is there but
        // cannot be opened is left alone.
        return kind == ZIVEK_PATH_MISSING;
    }
    ZivekTraceReader reader;
    zivek_trace_reader_start(&reader);
    bool ok = true;
    char chunk[4096];
    size_t n;
    while (ok && (n = fread(chunk, 1, sizeof chunk, in)) > 0)
        ok = zivek_trace_reader_feed(&reader, chunk, n, merge_key, nullptr);
    if (ok && ferror(in)) ok = false;
    if (ok) ok = zivek_trace_reader_end(&reader, merge_key, nullptr);
    fclose(in);
    return ok;
}

struct TraceKeys {
    const uint32_t *keys;
    size_t count;
};

// Binary mode (the temporary file is opened "wb"): the file has the same
// bytes on every system (no carriage return before each line feed on
// Windows), for the translating tool.
static bool write_trace(FILE *out, void *context) {
    const TraceKeys &file = *(const TraceKeys *)context;
    bool ok = fputs(TRACE_HEADER, out) >= 0;
    for (size_t k = 0; ok && k < file.count; k++)
        ok = fprintf(out, "%02X:%04X\n", (unsigned)(file.keys[k] >> 16), (unsigned)(file.keys[k] & 0xFFFF)) > 0;
    return ok;
}

void zivek_shutdown() {
    if (!zivek_trace_set || !zivek_config.trace_path) return;
    const char *path = zivek_config.trace_path;
    if (!merge_trace_file(path)) return;

    // Without a sort buffer the old file is kept as it is rather than
    // replaced by a partial one.
    uint32_t *keys = (uint32_t *)malloc(sizeof(uint32_t) * TRACE_SLOTS);
    if (!keys) return;
    size_t count = 0;
    for (uint32_t slot = 0; slot < TRACE_SLOTS; slot++)
        if (zivek_trace_set[slot]) keys[count++] = zivek_trace_set[slot] & 0x7FFFFFFFu;
    qsort(keys, count, sizeof(uint32_t), compare_trace_keys);

    // The new file is written beside the old one and replaces it only when
    // it is complete, so a failed write keeps the old keys.
    TraceKeys file = {keys, count};
    char err[256];
    zivek_replace_file(path, write_trace, &file, err, sizeof err);
    free(keys);
}

// ---------------------------------------------------------------------------
// Watch
// ---------------------------------------------------------------------------

// One instruction with the watch: reports a change of the watched byte
// against the instruction (and its bank) that made it.
int watch_step() {
    uint16_t index = (uint16_t)(zivek_config.watch & 0x07FF);
    uint8_t before = zivek_memory.ram[index];
    uint16_t pc = zivek_cpu.pc;
    int32_t bank = zivek_memory.prg_bank[zivek_bank_window(pc)];
    zivek_stats.interpreted_instructions++;
    int ended = interpret_step();
    uint8_t after = zivek_memory.ram[index];
    if (after != before)
        fprintf(stderr, "watch $%04X: %02X -> %02X by %02X:%04X (frame %llu)\n",
                (unsigned)zivek_config.watch, before, after, (unsigned)bank, pc,
                (unsigned long long)zivek_units.frame_count());
    return ended;
}
