// The interpreter's and the shared 6502 operations' hot paths are forced
// inline (each opcode's instantiation must become one flat function), and
// the rare paths are kept out of line, on every compiler the project uses.
#pragma once

#if defined(_MSC_VER)
#define ZIVEK_INLINE __forceinline
#define ZIVEK_COLD __declspec(noinline)
#else
#define ZIVEK_INLINE inline __attribute__((always_inline))
#define ZIVEK_COLD __attribute__((cold, noinline))
#endif
