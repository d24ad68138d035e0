// decode: the block graph of every bank function. From its seeds (the
// description's entries and hooks, the vectors in general mode, the trace
// keys) each function's code is followed instruction by instruction to its
// block ends; their constant successors in the window become entries, their
// targets in the other window entries of the functions there, and the
// walks go on until no function gains an entry.
#include <algorithm>

#include "xlat.h"
#include "xlat_text.h"

using m6502::End;
using m6502::Mnemonic;
using m6502::Mode;

XlSuccessors xl_successors(const XlInstruction &insn) {
    XlSuccessors s;
    switch (insn.op().end) {
    case End::Branch: {
        uint16_t next = (uint16_t)(insn.addr + 2);
        s.target[0] = (uint16_t)(next + (int8_t)(insn.operand & 0xFF));
        s.target[1] = next;
        s.count = 2;
        break;
    }
    case End::Jump:
        s.target[0] = insn.operand;
        s.count = 1;
        break;
    case End::Call:
        s.target[0] = insn.operand;
        s.count = 1;
        s.has_return_point = true;
        s.return_point = (uint16_t)(insn.addr + 3);
        break;
    default: break;
    }
    return s;
}

namespace {

struct Decoder {
    const XlRom &rom;
    const XlDesc &desc;
    XlProgram &program;
    // Constant transfers into the other window, and the functions naming
    // them: turned into entries there after each round of walks.
    std::map<uint16_t, std::set<int>> cross_targets;
    std::map<uint16_t, std::set<int>> cross_applied;
    std::vector<std::set<uint16_t>> walked;  // per function: the starts walked
    bool changed = false;

    const XlInstruction &decode(XlGraph &g, uint16_t a) {
        auto it = g.instructions.find(a);
        if (it != g.instructions.end()) return it->second;
        size_t at = (size_t)g.bank * 16384 + (a - g.lo);
        XlInstruction insn{a, rom.prg[at], 0, false};
        const m6502::Opcode &op = insn.op();
        bool fits = (uint32_t)a + op.length - 1 <= g.hi;
        if (fits && op.length >= 2) insn.operand = rom.prg[at + 1];
        if (fits && op.length == 3) insn.operand |= (uint16_t)(rom.prg[at + 2] << 8);
        insn.translated = op.official() && fits && !g.interpret.count(a);
        return g.instructions[a] = insn;
    }

    void add_entry(XlGraph &g, uint16_t a, uint8_t origin) {
        auto [it, is_new] = g.entries.insert({a, origin});
        if (!is_new) it->second |= origin;
        changed = changed || is_new;
    }

    // A constant transfer out of the window: remembered for the functions
    // of the other window (below $8000 only the interpreter runs).
    void cross(int function, uint16_t target) {
        if (target >= 0x8000) cross_targets[target].insert(function);
    }

    void successor(int function, uint16_t target, uint8_t origin) {
        XlGraph &g = program.functions[function];
        if (g.in_window(target)) add_entry(g, target, origin);
        else cross(function, target);
    }

    // Straight-line code from `start` to its block end. Bytes pushed as
    // constants (LDA #, PHA) are followed, so that a return pair pushed
    // before a jump through a pointer is known.
    void walk(int function, uint16_t start) {
        XlGraph &g = program.functions[function];
        std::vector<int> stack;  // pushed bytes known at translation, -1 unknown
        int a_value = -1;
        for (uint32_t a = start; g.in_window(a);) {
            const XlInstruction insn = decode(g, (uint16_t)a);
            if (!insn.translated) break;
            g.reached.insert(insn.addr);
            for (const XlPatch &p : desc.patches)
                if (p.bank == g.bank && p.pc == insn.addr && p.kind == PATCH_SKIP) {
                    uint32_t next = (uint32_t)insn.addr + p.length;
                    if (g.in_window(next) && g.continuations.insert((uint16_t)next).second) changed = true;
                }
            const m6502::Opcode &op = insn.op();
            if (op.end != End::None) {
                XlSuccessors s = xl_successors(insn);
                for (int k = 0; k < s.count; k++) successor(function, s.target[k], ORIGIN_SUCCESSOR);
                if (s.has_return_point && g.in_window(s.return_point))
                    add_entry(g, s.return_point, ORIGIN_RETURN_POINT);
                // High byte, then low byte pushed as constants before a
                // jump through a pointer: a return address, as a JSR would
                // push it.
                size_t k = stack.size();
                if (op.end == End::JumpIndirect && k >= 2 && stack[k - 1] >= 0 && stack[k - 2] >= 0) {
                    uint16_t ret = (uint16_t)(((stack[k - 2] << 8) | stack[k - 1]) + 1);
                    g.pushed_returns[insn.addr].insert(ret);
                    if (g.in_window(ret)) add_entry(g, ret, ORIGIN_RETURN_POINT);
                }
                break;
            }
            switch (insn.mnemonic()) {
            case Mnemonic::LDA: a_value = op.mode == Mode::Immediate ? insn.operand & 0xFF : -1; break;
            case Mnemonic::PHA: stack.push_back(a_value); break;
            case Mnemonic::PHP: stack.push_back(-1); break;
            case Mnemonic::PLA:
                if (!stack.empty()) stack.pop_back();
                a_value = -1;
                break;
            case Mnemonic::PLP:
                if (!stack.empty()) stack.pop_back();
                break;
            case Mnemonic::TXS: stack.clear(); break;
            case Mnemonic::TXA: case Mnemonic::TYA: case Mnemonic::ADC: case Mnemonic::SBC: case Mnemonic::AND:
            case Mnemonic::ORA: case Mnemonic::EOR: a_value = -1; break;
            default:
                if (op.mode == Mode::Accumulator) a_value = -1;
                break;
            }
            a += op.length;
        }
    }

    XlGraph *find(int bank, int window) {
        for (XlGraph &g : program.functions)
            if (g.bank == bank && g.window == window) return &g;
        return nullptr;
    }

    bool seed(const std::vector<XlKey> &keys, std::string &err) {
        for (const XlKey &k : desc.entries) {
            XlGraph *g = find(k.bank, (k.addr >> 14) & 1);
            if (!g) {
                err = "entry " + xl_hex4(k.addr) + " of bank " + std::to_string(k.bank) + " names no function";
                return false;
            }
            add_entry(*g, k.addr, ORIGIN_OUTSIDE);
        }
        for (const XlPatch &p : desc.patches)
            if (XlGraph *g = find(p.bank, (p.pc >> 14) & 1)) add_entry(*g, p.pc, ORIGIN_OUTSIDE);
        for (const XlMarker &m : desc.markers)
            if (XlGraph *g = find(m.bank, (m.pc >> 14) & 1)) add_entry(*g, m.pc, ORIGIN_OUTSIDE);
        if (!desc.present) {
            // The NMI, reset and IRQ vectors of every bank that can sit in
            // window 1.
            for (size_t f = 0; f < program.functions.size(); f++) {
                XlGraph &g = program.functions[f];
                if (g.window != 1) continue;
                const uint8_t *v = rom.prg.data() + (size_t)g.bank * 16384 + 0x3FFA;
                for (int k = 0; k < 3; k++) {
                    uint16_t t = (uint16_t)(v[2 * k] | (v[2 * k + 1] << 8));
                    if (g.in_window(t)) add_entry(g, t, ORIGIN_OUTSIDE);
                    else cross((int)f, t);
                }
            }
        }
        // Trace keys: an entry only of a function that is built, and only
        // where the code at that address is translated.
        for (const XlKey &k : keys) {
            std::string key = xl_format("%02X:%04X", k.bank, k.addr);
            if (k.addr < 0x8000) {
                program.unused_keys.push_back(key + " below $8000");
                continue;
            }
            int w = (k.addr >> 14) & 1;
            XlGraph *g = find(k.bank, w);
            if (!g) {
                program.unused_keys.push_back(key + " (bank " + std::to_string(k.bank) +
                                              " has no function for window " + std::to_string(w) + ")");
                continue;
            }
            if (w == 0 && desc.targets.count(k.addr)) {
                const std::vector<int> &banks = desc.targets.at(k.addr);
                if (std::find(banks.begin(), banks.end(), k.bank) == banks.end()) {
                    program.unused_keys.push_back(key + " (left to the interpreter in this bank)");
                    continue;
                }
            }
            if (!decode(*g, k.addr).translated) {
                program.unused_keys.push_back(key + " (code there is left to the interpreter)");
                continue;
            }
            add_entry(*g, k.addr, ORIGIN_OUTSIDE | ORIGIN_TRACE);
        }
        return true;
    }

    // The targets other windows' functions name become entries of the
    // functions of the target's window (those of the banks the description
    // gives for it, where it gives any).
    void apply_cross_targets() {
        for (auto &[target, callers] : cross_targets) {
            int w = (target >> 14) & 1;
            auto listed = desc.targets.find(target);
            // Named only by the function itself (a return address pushed
            // for the other window) is no other-window target.
            bool from_other = false;
            for (int caller : callers) from_other = from_other || program.functions[caller].window != w;
            if (!from_other) continue;
            for (size_t f = 0; f < program.functions.size(); f++) {
                XlGraph &g = program.functions[f];
                if (g.window != w) continue;
                if (listed != desc.targets.end() &&
                    std::find(listed->second.begin(), listed->second.end(), g.bank) == listed->second.end())
                    continue;
                if (cross_applied[target].insert((int)f).second) add_entry(g, target, ORIGIN_OTHER_WINDOW);
            }
        }
    }

    void walk_until_stable() {
        walked.assign(program.functions.size(), {});
        do {
            changed = false;
            for (size_t f = 0; f < program.functions.size(); f++) {
                const XlGraph &g = program.functions[f];
                std::vector<uint16_t> starts;
                for (auto &entry : g.entries)
                    if (!walked[f].count(entry.first)) starts.push_back(entry.first);
                for (uint16_t c : g.continuations)
                    if (!walked[f].count(c)) starts.push_back(c);
                for (uint16_t s : starts) {
                    walked[f].insert(s);
                    walk((int)f, s);
                }
            }
            apply_cross_targets();
        } while (changed);
    }
};

bool decode_once(const XlRom &rom, const XlDesc &d, const std::vector<XlKey> &keys,
                 const std::map<std::pair<int, int>, std::set<uint16_t>> &dropped, XlProgram &out,
                 std::string &err) {
    out = XlProgram();
    if (d.present) {
        for (const XlFunctionDef &fd : d.functions) {
            if (fd.bank >= rom.banks) {
                err = "function " + fd.name + " names bank " + std::to_string(fd.bank) + ", the ROM has " +
                      std::to_string(rom.banks);
                return false;
            }
            XlGraph g;
            g.bank = fd.bank;
            g.window = fd.window;
            g.name = fd.name;
            out.functions.push_back(g);
        }
    } else {
        for (int w = 0; w < 2; w++)
            for (int b : xl_window_banks(rom, w)) {
                XlGraph g;
                g.bank = b;
                g.window = w;
                out.functions.push_back(g);
            }
        std::sort(out.functions.begin(), out.functions.end(), [](const XlGraph &x, const XlGraph &y) {
            return x.bank * 2 + x.window < y.bank * 2 + y.window;
        });
        for (XlGraph &g : out.functions) g.name = "run_bank" + std::to_string(g.bank) + "_w" + std::to_string(g.window);
    }
    for (XlGraph &g : out.functions) {
        g.lo = (uint16_t)(0x8000 + 0x4000 * g.window);
        g.hi = (uint16_t)(g.lo + 0x3FFF);
        for (auto &[bank, addr] : d.interpret)
            if (bank == g.bank && g.in_window(addr)) g.interpret.insert(addr);
        auto more = dropped.find({g.bank, g.window});
        if (more != dropped.end()) g.interpret.insert(more->second.begin(), more->second.end());
    }
    Decoder decoder{rom, d, out, {}, {}, {}};
    if (!decoder.seed(keys, err)) return false;
    decoder.walk_until_stable();
    return true;
}

uint32_t next_random(uint32_t &s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

}  // namespace

bool xl_decode(const XlRom &rom, const XlDesc &d, const std::vector<XlKey> &keys, uint32_t drop_seed,
               int drop_permille, XlProgram &out, std::string &err) {
    std::map<std::pair<int, int>, std::set<uint16_t>> dropped;
    if (!decode_once(rom, d, keys, dropped, out, err)) return false;
    if (drop_permille <= 0) return true;
    // Hand some instructions to the interpreter at random, so that the run
    // moves between translated code and the interpreter at many places.
    uint32_t s = drop_seed * 2654435761u + 1;
    for (const XlGraph &g : out.functions)
        for (uint16_t a : g.reached)
            if ((int)(next_random(s) % 1000) < drop_permille) dropped[{g.bank, g.window}].insert(a);
    return decode_once(rom, d, keys, dropped, out, err);
}
