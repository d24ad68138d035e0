// 6502 interpreter: the documented NMOS instruction set, one instruction
// per call, with the same memory-access, cycle-count and block-end rules as
// the translated code, so the two can hand over at any block boundary.
//
// Each opcode is run by `execute`, instantiated from its row of the opcode
// table (m6502_opcodes.h): the row's addressing mode forms the effective
// address, its cycle count and rule give the cycles, and its mnemonic picks
// the operation of m6502_ops.h, the same operations the translated code
// calls. Every instruction adds its whole cycle count (page-cross penalty
// included) before its first data access, so a register read or write, or
// a mapper write, sees the count after the instruction.
#include <cstdio>

#include "cart/cart.h"
#include "core/bus.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "cpu/cpu.h"
#include "cpu/inline.h"
#include "cpu/m6502_ops.h"

int32_t zivek_illegal_count = 0;

using m6502::End;
using m6502::Extra;
using m6502::Kind;
using m6502::Mnemonic;
using m6502::Mode;
using m6502::Opcode;

// `opcode` is the byte cpu_step fetched: the report never reads it again.
static int illegal_opcode(ZivekCpu *cpu, uint8_t opcode);

// ---------------------------------------------------------------------------
// Instruction bytes
// ---------------------------------------------------------------------------

// Where all three bytes an instruction at `pc` can have lie in one internal
// RAM mirror or one 8 KiB PRG page, they are read straight from there.
// Otherwise (code in $2000-$7FFF, or an instruction running over the end of
// RAM or a page) each byte is read by its own address, and only the bytes
// the instruction actually has, so no register is read that the code does
// not contain.
static ZIVEK_INLINE const uint8_t *direct_code(uint16_t pc) {
    if (pc >= 0x8000) {
        unsigned off = pc & 0x1FFF;
        if (off <= 0x1FFD) return zivek_memory.prg_page[(pc >> 13) & 3] + off;
        return nullptr;
    }
    if (pc < 0x2000) {
        unsigned off = pc & 0x07FF;
        if (off <= 0x07FD) return zivek_memory.ram + off;
    }
    return nullptr;
}

static ZIVEK_INLINE uint8_t operand8(const uint8_t *code, uint16_t pc) {
    return code ? code[1] : zivek_read((uint16_t)(pc + 1));
}

static ZIVEK_INLINE uint16_t operand16(const uint8_t *code, uint16_t pc) {
    if (code) return (uint16_t)(code[1] | (code[2] << 8));
    uint8_t lo = zivek_read((uint16_t)(pc + 1));
    uint8_t hi = zivek_read((uint16_t)(pc + 2));
    return (uint16_t)(lo | (hi << 8));
}

// ---------------------------------------------------------------------------
// One instruction
// ---------------------------------------------------------------------------

// A block end: `pc` is set to the successor, then the budget check runs
// (the handler may rewrite `pc` for a stop or an interrupt entry).
static ZIVEK_INLINE int block_end(ZivekCpu *cpu, uint16_t next) {
    cpu->pc = next;
    zivek_budget_check(cpu, next);
    return 1;
}

// The control transfers; each one ends the block. Its own work (pushes,
// pulls, the pointer read) follows the cycles.
template <Opcode OP> static ZIVEK_INLINE int transfer(ZivekCpu *cpu, uint16_t pc, const uint8_t *code) {
    if constexpr (OP.end == End::Branch) {
        uint16_t next = (uint16_t)(pc + OP.length);
        uint16_t target = (uint16_t)(next + (int8_t)operand8(code, pc));
        bool taken = m6502::branch_taken<OP.mnemonic>(cpu);
        cpu->cycles += m6502::branch_cycles(OP, taken, next, target);
        return block_end(cpu, taken ? target : next);
    } else if constexpr (OP.end == End::Jump) {
        uint16_t target = operand16(code, pc);
        cpu->cycles += OP.cycles;
        return block_end(cpu, target);
    } else if constexpr (OP.end == End::JumpIndirect) {
        // The pointer's high byte never carries into the next page:
        // JMP ($10FF) takes its high byte from $1000.
        uint16_t q = operand16(code, pc);
        cpu->cycles += OP.cycles;
        uint8_t lo = zivek_read(q);
        uint8_t hi = zivek_read((uint16_t)((q & 0xFF00) | ((q + 1) & 0xFF)));
        return block_end(cpu, (uint16_t)(lo | (hi << 8)));
    } else if constexpr (OP.end == End::Call) {
        uint16_t target = operand16(code, pc);
        cpu->cycles += OP.cycles;
        m6502::push_word(cpu, (uint16_t)(pc + 2));
        return block_end(cpu, target);
    } else if constexpr (OP.end == End::Return) {
        cpu->cycles += OP.cycles;
        return block_end(cpu, (uint16_t)(m6502::pull_word(cpu) + 1));
    } else if constexpr (OP.end == End::ReturnFromInterrupt) {
        cpu->cycles += OP.cycles;
        m6502::unpack_status(cpu, m6502::pull(cpu));
        return block_end(cpu, m6502::pull_word(cpu));
    } else {
        static_assert(OP.end == End::Break);
        cpu->cycles += OP.cycles;
        m6502::push_word(cpu, (uint16_t)(pc + 2));
        return block_end(cpu, m6502::break_entry(cpu));
    }
}

// Zero page, zero page,X and zero page,Y: always internal RAM, the sum
// wrapping within page zero.
template <Opcode OP> static ZIVEK_INLINE uint8_t zero_page_address(const ZivekCpu *cpu, uint8_t operand) {
    if constexpr (OP.mode == Mode::ZeroPageX) return (uint8_t)(operand + cpu->x);
    else if constexpr (OP.mode == Mode::ZeroPageY) return (uint8_t)(operand + cpu->y);
    else return operand;
}

// The other memory modes: the effective address, and the page-crossing
// penalty where the opcode's rule charges one.
template <Opcode OP> static ZIVEK_INLINE uint16_t effective_address(const ZivekCpu *cpu, uint16_t pc,
                                                                  const uint8_t *code, unsigned *extra) {
    uint16_t base;
    uint8_t index;
    if constexpr (OP.mode == Mode::Absolute) {
        return operand16(code, pc);
    } else if constexpr (OP.mode == Mode::IndirectX) {
        return m6502::zp_pointer((uint8_t)(operand8(code, pc) + cpu->x));
    } else if constexpr (OP.mode == Mode::IndirectY) {
        base = m6502::zp_pointer(operand8(code, pc));
        index = cpu->y;
    } else {
        static_assert(OP.mode == Mode::AbsoluteX || OP.mode == Mode::AbsoluteY);
        base = operand16(code, pc);
        index = OP.mode == Mode::AbsoluteX ? cpu->x : cpu->y;
    }
    if constexpr (OP.extra == Extra::PageCross) *extra = m6502::page_cross(base, index);
    return (uint16_t)(base + index);
}

template <uint8_t CODE> static ZIVEK_INLINE int execute(ZivekCpu *cpu, uint16_t pc, const uint8_t *code) {
    constexpr Opcode OP = m6502::opcodes[CODE];
    constexpr Mnemonic M = OP.mnemonic;
    if constexpr (OP.kind == Kind::Illegal) {
        return illegal_opcode(cpu, CODE);
    } else if constexpr (OP.kind == Kind::Control) {
        return transfer<OP>(cpu, pc, code);
    } else if constexpr (OP.mode == Mode::Implied) {
        cpu->cycles += OP.cycles;
        m6502::implied<M>(cpu);
    } else if constexpr (OP.mode == Mode::Accumulator) {
        cpu->cycles += OP.cycles;
        cpu->a = m6502::modify<M>(cpu, cpu->a);
    } else if constexpr (OP.mode == Mode::Immediate) {
        uint8_t m = operand8(code, pc);
        cpu->cycles += OP.cycles;
        m6502::operand<M>(cpu, m);
    } else if constexpr (OP.mode == Mode::ZeroPage || OP.mode == Mode::ZeroPageX || OP.mode == Mode::ZeroPageY) {
        uint8_t *p = &zivek_memory.ram[zero_page_address<OP>(cpu, operand8(code, pc))];
        cpu->cycles += OP.cycles;
        if constexpr (OP.kind == Kind::Operand) m6502::operand<M>(cpu, *p);
        else if constexpr (OP.kind == Kind::Store) *p = m6502::stored<M>(cpu);
        else *p = m6502::modify<M>(cpu, *p);
    } else {
        unsigned extra = 0;
        uint16_t ea = effective_address<OP>(cpu, pc, code, &extra);
        cpu->cycles += OP.cycles + extra;
        if constexpr (OP.kind == Kind::Operand) {
            m6502::operand<M>(cpu, zivek_read(ea));
        } else if constexpr (OP.kind == Kind::Store) {
            zivek_write(ea, m6502::stored<M>(cpu));
        } else if (ea < 0x2000) {
            // Read-modify-write: internal RAM gets one write of the result;
            // every other address is read by its class and then written
            // twice through the bus, first the old value, then the result,
            // at the same cycle count.
            uint8_t *p = &zivek_memory.ram[ea & 0x07FF];
            *p = m6502::modify<M>(cpu, *p);
        } else {
            uint8_t old = zivek_read(ea);
            uint8_t r = m6502::modify<M>(cpu, old);
            zivek_bus_write(ea, old);
            zivek_bus_write(ea, r);
        }
    }
    cpu->pc = (uint16_t)(pc + OP.length);
    return 0;
}

int cpu_step(ZivekCpu *cpu) {
    const uint16_t pc = cpu->pc;
    const uint8_t *const code = direct_code(pc);
    const uint8_t opcode = code ? code[0] : zivek_read(pc);

    // One case per opcode value, each running its own row of the table.
#define OPCODE_CASE(n) \
    case n: return execute<n>(cpu, pc, code);
#define OPCODE_CASES16(h)                                                                              \
    OPCODE_CASE(h + 0x0) OPCODE_CASE(h + 0x1) OPCODE_CASE(h + 0x2) OPCODE_CASE(h + 0x3)               \
    OPCODE_CASE(h + 0x4) OPCODE_CASE(h + 0x5) OPCODE_CASE(h + 0x6) OPCODE_CASE(h + 0x7)               \
    OPCODE_CASE(h + 0x8) OPCODE_CASE(h + 0x9) OPCODE_CASE(h + 0xA) OPCODE_CASE(h + 0xB)               \
    OPCODE_CASE(h + 0xC) OPCODE_CASE(h + 0xD) OPCODE_CASE(h + 0xE) OPCODE_CASE(h + 0xF)
    switch (opcode) {
        OPCODE_CASES16(0x00)
        OPCODE_CASES16(0x10)
        OPCODE_CASES16(0x20)
        OPCODE_CASES16(0x30)
        OPCODE_CASES16(0x40)
        OPCODE_CASES16(0x50)
        OPCODE_CASES16(0x60)
        OPCODE_CASES16(0x70)
        OPCODE_CASES16(0x80)
        OPCODE_CASES16(0x90)
        OPCODE_CASES16(0xA0)
        OPCODE_CASES16(0xB0)
        OPCODE_CASES16(0xC0)
        OPCODE_CASES16(0xD0)
        OPCODE_CASES16(0xE0)
        OPCODE_CASES16(0xF0)
    }
#undef OPCODE_CASES16
#undef OPCODE_CASE
    return illegal_opcode(cpu, opcode);  // not reached: every value has its case
}

// An opcode outside the documented set runs as a one-byte, two-cycle NOP
// that ends the block (its row of the opcode table). The report names the
// byte that was fetched: reading it again would read a register a second
// time when the code runs from $2000-$7FFF (a second read of $2002 or $4015
// changes the machine).
ZIVEK_COLD static int illegal_opcode(ZivekCpu *cpu, uint8_t opcode) {
    const Opcode &op = m6502::opcodes[opcode];
    int32_t seen = zivek_illegal_count;
    if (seen < INT32_MAX) zivek_illegal_count = seen + 1;
    uint16_t pc = cpu->pc;
    if (seen < 16)
        fprintf(stderr, "zivek: illegal opcode $%02X at $%04X (bank %d), treated as NOP\n", opcode, pc,
                (int)zivek_memory.prg_bank[zivek_bank_window(pc)]);
    uint16_t next = (uint16_t)(pc + op.length);
    cpu->cycles += op.cycles;
    return block_end(cpu, next);
}
