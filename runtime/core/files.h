// Files: what a path names, whether two paths name one file, and replacing
// a file whole through a temporary file beside it. Used by the save states,
// the trace file and the frontend's ROM copy and output checks.
#pragma once

#include <cstddef>
#include <cstdio>


// What a path names, symbolic links followed. Only a regular file is read
// or replaced: opening a pipe or FIFO with no writer would wait for ever.
enum ZivekPathKind {
    ZIVEK_PATH_MISSING,  // nothing there (or it cannot be looked at)
    ZIVEK_PATH_FILE,     // a regular file
    ZIVEK_PATH_FOLDER,
    ZIVEK_PATH_PIPE,     // a pipe or FIFO
    ZIVEK_PATH_OTHER,    // a device, a socket
};
ZivekPathKind zivek_path_kind(const char *path);

// True when both paths name one file: the same existing file (hard links
// included), or the same place once links and "." and ".." are resolved
// (for a file that is not there yet).
bool zivek_same_file(const char *a, const char *b);

// Replaces the file at path whole: write() fills a new temporary file under
// a name that no file has yet, in the folder of the file that path names
// (the target of a symbolic link, so the link stays), which then takes the
// file's place by renaming, with the old file's permissions. Returns false
// with "can't write %s" (path) when path names a folder, a pipe, a device
// or a file that may not be written, or the temporary file cannot be
// created; with "error writing %s" when write() returns false or a write,
// the flush, the close or the renaming fails. On failure the file at path
// is as it was and the temporary file is removed. Prints nothing.
bool zivek_replace_file(const char *path, bool (*write)(FILE *file, void *context), void *context,
                        char *err, size_t errlen);
