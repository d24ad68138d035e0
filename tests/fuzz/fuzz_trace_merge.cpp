// The trace-file merge of zivek_shutdown on any old trace file. The
// runtime's trace set lives until the program ends, so the keys of every
// input stay in it and each rewritten file holds the union of all inputs
// so far. Checks that a rewritten file is the header and then one
// "%02X:%04X" line per key of the set, strictly ascending.
#include <cstring>
#include <string>

#include "fuzz_trace.h"
#include "zivek.h"

void frame_hook() {}

static std::string trace_path;

static int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    trace_path = fuzz_trace_setup("fuzz-trace");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write_file(trace_path, data, size);
    zivek_shutdown();
    std::string out;
    FUZZ_CHECK(fuzz_read_file(trace_path, out));
    if (out.size() == size && memcmp(out.data(), data, size) == 0) return 0;  // kept as it was

    static const char header[] = "# Block entry points executed by the interpreter (bank:address).\n";
    FUZZ_CHECK(out.compare(0, sizeof header - 1, header) == 0);
    size_t pos = sizeof header - 1;
    uint64_t lines = 0;
    int64_t previous = -1;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        FUZZ_CHECK(end != std::string::npos);
        size_t len = end - pos;
        // At least two bank digits, a colon, four address digits.
        FUZZ_CHECK(len >= 7 && out[end - 5] == ':');
        int64_t key = 0;
        for (size_t k = pos; k < end; k++) {
            if (k == end - 5) continue;
            int digit = hex_digit(out[k]);
            FUZZ_CHECK(digit >= 0);
            key = key * 16 + digit;
        }
        // Bank numbers are at most 15 bits; a third digit only when needed.
        FUZZ_CHECK(len == 7 || out[pos] != '0');
        FUZZ_CHECK(key < (int64_t)1 << 31 && key > previous);
        previous = key;
        lines++;
        pos = end + 1;
    }
    FUZZ_CHECK(lines == zivek_stats.unique_entries);
    return 0;
}
