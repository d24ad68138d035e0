// Gives every test process a folder of its own for temporary files, so
// tests that CTest runs in parallel (and the plain and sanitizer runs of
// the suite) never share a file name. GoogleTest's TempDir() reads
// TEST_TMPDIR; the folder is removed when the process ends.
#include "test_tmpdir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

std::filesystem::path test_folder;
bool keep_folder = false;

void remove_test_folder() {
    if (keep_folder) return;
    std::error_code ignored;
    std::filesystem::remove_all(test_folder, ignored);
}

// A new folder BASE/PREFIXnnn with a random number, or an empty path.
std::filesystem::path new_folder(const std::filesystem::path &base, const std::string &prefix) {
    static std::mt19937_64 pick = [] {
        std::random_device seed;
        return std::mt19937_64(((uint64_t)seed() << 32) ^ seed());
    }();
    std::error_code ec;
    for (int attempt = 0; attempt < 100; attempt++) {
        std::filesystem::path candidate = base / (prefix + std::to_string(pick() % 1000000000));
        if (std::filesystem::create_directory(candidate, ec) && !ec) return candidate;
    }
    return {};
}

struct TestFolder {
    TestFolder() {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) return;
        test_folder = new_folder(base, "quillmoor-test-");
        if (test_folder.empty()) return;
        std::string value = test_folder.generic_string() + "/";
#ifdef _WIN32
        _putenv_s("TEST_TMPDIR", value.c_str());
#else
        setenv("TEST_TMPDIR", value.c_str(), 1);
#endif
        atexit(remove_test_folder);
    }
} test_folder_setup;

}  // namespace

std::filesystem::path make_test_folder(const std::string &prefix) {
    std::filesystem::path base = test_folder;
    if (base.empty()) {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
        if (ec) return {};
    }
    return new_folder(base, prefix + "-");
}

void keep_test_folder() {
    if (test_folder.empty() || keep_folder) return;
    keep_folder = true;
    fprintf(stderr, "the test's files are kept in %s\n", test_folder.string().c_str());
}
