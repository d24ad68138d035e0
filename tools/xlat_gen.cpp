// Analysis (entry points by control flow, cross-window targets, trace keys)
// and the writers of the bank functions, the config and the report.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xlat.h"

// Formats into a 512-byte stack buffer, so vsnprintf cuts any result past 511 characters and
// always ends it with a zero; the std::string is built from that zero-terminated text.
static std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
static std::string fmt(const char *f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Keeps only the low 16 bits, so 0x18000 prints as "$8000", the same form xl_hex4 writes.
static std::string h4(unsigned v) { return fmt("$%04X", v & 0xFFFF); }

// Both ends are inclusive: lo and hi are the first and last address of the function's 16 KiB
// window, e.g. $8000 and $BFFF.
static bool in_window(const XlFn &f, uint32_t a) { return a >= f.lo && a <= f.hi; }

// ---------------------------------------------------------------------------
// Analysis
// ---------------------------------------------------------------------------

static const XlNode &decode(XlFn &f, const XlRom &rom, uint16_t a) {
    // Decodes each address at most once: the result is kept in f.nodes and a later call returns it
    // from there. The returned reference stays valid across later insertions, because std::map
    // never moves its elements.
    auto it = f.nodes.find(a);
    if (it != f.nodes.end()) return it->second;
    // The function's bank occupies 16 KiB of PRG data from bank*16384, and its window starts at
    // f.lo, so a - f.lo is the offset inside the bank; e.g. bank 2, window 1, address $C010 reads
    // prg[0x8010].
    size_t base = (size_t)f.bank * 16384;
    uint8_t op = rom.prg[base + (a - f.lo)];
    const XlOp &info = xl_op(op);
    int len = xl_length(info.mode);
    XlNode n{a, op, (uint8_t)len, 0, false};
    // An instruction whose last byte would lie past the window's end does not fit: a three-byte
    // opcode at $BFFE in window 0 ends at $C000 > $BFFF, keeps operand 0 and is marked not ok.
    bool fits = (uint32_t)a + len - 1 <= f.hi;
    if (fits && len >= 2) n.operand = rom.prg[base + (a - f.lo) + 1];
    if (fits && len == 3) n.operand |= (uint16_t)(rom.prg[base + (a - f.lo) + 2] << 8);
    // Every later stage relies on ok: walk stops at a node that is not ok, trace keys on it are
    // refused, and an address listed in interp is never translated even when its opcode is legal.
    n.ok = info.legal && fits && !f.interp.count(a);
    return f.nodes[a] = n;
}

// The instructions after which control does not simply run on to the next opcode: every relative
// branch, JMP, JSR, RTS, RTI and BRK. walk handles branches, JMP and JSR before asking, so here
// the test ends the walk at RTS, RTI and BRK.
static bool is_end(const char *m, XlMode mode) {
    return mode == M_REL || !strcmp(m, "JMP") || !strcmp(m, "JSR") || !strcmp(m, "RTS") || !strcmp(m, "RTI") ||
           !strcmp(m, "BRK");
}

// Shared by every walk of one analysis pass. changed is set whenever any function gains a new
// entry or continuation, and the loop in analyse_once repeats while it is set.
struct Ctx {
    const XlRom &rom;
    const XlDesc &d;
    XlAnalysis &a;
    bool changed = false;
};

// The source set always gets t, but changed is set only when t is new among the entries. An
// address named in several ways therefore appears in each of those source sets but marks a change
// only the first time.
static void add_entry(XlFn &f, uint16_t t, std::set<uint16_t> &src, Ctx &c) {
    src.insert(t);
    if (f.entries.insert(t).second) c.changed = true;
}

// A constant transfer into the other window (or below $8000, where only
// the interpreter runs): remembered, turned into entries after the walk.
static void cross(Ctx &c, int fn_index, uint16_t t) {
    // Nothing below $8000 is recorded, since no function's window covers it.
    if (t < 0x8000) return;
    c.a.cross[t].insert(fn_index);
}

// Follows straight-line code from start, adding each decoded instruction to f.reach until the
// window ends, a node is not ok, or a block end is met. Successors are only recorded as entries;
// analyse_once walks them in later rounds, so this function needs no recursion.
static void walk(Ctx &c, int fi, uint16_t start) {
    XlFn &f = c.a.fns[fi];
    std::vector<int> stack;  // pushed bytes known at translation, -1 unknown
    // The value A holds when an LDA immediate set it and nothing has changed it since, else -1;
    // PHA copies it onto stack.
    int a_val = -1;
    // Held in 32 bits so that stepping past $FFFF is caught by in_window instead of wrapping to
    // $0000: in window 1, a two-byte instruction at $FFFE leads to $10000 > hi.
    uint32_t a = start;
    for (;;) {
        if (!in_window(f, a)) break;
        const XlNode n = decode(f, c.rom, (uint16_t)a);
        if (!n.ok) break;
        f.reach.insert(n.addr);
        // A skip patch (kind 2) here jumps over p.length bytes at run time, so the code right
        // after them must be translated too. It becomes a continuation, walked like an entry but
        // not added to f.entries, so the dispatch switch never names it.
        for (const XlPatch &p : c.d.patches)
            if (p.bank == f.bank && p.pc == n.addr && p.kind == 2) {
                uint32_t next = (uint32_t)n.addr + p.length;
                if (in_window(f, next) && f.cont.insert((uint16_t)next).second) c.changed = true;
            }
        const XlOp &op = xl_op(n.op);
        const char *m = op.m;
        // Both the target and the fall-through become entries; e.g. a branch at $8010 with operand
        // $FE gives next $8012 and target $8012 - 2 = $8010, a loop to itself.
        if (op.mode == M_REL) {
            uint16_t next = (uint16_t)(n.addr + 2);
            uint16_t t = (uint16_t)(next + (int8_t)(n.operand & 0xFF));
            for (uint16_t s : {t, next}) {
                if (in_window(f, s)) add_entry(f, s, f.src_succ, c);
                else cross(c, fi, s);
            }
            break;
        }
        if (!strcmp(m, "JMP") && op.mode == M_ABS) {
            if (in_window(f, n.operand)) add_entry(f, n.operand, f.src_succ, c);
            else cross(c, fi, n.operand);
            break;
        }
        // The return address is the byte after the three-byte JSR, where the matching RTS resumes;
        // recording the site feeds the jsr and return_pairs figures.
        if (!strcmp(m, "JSR")) {
            f.jsr_sites.insert(n.addr);
            if (in_window(f, n.operand)) add_entry(f, n.operand, f.src_succ, c);
            else cross(c, fi, n.operand);
            uint16_t ret = (uint16_t)(n.addr + 3);
            if (in_window(f, ret)) add_entry(f, ret, f.src_ret, c);
            break;
        }
        // Only an indirect JMP reaches this point, since the absolute form returned above.
        // Example: LDA #$80, PHA, LDA #$4F, PHA, JMP (ptr) leaves 0x80 and 0x4F on top of stack,
        // so ret is $804F + 1 = $8050, the address an RTS there would resume at.
        if (!strcmp(m, "JMP")) {
            // High byte, then low byte pushed as constants before a jump
            // through a pointer: a return address, as a JSR would push it.
            size_t k = stack.size();
            if (k >= 2 && stack[k - 1] >= 0 && stack[k - 2] >= 0) {
                f.pushed_pair_sites.insert(n.addr);
                uint16_t ret = (uint16_t)(((stack[k - 2] << 8) | stack[k - 1]) + 1);
                if (in_window(f, ret)) add_entry(f, ret, f.src_ret, c);
            }
            break;
        }
        // Only RTS, RTI and BRK reach this test as block ends; the walk stops after them because
        // their successor comes from the stack or a vector.
        if (is_end(m, op.mode)) break;
        // LDA immediate is the one way a_val becomes known.
        if (!strcmp(m, "LDA") && op.mode == M_IMM) {
            a_val = n.operand & 0xFF;
        } else if (!strcmp(m, "PHA")) {
            stack.push_back(a_val);
        } else if (!strcmp(m, "PHP")) {
            // The pushed status byte is never a known constant, but it still takes a slot so that
            // later pulls and the pushed pair line up.
            stack.push_back(-1);
        } else if (!strcmp(m, "PLA") || !strcmp(m, "PLP")) {
            // A pull on an empty tracked stack pops nothing; PLP leaves a_val alone since it only
            // changes flags.
            if (!stack.empty()) stack.pop_back();
            if (!strcmp(m, "PLA")) a_val = -1;
        } else if (!strcmp(m, "TXS")) {
            // Setting the stack pointer makes every earlier push unreachable by position, so the
            // tracked stack starts over.
            stack.clear();
        } else if (!strcmp(m, "LDA") || !strcmp(m, "TXA") || !strcmp(m, "TYA") || !strcmp(m, "ADC") ||
                   !strcmp(m, "SBC") || !strcmp(m, "AND") || !strcmp(m, "ORA") || !strcmp(m, "EOR") ||
                   (op.mode == M_ACC)) {
            // Any other instruction that writes A, including accumulator-mode shifts (M_ACC) and
            // LDA in a non-immediate mode, makes its value unknown.
            a_val = -1;
        }
        a += n.len;
    }
}

// Advances the seed in place and returns its upper 24 bits; the same starting seed always yields
// the same sequence.
static uint32_t lcg(uint32_t &s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

static bool analyse_once(const XlRom &rom, const XlDesc &d, const std::vector<XlKey> &keys,
                         const std::map<std::pair<int, int>, std::set<uint16_t>> &extra_interp, XlAnalysis &out,
                         std::string &err) {
    // Resets out completely, so the second call that xl_analyse makes starts from no entries,
    // nodes or cross targets. The rest builds the functions, their windows and interpreter sets,
    // the seed entries, then the fixed point of walks.
    out = XlAnalysis();
    // The functions to build.
    if (d.present) {
        for (const XlFunctionDef &fd : d.functions) {
            // Each function must name a bank the ROM has; the first one that does not ends the
            // analysis, with err set and false returned.
            if (fd.bank >= rom.banks) {
                err = "function " + fd.name + " names bank " + std::to_string(fd.bank) + ", the ROM has " +
                      std::to_string(rom.banks);
                return false;
            }
            XlFn f;
            f.bank = fd.bank;
            f.window = fd.window;
            f.name = fd.name;
            out.fns.push_back(f);
        }
    } else {
        // Without a description, each bank is built for each window xl_window_banks gives it, then
        // sorted by bank*2 + window, the row index of game_bank_functions in xl_generate_config.
        // Names follow from bank and window, e.g. bank 3 in window 1 is run_bank3_w1.
        for (int w = 0; w < 2; w++)
            for (int b : xl_window_banks(rom, w)) {
                XlFn f;
                f.bank = b;
                f.window = w;
                out.fns.push_back(f);
            }
        std::sort(out.fns.begin(), out.fns.end(),
                  [](const XlFn &x, const XlFn &y) { return x.bank * 2 + x.window < y.bank * 2 + y.window; });
        for (XlFn &f : out.fns) f.name = "run_bank" + std::to_string(f.bank) + "_w" + std::to_string(f.window);
    }
    // Linear search; returns the first function with that bank and window, or nullptr.
    auto find_fn = [&](int bank, int window) -> XlFn * {
        for (XlFn &f : out.fns)
            if (f.bank == bank && f.window == window) return &f;
        return nullptr;
    };
    for (XlFn &f : out.fns) {
        // Window 0 spans $8000-$BFFF and window 1 spans $C000-$FFFF.
        f.lo = (uint16_t)(0x8000 + 0x4000 * f.window);
        f.hi = (uint16_t)(f.lo + 0x3FFF);
        // The addresses left to the interpreter are fixed here, before any decode, since decode
        // folds interp into each node's ok once and caches it.
        for (auto &bi : d.interpret)
            if (bi.first == f.bank && in_window(f, bi.second)) f.interp.insert(bi.second);
        auto ex = extra_interp.find({f.bank, f.window});
        if (ex != extra_interp.end()) f.interp.insert(ex->second.begin(), ex->second.end());
    }

    Ctx c{rom, d, out};
    // Seeds: the description's entries and hooks, or the vectors.
    for (const XlKey &k : d.entries) {
        // Bit 14 of the address picks the window: $8000-$BFFF gives 0 and $C000-$FFFF gives 1. An
        // entry without a matching function is an error, while a patch or marker below is simply
        // skipped.
        XlFn *f = find_fn(k.bank, (k.addr >> 14) & 1);
        if (!f) {
            err = "entry " + h4(k.addr) + " of bank " + std::to_string(k.bank) + " names no function";
            return false;
        }
        add_entry(*f, k.addr, f->src_outside, c);
    }
    // Hooks must start a dispatchable block, since xl_generate_function emits hook code only at
    // entries.
    for (const XlPatch &p : d.patches)
        if (XlFn *f = find_fn(p.bank, (p.pc >> 14) & 1)) add_entry(*f, p.pc, f->src_outside, c);
    for (const XlMarker &m : d.markers)
        if (XlFn *f = find_fn(m.bank, (m.pc >> 14) & 1)) add_entry(*f, m.pc, f->src_outside, c);
    // Without a description, the seeds are the CPU vectors at $FFFA-$FFFF: the last six bytes of
    // each bank seen in window 1 (offset $3FFA), read as three little-endian addresses. A vector
    // pointing into window 0 goes through cross.
    if (!d.present) {
        for (size_t fi = 0; fi < out.fns.size(); fi++) {
            XlFn &f = out.fns[fi];
            if (f.window != 1) continue;
            const uint8_t *v = rom.prg.data() + (size_t)f.bank * 16384 + 0x3FFA;
            for (int k = 0; k < 3; k++) {
                uint16_t t = (uint16_t)(v[2 * k] | (v[2 * k + 1] << 8));
                if (in_window(f, t)) add_entry(f, t, f.src_outside, c);
                else cross(c, (int)fi, t);
            }
        }
    }
    // Trace keys: an entry only of a function that is built, and only where
    // the code at that address is translated.
    for (const XlKey &k : keys) {
        // The key as reported; e.g. bank 3, $C123 gives "03:C123".
        std::string key = fmt("%02X:%04X", k.bank, k.addr);
        if (k.addr < 0x8000) {
            out.unused_keys.push_back(key + " below $8000");
            continue;
        }
        int w = (k.addr >> 14) & 1;
        XlFn *f = find_fn(k.bank, w);
        if (!f) {
            out.unused_keys.push_back(key + " (bank " + std::to_string(k.bank) + " has no function for window " +
                                      std::to_string(w) + ")");
            continue;
        }
        // A window-0 address listed in the description's targets is translated only in the banks
        // listed for it; in any other bank, a trace key there is refused.
        if (w == 0 && d.targets.count(k.addr)) {
            const std::vector<int> &banks = d.targets.at(k.addr);
            if (std::find(banks.begin(), banks.end(), k.bank) == banks.end()) {
                out.unused_keys.push_back(key + " (left to the interpreter in this bank)");
                continue;
            }
        }
        // Decoded now, so that a key on an illegal, interpreted or window-crossing instruction
        // becomes no entry; the node stays cached for the walk.
        const XlNode &n = decode(*f, rom, k.addr);
        if (!n.ok) {
            out.unused_keys.push_back(key + " (code there is left to the interpreter)");
            continue;
        }
        // src_trace marks the entry for the report. The entry figures count it as outside unless
        // code also names it.
        f->src_trace.insert(k.addr);
        add_entry(*f, k.addr, f->src_outside, c);
    }

    // Walk until no function gains an entry.
    std::map<uint16_t, std::set<int>> applied;
    // Runs to a fixed point: each round walks every entry and continuation not yet walked, then
    // hands cross targets to the functions of their window. A round that adds nothing ends the
    // loop, and the loop must end because entries and continuations are addresses inside finite
    // windows.
    do {
        c.changed = false;
        for (size_t fi = 0; fi < out.fns.size(); fi++) {
            std::vector<uint16_t> starts;
            for (uint16_t e : out.fns[fi].entries)
                if (!out.fns[fi].walked.count(e)) starts.push_back(e);
            for (uint16_t e : out.fns[fi].cont)
                if (!out.fns[fi].walked.count(e)) starts.push_back(e);
            for (uint16_t s : starts) {
                // Marked before the walk, so an entry that this same walk finds again is not
                // started a second time.
                out.fns[fi].walked.insert(s);
                walk(c, (int)fi, s);
            }
        }
        for (auto &ct : out.cross) {
            uint16_t t = ct.first;
            int w = (t >> 14) & 1;
            // When the description lists the target, only the banks it names receive it; otherwise
            // every function of that window does.
            auto listed = d.targets.find(t);
            for (size_t fi = 0; fi < out.fns.size(); fi++) {
                XlFn &f = out.fns[fi];
                if (f.window != w) continue;
                if (listed != d.targets.end() &&
                    std::find(listed->second.begin(), listed->second.end(), f.bank) == listed->second.end())
                    continue;
                // Named only by the function itself (a return address pushed
                // for the other window) is no other-window target.
                bool from_other = false;
                for (int caller : ct.second) from_other = from_other || out.fns[caller].window != w;
                if (!from_other) continue;
                // src_other records that code of another window names this entry.
                if (applied[t].insert((int)fi).second) add_entry(f, t, f.src_other, c);
            }
        }
    } while (c.changed);
    return true;
}

// Runs the analysis once. When drop_permille is positive, it runs it again with randomly chosen
// reached instructions added to interp, and the second result replaces the first.
bool xl_analyse(const XlRom &rom, const XlDesc &d, const std::vector<XlKey> &keys, uint32_t drop_seed,
                int drop_permille, XlAnalysis &out, std::string &err) {
    std::map<std::pair<int, int>, std::set<uint16_t>> extra;
    if (!analyse_once(rom, d, keys, extra, out, err)) return false;
    if (drop_permille <= 0) return true;
    // Hand some instructions to the interpreter at random, so that the run
    // moves between translated code and the interpreter at many places.
    uint32_t s = drop_seed * 2654435761u + 1;
    // Each reached instruction is chosen when the next value mod 1000 is below drop_permille; with
    // 25, about 2.5% of them are chosen. The seed comes from drop_seed alone, so the same seed and
    // ROM drop the same set.
    for (const XlFn &f : out.fns)
        for (uint16_t a : f.reach)
            if ((int)(lcg(s) % 1000) < drop_permille) extra[{f.bank, f.window}].insert(a);
    return analyse_once(rom, d, keys, extra, out, err);
}

// ---------------------------------------------------------------------------
// Code generation
// ---------------------------------------------------------------------------

enum Cls { C_RAM, C_IO, C_ROM };
// Masked to 16 bits first, so an indexed address that wraps is classed where it lands: $10005 is
// RAM. Below $2000 is RAM, $2000-$7FFF goes to the bus, and $8000 up is ROM.
static Cls cls(uint32_t a) {
    a &= 0xFFFF;
    return a < 0x2000 ? C_RAM : (a < 0x8000 ? C_IO : C_ROM);
}

// What the 256 addresses base+0 to base+255 of an indexed access can touch, with X or Y unknown at
// translation.
struct Range {
    bool ram = false, io = false, rom = false;
    bool one_page = false;  // ROM only, one 8 KiB page, no wrap
};

static Range range_of(uint16_t base) {
    Range r;
    for (int k = 0; k < 256; k++) {
        Cls c = cls((uint32_t)base + k);
        r.ram |= c == C_RAM;
        r.io |= c == C_IO;
        r.rom |= c == C_ROM;
    }
    // One page means all in ROM, no wrap past $FFFF, and base and base+255 in the same 8 KiB page.
    // E.g. $C000 gives pages 6 and 6, one page; $9F80 gives 4 and 5, so reads go through xl_rom.
    r.one_page = r.rom && !r.ram && !r.io && (uint32_t)base + 255 <= 0xFFFF && (base >> 13) == ((base + 255) >> 13);
    return r;
}

// The state of emitting one function's body into out. pending holds cycles of emitted instructions
// not yet added to cpu->cycles; it is flushed before any bus call, label or transfer, so code
// outside the function sees an exact count. Labels are written as markers, and only those in
// used_labels survive.
struct Gen {
    const XlRom &rom;
    const XlDesc &d;
    const XlFn &f;
    XlStats &st;
    std::string out;
    int pending = 0;
    std::set<std::string> used_labels;
    std::set<uint16_t> exit_labels;  // untranslated entries reached by a transfer
    // The address emitted right after the current instruction, valid when has_next; a transfer to
    // it needs no goto.
    uint16_t next_emitted = 0;
    bool has_next = false;
    // Figures.
    std::map<uint16_t, int> reads_fixed, writes_fixed;
    std::vector<std::string> reads_computed, writes_indexed;
    int rechecks = 0, budget_own = 0, budget_other = 0, budget_computed = 0, handovers = 0, jmp_ind = 0;
    std::set<uint16_t> own_targets;
    std::vector<std::string> hooks;
    std::vector<std::pair<uint16_t, uint16_t>> recheck_sites;  // write instruction, resume address
};

static void line(Gen &g, const std::string &s) {
    g.out += "    ";
    g.out += s;
    g.out += "\n";
}

static std::string lab(uint16_t a) { return fmt("L_%04X", a); }

// Every goto records its label, so that the label's marker is kept.
static void go(Gen &g, const std::string &label) {
    g.used_labels.insert(label);
    line(g, "goto " + label + ";");
}

// Charges the pending cycles plus extra, with dyn as a run-time term: pending 5, extra 4 and dyn
// "((0x80 + cpu->x) >> 8)" give "cpu->cycles += 9 + ((0x80 + cpu->x) >> 8);". Writes nothing when
// there is nothing to add.
static void flush(Gen &g, int extra = 0, const std::string &dyn = "") {
    int n = g.pending + extra;
    g.pending = 0;
    if (n == 0 && dyn.empty()) return;
    std::string s = fmt("cpu->cycles += %d", n);
    if (!dyn.empty()) s += " + " + dyn;
    line(g, s + ";");
}

// Emitted after a write that may reach the mapper. If the window no longer holds this bank, the
// generated code stores resume, the address after the writing instruction, as pc and returns
// BANK_REDISPATCH. Each site is kept as a write/resume pair for the recheck_sites figure that
// xl_report matches against serial loads.
static void recheck(Gen &g, uint16_t insn, uint16_t resume) {
    g.rechecks++;
    g.recheck_sites.push_back({insn, resume});
    line(g, fmt("if (zivek_memory.prg_bank[%d] != %d) { cpu->pc = 0x%04X; return BANK_REDISPATCH; }", g.f.window,
                g.f.bank, resume));
}

// Constant successor T after the block end's cycles have been added.
static void transfer_const(Gen &g, uint16_t t, bool may_fall) {
    // In the own window, the budget is checked before the jump; when the budget is spent and
    // zivek_yield returns nonzero, the code restarts at loop_head. A target without translated
    // code gets an exit label that returns BANK_INTERPRET. The goto is left out only when falling
    // through reaches the target anyway.
    if (in_window(g.f, t)) {
        g.budget_own++;
        g.own_targets.insert(t);
        g.used_labels.insert("loop_head");
        line(g, fmt("if (cpu->cycles >= cpu->budget && zivek_yield(cpu, 0x%04X)) goto loop_head;", t));
        bool translated = g.f.reach.count(t) != 0;
        if (!translated) g.exit_labels.insert(t);
        if (!(may_fall && translated && g.has_next && g.next_emitted == t)) go(g, lab(t));
    } else {
        // Another window: pc is set and the code goes to loop_head, whose switch has no case
        // there, so its default returns BANK_REDISPATCH.
        g.budget_other++;
        line(g, fmt("cpu->pc = 0x%04X;", t));
        line(g, fmt("if (cpu->cycles >= cpu->budget) zivek_yield(cpu, 0x%04X);", t));
        go(g, "loop_head");
    }
}

// Straight-line code reaching `next`.
static void fall(Gen &g, uint32_t next) {
    // Masked, so an instruction ending at $FFFF continues at $0000, which lies in no window and
    // goes to the run loop.
    next &= 0xFFFF;
    bool translated = in_window(g.f, next) && g.f.reach.count((uint16_t)next);
    if (translated) {
        // The next instruction is emitted right below: its cycles stay pending, and
        // xl_generate_function flushes them before that instruction's label.
        if (g.has_next && g.next_emitted == next) return;
        flush(g);
        go(g, lab((uint16_t)next));
        return;
    }
    // Untranslated code or another window: the run loop takes it from here.
    flush(g);
    // Handed over: loop_head dispatches on pc, where an untranslated address of this window ends
    // in BANK_INTERPRET and one of another window in BANK_REDISPATCH.
    g.handovers++;
    line(g, fmt("cpu->pc = 0x%04X;", (unsigned)next));
    go(g, "loop_head");
}

// The page index is bits 13-14 and the offset is the low 13 bits: $C123 reads prg_page[2][0x0123]
// and $E000 reads prg_page[3][0x0000].
static std::string rom_at(uint16_t a) {
    return fmt("zivek_memory.prg_page[%d][0x%04X]", (a >> 13) & 3, a & 0x1FFF);
}

// Operand of a reading instruction: code before it, the expression, the
// page-cross term, and whether it may call the bus.
struct Operand {
    std::string pre, expr, dyn;
    bool calls = false;
};

// Zero-page forms wrap inside page zero through the uint8_t cast, e.g. $F0 + X=$20 reads
// ram[0x10]. RAM addresses are reduced to the 2 KiB array by & 0x7FF, so mirrors map together:
// $0812 reads ram[0x012].
static Operand read_operand(Gen &g, const XlNode &n) {
    const XlOp &op = xl_op(n.op);
    Operand o;
    uint16_t v = n.operand;
    const char *reg = (op.mode == M_ABY || op.mode == M_ZPY) ? "cpu->y" : "cpu->x";
    switch (op.mode) {
    case M_IMM: o.expr = fmt("0x%02X", v & 0xFF); break;
    case M_ZP: o.expr = fmt("ram[0x%02X]", v & 0xFF); break;
    case M_ZPX:
    case M_ZPY: o.expr = fmt("ram[(uint8_t)(0x%02X + %s)]", v & 0xFF, reg); break;
    case M_ABS:
        if (cls(v) == C_RAM) o.expr = fmt("ram[0x%03X]", v & 0x7FF);
        else if (cls(v) == C_ROM) o.expr = rom_at(v);
        else {
            // Only the $2000-$7FFF range calls the bus at a fixed address; these calls are counted
            // per address in reads_fixed.
            o.expr = fmt("zivek_bus_read(0x%04X)", v);
            o.calls = true;
            g.reads_fixed[v]++;
        }
        break;
    case M_ABX:
    case M_ABY: {
        Range r = range_of(v);
        std::string ea = fmt("(uint16_t)(0x%04X + %s)", v, reg);
        // The page-cross cycle is 1 when the low byte plus the index carries, e.g. $12F0 with
        // X=$20 gives ($F0+$20)>>8 = 1. With a low byte of 0, no index can carry, so the term is
        // left out.
        if ((v & 0xFF) != 0) o.dyn = fmt("((0x%02X + %s) >> 8)", v & 0xFF, reg);
        // Picks the access that covers all 256 addresses: plain RAM, one ROM page, xl_rom across
        // pages, the bus for I/O only, and zivek_read when classes mix.
        if (r.ram && !r.io && !r.rom) o.expr = "ram[" + ea + " & 0x7FF]";
        else if (r.rom && !r.ram && !r.io)
            o.expr = r.one_page ? fmt("zivek_memory.prg_page[%d][", (v >> 13) & 3) + ea + " & 0x1FFF]"
                                : "xl_rom(" + ea + ")";
        else {
            o.expr = (r.io && !r.ram && !r.rom ? "zivek_bus_read(" : "zivek_read(") + ea + ")";
            o.calls = true;
            g.reads_computed.push_back(h4(v) + (op.mode == M_ABX ? " + X" : " + Y"));
        }
        break;
    }
    case M_INX:
        // (zp,X): the pointer's zero-page address wraps within page zero before xl_zp_pointer
        // reads it. The target is unknown at translation, so the read always goes through
        // zivek_read.
        o.pre = fmt("uint16_t ea = xl_zp_pointer((uint8_t)(0x%02X + cpu->x));", v & 0xFF);
        o.expr = "zivek_read(ea)";
        o.calls = true;
        g.reads_computed.push_back(fmt("($%02X,X)", v & 0xFF));
        break;
    case M_INY:
        // (zp),Y: the page-cross term uses the pointer's low byte plus Y, known only at run time.
        // pre declares base and ea, so the caller wraps it in a block.
        o.pre = fmt("uint16_t base = xl_zp_pointer(0x%02X); uint16_t ea = (uint16_t)(base + cpu->y);", v & 0xFF);
        o.dyn = "(((base & 0xFF) + cpu->y) >> 8)";
        o.expr = "zivek_read(ea)";
        o.calls = true;
        g.reads_computed.push_back(fmt("($%02X),Y", v & 0xFF));
        break;
    default: break;
    }
    return o;
}

// Anything not matched becomes BIT, so callers must pass only the twelve mnemonics emit_insn lists
// for reading instructions.
static std::string alu(const char *m, const std::string &x) {
    if (!strcmp(m, "LDA")) return "xl_nz(cpu, cpu->a = " + x + ");";
    if (!strcmp(m, "LDX")) return "xl_nz(cpu, cpu->x = " + x + ");";
    if (!strcmp(m, "LDY")) return "xl_nz(cpu, cpu->y = " + x + ");";
    if (!strcmp(m, "ORA")) return "xl_nz(cpu, cpu->a |= " + x + ");";
    if (!strcmp(m, "AND")) return "xl_nz(cpu, cpu->a &= " + x + ");";
    if (!strcmp(m, "EOR")) return "xl_nz(cpu, cpu->a ^= " + x + ");";
    if (!strcmp(m, "ADC")) return "xl_adc(cpu, " + x + ");";
    if (!strcmp(m, "SBC")) return "xl_sbc(cpu, " + x + ");";
    if (!strcmp(m, "CMP")) return "xl_cmp(cpu, cpu->a, " + x + ");";
    if (!strcmp(m, "CPX")) return "xl_cmp(cpu, cpu->x, " + x + ");";
    if (!strcmp(m, "CPY")) return "xl_cmp(cpu, cpu->y, " + x + ");";
    return "xl_bit(cpu, " + x + ");";
}

static bool one_of(const char *m, std::initializer_list<const char *> list) {
    for (const char *x : list)
        if (!strcmp(m, x)) return true;
    return false;
}

// Markers set bit i of zivek_state_marker_bits, i being the marker's index in the description. The
// patches at this address form one if / else-if chain on their cheat values, so only the first
// patch whose cheat value is nonzero runs. Called only for entries, which is why analyse_once
// seeds every hook address as an entry.
static void emit_hooks(Gen &g, uint16_t a) {
    for (size_t i = 0; i < g.d.markers.size(); i++) {
        const XlMarker &mk = g.d.markers[i];
        if (mk.bank != g.f.bank || mk.pc != a) continue;
        line(g, fmt("zivek_state_marker_bits |= 0x%Xu;  // marker %d \"%s\"", 1u << i, (int)i, mk.name.c_str()));
        g.hooks.push_back(fmt("marker %d %s at %s", (int)i, mk.name.c_str(), h4(a).c_str()));
    }
    bool first = true;
    for (size_t i = 0; i < g.d.patches.size(); i++) {
        const XlPatch &p = g.d.patches[i];
        if (p.bank != g.f.bank || p.pc != a) continue;
        const XlCheat &ch = g.d.cheats[p.cheat];
        const char *kind = p.kind == 3 ? "set_ram" : (p.kind == 2 ? "skip" : "return");
        g.hooks.push_back(fmt("patch %d %s %s at %s", (int)i, ch.id.c_str(), kind, h4(a).c_str()));
        line(g, fmt("%sif (uint8_t hv = zivek_cheat_values[%d]) {  // patch %d, %s", first ? "" : "else ",
                    p.cheat, (int)i, ch.id.c_str()));
        first = false;
        // set_ram: hv is a 1-based option index, checked against option_count before
        // option_values[hv - 1] is written to each RAM address. With a guard, nothing is written
        // while the first RAM byte holds the guard value. The hooked instruction then runs as
        // usual.
        if (p.kind == 3) {
            std::string cond = fmt("hv <= game_cheats[%d].option_count", p.cheat);
            if (p.guard >= 0 && !p.ram.empty()) cond += fmt(" && ram[0x%03X] != 0x%02X", p.ram[0] & 0x7FF, p.guard);
            if (!p.ram.empty()) {
                line(g, "    if (" + cond + ") {");
                line(g, fmt("        uint8_t ov = game_cheats[%d].option_values[hv - 1];", p.cheat));
                for (uint16_t r : p.ram) line(g, fmt("        ram[0x%03X] = ov;", r & 0x7FF));
                line(g, "    }");
            } else {
                line(g, "    (void)hv;");
            }
        } else if (p.kind == 2) {
            // skip: charges the patch's cycles and jumps over its p.length bytes, so the hooked
            // instruction never runs; the code past it was walked as a continuation.
            line(g, "    (void)hv;");
            line(g, fmt("    cpu->cycles += %d;", p.cycles));
            uint32_t next = (uint32_t)a + p.length;
            if (in_window(g.f, next) && g.f.reach.count((uint16_t)next)) {
                // Extra indent, so the goto lines up inside the if block; go adds the usual four
                // spaces.
                g.out += "    ";
                go(g, lab((uint16_t)next));
            } else {
                line(g, fmt("    cpu->pc = 0x%04X;", (unsigned)(next & 0xFFFF)));
                g.out += "    ";
                go(g, "loop_head");
            }
        } else {
            // return: pulls a return address as RTS would, charges 6 cycles and leaves through
            // loop_head; the hooked instruction does not run.
            line(g, "    (void)hv;");
            line(g, "    cpu->cycles += 6;");
            line(g, "    uint8_t lo = xl_pull(cpu);");
            line(g, "    uint8_t hi = xl_pull(cpu);");
            line(g, "    uint16_t t = (uint16_t)(((hi << 8) | lo) + 1);");
            line(g, "    cpu->pc = t;");
            line(g, "    if (cpu->cycles >= cpu->budget) zivek_yield(cpu, t);");
            g.out += "    ";
            go(g, "loop_head");
        }
        line(g, "}");
    }
}

// RAM and zero-page writes only add to pending. Any other write first charges pending plus this
// instruction's cycles, so the bus sees a count that includes it. A write that may land in
// $8000-$FFFF is followed by a bank re-check, since a mapper write there can change prg_bank.
static void emit_store(Gen &g, const XlNode &n, const std::string &val) {
    const XlOp &op = xl_op(n.op);
    uint16_t v = n.operand;
    uint16_t next = (uint16_t)(n.addr + n.len);
    const char *reg = (op.mode == M_ABY || op.mode == M_ZPY) ? "cpu->y" : "cpu->x";
    switch (op.mode) {
    case M_ZP:
        g.pending += op.cycles;
        line(g, fmt("ram[0x%02X] = %s;", v & 0xFF, val.c_str()));
        break;
    case M_ZPX:
    case M_ZPY:
        g.pending += op.cycles;
        line(g, fmt("ram[(uint8_t)(0x%02X + %s)] = %s;", v & 0xFF, reg, val.c_str()));
        break;
    case M_ABS:
        if (cls(v) == C_RAM) {
            g.pending += op.cycles;
            line(g, fmt("ram[0x%03X] = %s;", v & 0x7FF, val.c_str()));
        } else {
            flush(g, op.cycles);
            g.writes_fixed[v]++;
            line(g, fmt("zivek_bus_write(0x%04X, %s);", v, val.c_str()));
            if (cls(v) == C_ROM) recheck(g, n.addr, next);
        }
        break;
    case M_ABX:
    case M_ABY: {
        Range r = range_of(v);
        std::string ea = fmt("(uint16_t)(0x%04X + %s)", v, reg);
        if (r.ram && !r.io && !r.rom) {
            g.pending += op.cycles;
            line(g, "ram[" + ea + " & 0x7FF] = " + val + ";");
        } else {
            flush(g, op.cycles);
            g.writes_indexed.push_back(h4(v) + (op.mode == M_ABX ? " + X" : " + Y"));
            line(g, std::string(r.ram ? "zivek_write(" : "zivek_bus_write(") + ea + ", " + val + ");");
            if (r.rom) recheck(g, n.addr, next);
        }
        break;
    }
    case M_INX:
    case M_INY:
        // Through a pointer, the target is unknown at translation, so the write always goes
        // through zivek_write and is always re-checked. Stores carry no page-cross term: op.cycles
        // is charged as is.
        line(g, "{");
        if (op.mode == M_INX) line(g, fmt("    uint16_t ea = xl_zp_pointer((uint8_t)(0x%02X + cpu->x));", v & 0xFF));
        else line(g, fmt("    uint16_t ea = (uint16_t)(xl_zp_pointer(0x%02X) + cpu->y);", v & 0xFF));
        g.out += "    ";
        flush(g, op.cycles);
        line(g, "    zivek_write(ea, " + val + ");");
        line(g, "}");
        g.writes_indexed.push_back(op.mode == M_INX ? fmt("through ($%02X,X)", v & 0xFF) : fmt("through ($%02X),Y", v & 0xFF));
        recheck(g, n.addr, next);
        break;
    default: break;
    }
}

// The read-modify-write forms. Outside RAM, the code writes the old value and then the result, as
// the 6502 does, so a mapper sees both writes; writes_fixed counts 2 per instruction.
static void emit_rmw(Gen &g, const XlNode &n, const char *fn) {
    const XlOp &op = xl_op(n.op);
    uint16_t v = n.operand;
    uint16_t next = (uint16_t)(n.addr + n.len);
    switch (op.mode) {
    case M_ACC:
        g.pending += op.cycles;
        line(g, fmt("cpu->a = %s(cpu, cpu->a);", fn));
        break;
    case M_ZP:
        g.pending += op.cycles;
        line(g, fmt("ram[0x%02X] = %s(cpu, ram[0x%02X]);", v & 0xFF, fn, v & 0xFF));
        break;
    case M_ZPX:
        g.pending += op.cycles;
        line(g, fmt("{ uint8_t *p = &ram[(uint8_t)(0x%02X + cpu->x)]; *p = %s(cpu, *p); }", v & 0xFF, fn));
        break;
    case M_ABS:
        if (cls(v) == C_RAM) {
            g.pending += op.cycles;
            line(g, fmt("ram[0x%03X] = %s(cpu, ram[0x%03X]);", v & 0x7FF, fn, v & 0x7FF));
        } else {
            flush(g, op.cycles);
            // In ROM, the old value comes straight from the page, and only the two writes reach
            // the bus.
            std::string old = cls(v) == C_ROM ? rom_at(v) : fmt("zivek_bus_read(0x%04X)", v);
            if (cls(v) == C_IO) g.reads_fixed[v]++;
            g.writes_fixed[v] += 2;
            line(g, "{");
            line(g, "    uint8_t old = " + old + ";");
            line(g, fmt("    uint8_t r = %s(cpu, old);", fn));
            line(g, fmt("    zivek_bus_write(0x%04X, old);", v));
            line(g, fmt("    zivek_bus_write(0x%04X, r);", v));
            line(g, "}");
            if (cls(v) == C_ROM) recheck(g, n.addr, next);
        }
        break;
    case M_ABX: {
        Range r = range_of(v);
        std::string ea = fmt("(uint16_t)(0x%04X + cpu->x)", v);
        if (r.ram && !r.io && !r.rom) {
            g.pending += op.cycles;
            line(g, fmt("{ uint8_t *p = &ram[%s & 0x7FF]; *p = %s(cpu, *p); }", ea.c_str(), fn));
            break;
        }
        flush(g, op.cycles);
        g.writes_indexed.push_back(h4(v) + " + X");
        line(g, "{");
        line(g, "    uint16_t ea = " + ea + ";");
        std::string ind = "    ";
        // A range mixing RAM with other space is tested at run time: addresses below $2000 change
        // RAM in place, with no bus write at all.
        if (r.ram) {
            line(g, fmt("    if (ea < 0x2000) { uint8_t *p = &ram[ea & 0x7FF]; *p = %s(cpu, *p); } else {", fn));
            ind = "        ";
        }
        line(g, ind + "uint8_t old = zivek_read(ea);");
        line(g, ind + fmt("uint8_t r = %s(cpu, old);", fn));
        line(g, ind + "zivek_bus_write(ea, old);");
        line(g, ind + "zivek_bus_write(ea, r);");
        if (r.ram) line(g, "    }");
        line(g, "}");
        if (r.rom) recheck(g, n.addr, next);
        break;
    }
    default: break;
    }
}

// Reads one byte of an indirect JMP's pointer into a local named var, by the class of the address.
static void emit_jmp_ind_read(Gen &g, const char *var, uint16_t a) {
    if (cls(a) == C_RAM) line(g, fmt("uint8_t %s = ram[0x%03X];", var, a & 0x7FF));
    else if (cls(a) == C_ROM) line(g, fmt("uint8_t %s = %s;", var, rom_at(a).c_str()));
    else {
        g.reads_fixed[a]++;
        line(g, fmt("uint8_t %s = zivek_bus_read(0x%04X);", var, a));
    }
}

static void emit_insn(Gen &g, const XlNode &n) {
    const XlOp &op = xl_op(n.op);
    const char *m = op.m;
    uint16_t v = n.operand;
    uint32_t next = (uint32_t)n.addr + n.len;
    line(g, fmt("// %04X %s", n.addr, m));

    if (op.mode == M_REL) {
        uint16_t nx = (uint16_t)(n.addr + 2);
        uint16_t t = (uint16_t)(nx + (int8_t)(v & 0xFF));
        // A taken branch costs 3 cycles, or 4 when the target lies on another page than the next
        // instruction: at $80FD with offset +5, nx is $80FF and t is $8104, so 4. Not taken costs
        // 2. The pending cycles p are charged on each path separately.
        int taken = ((t ^ nx) & 0xFF00) ? 4 : 3;
        const char *cond = "";
        if (!strcmp(m, "BPL")) cond = "!cpu->n";
        else if (!strcmp(m, "BMI")) cond = "cpu->n";
        else if (!strcmp(m, "BVC")) cond = "!cpu->v";
        else if (!strcmp(m, "BVS")) cond = "cpu->v";
        else if (!strcmp(m, "BCC")) cond = "!cpu->c";
        else if (!strcmp(m, "BCS")) cond = "cpu->c";
        else if (!strcmp(m, "BNE")) cond = "!cpu->z";
        else cond = "cpu->z";
        int p = g.pending;
        g.pending = 0;
        line(g, fmt("if (%s) {", cond));
        line(g, fmt("cpu->cycles += %d;", p + taken));
        // may_fall is false inside the if block: falling out of it would run the not-taken code,
        // so the taken path always needs its goto.
        transfer_const(g, t, false);
        line(g, "}");
        line(g, fmt("cpu->cycles += %d;", p + 2));
        transfer_const(g, nx, true);
        return;
    }
    if (!strcmp(m, "JMP") && op.mode == M_ABS) {
        flush(g, 3);
        transfer_const(g, v, true);
        return;
    }
    if (!strcmp(m, "JSR")) {
        // The 6502 pushes the address of the JSR's last byte, high byte first; RTS adds 1, which
        // is why walk enters the return at n.addr + 3.
        uint16_t ret = (uint16_t)(n.addr + 2);
        flush(g, 6);
        line(g, fmt("xl_push(cpu, 0x%02X);", ret >> 8));
        line(g, fmt("xl_push(cpu, 0x%02X);", ret & 0xFF));
        transfer_const(g, v, true);
        return;
    }
    if (!strcmp(m, "RTS")) {
        flush(g, 6);
        line(g, "{");
        line(g, "    uint8_t lo = xl_pull(cpu);");
        line(g, "    uint8_t hi = xl_pull(cpu);");
        // RTS resumes one past the pulled address; RTI below uses the pulled address as it stands.
        line(g, "    cpu->pc = (uint16_t)(((hi << 8) | lo) + 1);");
        line(g, "}");
        g.budget_computed++;
        line(g, "if (cpu->cycles >= cpu->budget) zivek_yield(cpu, cpu->pc);");
        go(g, "loop_head");
        return;
    }
    if (!strcmp(m, "RTI")) {
        flush(g, 6);
        line(g, "{");
        line(g, "    xl_unpack(cpu, xl_pull(cpu));");
        line(g, "    uint8_t lo = xl_pull(cpu);");
        line(g, "    uint8_t hi = xl_pull(cpu);");
        line(g, "    cpu->pc = (uint16_t)((hi << 8) | lo);");
        line(g, "}");
        g.budget_computed++;
        line(g, "if (cpu->cycles >= cpu->budget) zivek_yield(cpu, cpu->pc);");
        go(g, "loop_head");
        return;
    }
    if (!strcmp(m, "JMP")) {
        g.jmp_ind++;
        flush(g, 5);
        line(g, "{");
        g.out += "    ";
        emit_jmp_ind_read(g, "lo", v);
        g.out += "    ";
        // The high byte is read from the same page as the low byte, as the 6502 does: JMP ($12FF)
        // reads $12FF and then $1200.
        emit_jmp_ind_read(g, "hi", (uint16_t)((v & 0xFF00) | ((v + 1) & 0xFF)));
        line(g, "    cpu->pc = (uint16_t)((hi << 8) | lo);");
        line(g, "}");
        g.budget_computed++;
        line(g, "if (cpu->cycles >= cpu->budget) zivek_yield(cpu, cpu->pc);");
        go(g, "loop_head");
        return;
    }
    if (!strcmp(m, "BRK")) {
        // BRK pushes the address two past itself, then the status, sets I, and takes the vector at
        // $FFFE-$FFFF, read through page 3 at offset $1FFE.
        uint16_t ret = (uint16_t)(n.addr + 2);
        flush(g, 7);
        line(g, fmt("xl_push(cpu, 0x%02X);", ret >> 8));
        line(g, fmt("xl_push(cpu, 0x%02X);", ret & 0xFF));
        line(g, "xl_push(cpu, xl_pack(cpu));");
        line(g, "cpu->i = 1;");
        line(g, "cpu->pc = (uint16_t)(zivek_memory.prg_page[3][0x1FFE] | (zivek_memory.prg_page[3][0x1FFF] << 8));");
        g.budget_computed++;
        line(g, "if (cpu->cycles >= cpu->budget) zivek_yield(cpu, cpu->pc);");
        go(g, "loop_head");
        return;
    }

    if (one_of(m, {"LDA", "LDX", "LDY", "ORA", "AND", "EOR", "ADC", "SBC", "CMP", "CPX", "CPY", "BIT"})) {
        Operand o = read_operand(g, n);
        // A bus call or a page-cross term needs the pending cycles, and the term, charged before
        // the read so the bus sees them; pre may declare locals, hence the braces.
        if (o.calls || !o.dyn.empty()) {
            line(g, "{");
            if (!o.pre.empty()) line(g, "    " + o.pre);
            g.out += "    ";
            flush(g, op.cycles, o.dyn);
            line(g, "    " + alu(m, o.expr));
            line(g, "}");
        } else {
            g.pending += op.cycles;
            line(g, alu(m, o.expr));
        }
    } else if (one_of(m, {"STA", "STX", "STY"})) {
        emit_store(g, n, !strcmp(m, "STA") ? "cpu->a" : (!strcmp(m, "STX") ? "cpu->x" : "cpu->y"));
    } else if (one_of(m, {"ASL", "LSR", "ROL", "ROR", "INC", "DEC"})) {
        const char *fn = !strcmp(m, "ASL") ? "xl_asl" : !strcmp(m, "LSR") ? "xl_lsr" : !strcmp(m, "ROL") ? "xl_rol"
                         : !strcmp(m, "ROR") ? "xl_ror" : !strcmp(m, "INC") ? "xl_inc" : "xl_dec";
        emit_rmw(g, n, fn);
    } else {
        // Single-byte instructions only add to pending. NOP, whose code is empty, emits no line at
        // all but is still charged.
        g.pending += op.cycles;
        static const struct {
            const char *m, *code;
        } simple[] = {
            {"INX", "xl_nz(cpu, ++cpu->x);"}, {"INY", "xl_nz(cpu, ++cpu->y);"},
            {"DEX", "xl_nz(cpu, --cpu->x);"}, {"DEY", "xl_nz(cpu, --cpu->y);"},
            {"TAX", "xl_nz(cpu, cpu->x = cpu->a);"}, {"TAY", "xl_nz(cpu, cpu->y = cpu->a);"},
            {"TXA", "xl_nz(cpu, cpu->a = cpu->x);"}, {"TYA", "xl_nz(cpu, cpu->a = cpu->y);"},
            {"TSX", "xl_nz(cpu, cpu->x = cpu->s);"}, {"TXS", "cpu->s = cpu->x;"},
            {"CLC", "cpu->c = 0;"}, {"SEC", "cpu->c = 1;"}, {"CLI", "cpu->i = 0;"}, {"SEI", "cpu->i = 1;"},
            {"CLD", "cpu->d = 0;"}, {"SED", "cpu->d = 1;"}, {"CLV", "cpu->v = 0;"}, {"NOP", ""},
            {"PHA", "xl_push(cpu, cpu->a);"}, {"PHP", "xl_push(cpu, xl_pack(cpu));"},
            {"PLA", "xl_nz(cpu, cpu->a = xl_pull(cpu));"}, {"PLP", "xl_unpack(cpu, xl_pull(cpu));"},
        };
        for (auto &s : simple)
            if (!strcmp(m, s.m) && s.code[0]) line(g, s.code);
    }
    // Every instruction that does not end its block continues at next.
    fall(g, next);
}

// Gives counts by address in ascending order, e.g. "$2000 x3, $4016 x1", or "none".
static std::string join_counts(const std::map<uint16_t, int> &m) {
    if (m.empty()) return "none";
    std::string s;
    for (auto &kv : m) s += (s.empty() ? "" : ", ") + h4(kv.first) + " x" + std::to_string(kv.second);
    return s;
}

// Counts equal strings and lists them in text order, e.g. two "$0300 + X" give "$0300 + X x2";
// parse_items reads this form back.
static std::string join_list(std::vector<std::string> v) {
    if (v.empty()) return "none";
    std::map<std::string, int> c;
    for (auto &s : v) c[s]++;
    std::string out;
    for (auto &kv : c) out += (out.empty() ? "" : ", ") + kv.first + " x" + std::to_string(kv.second);
    return out;
}

// Continues after the inserted text, so a replacement that contains from is not replaced again and
// the loop ends.
static void replace_all(std::string &s, const std::string &from, const std::string &to) {
    size_t k = 0;
    while ((k = s.find(from, k)) != std::string::npos) {
        s.replace(k, from.size(), to);
        k += to.size();
    }
}

// The function runs on a local copy of the record's registers, flags, pc
// and cycle count (XlRegs of bank_support.h), which the host compiler can
// keep in host registers: a store into RAM through a byte pointer could
// alias the record itself, so each register would otherwise be stored and
// loaded again around every such store. Every call of the bus or the budget
// handler goes through a helper that writes the copy back into the record
// before the call and reads it again after it, and every return writes it
// back, so no register value outlives such a call in the copy alone. The
// stop flag and the budget are read from the record itself.
static std::string with_local_record(std::string out, const std::string &name) {
    // Must match the header xl_generate_function writes exactly, or the local copy is never set
    // up.
    std::string head = "int " + name + "(ZivekCpu *cpu) {\n";
    replace_all(out, head,
                "int " + name + "(ZivekCpu *rec) {\n    XlRegs own;\n    xl_load(&own, rec);\n    XlRegs *const cpu = &own;\n");
    replace_all(out, "cpu->budget", "rec->budget");
    replace_all(out, "cpu->stop", "rec->stop");
    replace_all(out, "zivek_bus_read(", "xl_bus_read(rec, cpu, ");
    replace_all(out, "zivek_bus_write(", "xl_bus_write(rec, cpu, ");
    replace_all(out, "zivek_read(", "xl_read(rec, cpu, ");
    replace_all(out, "zivek_write(", "xl_write(rec, cpu, ");
    replace_all(out, "zivek_yield(cpu, ", "xl_yield(rec, cpu, ");
    replace_all(out, "return BANK_REDISPATCH;", "return xl_leave(rec, cpu, BANK_REDISPATCH);");
    replace_all(out, "return BANK_INTERPRET;", "return xl_leave(rec, cpu, BANK_INTERPRET);");
    // The default case's return spans two replacements: this one opens xl_leave( and the next
    // closes it before the semicolon, giving e.g. default: return xl_leave(rec, cpu, (cpu->pc >>
    // 14) == 3 ? BANK_INTERPRET : BANK_REDISPATCH);
    replace_all(out, "default: return (cpu->pc >> 14)", "default: return xl_leave(rec, cpu, (cpu->pc >> 14)");
    replace_all(out, "? BANK_INTERPRET : BANK_REDISPATCH;", "? BANK_INTERPRET : BANK_REDISPATCH);");
    return out;
}

// Generates the C++ source of one bank function: a dispatch switch on cpu->pc over the entries,
// then each instruction of f.reach under its label, then the exit labels. It also fills
// stats.figures with the counts xl_report prints.
std::string xl_generate_function(const XlRom &rom, const XlDesc &d, const XlFn &f, XlStats &stats) {
    Gen g{rom, d, f, stats, {}, 0, {}, {}, 0, false, {}, {}, {}, {}, 0, 0, 0, 0, 0, 0, {}, {}, {}};
    // Instructions are emitted in ascending address order (f.reach is a set), so a straight-line
    // successor is usually emitted next and is reached without a goto.
    std::vector<uint16_t> order(f.reach.begin(), f.reach.end());
    std::set<uint16_t> entry_set = f.entries;

    std::string body;
    for (size_t k = 0; k < order.size(); k++) {
        uint16_t a = order[k];
        const XlNode &n = f.nodes.at(a);
        g.has_next = k + 1 < order.size();
        g.next_emitted = g.has_next ? order[k + 1] : 0;
        // Every instruction may be a jump target: the label is written
        // below only when something jumps there.
        flush(g);
        // A marker line such as "@@L_8123@@", later replaced by a label or dropped.
        g.out += "@@" + lab(a) + "@@\n";
        if (entry_set.count(a)) emit_hooks(g, a);
        emit_insn(g, n);
    }
    // In-window targets without translated code: each label stores its target as pc and returns
    // BANK_INTERPRET.
    for (uint16_t a : g.exit_labels) {
        g.out += "@@" + lab(a) + "@@\n";
        line(g, fmt("cpu->pc = 0x%04X;", a));
        line(g, "return BANK_INTERPRET;");
    }

    std::string out;
    out += "int " + f.name + "(ZivekCpu *cpu) {\n";
    // ram is declared only when the body uses it.
    if (g.out.find("ram[") != std::string::npos) out += "    uint8_t *const ram = zivek_memory.ram;\n";
    if (g.used_labels.count("loop_head")) out += "loop_head:\n";
    // Each call, and each restart at loop_head, first returns when the stop flag is set or when
    // the window no longer holds this bank.
    out += "    if (cpu->stop) return BANK_REDISPATCH;\n";
    out += fmt("    if (zivek_memory.prg_bank[%d] != %d) return BANK_REDISPATCH;\n", f.window, f.bank);
    out += "    switch (cpu->pc) {\n";
    int interp_exits = 0;
    // Entries with translated code jump to their labels; an entry whose instruction was not
    // translated returns BANK_INTERPRET and counts as an interpret exit.
    for (uint16_t e : f.entries) {
        if (f.reach.count(e)) {
            out += fmt("    case 0x%04X: goto L_%04X;\n", e, e);
            g.used_labels.insert(lab(e));
        } else {
            interp_exits++;
            out += fmt("    case 0x%04X: return BANK_INTERPRET;\n", e);
        }
    }
    // Any other pc: within this function's window (pc >> 14 is 2 for $8000-$BFFF and 3 for
    // $C000-$FFFF) the interpreter runs it; elsewhere the run loop redispatches.
    out += fmt("    default: return (cpu->pc >> 14) == %d ? BANK_INTERPRET : BANK_REDISPATCH;\n", 2 + f.window);
    out += "    }\n";
    // Resolve the label markers.
    size_t k = 0;
    // Each marker line "@@NAME@@" becomes "NAME:" when some goto uses it and is dropped otherwise;
    // all other lines are copied. Every line of g.out ends in a newline, which this loop relies
    // on.
    while (k < g.out.size()) {
        size_t e = g.out.find('\n', k);
        std::string ln = g.out.substr(k, e - k);
        k = e + 1;
        if (ln.size() > 4 && ln[0] == '@' && ln[1] == '@') {
            std::string name = ln.substr(2, ln.size() - 4);
            if (g.used_labels.count(name)) out += name + ":\n";
            continue;
        }
        out += ln + "\n";
    }
    out += "}\n";
    // Rewritten last, once the whole text, header included, exists.
    out = with_local_record(out, f.name);

    auto &fg = stats.figures;
    fg["entries"] = std::to_string(f.entries.size());
    fg["first"] = f.entries.empty() ? "none" : h4(*f.entries.begin());
    fg["last"] = f.entries.empty() ? "none" : h4(*f.entries.rbegin());
    int succ = 0, ret = 0, other = 0, outside = 0;
    // Each entry is counted once, by the first of succ, ret and other that names it; anything else
    // (description, hooks, vectors, traces) counts as outside.
    for (uint16_t e : f.entries) {
        if (f.src_succ.count(e)) succ++;
        else if (f.src_ret.count(e)) ret++;
        else if (f.src_other.count(e)) other++;
        else outside++;
    }
    fg["succ"] = std::to_string(succ);
    fg["ret"] = std::to_string(ret);
    fg["other"] = std::to_string(other);
    fg["outside"] = std::to_string(outside);
    // Return pairs are the JSR sites plus the constant high/low pushes before an indirect JMP.
    fg["return_pairs"] = std::to_string(f.jsr_sites.size() + f.pushed_pair_sites.size());
    fg["jsr"] = std::to_string(f.jsr_sites.size());
    fg["reads_fixed"] = join_counts(g.reads_fixed);
    fg["reads_computed"] = std::to_string(g.reads_computed.size());
    fg["reads_computed_list"] = join_list(g.reads_computed);
    fg["writes_fixed"] = join_counts(g.writes_fixed);
    fg["writes_indexed"] = join_list(g.writes_indexed);
    fg["rechecks"] = std::to_string(g.rechecks);
    fg["budget_own"] = std::to_string(g.budget_own);
    fg["budget_own_distinct"] = std::to_string(g.own_targets.size());
    fg["budget_other"] = std::to_string(g.budget_other);
    fg["budget_computed"] = std::to_string(g.budget_computed);
    fg["jmp_ind"] = std::to_string(g.jmp_ind);
    fg["interpret_exits"] = std::to_string(interp_exits);
    fg["handovers"] = std::to_string(g.handovers);
    fg["instructions"] = std::to_string(f.reach.size());
    std::string hooks;
    for (auto &h : g.hooks) hooks += (hooks.empty() ? "" : "; ") + h;
    fg["hooks"] = hooks.empty() ? "none" : hooks;
    std::string sites;
    // Pairs as "8123>8126", the write address then the resume address; xl_report finds serial
    // exits by the ">XXXX" part.
    for (auto &s : g.recheck_sites) sites += fmt("%s%04X>%04X", sites.empty() ? "" : " ", s.first, s.second);
    fg["recheck_sites"] = sites.empty() ? "none" : sites;
    return out;
}

// ---------------------------------------------------------------------------
// Config
// ---------------------------------------------------------------------------

static std::string cstr(const std::string &s) {
    // Escapes for a C string literal: a quote or backslash gets a backslash, and control or
    // non-ASCII bytes get a three-digit octal escape (newline becomes \012), which a following
    // digit cannot extend.
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += (char)ch;
        } else if (ch < 0x20 || ch >= 0x7F) {
            out += fmt("\\%03o", ch);
        } else {
            out += (char)ch;
        }
    }
    return out + "\"";
}

// Writes the C++ source of the game config: the function declarations, the bank-function table,
// the PRG bank count and CRC, the cheats with their options, the patch rows and the state markers.
std::string xl_generate_config(const XlDesc &d, const XlRom *rom, const std::vector<XlFn> &fns, bool crc_ok) {
    std::string o;
    o += "// The game config: the bank-function table, the expected PRG CRC-32, the\n";
    o += "// cheats, the cheat patches and the state markers. Generated by\n";
    o += "// quillmoor-xlat from the same description as the bank functions, so\n";
    o += "// the hook rows here and the hooks compiled into them agree.\n";
    o += "#include \"zivek.h\"\n\n";
    // The table size comes from the description when present, else from the ROM, else 0.
    int banks = d.present ? d.prg_banks : (rom ? rom->banks : 0);
    for (const XlFn &f : fns) o += "int " + f.name + "(ZivekCpu *cpu);\n";
    if (!fns.empty()) o += "\n";
    // One row per bank and window, at index bank*2 + window, with nullptr where no function
    // exists. There is at least one row, since a C++ array cannot have zero elements; the cheat,
    // patch and marker arrays below do the same while their counts stay 0.
    int rows = banks * 2 > 0 ? banks * 2 : 1;
    o += fmt("const BankFunction game_bank_functions[%d] = {", rows);
    if (banks > 0) {
        o += "\n";
        for (int e = 0; e < banks * 2; e++) {
            std::string name = "nullptr";
            for (const XlFn &f : fns)
                if (f.bank * 2 + f.window == e) name = f.name;
            // The comment on each row names its bank and window, e.g. row 5 is bank 2, window 1.
            o += fmt("    %s,  // bank %d, window %d\n", name.c_str(), e / 2, e % 2);
        }
    }
    o += "};\n";
    o += fmt("const int32_t game_prg_bank_count = %d;\n\n", banks);
    // A CRC of 0 is written whenever crc_ok is false or there is no ROM.
    if (crc_ok && rom) {
        o += "// The CRC-32 of the PRG data the bank functions were translated from.\n";
        o += fmt("const uint32_t game_prg_crc32 = 0x%08Xu;\n\n", rom->crc);
    } else {
        o += "// The CRC-32 of no PRG data (the CRC of zero bytes is 0): no ROM was\n";
        o += "// translated, so no real ROM matches and every ROM runs entirely in\n";
        o += "// the interpreter.\n";
        o += "const uint32_t game_prg_crc32 = 0x00000000u;\n\n";
    }
    for (size_t c = 0; c < d.cheats.size(); c++) {
        const XlCheat &ch = d.cheats[c];
        // Option arrays are written only for cheats that have options; the others get nullptr in
        // game_cheats.
        if (ch.option_names.empty()) continue;
        // Exported under their own names (extern: a const object at
        // namespace scope would otherwise stay inside this file).
        o += fmt("extern const char *const %s_option_names[%d];\n", ch.id.c_str(), (int)ch.option_names.size());
        o += fmt("extern const uint8_t %s_option_values[%d];\n", ch.id.c_str(), (int)ch.option_values.size());
        o += fmt("const char *const %s_option_names[%d] = {\n", ch.id.c_str(), (int)ch.option_names.size());
        for (auto &nm : ch.option_names) o += "    " + cstr(nm) + ",\n";
        o += "};\n";
        o += fmt("const uint8_t %s_option_values[%d] = {", ch.id.c_str(), (int)ch.option_values.size());
        for (size_t k = 0; k < ch.option_values.size(); k++) o += fmt("%s%d", k ? ", " : "", ch.option_values[k]);
        o += "};\n";
    }
    o += fmt("const CheatDef game_cheats[%d] = {\n", d.cheats.empty() ? 1 : (int)d.cheats.size());
    for (const XlCheat &ch : d.cheats) {
        if (ch.option_names.empty())
            o += "    {" + cstr(ch.id) + ", " + cstr(ch.label) + ", " + cstr(ch.description) + ", 0, nullptr, nullptr},\n";
        else
            o += "    {" + cstr(ch.id) + ", " + cstr(ch.label) + ", " + cstr(ch.description) +
                 fmt(", %d, %s_option_names, %s_option_values},\n", (int)ch.option_names.size(), ch.id.c_str(),
                     ch.id.c_str());
    }
    o += "};\n";
    o += fmt("const int32_t game_cheat_count = %d;\n\n", (int)d.cheats.size());
    o += fmt("const CheatPatch game_cheat_patches[%d] = {\n", d.patches.empty() ? 1 : (int)d.patches.size());
    for (const XlPatch &p : d.patches) {
        const char *kind = p.kind == 3 ? "PATCH_SET_RAM" : (p.kind == 2 ? "PATCH_SKIP" : "PATCH_RETURN");
        uint16_t r[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < p.ram.size() && k < 4; k++) r[k] = p.ram[k];
        o += fmt("    {%d, 0x%04X, %d, %s, %d, %d, %d, {0x%04X, 0x%04X, 0x%04X, 0x%04X}, %d},\n", p.bank, p.pc, p.cheat,
                 kind, p.cycles, p.length, (int)p.ram.size(), r[0], r[1], r[2], r[3], p.guard);
    }
    o += "};\n";
    o += fmt("const int32_t game_cheat_patch_count = %d;\n\n", (int)d.patches.size());
    o += fmt("const StateMarker game_state_markers[%d] = {\n", d.markers.empty() ? 1 : (int)d.markers.size());
    for (const XlMarker &m : d.markers) o += "    {" + cstr(m.name) + fmt(", %d, 0x%04X},\n", m.bank, m.pc);
    o += "};\n";
    o += fmt("const int32_t game_state_marker_count = %d;\n", (int)d.markers.size());
    return o;
}

// ---------------------------------------------------------------------------
// Report and checks
// ---------------------------------------------------------------------------

// "A x1, B x2" or "none" into a multiset, so the order of the items does not
// matter.
static std::map<std::string, std::string> parse_items(const std::string &s) {
    std::map<std::string, std::string> out;
    if (s == "none") return out;
    size_t k = 0;
    while (k < s.size()) {
        size_t e = s.find(',', k);
        if (e == std::string::npos) e = s.size();
        std::string item = s.substr(k, e - k);
        while (!item.empty() && item[0] == ' ') item.erase(0, 1);
        while (!item.empty() && item.back() == ' ') item.pop_back();
        size_t x = item.rfind(" x");
        if (x != std::string::npos) out[item.substr(0, x)] = item.substr(x + 2);
        else out[item] = "1";
        k = e + 1;
    }
    return out;
}

// Lists compare as item sets, so order does not matter: "$4016 x1, $2000 x2" equals "$2000 x2,
// $4016 x1". Other figures must match as text.
static bool same_figure(const std::string &got, const std::string &want) {
    if (got == want) return true;
    if (got.find(" x") != std::string::npos || want.find(" x") != std::string::npos || got == "none" ||
        want == "none")
        return parse_items(got) == parse_items(want);
    return false;
}

// The PRG byte of `bank` at CPU address `addr` of that bank's window.
static bool prg_byte(const XlRom &rom, int bank, uint32_t addr, uint8_t &out) {
    // Both windows reach the same bank bytes: addr & 0x3FFF makes $8005 and $C005 read offset 5.
    // Fails for a bank the ROM lacks or for an address below $8000.
    if (bank < 0 || bank >= rom.banks || addr < 0x8000 || addr > 0xFFFF) return false;
    out = rom.prg[(size_t)bank * 16384 + (addr & 0x3FFF)];
    return true;
}

// Stops at the first byte prg_byte cannot read, so the text may hold fewer than n bytes.
static std::string hex_bytes(const XlRom &rom, int bank, uint16_t addr, size_t n) {
    std::string s;
    for (size_t k = 0; k < n; k++) {
        uint8_t v = 0;
        if (!prg_byte(rom, bank, addr + (uint32_t)k, v)) break;
        s += fmt("%s%02X", k ? " " : "", v);
    }
    return s;
}

static std::string pattern_text(const std::vector<XlBytePattern> &p) {
    std::string s;
    for (size_t k = 0; k < p.size(); k++) {
        s += k ? " " : "";
        if (p[k].any) {
            s += "??";
            continue;
        }
        for (size_t j = 0; j < p[k].values.size(); j++) s += fmt("%s%02X", j ? "|" : "", p[k].values[j]);
    }
    return s;
}

// Every pattern byte must be readable, an any byte included, so a pattern running past the bank's
// end never matches.
static bool bytes_match(const XlRom &rom, int bank, uint16_t addr, const std::vector<XlBytePattern> &p) {
    for (size_t k = 0; k < p.size(); k++) {
        uint8_t v = 0;
        if (!prg_byte(rom, bank, addr + (uint32_t)k, v)) return false;
        if (p[k].any) continue;
        if (std::find(p[k].values.begin(), p[k].values.end(), v) == p[k].values.end()) return false;
    }
    return true;
}

// The bytes of a serial load: five STA abs to one address, the four later
// ones each preceded by LSR A, ending at the five exits.
static bool serial_pattern(const XlSerial &s, std::vector<XlBytePattern> &p) {
    // Builds 8D lo hi for the first STA, then 4A 8D lo hi for each later one. Exits are the
    // addresses after each STA and must be exactly 4 apart (one LSR A plus one STA), so five exits
    // give 19 bytes; address $E000 gives 8D 00 E0 4A 8D 00 E0 and so on. Any count of exits is
    // accepted.
    auto one = [&](uint8_t v) { p.push_back({false, {v}}); };
    for (size_t k = 0; k < s.exits.size(); k++) {
        if (k > 0) {
            if (s.exits[k] != s.exits[k - 1] + 4) return false;
            one(0x4A);
        }
        one(0x8D);
        one((uint8_t)(s.address & 0xFF));
        one((uint8_t)(s.address >> 8));
    }
    return true;
}

// Checks the ROM against the description's facts, appending one message per mismatch to failures
// and going on. It runs only with a description.
void xl_check_rom_facts(const XlRom &rom, const XlDesc &d, std::vector<std::string> &failures) {
    if (!d.present) return;
    // A negative mapper in the description accepts any mapper.
    if (d.mapper >= 0 && rom.mapper != d.mapper)
        failures.push_back(fmt("the mapper is %d, not %d", rom.mapper, d.mapper));
    if (rom.banks != d.prg_banks)
        failures.push_back(fmt("the PRG data has %d bank%s of 16 KiB, not %d", rom.banks, rom.banks == 1 ? "" : "s", d.prg_banks));
    int fixed_bank = d.prg_banks - 1;
    for (const XlIdentity &id : d.identities) {
        if (id.bank >= rom.banks) continue;  // reported above as the PRG size
        if (!bytes_match(rom, id.bank, id.addr, id.bytes))
            failures.push_back(fmt("%s: bank %d %s holds %s, not %s", id.what.c_str(), id.bank, h4(id.addr).c_str(),
                                   hex_bytes(rom, id.bank, id.addr, id.bytes.size()).c_str(),
                                   pattern_text(id.bytes).c_str()));
    }
    for (const XlSerial &s : d.serials) {
        // The serial load's bank is that of the function it names (the last such definition), else
        // the last PRG bank.
        int bank = -1;
        for (const XlFunctionDef &f : d.functions)
            if (f.name == s.function) bank = f.bank;
        if (bank < 0) bank = fixed_bank;
        if (bank >= rom.banks) continue;
        std::vector<XlBytePattern> p;
        if (s.exits.empty() || !serial_pattern(s, p)) {
            failures.push_back(fmt("the serial load at %s: its exits are not 4 bytes apart", h4(s.block).c_str()));
            continue;
        }
        // The first STA starts 3 bytes before the first exit.
        uint16_t first = (uint16_t)(s.exits[0] - 3);
        if (!bytes_match(rom, bank, first, p))
            failures.push_back(fmt("the serial load of %s in block %s: bank %d %s holds %s, not %s",
                                   h4(s.address).c_str(), h4(s.block).c_str(), bank, h4(first).c_str(),
                                   hex_bytes(rom, bank, first, p.size()).c_str(), pattern_text(p).c_str()));
    }
    // Every hooked instruction: its length and cycle count as the patch
    // row gives them (a skip charges them, a return replaces them).
    for (const XlPatch &p : d.patches) {
        uint8_t opcode = 0;
        // A hook address the ROM does not hold is skipped here.
        if (!prg_byte(rom, p.bank, p.pc, opcode)) continue;
        const XlOp &op = xl_op(opcode);
        int len = xl_length(op.mode);
        if (!op.legal || len != p.length || op.cycles != p.cycles)
            failures.push_back(fmt("the patched instruction at bank %d %s (%s, %d bytes, %d cycles) is not the one of "
                                   "%d bytes and %d cycles that the patch of %s expects",
                                   p.bank, h4(p.pc).c_str(), op.legal ? op.m : "no official opcode", len, op.cycles,
                                   p.length, p.cycles, d.cheats[p.cheat].id.c_str()));
    }
    for (const XlMarker &m : d.markers) {
        uint8_t opcode = 0;
        if (prg_byte(rom, m.bank, m.pc, opcode) && !xl_op(opcode).legal)
            failures.push_back(fmt("the marker %s at bank %d %s: %02X is no official opcode", m.name.c_str(), m.bank,
                                   h4(m.pc).c_str(), opcode));
    }
}

// Runs only when the description says hooks are named by code. A hook passes when its address was
// translated and code names it as a branch, jump or call target, a return address, or a target
// from the other window; being named only from outside does not count.
void xl_check_hook_facts(const XlDesc &d, const XlAnalysis &a, std::vector<std::string> &failures) {
    if (!d.present || !d.hooks_named_by_code) return;
    auto check = [&](const std::string &what, int bank, uint16_t pc) {
        const XlFn *f = nullptr;
        for (const XlFn &g : a.fns)
            if (g.bank == bank && g.window == ((pc >> 14) & 1)) f = &g;
        // A hook in a bank and window without a function is not checked.
        if (!f) return;
        bool named = f->src_succ.count(pc) || f->src_ret.count(pc) || f->src_other.count(pc);
        if (!named || !f->reach.count(pc))
            failures.push_back(fmt("%s at bank %d %s is no block entry point that the ROM's code names", what.c_str(),
                                   bank, h4(pc).c_str()));
    };
    for (const XlPatch &p : d.patches) check("the patch of " + d.cheats[p.cheat].id, p.bank, p.pc);
    for (const XlMarker &m : d.markers) check("the marker " + m.name, m.bank, m.pc);
}

// Accepts the whole string as a base-10 number: "12" and "-3" pass, while "12a", "none" and ""
// fail.
static bool is_number(const std::string &s, long &v) {
    if (s.empty()) return false;
    char *end = nullptr;
    v = strtol(s.c_str(), &end, 10);
    return end && *end == 0;
}

// Writes the inventory: ROM and description lines, identity facts, each function's figures with
// expectations, totals over all functions, serial re-check exits, refused trace keys and the
// differences, which it also appends to diffs. base, when given, holds the figures of the
// translation without traces, matched to a.fns by position.
std::string xl_report(const XlRom *rom, const XlDesc &d, const XlAnalysis &a, const std::vector<XlStats> &stats,
                      const std::vector<XlStats> *base, std::vector<std::string> &diffs) {
    std::string r = "Translation inventory\n\n";
    if (rom)
        r += fmt("ROM: mapper %d, %d PRG banks of 16 KiB, PRG CRC-32 %08X\n", rom->mapper, rom->banks, rom->crc);
    else
        r += "ROM: none (no bank functions)\n";
    r += d.present ? "Description: game description\n" : "Description: none (every bank in every window it can take)\n";
    if (base) r += "Traces: given; \"+ N from traces\" is what their keys add to the translation without them\n";
    r += "\n";
    if (rom && d.present) {
        // The facts that identified the release (a ROM that fails one is
        // refused before this report is written).
        r += "Identity of the ROM:\n";
        r += fmt("  mapper %d, %d PRG banks\n", rom->mapper, rom->banks);
        for (const XlIdentity &id : d.identities)
            r += fmt("  %s: bank %d %s holds %s\n", id.what.c_str(), id.bank, h4(id.addr).c_str(),
                     hex_bytes(*rom, id.bank, id.addr, id.bytes.size()).c_str());
        for (const XlSerial &s : d.serials)
            r += fmt("  the serial load of %s in block %s: five STA with LSR A between, ending at %s\n",
                     h4(s.address).c_str(), h4(s.block).c_str(), h4(s.exits.back()).c_str());
        for (const XlPatch &p : d.patches)
            r += fmt("  the instruction of the patch of %s at bank %d %s: %d bytes, %d cycles\n",
                     d.cheats[p.cheat].id.c_str(), p.bank, h4(p.pc).c_str(), p.length, p.cycles);
        if (d.hooks_named_by_code) r += "  every hook's address is a block entry point that the ROM's code names\n";
        r += "\n";
    }

    // Figures per function, with the expected value beside. The expected
    // value is compared with the figure of the translation without traces.
    std::map<std::string, long> totals, base_totals;
    for (size_t k = 0; k < a.fns.size(); k++) {
        const XlFn &f = a.fns[k];
        r += fmt("%s: bank %d, window %d\n", f.name.c_str(), f.bank, f.window);
        const std::map<std::string, std::string> *bf = base && k < base->size() ? &(*base)[k].figures : nullptr;
        for (auto &kv : stats[k].figures) {
            // Without base, before is the figure itself, so nothing is added and expectations
            // compare against the current value.
            std::string before = kv.second;
            if (bf && bf->count(kv.first)) before = bf->at(kv.first);
            long now_v = 0, before_v = 0;
            bool numeric = is_number(kv.second, now_v) && is_number(before, before_v);
            std::string added;
            // A numeric figure shows what traces added as a difference, e.g. entries 40 now and 37
            // before give " + 3 from traces"; other figures show the old text.
            if (before != kv.second)
                added = numeric ? fmt(" + %ld from traces", now_v - before_v) : "; without traces: " + before;
            std::string line = fmt("  %-20s %s", kv.first.c_str(), kv.second.c_str());
            bool expected = false;
            for (const XlExpect &e : d.expects)
                if (e.function == f.name && e.figure == kv.first) {
                    expected = true;
                    // Expectations are checked against the figure without traces, so trace keys
                    // never make an expectation fail.
                    bool same = same_figure(before, e.value);
                    line += "  (expected " + e.value + added + ")" + (same ? "" : "  <- differs");
                    if (!same) diffs.push_back(f.name + " " + kv.first + ": " + before + ", expected " + e.value);
                }
            // Without an expectation, the added part stands alone: its leading space, or "; ", is
            // cut.
            if (!expected && !added.empty()) line += "  (" + added.substr(added[0] == ';' ? 2 : 1) + ")";
            r += line + "\n";
            // Totals add only figures that are numeric both now and before.
            if (numeric) {
                totals[kv.first] += now_v;
                base_totals[kv.first] += before_v;
            }
        }
        r += "\n";
    }
    r += "all functions:\n";
    for (auto &kv : totals) {
        long before = base_totals[kv.first];
        std::string added = before != kv.second ? fmt(" + %ld from traces", kv.second - before) : "";
        std::string line = fmt("  %-20s %ld", kv.first.c_str(), kv.second);
        bool expected = false;
        for (const XlExpect &e : d.expects)
            if (e.function == "all" && e.figure == kv.first) {
                expected = true;
                // A total compares as the exact decimal text of the figure without traces.
                bool same = std::to_string(before) == e.value;
                line += "  (expected " + e.value + added + ")" + (same ? "" : "  <- differs");
                if (!same) diffs.push_back("all functions " + kv.first + ": " + std::to_string(before) + ", expected " + e.value);
            }
        if (!expected && !added.empty()) line += "  (" + added.substr(1) + ")";
        r += line + "\n";
    }
    // Expectations that name a function or figure the tool does not have.
    for (const XlExpect &e : d.expects) {
        // The function name "all" refers to the totals; an unknown function or figure is reported
        // only when a ROM was given.
        bool found = e.function == "all" ? totals.count(e.figure) > 0 : false;
        for (size_t k = 0; k < a.fns.size() && !found; k++)
            found = a.fns[k].name == e.function && stats[k].figures.count(e.figure);
        if (!found && rom) diffs.push_back("no figure " + e.figure + " of " + e.function);
    }

    // Serial sequences: each of the five writes with its own bank re-check.
    for (const XlSerial &s : d.serials) {
        if (!rom) break;
        size_t fi = a.fns.size();
        for (size_t k = 0; k < a.fns.size(); k++)
            if (a.fns[k].name == s.function) fi = k;
        std::string got;
        if (fi < a.fns.size()) {
            const std::string &sites = stats[fi].figures.at("recheck_sites");
            // Each exit must appear as the resume address of some re-check, found as ">XXXX" in
            // recheck_sites; exits $8003 and $8007, both re-checked, give "$8003 $8007". A missing
            // function gives "none".
            for (uint16_t e : s.exits) {
                bool has = sites.find(fmt(">%04X", e)) != std::string::npos;
                got += fmt("%s%s%s", got.empty() ? "" : " ", h4(e).c_str(), has ? "" : "(no re-check)");
            }
        }
        std::string want;
        for (uint16_t e : s.exits) want += (want.empty() ? "" : " ") + h4(e);
        bool same = got == want;
        r += fmt("serial sequence %s %s to %s: re-check exits %s (expected %s)%s\n", s.function.c_str(),
                 h4(s.block).c_str(), h4(s.address).c_str(), got.empty() ? "none" : got.c_str(), want.c_str(),
                 same ? "" : "  <- differs");
        if (!same)
            diffs.push_back(fmt("serial sequence at %s to %s: re-check exits %s, expected %s", h4(s.block).c_str(),
                                h4(s.address).c_str(), got.empty() ? "none" : got.c_str(), want.c_str()));
    }

    if (!a.unused_keys.empty()) {
        r += "\nTrace keys that became no entry:\n";
        for (auto &k : a.unused_keys) r += "  " + k + "\n";
    }
    if (!diffs.empty()) {
        r += "\nFigures that differ from the description (warnings; the translated code is correct whatever the "
             "count):\n";
        for (auto &dl : diffs) r += "  " + dl + "\n";
    }
    return r;
}
