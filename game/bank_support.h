// Helpers of the generated bank functions: the flag and arithmetic rules of
// the NMOS 6502 on the CPU record, the stack in page 1 of internal RAM and
// the packed status byte. They keep nothing outside the CPU record and the
// memory block, so nothing is held across a call of the bus or the budget
// handler.
#pragma once

#include "zivek.h"

static inline void xl_nz(ZivekCpu *c, uint8_t v) {
    c->z = v == 0;
    c->n = v >> 7;
}

static inline void xl_adc(ZivekCpu *c, uint8_t m) {
    unsigned a = c->a;
    unsigned t = a + m + c->c;
    c->c = t > 0xFF;
    c->v = (((a ^ t) & (m ^ t)) >> 7) & 1;
    c->a = (uint8_t)t;
    xl_nz(c, c->a);
}

static inline void xl_sbc(ZivekCpu *c, uint8_t m) { xl_adc(c, (uint8_t)(m ^ 0xFF)); }

static inline void xl_cmp(ZivekCpu *c, uint8_t reg, uint8_t m) {
    c->c = reg >= m;
    xl_nz(c, (uint8_t)(reg - m));
}

static inline void xl_bit(ZivekCpu *c, uint8_t m) {
    c->z = (c->a & m) == 0;
    c->n = m >> 7;
    c->v = (m >> 6) & 1;
}

// Shifts and rotates set c from the bit shifted out and z and n from the
// result, as the NMOS 6502 does.
static inline uint8_t xl_asl(ZivekCpu *c, uint8_t m) {
    c->c = m >> 7;
    uint8_t r = (uint8_t)(m << 1);
    xl_nz(c, r);
    return r;
}

static inline uint8_t xl_lsr(ZivekCpu *c, uint8_t m) {
    c->c = m & 1;
    uint8_t r = (uint8_t)(m >> 1);
    xl_nz(c, r);
    return r;
}

static inline uint8_t xl_rol(ZivekCpu *c, uint8_t m) {
    uint8_t r = (uint8_t)((m << 1) | c->c);
    c->c = m >> 7;
    xl_nz(c, r);
    return r;
}

static inline uint8_t xl_ror(ZivekCpu *c, uint8_t m) {
    uint8_t r = (uint8_t)((m >> 1) | (c->c << 7));
    c->c = m & 1;
    xl_nz(c, r);
    return r;
}

static inline uint8_t xl_inc(ZivekCpu *c, uint8_t m) {
    uint8_t r = (uint8_t)(m + 1);
    xl_nz(c, r);
    return r;
}

static inline uint8_t xl_dec(ZivekCpu *c, uint8_t m) {
    uint8_t r = (uint8_t)(m - 1);
    xl_nz(c, r);
    return r;
}

static inline void xl_push(ZivekCpu *c, uint8_t v) {
    zivek_memory.ram[0x100 | c->s] = v;
    c->s = (uint8_t)(c->s - 1);
}

static inline uint8_t xl_pull(ZivekCpu *c) {
    c->s = (uint8_t)(c->s + 1);
    return zivek_memory.ram[0x100 | c->s];
}

// Status byte as PHP and BRK push it: bit 5 and the break bit set.
static inline uint8_t xl_pack(const ZivekCpu *c) {
    return (uint8_t)((c->n << 7) | (c->v << 6) | 0x30 | (c->d << 3) | (c->i << 2) | (c->z << 1) | c->c);
}

// PLP and RTI: bits 4 and 5 are ignored.
static inline void xl_unpack(ZivekCpu *c, uint8_t p) {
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
