// quillmoor-xlat: translates the 6502 program of an iNES ROM into bank
// functions (C++ for the runtime's run loop), writes the game config that
// names them and an inventory report.
//
//   quillmoor-xlat --description FILE|none [--rom FILE] [--trace FILE]...
//                  --out DIR [--shards N] [--drop SEED PERMILLE]
//                  [--fault-points NAME[,NAME...]] [--part-size N]
//
// Outputs in DIR: game_config.cpp, banks_0.cpp .. banks_{N-1}.cpp (the
// functions spread over a fixed number of files, so a build knows the file
// names before the ROM is read) and inventory.txt.
//
// With a description the tool builds the functions it lists, compiles its
// hooks in and checks the ROM against its expected figures; a ROM that does
// not match is refused. With "none" it translates every PRG bank for each
// bank window the ROM's mapper can put it in, without hooks. "--fault-points"
// writes the points of the named faults into the bank functions, for the
// tests that show the lock-step runs catch each: the faulty code beside the
// right one, switched at run time by the variable xl_fault (the program that
// links them sets it); a named fault that finds no place in the code is
// refused. Without a description a function of more
// than "--part-size" instructions (default 250) is emitted in parts of at
// most that size, spread over the files, so that the host compiler's time
// and memory stay bounded; 0 emits every function whole.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "xlat.h"

static const char *usage =
    "usage: quillmoor-xlat --description FILE|none [--rom FILE] [--trace FILE]... --out DIR\n"
    "                      [--shards N] [--drop SEED PERMILLE] [--fault-points NAME[,NAME...]]\n"
    "                      [--part-size N]\n"
    "       quillmoor-xlat --description FILE --rom FILE --check\n";

static bool slurp(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return !in.bad();
}

static bool put(const std::string &path, const std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream old;
        old << in.rdbuf();
        if (old.str() == text) return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.close();
    return !out.fail();
}

// Reads a ROM file as the program's loader does and refuses what it
// refuses, with its messages: only a regular file is opened (a FIFO would
// keep the read waiting for ever), the header must be an iNES one, and the
// file must hold all the PRG and CHR data the header names. Only the bytes
// the header names are read, so a file of any size costs at most what an
// iNES file can hold.
static bool read_rom_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &err) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (!ec && fs::is_directory(st)) {
        err = path + " is a folder, not a ROM file";
        return false;
    }
    if (!ec && fs::is_fifo(st)) {
        err = path + " is a pipe, not a ROM file: give the path of the .nes file itself";
        return false;
    }
    if (!ec && fs::exists(st) && !fs::is_regular_file(st)) {
        err = path + " is a device, not a ROM file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) {
        err = "cannot open " + path;
        return false;
    }
    uint8_t head[16];
    ZivekInesHeader h;
    if (!in.read((char *)head, 16) || !zivek_read_ines_header(head, 16, &h)) {
        err = path + " is not an iNES ROM";
        return false;
    }
    uint64_t size = fs::file_size(path, ec);
    if (ec || !zivek_ines_complete(h, size)) {
        err = path + " is truncated";
        return false;
    }
    uint64_t wanted = h.prg_offset + h.prg_size + h.chr_size;
    bytes.assign(head, head + 16);
    bytes.resize((size_t)wanted);
    if (!in.read((char *)bytes.data() + 16, (std::streamsize)(wanted - 16))) {
        err = path + " is truncated";
        return false;
    }
    return true;
}

// The command line.
struct XlOptions {
    std::string desc_path, rom_path, out_dir;
    std::vector<std::string> traces;
    int shards = 8;
    long drop_seed = 0, drop_permille = 0;
    bool check_only = false;
    std::vector<XlFault> fault_points;
    long part_size = XL_PART_SIZE;
};

// Reads the options into o. Returns -1 when the run goes on, else the exit
// status (2) after the message.
static int parse_options(int argc, char **argv, XlOptions &o) {
    for (int k = 1; k < argc; k++) {
        std::string a = argv[k];
        auto need = [&](int n) {
            if (k + n >= argc) {
                fprintf(stderr, "quillmoor-xlat: %s needs %d value(s)\n%s", a.c_str(), n, usage);
                exit(2);
            }
        };
        if (a == "--description") {
            need(1);
            o.desc_path = argv[++k];
        } else if (a == "--rom") {
            need(1);
            o.rom_path = argv[++k];
        } else if (a == "--trace") {
            need(1);
            o.traces.push_back(argv[++k]);
        } else if (a == "--out") {
            need(1);
            o.out_dir = argv[++k];
        } else if (a == "--shards") {
            need(1);
            o.shards = atoi(argv[++k]);
            if (o.shards < 1 || o.shards > 64) {
                fprintf(stderr, "quillmoor-xlat: --shards takes 1 to 64\n");
                return 2;
            }
        } else if (a == "--fault-points") {
            need(1);
            std::stringstream list(argv[++k]);
            std::string name;
            while (std::getline(list, name, ',')) {
                XlFault fault;
                if (!xl_fault_by_name(name, fault)) {
                    std::string names;
                    for (const std::string &n : xl_fault_names()) names += " " + n;
                    fprintf(stderr, "quillmoor-xlat: unknown fault %s; the faults are:%s\n", name.c_str(),
                            names.c_str());
                    return 2;
                }
                if (std::find(o.fault_points.begin(), o.fault_points.end(), fault) == o.fault_points.end())
                    o.fault_points.push_back(fault);
            }
        } else if (a == "--part-size") {
            need(1);
            char *end = nullptr;
            o.part_size = strtol(argv[++k], &end, 10);
            if (*end != 0 || o.part_size < 0 || o.part_size > 65536) {
                fprintf(stderr, "quillmoor-xlat: --part-size takes 0 to 65536\n");
                return 2;
            }
            if (o.part_size == 0) o.part_size = 65536;
        } else if (a == "--check") {
            o.check_only = true;
        } else if (a == "--drop") {
            need(2);
            o.drop_seed = atol(argv[++k]);
            o.drop_permille = atol(argv[++k]);
            if (o.drop_permille < 0 || o.drop_permille > 1000) {
                fprintf(stderr, "quillmoor-xlat: --drop takes a seed and 0 to 1000\n");
                return 2;
            }
        } else {
            fprintf(stderr, "quillmoor-xlat: unknown option %s\n%s", a.c_str(), usage);
            return 2;
        }
    }
    if (o.desc_path.empty() || (o.out_dir.empty() && !o.check_only) ||
        (o.check_only && (o.rom_path.empty() || o.desc_path == "none"))) {
        fprintf(stderr, "%s", usage);
        return 2;
    }
    return -1;
}

// The description, unless it is "none". False after the message.
static bool read_description(const XlOptions &o, XlDesc &desc) {
    if (o.desc_path == "none") return true;
    std::string text, err;
    if (!slurp(o.desc_path, text)) {
        fprintf(stderr, "quillmoor-xlat: cannot read the description %s\n", o.desc_path.c_str());
        return false;
    }
    if (!xl_parse_description(text, desc, err)) {
        fprintf(stderr, "quillmoor-xlat: %s: %s\n", o.desc_path.c_str(), err.c_str());
        return false;
    }
    return true;
}

// The ROM's PRG data. False after the message.
static bool read_rom(const std::string &path, XlRom &rom) {
    std::string err;
    std::vector<uint8_t> bytes;
    if (!read_rom_file(path, bytes, err)) {
        fprintf(stderr, "quillmoor-xlat: %s\n", err.c_str());
        return false;
    }
    if (!xl_read_ines(bytes, rom, err)) {
        fprintf(stderr, "quillmoor-xlat: %s: %s\n", path.c_str(), err.c_str());
        return false;
    }
    return true;
}

// The keys of every trace; a trace that cannot be read adds nothing, as in
// the runtime.
static std::vector<XlKey> read_traces(const std::vector<std::string> &traces) {
    std::vector<XlKey> keys;
    for (const std::string &t : traces) {
        std::string text;
        if (slurp(t, text)) xl_read_trace(text, keys);
        else fprintf(stderr, "quillmoor-xlat: warning: cannot read the trace %s\n", t.c_str());
    }
    return keys;
}

// The ROM must be the release the description is for: its mapper, its PRG
// size and the bytes the description quotes at their addresses. False after
// the list of what does not match.
static bool is_described_release(const XlOptions &o, const XlRom &rom, const XlDesc &desc) {
    std::vector<std::string> failures;
    xl_check_release(rom, desc, failures);
    if (failures.empty()) return true;
    fprintf(stderr, "quillmoor-xlat: %s is not the ROM this game's description is for:\n", o.rom_path.c_str());
    // A fact of a hook names its line in the description.
    for (auto &f : failures)
        fprintf(stderr, "  %s%s\n", f.rfind("line ", 0) == 0 ? (o.desc_path + ": ").c_str() : "", f.c_str());
    return false;
}

// What the translation gives: the functions' code spread over the files,
// their figures, and the figures without the traces' keys.
struct XlTranslation {
    XlProgram program;
    std::vector<XlFigures> figures, base_figures;
    std::vector<std::string> code;
    std::vector<int> fault_sites;
};

// Decodes the ROM and emits every function. False after the message.
static bool translate(const XlOptions &o, const XlRom &rom, const XlDesc &desc, const std::vector<XlKey> &keys,
                      XlTranslation &t) {
    std::string err;
    if (!xl_decode(rom, desc, keys, (uint32_t)o.drop_seed, (int)o.drop_permille, t.program, err)) {
        fprintf(stderr, "quillmoor-xlat: %s\n", err.c_str());
        return false;
    }
    XlEmitOptions options;
    options.fault_points = o.fault_points;
    options.fault_sites = &t.fault_sites;
    for (size_t k = 0; k < t.program.functions.size(); k++) {
        const XlGraph &g = t.program.functions[k];
        XlAnalysis analysis = xl_analyse(desc, g, (int)o.part_size);
        XlEmitted emitted = xl_emit_function_parts(desc, g, analysis, options);
        t.code[k % t.code.size()] += "\n" + emitted.function;
        // The parts of a large function go to the file that holds the least
        // code so far, so that each compiler run gets a share.
        for (const std::string &part : emitted.parts)
            std::min_element(t.code.begin(), t.code.end(), [](const std::string &x, const std::string &y) {
                return x.size() < y.size();
            })->append(part);
        t.figures.push_back(analysis.figures);
    }
    // The same ROM without the trace keys: what the description's figures
    // are compared with, so that what the traces add shows as such and is
    // never a difference.
    if (!keys.empty() && desc.present) {
        XlProgram plain;
        if (!xl_decode(rom, desc, {}, (uint32_t)o.drop_seed, (int)o.drop_permille, plain, err)) {
            fprintf(stderr, "quillmoor-xlat: %s\n", err.c_str());
            return false;
        }
        for (const XlGraph &g : plain.functions) t.base_figures.push_back(xl_analyse(desc, g).figures);
    }
    return true;
}

// A figure that differs is reported, never refused: the translated code
// follows the ROM's own code whatever the count. The first 20 are listed.
static void warn_of_differences(const XlOptions &o, const std::vector<std::string> &diffs) {
    if (diffs.empty()) return;
    fprintf(stderr, "quillmoor-xlat: warning: %zu figure(s) of %s differ from the description (see %s/inventory.txt):\n",
            diffs.size(), o.rom_path.c_str(), o.out_dir.c_str());
    size_t shown = 0;
    for (auto &d : diffs)
        if (shown++ < 20) fprintf(stderr, "quillmoor-xlat: warning:   %s\n", d.c_str());
    if (diffs.size() > 20) fprintf(stderr, "quillmoor-xlat: warning:   ... and %zu more\n", diffs.size() - 20);
}

// The game config and the files of bank functions. False after the
// message.
static bool write_outputs(const XlOptions &o, const XlDesc &desc, const XlRom *rom, const XlTranslation &t) {
    bool ok = put(o.out_dir + "/game_config.cpp", xl_generate_config(desc, rom, t.program.functions, rom != nullptr));
    for (size_t s = 0; s < t.code.size(); s++) {
        std::string text = "// Bank functions generated by quillmoor-xlat; part of the build tree only.\n";
        text += "#include \"bank_support.h\"\n";
        text += xl_fault_support(o.fault_points);
        if (s == 0) text += xl_fault_table(o.fault_points);
        if (!t.code[s].empty()) text += t.code[s];
        ok = ok && put(o.out_dir + "/banks_" + std::to_string(s) + ".cpp", text);
    }
    if (!ok) fprintf(stderr, "quillmoor-xlat: cannot write into %s\n", o.out_dir.c_str());
    return ok;
}

int xl_main(int argc, char **argv) {
    XlOptions o;
    int status = parse_options(argc, argv, o);
    if (status >= 0) return status;

    XlDesc desc;
    if (!read_description(o, desc)) return 1;
    XlRom rom;
    bool have_rom = !o.rom_path.empty();
    if (have_rom && !read_rom(o.rom_path, rom)) return 1;
    std::vector<XlKey> keys = read_traces(o.traces);
    if (have_rom && desc.present && !is_described_release(o, rom, desc)) return 1;
    if (o.check_only) {
        printf("%s: recognised\n", o.rom_path.c_str());
        return 0;
    }

    XlTranslation t;
    t.code.resize((size_t)o.shards);
    if (have_rom && !translate(o, rom, desc, keys, t)) return 1;
    for (XlFault fault : o.fault_points)
        if ((size_t)fault >= t.fault_sites.size() || t.fault_sites[(size_t)fault] == 0) {
            fprintf(stderr, "quillmoor-xlat: the fault %s finds no place in the translated code\n",
                    xl_fault_name(fault));
            return 1;
        }
    std::vector<std::string> diffs;
    std::string report = xl_report(have_rom ? &rom : nullptr, desc, t.program, t.figures,
                                   t.base_figures.empty() ? nullptr : &t.base_figures, diffs);
    put(o.out_dir + "/inventory.txt", report);
    warn_of_differences(o, diffs);
    return write_outputs(o, desc, have_rom ? &rom : nullptr, t) ? 0 : 1;
}

int main(int argc, char **argv) { return xl_main(argc, argv); }
