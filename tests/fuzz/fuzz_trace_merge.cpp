// The trace-file merge of zivek_shutdown on any old trace file. The
// runtime's trace set lives until the program ends, so the keys of every
// input stay in it and each rewritten file holds the union of all inputs
// so far. Checks that a rewritten file is the header and then one
// "%02X:%04X" line per key of the set, strictly ascending.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "fuzz_file.h"
#include "zivek.h"

void frame_hook() {}

static std::string trace_path;

static bool read_file(const std::string &path, std::string &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return true;
}

static void write_file(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    FUZZ_CHECK(f);
    FUZZ_CHECK(size == 0 || fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(fclose(f) == 0);
}

static int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-trace-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir.data()));
    trace_path = dir + "/trace.txt";

    // A one-bank NROM image whose reset vector points at $8000, enough for
    // zivek_init, which creates the trace set.
    static uint8_t rom[16 + 16384];
    memcpy(rom, "NES\x1A\x01\x00", 6);
    rom[16 + 0x3FFD] = 0x80;
    std::string rom_path = dir + "/rom.nes";
    write_file(rom_path, rom, sizeof rom);
    char err[256];
    FUZZ_CHECK(zivek_load_ines(rom_path.c_str(), err, sizeof err));
    FUZZ_CHECK(zivek_mapper_init(err, sizeof err));
    static ZivekConfig config;
    config.trace_path = trace_path.c_str();
    config.watch = -1;
    zivek_init(&config);
    remove(rom_path.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    write_file(trace_path, data, size);
    zivek_shutdown();
    std::string out;
    FUZZ_CHECK(read_file(trace_path, out));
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
