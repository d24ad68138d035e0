// The lines of a trace file, read by the runtime when it merges the old
// file at shut-down and by the translating tool: one reader, so that both
// keep the same lines.
//
// A line is what lies between two line feeds (the last one may have none).
// Lines of up to ZIVEK_TRACE_LINE_MAX characters are read; a longer one is
// skipped whole, so that no piece of it counts as a line of its own. A line
// names a key when it reads as the scan format "%x:%x" reads it: blanks,
// an optional sign and an optional 0x before each number, hexadecimal
// digits, and the colon right after the first number; whatever follows
// the second number is ignored. The bank must fit in 15 bits and the
// address in 16 (a minus sign before a number other than 0 counts as out
// of range, since the scan format would wrap it around): larger numbers
// cannot be put into a key without naming another bank's or address's
// block, so such lines are skipped too, as is every other line (the header
// among them).
#pragma once

#include <cstddef>
#include <cstdint>

static constexpr size_t ZIVEK_TRACE_LINE_MAX = 63;

// One key a line names.
struct ZivekTraceEntry {
    uint16_t bank;     // at most $7FFF
    uint16_t address;
};

// One line, without its line feed. True when it names a key.
bool zivek_trace_parse_line(const char *line, size_t length, ZivekTraceEntry *entry);

// Called for every key of the file in file order; returning false stops
// the reading.
typedef bool (*ZivekTraceTake)(ZivekTraceEntry entry, void *context);

// Cuts a file into lines as its bytes arrive, in pieces of any size.
struct ZivekTraceReader {
    char line[ZIVEK_TRACE_LINE_MAX];
    size_t length;  // characters of the current line so far, up to the limit
    bool too_long;  // the current line has run past the limit
};

void zivek_trace_reader_start(ZivekTraceReader *reader);
// The next bytes of the file. False when `take` stopped the reading.
bool zivek_trace_reader_feed(ZivekTraceReader *reader, const char *data, size_t size, ZivekTraceTake take,
                             void *context);
// The end of the file: its last line when that has no line feed. False
// when `take` stopped the reading.
bool zivek_trace_reader_end(ZivekTraceReader *reader, ZivekTraceTake take, void *context);
