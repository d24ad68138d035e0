// Hardening checks that run in every build tree, the sanitizer tree
// included: the padding bytes of the records that save states store as
// byte images stay zero through real runs, so that two files of the same
// machine compare equal byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "state_hook.h"
#include "zivek.h"

namespace {

// Reads the whole file as raw bytes; a missing file gives an empty vector, which section_starts
// turns into no sections, so the size assertion fails.
std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A byte range inside one section of a state file.
struct Padding {
    int section;  // 0 CPU, 2 PPU, 3 APU, 4 MMC1
    size_t offset;
    size_t size;
};

// Each range is given relative to its section's first data byte, so offsetof values can be used
// directly in place of file offsets.
std::vector<Padding> padding_ranges() {
    // Nested records add their offset inside the parent to the parent's offset, as the triangle
    // entry does.
    std::vector<Padding> p = {
        {0, offsetof(ZivekCpu, pad0), sizeof(ZivekCpu::pad0)},
        {0, offsetof(ZivekCpu, pad1), sizeof(ZivekCpu::pad1)},
        {2, offsetof(ZivekPpu, pad0), sizeof(ZivekPpu::pad0)},
        {2, offsetof(ZivekPpu, pad1), sizeof(ZivekPpu::pad1)},
        {2, offsetof(ZivekPpu, pad2), sizeof(ZivekPpu::pad2)},
        {2, offsetof(ZivekPpu, pad3), sizeof(ZivekPpu::pad3)},
        {3, offsetof(ZivekApu, pad0), sizeof(ZivekApu::pad0)},
        {3, offsetof(ZivekApu, pad1), sizeof(ZivekApu::pad1)},
        {3, offsetof(ZivekApu, pad2), sizeof(ZivekApu::pad2)},
        {3, offsetof(ZivekApu, pad3), sizeof(ZivekApu::pad3)},
        {3, offsetof(ZivekApu, triangle) + offsetof(ZivekTriangle, pad0), 1},
        {4, offsetof(ZivekMmc1, pad), sizeof(ZivekMmc1::pad)},
    };
    // Both pulse channels share one layout, so each pad is the channel's base offset plus the same
    // inner offset.
    for (size_t pulse : {offsetof(ZivekApu, pulse1), offsetof(ZivekApu, pulse2)}) {
        p.push_back({3, pulse + offsetof(ZivekPulse, pad0), 1});
        p.push_back({3, pulse + offsetof(ZivekPulse, pad1), sizeof(ZivekPulse::pad1)});
    }
    // The line records of the frame being drawn and of the two completed.
    for (size_t record : {offsetof(ZivekPpu, current), offsetof(ZivekPpu, completed),
                          offsetof(ZivekPpu, completed) + sizeof(ZivekFrameRecord)})
        for (size_t line = 0; line < 240; line++)
            p.push_back({2, record + line * sizeof(ZivekLineRegs) + offsetof(ZivekLineRegs, pad), 1});
    // With 240 lines for each of three frame records, the line-record pads alone add 720 one-byte
    // ranges.
    return p;
}

// Where each section's bytes start in a state file.
std::vector<size_t> section_starts(const std::vector<uint8_t> &file) {
    // Holds the file offset of each section's data, skipping that section's 4-byte size count.
    std::vector<size_t> starts;
    // The first count follows a 12-byte header.
    size_t pos = 12;
    // Stops once fewer than 4 bytes are left for a count; a count that runs past the end still
    // records its start, so callers must bounds-check.
    while (pos + 4 <= file.size()) {
        uint32_t size;
        memcpy(&size, file.data() + pos, 4);
        starts.push_back(pos + 4);
        // For example, a count of 40 at offset 12 gives data at 16 and the next count at 56.
        pos += 4 + (size_t)size;
    }
    return starts;
}

std::string state_path;
std::vector<std::string> saved;
char save_error[256];

void save_callback(void *) {
    // The suffix is the number of successful saves so far, so a failed save's name is reused by
    // the next attempt.
    std::string path = state_path + std::to_string(saved.size());
    // Only saves that succeed are recorded; the last failure's message stays in save_error for the
    // count assertion.
    if (zivek_save_state(path.c_str(), save_error, sizeof save_error)) saved.push_back(path);
}

// Saves at the safe point after every 50th frame.
void save_now_and_then() {
    // The save is requested from the frame hook and then served at the safe point, not performed
    // inside the hook.
    if (zivek_frame_count() % 50 == 0) zivek_request_call(save_callback, nullptr);
}

struct PaddingRun {
    const char *program;
    int32_t region;
    bool overclock;
};

void PrintTo(const PaddingRun &run, std::ostream *out) { *out << run.program; }

class StatePadding : public ::testing::TestWithParam<PaddingRun> {};

TEST_P(StatePadding, StaysZeroThroughARun) {
    const PaddingRun &run = GetParam();
    std::string rom = std::string(TESTROM_DIR) + "/programs/" + run.program;
    char err[256];
    ASSERT_TRUE(zivek_load_ines(rom.c_str(), err, sizeof err)) << err;
    ASSERT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
    ZivekConfig config{};
    config.watch = -1;
    config.region = run.region;
    zivek_init(&config);
    state_hook_reset();
    state_hook.pads = state_hook_script;
    state_hook.overclock = run.overclock;
    state_hook.action = save_now_and_then;
    state_hook.quit_at = 260;
    // The process id keeps parallel test processes from writing the same files.
    state_path = ::testing::TempDir() + "hardening_padding_" + std::to_string(::getpid()) + "_";
    saved.clear();
    save_error[0] = 0;
    zivek_run();
    // Quitting at 260 with a save every 50th frame must leave exactly five files.
    ASSERT_EQ(saved.size(), 5u) << save_error;

    const std::vector<Padding> ranges = padding_ranges();
    for (const std::string &path : saved) {
        std::vector<uint8_t> file = read_file(path);
        std::vector<size_t> starts = section_starts(file);
        // Section index 4 (MMC1) must exist; fewer than seven sections means a truncated or
        // malformed file.
        ASSERT_GE(starts.size(), 7u) << path;
        for (const Padding &p : ranges) {
            // Converts a section-relative range to a file offset, e.g. a PPU pad at offset X lands
            // at starts[2] + X.
            size_t at = starts[(size_t)p.section] + p.offset;
            ASSERT_LE(at + p.size, file.size());
            // The failure message reports one-based section numbers and the exact byte offset
            // within the section.
            for (size_t k = 0; k < p.size; k++)
                EXPECT_EQ(file[at + k], 0) << path << ": section " << p.section + 1 << " offset "
                                           << p.offset + k;
        }
        // Files are removed only after their checks, so a failed ASSERT leaves them behind.
        remove(path.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, StatePadding,
                         ::testing::Values(PaddingRun{"pulsar.nes", REGION_NTSC, false},
                                           PaddingRun{"pcm_demo.nes", REGION_NTSC, true},
                                           PaddingRun{"cmc80s.nes", REGION_PAL, true},
                                           PaddingRun{"nes15.nes", REGION_PAL, false}),
                         [](const ::testing::TestParamInfo<PaddingRun> &info) {
                             // Test names come from the file stem plus region and overclock, e.g.
                             // "cmc80s_pal_overclock".
                             std::string name = info.param.program;
                             name = name.substr(0, name.find('.'));
                             return name + (info.param.region == REGION_PAL ? "_pal" : "_ntsc") +
                                    (info.param.overclock ? "_overclock" : "");
                         });

}  // namespace
