// testrom: runs a test ROM through the real runtime (loader, mapper,
// interpreter, picture and sound units), headless, with no input and the
// console's own timing (no extra lines, the 8-sprite limit on), for at most
// N frames, and prints one line:
//
//   passed              the ROM reported 0 through the $6000 protocol
//   failed CODE: TEXT   it reported CODE (decimal) and the text at $6004
//   no result           it reported nothing within the frames
//
// The $6000 protocol: $6001-$6003 hold $DE $B0 $61 once the test has
// started; $6000 is $80 while it runs, $81 when it asks for a reset, and
// otherwise its final result; a zero-terminated report starts at $6004.
//
// With --screenshot the last frame is written as a PNG through the
// standard NES palette. Exit status 0 only for "passed".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stb_image_write.h"

#include "ppu/palette.h"
#include "zivek.h"

namespace {

const char USAGE[] = "usage: testrom ROM [--frames N] [--screenshot FILE.png]\n";

uint64_t frame_limit = 3600;
bool have_result = false;
uint8_t result_code = 0;

bool protocol_started() {
    const uint8_t *w = zivek_memory.wram;
    return w[1] == 0xDE && w[2] == 0xB0 && w[3] == 0x61;
}

// The report at $6004 as one line: runs of white space become one space,
// leading and trailing space is dropped.
std::string report_text() {
    std::string text;
    bool space = false;
    for (size_t k = 4; k < sizeof zivek_memory.wram && zivek_memory.wram[k]; k++) {
        unsigned char ch = zivek_memory.wram[k];
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
            space = !text.empty();
            continue;
        }
        if (space) text += ' ';
        space = false;
        text += (ch >= 0x20 && ch < 0x7F) ? (char)ch : '?';
    }
    return text;
}

bool write_png(const char *path) {
    static uint8_t rgb[256 * 240 * 3];
    const uint8_t *frame = zivek_framebuffer();
    for (int k = 0; k < 256 * 240; k++) {
        uint32_t c = nes_palette[frame[k] & 0x3F];
        rgb[3 * k + 0] = (uint8_t)(c >> 16);
        rgb[3 * k + 1] = (uint8_t)(c >> 8);
        rgb[3 * k + 2] = (uint8_t)c;
    }
    return stbi_write_png(path, 256, 240, 3, rgb, 256 * 3) != 0;
}

bool parse_count(const char *text, uint64_t *out) {
    if (!text || !*text) return false;
    char *end = nullptr;
    unsigned long long n = strtoull(text, &end, 10);
    if (*end || text[0] == '-' || n == 0) return false;
    *out = n;
    return true;
}

}  // namespace

// Called by the picture unit at the start of every VBlank.
void frame_hook() {
    zivek_set_overclock(false);
    zivek_set_no_sprite_limit(false);
    zivek_pads[0] = 0;
    int16_t samples[4096];
    while (zivek_audio_pull(samples, 4096) > 0) {
    }
    if (protocol_started() && zivek_memory.wram[0] < 0x80) {
        have_result = true;
        result_code = zivek_memory.wram[0];
        zivek_cpu.quit = 1;
    }
    if (zivek_frame_count() >= frame_limit) zivek_cpu.quit = 1;
}

int main(int argc, char **argv) {
    const char *rom = nullptr;
    const char *screenshot = nullptr;
    for (int k = 1; k < argc; k++) {
        if (strcmp(argv[k], "--frames") == 0 && k + 1 < argc) {
            if (!parse_count(argv[++k], &frame_limit)) {
                fprintf(stderr, "error: --frames takes a positive number\n%s", USAGE);
                return 1;
            }
        } else if (strcmp(argv[k], "--screenshot") == 0 && k + 1 < argc) {
            screenshot = argv[++k];
        } else if (argv[k][0] == '-' || rom) {
            fprintf(stderr, "%s", USAGE);
            return 1;
        } else {
            rom = argv[k];
        }
    }
    if (!rom) {
        fprintf(stderr, "%s", USAGE);
        return 1;
    }

    char err[256];
    if (!zivek_load_ines(rom, err, sizeof err) || !zivek_mapper_init(err, sizeof err)) {
        fprintf(stderr, "error: %s\n", err);
        return 1;
    }
    ZivekConfig config = {};
    config.interpret = true;
    config.trace_path = nullptr;
    config.watch = -1;
    config.region = zivek_cart.region;
    zivek_init(&config);
    zivek_run();

    int status = 1;
    if (!have_result) {
        printf("no result\n");
    } else if (result_code == 0) {
        printf("passed\n");
        status = 0;
    } else {
        std::string text = report_text();
        printf("failed %u: %s\n", (unsigned)result_code, text.c_str());
    }
    if (screenshot && !write_png(screenshot)) {
        fprintf(stderr, "error: cannot write %s\n", screenshot);
        status = 1;
    }
    return status;
}
