// A save whose last flush or close fails: the writer's flush and close go
// through a replaceable pair (zivek_file_ends, core/seams.h), so the test
// can make the final flush or the close of the state file report an error
// after every write before it went through. The save must then fail with
// "error writing %s", keep the previous file as it was and leave nothing
// else behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/seams.h"
#include "state_hook.h"
#include "zivek.h"

namespace {

// What the next flush or close of a file other than the standard streams
// does.
enum class Fail { NONE, FLUSH, CLOSE };
Fail fail_next = Fail::NONE;
int failures = 0;

bool standard_stream(FILE *f) { return f == nullptr || f == stdin || f == stdout || f == stderr; }

// FLUSH: the buffered data cannot be written. The first flush reports it;
// a writer that never flushes by itself meets it at the close instead.
int failing_flush(FILE *f) {
    if (fail_next == Fail::FLUSH && !standard_stream(f)) {
        fail_next = Fail::NONE;
        failures++;
        errno = ENOSPC;
        return EOF;
    }
    return fflush(f);
}

// CLOSE: the file is closed, and the close reports an error.
int failing_close(FILE *f) {
    if (fail_next != Fail::NONE && !standard_stream(f)) {
        fail_next = Fail::NONE;
        failures++;
        fclose(f);
        errno = EIO;
        return EOF;
    }
    return fclose(f);
}

// The failing pair in the writer's place for as long as it lives.
struct FailingEnds {
    const ZivekFileEnds kept = zivek_file_ends;
    FailingEnds() { zivek_file_ends = ZivekFileEnds{failing_flush, failing_close}; }
    ~FailingEnds() { zivek_file_ends = kept; }
};

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const fs::path &folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

TEST(StateSaveEnd, AFailedLastFlushOrCloseFailsTheSave) {
    char err[256];
    std::string rom = std::string(FIXTURE_DIR) + "/state_mmc1.nes";
    ASSERT_TRUE(zivek_load_ines(rom.c_str(), err, sizeof err)) << err;
    ASSERT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
    ZivekConfig c{};
    c.watch = -1;
    zivek_init(&c);
    const FailingEnds failing;

    struct Case {
        const char *name;
        Fail fail;
    } cases[] = {{"last flush", Fail::FLUSH}, {"close", Fail::CLOSE}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const fs::path folder = fs::path(::testing::TempDir()) / k.name;
        fs::create_directories(folder);
        const std::string path = (folder / "slot.sav").string();
        ASSERT_TRUE(zivek_save_state(path.c_str(), err, sizeof err)) << err;
        const std::vector<uint8_t> old = read_file(path);
        ASSERT_EQ(old.size(), 120517u);

        // The machine moves on, so that the new file would differ.
        zivek_memory.ram[0x0123] ^= 0xFF;
        failures = 0;
        fail_next = k.fail;
        EXPECT_FALSE(zivek_save_state(path.c_str(), err, sizeof err));
        fail_next = Fail::NONE;
        EXPECT_EQ(failures, 1) << "the failure was never met";
        EXPECT_EQ(std::string(err), "error writing " + path);
        EXPECT_TRUE(read_file(path) == old) << "the previous save was replaced";
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"slot.sav"});

        // Without a failure the same save goes through.
        ASSERT_TRUE(zivek_save_state(path.c_str(), err, sizeof err)) << err;
        EXPECT_FALSE(read_file(path) == old);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"slot.sav"});
    }
}

}  // namespace
