// The trace file's lines (trace_lines.h): written without the C library's
// number reading, whose results for out-of-range numbers depend on the
// width of `unsigned long`, so that every system keeps the same lines.
#include "core/trace_lines.h"

static bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f' || ch == '\r'; }

static int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// One number as "%x" reads it, from `*at`; moves `*at` past it. False when
// no digit is there. A value above `limit` (or a negative one) is stored
// as limit + 1.
static bool read_hex(const char *line, size_t length, size_t *at, uint32_t limit, uint32_t *value) {
    size_t k = *at;
    while (k < length && is_space(line[k])) k++;
    bool negative = false;
    if (k < length && (line[k] == '+' || line[k] == '-')) negative = line[k++] == '-';
    // "0x" counts as a prefix only before a digit; otherwise the 0 is the
    // number and the x is what follows it.
    if (k + 2 < length && line[k] == '0' && (line[k + 1] == 'x' || line[k + 1] == 'X') &&
        hex_value(line[k + 2]) >= 0)
        k += 2;
    if (k >= length || hex_value(line[k]) < 0) return false;
    uint32_t v = 0;
    for (; k < length && hex_value(line[k]) >= 0; k++) {
        v = v * 16 + (uint32_t)hex_value(line[k]);
        if (v > limit) v = limit + 1;
    }
    if (negative && v != 0) v = limit + 1;
    *at = k;
    *value = v;
    return true;
}

bool zivek_trace_parse_line(const char *line, size_t length, ZivekTraceEntry *entry) {
    size_t at = 0;
    uint32_t bank, address;
    if (!read_hex(line, length, &at, 0x7FFF, &bank)) return false;
    if (at >= length || line[at] != ':') return false;
    at++;
    if (!read_hex(line, length, &at, 0xFFFF, &address)) return false;
    if (bank > 0x7FFF || address > 0xFFFF) return false;
    entry->bank = (uint16_t)bank;
    entry->address = (uint16_t)address;
    return true;
}

void zivek_trace_reader_start(ZivekTraceReader *reader) {
    reader->length = 0;
    reader->too_long = false;
}

// The line read so far is complete.
static bool end_line(ZivekTraceReader *reader, ZivekTraceTake take, void *context) {
    ZivekTraceEntry entry;
    bool go_on = true;
    if (!reader->too_long && zivek_trace_parse_line(reader->line, reader->length, &entry))
        go_on = take(entry, context);
    zivek_trace_reader_start(reader);
    return go_on;
}

bool zivek_trace_reader_feed(ZivekTraceReader *reader, const char *data, size_t size, ZivekTraceTake take,
                             void *context) {
    for (size_t k = 0; k < size; k++) {
        char ch = data[k];
        if (ch == '\n') {
            if (!end_line(reader, take, context)) return false;
        } else if (reader->length < ZIVEK_TRACE_LINE_MAX) {
            reader->line[reader->length++] = ch;
        } else {
            reader->too_long = true;
        }
    }
    return true;
}

bool zivek_trace_reader_end(ZivekTraceReader *reader, ZivekTraceTake take, void *context) {
    if (reader->length == 0 && !reader->too_long) return true;
    return end_line(reader, take, context);
}
