// emit: the C++ of a bank function, written in one pass from its block
// graph and its analysis, each line in its final form.
//
// The function runs on a local copy of the CPU record's registers, flags,
// pc and cycle count (XlRegs of bank_support.h), which the host compiler
// can keep in host registers. Every call of the bus or of the budget
// handler is written by one of the helpers below as a call of bank_support
// (xl_bus_read, xl_bus_write, xl_read, xl_write, xl_yield), which writes
// the copy back into the record before the call and reads it again after
// it; every return goes through xl_leave, which writes it back. The stop
// flag and the budget are read from the record itself.
#include <algorithm>

#include "xlat.h"
#include "xlat_text.h"

using m6502::End;
using m6502::Kind;
using m6502::Mnemonic;
using m6502::Mode;

namespace {

// Indexed by a fault's number: entry 0 is the "none" of XlFault::None, and each name from
// XL_FAULTS follows in its order. fault_constant, xl_fault_name and xl_fault_by_name all read
// entry k as fault k.
const char *const fault_names[] = {
    "none",
#define XL_FAULT_NAME(id, name) name,
    XL_FAULTS(XL_FAULT_NAME)
#undef XL_FAULT_NAME
};
// Counts the "none" entry too, so it is one more than the number of faults; the loops that list or
// look up faults start at 1 to pass over it.
constexpr size_t fault_count = sizeof fault_names / sizeof fault_names[0];

// The name of a fault's number in the generated code: XL_FAULT_ADC_OVERFLOW.
std::string fault_constant(XlFault f) {
    // The constant is built from the fault's table name, one character at a time. toupper gets the
    // byte as unsigned char, so a high byte is never passed as a negative value. XlFault::None
    // gives XL_FAULT_NONE.
    std::string c = "XL_FAULT_";
    for (const char *p = fault_names[(size_t)f]; *p; p++) c += (char)toupper((unsigned char)*p);
    return c;
}

// Lines of a function, indented by the depth of the braces they stand in.
class Writer {
  public:
    // Every line is indented by four spaces per open brace level. Because depth_ starts at 1, the
    // statements of a function body sit one level in from its signature.
    void line(const std::string &s) {
        text_.append(4 * (size_t)depth_, ' ');
        text_ += s;
        text_ += '\n';
    }
    // Labels always go at column zero, whatever the depth, so a label stays visible among the
    // indented statements around it.
    void label(const std::string &name) { text_ += name + ":\n"; }
    // The opening line is written at the current depth before the depth grows, so the brace line
    // sits level with its surroundings and its contents sit one level deeper.
    void open(const std::string &s) {
        line(s);
        depth_++;
    }
    // The depth drops before the line is written, so the closing brace lines up with the line that
    // opened the block.
    void close(const std::string &s = "}") {
        depth_--;
        line(s);
    }
    // "} else {": closes one block and opens the next at the same depth.
    void reopen(const std::string &s) {
        depth_--;
        line(s);
        depth_++;
    }
    // Adds no indent and no newline; signatures, declarations and closing function braces are
    // passed in with their own newlines.
    void raw(const std::string &s) { text_ += s; }
    // Hands over the text gathered so far. function() reuses one writer for the main function and
    // each part, and the depth is never reset, so the opens and closes of each emitted function
    // must balance to leave the depth at 1.
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
    // Level 1 is the body of a function: whole(), loop_over_parts() and part() write their
    // signatures with raw() at column zero.
    int depth_ = 1;
};

// L_XXXX marks the translated code of the step at that address, for example L_C123. I_XXXX marks a
// place where the interpreter takes over at that address; body() writes those after the steps.
std::string label_of(uint16_t a) { return xl_format("L_%04X", a); }
std::string interpret_label_of(uint16_t a) { return xl_format("I_%04X", a); }
// Only the low byte is kept: hex8(0x1FF) gives "0xFF". hex16 likewise keeps 16 bits.
std::string hex8(unsigned v) { return xl_format("0x%02X", v & 0xFF); }
std::string hex16(unsigned v) { return xl_format("0x%04X", v & 0xFFFF); }

// The instruction as an assembler writes it, for the comment above its code.
std::string assembly(const XlInstruction &insn) {
    // The comment shows the operand as the mode's syntax writes it, with one or two hex bytes
    // depending on whether the mode takes a zero-page or a full address.
    std::string m = m6502::name_of(insn.mnemonic());
    unsigned v = insn.operand;
    switch (insn.mode()) {
    case Mode::Implied: return m;
    case Mode::Accumulator: return m + " A";
    case Mode::Immediate: return m + xl_format(" #$%02X", v & 0xFF);
    case Mode::ZeroPage: return m + xl_format(" $%02X", v & 0xFF);
    case Mode::ZeroPageX: return m + xl_format(" $%02X,X", v & 0xFF);
    case Mode::ZeroPageY: return m + xl_format(" $%02X,Y", v & 0xFF);
    case Mode::Absolute: return m + xl_format(" $%04X", v);
    case Mode::AbsoluteX: return m + xl_format(" $%04X,X", v);
    case Mode::AbsoluteY: return m + xl_format(" $%04X,Y", v);
    case Mode::IndirectX: return m + xl_format(" ($%02X,X)", v & 0xFF);
    case Mode::IndirectY: return m + xl_format(" ($%02X),Y", v & 0xFF);
    case Mode::Indirect: return m + xl_format(" ($%04X)", v);
    // Only the relative mode of branches is left here. The target is counted from the byte after
    // the two-byte branch, with the offset sign-extended: at $C010 an operand of $FE gives $C012 -
    // 2 = $C010.
    default: return m + xl_format(" $%04X", (insn.addr + 2 + (int8_t)(v & 0xFF)) & 0xFFFF);
    }
}

// The spelled enum value becomes the template argument of the m6502 helpers in the generated code,
// for example m6502::operand<XlOp::LDA>.
std::string mnemonic_of(const XlInstruction &insn) {
    return std::string("XlOp::") + m6502::name_of(insn.mnemonic());
}

// Writes one bank function from its graph and analysis. The steps of each part are visited in
// order, and each step writes its hooks, then the instruction's effect, then its exits. The
// Emitter keeps only references to its arguments, so it must not outlive them.
class Emitter {
  public:
    // Every member is a reference; the descriptions, graph, analysis and options must stay alive
    // until function() has returned.
    Emitter(const XlDesc &d, const XlGraph &g, const XlAnalysis &a, const XlEmitOptions &o)
        : desc_(d), graph_(g), analysis_(a), options_(o) {}

    // Returns either one whole function or a small main function plus one text per part. Parts are
    // chosen by the analysis, and each covers a range of addresses in the window.
    XlEmitted function() {
        XlEmitted out;
        // A single part needs no looping over parts: its one function holds the loop head, the
        // dispatch and every step.
        if (analysis_.parts.size() <= 1) {
            whole();
            out.function = w_.take();
            return out;
        }
        // Every part is declared ahead of the main function, because its loop calls the parts
        // before their definitions, and these may sit in other files.
        for (size_t p = 0; p < analysis_.parts.size(); p++) w_.raw(part_declaration(p));
        loop_over_parts();
        out.function = w_.take();
        // Each part is taken as a separate text so the caller can place the parts in files of its
        // own. xl_emit_function simply appends them to the main function.
        for (size_t p = 0; p < analysis_.parts.size(); p++) {
            part(p);
            out.parts.push_back(w_.take());
        }
        return out;
    }

  private:
    const XlDesc &desc_;
    const XlGraph &graph_;
    const XlAnalysis &analysis_;
    const XlEmitOptions &options_;
    // The same writer is drained by take() after the main function and after each part.
    Writer w_;

    // Whether the code carries the points of fault f; each call asks for
    // one point, which is counted.
    bool point(XlFault f) const {
        // Only faults listed in the options get a point. Anything else makes the caller write the
        // ordinary code with no run-time switch.
        const std::vector<XlFault> &all = options_.fault_points;
        if (std::find(all.begin(), all.end(), f) == all.end()) return false;
        // The per-fault counts grow to one slot per table entry the first time a count is needed,
        // then the slot of f is incremented. The counts change through a pointer, which is why
        // this member can stay const.
        if (options_.fault_sites) {
            if (options_.fault_sites->size() < fault_count) options_.fault_sites->resize(fault_count);
            (*options_.fault_sites)[(size_t)f]++;
        }
        return true;
    }
    // The run-time test of a fault point: the fault is on.
    static std::string on(XlFault f) { return "xl_fault == " + fault_constant(f); }
    static std::string off(XlFault f) { return "xl_fault != " + fault_constant(f); }

    // For a function named run_bank3_w1, part 0 is run_bank3_w1_part0.
    std::string part_name(size_t p) const { return xl_format("%s_part%d", graph_.name.c_str(), (int)p); }
    std::string part_declaration(size_t p) const {
        // The declaration ends in a newline because it goes out through raw(), both ahead of the
        // main function and ahead of each part's definition.
        return xl_format("int %s(ZivekCpu *rec, int how);\n", part_name(p).c_str());
    }

    // --- calls of the runtime, each with the write-back around it -------

    std::string bus_read(const std::string &addr) const { return "xl_bus_read(rec, cpu, " + addr + ")"; }
    // Reads through xl_read, which picks the path from the address at run time (used where the
    // analysis chose no fixed path).
    std::string read_by_class(const std::string &addr) const { return "xl_read(rec, cpu, " + addr + ")"; }

    std::string bus_write_call(const std::string &addr, const std::string &value) const {
        // xl_fault_bus_write, from fault_helpers, writes the copy back and writes to the bus as
        // usual. Only when its fault is on does it skip reading the copy back afterwards.
        if (point(XlFault::NoReloadAfterBusWrite)) return "xl_fault_bus_write(rec, cpu, " + addr + ", " + value + ");";
        return "xl_bus_write(rec, cpu, " + addr + ", " + value + ");";
    }
    // The statement form, written as a line of its own; bus_write_call also gives the text for use
    // inside a condition.
    void bus_write(const std::string &addr, const std::string &value) { w_.line(bus_write_call(addr, value)); }

    // Like bus_write, but through xl_write, which chooses how to write by the address's class at
    // run time.
    void write_by_class(const std::string &addr, const std::string &value) {
        w_.line("xl_write(rec, cpu, " + addr + ", " + value + ");");
    }

    // Returns an expression whose value is nonzero when the run must go to the loop head. That is
    // how block_end_exit and store_instruction use it, inside "&& ... ) goto loop_head".
    std::string yield(const std::string &next) {
        // Both faults' points are in the one helper: count a point of each.
        bool faulty = point(XlFault::NoWriteBackBeforeYield);
        // point() is called first so both faults' sites are counted; writing "faulty ||
        // point(...)" would skip counting the second site once the first was found.
        faulty = point(XlFault::QuietNoIrqTest) || faulty;
        if (faulty) return "xl_fault_yield(rec, cpu, " + next + ")";
        return "xl_yield(rec, cpu, " + next + ")";
    }

    // Called as a statement before each "goto loop_head" that follows a computed or other-window
    // successor. It writes the copy back and runs the budget check there.
    std::string to_loop_head() const {
        if (point(XlFault::LoopHeadQuietNoIrqTest)) return "xl_fault_to_loop_head(rec, cpu);";
        return "xl_to_loop_head(rec, cpu);";
    }

    // Every exit with a result goes through xl_leave, so the record holds the copy's registers, pc
    // and cycles when the caller sees the result.
    std::string leave(const std::string &result) const { return "return xl_leave(rec, cpu, " + result + ");"; }

    // A penalty is added as a run-time term: "cpu->cycles += 4 + m6502::page_cross(0x1234,
    // cpu->x);" for an abs,X read whose access may cross a page.
    void add_cycles(unsigned n, const std::string &penalty = "") {
        if (!penalty.empty()) w_.line(xl_format("cpu->cycles += %u + ", n) + penalty + ";");
        else w_.line(xl_format("cpu->cycles += %u;", n));
    }

    // --- function shapes -------------------------------------------------

    void head() {
        // The function works on a local XlRegs through the pointer cpu, which the bank_support
        // helpers take together with rec. ram aliases the emulated RAM for the direct reads and
        // writes of the Ram paths.
        w_.line("XlRegs regs;");
        w_.line("XlRegs *const cpu = &regs;");
        w_.line("[[maybe_unused]] uint8_t *const ram = zivek_memory.ram;");
    }

    // This return needs no write-back: at the loop head and at the start of loop_over_parts the
    // record is already current. With the point, the fault's switch leaves the test out.
    void stop_test() {
        if (point(XlFault::NoStopTest)) w_.line("if (" + off(XlFault::NoStopTest) + " && rec->stop) return BANK_REDISPATCH;");
        else w_.line("if (rec->stop) return BANK_REDISPATCH;");
    }

    // The loop head: the record is up to date here (every jump to it has
    // written the copy back), so its returns write nothing, and the copy is
    // read from it for the dispatch.
    void loop_head_tests() {
        stop_test();
        // When the mapper has put another bank into this function's window, nothing here can run
        // it, so the caller is asked to dispatch again.
        w_.line(xl_format("if (zivek_memory.prg_bank[%d] != %d) return BANK_REDISPATCH;", graph_.window, graph_.bank));
        // Loaded only after both tests, so the tests' early returns cannot leave a stale copy
        // behind.
        w_.line("xl_load(cpu, rec);");
    }

    // pc >> 14 is 2 for $8000-$BFFF and 3 for $C000-$FFFF. For window 1, pc $C123 is in the window
    // but is no entry, so it is interpreted; pc $8123 belongs to the other window, so the caller
    // dispatches again.
    std::string window_default() const {
        return xl_format("return (cpu->pc >> 14) == %d ? BANK_INTERPRET : BANK_REDISPATCH;", 2 + graph_.window);
    }

    // The dispatch on `pc` over the entries in [lo, hi]; `otherwise` holds
    // the default's statements.
    void dispatch(uint16_t lo, uint16_t hi, const std::vector<std::string> &otherwise) {
        // Only entries in [lo, hi] get a case. An entry whose code was never reached (its first
        // instruction is not translated) hands over to the interpreter instead of jumping to a
        // label.
        w_.line("switch (cpu->pc) {");
        for (auto &[addr, origin] : graph_.entries) {
            if (addr < lo || addr > hi) continue;
            if (graph_.reached.count(addr))
                w_.line(xl_format("case 0x%04X: goto %s;", addr, label_of(addr).c_str()));
            else
                w_.line(xl_format("case 0x%04X: return BANK_INTERPRET;", addr));
        }
        // A single default statement stays on the default line; several get a braced block of
        // their own.
        if (otherwise.size() == 1) {
            w_.line("default: " + otherwise[0]);
        } else {
            w_.line("default:");
            w_.open("{");
            for (const std::string &statement : otherwise) w_.line(statement);
            w_.close();
        }
        // The switch is closed with line(), not close(), because its cases were written at the
        // switch's own depth.
        w_.line("}");
    }

    // The loop_head label, with its tests, is written only when some step of the part may jump
    // there. That holds for two-way branches, any block-ending instruction, a handover exit, and
    // patches, whose return and skip kinds can reach it. A marker hook alone never does.
    bool uses_loop_head(const XlPart &part) const {
        for (size_t k = part.first_step; k < part.end_step; k++) {
            const XlStep &s = analysis_.steps[k];
            if (s.exit_count == 2 || graph_.instructions.at(s.addr).op().end != End::None) return true;
            if (s.exit_count == 1 && s.exits[0].go == XlGo::Handover) return true;
            for (const XlHook &h : s.hooks)
                if (!h.marker) return true;  // a return or skip patch may go to the loop head
        }
        return false;
    }

    // One function for the whole window. The loop-head tests also serve as the function's opening,
    // and the dispatch's default is window_default.
    void whole() {
        const XlPart &part = analysis_.parts[0];
        w_.raw("int " + graph_.name + "(ZivekCpu *rec) {\n");
        head();
        // The label goes before the tests, so every "goto loop_head" runs the stop and bank tests
        // again and reloads the copy before dispatching on pc.
        if (uses_loop_head(part)) w_.label("loop_head");
        loop_head_tests();
        dispatch(graph_.lo, graph_.hi, {window_default()});
        body(0);
        w_.raw("}\n");
    }

    // The function of a large translation: the loop head's tests once, then
    // the part of `pc` called until one returns the function's result.
    void loop_over_parts() {
        // This function holds no copy of its own; it works on rec directly and passes rec to each
        // part.
        w_.raw("int " + graph_.name + "(ZivekCpu *rec) {\n");
        stop_test();
        w_.line(xl_format("if (zivek_memory.prg_bank[%d] != %d) return BANK_REDISPATCH;", graph_.window, graph_.bank));
        // The first call dispatches on pc. After a part returns XL_PART_JUMP, the next part is
        // called with that value so it goes to its arrival switch instead.
        w_.line("int how = XL_PART_DISPATCH;");
        w_.open("for (;;) {");
        // Read from the record each round, since every part leaves through xl_leave, which has
        // written its pc there.
        w_.line("uint16_t pc = rec->pc;");
        w_.line("int result;");
        // A pc outside the window means another bank or window must run.
        w_.line(xl_format("if ((pc >> 14) != %d) return BANK_REDISPATCH;", 2 + graph_.window));
        // The parts are tested in order against each part's hi, and the last takes what is left.
        // With parts ending at $9FFF and $AFFF and a third after them, pc $A800 calls part 1.
        for (size_t p = 0; p < analysis_.parts.size(); p++) {
            const XlPart &part = analysis_.parts[p];
            std::string call = "result = " + part_name(p) + "(rec, how);";
            if (p + 1 == analysis_.parts.size()) w_.line("else " + call);
            else w_.line(xl_format("%sif (pc <= 0x%04X) ", p ? "else " : "", part.hi) + call);
        }
        // Only the two part-to-part signals keep the loop going; anything else, such as
        // BANK_INTERPRET or BANK_REDISPATCH, is the function's result.
        w_.line("if (result != XL_PART_JUMP && result != XL_PART_DISPATCH) return result;");
        w_.line("how = result;");
        w_.close();
        w_.raw("}\n");
    }

    // One part: dispatch on pc over its own entries, or arrival from another part at the arrival
    // switch, then its steps.
    void part(size_t p) {
        const XlPart &part = analysis_.parts[p];
        // Declared again here, as its file need not hold the function.
        w_.raw("\n" + part_declaration(p));
        w_.raw("int " + part_name(p) + "(ZivekCpu *rec, int how) {\n");
        head();
        // Unlike whole(), a part loads the copy on entry, because its first jump skips the
        // loop-head tests that would load it.
        w_.line("xl_load(cpu, rec);");
        // A part that no other part jumps into has no arrival label, and "how" is marked as used
        // so the compiler does not warn.
        if (!part.arrivals.empty()) w_.line("if (how == XL_PART_JUMP) goto arrival;");
        else w_.line("(void)how;");
        w_.line("goto dispatch;");
        if (uses_loop_head(part)) {
            w_.label("loop_head");
            loop_head_tests();
        }
        // Reached from the start of every call, so a part called in dispatch mode jumps by pc
        // without repeating the stop and bank tests that loop_over_parts has already run.
        w_.label("dispatch");
        // Not an entry: outside the window the run loop's (the first and
        // last parts' range tests alone would take in the other window's
        // addresses), in this part's range the interpreter's, elsewhere in
        // the window another part's.
        std::string in_range;
        // Only the bounds the window does not already give are tested. For a part from $8000 to
        // $9FFF in window 0, this gives "cpu->pc <= 0x9FFF", because the window test before it
        // already rules out pc below $8000.
        if (part.lo > graph_.lo) in_range = xl_format("cpu->pc >= 0x%04X", part.lo);
        if (part.hi < graph_.hi) in_range += (in_range.empty() ? "" : " && ") + xl_format("cpu->pc <= 0x%04X", part.hi);
        dispatch(part.lo, part.hi,
                 {xl_format("if ((cpu->pc >> 14) != %d) return BANK_REDISPATCH;", 2 + graph_.window),
                  "if (" + in_range + ") return BANK_INTERPRET;", "return XL_PART_DISPATCH;"});
        // Only addresses another part jumps to are listed. Any other pc in jump mode goes to the
        // interpreter.
        if (!part.arrivals.empty()) {
            w_.label("arrival");
            w_.line("switch (cpu->pc) {");
            for (uint16_t a : part.arrivals) w_.line(xl_format("case 0x%04X: goto %s;", a, label_of(a).c_str()));
            w_.line("default: return BANK_INTERPRET;");
            w_.line("}");
        }
        body(p);
        w_.raw("}\n");
    }

    // Steps are written in the analysis's order, so a step whose exit is Next runs straight into
    // the following one. After them come the interpreter exits, each setting pc before it leaves.
    void body(size_t p) {
        const XlPart &part = analysis_.parts[p];
        for (size_t k = part.first_step; k < part.end_step; k++) step(analysis_.steps[k]);
        for (uint16_t a : part.interpret_labels) {
            w_.label(interpret_label_of(a));
            w_.line(xl_format("cpu->pc = 0x%04X;", a));
            w_.line(leave("BANK_INTERPRET"));
        }
    }

    // --- control ---------------------------------------------------------

    void to_other_part(uint16_t t) {
        // loop_over_parts picks up XL_PART_JUMP and calls the part whose range holds this pc,
        // passing the value on so that part goes to its arrival switch.
        w_.line(xl_format("cpu->pc = 0x%04X;", t));
        w_.line(leave("XL_PART_JUMP"));
    }

    // A block end's constant successor, after its cycles: the budget
    // check, then the successor.
    // A loop's rounds that the check would find nothing to do at are run
    // in one step after it (XlSpin).
    // `unless` names a fault that drops the check (XlFault::None: none),
    // and `spin_unless` one that drops the rounds in one step.
    void block_end_exit(const XlExit &e, bool budget_check = true, const XlSpin &spin = {},
                        XlFault unless = XlFault::None, XlFault spin_unless = XlFault::None) {
        // A successor in the other window needs no budget test here: to_loop_head checks the
        // budget, and the loop head's dispatch sends the pc on to the caller through the default
        // case.
        if (e.go == XlGo::OtherWindow) {
            w_.line(xl_format("cpu->pc = 0x%04X;", e.target));
            w_.line(to_loop_head());
            w_.line("goto loop_head;");
            return;
        }
        // The budget is tested on the copy's cycles against the record's budget. yield runs only
        // when the budget is spent, because of the &&. When it returns zero, the run goes on to
        // the successor.
        if (budget_check) {
            std::string test = unless == XlFault::None ? "" : off(unless) + " && ";
            w_.line("if (" + test + "cpu->cycles >= rec->budget && " + yield(hex16(e.target)) + ") goto loop_head;");
        }
        // The spin is written only after the budget test, and only for a jump to a label in this
        // function, so it runs in the same round the test allowed.
        if (budget_check && e.go == XlGo::Label && spin.kind != XlSpinKind::None) {
            std::string test = spin_unless == XlFault::None ? "" : "if (" + off(spin_unless) + ") ";
            bool still = spin.kind == XlSpinKind::Still;
            // Three spin faults apply to both helpers; the two count faults apply only to counting
            // loops. Every point is called, so each of its sites is counted.
            bool faulty = point(XlFault::SpinRoundTooMany);
            faulty = point(XlFault::SpinIgnoresIrqLine) || faulty;
            faulty = point(XlFault::SpinNoDebt) || faulty;
            if (!still) faulty = point(XlFault::SpinCountPastEnd) || faulty;
            if (!still) faulty = point(XlFault::SpinCountShort) || faulty;
            std::string helper = faulty ? "xl_fault_spin_" : "xl_spin_";
            // A still loop adds the cycles of its rounds. A counting loop also moves the register
            // named by spin.reg, whose character ends the helper's name (count_x or count_y), by
            // delta per round.
            if (still) w_.line(test + helper + xl_format("still(rec, cpu, %u);", spin.cycles));
            else w_.line(test + helper + xl_format("count_%c(rec, cpu, %u, %d);", spin.reg, spin.cycles, spin.delta));
        }
        // Next writes nothing: the following step is the successor and comes next in the text.
        switch (e.go) {
        case XlGo::Next: break;
        case XlGo::Label: w_.line("goto " + label_of(e.target) + ";"); break;
        case XlGo::Interpret: w_.line("goto " + interpret_label_of(e.target) + ";"); break;
        case XlGo::OtherPart: to_other_part(e.target); break;
        default: break;
        }
    }

    // Straight-line code running on: no budget check.
    void fall_through_exit(const XlExit &e) {
        // Unlike block_end_exit, this writes no budget test. Within straight-line code the next
        // check comes at the block end.
        switch (e.go) {
        case XlGo::Next: break;
        case XlGo::Label: w_.line("goto " + label_of(e.target) + ";"); break;
        case XlGo::OtherPart: to_other_part(e.target); break;
        // Handover: the copy is written back and the loop head re-tests and dispatches on this pc.
        // When the successor is no entry of this function, window_default or the part's default
        // sends it on.
        default:  // Handover: the run loop takes it from here
            w_.line(xl_format("cpu->pc = 0x%04X;", e.target));
            if (point(XlFault::BudgetCheckAtHandover))
                w_.line("if (" + on(XlFault::BudgetCheckAtHandover) + ") " + to_loop_head() + " else xl_store(rec, cpu);");
            else
                w_.line("xl_store(rec, cpu);");
            w_.line("goto loop_head;");
            break;
        }
    }

    // A computed successor in `pc`: the budget check, then the loop head.
    void computed_exit() {
        // Used after returns, RTI, JMP (ind) and BRK, where pc is known only at run time; the
        // dispatch at the loop head finds its label.
        w_.line(to_loop_head());
        w_.line("goto loop_head;");
    }

    // `unless` names a fault that drops the re-check (XlFault::None: none).
    void recheck(const XlInstruction &insn, XlFault unless = XlFault::None) {
        // Writes a bank test after a write that the analysis marks as one that may switch banks.
        // When the window no longer holds this bank, the code leaves with the following
        // instruction's address: for STA $8000 at $C100, pc becomes $C103.
        std::string test = unless == XlFault::None ? "" : off(unless) + " && ";
        // Each window has its own fault, so either window's test can be switched off alone.
        XlFault window = graph_.window == 0 ? XlFault::NoBankRecheckWindow0 : XlFault::NoBankRecheckWindow1;
        if (point(window)) test += off(window) + " && ";
        std::string resume = hex16(insn.next());
        // The comparison gives 1 when the fault is on, moving the resume address one byte on;
        // otherwise it adds 0.
        if (point(XlFault::WrongRecheckResume))
            resume = "(uint16_t)(" + resume + " + (" + on(XlFault::WrongRecheckResume) + "))";
        w_.line("if (" + test + xl_format("zivek_memory.prg_bank[%d] != %d) { cpu->pc = ", graph_.window, graph_.bank) +
                resume + "; " + leave("BANK_REDISPATCH") + " }");
    }

    // --- hooks -----------------------------------------------------------

    void hook(const XlHook &h, const XlStep &s) {
        // A marker sets the bit of its row in zivek_state_marker_bits each time the step runs: row
        // 3 sets 0x8u.
        if (h.marker) {
            const XlMarker &m = desc_.markers[h.row];
            w_.line(xl_format("zivek_state_marker_bits |= 0x%Xu;  // marker %d \"%s\"", 1u << h.row, h.row,
                              m.name.c_str()));
            return;
        }
        // A nonzero cheat value means the cheat is on, and only then does the patch's block run.
        // The value is also bound inside the if, so each kind either uses it or marks it as used.
        const XlPatch &p = desc_.patches[h.row];
        w_.open(xl_format("if (uint8_t value = zivek_cheat_values[%d]) {  // patch %d, %s", p.cheat, h.row,
                          desc_.cheats[p.cheat].id.c_str()));
        // value is a 1-based choice among the cheat's options: value 2 picks option_values[1], and
        // values past option_count write nothing. A guard skips the write while the first RAM byte
        // already holds the guard value. RAM addresses are masked to the 2 KB of RAM.
        if (p.kind == PATCH_SET_RAM) {
            std::string cond = xl_format("value <= game_cheats[%d].option_count", p.cheat);
            if (p.guard >= 0 && !p.ram.empty()) cond += xl_format(" && ram[0x%03X] != 0x%02X", p.ram[0] & 0x7FF, p.guard);
            if (!p.ram.empty()) {
                w_.open("if (" + cond + ") {");
                w_.line(xl_format("uint8_t option = game_cheats[%d].option_values[value - 1];", p.cheat));
                for (uint16_t r : p.ram) w_.line(xl_format("ram[0x%03X] = option;", r & 0x7FF));
                w_.close();
            } else {
                w_.line("(void)value;");
            }
        } else if (p.kind == PATCH_SKIP) {
            w_.line("(void)value;");
            if (point(XlFault::SkipPatchCycles))
                w_.line(xl_format("cpu->cycles += %u - (", p.cycles) + on(XlFault::SkipPatchCycles) + ");");
            else
                add_cycles(p.cycles);
            fall_through_exit(s.skip_exit);
        } else {
            // As an RTS would return from the hooked subroutine.
            const m6502::Opcode &rts = m6502::opcode_of(Mnemonic::RTS, Mode::Implied);
            w_.line("(void)value;");
            add_cycles(rts.cycles);
            w_.line("cpu->pc = (uint16_t)(m6502::pull_word(cpu) + 1);");
            if (point(XlFault::ReturnPatchNoBudgetCheck))
                w_.line("if (" + on(XlFault::ReturnPatchNoBudgetCheck) + ") xl_store(rec, cpu); else " + to_loop_head());
            else
                w_.line(to_loop_head());
            w_.line("goto loop_head;");
        }
        w_.close();
    }

    // --- instructions ----------------------------------------------------

    // The zero-page address of zp, zp,X and zp,Y.
    std::string zero_page(const XlInstruction &insn) {
        // A zp,X or zp,Y address wraps inside page zero: $F0,X with X = $20 gives $10.
        uint8_t zp = (uint8_t)insn.operand;
        Mode m = insn.mode();
        if (m == Mode::ZeroPage) return hex8(zp);
        std::string index = m == Mode::ZeroPageX ? "cpu->x" : "cpu->y";
        std::string wrapped = "(uint8_t)(" + hex8(zp) + " + " + index + ")";
        if (point(XlFault::ZeroPageIndexWrap))
            return "(" + on(XlFault::ZeroPageIndexWrap) + " ? " + hex8(zp) + " + " + index + " : " + wrapped + ")";
        return wrapped;
    }

    std::string index_of(Mode m) const { return m == Mode::AbsoluteX ? "cpu->x" : "cpu->y"; }

    // The effective address of abs,X and abs,Y.
    std::string indexed_address(const XlInstruction &insn) const {
        // Wraps at 16 bits: $FFF0 + $20 gives $0010.
        return "(uint16_t)(" + hex16(insn.operand) + " + " + index_of(insn.mode()) + ")";
    }

    // A read of a constant address by its path.
    std::string fixed_read(uint16_t a, XlPath path) const {
        // Ram reads are masked to the 2 KB that repeats below $2000: $0800 reads ram[0x000].
        // RomPage reads the 8 KB page mapped there: $C123 reads page 2 at offset 0x0123.
        switch (path) {
        case XlPath::Ram: return xl_format("ram[0x%03X]", a & 0x7FF);
        case XlPath::RomPage: return xl_format("zivek_memory.prg_page[%d][0x%04X]", (a >> 13) & 3, a & 0x1FFF);
        default: return bus_read(hex16(a));
        }
    }

    // A read of an address computed at run time (`ea`) by its path.
    std::string computed_read(const XlInstruction &insn, XlPath path, const std::string &ea) const {
        // For RomPage, the page is taken from the instruction's base operand at translation time,
        // not from ea; only the offset comes from ea.
        switch (path) {
        case XlPath::Ram: return "ram[" + ea + " & 0x7FF]";
        case XlPath::RomPage:
            return xl_format("zivek_memory.prg_page[%d][", (insn.operand >> 13) & 3) + ea + " & 0x1FFF]";
        case XlPath::RomAny: return "xl_rom(" + ea + ")";
        case XlPath::Bus: return bus_read(ea);
        default: return read_by_class(ea);
        }
    }

    // The run-time page-cross term of a reading indexed or pointer mode.
    std::string penalty(const XlInstruction &insn, const XlAccess &x) {
        // Only modes the analysis marks as having a page penalty get a run-time term. For (zp),Y
        // the crossing is counted from the pointer's base plus Y, otherwise from the absolute
        // operand plus the index.
        if (!x.page_penalty) return "";
        std::string term = insn.mode() == Mode::IndirectY
                               ? "m6502::page_cross(base, cpu->y)"
                               : "m6502::page_cross(" + hex16(insn.operand) + ", " + index_of(insn.mode()) + ")";
        // With the fault on, the extra cycle of a page crossing is never charged.
        if (point(XlFault::PageCrossPenalty)) return "(" + on(XlFault::PageCrossPenalty) + " ? 0u : " + term + ")";
        return term;
    }

    // The pointer modes' address into `ea` (and `base` for (zp),Y).
    void pointer_address(const XlInstruction &insn) {
        // For (zp,X) the sum with X wraps inside page zero through the uint8_t cast. For (zp),Y
        // the base is kept for the page-cross term, and Y is added afterwards with 16-bit wrap.
        uint8_t zp = (uint8_t)insn.operand;
        if (insn.mode() == Mode::IndirectX) {
            w_.line("uint16_t ea = m6502::zp_pointer((uint8_t)(" + hex8(zp) + " + cpu->x));");
        } else {
            w_.line("uint16_t base = m6502::zp_pointer(" + hex8(zp) + ");");
            w_.line("uint16_t ea = (uint16_t)(base + cpu->y);");
        }
    }

    // Writes the instruction's effect on the registers and flags for an operand value already
    // read. The ADC and SBC points wrap the usual line in their fault's switch.
    void operate(const XlInstruction &insn, const std::string &value) {
        Mnemonic m = insn.mnemonic();
        std::string right = "m6502::operand<" + mnemonic_of(insn) + ">(cpu, " + value + ");";
        // With the fault on, ADC runs as usual but then clears the overflow flag.
        if (m == Mnemonic::ADC && point(XlFault::AdcOverflow)) {
            w_.open("if (" + on(XlFault::AdcOverflow) + ") {");
            w_.line("m6502::operand<XlOp::ADC>(cpu, " + value + ");");
            w_.line("cpu->v = 0;");
            w_.reopen("} else {");
            w_.line(right);
            w_.close();
        } else if (m == Mnemonic::SBC && point(XlFault::SbcBorrow)) {
            // With the fault on, SBC is done as ADC of the value's two's complement instead of the
            // complement alone, so the carry's effect on the borrow changes.
            w_.line("if (" + on(XlFault::SbcBorrow) + ") m6502::operand<XlOp::ADC>(cpu, (uint8_t)(~(" + value +
                    ") + 1)); else " + right);
        } else {
            w_.line(right);
        }
    }

    // Cycles are always counted before the operation, so a helper that reads the bus sees the
    // cycle count of the instruction's end.
    void operand_instruction(const XlInstruction &insn, const XlAccess &x) {
        unsigned cycles = insn.op().cycles;
        Mode m = insn.mode();
        if (m == Mode::Immediate) {
            add_cycles(cycles);
            operate(insn, hex8(insn.operand));
        } else if (m == Mode::ZeroPage || m == Mode::ZeroPageX || m == Mode::ZeroPageY) {
            add_cycles(cycles);
            operate(insn, "ram[" + zero_page(insn) + "]");
        } else if (m == Mode::Absolute) {
            add_cycles(cycles);
            operate(insn, fixed_read(insn.operand, x.read));
        } else if (m == Mode::AbsoluteX || m == Mode::AbsoluteY) {
            add_cycles(cycles, penalty(insn, x));
            operate(insn, computed_read(insn, x.read, indexed_address(insn)));
        } else {
            // The pointer modes get their own block, so the ea and base locals of each instruction
            // do not clash with those of other steps.
            w_.open("{");
            pointer_address(insn);
            add_cycles(cycles, penalty(insn, x));
            operate(insn, read_by_class("ea"));
            w_.close();
        }
    }

    // The stored value comes from m6502::stored, which picks the register for STA, STX or STY.
    void store_instruction(const XlInstruction &insn, const XlAccess &x) {
        unsigned cycles = insn.op().cycles;
        std::string value = "m6502::stored<" + mnemonic_of(insn) + ">(cpu)";
        Mode m = insn.mode();
        XlFault recheck_unless = XlFault::None;
        if (m == Mode::ZeroPage || m == Mode::ZeroPageX || m == Mode::ZeroPageY) {
            add_cycles(cycles);
            w_.line("ram[" + zero_page(insn) + "] = " + value + ";");
        } else if (m == Mode::Absolute || m == Mode::AbsoluteX || m == Mode::AbsoluteY) {
            std::string addr = m == Mode::Absolute ? hex16(insn.operand) : indexed_address(insn);
            add_cycles(cycles);
            // The write path was chosen by the analysis: masked RAM directly, the bus, or a choice
            // by class at run time.
            if (x.write == XlPath::Ram) {
                if (m == Mode::Absolute) w_.line(xl_format("ram[0x%03X] = ", insn.operand & 0x7FF) + value + ";");
                else w_.line("ram[" + addr + " & 0x7FF] = " + value + ";");
            } else if (x.write == XlPath::Bus) {
                bus_write(addr, value);
            } else {
                write_by_class(addr, value);
            }
            // The fault takes out the bank re-test after indexed stores only, by handing its
            // switch to recheck below.
            if (x.recheck && m != Mode::Absolute && point(XlFault::NoRecheckAfterIndexedStore))
                recheck_unless = XlFault::NoRecheckAfterIndexedStore;
            // With this fault on, an absolute STA that may switch banks also runs a budget test
            // before the bank re-test, and yields with the next instruction's address.
            if (x.recheck && m == Mode::Absolute && insn.mnemonic() == Mnemonic::STA &&
                point(XlFault::BudgetCheckBetweenWrites))
                w_.line("if (" + on(XlFault::BudgetCheckBetweenWrites) + " && cpu->cycles >= rec->budget && " +
                        yield(hex16(insn.next())) + ") goto loop_head;");
        } else {
            w_.open("{");
            pointer_address(insn);
            add_cycles(cycles);
            write_by_class("ea", value);
            w_.close();
            if (x.recheck && point(XlFault::NoRecheckAfterPointerStore))
                recheck_unless = XlFault::NoRecheckAfterPointerStore;
        }
        // The re-test follows the write, so the bank test sees the mapping that the write may have
        // changed.
        if (x.recheck) recheck(insn, recheck_unless);
    }

    // Read-modify-write instructions. RAM targets are updated in place; other targets are read and
    // then written twice, as the 6502 writes the old value back before the result.
    void modify_instruction(const XlInstruction &insn, const XlAccess &x) {
        unsigned cycles = insn.op().cycles;
        std::string op = "m6502::modify<" + mnemonic_of(insn) + ">";
        Mode m = insn.mode();
        if (m == Mode::Accumulator) {
            add_cycles(cycles);
            w_.line("cpu->a = " + op + "(cpu, cpu->a);");
        } else if (m == Mode::ZeroPage || (m == Mode::Absolute && x.write == XlPath::Ram)) {
            std::string at = m == Mode::ZeroPage ? "ram[" + hex8(insn.operand) + "]"
                                                 : xl_format("ram[0x%03X]", insn.operand & 0x7FF);
            add_cycles(cycles);
            w_.line(at + " = " + op + "(cpu, " + at + ");");
        } else if (x.write == XlPath::ZeroPage || x.write == XlPath::Ram) {
            std::string at;
            if (x.write == XlPath::ZeroPage) at = "ram[" + zero_page(insn) + "]";
            else at = "ram[" + indexed_address(insn) + " & 0x7FF]";
            w_.open("{");
            w_.line("uint8_t *p = &" + at + ";");
            add_cycles(cycles);
            w_.line("*p = " + op + "(cpu, *p);");
            w_.close();
        } else {
            // Anywhere else: the old value read by its class, then written
            // back through the bus before the result, at one cycle count.
            w_.open("{");
            std::string addr = hex16(insn.operand);
            if (m != Mode::Absolute) {
                w_.line("uint16_t ea = " + indexed_address(insn) + ";");
                addr = "ea";
            }
            add_cycles(cycles);
            // A run-time class choice is made only for RAM below $2000. Everything else takes the
            // read-then-write-twice path.
            bool ram_test = x.write == XlPath::ByClass;
            if (ram_test) {
                w_.open("if (ea < 0x2000) {");
                w_.line("uint8_t *p = &ram[ea & 0x7FF];");
                w_.line("*p = " + op + "(cpu, *p);");
                w_.reopen("} else {");
            }
            std::string old = m == Mode::Absolute ? fixed_read(insn.operand, x.read) : read_by_class("ea");
            w_.line("uint8_t old = " + old + ";");
            w_.line("uint8_t result = " + op + "(cpu, old);");
            // With this fault on, only the result is written to an absolute address that may
            // switch banks; the old value's write is skipped.
            if (m == Mode::Absolute && x.recheck && point(XlFault::RmwRomSingleWrite))
                w_.line("if (" + off(XlFault::RmwRomSingleWrite) + ") " + bus_write_call(addr, "old"));
            else
                bus_write(addr, "old");
            bus_write(addr, "result");
            if (ram_test) w_.close();
            w_.close();
        }
        if (x.recheck) recheck(insn);
    }

    // Implied instructions change only the copy's registers and flags, through m6502::implied.
    void implied_instruction(const XlInstruction &insn) {
        add_cycles(insn.op().cycles);
        w_.line("m6502::implied<" + mnemonic_of(insn) + ">(cpu);");
    }

    // Each block end writes its own cycles and exits. step() writes no fall-through exit after a
    // transfer.
    void transfer(const XlInstruction &insn, const XlStep &s) {
        const m6502::Opcode &op = insn.op();
        switch (op.end) {
        // The taken path's cycles come from branch_cycles, which is given both addresses, so a
        // page crossing can be counted. The not-taken cycles are written after the taken block,
        // since that block always leaves.
        case End::Branch: {
            uint16_t next = (uint16_t)(insn.addr + 2);
            uint16_t target = s.exits[0].target;
            unsigned taken = m6502::branch_cycles(op, true, next, target);
            w_.open("if (m6502::branch_taken<" + mnemonic_of(insn) + ">(cpu)) {");
            // With the dearer branch a round no longer costs what the
            // rounds in one step charge: those are left out with it.
            XlFault dearer = XlFault::None;
            // While this fault's switch makes a taken round dearer, the spin's rounds in one step
            // are switched off with it.
            if (point(XlFault::TakenBranchCost)) {
                dearer = XlFault::TakenBranchCost;
                w_.line(xl_format("cpu->cycles += %u + (", taken) + on(dearer) + ");");
            } else {
                add_cycles(taken);
            }
            block_end_exit(s.exits[0], true, s.spin, XlFault::None, dearer);
            w_.close();
            add_cycles(m6502::branch_cycles(op, false, next, target));
            // The not-taken successor always gets a budget test unless the NotTakenNoBudgetCheck
            // point switches it off.
            block_end_exit(s.exits[1], true, {},
                           point(XlFault::NotTakenNoBudgetCheck) ? XlFault::NotTakenNoBudgetCheck : XlFault::None);
            break;
        }
        case End::Jump:
            add_cycles(op.cycles);
            block_end_exit(s.exits[0], true, s.spin);
            break;
        // JSR pushes the address of its own last byte (addr + 2), and the return adds 1 to it. The
        // call's exit goes to the subroutine with a budget test but no spin.
        case End::Call:
            add_cycles(op.cycles);
            w_.line("m6502::push_word(cpu, " + hex16(insn.addr + 2) + ");");
            block_end_exit(s.exits[0]);
            break;
        // RTS pulls the address and adds 1, giving the byte after the JSR.
        case End::Return:
            add_cycles(op.cycles);
            w_.line("cpu->pc = (uint16_t)(m6502::pull_word(cpu) + 1);");
            computed_exit();
            break;
        // RTI pulls the status first, then the pc, and adds nothing to it.
        case End::ReturnFromInterrupt:
            add_cycles(op.cycles);
            if (point(XlFault::RtiNoStatus))
                w_.line("if (" + on(XlFault::RtiNoStatus) +
                        ") (void)m6502::pull(cpu); else m6502::unpack_status(cpu, m6502::pull(cpu));");
            else
                w_.line("m6502::unpack_status(cpu, m6502::pull(cpu));");
            w_.line("cpu->pc = m6502::pull_word(cpu);");
            computed_exit();
            break;
        case End::JumpIndirect: {
            // The pointer's high byte never carries into the next page.
            uint16_t p = insn.operand;
            // The high byte is read from the same page: a pointer at $12FF takes its low byte from
            // $12FF and its high byte from $1200.
            uint16_t p_hi = (uint16_t)((p & 0xFF00) | ((p + 1) & 0xFF));
            std::string hi = fixed_read(p_hi, xl_read_path(p_hi));
            uint16_t p_next = (uint16_t)(p + 1);
            // The fault only needs a point where the wrap matters, that is, when the pointer sits
            // at the end of a page.
            if (p_hi != p_next && point(XlFault::JmpIndirectPageWrap))
                hi = "(" + on(XlFault::JmpIndirectPageWrap) + " ? " + fixed_read(p_next, xl_read_path(p_next)) + " : " +
                     hi + ")";
            w_.open("{");
            add_cycles(op.cycles);
            w_.line("uint8_t lo = " + fixed_read(p, xl_read_path(p)) + ";");
            w_.line("uint8_t hi = " + hi + ";");
            w_.line("cpu->pc = (uint16_t)((hi << 8) | lo);");
            w_.close();
            computed_exit();
            break;
        }
        // BRK pushes addr + 2, one byte past its padding byte, and break_entry gives the new pc.
        default:  // BRK
            add_cycles(op.cycles);
            w_.line("m6502::push_word(cpu, " + hex16(insn.addr + 2) + ");");
            w_.line("cpu->pc = m6502::break_entry(cpu);");
            computed_exit();
            break;
        }
    }

    // The label comes before the hooks, so a jump to the step runs its patches and markers before
    // the instruction.
    void step(const XlStep &s) {
        const XlInstruction &insn = graph_.instructions.at(s.addr);
        if (s.label) w_.label(label_of(s.addr));
        for (const XlHook &h : s.hooks) hook(h, s);
        w_.line(xl_format("// %04X ", s.addr) + assembly(insn));
        // With this fault on, ASL's Z and N flags are saved before it and put back after it, so it
        // does not change them.
        bool asl_fault = insn.mnemonic() == Mnemonic::ASL && point(XlFault::AslNoFlags);
        if (asl_fault) {
            w_.open("{");
            w_.line("uint8_t z = cpu->z, n = cpu->n;");
        }
        switch (insn.op().kind) {
        case Kind::Operand: operand_instruction(insn, s.access); break;
        case Kind::Store: store_instruction(insn, s.access); break;
        case Kind::Modify: modify_instruction(insn, s.access); break;
        case Kind::Implied: implied_instruction(insn); break;
        // Transfers write their own exits and leave directly, so no fall-through exit follows
        // them.
        default: transfer(insn, s); return;
        }
        if (asl_fault) {
            w_.open("if (" + on(XlFault::AslNoFlags) + ") {");
            w_.line("cpu->z = z;");
            w_.line("cpu->n = n;");
            w_.close();
            w_.close();
        }
        // exits[0] carries the step's fall-through successor: the next step, a label, another
        // part, or a handover.
        fall_through_exit(s.exits[0]);
    }
};

}  // namespace

// Any number past the table gives "?" instead of indexing outside it.
const char *xl_fault_name(XlFault f) { return (size_t)f < fault_count ? fault_names[(size_t)f] : "?"; }

// The search starts at 1, so "none" is not accepted as a fault name.
bool xl_fault_by_name(const std::string &name, XlFault &out) {
    for (size_t k = 1; k < fault_count; k++)
        if (name == fault_names[k]) {
            out = (XlFault)k;
            return true;
        }
    return false;
}

// Every fault name except "none", in number order.
std::vector<std::string> xl_fault_names() { return std::vector<std::string>(fault_names + 1, fault_names + fault_count); }

XlEmitted xl_emit_function_parts(const XlDesc &d, const XlGraph &g, const XlAnalysis &a,
                                 const XlEmitOptions &options) {
    // The parts come back separately, so the caller can place them in files of their own.
    return Emitter(d, g, a, options).function();
}

// Puts every part right after the main function, making one text. The declarations that come first
// make the calls valid in that order.
std::string xl_emit_function(const XlDesc &d, const XlGraph &g, const XlAnalysis &a, const XlEmitOptions &options) {
    XlEmitted e = xl_emit_function_parts(d, g, a, options);
    for (const std::string &part : e.parts) e.function += part;
    return e.function;
}

// The helpers of bank_support.h and the quiet answers of zivek.h that fault
// points call instead, each with its faults' switches in it. Each file of
// bank functions with fault points starts with them.
static const char fault_helpers[] = R"(extern int xl_fault;

static inline void xl_fault_bus_write(ZivekCpu *rec, XlRegs *own, uint16_t a, uint8_t v) {
    xl_store(rec, own);
    zivek_bus_write(a, v);
    if (xl_fault != XL_FAULT_NO_RELOAD_AFTER_BUS_WRITE) xl_load(own, rec);
}

static inline bool xl_fault_yield_quiet(ZivekCpu *cpu, uint64_t cycles, uint8_t i, int fault) {
    ZivekQuiet &q = zivek_quiet;
    const bool irq = q.irq && !i && xl_fault != fault;
    if (cycles >= q.until || (cpu->stop | cpu->nmi_pending) || irq) return false;
    q.calls++;
    cpu->budget = q.irq ? 0 : q.budget;
    q.owed = cycles;
    return true;
}

static inline int xl_fault_yield(ZivekCpu *rec, XlRegs *own, uint16_t next) {
    if (xl_fault_yield_quiet(rec, own->cycles, own->i, XL_FAULT_QUIET_NO_IRQ_TEST)) return 0;
    if (xl_fault != XL_FAULT_NO_WRITE_BACK_BEFORE_YIELD) xl_store(rec, own);
    if (zivek_yield(rec, next)) return 1;
    xl_load(own, rec);
    return 0;
}

static inline void xl_fault_to_loop_head(ZivekCpu *rec, const XlRegs *own) {
    xl_store(rec, own);
    if (rec->cycles >= rec->budget && !xl_fault_yield_quiet(rec, rec->cycles, rec->i, XL_FAULT_LOOP_HEAD_QUIET_NO_IRQ_TEST))
        zivek_yield(rec, rec->pc);
}

static inline uint64_t xl_fault_spin_rounds(const ZivekCpu *cpu, uint64_t cycles, uint64_t length, uint64_t most) {
    ZivekQuiet &q = zivek_quiet;
    const bool raised = cpu->budget == 0 && xl_fault != XL_FAULT_SPIN_IGNORES_IRQ_LINE;
    const uint64_t bound = raised ? q.until : cpu->budget == 0 ? q.budget : cpu->budget;
    if (bound <= cycles || bound - cycles <= length) return 0;
    uint64_t rounds = (bound - 1 - cycles) / length;
    if (xl_fault == XL_FAULT_SPIN_ROUND_TOO_MANY) rounds++;
    if (rounds > most) rounds = most;
    if (raised && rounds != 0 && xl_fault != XL_FAULT_SPIN_NO_DEBT) {
        q.calls += rounds;
        q.owed = cycles + rounds * length;
    }
    return rounds;
}

static inline void xl_fault_spin_still(const ZivekCpu *rec, XlRegs *own, unsigned length) {
    own->cycles += length * xl_fault_spin_rounds(rec, own->cycles, length, UINT64_MAX);
}

static inline uint8_t xl_fault_spin_count(const ZivekCpu *rec, XlRegs *own, uint8_t counter, unsigned length,
                                          int delta) {
    uint64_t most = delta < 0 ? (uint64_t)(counter - 1) : (uint64_t)(255 - counter);
    if (xl_fault == XL_FAULT_SPIN_COUNT_PAST_END) most++;
    const uint64_t rounds = xl_fault_spin_rounds(rec, own->cycles, length, most);
    own->cycles += length * rounds;
    const uint64_t moved = rounds != 0 && xl_fault == XL_FAULT_SPIN_COUNT_SHORT ? rounds - 1 : rounds;
    counter = (uint8_t)(delta < 0 ? counter - moved : counter + moved);
    m6502::set_nz(own, counter);
    return counter;
}
static inline void xl_fault_spin_count_x(const ZivekCpu *rec, XlRegs *own, unsigned length, int delta) {
    own->x = xl_fault_spin_count(rec, own, own->x, length, delta);
}
static inline void xl_fault_spin_count_y(const ZivekCpu *rec, XlRegs *own, unsigned length, int delta) {
    own->y = xl_fault_spin_count(rec, own, own->y, length, delta);
}
)";

// Without fault points, no generated code refers to the constants or helpers, so nothing is
// written. Otherwise the enum lists every fault, not only those with points.
std::string xl_fault_support(const std::vector<XlFault> &points) {
    if (points.empty()) return "";
    std::string text = "\n// Fault points: the fault whose number xl_fault holds is on (0: none).\nenum : int {\n";
    // Each constant gets its table number, matching the numbers xl_fault_table writes and xl_fault
    // is compared with.
    for (size_t k = 1; k < fault_count; k++) text += xl_format("    %s = %d,\n", fault_constant((XlFault)k).c_str(), (int)k);
    text += "};\n";
    return text + fault_helpers;
}

// Defines xl_fault, which the helpers declare extern, and lists only the faults given, so a run
// can name one and set its number.
std::string xl_fault_table(const std::vector<XlFault> &points) {
    if (points.empty()) return "";
    std::string text = "\n// The faults this translation carries points for, by name and number.\n"
                       "int xl_fault = 0;\n"
                       "struct XlFaultPoint {\n    const char *name;\n    int number;\n};\n"
                       "extern const XlFaultPoint xl_fault_points[] = {\n";
    // Each row pairs the fault's table name with its constant: for example, the AdcOverflow
    // fault's name with XL_FAULT_ADC_OVERFLOW.
    for (XlFault f : points) text += xl_format("    {\"%s\", %s},\n", xl_fault_name(f), fault_constant(f).c_str());
    text += "};\n";
    // The row count is exported beside the array, since the array's size is not visible through
    // its extern declaration.
    text += xl_format("extern const int xl_fault_point_count = %d;\n", (int)points.size());
    return text;
}
