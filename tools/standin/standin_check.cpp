// Checks a freshly linked stand-in image before the build hands it out:
// the iNES header, every identity byte at its address, the seven serial
// MMC1 loads, and, by following the code from the vectors, that each hook
// site is an instruction start reached by a constant transfer, that the
// block entries other code names never fall inside an instruction, that
// unused ROM is RTS filler and that nothing but the serial loads and the
// reset code's INC writes the mapper.
//
// Usage: standin-check FILE. Prints one line per failed check and exits 1,
// or prints the number of checks and exits 0.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kBanks = 8;
constexpr int kBankSize = 0x4000;

std::vector<uint8_t> rom;
int checks = 0;
int failures = 0;

void check(bool ok, const std::string& what) {
    ++checks;
    if (!ok) {
        ++failures;
        std::fprintf(stderr, "standin check failed: %s\n", what.c_str());
    }
}

std::string hex(unsigned v, int digits = 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%0*X", digits, v);
    return buf;
}

uint16_t window_base(int bank) { return bank == 7 ? 0xC000 : 0x8000; }

bool in_window(int bank, unsigned addr) {
    return addr >= window_base(bank) && addr < window_base(bank) + unsigned(kBankSize);
}

uint8_t byte_at(int bank, unsigned addr) {
    return rom[16 + bank * kBankSize + (addr - window_base(bank))];
}

bool bytes_are(int bank, unsigned addr, std::initializer_list<int> want) {
    for (int b : want) {
        if (!in_window(bank, addr) || byte_at(bank, addr) != b) return false;
        ++addr;
    }
    return true;
}

std::string where(int bank, unsigned addr) { return "bank " + std::to_string(bank) + " " + hex(addr); }

void expect_bytes(int bank, unsigned addr, std::initializer_list<int> want, const std::string& what) {
    std::string text;
    for (int b : want) text += " " + hex(unsigned(b), 2).substr(1);
    check(bytes_are(bank, addr, want), where(bank, addr) + " holds" + text + " (" + what + ")");
}

// Addressing modes of the 151 official opcodes; kNone marks the others.
enum Mode : uint8_t { kNone, kImp, kImm, kZp, kZpx, kZpy, kIzx, kIzy, kRel, kAbs, kAbx, kAby, kInd };

std::array<Mode, 256> make_modes() {
    std::array<Mode, 256> m{};
    auto set = [&m](Mode mode, std::initializer_list<int> ops) {
        for (int op : ops) m[size_t(op)] = mode;
    };
    set(kImp, {0x00, 0x08, 0x0A, 0x18, 0x28, 0x2A, 0x38, 0x40, 0x48, 0x4A, 0x58, 0x60, 0x68, 0x6A, 0x78,
               0x88, 0x8A, 0x98, 0x9A, 0xA8, 0xAA, 0xB8, 0xBA, 0xC8, 0xCA, 0xD8, 0xE8, 0xEA, 0xF8});
    set(kImm, {0x09, 0x29, 0x49, 0x69, 0xA0, 0xA2, 0xA9, 0xC0, 0xC9, 0xE0, 0xE9});
    set(kZp, {0x05, 0x06, 0x24, 0x25, 0x26, 0x45, 0x46, 0x65, 0x66, 0x84, 0x85,
              0x86, 0xA4, 0xA5, 0xA6, 0xC4, 0xC5, 0xC6, 0xE4, 0xE5, 0xE6});
    set(kZpx, {0x15, 0x16, 0x35, 0x36, 0x55, 0x56, 0x75, 0x76, 0x94, 0x95, 0xB4, 0xB5, 0xD5, 0xD6, 0xF5, 0xF6});
    set(kZpy, {0x96, 0xB6});
    set(kIzx, {0x01, 0x21, 0x41, 0x61, 0x81, 0xA1, 0xC1, 0xE1});
    set(kIzy, {0x11, 0x31, 0x51, 0x71, 0x91, 0xB1, 0xD1, 0xF1});
    set(kRel, {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0});
    set(kAbs, {0x0D, 0x0E, 0x20, 0x2C, 0x2D, 0x2E, 0x4C, 0x4D, 0x4E, 0x6D, 0x6E, 0x8C,
               0x8D, 0x8E, 0xAC, 0xAD, 0xAE, 0xCC, 0xCD, 0xCE, 0xEC, 0xED, 0xEE});
    set(kAbx, {0x1D, 0x1E, 0x3D, 0x3E, 0x5D, 0x5E, 0x7D, 0x7E, 0x9D, 0xBC, 0xBD, 0xDD, 0xDE, 0xFD, 0xFE});
    set(kAby, {0x19, 0x39, 0x59, 0x79, 0x99, 0xB9, 0xBE, 0xD9, 0xF9});
    set(kInd, {0x6C});
    return m;
}
const std::array<Mode, 256> kModes = make_modes();

int length_of(Mode m) {
    switch (m) {
    case kNone: return 0;
    case kImp: return 1;
    case kAbs: case kAbx: case kAby: case kInd: return 3;
    default: return 2;
    }
}

bool writes_memory(uint8_t op) {
    switch (op) {
    case 0x8D: case 0x8E: case 0x8C: case 0x0E: case 0x2E: case 0x4E: case 0x6E: case 0xCE: case 0xEE:
    case 0x9D: case 0x99: case 0x1E: case 0x3E: case 0x5E: case 0x7E: case 0xDE: case 0xFE:
    case 0x81: case 0x91: case 0x85: case 0x86: case 0x84: case 0x95: case 0x94: case 0x96:
    case 0x06: case 0x26: case 0x46: case 0x66: case 0xC6: case 0xE6:
    case 0x16: case 0x36: case 0x56: case 0x76: case 0xD6: case 0xF6:
        return true;
    default:
        return false;
    }
}

struct Insn {
    uint8_t op;
    Mode mode;
    unsigned operand;  // address or value; for branches the target
};

// The code of one bank as reached from its seeds.
struct Code {
    std::map<unsigned, Insn> insns;          // by address
    std::set<unsigned> named;                // own-window targets of constant transfers and return points
    std::set<unsigned> other_window;         // targets in the other window
    std::vector<std::string> errors;

    bool covered(unsigned addr) const {
        auto it = insns.upper_bound(addr);
        if (it == insns.begin()) return false;
        --it;
        return addr < it->first + unsigned(length_of(it->second.mode));
    }
};

Code follow(int bank, const std::set<unsigned>& seeds) {
    Code code;
    std::vector<unsigned> work(seeds.begin(), seeds.end());
    while (!work.empty()) {
        unsigned pc = work.back();
        work.pop_back();
        while (in_window(bank, pc) && !code.insns.count(pc)) {
            if (code.covered(pc)) {
                code.errors.push_back("code reaches " + where(bank, pc) + " inside another instruction");
                break;
            }
            uint8_t op = byte_at(bank, pc);
            Mode mode = kModes[op];
            int len = length_of(mode);
            if (mode == kNone || !in_window(bank, pc + unsigned(len) - 1)) {
                code.errors.push_back("code reaches " + where(bank, pc) + ", no instruction there");
                break;
            }
            bool overlaps = false;
            for (int i = 1; i < len; ++i) overlaps = overlaps || code.insns.count(pc + unsigned(i)) != 0;
            if (overlaps) {
                code.errors.push_back("the instruction at " + where(bank, pc) + " overlaps another one");
                break;
            }
            unsigned operand = 0;
            if (len == 2) operand = byte_at(bank, pc + 1);
            if (len == 3) operand = byte_at(bank, pc + 1) | (byte_at(bank, pc + 2) << 8);
            if (mode == kRel) operand = (pc + 2 + unsigned(int8_t(operand))) & 0xFFFF;
            code.insns[pc] = {op, mode, operand};
            unsigned next = pc + unsigned(len);
            auto transfer = [&](unsigned target) {
                if (in_window(bank, target)) {
                    code.named.insert(target);
                    work.push_back(target);
                } else {
                    code.other_window.insert(target);
                }
            };
            if (mode == kRel) {
                transfer(operand);
                code.named.insert(next);
            } else if (op == 0x20) {  // JSR: target and return point
                transfer(operand);
                code.named.insert(next);
            } else if (op == 0x4C) {
                transfer(operand);
                break;
            } else if (op == 0x60 || op == 0x40 || op == 0x6C || op == 0x00) {
                break;
            }
            pc = next;
        }
    }
    return code;
}

// A serial load: five STA abs to reg, the later four each after an LSR A,
// from first_sta on; exits are the addresses after each STA.
void expect_serial(const Code& code, unsigned block, unsigned first_sta, unsigned reg, const std::string& what) {
    std::vector<int> want;
    for (int i = 0; i < 5; ++i) {
        if (i) want.push_back(0x4A);
        want.push_back(0x8D);
        want.push_back(int(reg & 0xFF));
        want.push_back(int(reg >> 8));
    }
    bool ok = true;
    for (size_t i = 0; i < want.size(); ++i) ok = ok && byte_at(7, first_sta + unsigned(i)) == want[i];
    check(ok, "serial load of " + hex(reg) + " at " + hex(first_sta) + " (" + what + ")");
    std::string exits;
    for (int i = 0; i < 5; ++i) exits += " " + hex(first_sta + 3 + unsigned(i) * 4);
    check(code.insns.count(block) != 0 && code.named.count(block) != 0,
          "the block " + hex(block) + " of the " + what + " sequence is reached by a constant transfer");
    // One block: no transfer names an address between the block start and
    // the last write, so no block begins inside the sequence.
    bool split = false;
    for (unsigned a = block + 1; a <= first_sta + 16; ++a) split = split || code.named.count(a) != 0;
    check(!split, "the " + what + " sequence from " + hex(block) + " is one block (exits" + exits + ")");
}

void check_header() {
    const size_t prg_end = 16 + size_t(kBanks) * kBankSize;
    check(rom[4] == kBanks, "header: 8 PRG banks of 16 KiB");
    check(rom[5] == 1 || rom[5] == 2, "header: 1 or 2 CHR banks of 8 KiB");
    check(((rom[6] >> 4) | (rom[7] & 0xF0)) == 1, "header: mapper 1");
    check((rom[6] & 0x0C) == 0 && (rom[7] & 0x0C) == 0, "header: no trainer, no NES 2.0");
    check(rom.size() == prg_end + size_t(rom[5]) * 0x2000, "file size matches the header");
}

void check_identity_bytes() {
    expect_bytes(7, 0xFFE0, {0x78, 0xEE, 0xE1, 0xFF, 0xD8, 0x4C, 0x00, 0xFE}, "reset code");
    expect_bytes(7, 0xFFFA, {0x00, 0xC0}, "NMI vector");
    expect_bytes(7, 0xFFFC, {0xE0, 0xFF}, "reset vector");
    expect_bytes(7, 0xFFFE, {0x00, 0xC0}, "IRQ vector");
    expect_bytes(7, 0xC000, {0x08, 0x48, 0x8A, 0x48, 0x98, 0x48}, "handler pushes P, A, X, Y");
    expect_bytes(7, 0xC10E, {0x68, 0xA8, 0x68, 0xAA, 0x68, 0x28, 0x40}, "handler pulls and RTI");
    expect_bytes(7, 0xFE4A, {0xA9, 0x1E}, "LDA #$1E before the control load");
    expect_bytes(7, 0xFF77, {0xA9, 0x03}, "LDA #3 before the PRG load");
    expect_bytes(7, 0xC0C7, {0xA9, 0x03}, "LDA #3 before the handler's PRG load");
    expect_bytes(7, 0xC0F9, {0xA5, 0xF1}, "LDA $F1 before the handler's map-back");
    expect_bytes(7, 0xC0DC, {0x20, 0x03, 0x80, 0x20, 0x00, 0x80}, "handler calls bank 3 $8003 and $8000");
    expect_bytes(4, 0x8000, {0xA5, 0x31, 0x85, 0x60}, "stage number read and copied");
    expect_bytes(7, 0xCB15, {0xCE, 0xE6, 0x05}, "lives decrement");
    expect_bytes(7, 0xC77F, {0x4C, 0xE0, 0xFF}, "JMP to the reset code after the last life");
    expect_bytes(7, 0xF9C2, {0xA5, 0x62}, "health load");
    expect_bytes(6, 0x89A1, {0xC6, 0x61}, "gas decrement after the site");
    static const std::set<int> one_byte_two_cycles = {0x0A, 0x18, 0x2A, 0x38, 0x4A, 0x58, 0x6A, 0x78,
                                                      0x88, 0x8A, 0x98, 0x9A, 0xA8, 0xAA, 0xB8, 0xBA,
                                                      0xC8, 0xCA, 0xD8, 0xE8, 0xEA, 0xF8};
    check(one_byte_two_cycles.count(byte_at(6, 0x89A0)) != 0, "bank 6 $89A0 holds a 1-byte, 2-cycle instruction");
    bool keeps_bank = false;
    for (unsigned a = 0xFF55; a <= 0xFF59; ++a) keeps_bank = keeps_bank || bytes_are(7, a, {0x85, 0xF1});
    check(keeps_bank, "STA $F1 in $FF55-$FF5A");
}

// Follows the code: bank 7 from its vectors, banks 2 to 6 from the
// addresses that bank 7 calls in window 0 while they are mapped there
// ($8000 in each, $8003 in bank 3). Bank 0 holds data only, bank 1 nothing.
std::array<Code, kBanks> follow_banks() {
    std::array<Code, kBanks> code;
    code[7] = follow(7, {0xC000, 0xFFE0});
    check(code[7].other_window == std::set<unsigned>{0x8000, 0x8003}, "bank 7 calls window 0 only at $8000 and $8003");
    for (int b = 1; b < 7; ++b) {
        std::set<unsigned> seeds;
        if (b >= 2) seeds.insert(0x8000);
        if (b == 3) seeds.insert(0x8003);
        code[size_t(b)] = follow(b, seeds);
    }
    for (int b = 1; b < kBanks; ++b)
        for (const std::string& e : code[size_t(b)].errors) check(false, e);
    return code;
}

void check_serial_loads(const Code& code7) {
    expect_serial(code7, 0xFE4A, 0xFE4C, 0x9FFF, "control");
    expect_serial(code7, 0xFF21, 0xFF23, 0xBFFF, "CHR bank 0");
    expect_serial(code7, 0xFF3B, 0xFF3D, 0xDFFF, "CHR bank 1");
    expect_serial(code7, 0xFF55, 0xFF5B, 0xFFF0, "PRG bank, kept in $F1");
    expect_serial(code7, 0xFF77, 0xFF79, 0xFFF0, "PRG bank 3");
    expect_serial(code7, 0xC0C7, 0xC0C9, 0xFFF0, "handler's PRG bank 3");
    expect_serial(code7, 0xC0F9, 0xC0FB, 0xFFF0, "handler's map-back");
    check(code7.insns.count(0xC10E) != 0, "the handler reaches its exit block $C10E");
    check(code7.named.count(0xFFE0) != 0, "the reset code is also reached by a JMP");
}

// Hook sites: instruction starts, named by a constant transfer.
void check_hook_sites(const std::array<Code, kBanks>& code) {
    struct Site { int bank; unsigned addr; const char* what; };
    const Site sites[] = {
        {4, 0x8000, "stage select"}, {6, 0x89A0, "infinite gas"},   {7, 0xCB15, "infinite lives"},
        {7, 0xF9C2, "invincible"},   {2, 0xA402, "dialog_wait"},    {2, 0xA448, "map"},
        {7, 0xC9AC, "gameplay"},
    };
    const Code& code7 = code[7];
    for (const Site& s : sites) {
        const Code& c = code[size_t(s.bank)];
        bool named = c.named.count(s.addr) != 0 || (s.bank != 7 && code7.other_window.count(s.addr) != 0);
        check(c.insns.count(s.addr) != 0 && named,
              std::string(s.what) + " site " + where(s.bank, s.addr) + " is an instruction reached by a constant transfer");
    }
    check(code7.insns.count(0xCB18) != 0 && code7.named.count(0xCB18) == 0,
          "bank 7 $CB18 is an instruction that no transfer names");
}

// Entries of bank 7 that other code names: never inside an instruction.
void check_named_entries(const Code& code7) {
    for (unsigned a : {0xC000u, 0xC595u, 0xCB8Bu, 0xCFD7u, 0xD16Eu, 0xD1A4u, 0xD29Au, 0xD517u, 0xD626u,
                       0xD7F9u, 0xD9B2u, 0xEE2Du, 0xEE71u}) {
        bool inside = code7.covered(a) && code7.insns.count(a) == 0;
        check(!inside, "bank 7 " + hex(a) + " is no byte inside an instruction");
    }
}

// Unused ROM of banks 1 to 7 is RTS filler (bank 7's vectors aside).
void check_filler(const std::array<Code, kBanks>& code) {
    for (int b = 1; b < kBanks; ++b) {
        int stray = 0;
        unsigned first = 0;
        for (unsigned a = window_base(b); a < window_base(b) + unsigned(kBankSize); ++a) {
            if (b == 7 && a >= 0xFFFA) continue;
            if (!code[size_t(b)].covered(a) && byte_at(b, a) != 0x60) {
                if (!stray) first = a;
                ++stray;
            }
        }
        check(stray == 0, "unused bytes of bank " + std::to_string(b) + " are $60" +
                              (stray ? " (" + std::to_string(stray) + " are not, the first at " + hex(first) + ")" : ""));
    }
}

// Whether the instruction at bank b, pc is a write that may reach the
// mapper and is not one that may: a serial load's or the reset code's INC,
// and for the control register only the load at $FE4A.
bool is_stray_mapper_write(int b, unsigned pc, const Insn& insn) {
    if (!writes_memory(insn.op)) return false;
    bool may_reach_rom = false;
    bool control = false;
    if (insn.mode == kAbs) {
        may_reach_rom = insn.operand >= 0x8000;
        control = insn.operand >= 0x8000 && insn.operand < 0xA000;
    } else if (insn.mode == kAbx || insn.mode == kAby) {
        may_reach_rom = insn.operand + 0xFF >= 0x8000;
        control = may_reach_rom;
    } else if (insn.mode == kIzx || insn.mode == kIzy) {
        may_reach_rom = !(b == 7 && pc == 0xFE2F);  // the RAM clear's pointer store
    }
    if (!may_reach_rom) return false;
    bool serial = b == 7 && insn.op == 0x8D &&
                  ((pc >= 0xFE4C && pc <= 0xFE5C) || (pc >= 0xFF23 && pc <= 0xFF33) ||
                   (pc >= 0xFF3D && pc <= 0xFF4D) || (pc >= 0xFF5B && pc <= 0xFF6B) ||
                   (pc >= 0xFF79 && pc <= 0xFF89) || (pc >= 0xC0C9 && pc <= 0xC0D9) ||
                   (pc >= 0xC0FB && pc <= 0xC10B));
    bool reset_inc = b == 7 && pc == 0xFFE1;
    bool control_load = b == 7 && pc >= 0xFE4C && pc <= 0xFE5C;
    return (!serial && !reset_inc) || (control && !control_load);
}

// One RTI; mapper writes only by the serial loads and the reset's INC; the
// control register only by the load at $FE4A.
void check_rti_and_mapper_writes(const std::array<Code, kBanks>& code) {
    int rti = 0;
    std::vector<std::string> bad_writes;
    for (int b = 1; b < kBanks; ++b) {
        for (const auto& [pc, insn] : code[size_t(b)].insns) {
            if (insn.op == 0x40) ++rti;
            if (is_stray_mapper_write(b, pc, insn)) bad_writes.push_back(where(b, pc));
        }
    }
    const Code& code7 = code[7];
    check(rti == 1 && code7.insns.count(0xC114) && code7.insns.at(0xC114).op == 0x40,
          "the only RTI is the one at $C114");
    std::string list;
    for (const std::string& w : bad_writes) list += " " + w;
    check(bad_writes.empty(), "the mapper is written only by the serial loads and the reset code" +
                                  (list.empty() ? "" : " (also at" + list + ")"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: standin-check FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "standin-check: cannot read %s\n", argv[1]);
        return 2;
    }
    rom.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const size_t prg_end = 16 + size_t(kBanks) * kBankSize;
    if (rom.size() < prg_end || !(rom[0] == 'N' && rom[1] == 'E' && rom[2] == 'S' && rom[3] == 0x1A)) {
        std::fprintf(stderr, "standin check failed: %s is no iNES image of 128 KiB PRG\n", argv[1]);
        return 1;
    }

    check_header();
    check_identity_bytes();
    std::array<Code, kBanks> code = follow_banks();
    check_serial_loads(code[7]);
    check_hook_sites(code);
    check_named_entries(code[7]);
    check_filler(code);
    check_rti_and_mapper_writes(code);

    if (failures) {
        std::fprintf(stderr, "standin check: %d of %d checks failed for %s\n", failures, checks, argv[1]);
        return 1;
    }
    std::printf("standin check: %d checks passed for %s\n", checks, argv[1]);
    return 0;
}
