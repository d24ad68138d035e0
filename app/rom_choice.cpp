// quillmoor-rom [the program's options] [rom.nes]: tells the run command
// (scripts/run.sh) what the program, built beside this helper, would do
// with the same command line: which ROM it would use and which trace file
// it would write. It parses the command line with the program's own parser
// and searches with the program's own find_rom, so neither the options that
// take a value nor the search order are written a second time.
//
// Prints NUL-terminated records on standard output:
//   "given=PATH" (the command line's ROM), "found=PATH" (find_rom's), or
//   "none=" (no ROM: a headless run fails, an interactive one asks on the
//   welcome screen);
//   "trace=PATH" when "--trace" is given;
//   "headless=1" or "headless=0".
// A command-line error ends it with the program's status (2) after the
// program's message; nothing is printed on standard output then.
#include <cstdio>

#include "app.h"

static void record(const char *key, const char *value) {
    fputs(key, stdout);
    fputc('=', stdout);
    if (value) fputs(value, stdout);
    fputc('\0', stdout);
}

// The program's entry, never called here: referring to it links the
// helper from the same pieces as the program (the static libraries of the
// runtime call one another, and only the entry pulls them all in order).
int (*volatile program_entry)(int, char **) = quillmoor_main;

int main(int argc, char **argv) {
    CommandLine cl;
    int status = parse_command_line(argc, argv, &cl);
    if (status) return status;
    if (cl.rom_path) {
        record("given", cl.rom_path);
    } else {
        char *found = find_rom();
        record(found ? "found" : "none", found);
        SDL_free(found);
    }
    if (cl.config.trace_path) record("trace", cl.config.trace_path);
    record("headless", headless ? "1" : "0");
    return fflush(stdout) == 0 ? 0 : 1;
}
