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
//   "refused=MESSAGE" when the program would refuse that ROM: the
//   loader's (or the mapper's) own message, as the program prints it after
//   "error: ", and for a ROM that was found the file to delete or replace;
//   "problem=MESSAGE" when no ROM was found although one is there that
//   cannot be read (find_rom's reason);
//   "trace=PATH" when "--trace" is given;
//   "headless=1" or "headless=0".
// A command-line error ends it with the program's status (2) after the
// program's message; nothing is printed on standard output then.
#include <cstdio>

#include "app.h"
#include "ui.h"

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
    char *found = nullptr;
    const char *rom = cl.rom_path;
    if (rom) {
        record("given", rom);
    } else {
        rom = found = find_rom();
        record(found ? "found" : "none", found);
        if (!found && rom_search_problem()) record("problem", rom_search_problem());
    }
    // The ROM as the program loads it: what it would refuse is said before
    // anything is built or started for it.
    char message[MESSAGE_SIZE];
    if (rom && (!zivek_load_ines(rom, message, sizeof message) ||
                !zivek_mapper_init(message, sizeof message))) {
        char text[MESSAGE_SIZE + 2 * STATE_PATH_SIZE];
        if (found)
            snprintf(text, sizeof text,
                     "%s (the ROM the program finds every time: delete or replace %s to choose "
                     "the ROM again)",
                     message, found);
        else
            snprintf(text, sizeof text, "%s", message);
        record("refused", text);
    }
    SDL_free(found);
    if (cl.config.trace_path) record("trace", cl.config.trace_path);
    record("headless", headless ? "1" : "0");
    return fflush(stdout) == 0 ? 0 : 1;
}
