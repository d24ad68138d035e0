// Whole programs: headless frames per second of each shared test program,
// interpreted and translated, from power-on with no input, the samples
// dropped as a headless frontend drops them; with each run's budget-handler
// calls per frame and how many of them caught the units up in full.
//
//   program_bench [FRAMES]           every program, interpreted and translated
//   program_bench --run ROM FRAMES [--interpret]
//                                    one run, translated (the per-program
//                                    runners, which link a translation) or
//                                    interpreted, for timing a pair of runs
//                                    from outside
//
// A translation's bank functions are linked into the program, so each
// translated program has a runner of its own; the build passes their paths
// as PROGRAM_BENCH_RUNNERS ("name=path,..."). The interpreted runs need no
// translation and run here.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "cpu/cpu.h"
#include "zivek.h"

namespace {

long frame_limit = 3000;
long frames = 0;

struct Figures {
    double fps;
    unsigned long long leftover;  // interpreted instructions in a translated run
    double calls, full;           // budget-handler calls per frame, full catch-ups per frame
};

Figures run(const char *rom, bool interpret) {
    char err[256];
    if (!zivek_load_ines(rom, err, sizeof err) || !zivek_mapper_init(err, sizeof err)) {
        fprintf(stderr, "program_bench: %s\n", err);
        exit(1);
    }
    memset(zivek_memory.wram, 0, sizeof zivek_memory.wram);
    memset(zivek_pads, 0, sizeof zivek_pads);
    zivek_stats = ZivekStats{};
    frames = 0;
    ZivekConfig config{interpret, nullptr, -1, zivek_cart.region};
    zivek_init(&config);
    auto t0 = std::chrono::steady_clock::now();
    zivek_run();
    auto t1 = std::chrono::steady_clock::now();
    Figures f;
    f.fps = (double)frame_limit / std::chrono::duration<double>(t1 - t0).count();
    f.leftover = zivek_stats.interpreted_instructions;
    f.calls = (double)zivek_quiet.calls / (double)frame_limit;
    f.full = (double)zivek_quiet.full / (double)frame_limit;
    return f;
}

// The translated run of a program through its runner: "fps leftover calls
// full".
bool translated(const std::string &runner, const std::string &rom, Figures *f) {
    std::string command = "\"" + runner + "\" --run \"" + rom + "\" " + std::to_string(frame_limit);
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    int got = fscanf(pipe, "%lf %llu %lf %lf", &f->fps, &f->leftover, &f->calls, &f->full);
    return pclose(pipe) == 0 && got == 4;
}

}  // namespace

void frame_hook() {
    int16_t drop[4096];
    while (zivek_audio_pull(drop, 4096) == 4096) {
    }
    if (++frames >= frame_limit) zivek_cpu.quit = 1;
}

int main(int argc, char **argv) {
    if ((argc == 4 || (argc == 5 && strcmp(argv[4], "--interpret") == 0)) && strcmp(argv[1], "--run") == 0) {
        frame_limit = atol(argv[3]);
        if (frame_limit <= 0) return 2;
        Figures f = run(argv[2], argc == 5);
        printf("%.1f %llu %.1f %.1f\n", f.fps, f.leftover, f.calls, f.full);
        return 0;
    }
    if (argc > 1) frame_limit = atol(argv[1]);
    if (frame_limit <= 0) {
        fprintf(stderr, "usage: program_bench [FRAMES] | --run ROM FRAMES [--interpret]\n");
        return 2;
    }
    static const char *const programs[] = {"cmc80s", "nes15", "pcm_demo", "pulsar", "sayoonara",
                                           "years_behind"};
    const std::string runners = PROGRAM_BENCH_RUNNERS;
    printf("whole programs: %ld frames each from power-on, headless, no input\n", frame_limit);
    printf("%-14s %16s %16s %20s %14s %14s %14s %14s\n", "program", "interpreted f/s", "translated f/s",
           "left to interpreter", "interp. calls", "interp. full", "transl. calls", "transl. full");
    for (const char *name : programs) {
        const std::string rom = std::string(PROGRAM_BENCH_ROMS) + "/" + name + ".nes";
        const Figures interpreted = run(rom.c_str(), true);
        std::string runner;
        const std::string key = std::string(name) + "=";
        for (size_t at = 0; at < runners.size();) {
            size_t end = runners.find(',', at);
            if (end == std::string::npos) end = runners.size();
            if (runners.compare(at, key.size(), key) == 0) runner = runners.substr(at + key.size(), end - at - key.size());
            at = end + 1;
        }
        Figures t{};
        printf("%-14s %16.1f ", name, interpreted.fps);
        if (runner.empty()) {
            printf("%16s %20s ", "-", "(no translation)");
        } else if (translated(runner, rom, &t)) {
            printf("%16.1f %20llu ", t.fps, t.leftover);
        } else {
            printf("%16s %20s ", "failed", "-");
        }
        printf("%14.1f %14.1f", interpreted.calls, interpreted.full);
        if (t.fps > 0) printf(" %14.1f %14.1f", t.calls, t.full);
        printf("\n");
        fflush(stdout);
    }
    return 0;
}
