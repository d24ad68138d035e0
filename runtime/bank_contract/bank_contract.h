// The contract that translated code compiles against: the one header the
// generated bank functions and game config include. It brings the CPU
// record and the budget handler, the bus and the memory block, the game
// config's record types, the quiet check and the 6502 operations
// (cpu/m6502_ops.h, run on the copy), and adds the bank functions' local
// copy of the CPU record's registers, with the calls of the runtime that
// write the copy back before the runtime runs and read it again after it.
#pragma once

#include <cstddef>
#include <cstring>

#include "bank_contract/quiet.h"
#include "core/bus.h"
#include "core/core.h"
#include "core/game.h"
#include "cpu/m6502_ops.h"

using XlOp = m6502::Mnemonic;

// The registers of a running bank function: a local copy of the CPU
// record's registers, flags, pc and cycle count that the host compiler can
// keep in host registers. The record itself is only written back before a
// call of the runtime (bus, budget handler), a return or the loop head, and
// read again after the call and at the loop head, so no value in the copy
// outlives such a call. (Since no value of the copy lives across the loop
// head, the many jumps to it carry none, which keeps the host compiler's
// work on a large function near linear.)
struct XlRegs {
    uint8_t a, x, y, s, c, z, i, d, v, n;
    uint16_t pc;
    uint64_t cycles;
};
constexpr size_t XL_REGS_BYTES = 12;  // a to n and pc

// What a part of a large bank function returns besides the function's own
// results: go on at `pc` in the part that holds it, straight into its code
// (a jump) or through its dispatch (after the loop head's tests).
enum { XL_PART_JUMP = 2, XL_PART_DISPATCH = 3 };

// The registers, flags and pc stand in the copy as in the record's first
// twelve bytes, so that they go back and forth as whole words: field by
// field, the host compiler packs the ten bytes into one register again
// after every call, a byte at a time.
static_assert(offsetof(XlRegs, a) == offsetof(ZivekCpu, a) && offsetof(XlRegs, n) == offsetof(ZivekCpu, n) &&
              offsetof(XlRegs, pc) == offsetof(ZivekCpu, pc) && offsetof(XlRegs, pc) + 2 == XL_REGS_BYTES,
              "XlRegs holds the registers, flags and pc as the record does");

static inline void xl_load(XlRegs *o, const ZivekCpu *r) {
    memcpy(o, r, XL_REGS_BYTES);
    o->cycles = r->cycles;
}

static inline void xl_store(ZivekCpu *r, const XlRegs *o) {
    memcpy(r, o, XL_REGS_BYTES);
    r->cycles = o->cycles;
}

// A PRG byte through the page pointer its address selects.
static inline uint8_t xl_rom(uint16_t a) { return zivek_prg_byte(a); }

static inline uint8_t xl_bus_read(ZivekCpu *rec, XlRegs *own, uint16_t a) {
    xl_store(rec, own);
    uint8_t v = zivek_bus_read(a);
    xl_load(own, rec);
    return v;
}

static inline void xl_bus_write(ZivekCpu *rec, XlRegs *own, uint16_t a, uint8_t v) {
    xl_store(rec, own);
    zivek_bus_write(a, v);
    xl_load(own, rec);
}

// Any address by the address space's rule (cart/cart.h): RAM and ROM in
// place, the rest through the bus with the copy written back around it.
static inline uint8_t xl_read(ZivekCpu *rec, XlRegs *own, uint16_t a) {
    if (zivek_in_ram(a)) return zivek_ram_byte(a);
    if (zivek_in_prg(a)) return zivek_prg_byte(a);
    return xl_bus_read(rec, own, a);
}

static inline void xl_write(ZivekCpu *rec, XlRegs *own, uint16_t a, uint8_t v) {
    if (zivek_in_ram(a)) zivek_ram_byte(a) = v;
    else xl_bus_write(rec, own, a, v);
}

// The budget check at a block end whose successor `next` is fixed: 1 when
// the handler wrote `pc` (a stop or an interrupt entry), and the copy is
// then stale: the loop head reads the record again. 0: the copy is read
// again and the block end goes on to `next`. A call that finds nothing
// due (most of them: every block end while the IRQ line is up and masked)
// is answered here, and the copy is neither written back nor read again.
static inline int xl_yield(ZivekCpu *rec, XlRegs *own, uint16_t next) {
    if (zivek_yield_quiet(rec, own->cycles, own->i)) return 0;
    xl_store(rec, own);
    if (zivek_yield(rec, next)) return 1;
    xl_load(own, rec);
    return 0;
}

// After the budget check at the end of a loop's round (going round again):
// the following rounds that would find the handler with nothing to do, run
// in one step. A still loop's rounds change nothing but the cycle count.
static inline void xl_spin_still(const ZivekCpu *rec, XlRegs *own, unsigned length) {
    own->cycles += length * zivek_spin_rounds(rec, own->cycles, length, UINT64_MAX);
}

// A counting loop's (DEX, DEY, INX or INY, then BNE back): its counter is
// not 0 here, and the rounds that go round again move it on to 1 (counting
// down) or to $FF (counting up).
static inline uint8_t xl_spin_count(const ZivekCpu *rec, XlRegs *own, uint8_t counter, unsigned length, int delta) {
    const uint64_t most = delta < 0 ? (uint64_t)(counter - 1) : (uint64_t)(255 - counter);
    const uint64_t rounds = zivek_spin_rounds(rec, own->cycles, length, most);
    own->cycles += length * rounds;
    counter = (uint8_t)(delta < 0 ? counter - rounds : counter + rounds);
    m6502::set_nz(own, counter);
    return counter;
}
static inline void xl_spin_count_x(const ZivekCpu *rec, XlRegs *own, unsigned length, int delta) {
    own->x = xl_spin_count(rec, own, own->x, length, delta);
}
static inline void xl_spin_count_y(const ZivekCpu *rec, XlRegs *own, unsigned length, int delta) {
    own->y = xl_spin_count(rec, own, own->y, length, delta);
}

// A block end whose successor is in `pc` (computed, or in the other
// window): the copy written back and the budget check with `pc`, whatever
// it answers; the loop head then reads the record again.
static inline void xl_to_loop_head(ZivekCpu *rec, const XlRegs *own) {
    xl_store(rec, own);
    if (rec->cycles >= rec->budget && !zivek_yield_quiet(rec, rec->cycles, rec->i)) zivek_yield(rec, rec->pc);
}

static inline int xl_leave(ZivekCpu *rec, const XlRegs *own, int result) {
    xl_store(rec, own);
    return result;
}
