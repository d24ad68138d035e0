// The scripted-input reader on any file: read_input_script, as "--input"
// runs it. Checks that the entries are the lines the file holds, read in
// 127-character pieces, each kept or skipped as parse_script_line says.
#include <cstring>

#include "app.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    clear_input_script();
    FUZZ_CHECK(read_input_script(fuzz_input_path(data, size)));

    // The same pieces cut from the bytes here: up to and including a
    // newline, at most 127 bytes. A piece with a zero byte is scanned up to
    // that byte, as fgets leaves it.
    size_t expected = 0, pos = 0;
    while (pos < size) {
        char piece[128];
        size_t n = 0;
        while (n < 127 && pos + n < size) {
            char ch = (char)data[pos + n++];
            if (ch == '\n') break;
        }
        memcpy(piece, data + pos, n);
        piece[n] = 0;
        pos += n;
        int32_t frame;
        uint8_t buttons;
        if (!parse_script_line(piece, &frame, &buttons)) continue;
        FUZZ_CHECK(expected < script_count);
        FUZZ_CHECK(script_frames[expected] == frame && script_buttons[expected] == buttons);
        expected++;
    }
    FUZZ_CHECK(expected == script_count);
    return 0;
}
