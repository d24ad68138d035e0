// The picture unit's catch-up one dot at a time, as the timing is defined:
// every dot performs the events of its (line, dot), then the dot count and
// the position advance by one. Kept as the reference that the catch-up in
// runtime/ppu/ppu.cpp (which skips the dots where nothing happens) must match
// in every field of the record after every catch-up. It draws lines as the
// unit does (ppu_line_renderer: render_scanline, or the watcher a test put
// there) and calls the frame hook as the unit does.
#pragma once

void reference_ppu_catch_up();

#include <string>

#include "zivek.h"

// The first field in which two picture unit records differ, with both
// values where the field is a number ("" when the records are equal byte
// for byte, padding included).
std::string ppu_record_difference(const ZivekPpu &expected, const ZivekPpu &actual);
