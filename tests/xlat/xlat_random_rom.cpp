// Seeded random 6502 programs for the lock-step harness: every one of the
// 151 official opcodes at least once, every addressing mode, operands at
// the edges of the address classes (RAM, I/O and work RAM, ROM, the 8 KiB
// ROM pages, the two bank windows, wrap-around at $FF and $FFFF), and every
// kind of block end: branches taken and not taken across pages, JMP,
// JMP (ind) through RAM and ROM pointers (also at a page end), JSR and RTS
// in the own and the other window, RTS and RTI to pushed addresses, BRK,
// and now and then an illegal opcode, which the translation leaves to the
// interpreter.
//
//   xlat_random_rom SEED OUT.nes
//
// The image is an MMC1 cartridge of two identical 16 KiB banks, so that
// random writes into the mapper's range may switch either window without
// changing the code that runs: the first 8 KiB hold a random body for
// window 0 (run at $8000), the last 8 KiB the start-up, the interrupt
// handlers, a second body for window 1 and the subroutines. Control flows
// only forward inside a body, and each body ends with a jump to the other,
// so the program runs forever whatever the registers and memory hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum Mode { IMP, ACC, IMM, ZP, ZPX, ZPY, ABS, ABX, ABY, IZX, IZY, IND, REL };

struct Op {
    uint8_t code;
    const char *m;
    Mode mode;
};

// The official opcodes, written out independently of the translating tool.
const Op ops[] = {
    {0x69, "ADC", IMM}, {0x65, "ADC", ZP}, {0x75, "ADC", ZPX}, {0x6D, "ADC", ABS}, {0x7D, "ADC", ABX},
    {0x79, "ADC", ABY}, {0x61, "ADC", IZX}, {0x71, "ADC", IZY}, {0x29, "AND", IMM}, {0x25, "AND", ZP},
    {0x35, "AND", ZPX}, {0x2D, "AND", ABS}, {0x3D, "AND", ABX}, {0x39, "AND", ABY}, {0x21, "AND", IZX},
    {0x31, "AND", IZY}, {0x0A, "ASL", ACC}, {0x06, "ASL", ZP}, {0x16, "ASL", ZPX}, {0x0E, "ASL", ABS},
    {0x1E, "ASL", ABX}, {0x90, "BCC", REL}, {0xB0, "BCS", REL}, {0xF0, "BEQ", REL}, {0x24, "BIT", ZP},
    {0x2C, "BIT", ABS}, {0x30, "BMI", REL}, {0xD0, "BNE", REL}, {0x10, "BPL", REL}, {0x00, "BRK", IMP},
    {0x50, "BVC", REL}, {0x70, "BVS", REL}, {0x18, "CLC", IMP}, {0xD8, "CLD", IMP}, {0x58, "CLI", IMP},
    {0xB8, "CLV", IMP}, {0xC9, "CMP", IMM}, {0xC5, "CMP", ZP}, {0xD5, "CMP", ZPX}, {0xCD, "CMP", ABS},
    {0xDD, "CMP", ABX}, {0xD9, "CMP", ABY}, {0xC1, "CMP", IZX}, {0xD1, "CMP", IZY}, {0xE0, "CPX", IMM},
    {0xE4, "CPX", ZP}, {0xEC, "CPX", ABS}, {0xC0, "CPY", IMM}, {0xC4, "CPY", ZP}, {0xCC, "CPY", ABS},
    {0xC6, "DEC", ZP}, {0xD6, "DEC", ZPX}, {0xCE, "DEC", ABS}, {0xDE, "DEC", ABX}, {0xCA, "DEX", IMP},
    {0x88, "DEY", IMP}, {0x49, "EOR", IMM}, {0x45, "EOR", ZP}, {0x55, "EOR", ZPX}, {0x4D, "EOR", ABS},
    {0x5D, "EOR", ABX}, {0x59, "EOR", ABY}, {0x41, "EOR", IZX}, {0x51, "EOR", IZY}, {0xE6, "INC", ZP},
    {0xF6, "INC", ZPX}, {0xEE, "INC", ABS}, {0xFE, "INC", ABX}, {0xE8, "INX", IMP}, {0xC8, "INY", IMP},
    {0x4C, "JMP", ABS}, {0x6C, "JMP", IND}, {0x20, "JSR", ABS}, {0xA9, "LDA", IMM}, {0xA5, "LDA", ZP},
    {0xB5, "LDA", ZPX}, {0xAD, "LDA", ABS}, {0xBD, "LDA", ABX}, {0xB9, "LDA", ABY}, {0xA1, "LDA", IZX},
    {0xB1, "LDA", IZY}, {0xA2, "LDX", IMM}, {0xA6, "LDX", ZP}, {0xB6, "LDX", ZPY}, {0xAE, "LDX", ABS},
    {0xBE, "LDX", ABY}, {0xA0, "LDY", IMM}, {0xA4, "LDY", ZP}, {0xB4, "LDY", ZPX}, {0xAC, "LDY", ABS},
    {0xBC, "LDY", ABX}, {0x4A, "LSR", ACC}, {0x46, "LSR", ZP}, {0x56, "LSR", ZPX}, {0x4E, "LSR", ABS},
    {0x5E, "LSR", ABX}, {0xEA, "NOP", IMP}, {0x09, "ORA", IMM}, {0x05, "ORA", ZP}, {0x15, "ORA", ZPX},
    {0x0D, "ORA", ABS}, {0x1D, "ORA", ABX}, {0x19, "ORA", ABY}, {0x01, "ORA", IZX}, {0x11, "ORA", IZY},
    {0x48, "PHA", IMP}, {0x08, "PHP", IMP}, {0x68, "PLA", IMP}, {0x28, "PLP", IMP}, {0x2A, "ROL", ACC},
    {0x26, "ROL", ZP}, {0x36, "ROL", ZPX}, {0x2E, "ROL", ABS}, {0x3E, "ROL", ABX}, {0x6A, "ROR", ACC},
    {0x66, "ROR", ZP}, {0x76, "ROR", ZPX}, {0x6E, "ROR", ABS}, {0x7E, "ROR", ABX}, {0x40, "RTI", IMP},
    {0x60, "RTS", IMP}, {0xE9, "SBC", IMM}, {0xE5, "SBC", ZP}, {0xF5, "SBC", ZPX}, {0xED, "SBC", ABS},
    {0xFD, "SBC", ABX}, {0xF9, "SBC", ABY}, {0xE1, "SBC", IZX}, {0xF1, "SBC", IZY}, {0x38, "SEC", IMP},
    {0xF8, "SED", IMP}, {0x78, "SEI", IMP}, {0x85, "STA", ZP}, {0x95, "STA", ZPX}, {0x8D, "STA", ABS},
    {0x9D, "STA", ABX}, {0x99, "STA", ABY}, {0x81, "STA", IZX}, {0x91, "STA", IZY}, {0x86, "STX", ZP},
    {0x96, "STX", ZPY}, {0x8E, "STX", ABS}, {0x84, "STY", ZP}, {0x94, "STY", ZPX}, {0x8C, "STY", ABS},
    {0xAA, "TAX", IMP}, {0xA8, "TAY", IMP}, {0xBA, "TSX", IMP}, {0x8A, "TXA", IMP}, {0x9A, "TXS", IMP},
    {0x98, "TYA", IMP},
};
constexpr int op_count = sizeof ops / sizeof ops[0];
static_assert(op_count == 151, "the official opcodes");

uint32_t rng_state = 1;
uint32_t rnd() {
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 17;
    rng_state ^= rng_state << 5;
    return rng_state;
}
uint32_t pick(uint32_t n) { return rnd() % n; }
template <class T, size_t N> T pick_of(const T (&list)[N]) { return list[pick(N)]; }

// Address edges by class. Reads of I/O are harmless in any order; writes go
// only to registers whose effects stay inside the machine (no frame-IRQ or
// DMC settings, no NMI enable by a constant store).
const uint16_t ram_edges[] = {0x0000, 0x00FF, 0x0100, 0x01FF, 0x0200, 0x02FF, 0x0300, 0x07FF,
                              0x0800, 0x0FFF, 0x17FF, 0x1800, 0x1FFF, 0x0480, 0x0655};
const uint16_t io_reads[] = {0x2002, 0x2004, 0x2007, 0x200A, 0x3FFF, 0x4015, 0x4016, 0x4017, 0x6000, 0x7FFF,
                             0x6ABC, 0x5000, 0x4018};
const uint16_t io_writes[] = {0x2001, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x4000, 0x4002, 0x4003, 0x4004,
                              0x4008, 0x400C, 0x4014, 0x4015, 0x4016, 0x6000, 0x7FFF, 0x7123};
const uint16_t rom_edges[] = {0x8000, 0x9FFF, 0xA000, 0xBFFF, 0xC000, 0xDFFF, 0xE000, 0xFFFF, 0x8123, 0xE456};
// Bases of indexed modes: inside one class, and across every class edge
// (RAM into I/O, I/O into ROM, one ROM page into the next, the windows, and
// $FFFF into RAM).
const uint16_t index_bases[] = {0x0000, 0x00F0, 0x01C0, 0x0780, 0x07F0, 0x1FC0, 0x5FC0, 0x6010,
                                0x7FC0, 0x8000, 0x9FC0, 0xA080, 0xBFC0, 0xDFC0, 0xE100, 0xFFC0};
const uint16_t store_index_bases[] = {0x0000, 0x00F0, 0x01C0, 0x0780, 0x07F0, 0x5FC0, 0x6010,
                                      0x7FC0, 0x8000, 0x9FC0, 0xBFC0, 0xDFC0, 0xFFC0, 0x0300};
const uint16_t pointer_reads[] = {0x0000, 0x01F8, 0x07FF, 0x1FF8, 0x2002, 0x4015, 0x6000, 0x7FF8,
                                  0x8000, 0x9FF8, 0xBFFC, 0xC000, 0xFFF8, 0xFFF0, 0x0400};
const uint16_t pointer_writes[] = {0x0000, 0x01F8, 0x07FF, 0x1FF8, 0x2006, 0x6000, 0x7FF8,
                                   0x8000, 0x9FF8, 0xBFFC, 0xDFF8, 0xFFF8, 0xFFF0, 0x0400};

struct Asm {
    std::vector<uint8_t> &img;
    size_t base;   // file offset of `org`
    uint16_t org;  // address of the first byte
    uint16_t pc;
    uint16_t end;  // first address beyond the region
    void b(uint8_t v) {
        if (pc >= end) {
            fprintf(stderr, "xlat_random_rom: region at $%04X full\n", org);
            exit(1);
        }
        img[base + (pc - org)] = v;
        pc++;
    }
    void w(uint16_t v) {
        b((uint8_t)v);
        b((uint8_t)(v >> 8));
    }
    void patch(uint16_t at, uint8_t v) { img[base + (at - org)] = v; }
};

const Op *find(const char *m, Mode mode) {
    for (const Op &o : ops)
        if (!strcmp(o.m, m) && o.mode == mode) return &o;
    fprintf(stderr, "xlat_random_rom: no %s in mode %d\n", m, mode);
    exit(1);
}

void emit(Asm &a, const char *m, Mode mode, uint16_t operand = 0) {
    a.b(find(m, mode)->code);
    if (mode == IMM || mode == ZP || mode == ZPX || mode == ZPY || mode == IZX || mode == IZY || mode == REL)
        a.b((uint8_t)operand);
    else if (mode == ABS || mode == ABX || mode == ABY || mode == IND)
        a.w(operand);
}

bool is_store(const Op &o) { return !strcmp(o.m, "STA") || !strcmp(o.m, "STX") || !strcmp(o.m, "STY"); }
bool is_rmw(const Op &o) {
    return o.mode != ACC && (!strcmp(o.m, "ASL") || !strcmp(o.m, "LSR") || !strcmp(o.m, "ROL") ||
                             !strcmp(o.m, "ROR") || !strcmp(o.m, "INC") || !strcmp(o.m, "DEC"));
}
bool is_control(const Op &o) {
    return o.mode == REL || o.mode == IND || !strcmp(o.m, "JMP") || !strcmp(o.m, "JSR") || !strcmp(o.m, "RTS") ||
           !strcmp(o.m, "RTI") || !strcmp(o.m, "BRK");
}

uint16_t abs_operand(const Op &o) {
    bool write = is_store(o) || is_rmw(o);
    switch (pick(3)) {
    case 0: return pick_of(ram_edges);
    case 1: return write ? pick_of(io_writes) : pick_of(io_reads);
    default: return pick_of(rom_edges);
    }
}

// Sets a zero-page pointer (at zp, zp + 1 wrapping in page 0) to `target`.
void set_pointer(Asm &a, uint8_t zp, uint16_t target) {
    emit(a, "LDA", IMM, target & 0xFF);
    emit(a, "STA", ZP, zp);
    emit(a, "LDA", IMM, target >> 8);
    emit(a, "STA", ZP, (uint8_t)(zp + 1));
}

// One data instruction with its operand, after whatever set-up its mode
// needs so that pointer accesses land on the chosen edges.
void data_insn(Asm &a, const Op &o) {
    bool write = is_store(o) || is_rmw(o);
    switch (o.mode) {
    case IMP:
    case ACC: a.b(o.code); break;
    case IMM:
    case ZP:
    case ZPX:
    case ZPY:
        a.b(o.code);
        a.b((uint8_t)(pick(4) == 0 ? 0xFF : rnd()));
        break;
    case ABS:
        a.b(o.code);
        a.w(abs_operand(o));
        break;
    case ABX:
    case ABY: {
        // The index register is set before now and then, so both sides of
        // each edge are reached.
        if (pick(2)) emit(a, o.mode == ABX ? "LDX" : "LDY", IMM, rnd() & 0xFF);
        a.b(o.code);
        a.w(write ? pick_of(store_index_bases) : pick_of(index_bases));
        break;
    }
    case IZX: {
        uint8_t zp = (uint8_t)rnd(), x = (uint8_t)rnd();
        if (pick(3) == 0) x = (uint8_t)(0xFF - zp);  // pointer at $FF, high byte at $00
        set_pointer(a, (uint8_t)(zp + x), write ? pick_of(pointer_writes) : pick_of(pointer_reads));
        emit(a, "LDX", IMM, x);
        a.b(o.code);
        a.b(zp);
        break;
    }
    case IZY: {
        uint8_t zp = pick(4) == 0 ? 0xFF : (uint8_t)rnd();
        uint16_t target = write ? pick_of(pointer_writes) : pick_of(pointer_reads);
        set_pointer(a, zp, (uint16_t)(target - (pick(2) ? 0 : 0x10)));
        emit(a, "LDY", IMM, pick(2) ? (rnd() & 0xFF) : 0x10 + pick(0x20));
        a.b(o.code);
        a.b(zp);
        break;
    }
    default: break;
    }
}

struct Program {
    std::vector<uint8_t> &img;
    std::vector<uint16_t> subs[2];  // subroutine addresses by window
};

bool touches_stack(const Op &o) {
    return !strcmp(o.m, "PHA") || !strcmp(o.m, "PHP") || !strcmp(o.m, "PLA") || !strcmp(o.m, "PLP") ||
           !strcmp(o.m, "TXS");
}

// A short run of data instructions (no control transfers). In a subroutine
// (`keep_stack`) nothing writes memory or moves the stack pointer, so the
// return address stays where the call left it.
void straight(Asm &a, int n, bool keep_stack = false) {
    for (int k = 0; k < n; k++) {
        const Op &o = ops[pick(op_count)];
        if (is_control(o)) continue;
        if (keep_stack && (is_store(o) || is_rmw(o) || touches_stack(o))) continue;
        data_insn(a, o);
    }
}

const char *branches[] = {"BCC", "BCS", "BEQ", "BMI", "BNE", "BPL", "BVC", "BVS"};

// One piece of a body: a data instruction or a block end of some kind.
// `own` is the window of the body, subs of both windows may be called.
void piece(Asm &a, Program &p, int own, const Op *force) {
    const Op &o = force ? *force : ops[pick(op_count)];
    if (!is_control(o)) {
        data_insn(a, o);
        return;
    }
    if (o.mode == REL) {
        // Forward over a few instructions; the span sometimes crosses a page.
        a.b(o.code);
        uint16_t at = a.pc;
        a.b(0);
        straight(a, 1 + (int)pick(pick(4) == 0 ? 30 : 6));
        int off = a.pc - (at + 1);
        if (off > 127) {
            // Too far for a branch: the span is skipped by the fall-through
            // path alone, the branch targets its own successor.
            off = 0;
        }
        a.patch(at, (uint8_t)off);
        return;
    }
    if (!strcmp(o.m, "JMP") && o.mode == ABS) {
        uint16_t at = a.pc;
        a.b(o.code);
        a.w(0);
        int junk = (int)pick(4);  // bytes that are never run
        for (int k = 0; k < junk; k++) a.b((uint8_t)rnd());
        a.patch(at + 1, a.pc & 0xFF);
        a.patch(at + 2, a.pc >> 8);
        return;
    }
    if (o.mode == IND) {
        int kind = (int)pick(3);
        uint16_t ptr;
        uint16_t patch_at;
        if (kind == 2) {
            // A pointer in ROM, in the skipped bytes after the jump.
            a.b(o.code);
            patch_at = a.pc;
            a.w(0);
            ptr = a.pc;
            a.w(0);
            a.patch(patch_at, ptr & 0xFF);
            a.patch(patch_at + 1, ptr >> 8);
            a.patch(ptr, a.pc & 0xFF);
            a.patch(ptr + 1, a.pc >> 8);
            return;
        }
        // A pointer in RAM; kind 1 at the end of a page, whose high byte
        // the 6502 takes from the start of the same page.
        ptr = kind == 1 ? 0x02FF : (uint16_t)(0x0310 + pick(0x40));
        uint16_t hi_at = kind == 1 ? 0x0200 : (uint16_t)(ptr + 1);
        uint16_t lda_lo = a.pc;
        emit(a, "LDA", IMM, 0);
        emit(a, "STA", ABS, ptr);
        uint16_t lda_hi = a.pc;
        emit(a, "LDA", IMM, 0);
        emit(a, "STA", ABS, hi_at);
        if (pick(2)) {
            // A pushed return pair before the jump: the target returns to
            // the address after it.
            uint16_t pair = a.pc;
            emit(a, "LDA", IMM, 0);
            emit(a, "PHA", IMP);
            emit(a, "LDA", IMM, 0);
            emit(a, "PHA", IMP);
            emit(a, "JMP", IND, ptr);
            uint16_t ret = a.pc;  // the target's RTS lands here
            a.patch(pair + 1, (uint8_t)((ret - 1) >> 8));
            a.patch(pair + 4, (uint8_t)(ret - 1));
            // The target: a subroutine of either window.
            uint16_t t = p.subs[pick(2)][pick((uint32_t)p.subs[0].size())];
            a.patch(lda_lo + 1, t & 0xFF);
            a.patch(lda_hi + 1, t >> 8);
            return;
        }
        emit(a, "JMP", IND, ptr);
        a.patch(lda_lo + 1, a.pc & 0xFF);
        a.patch(lda_hi + 1, a.pc >> 8);
        return;
    }
    if (!strcmp(o.m, "JSR")) {
        int w = pick(3) == 0 ? 1 - own : own;
        emit(a, "JSR", ABS, p.subs[w][pick((uint32_t)p.subs[w].size())]);
        return;
    }
    if (!strcmp(o.m, "RTS")) {
        // A pushed address taken by RTS, as a jump table does.
        uint16_t at = a.pc;
        emit(a, "LDA", IMM, 0);
        emit(a, "PHA", IMP);
        emit(a, "LDA", IMM, 0);
        emit(a, "PHA", IMP);
        emit(a, "RTS", IMP);
        a.patch(at + 1, (uint8_t)((a.pc - 1) >> 8));
        a.patch(at + 4, (uint8_t)(a.pc - 1));
        return;
    }
    if (!strcmp(o.m, "RTI")) {
        // A pushed address and status: RTI may clear I and let the frame
        // IRQ in.
        uint16_t at = a.pc;
        emit(a, "LDA", IMM, 0);
        emit(a, "PHA", IMP);
        emit(a, "LDA", IMM, 0);
        emit(a, "PHA", IMP);
        emit(a, "LDA", IMM, rnd() & 0xFF);
        emit(a, "PHA", IMP);
        emit(a, "RTI", IMP);
        a.patch(at + 1, (uint8_t)(a.pc >> 8));
        a.patch(at + 4, (uint8_t)a.pc);
        return;
    }
    // BRK: the handler returns two bytes on; the byte after BRK is skipped.
    a.b(o.code);
    a.b((uint8_t)rnd());
}

// A subroutine: a few data instructions, sometimes a branch, then RTS.
uint16_t subroutine(Asm &a) {
    uint16_t at = a.pc;
    straight(a, 2 + (int)pick(6), true);
    if (pick(2)) {
        emit(a, pick_of(branches), REL, 0);
        uint16_t off_at = (uint16_t)(a.pc - 1);
        straight(a, 1 + (int)pick(3), true);
        a.patch(off_at, (uint8_t)(a.pc - off_at - 1));
    }
    emit(a, "RTS", IMP);
    return at;
}

// A body: every opcode once in a shuffled order, then random pieces, then a
// jump to `next`.
void body(Asm &a, Program &p, int own, int extra, uint16_t next) {
    int order[op_count];
    for (int k = 0; k < op_count; k++) order[k] = k;
    for (int k = op_count - 1; k > 0; k--) std::swap(order[k], order[pick((uint32_t)k + 1)]);
    for (int k = 0; k < op_count; k++) {
        piece(a, p, own, &ops[order[k]]);
        if (pick(3) == 0) piece(a, p, own, nullptr);
    }
    const uint8_t illegal[] = {0x02, 0x1A, 0x3A, 0x80, 0xDA};
    for (int k = 0; k < extra; k++) {
        if (pick(40) == 0) a.b(pick_of(illegal));
        else piece(a, p, own, nullptr);
    }
    emit(a, "JMP", ABS, next);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: xlat_random_rom SEED OUT.nes\n");
        return 2;
    }
    rng_state = (uint32_t)strtoul(argv[1], nullptr, 10) * 2654435761u + 0x9E3779B9u;
    if (rng_state == 0) rng_state = 1;
    for (int k = 0; k < 16; k++) rnd();

    std::vector<uint8_t> img(16384, 0xEA);
    Program p{img, {}};
    // Window 1 ($E000-$FFF9): start-up and handlers, subroutines, body 1.
    Asm hi{img, 0x2000, 0xE000, 0xE000, 0xFFFA};
    uint16_t reset = hi.pc;
    emit(hi, "SEI", IMP);
    emit(hi, "CLD", IMP);
    emit(hi, "LDX", IMM, 0xFF);
    emit(hi, "TXS", IMP);
    uint16_t start_jmp = hi.pc;
    emit(hi, "JMP", ABS, 0x8000);
    uint16_t nmi = hi.pc;
    emit(hi, "INC", ABS, 0x07F0);
    emit(hi, "RTI", IMP);
    uint16_t irq = hi.pc;  // also BRK's handler
    emit(hi, "PHA", IMP);
    emit(hi, "LDA", ABS, 0x4015);  // acknowledges the frame IRQ
    emit(hi, "PLA", IMP);
    emit(hi, "RTI", IMP);
    for (int k = 0; k < 12; k++) p.subs[1].push_back(subroutine(hi));
    // Window 0 ($8000-$9FFF): its subroutines first, then body 0.
    Asm lo{img, 0x0000, 0x8000, 0x8000, 0xA000};
    uint16_t jmp_over = lo.pc;
    emit(lo, "JMP", ABS, 0);
    for (int k = 0; k < 12; k++) p.subs[0].push_back(subroutine(lo));
    lo.patch(jmp_over + 1, lo.pc & 0xFF);
    lo.patch(jmp_over + 2, lo.pc >> 8);
    uint16_t body1 = hi.pc;
    body(lo, p, 0, 250, body1);
    body(hi, p, 1, 250, 0x8000);
    (void)start_jmp;
    img[0x3FFA] = nmi & 0xFF;
    img[0x3FFB] = nmi >> 8;
    img[0x3FFC] = reset & 0xFF;
    img[0x3FFD] = reset >> 8;
    img[0x3FFE] = irq & 0xFF;
    img[0x3FFF] = irq >> 8;

    FILE *f = fopen(argv[2], "wb");
    if (!f) {
        perror(argv[2]);
        return 1;
    }
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, 2, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool ok = fwrite(header, 1, 16, f) == 16;
    for (int k = 0; k < 2; k++) ok = ok && fwrite(img.data(), 1, img.size(), f) == img.size();
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        fprintf(stderr, "xlat_random_rom: cannot write %s\n", argv[2]);
        return 1;
    }
    printf("%s: seed %s, window 0 up to $%04X, window 1 up to $%04X\n", argv[2], argv[1], lo.pc, hi.pc);
    return 0;
}
