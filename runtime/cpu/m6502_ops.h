// The operations of the NMOS 6502, written once for the interpreter and for
// the translated bank functions: flags and arithmetic, shifts and
// increments, the stack in page 1 of internal RAM, the packed status byte
// and the zero-page pointer. Each works on a register record `Regs` with
// the fields of ZivekCpu's registers and flags (a, x, y, s, c, z, i, d, v,
// n): the CPU record itself in the interpreter, a local copy of it in
// translated code.
//
// Decimal mode has no effect: ADC and SBC always work in binary.
#pragma once

#include "cart/cart.h"
#include "cpu/inline.h"
#include "cpu/m6502_opcodes.h"

namespace m6502 {

template <class Regs> ZIVEK_INLINE void set_nz(Regs *r, uint8_t v) {
    r->z = v == 0;
    r->n = v >> 7;
}

template <class Regs> ZIVEK_INLINE void adc(Regs *r, uint8_t m) {
    unsigned a = r->a;
    unsigned t = a + m + r->c;
    r->c = t > 0xFF;
    r->v = (((a ^ t) & (m ^ t)) >> 7) & 1;
    r->a = (uint8_t)t;
    set_nz(r, r->a);
}

template <class Regs> ZIVEK_INLINE void sbc(Regs *r, uint8_t m) { adc(r, (uint8_t)(m ^ 0xFF)); }

template <class Regs> ZIVEK_INLINE void compare(Regs *r, uint8_t reg, uint8_t m) {
    r->c = reg >= m;
    set_nz(r, (uint8_t)(reg - m));
}

template <class Regs> ZIVEK_INLINE void bit(Regs *r, uint8_t m) {
    r->z = (r->a & m) == 0;
    r->n = m >> 7;
    r->v = (m >> 6) & 1;
}

// Shifts, rotates and increments return the result and set the flags from
// it; shifts and rotates set c from the bit shifted out.
template <class Regs> ZIVEK_INLINE uint8_t asl(Regs *r, uint8_t m) {
    r->c = m >> 7;
    uint8_t v = (uint8_t)(m << 1);
    set_nz(r, v);
    return v;
}

template <class Regs> ZIVEK_INLINE uint8_t lsr(Regs *r, uint8_t m) {
    r->c = m & 1;
    uint8_t v = (uint8_t)(m >> 1);
    set_nz(r, v);
    return v;
}

template <class Regs> ZIVEK_INLINE uint8_t rol(Regs *r, uint8_t m) {
    uint8_t v = (uint8_t)((m << 1) | r->c);
    r->c = m >> 7;
    set_nz(r, v);
    return v;
}

template <class Regs> ZIVEK_INLINE uint8_t ror(Regs *r, uint8_t m) {
    uint8_t v = (uint8_t)((m >> 1) | (r->c << 7));
    r->c = m & 1;
    set_nz(r, v);
    return v;
}

template <class Regs> ZIVEK_INLINE uint8_t inc(Regs *r, uint8_t m) {
    uint8_t v = (uint8_t)(m + 1);
    set_nz(r, v);
    return v;
}

template <class Regs> ZIVEK_INLINE uint8_t dec(Regs *r, uint8_t m) {
    uint8_t v = (uint8_t)(m - 1);
    set_nz(r, v);
    return v;
}

// The stack is page 1 of internal RAM; `s` wraps within it.
template <class Regs> ZIVEK_INLINE void push(Regs *r, uint8_t v) {
    zivek_memory.ram[0x100 | r->s] = v;
    r->s = (uint8_t)(r->s - 1);
}

template <class Regs> ZIVEK_INLINE uint8_t pull(Regs *r) {
    r->s = (uint8_t)(r->s + 1);
    return zivek_memory.ram[0x100 | r->s];
}

// Packed status byte: bit 5 always set, the break bit when `brk` (PHP and
// BRK push it set, an interrupt entry clear).
template <class Regs> ZIVEK_INLINE uint8_t pack_status(const Regs *r, bool brk) {
    return (uint8_t)((r->n << 7) | (r->v << 6) | 0x20 | (brk ? 0x10 : 0) | (r->d << 3) | (r->i << 2) |
                     (r->z << 1) | r->c);
}

// PLP and RTI: bits 4 and 5 are ignored.
template <class Regs> ZIVEK_INLINE void unpack_status(Regs *r, uint8_t p) {
    r->c = p & 1;
    r->z = (p >> 1) & 1;
    r->i = (p >> 2) & 1;
    r->d = (p >> 3) & 1;
    r->v = (p >> 6) & 1;
    r->n = (p >> 7) & 1;
}

// Zero-page pointer of (zp,X) and (zp),Y; the high byte wraps within page 0.
ZIVEK_INLINE uint16_t zp_pointer(uint8_t p) {
    const uint8_t *ram = zivek_memory.ram;
    return (uint16_t)(ram[p] | (ram[(uint8_t)(p + 1)] << 8));
}

// 1 when adding the index to the base's low byte carries into the high byte.
ZIVEK_INLINE unsigned page_cross(uint16_t base, uint8_t index) { return ((base & 0xFF) + index) >> 8; }

template <Mnemonic> inline constexpr bool no_such_operation = false;

// The instructions of Kind::Operand with the value they read.
template <Mnemonic M, class Regs> ZIVEK_INLINE void operand(Regs *r, uint8_t m) {
    if constexpr (M == Mnemonic::LDA) set_nz(r, r->a = m);
    else if constexpr (M == Mnemonic::LDX) set_nz(r, r->x = m);
    else if constexpr (M == Mnemonic::LDY) set_nz(r, r->y = m);
    else if constexpr (M == Mnemonic::ORA) set_nz(r, r->a |= m);
    else if constexpr (M == Mnemonic::AND) set_nz(r, r->a &= m);
    else if constexpr (M == Mnemonic::EOR) set_nz(r, r->a ^= m);
    else if constexpr (M == Mnemonic::ADC) adc(r, m);
    else if constexpr (M == Mnemonic::SBC) sbc(r, m);
    else if constexpr (M == Mnemonic::CMP) compare(r, r->a, m);
    else if constexpr (M == Mnemonic::CPX) compare(r, r->x, m);
    else if constexpr (M == Mnemonic::CPY) compare(r, r->y, m);
    else if constexpr (M == Mnemonic::BIT) bit(r, m);
    else static_assert(no_such_operation<M>, "not an operand instruction");
}

// The instructions of Kind::Store: the register they write.
template <Mnemonic M, class Regs> ZIVEK_INLINE uint8_t stored(const Regs *r) {
    if constexpr (M == Mnemonic::STA) return r->a;
    else if constexpr (M == Mnemonic::STX) return r->x;
    else if constexpr (M == Mnemonic::STY) return r->y;
    else static_assert(no_such_operation<M>, "not a store");
}

// The instructions of Kind::Modify: the new value of A or the memory byte.
template <Mnemonic M, class Regs> ZIVEK_INLINE uint8_t modify(Regs *r, uint8_t m) {
    if constexpr (M == Mnemonic::ASL) return asl(r, m);
    else if constexpr (M == Mnemonic::LSR) return lsr(r, m);
    else if constexpr (M == Mnemonic::ROL) return rol(r, m);
    else if constexpr (M == Mnemonic::ROR) return ror(r, m);
    else if constexpr (M == Mnemonic::INC) return inc(r, m);
    else if constexpr (M == Mnemonic::DEC) return dec(r, m);
    else static_assert(no_such_operation<M>, "not a read-modify-write");
}

// The instructions of Kind::Implied.
template <Mnemonic M, class Regs> ZIVEK_INLINE void implied(Regs *r) {
    if constexpr (M == Mnemonic::INX) set_nz(r, ++r->x);
    else if constexpr (M == Mnemonic::INY) set_nz(r, ++r->y);
    else if constexpr (M == Mnemonic::DEX) set_nz(r, --r->x);
    else if constexpr (M == Mnemonic::DEY) set_nz(r, --r->y);
    else if constexpr (M == Mnemonic::TAX) set_nz(r, r->x = r->a);
    else if constexpr (M == Mnemonic::TAY) set_nz(r, r->y = r->a);
    else if constexpr (M == Mnemonic::TXA) set_nz(r, r->a = r->x);
    else if constexpr (M == Mnemonic::TYA) set_nz(r, r->a = r->y);
    else if constexpr (M == Mnemonic::TSX) set_nz(r, r->x = r->s);
    else if constexpr (M == Mnemonic::TXS) r->s = r->x;
    else if constexpr (M == Mnemonic::CLC) r->c = 0;
    else if constexpr (M == Mnemonic::SEC) r->c = 1;
    else if constexpr (M == Mnemonic::CLI) r->i = 0;
    else if constexpr (M == Mnemonic::SEI) r->i = 1;
    else if constexpr (M == Mnemonic::CLD) r->d = 0;
    else if constexpr (M == Mnemonic::SED) r->d = 1;
    else if constexpr (M == Mnemonic::CLV) r->v = 0;
    else if constexpr (M == Mnemonic::NOP) (void)r;
    else if constexpr (M == Mnemonic::PHA) push(r, r->a);
    else if constexpr (M == Mnemonic::PHP) push(r, pack_status(r, true));
    else if constexpr (M == Mnemonic::PLA) set_nz(r, r->a = pull(r));
    else if constexpr (M == Mnemonic::PLP) unpack_status(r, pull(r));
    else static_assert(no_such_operation<M>, "not an implied instruction");
}

// The condition of a conditional branch.
template <Mnemonic M, class Regs> ZIVEK_INLINE bool branch_taken(const Regs *r) {
    if constexpr (M == Mnemonic::BPL) return !r->n;
    else if constexpr (M == Mnemonic::BMI) return r->n;
    else if constexpr (M == Mnemonic::BVC) return !r->v;
    else if constexpr (M == Mnemonic::BVS) return r->v;
    else if constexpr (M == Mnemonic::BCC) return !r->c;
    else if constexpr (M == Mnemonic::BCS) return r->c;
    else if constexpr (M == Mnemonic::BNE) return !r->z;
    else if constexpr (M == Mnemonic::BEQ) return r->z;
    else static_assert(no_such_operation<M>, "not a branch");
}

// The pushes of JSR and BRK: the address of the instruction's last byte,
// high byte first.
template <class Regs> ZIVEK_INLINE void push_word(Regs *r, uint16_t v) {
    push(r, (uint8_t)(v >> 8));
    push(r, (uint8_t)v);
}

// The pulls of RTS and RTI: low byte first.
template <class Regs> ZIVEK_INLINE uint16_t pull_word(Regs *r) {
    uint8_t lo = pull(r);
    uint8_t hi = pull(r);
    return (uint16_t)(lo | (hi << 8));
}

// BRK after its pushes of the return address: the status with the break
// bit, `i` set (`d` kept), and the vector at $FFFE read through the page at
// $E000.
template <class Regs> ZIVEK_INLINE uint16_t break_entry(Regs *r) {
    push(r, pack_status(r, true));
    r->i = 1;
    const uint8_t *page = zivek_memory.prg_page[3];
    return (uint16_t)(page[0x1FFE] | (page[0x1FFF] << 8));
}

}  // namespace m6502
