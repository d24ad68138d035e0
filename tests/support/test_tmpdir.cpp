// Gives every test process a folder of its own for temporary files, so
// tests that CTest runs in parallel (and the plain and sanitizer runs of
// the suite) never share a file name. GoogleTest's TempDir() reads
// TEST_TMPDIR; the folder is removed when the process ends.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

std::filesystem::path test_folder;

void remove_test_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(test_folder, ignored);
}

struct TestFolder {
    TestFolder() {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) return;
        std::random_device seed;
        std::mt19937_64 pick(((uint64_t)seed() << 32) ^ seed());
        for (int attempt = 0; attempt < 100; attempt++) {
            std::filesystem::path candidate = base / ("quillmoor-test-" + std::to_string(pick() % 1000000000));
            if (std::filesystem::create_directory(candidate, ec) && !ec) {
                test_folder = candidate;
                break;
            }
        }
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
