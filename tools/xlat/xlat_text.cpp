/*
 * Formats printf-style text into a std::string. It tries a 256-byte stack buffer first, and
 * formats a second time at exact size when the output is longer.
 */
#include "xlat_text.h"

#include <cstdarg>
#include <cstdio>

std::string xl_format(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char small[256];
    va_list again;
    // A second list is needed, since the first pass uses up ap.
    va_copy(again, ap);
    int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    std::string out;
    if (n < 0) {
        out = "";
    } else if ((size_t)n < sizeof small) {
        out.assign(small, (size_t)n);
    } else {
        out.resize((size_t)n + 1);
        vsnprintf(&out[0], out.size(), format, again);
        out.resize((size_t)n);
    }
    va_end(again);
    return out;
}

std::string xl_hex4(unsigned v) { return xl_format("$%04X", v & 0xFFFF); }
