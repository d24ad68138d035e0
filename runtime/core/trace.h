// The trace of the block entry points the interpreter runs: kept in a set
// while the game runs, then merged, sorted and rewritten into the trace
// file once at the end of the run.
#pragma once

void zivek_shutdown();
int compare_trace_keys(const void *a, const void *b);
// The trace file's first line, with its newline.
extern const char *const zivek_trace_header;
