// The welcome screen's ROM check on any file. Checks the result code, that
// the message is one line that fits its buffer, and that a file the check
// accepts (as the expected ROM or as another version) is one the
// cartridge loader and the mapper set-up take too.
#include <cstring>

#include "fuzz_file.h"
#include "ui.h"

void frame_hook() {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = fuzz_input_path(data, size);
    char message[ROM_MESSAGE_SIZE];
    memset(message, 0x55, sizeof message);
    message[sizeof message - 1] = 0;
    int result = check_rom_file(path, message);
    FUZZ_CHECK(result == ROM_OK || result == ROM_OTHER_VERSION || result == ROM_UNUSABLE);
    FUZZ_CHECK(memchr(message, 0, sizeof message) != nullptr);
    if (result != ROM_OK) FUZZ_CHECK(strchr(message, '\n') == nullptr);
    if (result != ROM_UNUSABLE) {
        char err[256];
        FUZZ_CHECK(zivek_load_ines(path, err, sizeof err));
        FUZZ_CHECK(zivek_mapper_init(err, sizeof err));
    }
    return 0;
}
