// The translating tool, a pipeline of stages, each in the file named after
// it:
//
//   read     xlat_read.cpp     the ROM, the game description and the trace
//                              files -> XlRom, XlDesc, XlKey
//   decode   xlat_decode.cpp   -> XlProgram: for each bank function a block
//                              graph (XlGraph): its instructions, the block
//                              ends with their successors, and its entries
//                              with their origins
//   analyse  xlat_analyse.cpp  XlGraph -> XlAnalysis: the memory access and
//                              the exits of every instruction, the bank
//                              re-check sites, the hooks, the labels, the
//                              parts of a large function and the inventory
//                              figures, all as numbers
//   emit     xlat_emit.cpp     XlGraph + XlAnalysis -> the C++ text of the
//                              bank function, written once, in final form
//   config   xlat_config.cpp   XlDesc + the functions -> game_config.cpp
//   report   xlat_report.cpp   the facts that identify the release, and the
//                              figures beside the description's expectations
//                              -> inventory.txt
//   main     xlat_main.cpp     the command line
//
// Host code, standard library only; the 6502 table is the runtime's own
// (m6502_opcodes.h), and the patch kinds are those of zivek.h.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ines.h"  // the iNES header reader and the CRC-32, shared with the runtime
#include "m6502_opcodes.h"
#include "zivek.h"

// ---------------------------------------------------------------------------
// read: the inputs
// ---------------------------------------------------------------------------

struct XlRom {
    std::vector<uint8_t> prg;
    int mapper = 0;
    int banks = 0;  // 16 KiB PRG banks
    uint32_t crc = 0;
};

bool xl_read_ines(const std::vector<uint8_t> &file, XlRom &rom, std::string &err);
// Which banks the ROM's mapper can put in a bank window.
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
    PatchKind kind;  // PATCH_RETURN, PATCH_SKIP or PATCH_SET_RAM
    int cycles;
    int length;
    std::vector<uint16_t> ram;
    int guard;
    int line = 0;  // its line in the description
};

struct XlMarker {
    std::string name;
    int bank;
    uint16_t pc;
    int line = 0;  // its line in the description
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
const char *xl_patch_kind_name(PatchKind kind);  // "return", "skip", "set_ram"

// ---------------------------------------------------------------------------
// decode: the block graph of each bank function
// ---------------------------------------------------------------------------

// Where an entry comes from; an entry may have several origins.
enum XlOrigin : uint8_t {
    ORIGIN_SUCCESSOR = 1,     // a constant successor of a block end in the function's own window
    ORIGIN_RETURN_POINT = 2,  // after a JSR, or a pushed constant return pair + 1
    ORIGIN_OTHER_WINDOW = 4,  // the target of a JSR or JMP in a function of the other window
    ORIGIN_OUTSIDE = 8,       // the description, a hook, a vector or a trace key
    ORIGIN_TRACE = 16,        // (with ORIGIN_OUTSIDE) a trace key
};

// One decoded instruction of a bank function's window.
struct XlInstruction {
    uint16_t addr;
    uint8_t opcode;
    uint16_t operand;  // 0 when the instruction runs past the window
    bool translated;   // official, inside the window, not left to the interpreter

    const m6502::Opcode &op() const { return m6502::opcodes[opcode]; }
    m6502::Mnemonic mnemonic() const { return op().mnemonic; }
    m6502::Mode mode() const { return op().mode; }
    uint32_t next() const { return (uint32_t)addr + op().length; }
};

// The constant successors a block end names: a branch's target and next
// instruction, a JMP's or JSR's target (count 0 for the computed ones), and
// a JSR's return point.
struct XlSuccessors {
    uint16_t target[2] = {0, 0};
    int count = 0;
    bool has_return_point = false;
    uint16_t return_point = 0;
};
XlSuccessors xl_successors(const XlInstruction &insn);

struct XlGraph {
    int bank = 0, window = 0;
    std::string name;
    uint16_t lo = 0, hi = 0;                          // the window's first and last address
    std::map<uint16_t, XlInstruction> instructions;  // every address decoded
    std::set<uint16_t> reached;                       // translated instructions the code runs
    std::map<uint16_t, uint8_t> entries;              // the dispatch's cases, with their XlOrigin bits
    std::set<uint16_t> interpret;                     // addresses left to the interpreter
    std::set<uint16_t> continuations;                 // where a skip patch goes on
    // JMP (ind) sites after a pushed constant return pair, with the return
    // points they name.
    std::map<uint16_t, std::set<uint16_t>> pushed_returns;

    bool in_window(uint32_t a) const { return a >= lo && a <= hi; }
    bool is_entry(uint16_t a) const { return entries.count(a) != 0; }
    bool has_origin(uint16_t a, uint8_t origin) const {
        auto it = entries.find(a);
        return it != entries.end() && (it->second & origin);
    }
};

struct XlProgram {
    std::vector<XlGraph> functions;
    std::vector<std::string> unused_keys;  // trace keys that became no entry, with the reason
};

// Decodes the bank functions the description lists (in general mode every
// bank in every window its mapper can put it in), from their seeds (the
// description's entries and hooks, the vectors, the trace keys) until no
// function gains an entry. `drop_permille` of the reached instructions,
// chosen from `drop_seed`, are then left to the interpreter.
bool xl_decode(const XlRom &rom, const XlDesc &d, const std::vector<XlKey> &keys, uint32_t drop_seed,
               int drop_permille, XlProgram &out, std::string &err);

// ---------------------------------------------------------------------------
// analyse: what each instruction becomes, and the figures
// ---------------------------------------------------------------------------

// Where a data access goes, decided at translation time as far as the
// address's possible values allow.
enum class XlPath : uint8_t {
    None,      // no memory operand
    ZeroPage,  // internal RAM at a zero-page address (an index wraps in page 0)
    Ram,       // internal RAM at address & $7FF
    RomPage,   // ROM through the page slot fixed at translation
    RomAny,    // ROM through the page slot the address selects at run time
    Bus,       // zivek_bus_read or zivek_bus_write
    ByClass,   // by the address at run time: RAM and ROM inline, the rest through the bus
};

struct XlAccess {
    XlPath read = XlPath::None;
    XlPath write = XlPath::None;
    bool page_penalty = false;  // the page-cross term is added at run time
    bool recheck = false;       // the bank re-check follows the write
};
XlAccess xl_access(const XlInstruction &insn);
// A read of a constant address: internal RAM, ROM, or the bus.
XlPath xl_read_path(uint16_t addr);

// How control goes on toward a constant address.
enum class XlGo : uint8_t {
    Next,         // straight on into the instruction emitted next
    Label,        // a jump to translated code of this function
    Interpret,    // an untranslated entry: its exit writes `pc` and returns BANK_INTERPRET
    Handover,     // straight-line code into untranslated code or out of the window: `pc`, loop head
    OtherWindow,  // a block end's target in the other window: `pc`, budget check, loop head
    OtherPart,    // translated code in another part of a large function: `pc`, that part
};

struct XlExit {
    uint16_t target = 0;
    XlGo go = XlGo::Next;
};

// A hook compiled at an entry: a state marker or a cheat patch, by its row.
struct XlHook {
    bool marker;
    int row;
};

// A loop of one block: a block end whose taken exit goes back to the start
// of its own block (no way in but there), where every round after the first
// changes nothing but the cycle count and, in a counting loop, its counter.
// `Still`: the block only reads memory that no instruction of it can change
// (internal RAM and ROM, no register, no write) and reads no register or
// flag before it writes it, unless it never writes it, so each round leaves
// what the one before left. `Counter`: DEX, DEY, INX or INY, then BNE back.
// The rounds that would reach no call of the budget handler that does
// anything are then run in one step (zivek_spin_rounds), `cycles` each.
enum class XlSpinKind : uint8_t { None, Still, Counter };
struct XlSpin {
    XlSpinKind kind = XlSpinKind::None;
    unsigned cycles = 0;  // one round
    char reg = 0;         // Counter: 'x' or 'y'
    int delta = 0;        // Counter: -1 or +1
};

// One translated instruction, in the order of emission (by address).
struct XlStep {
    uint16_t addr;
    XlAccess access;
    std::vector<XlHook> hooks;  // at an entry, before the instruction
    bool label = false;         // jumped to
    int part = 0;               // the part of a large function it lies in
    // Block ends: the constant successors (a branch: taken, then not
    // taken). Every other instruction: its fall-through in exits[0].
    XlExit exits[2];
    int exit_count = 0;
    bool skips = false;  // a skip patch is among the hooks
    XlExit skip_exit;    // where it goes on: the skipped instruction's successor
    XlSpin spin;         // a block end: its taken exit's loop, if any
};

// An inventory figure's site through an index or a pointer: a base address
// with X or Y, or a zero-page pointer.
struct XlIndexedSite {
    m6502::Mode mode;
    uint16_t base;
    bool operator<(const XlIndexedSite &o) const { return mode != o.mode ? mode < o.mode : base < o.base; }
};

struct XlRecheckSite {
    uint16_t insn, resume;
};

struct XlFigures {
    int entries = 0;
    int first = -1, last = -1;  // -1: no entry
    int from_successor = 0, from_return_point = 0, from_other_window = 0, from_outside = 0;
    int return_pairs = 0, jsr = 0;
    std::map<uint16_t, int> reads_fixed, writes_fixed;  // address -> sites
    std::vector<XlIndexedSite> reads_computed, writes_indexed;
    std::vector<XlRecheckSite> rechecks;
    int budget_own = 0, budget_other = 0, budget_computed = 0;
    std::set<uint16_t> own_targets;  // distinct constant own-window successors
    int jmp_ind = 0, interpret_exits = 0, handovers = 0, instructions = 0;
    std::vector<std::pair<XlHook, uint16_t>> hooks;  // in order of emission
};

// A large function is emitted as parts, each a function over a range of
// addresses, joined by a loop that calls the part of the current `pc`.
struct XlPart {
    uint16_t lo, hi;               // the addresses it dispatches
    size_t first_step, end_step;   // its steps [first, end)
    std::set<uint16_t> arrivals;   // labels that other parts jump to
    std::set<uint16_t> interpret_labels;  // untranslated entries its transfers reach
};

struct XlAnalysis {
    std::vector<XlStep> steps;
    std::vector<XlPart> parts;  // one part: the function is emitted whole
    XlFigures figures;
};

// The largest function emitted whole, in translated instructions; larger
// ones of a translation without description are split into parts of at most
// this size (a description's functions keep their single form). The host
// compiler's optimiser takes time that grows faster than the size of one
// function (about as its power 1.5 with GCC at -O2), so small parts, spread
// over the files of bank functions, bound both the time and the memory one
// compiler run takes.
constexpr int XL_PART_SIZE = 250;

XlAnalysis xl_analyse(const XlDesc &d, const XlGraph &g, int part_size = XL_PART_SIZE);

// ---------------------------------------------------------------------------
// emit: the bank function's code
// ---------------------------------------------------------------------------

// Faults the emitter can put into the code on purpose, so that the tests
// show the lock-step runs catch each kind of mistake. A translation made
// with fault points carries, for each fault it is given, the faulty code
// beside the right one at every place the fault applies, chosen at run
// time: the fault whose number the variable xl_fault holds is on (0: none).
// One build of a program thus serves all of its faults and the fault-free
// run; a translation without fault points is the plain code.
//
// X(enumerator, the name that "--fault-points" and "--fault" take) for
// each fault, in order: the enumeration and the table of names are both
// made from this one list.
#define XL_FAULTS(X)                                                                \
    /* ADC leaves v clear */                                                        \
    X(AdcOverflow, "adc_overflow")                                                  \
    /* SBC computed as ADC of the two's complement */                               \
    X(SbcBorrow, "sbc_borrow")                                                      \
    /* ASL leaves z and n as they were */                                           \
    X(AslNoFlags, "asl_no_nz")                                                      \
    /* the run-time page-cross term left out */                                     \
    X(PageCrossPenalty, "page_cross_penalty")                                       \
    /* a taken branch costs one cycle more */                                       \
    X(TakenBranchCost, "taken_branch_cost")                                         \
    /* zp,X and zp,Y do not wrap in page 0 */                                       \
    X(ZeroPageIndexWrap, "zp_index_wrap")                                           \
    /* JMP ($xxFF) takes its high byte from the next page */                        \
    X(JmpIndirectPageWrap, "jmp_ind_page_wrap")                                     \
    /* a branch not taken makes no budget check */                                  \
    X(NotTakenNoBudgetCheck, "not_taken_no_budget_check")                           \
    /* straight-line code into the interpreter makes a budget check */              \
    X(BudgetCheckAtHandover, "budget_check_at_handover")                            \
    /* a budget check after every STA to $8000 or above */                          \
    X(BudgetCheckBetweenWrites, "budget_check_between_writes")                      \
    /* the loop head does not test `stop` */                                        \
    X(NoStopTest, "no_stop_test")                                                   \
    /* no bank re-check in window-0 functions */                                    \
    X(NoBankRecheckWindow0, "no_bank_recheck_w0")                                   \
    /* no bank re-check in window-1 functions */                                    \
    X(NoBankRecheckWindow1, "no_bank_recheck_w1")                                   \
    X(NoRecheckAfterPointerStore, "no_recheck_after_pointer_store")                 \
    X(NoRecheckAfterIndexedStore, "no_recheck_after_indexed_store")                 \
    /* the re-check exit resumes one byte late */                                   \
    X(WrongRecheckResume, "wrong_recheck_resume")                                   \
    /* a read-modify-write at $8000 or above writes only the result */              \
    X(RmwRomSingleWrite, "rmw_rom_single_write")                                    \
    /* RTI pulls the status byte but does not unpack it */                          \
    X(RtiNoStatus, "rti_no_status")                                                 \
    /* the registers are not read again after a bus write */                        \
    X(NoReloadAfterBusWrite, "no_reload_after_bus_write")                           \
    /* the registers are not written back before the budget handler */              \
    X(NoWriteBackBeforeYield, "no_write_back_before_yield")                         \
    /* a skip patch charges one cycle less */                                       \
    X(SkipPatchCycles, "skip_patch_cycles")                                         \
    /* a return patch makes no budget check */                                      \
    X(ReturnPatchNoBudgetCheck, "return_patch_no_budget_check")                     \
    /* a block end's quiet answer ignores an IRQ that `i` lets in */                \
    X(QuietNoIrqTest, "quiet_no_irq_test")                                          \
    /* the same in the budget check before the loop head (computed successors) */   \
    X(LoopHeadQuietNoIrqTest, "loop_head_quiet_no_irq_test")                        \
    /* a loop's rounds run in one step go one round past the bound */               \
    X(SpinRoundTooMany, "spin_round_too_many")                                      \
    /* a counting loop's rounds in one step may take its counter to 0 */            \
    X(SpinCountPastEnd, "spin_count_past_end")                                      \
    /* a counting loop's counter moved one round less than the rounds run */        \
    X(SpinCountShort, "spin_count_short")                                           \
    /* under the raised IRQ line the rounds in one step go on to the next line */   \
    X(SpinIgnoresIrqLine, "spin_ignores_irq_line")                                  \
    /* rounds in one step under the raised IRQ line leave the sound unit's debt */  \
    X(SpinNoDebt, "spin_no_debt")

enum class XlFault : uint8_t {
    None,
#define XL_FAULT_ENUMERATOR(id, name) id,
    XL_FAULTS(XL_FAULT_ENUMERATOR)
#undef XL_FAULT_ENUMERATOR
};

const char *xl_fault_name(XlFault f);
bool xl_fault_by_name(const std::string &name, XlFault &out);
std::vector<std::string> xl_fault_names();

struct XlEmitOptions {
    // The faults whose points the code carries (none: the plain code).
    std::vector<XlFault> fault_points;
    // Counts the points written, by fault (indexed by XlFault).
    std::vector<int> *fault_sites = nullptr;
};

// The bank function's code: the function itself and, for a function in
// parts, each part as a function of its own, which may stand in another
// file (the function declares them).
struct XlEmitted {
    std::string function;
    std::vector<std::string> parts;
};
XlEmitted xl_emit_function_parts(const XlDesc &d, const XlGraph &g, const XlAnalysis &a,
                                 const XlEmitOptions &options = {});
// The same as one text: the function, then its parts.
std::string xl_emit_function(const XlDesc &d, const XlGraph &g, const XlAnalysis &a,
                             const XlEmitOptions &options = {});
// What a file of bank functions with fault points starts with: the faults'
// numbers, the switch and the helpers the fault points call ("" without
// fault points).
std::string xl_fault_support(const std::vector<XlFault> &points);
// The switch itself and the table of the faults the translation carries,
// by name and number, for the program that turns them on; written once,
// into the first file.
std::string xl_fault_table(const std::vector<XlFault> &points);

// ---------------------------------------------------------------------------
// config and report
// ---------------------------------------------------------------------------

std::string xl_generate_config(const XlDesc &d, const XlRom *rom, const std::vector<XlGraph> &fns, bool crc_ok);

// The facts that identify the supported release: mapper, PRG size and the
// description's identity bytes and serial loads (before decoding), and
// that every hook stands where the ROM's code names it (after it). Appends
// one line per fact that fails to `failures`.
// A fact of the release's identity as the game config carries it (a
// ZivekRomFact): the allowed values of each byte, 32 bytes of bits per byte
// of the fact, and what is expected, as text for the refusal message.
struct XlReleaseFact {
    std::string what;
    int bank;
    uint16_t addr;
    std::vector<uint8_t> sets;
    std::string expected;
};
// The description's identity bytes, serial loads, patched instructions and
// marked instructions as facts (none in general mode).
std::vector<XlReleaseFact> xl_release_facts(const XlDesc &d);
// The fact as the runtime reads it; points into f.
ZivekRomFact xl_rom_fact_view(const XlReleaseFact &f);
void xl_check_rom_facts(const XlRom &rom, const XlDesc &d, std::vector<std::string> &failures);
void xl_check_hook_facts(const XlDesc &d, const XlProgram &p, std::vector<std::string> &failures);
// The PRG bytes of `bank` from CPU address `addr` as hexadecimal text.
std::string xl_hex_bytes(const XlRom &rom, int bank, uint16_t addr, size_t n);
// Both, in that order, as the tool asks them (xlat_check.cpp); a hook that
// fails only because another hook's wrong address hid its code is not
// named, so that the message names the hook that is wrong, and a failure
// of a hook starts with its line in the description ("line 40: ...").
void xl_check_release(const XlRom &rom, const XlDesc &d, std::vector<std::string> &failures);

// The figures as the report and the description write them: name -> text.
std::map<std::string, std::string> xl_figure_texts(const XlDesc &d, const XlFigures &f);

// The inventory report: the figures of the translation beside the
// description's expectations. `base` holds the figures of the same ROM
// translated without the trace keys (null when no trace was given): the
// expectations are compared with those, so that what traces add is shown
// as such and never counts as a difference. Appends one line per difference
// to `diffs`. Returns the report text.
std::string xl_report(const XlRom *rom, const XlDesc &d, const XlProgram &p, const std::vector<XlFigures> &figures,
                      const std::vector<XlFigures> *base, std::vector<std::string> &diffs);

int xl_main(int argc, char **argv);
