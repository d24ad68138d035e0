// The translating tool's trace reader on damaged lines: a number too wide
// for a bank (15 bits) or an address (16 bits) skips the line, as the
// runtime's merge does, instead of being cut to another key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xlat.h"

namespace {

struct TraceLine {
    const char *text;
    bool taken;
    int bank;
    uint16_t addr;
};

TEST(XlatTraceReader, TakesOnlyKeysInRange) {
    const TraceLine lines[] = {
        {"07:C000", true, 7, 0xC000},
        {"7FFF:FFFF", true, 0x7FFF, 0xFFFF},
        {"1:8000", true, 1, 0x8000},
        {"07:18000", false, 0, 0},    // address of 17 bits
        {"18007:C000", false, 0, 0},  // bank of 17 bits
        {"8000:8000", false, 0, 0},   // bank of 16 bits
        {"FFFFFFFFFFFFFFFFFFFF:C000", false, 0, 0},
    };
    for (const TraceLine &line : lines) {
        std::vector<XlKey> keys;
        xl_read_trace(std::string(line.text) + "\n", keys);
        if (!line.taken) {
            EXPECT_TRUE(keys.empty()) << line.text;
            continue;
        }
        ASSERT_EQ(keys.size(), 1u) << line.text;
        EXPECT_EQ(keys[0].bank, line.bank) << line.text;
        EXPECT_EQ(keys[0].addr, line.addr) << line.text;
    }
}

}  // namespace
