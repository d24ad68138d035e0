// The two readers of a trace file on any text: the runtime's line reader
// (trace_lines.h, which the merge in zivek_shutdown feeds the file through)
// and the translating tool's xl_read_trace must give the same keys, and the
// line reader the same keys however the bytes arrive: all at once, in
// pieces whose size the input's first byte picks, and in the merge's
// 4096-byte reads. All in memory: the merge's file work has a target of
// its own (fuzz_trace_merge).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "trace_lines.h"
#include "xlat.h"

static bool take(ZivekTraceEntry entry, void *context) {
    ((std::vector<uint32_t> *)context)->push_back((uint32_t)entry.bank << 16 | entry.address);
    return true;
}

static std::vector<uint32_t> read_in_pieces(const char *text, size_t size, size_t step) {
    std::vector<uint32_t> keys;
    ZivekTraceReader reader;
    zivek_trace_reader_start(&reader);
    for (size_t at = 0; at < size; at += step)
        zivek_trace_reader_feed(&reader, text + at, size - at < step ? size - at : step, take, &keys);
    zivek_trace_reader_end(&reader, take, &keys);
    return keys;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = (const char *)data;
    std::vector<XlKey> tool;
    xl_read_trace(std::string(text, size), tool);

    const std::vector<uint32_t> whole = read_in_pieces(text, size, size ? size : 1);
    FUZZ_CHECK(read_in_pieces(text, size, size ? (size_t)data[0] % 70 + 1 : 1) == whole);
    FUZZ_CHECK(read_in_pieces(text, size, 4096) == whole);
    FUZZ_CHECK(whole.size() == tool.size());
    for (size_t k = 0; k < tool.size(); k++) {
        FUZZ_CHECK(tool[k].bank >= 0 && tool[k].bank <= 0x7FFF);
        FUZZ_CHECK(whole[k] == ((uint32_t)tool[k].bank << 16 | tool[k].addr));
    }
    return 0;
}
