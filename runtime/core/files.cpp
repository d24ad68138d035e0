// Files: what a path names, whether two paths name one file, and replacing
// a file whole through a temporary file beside it. Used by the save states,
// the trace file and the frontend's ROM copy and output checks.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/files.h"
#include "core/seams.h"

namespace fs = std::filesystem;

ZivekFileEnds zivek_file_ends = {fflush, fclose};

namespace {

// Paths are UTF-8 on every system (on Windows through the program's UTF-8
// code page); std::filesystem gets them as such.
fs::path utf8_path(const char *text) { return fs::path(std::u8string(reinterpret_cast<const char8_t *>(text))); }

std::string utf8_text(const fs::path &p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Follows symbolic links to the file they name (which need not exist yet),
// so that the file, not the link, is replaced. False for a loop of links.
bool follow_links(fs::path p, fs::path *out) {
    for (int hops = 0; hops < 40; hops++) {
        std::error_code ec;
        if (fs::symlink_status(p, ec).type() != fs::file_type::symlink) {
            *out = p;
            return true;
        }
        fs::path link = fs::read_symlink(p, ec);
        if (ec) return false;
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return false;
}

// A file the player may write: some write permission is set (a file made
// read-only stays read-only, even for an administrator, who could write it
// anyway) and the system grants this process the right to write it.
bool may_write(const fs::path &p, fs::perms perms) {
    const fs::perms write_bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if ((perms & write_bits) == fs::perms::none) return false;
#ifdef _WIN32
    return _access(utf8_text(p).c_str(), 2) == 0;
#else
    return access(utf8_text(p).c_str(), W_OK) == 0;
#endif
}

// Creates a new file beside target under a name no file has yet
// ("<target>.tmp", else "<target>.tmp.1", ...): a file that is already there
// under such a name, or a link, is never opened, so nothing of it is
// overwritten. `mode` is the new file's permission bits.
FILE *create_temporary(const std::string &target, unsigned mode, std::string *name) {
    for (int k = 0; k < 1000; k++) {
        std::string candidate = target + ".tmp";
        if (k > 0) candidate += "." + std::to_string(k);
#ifdef _WIN32
        (void)mode;
        int fd = _open(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (mode_t)mode);
#endif
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
#ifdef _WIN32
        FILE *f = _fdopen(fd, "wb");
        if (!f) _close(fd);
#else
        FILE *f = fdopen(fd, "wb");
        if (!f) close(fd);
#endif
        if (!f) {
            remove(candidate.c_str());
            return nullptr;
        }
        *name = candidate;
        return f;
    }
    return nullptr;
}

}  // namespace

ZivekPathKind zivek_path_kind(const char *path) {
    std::error_code ec;
    switch (fs::status(utf8_path(path), ec).type()) {
    case fs::file_type::regular: return ZIVEK_PATH_FILE;
    case fs::file_type::directory: return ZIVEK_PATH_FOLDER;
    case fs::file_type::fifo: return ZIVEK_PATH_PIPE;
    case fs::file_type::not_found:
    case fs::file_type::none: return ZIVEK_PATH_MISSING;
    default: return ZIVEK_PATH_OTHER;
    }
}

bool zivek_same_file(const char *a, const char *b) {
    std::error_code error;
    fs::path pa = utf8_path(a), pb = utf8_path(b);
    if (fs::equivalent(pa, pb, error) && !error) return true;
    fs::path ca = fs::weakly_canonical(pa, error);
    if (error) return false;
    fs::path cb = fs::weakly_canonical(pb, error);
    return !error && ca == cb;
}

bool zivek_replace_file(const char *path, bool (*write)(FILE *file, void *context), void *context, char *err,
                        size_t errlen) {
    fs::path target;
    std::error_code ec;
    fs::file_status status;
    bool exists = false;
    bool refused = !follow_links(utf8_path(path), &target);
    if (!refused) {
        status = fs::status(target, ec);
        exists = status.type() != fs::file_type::not_found;
        // A folder, a pipe or a device is no file to replace, and a file
        // that may not be written stays as it is.
        refused = exists && (status.type() != fs::file_type::regular || !may_write(target, status.permissions()));
    }
    std::string temp;
    const std::string target_text = utf8_text(target);
    // The new file starts with the old one's permissions (a private file
    // is never readable by others while it is written).
    unsigned mode = exists ? (unsigned)(status.permissions() & fs::perms::mask) : 0666u;
    FILE *f = refused ? nullptr : create_temporary(target_text, mode, &temp);
    if (!f) {
        snprintf(err, errlen, "can't write %s", path);
        return false;
    }
    bool ok = write(f, context);
    ok = zivek_file_ends.flush(f) == 0 && ok;
    ok = !ferror(f) && ok;
    ok = zivek_file_ends.close(f) == 0 && ok;
    if (ok && exists) fs::permissions(utf8_path(temp.c_str()), status.permissions() & fs::perms::mask, ec);
    if (ok) {
        fs::rename(utf8_path(temp.c_str()), target, ec);
        ok = !ec;
    }
    if (!ok) {
        remove(temp.c_str());
        snprintf(err, errlen, "error writing %s", path);
        return false;
    }
    return true;
}
