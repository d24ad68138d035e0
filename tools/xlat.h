// The translating tool's pieces: the ROM, description and trace readers,
// the 6502 table, the analysis that finds each bank function's entry
// points, and the writers of the generated code, the config and the
// inventory report. Host code, standard library only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ines.h"  // the iNES header reader and the CRC-32, shared with the runtime

enum XlMode { M_IMP, M_ACC, M_IMM, M_ZP, M_ZPX, M_ZPY, M_ABS, M_ABX, M_ABY, M_INX, M_INY, M_IND, M_REL };

struct XlOp {
    const char *m;  // mnemonic
    XlMode mode;
    uint8_t cycles;  // documented count without page-cross penalty or branch cost
    bool legal;      // one of the 151 official opcodes
};

const XlOp &xl_op(uint8_t opcode);
int xl_length(XlMode m);
int xl_official_count();

struct XlRom {
    std::vector<uint8_t> prg;
    int mapper = 0;
    int banks = 0;  // 16 KiB PRG banks
    uint32_t crc = 0;
};

bool xl_read_ines(const std::vector<uint8_t> &file, XlRom &rom, std::string &err);
std::vector<int> xl_window_banks(const XlRom &rom, int window);

struct XlKey {
    int bank;
    uint16_t addr;
};
void xl_read_trace(const std::string &text, std::vector<XlKey> &keys);

struct XlFunctionDef {
    int bank;
    int window;
    std::string name;
};

struct XlCheat {
    std::string id, label, description;
    std::vector<std::string> option_names;
    std::vector<uint8_t> option_values;
};

struct XlPatch {
    int bank;
    uint16_t pc;
    int cheat;
    int kind;  // 1 return, 2 skip, 3 set RAM
    int cycles;
    int length;
    std::vector<uint16_t> ram;
    int guard;
};

struct XlMarker {
    std::string name;
    int bank;
    uint16_t pc;
};

struct XlExpect {
    std::string function, figure, value;
};

struct XlSerial {
    std::string function;
    uint16_t block, address;
    std::vector<uint16_t> exits;
};

// One byte of an identity pattern: any value (`??`), or one of a few.
struct XlBytePattern {
    bool any = false;
    std::vector<uint8_t> values;
};

// Bytes the supported ROM holds at an address: a fact that identifies the
// release, named for the refusal message.
struct XlIdentity {
    std::string what;
    int bank;
    uint16_t addr;
    std::vector<XlBytePattern> bytes;
};

struct XlDesc {
    bool present = false;  // false: general mode
    int mapper = -1;
    int prg_banks = 0;
    std::vector<XlFunctionDef> functions;
    std::vector<XlCheat> cheats;
    std::vector<XlPatch> patches;
    std::vector<XlMarker> markers;
    std::vector<XlKey> entries;                    // entries named by no transfer
    std::map<uint16_t, std::vector<int>> targets;  // cross-window targets: the banks they belong to
    std::set<std::pair<int, uint16_t>> interpret;  // code left to the interpreter
    std::vector<XlExpect> expects;
    std::vector<XlSerial> serials;
    std::vector<XlIdentity> identities;
    // Every hook's address must be a block entry point that the ROM's own
    // code names (a constant transfer, a return point or a call from the
    // other window), not only the description.
    bool hooks_named_by_code = false;
};

bool xl_parse_description(const std::string &text, XlDesc &d, std::string &err);

// One decoded instruction of a bank function's window.
struct XlNode {
    uint16_t addr;
    uint8_t op;
    uint8_t len;
    uint16_t operand;
    bool ok;  // translated (official, inside the window, not left to the interpreter)
};

struct XlFn {
    int bank = 0, window = 0;
    std::string name;
    uint16_t lo = 0, hi = 0;  // the window's first and last address
    std::map<uint16_t, XlNode> nodes;
    std::set<uint16_t> reach;    // translated instructions the code runs
    std::set<uint16_t> entries;  // the dispatch's cases
    // Where the entries come from; an entry may be in several of these.
    std::set<uint16_t> src_succ, src_ret, src_other, src_outside;
    std::set<uint16_t> src_trace;  // named by a trace key (also in src_outside)
    std::set<uint16_t> walked, cont;
    std::set<uint16_t> interp;
    // Sites counted once per instruction, however many walks pass them: the
    // JSRs, and the JMP (ind) preceded by a pushed constant return pair.
    std::set<uint16_t> jsr_sites, pushed_pair_sites;
};

struct XlAnalysis {
    std::vector<XlFn> fns;
    std::vector<std::string> unused_keys;  // trace keys that became no entry, with the reason
    std::map<uint16_t, std::set<int>> cross;  // cross-window targets and the functions naming them
};

bool xl_analyse(const XlRom &rom, const XlDesc &d, const std::vector<XlKey> &keys, uint32_t drop_seed,
                int drop_permille, XlAnalysis &out, std::string &err);

// Per-function figures of the inventory, filled by the code generator.
struct XlStats {
    std::map<std::string, std::string> figures;
};

std::string xl_generate_function(const XlRom &rom, const XlDesc &d, const XlFn &f, XlStats &stats);
std::string xl_generate_config(const XlDesc &d, const XlRom *rom, const std::vector<XlFn> &fns, bool crc_ok);

// The facts that identify the supported release: mapper, PRG size and the
// description's identity bytes and serial loads (before the analysis), and
// that every hook stands where the ROM's code names it (after it). Appends
// one line per fact that fails to `failures`.
void xl_check_rom_facts(const XlRom &rom, const XlDesc &d, std::vector<std::string> &failures);
void xl_check_hook_facts(const XlDesc &d, const XlAnalysis &a, std::vector<std::string> &failures);

// The inventory report: the figures of the translation beside the
// description's expectations. `base` holds the figures of the same ROM
// translated without the trace keys (null when no trace was given): the
// expectations are compared with those, so that what traces add is shown
// as such and never counts as a difference. Appends one line per difference
// to `diffs`. Returns the report text.
std::string xl_report(const XlRom *rom, const XlDesc &d, const XlAnalysis &a, const std::vector<XlStats> &stats,
                      const std::vector<XlStats> *base, std::vector<std::string> &diffs);

int xl_main(int argc, char **argv);
