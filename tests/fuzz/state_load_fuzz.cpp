// libFuzzer target: zivek_load_state on mutated save states of the MMC1
// fixture (CHR RAM, so all eight sections), run under the region that the
// file's picture-unit record names (a state of the other region is refused
// before its sections are looked at further). For every input:
//  - a refused file must leave the machine byte for byte as it was;
//  - an accepted one must run to the next frame without a fault (the
//    sanitizers watch every index the loaded values reach), and the state
//    saved after that run must load again and give the same machine.
// Any breach aborts, which libFuzzer reports as a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "state_hook.h"
#include "zivek.h"

namespace {

// The whole machine. Static storage: the records are large.
struct Machine {
    ZivekCpu cpu;
    ZivekMemory memory;
    ZivekPpu ppu;
    ZivekApu apu;
    ZivekMmc1 mmc1;
    ZivekPadLatch latch;
    uint8_t pads[2];
    uint8_t chr[8192];
};

Machine start[2], saved, now;  // start: after power-on, NTSC and PAL

// Where a file of this build holds the picture unit's region byte: the
// magic and CRC, the CPU and memory sections, the picture section's count.
constexpr size_t PAL_AT = 12 + 4 + sizeof(ZivekCpu) + 4 + 10300 + 4 + offsetof(ZivekPpu, pal);
std::string input_path, output_path;

void take(Machine &m) {
    m.cpu = zivek_cpu;
    m.memory = zivek_memory;
    memcpy(&m.ppu, &zivek_ppu, sizeof zivek_ppu);
    memcpy(&m.apu, &zivek_apu, sizeof zivek_apu);
    m.mmc1 = zivek_mmc1;
    m.latch = zivek_pad_latch;
    memcpy(m.pads, zivek_pads, 2);
    memcpy(m.chr, zivek_cart.chr, sizeof m.chr);
}

void put_back(const Machine &m) {
    zivek_cpu = m.cpu;
    zivek_memory = m.memory;
    memcpy(&zivek_ppu, &m.ppu, sizeof zivek_ppu);
    memcpy(&zivek_apu, &m.apu, sizeof zivek_apu);
    zivek_mmc1 = m.mmc1;
    zivek_pad_latch = m.latch;
    memcpy(zivek_pads, m.pads, 2);
    memcpy(zivek_cart.chr, m.chr, sizeof m.chr);
}

const char *difference(const Machine &a, const Machine &b) {
    if (memcmp(&a.cpu, &b.cpu, sizeof a.cpu)) return "cpu";
    if (memcmp(&a.memory, &b.memory, sizeof a.memory)) return "memory";
    if (memcmp(&a.ppu, &b.ppu, sizeof a.ppu)) return "ppu";
    if (memcmp(&a.apu, &b.apu, sizeof a.apu)) return "apu";
    if (memcmp(&a.mmc1, &b.mmc1, sizeof a.mmc1)) return "mmc1";
    if (memcmp(&a.latch, &b.latch, sizeof a.latch)) return "pad latch";
    if (memcmp(a.pads, b.pads, 2)) return "pads";
    if (memcmp(a.chr, b.chr, sizeof a.chr)) return "chr";
    return nullptr;
}

[[noreturn]] void fail(const char *what, const char *detail) {
    fprintf(stderr, "state_load_fuzz: %s: %s\n", what, detail ? detail : "");
    abort();
}

bool write_input(const uint8_t *data, size_t size) {
    FILE *f = fopen(input_path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Two files per input: in memory where the system offers a folder for
    // that, since a rename over a file on disk waits for the disk.
    const char *dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string base = std::string(dir) + "/zivek_fuzz_" + std::to_string(getpid());
    input_path = base + "_in.sav";
    output_path = base + "_out.sav";

    char err[256];
    const char *rom = FIXTURE_DIR "/state_mmc1.nes";
    if (!zivek_load_ines(rom, err, sizeof err) || !zivek_mapper_init(err, sizeof err)) fail("fixture", err);
    if (!zivek_cart.chr_is_ram || zivek_cart.chr_size != sizeof start[0].chr) fail("fixture", "not 8 KiB of CHR RAM");
    for (int32_t region : {REGION_NTSC, REGION_PAL}) {
        ZivekConfig c{};
        c.watch = -1;
        c.region = region;
        zivek_init(&c);
        take(start[region]);
    }
    // Every run after a load ends at its first frame hook.
    state_hook_reset();
    state_hook.pads = state_hook_script;
    state_hook.quit_at = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int32_t region = size > PAL_AT && data[PAL_AT] == 1 ? REGION_PAL : REGION_NTSC;
    zivek_cart.region = region;
    zivek_config.region = region;
    put_back(start[region]);
    zivek_pending_fn = nullptr;
    if (!write_input(data, size)) fail("cannot write the input file", input_path.c_str());

    char err[256] = "";
    if (!zivek_load_state(input_path.c_str(), err, sizeof err)) {
        take(now);
        if (const char *changed = difference(start[region], now)) fail("a refused load changed the machine", changed);
        if (err[0] == 0) fail("a refused load gave no message", nullptr);
        return 0;
    }

    zivek_run();
    // The run ended on the quit of its frame hook, which a load clears.
    zivek_cpu.quit = 0;

    if (!zivek_save_state(output_path.c_str(), err, sizeof err)) fail("save after the run", err);
    take(saved);
    if (!zivek_load_state(output_path.c_str(), err, sizeof err)) fail("a written state was refused", err);
    take(now);
    if (const char *changed = difference(saved, now)) fail("save and load changed the machine", changed);
    return 0;
}
