// nestest in automation mode: the interpreter runs the ROM from $C000 and
// its state before every instruction is compared with nestest.log (PC, A,
// X, Y, P, SP and the CPU cycle count CYC) on every line up to the first
// unofficial opcode (the lines whose mnemonic is marked with '*').
//
// The log starts at CYC 7 with P $24 and SP $FD, the state zivek_init sets
// up; only `pc` is moved from the reset vector to $C000. The picture and
// sound units are the recording stand-ins: the part of the ROM compared
// here does not depend on them.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "cpu/cpu.h"
#include "cpu/m6502_ops.h"
#include "standins.h"
#include "zivek.h"

struct LogLine {
    std::string text;
    unsigned pc, a, x, y, p, sp;
    unsigned long long cyc;
};

static bool parse_line(const char *text, LogLine *out) {
    out->text = text;
    while (!out->text.empty() && (out->text.back() == '\n' || out->text.back() == '\r')) out->text.pop_back();
    const char *regs = strstr(text, "A:");
    const char *cyc = strstr(text, "CYC:");
    if (!regs || !cyc) return false;
    if (sscanf(text, "%4x", &out->pc) != 1) return false;
    if (sscanf(regs, "A:%2x X:%2x Y:%2x P:%2x SP:%2x", &out->a, &out->x, &out->y, &out->p, &out->sp) != 5)
        return false;
    return sscanf(cyc, "CYC:%llu", &out->cyc) == 1;
}

// The mnemonic column starts at 16; an unofficial opcode has '*' before it.
static bool is_unofficial(const char *text) { return strlen(text) > 15 && text[15] == '*'; }

int main() {
    const char *rom = TESTROM_DIR "/nestest/nestest.nes";
    const char *log_path = TESTROM_DIR "/nestest/nestest.log";

    std::vector<LogLine> expected;
    FILE *log = fopen(log_path, "r");
    if (!log) {
        printf("nestest: cannot open %s\n", log_path);
        return 1;
    }
    char text[256];
    while (fgets(text, sizeof text, log)) {
        if (is_unofficial(text)) break;
        LogLine line;
        if (!parse_line(text, &line)) {
            printf("nestest: unreadable log line %zu: %s", expected.size() + 1, text);
            fclose(log);
            return 1;
        }
        expected.push_back(line);
    }
    fclose(log);
    if (expected.empty()) {
        printf("nestest: no official lines in %s\n", log_path);
        return 1;
    }

    char err[256] = "";
    if (!zivek_load_ines(rom, err, sizeof err) || !zivek_mapper_init(err, sizeof err)) {
        printf("nestest: %s\n", err);
        return 1;
    }
    standin_reset();
    ZivekConfig config = {};
    config.interpret = true;
    config.watch = -1;
    zivek_init(&config);
    zivek_cpu.pc = 0xC000;

    size_t total = expected.size();
    for (size_t k = 0; k < total; k++) {
        const LogLine &want = expected[k];
        const ZivekCpu &cpu = zivek_cpu;
        unsigned p = m6502::pack_status(&cpu, false);
        if (cpu.pc != want.pc || cpu.a != want.a || cpu.x != want.x || cpu.y != want.y || p != want.p ||
            cpu.s != want.sp || cpu.cycles != want.cyc) {
            printf("nestest: mismatch at line %zu\n", k + 1);
            printf("expected: %s\n", want.text.c_str());
            printf("ours:     %04X  %-42s A:%02X X:%02X Y:%02X P:%02X SP:%02X CYC:%" PRIu64 "\n", cpu.pc, "",
                   cpu.a, cpu.x, cpu.y, p, cpu.s, cpu.cycles);
            printf("nestest: %zu/%zu official lines match\n", k, total);
            return 1;
        }
        cpu_step(&zivek_cpu);
    }

    printf("nestest: %zu/%zu official lines match\n", total, total);
    // The ROM keeps the code of the last failed official test in $02.
    if (zivek_memory.ram[2] != 0) {
        printf("nestest: the ROM reports official-opcode failure $%02X in $02\n", zivek_memory.ram[2]);
        return 1;
    }
    return 0;
}
