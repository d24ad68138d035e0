// Helpers of the generated bank functions: the flag and arithmetic rules of
// the NMOS 6502, the stack in page 1 of internal RAM, the packed status
// byte, and the calls of the runtime. The rules work on the function's
// registers (XlRegs, below), which the calls write back into the CPU record
// before the runtime runs and read again after it.
#pragma once

#include "zivek.h"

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

static inline void xl_nz(XlRegs *c, uint8_t v) {
    c->z = v == 0;
    c->n = v >> 7;
}

static inline void xl_adc(XlRegs *c, uint8_t m) {
    unsigned a = c->a;
    unsigned t = a + m + c->c;
    c->c = t > 0xFF;
    c->v = (((a ^ t) & (m ^ t)) >> 7) & 1;
    c->a = (uint8_t)t;
    xl_nz(c, c->a);
}

static inline void xl_sbc(XlRegs *c, uint8_t m) { xl_adc(c, (uint8_t)(m ^ 0xFF)); }

static inline void xl_cmp(XlRegs *c, uint8_t reg, uint8_t m) {
    c->c = reg >= m;
    xl_nz(c, (uint8_t)(reg - m));
}

static inline void xl_bit(XlRegs *c, uint8_t m) {
    c->z = (c->a & m) == 0;
    c->n = m >> 7;
    c->v = (m >> 6) & 1;
}

// Shifts and rotates set c from the bit shifted out and z and n from the
// result, as the NMOS 6502 does.
static inline uint8_t xl_asl(XlRegs *c, uint8_t m) {
    c->c = m >> 7;
    uint8_t r = (uint8_t)(m << 1);
    xl_nz(c, r);
    return r;
}

static inline uint8_t xl_lsr(XlRegs *c, uint8_t m) {
    c->c = m & 1;
    uint8_t r = (uint8_t)(m >> 1);
    xl_nz(c, r);
    return r;
}

static inline uint8_t xl_rol(XlRegs *c, uint8_t m) {
    uint8_t r = (uint8_t)((m << 1) | c->c);
    c->c = m >> 7;
    xl_nz(c, r);
    return r;
}

static inline uint8_t xl_ror(XlRegs *c, uint8_t m) {
    uint8_t r = (uint8_t)((m >> 1) | (c->c << 7));
    c->c = m & 1;
    xl_nz(c, r);
    return r;
}

static inline uint8_t xl_inc(XlRegs *c, uint8_t m) {
    uint8_t r = (uint8_t)(m + 1);
    xl_nz(c, r);
    return r;
}

static inline uint8_t xl_dec(XlRegs *c, uint8_t m) {
    uint8_t r = (uint8_t)(m - 1);
    xl_nz(c, r);
    return r;
}

static inline void xl_push(XlRegs *c, uint8_t v) {
    zivek_memory.ram[0x100 | c->s] = v;
    c->s = (uint8_t)(c->s - 1);
}

static inline uint8_t xl_pull(XlRegs *c) {
    c->s = (uint8_t)(c->s + 1);
    return zivek_memory.ram[0x100 | c->s];
}

// Status byte as PHP and BRK push it: bit 5 and the break bit set.
static inline uint8_t xl_pack(const XlRegs *c) {
    return (uint8_t)((c->n << 7) | (c->v << 6) | 0x30 | (c->d << 3) | (c->i << 2) | (c->z << 1) | c->c);
}

// PLP and RTI: bits 4 and 5 are ignored.
static inline void xl_unpack(XlRegs *c, uint8_t p) {
    c->c = p & 1;
    c->z = (p >> 1) & 1;
    c->i = (p >> 2) & 1;
    c->d = (p >> 3) & 1;
    c->v = (p >> 6) & 1;
    c->n = (p >> 7) & 1;
}

// A PRG byte through the page pointer its address selects.
static inline uint8_t xl_rom(uint16_t a) { return zivek_memory.prg_page[(a >> 13) & 3][a & 0x1FFF]; }

// Zero-page pointer of (zp,X) and (zp),Y; the high byte wraps within page 0.
static inline uint16_t xl_zp_pointer(uint8_t p) {
    return (uint16_t)(zivek_memory.ram[p] | (zivek_memory.ram[(uint8_t)(p + 1)] << 8));
}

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
