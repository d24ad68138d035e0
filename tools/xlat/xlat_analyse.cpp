// analyse: what each translated instruction of a block graph becomes, as
// numbers the emitter prints and the report counts: where its data access
// goes (inline, the bus, or decided at run time) and whether a bank
// re-check follows, where control goes on after it, the hooks at its entry
// and the labels that are jumped to; for a large function the parts it is
// emitted in; and the inventory figures.
#include <algorithm>

#include "xlat.h"

using m6502::End;
using m6502::Kind;
using m6502::Mnemonic;
using m6502::Mode;

namespace {

enum AddressClass { CLASS_RAM, CLASS_IO, CLASS_ROM };

AddressClass class_of(uint32_t a) {
    a &= 0xFFFF;
    return a < 0x2000 ? CLASS_RAM : (a < 0x8000 ? CLASS_IO : CLASS_ROM);
}

// The classes an indexed address base + 0..255 can reach.
struct IndexedRange {
    bool ram = false, io = false, rom = false;
    bool one_page = false;  // ROM only, within one 8 KiB page, no wrap

    bool only_ram() const { return ram && !io && !rom; }
    bool only_rom() const { return rom && !ram && !io; }
    bool only_io() const { return io && !ram && !rom; }
};

IndexedRange range_of(uint16_t base) {
    IndexedRange r;
    for (int k = 0; k < 256; k++) {
        AddressClass c = class_of((uint32_t)base + k);
        r.ram |= c == CLASS_RAM;
        r.io |= c == CLASS_IO;
        r.rom |= c == CLASS_ROM;
    }
    r.one_page = r.only_rom() && (uint32_t)base + 255 <= 0xFFFF && (base >> 13) == ((base + 255) >> 13);
    return r;
}

bool is_indexed(Mode m) { return m == Mode::AbsoluteX || m == Mode::AbsoluteY; }
bool is_pointer(Mode m) { return m == Mode::IndirectX || m == Mode::IndirectY; }
bool is_zero_page(Mode m) { return m == Mode::ZeroPage || m == Mode::ZeroPageX || m == Mode::ZeroPageY; }

}  // namespace

XlPath xl_read_path(uint16_t a) {
    switch (class_of(a)) {
    case CLASS_RAM: return XlPath::Ram;
    case CLASS_ROM: return XlPath::RomPage;
    default: return XlPath::Bus;
    }
}

XlAccess xl_access(const XlInstruction &insn) {
    XlAccess x;
    const m6502::Opcode &op = insn.op();
    Mode mode = op.mode;
    uint16_t v = insn.operand;
    if (mode == Mode::Indirect) {  // JMP (ind): its two pointer bytes by their class
        x.read = xl_read_path(v);
        return x;
    }
    if (op.kind != Kind::Operand && op.kind != Kind::Store && op.kind != Kind::Modify) return x;
    if (mode == Mode::Implied || mode == Mode::Accumulator || mode == Mode::Immediate) return x;
    bool reads = op.kind != Kind::Store, writes = op.kind != Kind::Operand;
    if (is_zero_page(mode)) {
        if (reads) x.read = XlPath::ZeroPage;
        if (writes) x.write = XlPath::ZeroPage;
        return x;
    }
    if (mode == Mode::Absolute) {
        AddressClass c = class_of(v);
        if (c == CLASS_RAM) {
            if (reads) x.read = XlPath::Ram;
            if (writes) x.write = XlPath::Ram;
            return x;
        }
        if (reads) x.read = c == CLASS_ROM ? XlPath::RomPage : XlPath::Bus;
        if (writes) x.write = XlPath::Bus;
        x.recheck = writes && c == CLASS_ROM;
        return x;
    }
    if (is_pointer(mode)) {
        if (reads) x.read = XlPath::ByClass;
        if (writes) x.write = XlPath::ByClass;
        x.page_penalty = op.extra == m6502::Extra::PageCross;
        // A store through a pointer may reach the mapper.
        x.recheck = writes;
        return x;
    }
    // abs,X and abs,Y: what the 256 addresses from the base can reach.
    IndexedRange r = range_of(v);
    x.page_penalty = op.extra == m6502::Extra::PageCross && (v & 0xFF) != 0;
    if (r.only_ram()) {
        if (reads) x.read = XlPath::Ram;
        if (writes) x.write = XlPath::Ram;
        return x;
    }
    x.recheck = writes && r.rom;
    if (op.kind == Kind::Operand) {
        if (r.only_rom()) x.read = r.one_page ? XlPath::RomPage : XlPath::RomAny;
        else x.read = r.only_io() ? XlPath::Bus : XlPath::ByClass;
    } else if (op.kind == Kind::Store) {
        x.write = r.ram ? XlPath::ByClass : XlPath::Bus;
    } else {
        // Read-modify-write: the old value by its class, then two bus
        // writes; where RAM is in reach, RAM is tested first at run time.
        x.read = XlPath::ByClass;
        x.write = r.ram ? XlPath::ByClass : XlPath::Bus;
    }
    return x;
}

namespace {

// Registers and flags an instruction of a still loop reads and writes.
enum : unsigned { R_A = 1, R_X = 2, R_Y = 4, F_N = 8, F_Z = 16, F_C = 32, F_V = 64 };

struct RegUse {
    bool allowed = false;
    unsigned reads = 0, writes = 0;
};

// What a still loop may hold: loads, compares and tests, the flag setters
// and the transfers between A, X and Y; a branch or a JMP at its end.
RegUse reg_use(const XlInstruction &insn) {
    RegUse u;
    u.allowed = true;
    switch (insn.mnemonic()) {
    case Mnemonic::LDA: u.writes = R_A | F_N | F_Z; break;
    case Mnemonic::LDX: u.writes = R_X | F_N | F_Z; break;
    case Mnemonic::LDY: u.writes = R_Y | F_N | F_Z; break;
    case Mnemonic::AND:
    case Mnemonic::ORA:
    case Mnemonic::EOR: u.reads = R_A; u.writes = R_A | F_N | F_Z; break;
    case Mnemonic::CMP: u.reads = R_A; u.writes = F_N | F_Z | F_C; break;
    case Mnemonic::CPX: u.reads = R_X; u.writes = F_N | F_Z | F_C; break;
    case Mnemonic::CPY: u.reads = R_Y; u.writes = F_N | F_Z | F_C; break;
    case Mnemonic::BIT: u.reads = R_A; u.writes = F_N | F_V | F_Z; break;
    case Mnemonic::TAX: u.reads = R_A; u.writes = R_X | F_N | F_Z; break;
    case Mnemonic::TAY: u.reads = R_A; u.writes = R_Y | F_N | F_Z; break;
    case Mnemonic::TXA: u.reads = R_X; u.writes = R_A | F_N | F_Z; break;
    case Mnemonic::TYA: u.reads = R_Y; u.writes = R_A | F_N | F_Z; break;
    case Mnemonic::CLC:
    case Mnemonic::SEC: u.writes = F_C; break;
    case Mnemonic::CLV: u.writes = F_V; break;
    case Mnemonic::NOP: break;
    case Mnemonic::BPL:
    case Mnemonic::BMI: u.reads = F_N; break;
    case Mnemonic::BNE:
    case Mnemonic::BEQ: u.reads = F_Z; break;
    case Mnemonic::BCC:
    case Mnemonic::BCS: u.reads = F_C; break;
    case Mnemonic::BVC:
    case Mnemonic::BVS: u.reads = F_V; break;
    case Mnemonic::JMP: u.allowed = insn.mode() == Mode::Absolute; break;
    default: u.allowed = false; break;
    }
    switch (insn.mode()) {
    case Mode::ZeroPageX:
    case Mode::AbsoluteX: u.reads |= R_X; break;
    case Mode::ZeroPageY:
    case Mode::AbsoluteY: u.reads |= R_Y; break;
    case Mode::IndirectX:
    case Mode::IndirectY: u.allowed = false; break;
    default: break;
    }
    return u;
}

struct Analyser {
    const XlDesc &desc;
    const XlGraph &graph;
    XlAnalysis &out;
    std::map<uint16_t, size_t> step_at;  // address -> index in out.steps

    bool translated(uint32_t a) const { return graph.in_window(a) && graph.reached.count((uint16_t)a); }

    // The step emitted right after step `k` starts at `a`.
    bool emitted_next(size_t k, uint32_t a) const {
        return k + 1 < out.steps.size() && out.steps[k + 1].addr == (a & 0xFFFF);
    }

    // A block end's constant successor, reached after its budget check.
    XlExit block_end_exit(size_t k, uint16_t t, bool may_fall) {
        XlFigures &f = out.figures;
        if (!graph.in_window(t)) {
            f.budget_other++;
            return {t, XlGo::OtherWindow};
        }
        f.budget_own++;
        f.own_targets.insert(t);
        if (!translated(t)) return {t, XlGo::Interpret};
        if (may_fall && emitted_next(k, t)) return {t, XlGo::Next};
        return {t, XlGo::Label};
    }

    // Straight-line code running on to `next`.
    XlExit fall_through(size_t k, uint32_t next) {
        uint16_t t = (uint16_t)next;
        if (translated(next)) return {t, emitted_next(k, next) ? XlGo::Next : XlGo::Label};
        out.figures.handovers++;
        return {t, XlGo::Handover};
    }

    void count_access(const XlInstruction &insn, const XlAccess &x) {
        XlFigures &f = out.figures;
        Mode mode = insn.mode();
        uint16_t v = insn.operand;
        Kind kind = insn.op().kind;
        if (mode == Mode::Indirect) {
            uint16_t hi = (uint16_t)((v & 0xFF00) | ((v + 1) & 0xFF));
            if (x.read == XlPath::Bus) f.reads_fixed[v]++;
            if (xl_read_path(hi) == XlPath::Bus) f.reads_fixed[hi]++;
            return;
        }
        XlIndexedSite site{mode, is_pointer(mode) ? (uint16_t)(v & 0xFF) : v};
        if (kind == Kind::Operand) {
            if (mode == Mode::Absolute && x.read == XlPath::Bus) f.reads_fixed[v]++;
            if ((is_indexed(mode) || is_pointer(mode)) && (x.read == XlPath::Bus || x.read == XlPath::ByClass))
                f.reads_computed.push_back(site);
        } else if (kind == Kind::Store) {
            if (mode == Mode::Absolute && x.write == XlPath::Bus) f.writes_fixed[v]++;
            if ((is_indexed(mode) || is_pointer(mode)) && x.write != XlPath::Ram) f.writes_indexed.push_back(site);
        } else if (kind == Kind::Modify) {
            if (mode == Mode::Absolute && x.write == XlPath::Bus) {
                if (x.read == XlPath::Bus) f.reads_fixed[v]++;
                f.writes_fixed[v] += 2;
            }
            if (is_indexed(mode) && x.write != XlPath::Ram) f.writes_indexed.push_back(site);
        }
        if (x.recheck) f.rechecks.push_back({insn.addr, (uint16_t)insn.next()});
    }

    void add_hooks(XlStep &step) {
        for (size_t i = 0; i < desc.markers.size(); i++)
            if (desc.markers[i].bank == graph.bank && desc.markers[i].pc == step.addr)
                step.hooks.push_back({true, (int)i});
        for (size_t i = 0; i < desc.patches.size(); i++) {
            const XlPatch &p = desc.patches[i];
            if (p.bank != graph.bank || p.pc != step.addr) continue;
            step.hooks.push_back({false, (int)i});
            if (p.kind == PATCH_SKIP) {
                uint32_t next = (uint32_t)step.addr + p.length;
                step.skips = true;
                step.skip_exit = {(uint16_t)next, translated(next) ? XlGo::Label : XlGo::Handover};
            }
        }
        for (const XlHook &h : step.hooks) out.figures.hooks.push_back({h, step.addr});
    }

    void analyse_step(size_t k) {
        XlStep &step = out.steps[k];
        const XlInstruction &insn = graph.instructions.at(step.addr);
        const m6502::Opcode &op = insn.op();
        XlFigures &f = out.figures;
        if (graph.is_entry(step.addr)) add_hooks(step);
        step.access = xl_access(insn);
        count_access(insn, step.access);
        XlSuccessors s = xl_successors(insn);
        switch (op.end) {
        case End::None:
            step.exits[0] = fall_through(k, insn.next());
            step.exit_count = 1;
            break;
        case End::Branch:
            step.exits[0] = block_end_exit(k, s.target[0], false);
            step.exits[1] = block_end_exit(k, s.target[1], true);
            step.exit_count = 2;
            break;
        case End::Jump:
        case End::Call:
            step.exits[0] = block_end_exit(k, s.target[0], true);
            step.exit_count = 1;
            if (op.end == End::Call) f.jsr++;
            break;
        default:
            f.budget_computed++;
            if (op.end == End::JumpIndirect) f.jmp_ind++;
            break;
        }
    }

    // A large function's parts: runs of consecutive steps, each ending
    // where no straight-line code runs on into the next part, if such a
    // place lies near the size.
    void split(int part_size) {
        size_t n = out.steps.size();
        size_t first = 0;
        while (first < n) {
            size_t end = std::min(n, first + (size_t)part_size);
            if (end < n) {
                for (size_t e = end; e > first + (size_t)part_size * 3 / 4; e--) {
                    const XlStep &before = out.steps[e - 1];
                    bool runs_on = before.exit_count > 0 && before.exits[before.exit_count - 1].go == XlGo::Next;
                    if (!runs_on) {
                        end = e;
                        break;
                    }
                }
            }
            XlPart part;
            part.first_step = first;
            part.end_step = end;
            part.lo = first == 0 ? graph.lo : out.steps[first].addr;
            out.parts.push_back(part);
            first = end;
        }
        for (size_t p = 0; p < out.parts.size(); p++) {
            out.parts[p].hi = p + 1 < out.parts.size() ? (uint16_t)(out.parts[p + 1].lo - 1) : graph.hi;
            for (size_t k = out.parts[p].first_step; k < out.parts[p].end_step; k++) out.steps[k].part = (int)p;
        }
    }

    int part_of(uint16_t addr) const {
        for (size_t p = 0; p < out.parts.size(); p++)
            if (addr >= out.parts[p].lo && addr <= out.parts[p].hi) return (int)p;
        return 0;
    }

    // Jumps into other parts leave through the function's loop, which
    // calls the part of `pc`: they become arrivals there.
    void link(XlExit &exit, int from) {
        if (exit.go != XlGo::Next && exit.go != XlGo::Label) return;
        int to = out.steps[step_at.at(exit.target)].part;
        if (to == from) {
            if (exit.go == XlGo::Label) out.steps[step_at.at(exit.target)].label = true;
            return;
        }
        exit.go = XlGo::OtherPart;
        out.parts[to].arrivals.insert(exit.target);
        out.steps[step_at.at(exit.target)].label = true;
    }

    // The loop that the block end at step `k` closes with its taken exit
    // (exits[0]), if it is one that XlSpin describes.
    XlSpin spin_of(size_t k) const {
        const XlStep &end = out.steps[k];
        const XlInstruction &last = graph.instructions.at(end.addr);
        const m6502::Opcode &op = last.op();
        if (op.end != End::Branch && !(op.end == End::Jump && last.mode() == Mode::Absolute)) return {};
        if (end.exit_count < 1 || end.exits[0].go != XlGo::Label) return {};
        const uint16_t start = end.exits[0].target;
        if (start > end.addr) return {};
        const size_t first = step_at.at(start);
        // One block, entered only at its start, in one part, without hooks.
        unsigned cycles = 0;
        for (size_t i = first; i <= k; i++) {
            const XlStep &s = out.steps[i];
            const XlInstruction &insn = graph.instructions.at(s.addr);
            if (s.part != end.part || !s.hooks.empty() || s.skips) return {};
            if (i > first && (s.label || graph.is_entry(s.addr))) return {};
            if (i < k && (insn.op().end != End::None || out.steps[i + 1].addr != insn.next())) return {};
            cycles += i < k ? insn.op().cycles : 0;
        }
        cycles += op.end == End::Branch ? m6502::branch_cycles(op, true, (uint16_t)(end.addr + 2), start) : op.cycles;
        const XlInstruction &head = graph.instructions.at(start);
        if (k == first + 1 && last.mnemonic() == Mnemonic::BNE) {
            XlSpin spin{XlSpinKind::Counter, cycles, 0, 0};
            switch (head.mnemonic()) {
            case Mnemonic::DEX: spin.reg = 'x', spin.delta = -1; break;
            case Mnemonic::DEY: spin.reg = 'y', spin.delta = -1; break;
            case Mnemonic::INX: spin.reg = 'x', spin.delta = 1; break;
            case Mnemonic::INY: spin.reg = 'y', spin.delta = 1; break;
            default: break;
            }
            if (spin.reg) return spin;
        }
        // Still: every read of memory inline from RAM or ROM at a cost
        // known here, nothing written, and no register or flag read before
        // the block writes it if it writes it at all.
        unsigned written_anywhere = 0;
        for (size_t i = first; i <= k; i++) {
            const RegUse u = reg_use(graph.instructions.at(out.steps[i].addr));
            if (!u.allowed) return {};
            written_anywhere |= u.writes;
        }
        unsigned written = 0;
        for (size_t i = first; i <= k; i++) {
            const XlStep &s = out.steps[i];
            const RegUse u = reg_use(graph.instructions.at(s.addr));
            if (s.access.write != XlPath::None || s.access.page_penalty) return {};
            switch (s.access.read) {
            case XlPath::None:
            case XlPath::ZeroPage:
            case XlPath::Ram:
            case XlPath::RomPage:
            case XlPath::RomAny: break;
            default: return {};
            }
            if (u.reads & written_anywhere & ~written) return {};
            written |= u.writes;
        }
        return {XlSpinKind::Still, cycles, 0, 0};
    }

    void run(int part_size) {
        XlFigures &f = out.figures;
        for (uint16_t a : graph.reached) {
            XlStep step;
            step.addr = a;
            step_at[a] = out.steps.size();
            out.steps.push_back(step);
        }
        for (size_t k = 0; k < out.steps.size(); k++) analyse_step(k);
        if (!desc.present && (int)out.steps.size() > part_size) {
            split(part_size);
        } else {
            XlPart whole;
            whole.lo = graph.lo;
            whole.hi = graph.hi;
            whole.first_step = 0;
            whole.end_step = out.steps.size();
            out.parts.push_back(whole);
        }
        // Labels: the dispatch's cases and every jump's target.
        for (auto &[addr, origin] : graph.entries)
            if (graph.reached.count(addr)) out.steps[step_at[addr]].label = true;
        for (XlStep &step : out.steps) {
            for (int e = 0; e < step.exit_count; e++) {
                link(step.exits[e], step.part);
                if (step.exits[e].go == XlGo::Interpret) out.parts[step.part].interpret_labels.insert(step.exits[e].target);
            }
            if (step.skips) link(step.skip_exit, step.part);
        }
        for (size_t k = 0; k < out.steps.size(); k++) out.steps[k].spin = spin_of(k);

        f.entries = (int)graph.entries.size();
        if (!graph.entries.empty()) {
            f.first = graph.entries.begin()->first;
            f.last = graph.entries.rbegin()->first;
        }
        // Each entry counted under its first origin.
        for (auto &[addr, origin] : graph.entries) {
            if (origin & ORIGIN_SUCCESSOR) f.from_successor++;
            else if (origin & ORIGIN_RETURN_POINT) f.from_return_point++;
            else if (origin & ORIGIN_OTHER_WINDOW) f.from_other_window++;
            else f.from_outside++;
            if (!graph.reached.count(addr)) f.interpret_exits++;
        }
        f.return_pairs = f.jsr + (int)graph.pushed_returns.size();
        f.instructions = (int)graph.reached.size();
    }
};

}  // namespace

XlAnalysis xl_analyse(const XlDesc &d, const XlGraph &g, int part_size) {
    XlAnalysis a;
    Analyser analyser{d, g, a, {}};
    analyser.run(part_size);
    return a;
}
