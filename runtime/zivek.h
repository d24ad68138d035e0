// zivek: the runtime that stands in for the console around the translated
// game code. One CPU record, one memory block, one record per unit; plain
// records and free functions, everything on the main thread.
//
// This header gathers the units' public faces for the frontend. Each unit
// lives in its own folder with its own header:
//
//   core/           CPU record, run configuration, run loop, budget handler,
//                   clocks, bus and controllers, game hooks, trace, files
//   cpu/            the 6502 interpreter, its opcode table and operations
//   cart/           memory block, cartridge record, iNES loader, mappers
//   ppu/            the picture unit
//   apu/            the sound unit
//   state/          the save-state file
//   bank_contract/  what translated code compiles against
#pragma once

#include "apu/apu.h"
#include "cart/cart.h"
#include "cart/ines.h"
#include "core/bus.h"
#include "core/core.h"
#include "core/files.h"
#include "core/game.h"
#include "core/trace.h"
#include "ppu/ppu.h"
#include "state/state.h"
