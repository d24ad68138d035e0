// The paths a long comparison reaches, recorded so that a shorter run of it
// can be shown to reach the same ones: with QUILLMOOR_PATHS=FILE in the
// environment, a test program that calls path_record::reach() collects, per
// test case, the set of paths named (a handler's branch, a unit's state at
// a call, a kind of event) and writes them to FILE when it ends, one
// "case<TAB>path" line each, sorted. Without the variable reach() does
// nothing and costs one test of a flag.
//
// compare_paths.cmake runs a test program at two lengths and fails when the
// two files differ; the CTest label "long" holds one such check for every
// comparison that runs shorter than its full length.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <initializer_list>
#include <string>
#include <unordered_set>

namespace path_record {

struct Record {
    std::string file;
    std::map<std::string, std::set<std::string>> reached;
    std::set<std::string> *now = &reached["(outside a test)"];
    std::unordered_set<uint64_t> keys;  // of the current case, see fresh()
};

inline Record *record() {
    static Record *r = [] {
        const char *file = getenv("QUILLMOOR_PATHS");
        if (!file || !*file) return (Record *)nullptr;
        Record *made = new Record;
        made->file = file;
        struct Writer : ::testing::EmptyTestEventListener {
            void OnTestStart(const ::testing::TestInfo &t) override {
                record()->now = &record()->reached[std::string(t.test_suite_name()) + "." + t.name()];
                record()->keys.clear();
            }
            void OnTestProgramEnd(const ::testing::UnitTest &) override {
                Record *rec = record();
                FILE *f = fopen(rec->file.c_str(), "w");
                if (!f) {
                    fprintf(stderr, "path_record: cannot write %s\n", rec->file.c_str());
                    return;
                }
                for (const auto &[name, paths] : rec->reached)
                    for (const std::string &p : paths) fprintf(f, "%s\t%s\n", name.c_str(), p.c_str());
                fclose(f);
            }
        };
        ::testing::UnitTest::GetInstance()->listeners().Append(new Writer);
        return made;
    }();
    return r;
}

// Whether paths are recorded in this run.
inline bool on() {
    static const bool enabled = record() != nullptr;
    return enabled;
}

// Names a path reached in the current test case (printf-style).
inline void reach(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline void reach(const char *format, ...) {
    if (!on()) return;
    char buf[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    record()->now->insert(buf);
}

// A key of what a caller is about to name, for the callers on hot paths:
// true the first time the current case sees it (then name it with reach()),
// false after (and always without QUILLMOOR_PATHS).
inline bool fresh(std::initializer_list<uint64_t> parts) {
    if (!on()) return false;
    uint64_t h = 0x243F6A8885A308D3ull;
    for (uint64_t v : parts) {
        h = (h ^ v) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    return record()->keys.insert(h).second;
}

// The listener that names the cases goes on before the first case starts.
inline const bool registered = on();

}  // namespace path_record
