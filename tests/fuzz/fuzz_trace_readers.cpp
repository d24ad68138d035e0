// The two readers of a trace file on any file: the runtime's merge in
// zivek_shutdown and the translating tool's xl_read_trace must keep the
// same keys. The runtime's trace set lives until the program ends, so the
// rewritten file holds the union of every input so far; it must be
// exactly the header and that union of the tool's keys, sorted. The line
// reader must also give the same keys however the file's bytes arrive.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/trace_lines.h"
#include "fuzz_trace.h"
#include "xlat.h"
#include "zivek.h"

void frame_hook() {}

static std::string trace_path;
static std::set<uint32_t> all_keys;
// The runtime's set takes 15/16 of its 2^20 slots; beyond that it keeps
// the old file, and the comparison ends.
static const size_t SET_CAPACITY = (1u << 20) - (1u << 16);

static bool take(ZivekTraceEntry entry, void *context) {
    ((std::vector<uint32_t> *)context)->push_back((uint32_t)entry.bank << 16 | entry.address);
    return true;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    trace_path = fuzz_trace_setup("fuzz-trace-readers");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = (const char *)data;
    std::vector<XlKey> tool;
    xl_read_trace(std::string(text, size), tool);

    // The same bytes in pieces whose sizes the input's first byte picks.
    std::vector<uint32_t> whole, pieces;
    ZivekTraceReader reader;
    zivek_trace_reader_start(&reader);
    zivek_trace_reader_feed(&reader, text, size, take, &whole);
    zivek_trace_reader_end(&reader, take, &whole);
    size_t step = size ? (size_t)data[0] % 70 + 1 : 1;
    zivek_trace_reader_start(&reader);
    for (size_t at = 0; at < size; at += step)
        zivek_trace_reader_feed(&reader, text + at, size - at < step ? size - at : step, take, &pieces);
    zivek_trace_reader_end(&reader, take, &pieces);
    FUZZ_CHECK(pieces == whole);
    FUZZ_CHECK(whole.size() == tool.size());
    for (size_t k = 0; k < tool.size(); k++) {
        FUZZ_CHECK(tool[k].bank >= 0 && tool[k].bank <= 0x7FFF);
        FUZZ_CHECK(whole[k] == ((uint32_t)tool[k].bank << 16 | tool[k].addr));
    }

    if (all_keys.size() > SET_CAPACITY) return 0;
    for (uint32_t key : whole) all_keys.insert(key);
    if (all_keys.size() > SET_CAPACITY) return 0;

    fuzz_write_file(trace_path, data, size);
    zivek_shutdown();
    std::string out;
    FUZZ_CHECK(fuzz_read_file(trace_path, out));
    std::string want = "# Block entry points executed by the interpreter (bank:address).\n";
    char line[16];
    for (uint32_t key : all_keys) {
        snprintf(line, sizeof line, "%02X:%04X\n", (unsigned)(key >> 16), (unsigned)(key & 0xFFFF));
        want += line;
    }
    FUZZ_CHECK(out == want);
    FUZZ_CHECK(zivek_stats.unique_entries == all_keys.size());
    return 0;
}
