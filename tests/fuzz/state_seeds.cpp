// Writes the seed corpus of state_load_fuzz: valid save states of the MMC1
// fixture taken at several points (after a frame hook, inside a frame, in
// the extra lines of an overclocked frame, and under PAL).
//   state_seeds FIXTURE_ROM OUTDIR
#include <cstdio>
#include <string>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "cpu/cpu.h"
#include "state_hook.h"
#include "zivek.h"

namespace {

bool boot(const char *rom, int32_t region) {
    char err[256];
    if (!zivek_load_ines(rom, err, sizeof err) || !zivek_mapper_init(err, sizeof err)) {
        fprintf(stderr, "%s\n", err);
        return false;
    }
    ZivekConfig c{};
    c.watch = -1;
    c.region = region;
    zivek_init(&c);
    state_hook_reset();
    state_hook.pads = state_hook_script;
    return true;
}

// Runs instruction by instruction up to CPU cycle `cycle`.
void step_to(uint64_t cycle) {
    while (zivek_cpu.cycles < cycle) interpret_step();
}

bool save(const std::string &dir, const char *name) {
    char err[256];
    std::string path = dir + "/" + name;
    if (!zivek_save_state(path.c_str(), err, sizeof err)) {
        fprintf(stderr, "%s\n", err);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: state_seeds FIXTURE_ROM OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[2];

    if (!boot(argv[1], REGION_NTSC)) return 1;
    state_hook.quit_at = 12;
    zivek_run();
    if (!save(dir, "ntsc-after-frame-12.sav")) return 1;
    step_to(zivek_cpu.cycles + 10007);
    if (!save(dir, "ntsc-mid-frame.sav")) return 1;

    state_hook.overclock = true;
    while (zivek_frame_count() < 40 || zivek_ppu.line < 262) interpret_step();
    if (!save(dir, "ntsc-extra-lines.sav")) return 1;

    if (!boot(argv[1], REGION_PAL)) return 1;
    state_hook.overclock = true;
    while (zivek_frame_count() < 25 || zivek_ppu.line < 100) interpret_step();
    if (!save(dir, "pal-overclocked.sav")) return 1;
    return 0;
}
