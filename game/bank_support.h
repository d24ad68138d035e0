// Support of the generated bank functions: their local copy of the CPU
// record's registers, and the calls of the runtime that write the copy back
// before the runtime runs and read it again after it. The 6502 operations
// themselves are the interpreter's (m6502_ops.h), run on the copy.
#pragma once

#include "m6502_ops.h"
#include "zivek.h"

using XlOp = m6502::Mnemonic;

// The registers of a running bank function: a local copy of the CPU
// record's registers, flags, pc and cycle count that the host compiler can
// keep in host registers. The record itself is only written back before a
// call of the runtime (bus, budget handler) or a return, and read again
// after the call, so no value in the copy outlives such a call.
struct XlRegs {
    uint8_t a, x, y, s, c, z, i, d, v, n;
    uint16_t pc;
    uint64_t cycles;
};

// What a part of a large bank function returns besides the function's own
// results: go on at `pc` in the part that holds it, straight into its code
// (a jump) or through its dispatch (after the loop head's tests).
enum { XL_PART_JUMP = 2, XL_PART_DISPATCH = 3 };

static inline void xl_load(XlRegs *o, const ZivekCpu *r) {
    o->a = r->a; o->x = r->x; o->y = r->y; o->s = r->s;
    o->c = r->c; o->z = r->z; o->i = r->i; o->d = r->d; o->v = r->v; o->n = r->n;
    o->pc = r->pc;
    o->cycles = r->cycles;
}

static inline void xl_store(ZivekCpu *r, const XlRegs *o) {
    r->a = o->a; r->x = o->x; r->y = o->y; r->s = o->s;
    r->c = o->c; r->z = o->z; r->i = o->i; r->d = o->d; r->v = o->v; r->n = o->n;
    r->pc = o->pc;
    r->cycles = o->cycles;
}

// A PRG byte through the page pointer its address selects.
static inline uint8_t xl_rom(uint16_t a) { return zivek_memory.prg_page[(a >> 13) & 3][a & 0x1FFF]; }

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

// Any address by its class: RAM and ROM inline, the rest through the bus.
static inline uint8_t xl_read(ZivekCpu *rec, XlRegs *own, uint16_t a) {
    if (a < 0x2000) return zivek_memory.ram[a & 0x7FF];
    if (a >= 0x8000) return xl_rom(a);
    return xl_bus_read(rec, own, a);
}

static inline void xl_write(ZivekCpu *rec, XlRegs *own, uint16_t a, uint8_t v) {
    if (a < 0x2000) zivek_memory.ram[a & 0x7FF] = v;
    else xl_bus_write(rec, own, a, v);
}

static inline int xl_yield(ZivekCpu *rec, XlRegs *own, uint16_t next) {
    xl_store(rec, own);
    int r = zivek_yield(rec, next);
    xl_load(own, rec);
    return r;
}

static inline int xl_leave(ZivekCpu *rec, const XlRegs *own, int result) {
    xl_store(rec, own);
    return result;
}
