// Save states: one file holds the whole machine, written whole through a
// temporary file and read all or nothing.
#pragma once

#include <cstddef>


// Both run only at a whole-instruction boundary outside every catch-up: the
// run loop's safe point, or before zivek_run starts. Neither prints: a
// failure returns false with a one-line message in err (errlen bytes).
// A failed save leaves any previous file at path as it was; a failed load
// leaves the machine as it was.
bool zivek_save_state(const char *path, char *err, size_t errlen);
bool zivek_load_state(const char *path, char *err, size_t errlen);

