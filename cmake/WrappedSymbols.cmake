# The runtime functions that test harnesses and benchmarks wrap with GNU
# ld's --wrap, each named here once, by the mangled name that the linker
# sees. wrap_symbols() passes the same name to the link line and, as a
# string macro, to the sources, whose wrappers and real functions are
# declared with asm labels built from it:
#
#   void real_catch_up() asm("__real_" WRAP_PPU_CATCH_UP);
#   void wrapped_catch_up() asm("__wrap_" WRAP_PPU_CATCH_UP);
#
# When a signature changes, its mangled name changes: the test
# wrapped_symbols (tests/) then fails, since the name below no longer
# names a function of the runtime, and the harnesses' own counts show a
# wrapper that is no longer called.
set(WRAP_BUS_READ _Z14zivek_bus_readt)                                 # uint8_t zivek_bus_read(uint16_t)
set(WRAP_BUS_WRITE _Z15zivek_bus_writeth)                              # void zivek_bus_write(uint16_t, uint8_t)
set(WRAP_YIELD _Z11zivek_yieldP8ZivekCput)                             # int zivek_yield(ZivekCpu *, uint16_t)
set(WRAP_PPU_CATCH_UP _Z18zivek_ppu_catch_upv)                         # void zivek_ppu_catch_up()
set(WRAP_PPU_READ _Z14zivek_ppu_readt)                                 # uint8_t zivek_ppu_read(uint16_t)
set(WRAP_PPU_WRITE _Z15zivek_ppu_writeth)                              # void zivek_ppu_write(uint16_t, uint8_t)
set(WRAP_PPU_OAM_DMA _Z17zivek_ppu_oam_dmaPKh)                         # void zivek_ppu_oam_dma(const uint8_t *)
set(WRAP_PPU_NEXT_LINE_CYCLE _Z25zivek_ppu_next_line_cyclev)           # uint64_t zivek_ppu_next_line_cycle()
set(WRAP_PPU_OVERCLOCK_CYCLES _Z26zivek_ppu_overclock_cyclesv)         # uint64_t zivek_ppu_overclock_cycles()
set(WRAP_RENDER_SCANLINE _Z15render_scanlineiPK13ZivekLineRegsPhPb)    # void render_scanline(int32_t, const ZivekLineRegs *, uint8_t *, bool *)
set(WRAP_RENDER_INTERPOLATED _Z25zivek_render_interpolatedPhf)         # bool zivek_render_interpolated(uint8_t *, float)
set(WRAP_APU_CATCH_UP _Z18zivek_apu_catch_upv)                         # void zivek_apu_catch_up()
set(WRAP_APU_WRITE _Z15zivek_apu_writeth)                              # void zivek_apu_write(uint16_t, uint8_t)
set(WRAP_APU_READ_STATUS _Z21zivek_apu_read_statusv)                   # uint8_t zivek_apu_read_status()
set(WRAP_APU_RESET _Z15zivek_apu_reseti)                               # void zivek_apu_reset(int32_t)
set(WRAPPED_SYMBOLS WRAP_BUS_READ WRAP_BUS_WRITE WRAP_YIELD WRAP_PPU_CATCH_UP WRAP_PPU_READ WRAP_PPU_WRITE
    WRAP_PPU_OAM_DMA WRAP_PPU_NEXT_LINE_CYCLE WRAP_PPU_OVERCLOCK_CYCLES WRAP_RENDER_SCANLINE
    WRAP_RENDER_INTERPOLATED WRAP_APU_CATCH_UP WRAP_APU_WRITE WRAP_APU_READ_STATUS WRAP_APU_RESET)

# wrap_symbols(TARGET NAME...): TARGET is linked with --wrap for the
# function each NAME above names, and its sources get NAME as a macro that
# holds the mangled name.
function(wrap_symbols target)
  foreach(name ${ARGN})
    if(NOT name IN_LIST WRAPPED_SYMBOLS)
      message(FATAL_ERROR "wrap_symbols: ${name} is not named in cmake/WrappedSymbols.cmake")
    endif()
    target_link_options(${target} PRIVATE "LINKER:--wrap=${${name}}")
    target_compile_definitions(${target} PRIVATE "${name}=\"${${name}}\"")
  endforeach()
endfunction()
