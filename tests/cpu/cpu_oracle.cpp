// The interpreter as it was before it ran from the opcode table and the
// shared operations: kept as the oracle that the table-driven interpreter
// is compared with, instruction by instruction (cpu_oracle_test.cpp).
#include <cstdio>

#include "cpu/cpu.h"
#include "cpu/inline.h"
#include "cpu_oracle.h"

// The packed status byte as the oracle's own code forms it.
static inline uint8_t pack_status(const ZivekCpu *cpu, bool brk) {
    return (uint8_t)((cpu->n << 7) | (cpu->v << 6) | 0x20 | (brk ? 0x10 : 0) | (cpu->d << 3) |
                     (cpu->i << 2) | (cpu->z << 1) | cpu->c);
}

static inline void unpack_status(ZivekCpu *cpu, uint8_t p) {
    cpu->c = p & 1;
    cpu->z = (p >> 1) & 1;
    cpu->i = (p >> 2) & 1;
    cpu->d = (p >> 3) & 1;
    cpu->v = (p >> 6) & 1;
    cpu->n = (p >> 7) & 1;
}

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
// Operations
// ---------------------------------------------------------------------------

static ZIVEK_INLINE void set_nz(ZivekCpu *cpu, uint8_t v) {
    cpu->z = v == 0;
    cpu->n = v >> 7;
}

static ZIVEK_INLINE void op_lda(ZivekCpu *cpu, uint8_t m) { set_nz(cpu, cpu->a = m); }
static ZIVEK_INLINE void op_ldx(ZivekCpu *cpu, uint8_t m) { set_nz(cpu, cpu->x = m); }
static ZIVEK_INLINE void op_ldy(ZivekCpu *cpu, uint8_t m) { set_nz(cpu, cpu->y = m); }
static ZIVEK_INLINE void op_ora(ZivekCpu *cpu, uint8_t m) { set_nz(cpu, cpu->a |= m); }
static ZIVEK_INLINE void op_and(ZivekCpu *cpu, uint8_t m) { set_nz(cpu, cpu->a &= m); }
static ZIVEK_INLINE void op_eor(ZivekCpu *cpu, uint8_t m) { set_nz(cpu, cpu->a ^= m); }

static ZIVEK_INLINE void op_adc(ZivekCpu *cpu, uint8_t m) {
    unsigned a = cpu->a;
    unsigned t = a + m + cpu->c;
    cpu->c = t > 0xFF;
    cpu->v = (((a ^ t) & (m ^ t)) >> 7) & 1;
    cpu->a = (uint8_t)t;
    set_nz(cpu, cpu->a);
}

static ZIVEK_INLINE void op_sbc(ZivekCpu *cpu, uint8_t m) { op_adc(cpu, (uint8_t)(m ^ 0xFF)); }

static ZIVEK_INLINE void compare(ZivekCpu *cpu, uint8_t reg, uint8_t m) {
    cpu->c = reg >= m;
    set_nz(cpu, (uint8_t)(reg - m));
}

static ZIVEK_INLINE void op_cmp(ZivekCpu *cpu, uint8_t m) { compare(cpu, cpu->a, m); }
static ZIVEK_INLINE void op_cpx(ZivekCpu *cpu, uint8_t m) { compare(cpu, cpu->x, m); }
static ZIVEK_INLINE void op_cpy(ZivekCpu *cpu, uint8_t m) { compare(cpu, cpu->y, m); }

static ZIVEK_INLINE void op_bit(ZivekCpu *cpu, uint8_t m) {
    cpu->z = (cpu->a & m) == 0;
    cpu->n = m >> 7;
    cpu->v = (m >> 6) & 1;
}

// Shifts and increments return the result and set the flags from it.
static ZIVEK_INLINE uint8_t op_asl(ZivekCpu *cpu, uint8_t m) {
    cpu->c = m >> 7;
    uint8_t r = (uint8_t)(m << 1);
    set_nz(cpu, r);
    return r;
}

static ZIVEK_INLINE uint8_t op_lsr(ZivekCpu *cpu, uint8_t m) {
    cpu->c = m & 1;
    uint8_t r = (uint8_t)(m >> 1);
    set_nz(cpu, r);
    return r;
}

static ZIVEK_INLINE uint8_t op_rol(ZivekCpu *cpu, uint8_t m) {
    uint8_t r = (uint8_t)((m << 1) | cpu->c);
    cpu->c = m >> 7;
    set_nz(cpu, r);
    return r;
}

static ZIVEK_INLINE uint8_t op_ror(ZivekCpu *cpu, uint8_t m) {
    uint8_t r = (uint8_t)((m >> 1) | (cpu->c << 7));
    cpu->c = m & 1;
    set_nz(cpu, r);
    return r;
}

static ZIVEK_INLINE uint8_t op_inc(ZivekCpu *cpu, uint8_t m) {
    uint8_t r = (uint8_t)(m + 1);
    set_nz(cpu, r);
    return r;
}

static ZIVEK_INLINE uint8_t op_dec(ZivekCpu *cpu, uint8_t m) {
    uint8_t r = (uint8_t)(m - 1);
    set_nz(cpu, r);
    return r;
}

// The stack is page 1 of internal RAM; `s` wraps within it.
static ZIVEK_INLINE void push(ZivekCpu *cpu, uint8_t v) {
    zivek_memory.ram[0x100 | cpu->s] = v;
    cpu->s = (uint8_t)(cpu->s - 1);
}

static ZIVEK_INLINE uint8_t pull(ZivekCpu *cpu) {
    cpu->s = (uint8_t)(cpu->s + 1);
    return zivek_memory.ram[0x100 | cpu->s];
}

// A block end: `pc` is set to the successor, then the budget check runs
// (the handler may rewrite `pc` for a stop or an interrupt entry).
static ZIVEK_INLINE int block_end(ZivekCpu *cpu, uint16_t next) {
    cpu->pc = next;
    zivek_budget_check(cpu, next);
    return 1;
}

// ---------------------------------------------------------------------------
// Addressing modes
// ---------------------------------------------------------------------------

// Zero-page pointer of (zp,X) and (zp),Y; the high byte wraps within page 0.
static ZIVEK_INLINE uint16_t zp_pointer(uint8_t p) {
    const uint8_t *ram = zivek_memory.ram;
    return (uint16_t)(ram[p] | (ram[(uint8_t)(p + 1)] << 8));
}

// 1 when adding the index to the base's low byte carries into the high byte.
static ZIVEK_INLINE unsigned page_cross(uint16_t base, uint8_t index) {
    return ((base & 0xFF) + index) >> 8;
}

// Each macro below forms one complete case body: the operand is taken, the
// whole cycle count is added, and only then is memory read or written.
// `code`, `pc`, `cpu` and `ram` are the locals of cpu_step.

#define B1 operand8(code, pc)
#define W1 operand16(code, pc)
#define NEXT(len)                          \
    do {                                   \
        cpu->pc = (uint16_t)(pc + (len));  \
        return 0;                          \
    } while (0)

// Reading instructions in the eight addressing modes of the ALU group.
#define READ_IMM(OP)                      \
    {                                     \
        uint8_t m = B1;                   \
        cpu->cycles += 2;                 \
        OP(cpu, m);                       \
        NEXT(2);                          \
    }
#define READ_ZP(OP)                       \
    {                                     \
        uint8_t m = ram[B1];              \
        cpu->cycles += 3;                 \
        OP(cpu, m);                       \
        NEXT(2);                          \
    }
#define READ_ZPI(OP, INDEX)                          \
    {                                                \
        uint8_t m = ram[(uint8_t)(B1 + cpu->INDEX)]; \
        cpu->cycles += 4;                            \
        OP(cpu, m);                                  \
        NEXT(2);                                     \
    }
#define READ_ABS(OP)                      \
    {                                     \
        uint16_t ea = W1;                 \
        cpu->cycles += 4;                 \
        OP(cpu, zivek_read(ea));          \
        NEXT(3);                          \
    }
#define READ_ABSI(OP, INDEX)                               \
    {                                                      \
        uint16_t base = W1;                                \
        uint8_t index = cpu->INDEX;                        \
        uint16_t ea = (uint16_t)(base + index);            \
        cpu->cycles += 4 + page_cross(base, index);        \
        OP(cpu, zivek_read(ea));                           \
        NEXT(3);                                           \
    }
#define READ_INDX(OP)                                      \
    {                                                      \
        uint16_t ea = zp_pointer((uint8_t)(B1 + cpu->x));  \
        cpu->cycles += 6;                                  \
        OP(cpu, zivek_read(ea));                           \
        NEXT(2);                                           \
    }
#define READ_INDY(OP)                                      \
    {                                                      \
        uint16_t base = zp_pointer(B1);                    \
        uint8_t index = cpu->y;                            \
        uint16_t ea = (uint16_t)(base + index);            \
        cpu->cycles += 5 + page_cross(base, index);        \
        OP(cpu, zivek_read(ea));                           \
        NEXT(2);                                           \
    }

#define ALU_GROUP(BASE, OP)                   \
    case BASE + 0x01: READ_INDX(OP)           \
    case BASE + 0x05: READ_ZP(OP)             \
    case BASE + 0x09: READ_IMM(OP)            \
    case BASE + 0x0D: READ_ABS(OP)            \
    case BASE + 0x11: READ_INDY(OP)           \
    case BASE + 0x15: READ_ZPI(OP, x)         \
    case BASE + 0x19: READ_ABSI(OP, y)        \
    case BASE + 0x1D: READ_ABSI(OP, x)

// Stores: fixed counts, no page-cross penalty.
#define STORE_ZP(REG)                     \
    {                                     \
        ram[B1] = cpu->REG;               \
        cpu->cycles += 3;                 \
        NEXT(2);                          \
    }
#define STORE_ZPI(REG, INDEX)                          \
    {                                                  \
        ram[(uint8_t)(B1 + cpu->INDEX)] = cpu->REG;    \
        cpu->cycles += 4;                              \
        NEXT(2);                                       \
    }
#define STORE_AT(EA, CYCLES, LEN, REG)    \
    {                                     \
        uint16_t ea = (EA);               \
        cpu->cycles += (CYCLES);          \
        zivek_write(ea, cpu->REG);        \
        NEXT(LEN);                        \
    }

// Read-modify-write on memory. Internal RAM gets one write of the result;
// every other address is read by its class and then written twice through
// the bus, first the old value, then the result, at the same cycle count.
#define RMW_ZP(OP, EA, CYCLES)            \
    {                                     \
        uint8_t *p = &ram[(EA)];          \
        cpu->cycles += (CYCLES);          \
        *p = OP(cpu, *p);                 \
        NEXT(2);                          \
    }
#define RMW_AT(OP, EA, CYCLES)                      \
    {                                               \
        uint16_t ea = (EA);                         \
        cpu->cycles += (CYCLES);                    \
        if (ea < 0x2000) {                          \
            uint8_t *p = &ram[ea & 0x07FF];         \
            *p = OP(cpu, *p);                       \
        } else {                                    \
            uint8_t old = zivek_read(ea);           \
            uint8_t r = OP(cpu, old);               \
            zivek_bus_write(ea, old);               \
            zivek_bus_write(ea, r);                 \
        }                                           \
        NEXT(3);                                    \
    }

#define SHIFT_GROUP(BASE, OP)                                        \
    case BASE + 0x06: RMW_ZP(OP, B1, 5)                              \
    case BASE + 0x0A: {                                              \
        cpu->cycles += 2;                                            \
        cpu->a = OP(cpu, cpu->a);                                    \
        NEXT(1);                                                     \
    }                                                                \
    case BASE + 0x0E: RMW_AT(OP, W1, 6)                              \
    case BASE + 0x16: RMW_ZP(OP, (uint8_t)(B1 + cpu->x), 6)          \
    case BASE + 0x1E: RMW_AT(OP, (uint16_t)(W1 + cpu->x), 7)

#define IMPLIED(STATEMENT)                \
    {                                     \
        cpu->cycles += 2;                 \
        STATEMENT;                        \
        NEXT(1);                          \
    }

// Conditional branch: 2 cycles, 3 when taken, 4 when the target lies in
// another page than the next instruction. Taken or not, it ends the block.
#define BRANCH(COND)                                                      \
    {                                                                     \
        uint16_t next = (uint16_t)(pc + 2);                               \
        int8_t offset = (int8_t)B1;                                       \
        if (COND) {                                                       \
            uint16_t target = (uint16_t)(next + offset);                  \
            cpu->cycles += ((target ^ next) & 0xFF00) ? 4 : 3;            \
            next = target;                                                \
        } else {                                                          \
            cpu->cycles += 2;                                             \
        }                                                                 \
        return block_end(cpu, next);                                      \
    }

// ---------------------------------------------------------------------------
// One instruction
// ---------------------------------------------------------------------------

int oracle_cpu_step(ZivekCpu *cpu) {
    uint8_t *const ram = zivek_memory.ram;
    const uint16_t pc = cpu->pc;
    const uint8_t *const code = direct_code(pc);
    const uint8_t opcode = code ? code[0] : zivek_read(pc);

    switch (opcode) {
        ALU_GROUP(0x00, op_ora)
        ALU_GROUP(0x20, op_and)
        ALU_GROUP(0x40, op_eor)
        ALU_GROUP(0x60, op_adc)
        ALU_GROUP(0xA0, op_lda)
        ALU_GROUP(0xC0, op_cmp)
        ALU_GROUP(0xE0, op_sbc)

        // STA
        case 0x81: STORE_AT(zp_pointer((uint8_t)(B1 + cpu->x)), 6, 2, a)
        case 0x85: STORE_ZP(a)
        case 0x8D: STORE_AT(W1, 4, 3, a)
        case 0x91: STORE_AT((uint16_t)(zp_pointer(B1) + cpu->y), 6, 2, a)
        case 0x95: STORE_ZPI(a, x)
        case 0x99: STORE_AT((uint16_t)(W1 + cpu->y), 5, 3, a)
        case 0x9D: STORE_AT((uint16_t)(W1 + cpu->x), 5, 3, a)

        // STX, STY
        case 0x86: STORE_ZP(x)
        case 0x96: STORE_ZPI(x, y)
        case 0x8E: STORE_AT(W1, 4, 3, x)
        case 0x84: STORE_ZP(y)
        case 0x94: STORE_ZPI(y, x)
        case 0x8C: STORE_AT(W1, 4, 3, y)

        // LDX, LDY
        case 0xA2: READ_IMM(op_ldx)
        case 0xA6: READ_ZP(op_ldx)
        case 0xB6: READ_ZPI(op_ldx, y)
        case 0xAE: READ_ABS(op_ldx)
        case 0xBE: READ_ABSI(op_ldx, y)
        case 0xA0: READ_IMM(op_ldy)
        case 0xA4: READ_ZP(op_ldy)
        case 0xB4: READ_ZPI(op_ldy, x)
        case 0xAC: READ_ABS(op_ldy)
        case 0xBC: READ_ABSI(op_ldy, x)

        // CPX, CPY, BIT
        case 0xE0: READ_IMM(op_cpx)
        case 0xE4: READ_ZP(op_cpx)
        case 0xEC: READ_ABS(op_cpx)
        case 0xC0: READ_IMM(op_cpy)
        case 0xC4: READ_ZP(op_cpy)
        case 0xCC: READ_ABS(op_cpy)
        case 0x24: READ_ZP(op_bit)
        case 0x2C: READ_ABS(op_bit)

        // Shifts and rotates (accumulator and memory), INC, DEC
        SHIFT_GROUP(0x00, op_asl)
        SHIFT_GROUP(0x20, op_rol)
        SHIFT_GROUP(0x40, op_lsr)
        SHIFT_GROUP(0x60, op_ror)
        case 0xC6: RMW_ZP(op_dec, B1, 5)
        case 0xD6: RMW_ZP(op_dec, (uint8_t)(B1 + cpu->x), 6)
        case 0xCE: RMW_AT(op_dec, W1, 6)
        case 0xDE: RMW_AT(op_dec, (uint16_t)(W1 + cpu->x), 7)
        case 0xE6: RMW_ZP(op_inc, B1, 5)
        case 0xF6: RMW_ZP(op_inc, (uint8_t)(B1 + cpu->x), 6)
        case 0xEE: RMW_AT(op_inc, W1, 6)
        case 0xFE: RMW_AT(op_inc, (uint16_t)(W1 + cpu->x), 7)

        // Register operations
        case 0xE8: IMPLIED(set_nz(cpu, ++cpu->x))
        case 0xC8: IMPLIED(set_nz(cpu, ++cpu->y))
        case 0xCA: IMPLIED(set_nz(cpu, --cpu->x))
        case 0x88: IMPLIED(set_nz(cpu, --cpu->y))
        case 0xAA: IMPLIED(set_nz(cpu, cpu->x = cpu->a))
        case 0xA8: IMPLIED(set_nz(cpu, cpu->y = cpu->a))
        case 0x8A: IMPLIED(set_nz(cpu, cpu->a = cpu->x))
        case 0x98: IMPLIED(set_nz(cpu, cpu->a = cpu->y))
        case 0xBA: IMPLIED(set_nz(cpu, cpu->x = cpu->s))
        case 0x9A: IMPLIED(cpu->s = cpu->x)

        // Flag operations, NOP
        case 0x18: IMPLIED(cpu->c = 0)
        case 0x38: IMPLIED(cpu->c = 1)
        case 0x58: IMPLIED(cpu->i = 0)
        case 0x78: IMPLIED(cpu->i = 1)
        case 0xD8: IMPLIED(cpu->d = 0)
        case 0xF8: IMPLIED(cpu->d = 1)
        case 0xB8: IMPLIED(cpu->v = 0)
        case 0xEA: IMPLIED((void)0)

        // Stack
        case 0x48:
            cpu->cycles += 3;
            push(cpu, cpu->a);
            NEXT(1);
        case 0x08:
            cpu->cycles += 3;
            push(cpu, pack_status(cpu, true));
            NEXT(1);
        case 0x68:
            cpu->cycles += 4;
            set_nz(cpu, cpu->a = pull(cpu));
            NEXT(1);
        case 0x28:
            cpu->cycles += 4;
            unpack_status(cpu, pull(cpu));
            NEXT(1);

        // Control transfers: each one ends the block.
        case 0x4C: {
            uint16_t target = W1;
            cpu->cycles += 3;
            return block_end(cpu, target);
        }
        case 0x6C: {
            // The pointer's high byte never carries into the next page:
            // JMP ($10FF) takes its high byte from $1000.
            uint16_t q = W1;
            cpu->cycles += 5;
            uint8_t lo = zivek_read(q);
            uint8_t hi = zivek_read((uint16_t)((q & 0xFF00) | ((q + 1) & 0xFF)));
            return block_end(cpu, (uint16_t)(lo | (hi << 8)));
        }
        case 0x20: {
            uint16_t target = W1;
            uint16_t ret = (uint16_t)(pc + 2);
            cpu->cycles += 6;
            push(cpu, (uint8_t)(ret >> 8));
            push(cpu, (uint8_t)ret);
            return block_end(cpu, target);
        }
        case 0x60: {
            cpu->cycles += 6;
            uint8_t lo = pull(cpu);
            uint8_t hi = pull(cpu);
            return block_end(cpu, (uint16_t)((lo | (hi << 8)) + 1));
        }
        case 0x40: {
            cpu->cycles += 6;
            unpack_status(cpu, pull(cpu));
            uint8_t lo = pull(cpu);
            uint8_t hi = pull(cpu);
            return block_end(cpu, (uint16_t)(lo | (hi << 8)));
        }
        case 0x00: {
            uint16_t ret = (uint16_t)(pc + 2);
            cpu->cycles += 7;
            push(cpu, (uint8_t)(ret >> 8));
            push(cpu, (uint8_t)ret);
            push(cpu, pack_status(cpu, true));
            cpu->i = 1;
            const uint8_t *page = zivek_memory.prg_page[3];
            return block_end(cpu, (uint16_t)(page[0x1FFE] | (page[0x1FFF] << 8)));
        }

        case 0x10: BRANCH(!cpu->n)
        case 0x30: BRANCH(cpu->n)
        case 0x50: BRANCH(!cpu->v)
        case 0x70: BRANCH(cpu->v)
        case 0x90: BRANCH(!cpu->c)
        case 0xB0: BRANCH(cpu->c)
        case 0xD0: BRANCH(!cpu->z)
        case 0xF0: BRANCH(cpu->z)

        default:
            return illegal_opcode(cpu, opcode);
    }
}

// An opcode outside the documented set runs as a one-byte, two-cycle NOP
// that ends the block. The report names the byte that was fetched: reading
// it again would read a register a second time when the code runs from
// $2000-$7FFF (a second read of $2002 or $4015 changes the machine).
ZIVEK_COLD static int illegal_opcode(ZivekCpu *cpu, uint8_t opcode) {
    int32_t seen = zivek_illegal_count;
    if (seen < INT32_MAX) zivek_illegal_count = seen + 1;
    uint16_t pc = cpu->pc;
    if (seen < 16)
        fprintf(stderr, "zivek: illegal opcode $%02X at $%04X (bank %d), treated as NOP\n", opcode, pc,
                (int)zivek_memory.prg_bank[(pc >> 14) & 1]);
    uint16_t next = (uint16_t)(pc + 1);
    cpu->cycles += 2;
    return block_end(cpu, next);
}
