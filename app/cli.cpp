// Command line, usage text and the scripted-input file.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "app.h"

// Holds the run state that the command line fills, parses the arguments into that state and a
// CommandLine, and loads the scripted-input file into two parallel arrays. parse_command_line
// resets only the CommandLine's fields, then walks argv once, and each option that takes values
// consumes the following arguments. Numbers go through parse_clamped, which saturates instead of
// overflowing. read_input_script passes each line through parse_script_line and
// append_script_entry, advance_script in frame.cpp walks the entries with script_cursor, and
// clear_input_script empties them again.
bool headless = false;
bool no_audio = false;
int32_t frame_limit = 0;
const char *screenshot_path = nullptr;
const char *input_script_path = nullptr;
FILE *ram_log = nullptr;
const char *ram_log_path = nullptr;
int32_t skip_at_frame = 0;
int32_t save_state_at_frame = 0;
const char *save_state_at_path = nullptr;

// Entry i is script_frames[i] with script_buttons[i]; both arrays have room for script_capacity
// entries, of which script_count are filled.
int32_t *script_frames = nullptr;
uint8_t *script_buttons = nullptr;
size_t script_count = 0;
size_t script_cursor = 0;
// Zero exactly while both arrays are null, so the first append allocates 64.
static size_t script_capacity = 0;

// Settings the command line changes (defined by the settings module).
#include "ui.h"

static const char *const usage_text =
    "usage: quillmoor [options] [rom.nes]\n"
    "  (without a ROM argument the remembered ROM is used, or you are asked once)\n"
    "  --interpret         run everything in the interpreter (reference mode)\n"
    "  --trace FILE        record code the interpreter had to run (feeds the recompiler)\n"
    "  --region ntsc|pal   override the ROM header's region\n"
    "  --scale N           window scale (default 3)\n"
    "  --no-audio\n"
    "  --headless          no window/audio, run as fast as possible\n"
    "  --frames N          quit after N frames\n"
    "  --input FILE        scripted input: lines of '<frame> <buttons>' (ABsSUDLR)\n"
    "  --screenshot FILE   save a BMP of the last frame on exit\n"
    "  --cheat ID[=N]      enable a cheat, e.g. invincible or stage_select=5\n"
    "  --overclock         remove slowdown (extra CPU time per frame)\n"
    "  --no-flicker        draw more than 8 sprites per line\n"
    "  --save-state-at N FILE   save a state at frame N\n"
    "  --load-state FILE   start from a save state\n"
    "  --skip-at N         trigger Quick skip at frame N (testing)\n"
    "  --watch ADDR        with --interpret: log instructions that change RAM byte ADDR (hex)\n"
    "  --ram-log FILE      append the 2 KiB of RAM every frame (for finding cheats)\n";

void print_usage() { fputs(usage_text, stderr); }

// Digits of `text` after white space, a sign and (for hexadecimal) an
// optional 0x, accumulated with saturation: the value stays in the 32-bit
// range however many digits follow.
static int32_t parse_clamped(const char *text, int base) {
    // The unsigned view keeps bytes above 127 non-negative for isspace and isxdigit.
    const unsigned char *p = (const unsigned char *)text;
    while (isspace(*p)) p++;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    // The prefix is skipped only when a hex digit follows, so "0x" alone reads the digit 0, stops
    // at 'x' and gives 0.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit(p[2])) p += 2;
    int64_t value = 0;
    // A negative number may reach 2147483648 so that "-2147483648" gives INT32_MIN; a positive one
    // stops at 2147483647.
    const int64_t limit = negative ? -(int64_t)INT32_MIN : (int64_t)INT32_MAX;
    for (;; p++) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            break;
        value = value * base + digit;
        // Clamping after every digit keeps value times 16 far inside int64; "99999999999" gives
        // 2147483647 and "-99999999999" gives -2147483648.
        if (value > limit) value = limit;
    }
    return (int32_t)(negative ? -value : value);
}

int32_t parse_int32(const char *text) { return parse_clamped(text, 10); }
int32_t parse_hex32(const char *text) { return parse_clamped(text, 16); }

// "--cheat ID" or "--cheat ID=N". Returns 0 or the exit status 2.
static int apply_cheat_option(const char *arg) {
    char id[64];
    // An ID longer than 63 bytes is cut before the lookup.
    snprintf(id, sizeof id, "%s", arg);
    // A bare ID turns the cheat on with the value 1.
    int32_t value = 1;
    char *eq = strchr(id, '=');
    if (eq) {
        *eq = 0;
        value = parse_int32(eq + 1);
    }
    int32_t i = find_cheat(id);
    if (i < 0) {
        fprintf(stderr, "unknown cheat '%s'\n", id);
        return 2;
    }
    // A cheat with no options accepts only 1; with option_count 5, "stage_select=5" passes, while
    // "=6" or "=0" ends with status 2.
    int32_t m = game_cheats[i].option_count > 0 ? game_cheats[i].option_count : 1;
    if (value < 1 || value > m) {
        fprintf(stderr, "cheat '%s' takes 1..%d\n", id, (int)m);
        return 2;
    }
    zivek_cheat_values[i] = (uint8_t)value;
    return 0;
}

int parse_command_line(int argc, char **argv, CommandLine *cl) {
    // These defaults are set on every call; the file-scope run state keeps its earlier values.
    cl->config.interpret = false;
    cl->config.trace_path = nullptr;
    cl->config.watch = -1;
    cl->config.region = REGION_NTSC;
    cl->scale = 3;
    cl->rom_path = nullptr;
    cl->region_word = nullptr;
    cl->load_state_path = nullptr;
    cl->ram_log_path = nullptr;

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // An option short of its values fails its own test and reaches the '-' branch below, so
        // "--trace" as the last argument prints the usage and returns 2.
        int left = argc - 1 - i;  // arguments after this one
        if (strcmp(arg, "--interpret") == 0) {
            cl->config.interpret = true;
        } else if (strcmp(arg, "--trace") == 0 && left >= 1) {
            cl->config.trace_path = argv[++i];
        } else if (strcmp(arg, "--region") == 0 && left >= 1) {
            cl->region_word = argv[++i];
            // Any other word would silently mean NTSC.
            if (strcmp(cl->region_word, "ntsc") != 0 && strcmp(cl->region_word, "pal") != 0) {
                fprintf(stderr, "--region takes ntsc or pal, not '%s'\n", cl->region_word);
                print_usage();
                return 2;
            }
        } else if (strcmp(arg, "--scale") == 0 && left >= 1) {
            // The scale is stored as parsed, with no range check here.
            cl->scale = parse_int32(argv[++i]);
        } else if (strcmp(arg, "--no-audio") == 0) {
            no_audio = true;
        } else if (strcmp(arg, "--headless") == 0) {
            headless = true;
        } else if (strcmp(arg, "--frames") == 0 && left >= 1) {
            frame_limit = parse_int32(argv[++i]);
        } else if (strcmp(arg, "--input") == 0 && left >= 1) {
            input_script_path = argv[++i];
        } else if (strcmp(arg, "--screenshot") == 0 && left >= 1) {
            screenshot_path = argv[++i];
        } else if (strcmp(arg, "--cheat") == 0 && left >= 1) {
            int status = apply_cheat_option(argv[++i]);
            if (status) return status;
        } else if (strcmp(arg, "--overclock") == 0) {
            settings.remove_slowdown = 1;
        } else if (strcmp(arg, "--no-flicker") == 0) {
            settings.no_flicker = 1;
        } else if (strcmp(arg, "--skip-at") == 0 && left >= 1) {
            skip_at_frame = parse_int32(argv[++i]);
        } else if (strcmp(arg, "--load-state") == 0 && left >= 1) {
            cl->load_state_path = argv[++i];
        } else if (strcmp(arg, "--save-state-at") == 0 && left >= 2) {
            const char *frame = argv[++i];
            save_state_at_frame = parse_int32(frame);
            save_state_at_path = argv[++i];
            // Frame numbers start at 1: any smaller number would never save.
            if (save_state_at_frame < 1) {
                fprintf(stderr, "--save-state-at takes a frame number of 1 or more, not '%s'\n",
                        frame);
                print_usage();
                return 2;
            }
            // The save callback takes its file from a fixed buffer: a path
            // that does not fit would be cut and name another file.
            if (strlen(save_state_at_path) >= STATE_PATH_SIZE) {
                fprintf(stderr, "error: save-state path too long (at most %d bytes): %s\n",
                        (int)STATE_PATH_SIZE - 1, save_state_at_path);
                return 2;
            }
        } else if (strcmp(arg, "--watch") == 0 && left >= 1) {
            cl->config.watch = parse_hex32(argv[++i]);
        } else if (strcmp(arg, "--ram-log") == 0 && left >= 1) {
            cl->ram_log_path = argv[++i];
        } else if (arg[0] == '-') {
            print_usage();
            return 2;
        } else {
            // When several words are not options, the last one is the ROM.
            cl->rom_path = arg;
        }
    }
    return 0;
}

bool append_script_entry(int32_t frame, uint8_t buttons) {
    if (script_count == script_capacity) {
        // Capacity goes 64, 128, 256 and so on.
        size_t capacity = script_capacity ? script_capacity * 2 : 64;
        int32_t *frames = (int32_t *)realloc(script_frames, capacity * sizeof *frames);
        // On failure the old arrays and the count are left untouched.
        if (!frames) return false;
        script_frames = frames;
        uint8_t *bytes = (uint8_t *)realloc(script_buttons, capacity);
        // The frames array may already be larger here, but script_capacity keeps its old value, so
        // the two arrays still agree on the usable size.
        if (!bytes) return false;
        script_buttons = bytes;
        script_capacity = capacity;
    }
    script_frames[script_count] = frame;
    script_buttons[script_count] = buttons;
    script_count++;
    return true;
}

void clear_input_script() {
    free(script_frames);
    free(script_buttons);
    script_frames = nullptr;
    script_buttons = nullptr;
    // The cursor is reset as well, so a script loaded later starts at its first entry.
    script_count = script_cursor = script_capacity = 0;
}

bool parse_script_line(const char *line, int32_t *frame, uint8_t *buttons) {
    // Only a '#' in the first column marks a comment; an indented '#' fails the digit test below
    // and is skipped as well.
    if (line[0] == '#') return false;
    const unsigned char *p = (const unsigned char *)line;
    while (isspace(*p)) p++;
    // The number starts at the sign so that parse_int32 keeps it; "-5 A" gives frame -5, while "+
    // 5" is skipped.
    const unsigned char *number = p;
    if (*p == '+' || *p == '-') p++;
    if (!isdigit(*p)) return false;
    *frame = parse_int32((const char *)number);
    while (isdigit(*p)) p++;
    while (isspace(*p)) p++;
    uint8_t bits = 0;
    // At most 31 letters of the button word are read, up to white space; unknown letters are
    // ignored, so "120 ABx" gives 0x03. An empty word gives 0 and still counts as an entry that
    // releases every button.
    for (int n = 0; n < 31 && *p && !isspace(*p); n++, p++) {
        switch (*p) {
        case 'A': bits |= PAD_A; break;
        case 'B': bits |= PAD_B; break;
        case 's': bits |= PAD_SELECT; break;
        case 'S': bits |= PAD_START; break;
        case 'U': bits |= PAD_UP; break;
        case 'D': bits |= PAD_DOWN; break;
        case 'L': bits |= PAD_LEFT; break;
        case 'R': bits |= PAD_RIGHT; break;
        default: break;
        }
    }
    *buttons = bits;
    return true;
}

bool read_input_script(const char *path) {
    FILE *f = fopen(path, "r");
    if (!f) return false;
    // fgets splits a line longer than 127 bytes, and its rest is read as a line of its own.
    char line[128];
    bool ok = true;
    // Reading stops at the first entry that cannot be stored.
    while (ok && fgets(line, sizeof line, f)) {
        int32_t frame;
        uint8_t buttons;
        if (parse_script_line(line, &frame, &buttons)) ok = append_script_entry(frame, buttons);
    }
    // A folder opens as a stream on some systems and fails at its first
    // read, as does a file whose reads fail: neither is a script.
    if (ferror(f)) ok = false;
    fclose(f);
    // On false, the entries read before the failure stay in the arrays.
    return ok;
}
