// The trace file (merged, sorted and rewritten at shut-down, never losing a
// key) and the RAM watch, against the recording stand-ins for the picture
// and sound units. The trace set lives for the whole process, so every
// trace run happens in a child process of its own.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "standins.h"
#include "xlat.h"
#include "zivek.h"

namespace {

namespace fs = std::filesystem;

const char *const HEADER = "# Block entry points executed by the interpreter (bank:address).\n";

// Every test process, the children of death tests among them, gets a
// temporary folder of its own that goes away with it. The files that a
// child shares with its parent live in the parent's folder, whose name
// reaches the child through the environment.
std::string shared_folder() {
    static const std::string folder = [] {
        const char *inherited = getenv("ZIVEK_TRACE_TEST_FOLDER");
        if (inherited && *inherited) return std::string(inherited);
        std::string own = ::testing::TempDir();
#ifdef _WIN32
        _putenv_s("ZIVEK_TRACE_TEST_FOLDER", own.c_str());
#else
        setenv("ZIVEK_TRACE_TEST_FOLDER", own.c_str(), 1);
#endif
        return own;
    }();
    return folder;
}

std::string temp_path(const char *name) { return shared_folder() + "zivek_trace_" + name; }

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

uint16_t prg_word(uint16_t address) {
    return (uint16_t)(zivek_read(address) | zivek_read((uint16_t)(address + 1)) << 8);
}

// Boots the fixture; entry >= 0 starts at that entry of its table at $C000.
void boot(int entry, const char *trace, int32_t watch = -1) {
    standin_reset();
    char err[256];
    std::string rom = std::string(FIXTURE_DIR) + "/state_trace.nes";
    if (!zivek_load_ines(rom.c_str(), err, sizeof err) || !zivek_mapper_init(err, sizeof err)) {
        ADD_FAILURE() << err;
        return;
    }
    ZivekConfig c{};
    c.trace_path = trace;
    c.watch = watch;
    c.region = REGION_NTSC;
    zivek_init(&c);
    if (entry >= 0) zivek_cpu.pc = prg_word((uint16_t)(0xC000 + 2 * entry));
    memset(&zivek_stats, 0, sizeof zivek_stats);
    zivek_pending_fn = nullptr;
}

void run_until(uint64_t cycle) {
    standin.quit_at = cycle;
    zivek_run();
}

// A whole traced run of the main loop, then shut-down; in a child process.
void traced_run(const std::string &path) {
    boot(-1, path.c_str());
    run_until(20000);
    zivek_shutdown();
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

int lines_in_file(const std::string &path) { return (int)lines_of(slurp(path)).size(); }

class Trace : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// ---------------------------------------------------------------------------

TEST_F(Trace, FileHoldsTheSortedUnionOfRunsAndSkipsWhatDoesNotParse) {
    // Each child process runs this body up to its own death test again, so
    // both runs come first and every check after them.
    //
    // A run with no trace file yet gives the keys of one run.
    const std::string first = temp_path("first.txt");
    EXPECT_EXIT(
        {
            remove(first.c_str());
            traced_run(first);
            exit(zivek_stats.unique_entries + 1 == (uint64_t)lines_in_file(first) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The same run with an old file: every key of the file that reads as a
    // key is kept, the rest is dropped.
    const std::string second = temp_path("second.txt");
    std::string old = std::string("# an old header\n") + "1:8000\n" + "  7FFF:FFFF\n" +
                      "8000:9000\n" +                       // bank above $7FFF
                      "02:7FFF\n" +                         // below $8000: kept as it is
                      "02:10000\n" +                        // address beyond 16 bits
                      "FFFFFFFFFFFFFFFFFFFF:8000\n" +       // too large for any type
                      "03:8001\n" +                         // one the run meets too
                      "05:A000\r\n" + "no colon here\n" + "06:\n" + ":8000\n" +
                      std::string(60, ' ') + "x   04:9000\n" +  // 76 characters: dropped whole
                      std::string(56, ' ') + "06:B000\n" +      // 63 characters: read
                      "07:FFFA";                                // no newline at the end
    spit(second, old);
    EXPECT_EXIT(
        {
            traced_run(second);
            exit(zivek_stats.unique_entries + 1 == (uint64_t)lines_in_file(second) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    std::vector<std::string> run = lines_of(slurp(first));
    ASSERT_GT(run.size(), 5u);
    EXPECT_EQ(run[0] + "\n", HEADER);
    run.erase(run.begin());
    for (const char *key : {"00:8001", "01:8001", "02:8001", "03:8001"})
        EXPECT_NE(std::find(run.begin(), run.end(), key), run.end()) << key;
    int fixed_window = 0;
    for (const std::string &key : run) {
        ASSERT_EQ(key.size(), 7u) << key;
        // Only PRG addresses: the routine in RAM at $0300 is never traced.
        unsigned long address = std::stoul(key.substr(3), nullptr, 16);
        EXPECT_GE(address, 0x8000u) << key;
        // Keys at $C000-$FFFF name the bank of window 1 (bank 7), not the
        // bank 0 to 3 that window 0 holds meanwhile.
        if (address >= 0xC000) {
            EXPECT_EQ(key.substr(0, 3), "07:") << key;
            fixed_window++;
        }
    }
    EXPECT_GT(fixed_window, 0);

    std::vector<std::string> want = run;
    for (const char *key : {"01:8000", "02:7FFF", "7FFF:FFFF", "05:A000", "06:B000", "07:FFFA"}) want.push_back(key);
    // Sorted by key: by bank, then by address.
    std::sort(want.begin(), want.end(), [](const std::string &a, const std::string &b) {
        size_t ca = a.find(':'), cb = b.find(':');
        unsigned long ka = std::stoul(a.substr(0, ca), nullptr, 16) << 16 | std::stoul(a.substr(ca + 1), nullptr, 16);
        unsigned long kb = std::stoul(b.substr(0, cb), nullptr, 16) << 16 | std::stoul(b.substr(cb + 1), nullptr, 16);
        return ka < kb;
    });
    EXPECT_TRUE(std::is_sorted(run.begin(), run.end()));
    std::string expected = HEADER;
    for (const std::string &key : want) expected += key + "\n";
    EXPECT_EQ(slurp(second), expected);
    EXPECT_FALSE(fs::exists(second + ".tmp"));
    remove(first.c_str());
    remove(second.c_str());
}

// Hand-edited lines, each read by the runtime's merge and by the
// translating tool: both keep the same lines, as the same keys.
struct EditedLine {
    std::string line;
    const char *key;  // the line the rewritten file holds for it, or none
};

const EditedLine EDITED_LINES[] = {
    {" 02:8000", "02:8000"},                       // blanks before the bank
    {"03: A000", "03:A000"},                       // and before the address
    {"04:8000junk", "04:8000"},                    // text after the address
    {"0A:8000:1", "0A:8000"},                      // a second colon
    {"05:9000   ", "05:9000"},                     // trailing blanks
    {"05:9100\t", "05:9100"},                      // a trailing tab
    {"05:9200\r", "05:9200"},                      // a carriage return
    {"0x06:0x9000", "06:9000"},                    // hexadecimal prefixes
    {"+7:B000", "07:B000"},                        // a plus sign
    {"000000009:8000", "09:8000"},                 // leading zeros
    {"1:8000", "01:8000"},                         // unpadded digits
    {"01:0300", "01:0300"},                        // an address below $8000
    {"7fff:ffff", "7FFF:FFFF"},                    // lower case, the largest key
    {"0E:8000" + std::string(56, ' '), "0E:8000"}, // 63 characters
    {std::string("11:8\0" "000", 8), "11:0008"},   // a NUL ends the address
    {"0D:8000" + std::string(57, ' '), nullptr},   // 64 characters: too long
    {"08 :8000", nullptr},                         // a blank before the colon
    {"8000:8000", nullptr},                        // a bank beyond 15 bits
    {"0C:10000", nullptr},                         // an address beyond 16 bits
    {"FFFFFFFFFFFFFFFFFFFFFFFF:8000", nullptr},    // too large for any type
    {"100000007:8000", nullptr},                   // 7 once cut to 32 bits
    {"07:100008000", nullptr},                     // $8000 once cut to 32 bits
    {"07:0xg", "07:0000"},                         // "0x" before no digit: the 0 is the address
    {"-1:8000", nullptr},                          // negative numbers
    {"0B:-8000", nullptr},
    {"0x:8000", nullptr},                          // a prefix without digits
    {"12-8000", nullptr},                          // no colon
    {":8000", nullptr},
    {"13:", nullptr},
    {"13:zz", nullptr},
    {"# Block entry points executed by the interpreter (bank:address).", nullptr},
};

TEST_F(Trace, RuntimeAndToolKeepTheSameHandEditedLines) {
    const std::string path = temp_path("edited.txt");
    for (const EditedLine &row : EDITED_LINES) {
        SCOPED_TRACE("line \"" + row.line + "\"");
        std::vector<std::string> want;
        if (row.key) want.push_back(row.key);

        std::vector<XlKey> keys;
        xl_read_trace(row.line + "\n", keys);
        std::vector<std::string> tool;
        char text[16];
        for (const XlKey &k : keys) {
            snprintf(text, sizeof text, "%02X:%04X", (unsigned)k.bank, (unsigned)k.addr);
            tool.push_back(text);
        }
        EXPECT_EQ(tool, want) << "translating tool";

        // The merge of a run that meets no block: the rewritten file holds
        // the old file's keys only.
        spit(path, std::string(HEADER) + row.line + "\n");
        EXPECT_EXIT(
            {
                boot(-1, path.c_str());
                zivek_shutdown();
                exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        std::vector<std::string> merged = lines_of(slurp(path));
        ASSERT_FALSE(merged.empty());
        EXPECT_EQ(merged[0] + "\n", HEADER);
        merged.erase(merged.begin());
        EXPECT_EQ(merged, want) << "runtime's merge";
    }
    remove(path.c_str());
}

TEST_F(Trace, AFullSetDropsKeysAndKeepsTheOldFile) {
    // 32 banks of 32768 addresses and one key more: more keys than the set
    // has slots. Without a limit below the slot count the last insert would
    // probe for ever; the alarm turns that into a failure.
    const std::string path = temp_path("full.txt");
    std::string old = HEADER;
    char line[16];
    for (int bank = 0; bank < 32; bank++)
        for (int address = 0x8000; address <= 0xFFFF; address++) {
            snprintf(line, sizeof line, "%02X:%04X\n", bank, address);
            old += line;
        }
    old += "20:8000\n";
    spit(path, old);
    EXPECT_EXIT(
        {
#ifndef _WIN32
            alarm(120);
#endif
            traced_run(path);
            exit(slurp(path) == old ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    remove(path.c_str());
}

// Memory and disk limits: setrlimit, so not on Windows.
#ifndef _WIN32

#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZER 1
#endif
#endif

#ifndef ADDRESS_SANITIZER
// Lets the process map at most `room` more bytes than it has now.
void limit_address_space(size_t room) {
    long pages = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld", &pages) != 1) pages = 0;
        fclose(f);
    }
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + room;
    setrlimit(RLIMIT_AS, &limit);
}
#endif

// The address sanitizer reserves more address space than any limit leaves,
// so this test exists only in builds without it (the plain tree runs it).
#ifndef ADDRESS_SANITIZER
TEST_F(Trace, OldFileIsKeptWhenMemoryRunsOut) {
    const std::string path = temp_path("memory.txt");
    const std::string old = std::string(HEADER) + "01:8000\n";
    // The sort buffer cannot be had at shut-down.
    spit(path, old);
    EXPECT_EXIT(
        {
            boot(-1, path.c_str());
            run_until(20000);
            if (zivek_stats.unique_entries == 0) exit(2);
            limit_address_space(1 << 20);
            zivek_shutdown();
            exit(slurp(path) == old ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The trace set itself cannot be had: the run goes on without a trace.
    EXPECT_EXIT(
        {
            limit_address_space(1 << 20);
            boot(-1, path.c_str());
            run_until(20000);
            zivek_shutdown();
            exit(slurp(path) == old && zivek_stats.unique_entries == 0 && zivek_stats.interpreted_blocks > 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    remove(path.c_str());
}
#endif

TEST_F(Trace, OldFileIsKeptWhenTheWriteFails) {
    const std::string path = temp_path("write.txt");
    std::string old = HEADER;
    char line[16];
    for (int address = 0x9000; address < 0x9100; address++) {
        snprintf(line, sizeof line, "02:%04X\n", address);
        old += line;
    }
    spit(path, old);
    EXPECT_EXIT(
        {
            // The disk fills up after 1000 bytes of the new file.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 1000;
            setrlimit(RLIMIT_FSIZE, &limit);
            traced_run(path);
            exit(slurp(path) == old ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // A trace path that names a folder: nothing can be read or written.
    const std::string folder = temp_path("folder");
    fs::create_directory(folder);
    EXPECT_EXIT(
        {
            traced_run(folder);
            exit(fs::is_directory(folder) && !fs::exists(folder + ".tmp") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    fs::remove(folder);
    remove(path.c_str());
}

#endif  // _WIN32

// ---------------------------------------------------------------------------
// Watch

TEST(Watch, ReportsExactlyTheInstructionsThatChangeTheByte) {
    boot(2, nullptr, 0x0020);
    uint16_t stores = zivek_cpu.pc;
    standin.frame_hooks = 12;
    ::testing::internal::CaptureStderr();
    run_until(300);
    std::string err = ::testing::internal::GetCapturedStderr();
    // lda #5 / sta $20 / sta $20 (same value: no line) / lda #6 / sta $20
    char want[200];
    snprintf(want, sizeof want,
             "watch $0020: 00 -> 05 by 07:%04X (frame 12)\nwatch $0020: 05 -> 06 by 07:%04X (frame 12)\n",
             stores + 2, stores + 8);
    EXPECT_EQ(err, want);
}

TEST(Watch, AnInterruptEntryIsReportedAgainstTheInstructionWhoseBlockEndTookIt) {
    boot(1, nullptr, 0x09FC);  // $01FC, written as a mirror
    uint16_t spin = zivek_cpu.pc;
    ASSERT_EQ(zivek_cpu.s, 0xFD);
    ASSERT_NE(spin & 0xFF, 0);
    standin.nmi_at = 300;
    ::testing::internal::CaptureStderr();
    run_until(2000);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The entry pushes the return address's low byte to $01FC; the NMI
    // handler returns to the spin, and nothing writes there again.
    char want[100];
    snprintf(want, sizeof want, "watch $09FC: 00 -> %02X by 07:%04X (frame 0)\n", spin & 0xFF, spin);
    EXPECT_EQ(err, want);
}

TEST(Watch, CountsInstructionsAsARunWithoutIt) {
    boot(-1, nullptr);
    run_until(20000);
    ZivekStats plain = zivek_stats;
    boot(-1, nullptr, 0x0010);
    ::testing::internal::CaptureStderr();
    run_until(20000);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_GT(plain.interpreted_instructions, 1000u);
    EXPECT_EQ(zivek_stats.interpreted_instructions, plain.interpreted_instructions);
    EXPECT_EQ(zivek_stats.interpreted_blocks, plain.interpreted_blocks);
    // One line per pass of the loop, each from the same inc $10.
    std::vector<std::string> lines = lines_of(err);
    ASSERT_EQ(lines.size(), (size_t)zivek_memory.ram[0x10]);
    EXPECT_EQ(lines[0].substr(0, 29), "watch $0010: 00 -> 01 by 07:C");
}

}  // namespace
