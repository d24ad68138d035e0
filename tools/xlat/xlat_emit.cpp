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

const char *const fault_names[] = {
    "none",
#define XL_FAULT_NAME(id, name) name,
    XL_FAULTS(XL_FAULT_NAME)
#undef XL_FAULT_NAME
};
constexpr size_t fault_count = sizeof fault_names / sizeof fault_names[0];

// Lines of a function, indented by the depth of the braces they stand in.
class Writer {
  public:
    void line(const std::string &s) {
        text_.append(4 * (size_t)depth_, ' ');
        text_ += s;
        text_ += '\n';
    }
    void label(const std::string &name) { text_ += name + ":\n"; }
    void open(const std::string &s) {
        line(s);
        depth_++;
    }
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
    void raw(const std::string &s) { text_ += s; }
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
    int depth_ = 1;
};

std::string label_of(uint16_t a) { return xl_format("L_%04X", a); }
std::string interpret_label_of(uint16_t a) { return xl_format("I_%04X", a); }
std::string hex8(unsigned v) { return xl_format("0x%02X", v & 0xFF); }
std::string hex16(unsigned v) { return xl_format("0x%04X", v & 0xFFFF); }

// The instruction as an assembler writes it, for the comment above its code.
std::string assembly(const XlInstruction &insn) {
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
    default: return m + xl_format(" $%04X", (insn.addr + 2 + (int8_t)(v & 0xFF)) & 0xFFFF);
    }
}

std::string mnemonic_of(const XlInstruction &insn) {
    return std::string("XlOp::") + m6502::name_of(insn.mnemonic());
}

class Emitter {
  public:
    Emitter(const XlDesc &d, const XlGraph &g, const XlAnalysis &a, const XlEmitOptions &o)
        : desc_(d), graph_(g), analysis_(a), options_(o) {}

    XlEmitted function() {
        XlEmitted out;
        if (analysis_.parts.size() <= 1) {
            whole();
            out.function = w_.take();
            return out;
        }
        for (size_t p = 0; p < analysis_.parts.size(); p++) w_.raw(part_declaration(p));
        loop_over_parts();
        out.function = w_.take();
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
    Writer w_;

    bool fault(XlFault f) const {
        if (options_.fault != f) return false;
        if (options_.fault_sites) (*options_.fault_sites)++;
        return true;
    }

    std::string part_name(size_t p) const { return xl_format("%s_part%d", graph_.name.c_str(), (int)p); }
    std::string part_declaration(size_t p) const {
        return xl_format("int %s(ZivekCpu *rec, int how);\n", part_name(p).c_str());
    }

    // --- calls of the runtime, each with the write-back around it -------

    std::string bus_read(const std::string &addr) const { return "xl_bus_read(rec, cpu, " + addr + ")"; }
    std::string read_by_class(const std::string &addr) const { return "xl_read(rec, cpu, " + addr + ")"; }

    void bus_write(const std::string &addr, const std::string &value) {
        if (fault(XlFault::NoReloadAfterBusWrite))
            w_.line("xl_bus_write_without_reload(rec, cpu, " + addr + ", " + value + ");");
        else
            w_.line("xl_bus_write(rec, cpu, " + addr + ", " + value + ");");
    }

    void write_by_class(const std::string &addr, const std::string &value) {
        w_.line("xl_write(rec, cpu, " + addr + ", " + value + ");");
    }

    std::string yield(const std::string &next) {
        if (fault(XlFault::NoWriteBackBeforeYield)) return "xl_yield_without_write_back(rec, cpu, " + next + ")";
        return "xl_yield(rec, cpu, " + next + ")";
    }

    std::string leave(const std::string &result) const { return "return xl_leave(rec, cpu, " + result + ");"; }

    void add_cycles(unsigned n, const std::string &penalty = "") {
        if (!penalty.empty()) w_.line(xl_format("cpu->cycles += %u + ", n) + penalty + ";");
        else w_.line(xl_format("cpu->cycles += %u;", n));
    }

    // --- function shapes -------------------------------------------------

    void head() {
        w_.line("XlRegs regs;");
        w_.line("XlRegs *const cpu = &regs;");
        w_.line("[[maybe_unused]] uint8_t *const ram = zivek_memory.ram;");
    }

    // The loop head: the record is up to date here (every jump to it has
    // written the copy back), so its returns write nothing, and the copy is
    // read from it for the dispatch.
    void loop_head_tests() {
        if (!fault(XlFault::NoStopTest)) w_.line("if (rec->stop) return BANK_REDISPATCH;");
        w_.line(xl_format("if (zivek_memory.prg_bank[%d] != %d) return BANK_REDISPATCH;", graph_.window, graph_.bank));
        w_.line("xl_load(cpu, rec);");
    }

    std::string window_default() const {
        return xl_format("return (cpu->pc >> 14) == %d ? BANK_INTERPRET : BANK_REDISPATCH;", 2 + graph_.window);
    }

    // The dispatch on `pc` over the entries in [lo, hi]; `otherwise` holds
    // the default's statements.
    void dispatch(uint16_t lo, uint16_t hi, const std::vector<std::string> &otherwise) {
        w_.line("switch (cpu->pc) {");
        for (auto &[addr, origin] : graph_.entries) {
            if (addr < lo || addr > hi) continue;
            if (graph_.reached.count(addr))
                w_.line(xl_format("case 0x%04X: goto %s;", addr, label_of(addr).c_str()));
            else
                w_.line(xl_format("case 0x%04X: return BANK_INTERPRET;", addr));
        }
        if (otherwise.size() == 1) {
            w_.line("default: " + otherwise[0]);
        } else {
            w_.line("default:");
            w_.open("{");
            for (const std::string &statement : otherwise) w_.line(statement);
            w_.close();
        }
        w_.line("}");
    }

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

    void whole() {
        const XlPart &part = analysis_.parts[0];
        w_.raw("int " + graph_.name + "(ZivekCpu *rec) {\n");
        head();
        if (uses_loop_head(part)) w_.label("loop_head");
        loop_head_tests();
        dispatch(graph_.lo, graph_.hi, {window_default()});
        body(0);
        w_.raw("}\n");
    }

    // The function of a large translation: the loop head's tests once, then
    // the part of `pc` called until one returns the function's result.
    void loop_over_parts() {
        w_.raw("int " + graph_.name + "(ZivekCpu *rec) {\n");
        if (!fault(XlFault::NoStopTest)) w_.line("if (rec->stop) return BANK_REDISPATCH;");
        w_.line(xl_format("if (zivek_memory.prg_bank[%d] != %d) return BANK_REDISPATCH;", graph_.window, graph_.bank));
        w_.line("int how = XL_PART_DISPATCH;");
        w_.open("for (;;) {");
        w_.line("uint16_t pc = rec->pc;");
        w_.line("int result;");
        w_.line(xl_format("if ((pc >> 14) != %d) return BANK_REDISPATCH;", 2 + graph_.window));
        for (size_t p = 0; p < analysis_.parts.size(); p++) {
            const XlPart &part = analysis_.parts[p];
            std::string call = "result = " + part_name(p) + "(rec, how);";
            if (p + 1 == analysis_.parts.size()) w_.line("else " + call);
            else w_.line(xl_format("%sif (pc <= 0x%04X) ", p ? "else " : "", part.hi) + call);
        }
        w_.line("if (result != XL_PART_JUMP && result != XL_PART_DISPATCH) return result;");
        w_.line("how = result;");
        w_.close();
        w_.raw("}\n");
    }

    void part(size_t p) {
        const XlPart &part = analysis_.parts[p];
        // Declared again here, as its file need not hold the function.
        w_.raw("\n" + part_declaration(p));
        w_.raw("int " + part_name(p) + "(ZivekCpu *rec, int how) {\n");
        head();
        w_.line("xl_load(cpu, rec);");
        if (!part.arrivals.empty()) w_.line("if (how == XL_PART_JUMP) goto arrival;");
        else w_.line("(void)how;");
        w_.line("goto dispatch;");
        if (uses_loop_head(part)) {
            w_.label("loop_head");
            loop_head_tests();
        }
        w_.label("dispatch");
        // Not an entry: outside the window the run loop's (the first and
        // last parts' range tests alone would take in the other window's
        // addresses), in this part's range the interpreter's, elsewhere in
        // the window another part's.
        std::string in_range;
        if (part.lo > graph_.lo) in_range = xl_format("cpu->pc >= 0x%04X", part.lo);
        if (part.hi < graph_.hi) in_range += (in_range.empty() ? "" : " && ") + xl_format("cpu->pc <= 0x%04X", part.hi);
        dispatch(part.lo, part.hi,
                 {xl_format("if ((cpu->pc >> 14) != %d) return BANK_REDISPATCH;", 2 + graph_.window),
                  "if (" + in_range + ") return BANK_INTERPRET;", "return XL_PART_DISPATCH;"});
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
        w_.line(xl_format("cpu->pc = 0x%04X;", t));
        w_.line(leave("XL_PART_JUMP"));
    }

    // A block end's constant successor, after its cycles: the budget
    // check, then the successor.
    // A loop's rounds that the check would find nothing to do at are run
    // in one step after it (XlSpin).
    void block_end_exit(const XlExit &e, bool budget_check = true, const XlSpin &spin = {}) {
        if (e.go == XlGo::OtherWindow) {
            w_.line(xl_format("cpu->pc = 0x%04X;", e.target));
            w_.line("xl_to_loop_head(rec, cpu);");
            w_.line("goto loop_head;");
            return;
        }
        if (budget_check) w_.line("if (cpu->cycles >= rec->budget && " + yield(hex16(e.target)) + ") goto loop_head;");
        if (budget_check && e.go == XlGo::Label) {
            if (spin.kind == XlSpinKind::Still) w_.line(xl_format("xl_spin_still(rec, cpu, %u);", spin.cycles));
            if (spin.kind == XlSpinKind::Counter)
                w_.line(xl_format("xl_spin_count_%c(rec, cpu, %u, %d);", spin.reg, spin.cycles, spin.delta));
        }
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
        switch (e.go) {
        case XlGo::Next: break;
        case XlGo::Label: w_.line("goto " + label_of(e.target) + ";"); break;
        case XlGo::OtherPart: to_other_part(e.target); break;
        default:  // Handover: the run loop takes it from here
            w_.line(xl_format("cpu->pc = 0x%04X;", e.target));
            if (fault(XlFault::BudgetCheckAtHandover)) w_.line("xl_to_loop_head(rec, cpu);");
            else w_.line("xl_store(rec, cpu);");
            w_.line("goto loop_head;");
            break;
        }
    }

    // A computed successor in `pc`: the budget check, then the loop head.
    void computed_exit() {
        w_.line("xl_to_loop_head(rec, cpu);");
        w_.line("goto loop_head;");
    }

    void recheck(const XlInstruction &insn) {
        if (graph_.window == 0 && fault(XlFault::NoBankRecheckWindow0)) return;
        if (graph_.window == 1 && fault(XlFault::NoBankRecheckWindow1)) return;
        uint16_t resume = (uint16_t)insn.next();
        if (fault(XlFault::WrongRecheckResume)) resume++;
        w_.line(xl_format("if (zivek_memory.prg_bank[%d] != %d) { cpu->pc = 0x%04X; ", graph_.window, graph_.bank,
                          resume) +
                leave("BANK_REDISPATCH") + " }");
    }

    // --- hooks -----------------------------------------------------------

    void hook(const XlHook &h, const XlStep &s) {
        if (h.marker) {
            const XlMarker &m = desc_.markers[h.row];
            w_.line(xl_format("zivek_state_marker_bits |= 0x%Xu;  // marker %d \"%s\"", 1u << h.row, h.row,
                              m.name.c_str()));
            return;
        }
        const XlPatch &p = desc_.patches[h.row];
        w_.open(xl_format("if (uint8_t value = zivek_cheat_values[%d]) {  // patch %d, %s", p.cheat, h.row,
                          desc_.cheats[p.cheat].id.c_str()));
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
            add_cycles(fault(XlFault::SkipPatchCycles) ? p.cycles - 1 : p.cycles);
            fall_through_exit(s.skip_exit);
        } else {
            // As an RTS would return from the hooked subroutine.
            const m6502::Opcode &rts = m6502::opcode_of(Mnemonic::RTS, Mode::Implied);
            w_.line("(void)value;");
            add_cycles(rts.cycles);
            w_.line("cpu->pc = (uint16_t)(m6502::pull_word(cpu) + 1);");
            if (fault(XlFault::ReturnPatchNoBudgetCheck)) w_.line("xl_store(rec, cpu);");
            else w_.line("xl_to_loop_head(rec, cpu);");
            w_.line("goto loop_head;");
        }
        w_.close();
    }

    // --- instructions ----------------------------------------------------

    // The zero-page address of zp, zp,X and zp,Y.
    std::string zero_page(const XlInstruction &insn) {
        uint8_t zp = (uint8_t)insn.operand;
        Mode m = insn.mode();
        if (m == Mode::ZeroPage) return hex8(zp);
        std::string index = m == Mode::ZeroPageX ? "cpu->x" : "cpu->y";
        if (fault(XlFault::ZeroPageIndexWrap)) return hex8(zp) + " + " + index;
        return "(uint8_t)(" + hex8(zp) + " + " + index + ")";
    }

    std::string index_of(Mode m) const { return m == Mode::AbsoluteX ? "cpu->x" : "cpu->y"; }

    // The effective address of abs,X and abs,Y.
    std::string indexed_address(const XlInstruction &insn) const {
        return "(uint16_t)(" + hex16(insn.operand) + " + " + index_of(insn.mode()) + ")";
    }

    // A read of a constant address by its path.
    std::string fixed_read(uint16_t a, XlPath path) const {
        switch (path) {
        case XlPath::Ram: return xl_format("ram[0x%03X]", a & 0x7FF);
        case XlPath::RomPage: return xl_format("zivek_memory.prg_page[%d][0x%04X]", (a >> 13) & 3, a & 0x1FFF);
        default: return bus_read(hex16(a));
        }
    }

    // A read of an address computed at run time (`ea`) by its path.
    std::string computed_read(const XlInstruction &insn, XlPath path, const std::string &ea) const {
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
        if (!x.page_penalty || fault(XlFault::PageCrossPenalty)) return "";
        if (insn.mode() == Mode::IndirectY) return "m6502::page_cross(base, cpu->y)";
        return "m6502::page_cross(" + hex16(insn.operand) + ", " + index_of(insn.mode()) + ")";
    }

    // The pointer modes' address into `ea` (and `base` for (zp),Y).
    void pointer_address(const XlInstruction &insn) {
        uint8_t zp = (uint8_t)insn.operand;
        if (insn.mode() == Mode::IndirectX) {
            w_.line("uint16_t ea = m6502::zp_pointer((uint8_t)(" + hex8(zp) + " + cpu->x));");
        } else {
            w_.line("uint16_t base = m6502::zp_pointer(" + hex8(zp) + ");");
            w_.line("uint16_t ea = (uint16_t)(base + cpu->y);");
        }
    }

    void operate(const XlInstruction &insn, const std::string &value) {
        Mnemonic m = insn.mnemonic();
        if (m == Mnemonic::ADC && fault(XlFault::AdcOverflow)) {
            w_.line("m6502::operand<XlOp::ADC>(cpu, " + value + ");");
            w_.line("cpu->v = 0;");
        } else if (m == Mnemonic::SBC && fault(XlFault::SbcBorrow)) {
            w_.line("m6502::operand<XlOp::ADC>(cpu, (uint8_t)(~(" + value + ") + 1));");
        } else {
            w_.line("m6502::operand<" + mnemonic_of(insn) + ">(cpu, " + value + ");");
        }
    }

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
            w_.open("{");
            pointer_address(insn);
            add_cycles(cycles, penalty(insn, x));
            operate(insn, read_by_class("ea"));
            w_.close();
        }
    }

    void store_instruction(const XlInstruction &insn, const XlAccess &x) {
        unsigned cycles = insn.op().cycles;
        std::string value = "m6502::stored<" + mnemonic_of(insn) + ">(cpu)";
        Mode m = insn.mode();
        bool recheck_dropped = false;
        if (m == Mode::ZeroPage || m == Mode::ZeroPageX || m == Mode::ZeroPageY) {
            add_cycles(cycles);
            w_.line("ram[" + zero_page(insn) + "] = " + value + ";");
        } else if (m == Mode::Absolute || m == Mode::AbsoluteX || m == Mode::AbsoluteY) {
            std::string addr = m == Mode::Absolute ? hex16(insn.operand) : indexed_address(insn);
            add_cycles(cycles);
            if (x.write == XlPath::Ram) {
                if (m == Mode::Absolute) w_.line(xl_format("ram[0x%03X] = ", insn.operand & 0x7FF) + value + ";");
                else w_.line("ram[" + addr + " & 0x7FF] = " + value + ";");
            } else if (x.write == XlPath::Bus) {
                bus_write(addr, value);
            } else {
                write_by_class(addr, value);
            }
            if (x.recheck && m != Mode::Absolute) recheck_dropped = fault(XlFault::NoRecheckAfterIndexedStore);
            if (x.recheck && m == Mode::Absolute && insn.mnemonic() == Mnemonic::STA &&
                fault(XlFault::BudgetCheckBetweenWrites))
                w_.line("if (cpu->cycles >= rec->budget && " + yield(hex16(insn.next())) + ") goto loop_head;");
        } else {
            w_.open("{");
            pointer_address(insn);
            add_cycles(cycles);
            write_by_class("ea", value);
            w_.close();
            recheck_dropped = fault(XlFault::NoRecheckAfterPointerStore);
        }
        if (x.recheck && !recheck_dropped) recheck(insn);
    }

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
            if (!(m == Mode::Absolute && x.recheck && fault(XlFault::RmwRomSingleWrite))) bus_write(addr, "old");
            bus_write(addr, "result");
            if (ram_test) w_.close();
            w_.close();
        }
        if (x.recheck) recheck(insn);
    }

    void implied_instruction(const XlInstruction &insn) {
        add_cycles(insn.op().cycles);
        w_.line("m6502::implied<" + mnemonic_of(insn) + ">(cpu);");
    }

    void transfer(const XlInstruction &insn, const XlStep &s) {
        const m6502::Opcode &op = insn.op();
        switch (op.end) {
        case End::Branch: {
            uint16_t next = (uint16_t)(insn.addr + 2);
            uint16_t target = s.exits[0].target;
            unsigned taken = m6502::branch_cycles(op, true, next, target);
            if (fault(XlFault::TakenBranchCost)) taken++;
            w_.open("if (m6502::branch_taken<" + mnemonic_of(insn) + ">(cpu)) {");
            add_cycles(taken);
            block_end_exit(s.exits[0], true, fault(XlFault::TakenBranchCost) ? XlSpin{} : s.spin);
            w_.close();
            add_cycles(m6502::branch_cycles(op, false, next, target));
            block_end_exit(s.exits[1], !fault(XlFault::NotTakenNoBudgetCheck));
            break;
        }
        case End::Jump:
            add_cycles(op.cycles);
            block_end_exit(s.exits[0], true, s.spin);
            break;
        case End::Call:
            add_cycles(op.cycles);
            w_.line("m6502::push_word(cpu, " + hex16(insn.addr + 2) + ");");
            block_end_exit(s.exits[0]);
            break;
        case End::Return:
            add_cycles(op.cycles);
            w_.line("cpu->pc = (uint16_t)(m6502::pull_word(cpu) + 1);");
            computed_exit();
            break;
        case End::ReturnFromInterrupt:
            add_cycles(op.cycles);
            if (fault(XlFault::RtiNoStatus)) w_.line("(void)m6502::pull(cpu);");
            else w_.line("m6502::unpack_status(cpu, m6502::pull(cpu));");
            w_.line("cpu->pc = m6502::pull_word(cpu);");
            computed_exit();
            break;
        case End::JumpIndirect: {
            // The pointer's high byte never carries into the next page.
            uint16_t p = insn.operand;
            uint16_t p_hi = (uint16_t)((p & 0xFF00) | ((p + 1) & 0xFF));
            if (p_hi != (uint16_t)(p + 1) && fault(XlFault::JmpIndirectPageWrap)) p_hi = (uint16_t)(p + 1);
            w_.open("{");
            add_cycles(op.cycles);
            w_.line("uint8_t lo = " + fixed_read(p, xl_read_path(p)) + ";");
            w_.line("uint8_t hi = " + fixed_read(p_hi, xl_read_path(p_hi)) + ";");
            w_.line("cpu->pc = (uint16_t)((hi << 8) | lo);");
            w_.close();
            computed_exit();
            break;
        }
        default:  // BRK
            add_cycles(op.cycles);
            w_.line("m6502::push_word(cpu, " + hex16(insn.addr + 2) + ");");
            w_.line("cpu->pc = m6502::break_entry(cpu);");
            computed_exit();
            break;
        }
    }

    void step(const XlStep &s) {
        const XlInstruction &insn = graph_.instructions.at(s.addr);
        if (s.label) w_.label(label_of(s.addr));
        for (const XlHook &h : s.hooks) hook(h, s);
        w_.line(xl_format("// %04X ", s.addr) + assembly(insn));
        bool asl_fault = insn.mnemonic() == Mnemonic::ASL && fault(XlFault::AslNoFlags);
        if (asl_fault) {
            w_.open("{");
            w_.line("uint8_t z = cpu->z, n = cpu->n;");
        }
        switch (insn.op().kind) {
        case Kind::Operand: operand_instruction(insn, s.access); break;
        case Kind::Store: store_instruction(insn, s.access); break;
        case Kind::Modify: modify_instruction(insn, s.access); break;
        case Kind::Implied: implied_instruction(insn); break;
        default: transfer(insn, s); return;
        }
        if (asl_fault) {
            w_.line("cpu->z = z;");
            w_.line("cpu->n = n;");
            w_.close();
        }
        fall_through_exit(s.exits[0]);
    }
};

}  // namespace

const char *xl_fault_name(XlFault f) { return (size_t)f < fault_count ? fault_names[(size_t)f] : "?"; }

bool xl_fault_by_name(const std::string &name, XlFault &out) {
    for (size_t k = 1; k < fault_count; k++)
        if (name == fault_names[k]) {
            out = (XlFault)k;
            return true;
        }
    return false;
}

std::vector<std::string> xl_fault_names() { return std::vector<std::string>(fault_names + 1, fault_names + fault_count); }

XlEmitted xl_emit_function_parts(const XlDesc &d, const XlGraph &g, const XlAnalysis &a,
                                 const XlEmitOptions &options) {
    return Emitter(d, g, a, options).function();
}

std::string xl_emit_function(const XlDesc &d, const XlGraph &g, const XlAnalysis &a, const XlEmitOptions &options) {
    XlEmitted e = xl_emit_function_parts(d, g, a, options);
    for (const std::string &part : e.parts) e.function += part;
    return e.function;
}

std::string xl_fault_support(XlFault f) {
    switch (f) {
    case XlFault::NoReloadAfterBusWrite:
        return "static inline void xl_bus_write_without_reload(ZivekCpu *rec, XlRegs *own, uint16_t a, uint8_t v) {\n"
               "    xl_store(rec, own);\n"
               "    zivek_bus_write(a, v);\n"
               "}\n";
    case XlFault::NoWriteBackBeforeYield:
        return "static inline int xl_yield_without_write_back(ZivekCpu *rec, XlRegs *own, uint16_t next) {\n"
               "    if (zivek_yield(rec, next)) return 1;\n"
               "    xl_load(own, rec);\n"
               "    return 0;\n"
               "}\n";
    default: return "";
    }
}
