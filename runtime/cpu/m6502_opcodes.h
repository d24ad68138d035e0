// The NMOS 6502 instruction set as one table: for each of the 256 opcode
// values its mnemonic, addressing mode, length, base cycle count, the rule
// that adds cycles at run time and the way it ends a block. The interpreter
// executes from this table and the translating tool translates from it, so
// the two cannot disagree about an instruction.
//
// Standard library only: the translating tool, a host program, includes it
// without the rest of the runtime.
#pragma once

#include <array>
#include <cstdint>

namespace m6502 {

// The 56 documented instructions, and one value for the 105 opcodes outside
// the documented set.
enum class Mnemonic : uint8_t {
    ADC, AND, ASL, BCC, BCS, BEQ, BIT, BMI, BNE, BPL, BRK, BVC, BVS, CLC,
    CLD, CLI, CLV, CMP, CPX, CPY, DEC, DEX, DEY, EOR, INC, INX, INY, JMP,
    JSR, LDA, LDX, LDY, LSR, NOP, ORA, PHA, PHP, PLA, PLP, ROL, ROR, RTI,
    RTS, SBC, SEC, SED, SEI, STA, STX, STY, TAX, TAY, TSX, TXA, TXS, TYA,
    Illegal,
};

inline constexpr const char *mnemonic_names[] = {
    "ADC", "AND", "ASL", "BCC", "BCS", "BEQ", "BIT", "BMI", "BNE", "BPL", "BRK", "BVC", "BVS", "CLC",
    "CLD", "CLI", "CLV", "CMP", "CPX", "CPY", "DEC", "DEX", "DEY", "EOR", "INC", "INX", "INY", "JMP",
    "JSR", "LDA", "LDX", "LDY", "LSR", "NOP", "ORA", "PHA", "PHP", "PLA", "PLP", "ROL", "ROR", "RTI",
    "RTS", "SBC", "SEC", "SED", "SEI", "STA", "STX", "STY", "TAX", "TAY", "TSX", "TXA", "TXS", "TYA",
    "illegal",
};

constexpr const char *name_of(Mnemonic m) { return mnemonic_names[(int)m]; }

enum class Mode : uint8_t {
    Implied,
    Accumulator,
    Immediate,
    ZeroPage,
    ZeroPageX,
    ZeroPageY,
    Absolute,
    AbsoluteX,
    AbsoluteY,
    IndirectX,  // (zp,X)
    IndirectY,  // (zp),Y
    Indirect,   // JMP (ind)
    Relative,   // the branches
};

// Instruction bytes: the opcode and the operand the mode takes.
constexpr uint8_t length_of(Mode m) {
    switch (m) {
    case Mode::Implied:
    case Mode::Accumulator: return 1;
    case Mode::Absolute:
    case Mode::AbsoluteX:
    case Mode::AbsoluteY:
    case Mode::Indirect: return 3;
    default: return 2;
    }
}

// What an instruction does with its operand, which decides how it is run.
enum class Kind : uint8_t {
    Operand,  // reads a value: loads, logic, arithmetic, compares, BIT
    Store,    // writes a register: STA, STX, STY
    Modify,   // read-modify-write on A or memory: shifts, rotates, INC, DEC
    Implied,  // register, flag and stack operations, NOP
    Control,  // transfers control and ends the block
    Illegal,  // outside the documented set
};

// Cycles added at run time to the base count.
enum class Extra : uint8_t {
    None,
    PageCross,  // indexed reads: +1 when the index carries into the high byte
    Branch,     // +1 when taken, +1 more when the target's page differs from the next instruction's
};

// How an instruction ends a block (None: the next instruction follows).
enum class End : uint8_t {
    None,
    Branch,               // conditional: the target or the next instruction
    Jump,                 // JMP absolute: a constant target
    JumpIndirect,         // JMP (ind): the pointer's word
    Call,                 // JSR: a constant target, the return address pushed
    Return,               // RTS: the pulled word + 1
    ReturnFromInterrupt,  // RTI: the status, then the pulled word
    Break,                // BRK: pushes, then the word at $FFFE
    Illegal,              // an illegal opcode: a one-byte, two-cycle NOP that ends the block
};

struct Opcode {
    Mnemonic mnemonic;
    Mode mode;
    uint8_t length;
    uint8_t cycles;  // the documented base count
    Extra extra;
    End end;
    Kind kind;

    constexpr bool official() const { return mnemonic != Mnemonic::Illegal; }
};

constexpr Kind kind_of(Mnemonic m) {
    switch (m) {
    case Mnemonic::LDA: case Mnemonic::LDX: case Mnemonic::LDY: case Mnemonic::ORA: case Mnemonic::AND:
    case Mnemonic::EOR: case Mnemonic::ADC: case Mnemonic::SBC: case Mnemonic::CMP: case Mnemonic::CPX:
    case Mnemonic::CPY: case Mnemonic::BIT: return Kind::Operand;
    case Mnemonic::STA: case Mnemonic::STX: case Mnemonic::STY: return Kind::Store;
    case Mnemonic::ASL: case Mnemonic::LSR: case Mnemonic::ROL: case Mnemonic::ROR: case Mnemonic::INC:
    case Mnemonic::DEC: return Kind::Modify;
    case Mnemonic::JMP: case Mnemonic::JSR: case Mnemonic::RTS: case Mnemonic::RTI: case Mnemonic::BRK:
    case Mnemonic::BPL: case Mnemonic::BMI: case Mnemonic::BVC: case Mnemonic::BVS: case Mnemonic::BCC:
    case Mnemonic::BCS: case Mnemonic::BNE: case Mnemonic::BEQ: return Kind::Control;
    case Mnemonic::Illegal: return Kind::Illegal;
    default: return Kind::Implied;
    }
}

constexpr End end_of(Mnemonic m, Mode mode) {
    if (mode == Mode::Relative) return End::Branch;
    switch (m) {
    case Mnemonic::JMP: return mode == Mode::Indirect ? End::JumpIndirect : End::Jump;
    case Mnemonic::JSR: return End::Call;
    case Mnemonic::RTS: return End::Return;
    case Mnemonic::RTI: return End::ReturnFromInterrupt;
    case Mnemonic::BRK: return End::Break;
    case Mnemonic::Illegal: return End::Illegal;
    default: return End::None;
    }
}

// Only reading instructions pay for a page crossing; stores and
// read-modify-writes always take their fixed counts.
constexpr Extra extra_of(Mnemonic m, Mode mode) {
    if (mode == Mode::Relative) return Extra::Branch;
    bool indexed = mode == Mode::AbsoluteX || mode == Mode::AbsoluteY || mode == Mode::IndirectY;
    return indexed && kind_of(m) == Kind::Operand ? Extra::PageCross : Extra::None;
}

constexpr std::array<Opcode, 256> build_opcodes() {
    std::array<Opcode, 256> t{};
    for (Opcode &o : t) o = {Mnemonic::Illegal, Mode::Implied, 1, 2, Extra::None, End::Illegal, Kind::Illegal};
    auto def = [&t](int code, Mnemonic m, Mode mode, int cycles) {
        t[code] = {m, mode, length_of(mode), (uint8_t)cycles, extra_of(m, mode), end_of(m, mode), kind_of(m)};
    };
    using M = Mnemonic;
    // The ALU group: eight addressing modes at fixed offsets from a base.
    const struct {
        int base;
        Mnemonic m;
    } alu[] = {{0x00, M::ORA}, {0x20, M::AND}, {0x40, M::EOR}, {0x60, M::ADC},
               {0xA0, M::LDA}, {0xC0, M::CMP}, {0xE0, M::SBC}};
    for (const auto &a : alu) {
        def(a.base + 0x01, a.m, Mode::IndirectX, 6);
        def(a.base + 0x05, a.m, Mode::ZeroPage, 3);
        def(a.base + 0x09, a.m, Mode::Immediate, 2);
        def(a.base + 0x0D, a.m, Mode::Absolute, 4);
        def(a.base + 0x11, a.m, Mode::IndirectY, 5);
        def(a.base + 0x15, a.m, Mode::ZeroPageX, 4);
        def(a.base + 0x19, a.m, Mode::AbsoluteY, 4);
        def(a.base + 0x1D, a.m, Mode::AbsoluteX, 4);
    }
    def(0x81, M::STA, Mode::IndirectX, 6);
    def(0x85, M::STA, Mode::ZeroPage, 3);
    def(0x8D, M::STA, Mode::Absolute, 4);
    def(0x91, M::STA, Mode::IndirectY, 6);
    def(0x95, M::STA, Mode::ZeroPageX, 4);
    def(0x99, M::STA, Mode::AbsoluteY, 5);
    def(0x9D, M::STA, Mode::AbsoluteX, 5);
    def(0x86, M::STX, Mode::ZeroPage, 3);
    def(0x96, M::STX, Mode::ZeroPageY, 4);
    def(0x8E, M::STX, Mode::Absolute, 4);
    def(0x84, M::STY, Mode::ZeroPage, 3);
    def(0x94, M::STY, Mode::ZeroPageX, 4);
    def(0x8C, M::STY, Mode::Absolute, 4);
    def(0xA2, M::LDX, Mode::Immediate, 2);
    def(0xA6, M::LDX, Mode::ZeroPage, 3);
    def(0xB6, M::LDX, Mode::ZeroPageY, 4);
    def(0xAE, M::LDX, Mode::Absolute, 4);
    def(0xBE, M::LDX, Mode::AbsoluteY, 4);
    def(0xA0, M::LDY, Mode::Immediate, 2);
    def(0xA4, M::LDY, Mode::ZeroPage, 3);
    def(0xB4, M::LDY, Mode::ZeroPageX, 4);
    def(0xAC, M::LDY, Mode::Absolute, 4);
    def(0xBC, M::LDY, Mode::AbsoluteX, 4);
    def(0xE0, M::CPX, Mode::Immediate, 2);
    def(0xE4, M::CPX, Mode::ZeroPage, 3);
    def(0xEC, M::CPX, Mode::Absolute, 4);
    def(0xC0, M::CPY, Mode::Immediate, 2);
    def(0xC4, M::CPY, Mode::ZeroPage, 3);
    def(0xCC, M::CPY, Mode::Absolute, 4);
    def(0x24, M::BIT, Mode::ZeroPage, 3);
    def(0x2C, M::BIT, Mode::Absolute, 4);
    // Shifts and rotates: five modes at fixed offsets from a base.
    const struct {
        int base;
        Mnemonic m;
    } shifts[] = {{0x00, M::ASL}, {0x20, M::ROL}, {0x40, M::LSR}, {0x60, M::ROR}};
    for (const auto &s : shifts) {
        def(s.base + 0x06, s.m, Mode::ZeroPage, 5);
        def(s.base + 0x0A, s.m, Mode::Accumulator, 2);
        def(s.base + 0x0E, s.m, Mode::Absolute, 6);
        def(s.base + 0x16, s.m, Mode::ZeroPageX, 6);
        def(s.base + 0x1E, s.m, Mode::AbsoluteX, 7);
    }
    def(0xC6, M::DEC, Mode::ZeroPage, 5);
    def(0xD6, M::DEC, Mode::ZeroPageX, 6);
    def(0xCE, M::DEC, Mode::Absolute, 6);
    def(0xDE, M::DEC, Mode::AbsoluteX, 7);
    def(0xE6, M::INC, Mode::ZeroPage, 5);
    def(0xF6, M::INC, Mode::ZeroPageX, 6);
    def(0xEE, M::INC, Mode::Absolute, 6);
    def(0xFE, M::INC, Mode::AbsoluteX, 7);
    const struct {
        int code;
        Mnemonic m;
    } implied[] = {{0xE8, M::INX}, {0xC8, M::INY}, {0xCA, M::DEX}, {0x88, M::DEY}, {0xAA, M::TAX},
                   {0xA8, M::TAY}, {0x8A, M::TXA}, {0x98, M::TYA}, {0xBA, M::TSX}, {0x9A, M::TXS},
                   {0x18, M::CLC}, {0x38, M::SEC}, {0x58, M::CLI}, {0x78, M::SEI}, {0xD8, M::CLD},
                   {0xF8, M::SED}, {0xB8, M::CLV}, {0xEA, M::NOP}};
    for (const auto &i : implied) def(i.code, i.m, Mode::Implied, 2);
    def(0x48, M::PHA, Mode::Implied, 3);
    def(0x08, M::PHP, Mode::Implied, 3);
    def(0x68, M::PLA, Mode::Implied, 4);
    def(0x28, M::PLP, Mode::Implied, 4);
    def(0x4C, M::JMP, Mode::Absolute, 3);
    def(0x6C, M::JMP, Mode::Indirect, 5);
    def(0x20, M::JSR, Mode::Absolute, 6);
    def(0x60, M::RTS, Mode::Implied, 6);
    def(0x40, M::RTI, Mode::Implied, 6);
    def(0x00, M::BRK, Mode::Implied, 7);
    const struct {
        int code;
        Mnemonic m;
    } branches[] = {{0x10, M::BPL}, {0x30, M::BMI}, {0x50, M::BVC}, {0x70, M::BVS},
                    {0x90, M::BCC}, {0xB0, M::BCS}, {0xD0, M::BNE}, {0xF0, M::BEQ}};
    for (const auto &b : branches) def(b.code, b.m, Mode::Relative, 2);
    return t;
}

inline constexpr std::array<Opcode, 256> opcodes = build_opcodes();

constexpr int official_count() {
    int n = 0;
    for (const Opcode &o : opcodes) n += o.official();
    return n;
}
static_assert(official_count() == 151, "the documented NMOS 6502 set has 151 opcodes");

// The cycles of a branch: the base count when not taken; taken, one more,
// and one more again when the target's high byte differs from that of the
// next instruction.
constexpr unsigned branch_cycles(const Opcode &op, bool taken, uint16_t next, uint16_t target) {
    return op.cycles + (taken ? 1u + (((target ^ next) & 0xFF00) != 0) : 0u);
}

// The opcode of an instruction by mnemonic and mode (for instructions the
// runtime charges as if they ran, such as a cheat's return).
constexpr const Opcode &opcode_of(Mnemonic m, Mode mode) {
    for (const Opcode &o : opcodes)
        if (o.mnemonic == m && o.mode == mode) return o;
    return opcodes[0xFF];
}

}  // namespace m6502
