// The temporary folders of the tests, all under the one folder that every
// test process gets for itself (test_tmpdir.cpp; GoogleTest's TempDir()
// names it): tests that CTest runs in parallel, and the plain and sanitizer
// runs of the suite, never share a file name, and the process's folder goes
// when the process ends.
#pragma once

#include <filesystem>
#include <string>

// A new, empty folder PREFIX-NNNN inside the process's folder (inside the
// system's temporary folder when the process has none); an empty path when
// no folder can be made.
std::filesystem::path make_test_folder(const std::string &prefix);

// Leaves the process's folder in place when the process ends, and names it
// on standard error: for a test that keeps its files after a failure.
void keep_test_folder();
