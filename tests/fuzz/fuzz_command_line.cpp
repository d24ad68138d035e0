// The command line on any argument list: the input is split at zero bytes
// into arguments after the program's name. Checks the result (0 or the
// status 2), and that every path the parse keeps points into the
// arguments.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "app.h"
#include "fuzz_file.h"

static bool inside(const char *p, const std::vector<char> &buf) {
    return p == nullptr || (p >= buf.data() && p < buf.data() + buf.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> buf(data, data + size);
    buf.push_back(0);
    static char program[] = "quillmoor";
    std::vector<char *> argv{program};
    for (size_t k = 0; k < buf.size();) {
        argv.push_back(&buf[k]);
        k += strlen(&buf[k]) + 1;
        if (argv.size() > 256) break;
    }
    argv.push_back(nullptr);

    headless = no_audio = false;
    frame_limit = skip_at_frame = save_state_at_frame = 0;
    screenshot_path = input_script_path = save_state_at_path = nullptr;
    settings = default_settings;
    memset(zivek_cheat_values, 0, sizeof zivek_cheat_values);

    // The usage text and the option messages go to standard error, which
    // is silenced around the call.
    static int null_fd = -1, saved = -1;
    if (null_fd < 0) {
        null_fd = open("/dev/null", O_WRONLY);
        saved = dup(2);
    }
    fflush(stderr);
    dup2(null_fd, 2);
    CommandLine cl;
    int status = parse_command_line((int)argv.size() - 1, argv.data(), &cl);
    fflush(stderr);
    dup2(saved, 2);

    FUZZ_CHECK(status == 0 || status == 2);
    if (status != 0) return 0;
    FUZZ_CHECK(inside(cl.rom_path, buf) && inside(cl.region_word, buf) && inside(cl.load_state_path, buf) &&
               inside(cl.ram_log_path, buf) && inside(cl.config.trace_path, buf));
    FUZZ_CHECK(inside(screenshot_path, buf) && inside(input_script_path, buf) && inside(save_state_at_path, buf));
    if (save_state_at_path) FUZZ_CHECK(strlen(save_state_at_path) < STATE_PATH_SIZE);
    for (int32_t i = 0; i < game_cheat_count && i < ZIVEK_MAX_CHEATS; i++) {
        int32_t max = game_cheats[i].option_count > 0 ? game_cheats[i].option_count : 1;
        FUZZ_CHECK(zivek_cheat_values[i] <= max);
    }
    return 0;
}
