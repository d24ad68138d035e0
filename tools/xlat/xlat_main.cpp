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

int xl_main(int argc, char **argv) {
    std::string desc_path, rom_path, out_dir;
    std::vector<std::string> traces;
    int shards = 8;
    long drop_seed = 0, drop_permille = 0;
    bool check_only = false;
    std::vector<XlFault> fault_points;
    long part_size = XL_PART_SIZE;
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
            desc_path = argv[++k];
        } else if (a == "--rom") {
            need(1);
            rom_path = argv[++k];
        } else if (a == "--trace") {
            need(1);
            traces.push_back(argv[++k]);
        } else if (a == "--out") {
            need(1);
            out_dir = argv[++k];
        } else if (a == "--shards") {
            need(1);
            shards = atoi(argv[++k]);
            if (shards < 1 || shards > 64) {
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
                if (std::find(fault_points.begin(), fault_points.end(), fault) == fault_points.end())
                    fault_points.push_back(fault);
            }
        } else if (a == "--part-size") {
            need(1);
            char *end = nullptr;
            part_size = strtol(argv[++k], &end, 10);
            if (*end != 0 || part_size < 0 || part_size > 65536) {
                fprintf(stderr, "quillmoor-xlat: --part-size takes 0 to 65536\n");
                return 2;
            }
            if (part_size == 0) part_size = 65536;
        } else if (a == "--check") {
            check_only = true;
        } else if (a == "--drop") {
            need(2);
            drop_seed = atol(argv[++k]);
            drop_permille = atol(argv[++k]);
            if (drop_permille < 0 || drop_permille > 1000) {
                fprintf(stderr, "quillmoor-xlat: --drop takes a seed and 0 to 1000\n");
                return 2;
            }
        } else {
            fprintf(stderr, "quillmoor-xlat: unknown option %s\n%s", a.c_str(), usage);
            return 2;
        }
    }
    if (desc_path.empty() || (out_dir.empty() && !check_only) ||
        (check_only && (rom_path.empty() || desc_path == "none"))) {
        fprintf(stderr, "%s", usage);
        return 2;
    }

    XlDesc desc;
    if (desc_path != "none") {
        std::string text, err;
        if (!slurp(desc_path, text)) {
            fprintf(stderr, "quillmoor-xlat: cannot read the description %s\n", desc_path.c_str());
            return 1;
        }
        if (!xl_parse_description(text, desc, err)) {
            fprintf(stderr, "quillmoor-xlat: %s: %s\n", desc_path.c_str(), err.c_str());
            return 1;
        }
    }

    XlRom rom;
    bool have_rom = !rom_path.empty();
    if (have_rom) {
        std::string err;
        std::vector<uint8_t> bytes;
        if (!read_rom_file(rom_path, bytes, err)) {
            fprintf(stderr, "quillmoor-xlat: %s\n", err.c_str());
            return 1;
        }
        if (!xl_read_ines(bytes, rom, err)) {
            fprintf(stderr, "quillmoor-xlat: %s: %s\n", rom_path.c_str(), err.c_str());
            return 1;
        }
    }

    std::vector<XlKey> keys;
    for (const std::string &t : traces) {
        std::string text;
        // A trace that cannot be read adds nothing, as in the runtime.
        if (slurp(t, text)) xl_read_trace(text, keys);
        else fprintf(stderr, "quillmoor-xlat: warning: cannot read the trace %s\n", t.c_str());
    }

    // The ROM must be the release the description is for: its mapper, its
    // PRG size and the bytes the description quotes at their addresses.
    if (have_rom && desc.present) {
        std::vector<std::string> failures;
        xl_check_release(rom, desc, failures);
        if (!failures.empty()) {
            fprintf(stderr, "quillmoor-xlat: %s is not the ROM this game's description is for:\n", rom_path.c_str());
            // A fact of a hook names its line in the description.
            for (auto &f : failures)
                fprintf(stderr, "  %s%s\n", f.rfind("line ", 0) == 0 ? (desc_path + ": ").c_str() : "", f.c_str());
            return 1;
        }
    }
    if (check_only) {
        printf("%s: recognised\n", rom_path.c_str());
        return 0;
    }

    XlProgram program;
    std::vector<XlFigures> figures, base_figures;
    std::vector<std::string> code(shards);
    std::vector<std::string> diffs;
    std::vector<int> fault_sites;
    if (have_rom) {
        std::string err;
        if (!xl_decode(rom, desc, keys, (uint32_t)drop_seed, (int)drop_permille, program, err)) {
            fprintf(stderr, "quillmoor-xlat: %s\n", err.c_str());
            return 1;
        }
        XlEmitOptions options;
        options.fault_points = fault_points;
        options.fault_sites = &fault_sites;
        for (size_t k = 0; k < program.functions.size(); k++) {
            const XlGraph &g = program.functions[k];
            XlAnalysis analysis = xl_analyse(desc, g, (int)part_size);
            XlEmitted emitted = xl_emit_function_parts(desc, g, analysis, options);
            code[k % shards] += "\n" + emitted.function;
            // The parts of a large function go to the file that holds the
            // least code so far, so that each compiler run gets a share.
            for (const std::string &part : emitted.parts)
                std::min_element(code.begin(), code.end(), [](const std::string &x, const std::string &y) {
                    return x.size() < y.size();
                })->append(part);
            figures.push_back(analysis.figures);
        }
        // The same ROM without the trace keys: what the description's
        // figures are compared with, so that what the traces add shows as
        // such and is never a difference.
        if (!keys.empty() && desc.present) {
            XlProgram plain;
            if (!xl_decode(rom, desc, {}, (uint32_t)drop_seed, (int)drop_permille, plain, err)) {
                fprintf(stderr, "quillmoor-xlat: %s\n", err.c_str());
                return 1;
            }
            for (const XlGraph &g : plain.functions) base_figures.push_back(xl_analyse(desc, g).figures);
        }
    }
    for (XlFault fault : fault_points)
        if ((size_t)fault >= fault_sites.size() || fault_sites[(size_t)fault] == 0) {
            fprintf(stderr, "quillmoor-xlat: the fault %s finds no place in the translated code\n",
                    xl_fault_name(fault));
            return 1;
        }
    std::string report = xl_report(have_rom ? &rom : nullptr, desc, program, figures,
                                   base_figures.empty() ? nullptr : &base_figures, diffs);
    put(out_dir + "/inventory.txt", report);
    // A figure that differs is reported, never refused: the translated code
    // follows the ROM's own code whatever the count.
    if (!diffs.empty()) {
        fprintf(stderr, "quillmoor-xlat: warning: %zu figure(s) of %s differ from the description (see %s/inventory.txt):\n",
                diffs.size(), rom_path.c_str(), out_dir.c_str());
        size_t shown = 0;
        for (auto &d : diffs)
            if (shown++ < 20) fprintf(stderr, "quillmoor-xlat: warning:   %s\n", d.c_str());
        if (diffs.size() > 20) fprintf(stderr, "quillmoor-xlat: warning:   ... and %zu more\n", diffs.size() - 20);
    }

    bool ok = put(out_dir + "/game_config.cpp",
                  xl_generate_config(desc, have_rom ? &rom : nullptr, program.functions, have_rom));
    for (int s = 0; s < shards; s++) {
        std::string text = "// Bank functions generated by quillmoor-xlat; part of the build tree only.\n";
        text += "#include \"bank_support.h\"\n";
        text += xl_fault_support(fault_points);
        if (s == 0) text += xl_fault_table(fault_points);
        if (!code[s].empty()) text += code[s];
        ok = ok && put(out_dir + "/banks_" + std::to_string(s) + ".cpp", text);
    }
    if (!ok) {
        fprintf(stderr, "quillmoor-xlat: cannot write into %s\n", out_dir.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) { return xl_main(argc, argv); }
