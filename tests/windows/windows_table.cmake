# The Windows checks: in a cross build (build/windows), CTest runs the test
# programs under wine and compares quillmoor.exe with the Linux build, one
# row per comparison; scripts/windows-test.sh configures, builds and runs
# them. Included from tests/windows/CMakeLists.txt in cross builds.
#
#   -DQUILLMOOR_LINUX_BUILD=DIR      the Linux build to compare with (its
#                                    program, fixtures and stand-in)
#   -DQUILLMOOR_WINDOWS_STANDIN=EXE  quillmoor.exe built with
#                                    -DQUILLMOOR_ROM=<the stand-in>, as a
#                                    player builds it (build/windows-standin)
#
# All rows share one wine prefix, made by the first row and ended by the
# last (CTest fixture "windows_wine"). A row that reads the runs of another
# names that row's fixture (REQUIRES); the runs and files of a group live
# in windows_checks/<group>/ of the build tree.
#
# windows_row(NAME STEP [ARGS...] [SETUP FIXTURE] [REQUIRES FIXTURE...]
#             [DATA_FOLDER] [SERIAL])
#   STEP, ARGS   what tests/windows/windows_check.sh does (see there)
#   SETUP        the row's runs are the fixture FIXTURE of other rows
#   DATA_FOLDER  the row uses the Windows program's data folder in the
#                prefix (a run without a ROM argument looks there): such
#                rows run one at a time
#   SERIAL       the row runs alone (it restarts the wine session)
set(QUILLMOOR_LINUX_BUILD "" CACHE PATH "Linux build that the Windows checks compare with")
set(QUILLMOOR_WINDOWS_STANDIN "" CACHE FILEPATH
    "quillmoor.exe translated from the stand-in, for the Windows checks")

set(WINDOWS_WORK ${CMAKE_CURRENT_BINARY_DIR}/windows_checks)
file(MAKE_DIRECTORY ${WINDOWS_WORK})
set(WINDOWS_CHECK ${CMAKE_CURRENT_SOURCE_DIR}/windows_check.sh)
get_target_property(_windows_sdl3_dll SDL3::SDL3 IMPORTED_LOCATION_RELEASE)
if(NOT _windows_sdl3_dll)
  get_target_property(_windows_sdl3_dll SDL3::SDL3 IMPORTED_LOCATION)
endif()
get_filename_component(_windows_sdl3_bin "${_windows_sdl3_dll}" DIRECTORY)
string(REPLACE "/" "\\" _windows_sdl3_bin "Z:${_windows_sdl3_bin}")
set(WINDOWS_ENV WINEPREFIX=${WINDOWS_WORK}/prefix WINEDEBUG=-all
    # SDL3.dll for the test programs (quillmoor.exe has its own copy).
    "WINEPATH=${_windows_sdl3_bin}")

# Everything the rows run, built by scripts/windows-test.sh.
add_custom_target(windows_checks)
add_dependencies(windows_checks quillmoor test_nestest fixtures ${WINDOWS_TEST_PROGRAMS})

function(windows_row name step)
  cmake_parse_arguments(R "DATA_FOLDER;SERIAL" "SETUP" "REQUIRES" ${ARGN})
  add_test(NAME windows.${name} COMMAND bash ${WINDOWS_CHECK} ${step} ${R_UNPARSED_ARGUMENTS})
  set(env ${WINDOWS_ENV} QM_WORK=${WINDOWS_WORK} QM_WINE_RUN=${CMAKE_SOURCE_DIR}/scripts/wine-run.sh
      QM_WINDOWS_EXE=$<TARGET_FILE:quillmoor> QM_WINDOWS_STANDIN=${QUILLMOOR_WINDOWS_STANDIN}
      QM_LINUX_EXE=${QUILLMOOR_LINUX_BUILD}/quillmoor
      QM_LINUX_STANDIN=${QUILLMOOR_LINUX_BUILD}/tests/xlat/quillmoor_standin
      QM_FIXTURES=${QUILLMOOR_LINUX_BUILD}/fixtures QM_STANDIN_ROM=${QUILLMOOR_LINUX_BUILD}/standin.nes
      QM_OBJDUMP=${CMAKE_OBJDUMP} QM_WINDRES=${CMAKE_RC_COMPILER})
  set_tests_properties(windows.${name} PROPERTIES ENVIRONMENT "${env}" LABELS windows TIMEOUT 600
                       SKIP_RETURN_CODE 77)
  if(NOT step MATCHES "^(prefix|stop)$")
    set_property(TEST windows.${name} APPEND PROPERTY FIXTURES_REQUIRED windows_wine)
  endif()
  if(R_REQUIRES)
    set_property(TEST windows.${name} APPEND PROPERTY FIXTURES_REQUIRED ${R_REQUIRES})
  endif()
  if(R_SETUP)
    set_tests_properties(windows.${name} PROPERTIES FIXTURES_SETUP ${R_SETUP})
  endif()
  if(R_DATA_FOLDER)
    set_tests_properties(windows.${name} PROPERTIES RESOURCE_LOCK windows_data_folder)
  endif()
  if(R_SERIAL)
    set_tests_properties(windows.${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# --- the wine prefix, and the test programs in it ---
windows_row(wine_prefix prefix)
set_tests_properties(windows.wine_prefix PROPERTIES FIXTURES_SETUP windows_wine)
windows_row(wine_stop stop)
set_tests_properties(windows.wine_stop PROPERTIES FIXTURES_CLEANUP windows_wine)
foreach(t ${WINDOWS_TEST_PROGRAMS} nestest)
  set_tests_properties(${t} PROPERTIES ENVIRONMENT "${WINDOWS_ENV}" FIXTURES_REQUIRED windows_wine)
endforeach()

if(NOT QUILLMOOR_LINUX_BUILD)
  message(STATUS "Windows checks: no -DQUILLMOOR_LINUX_BUILD, so only the test programs run under wine")
  return()
endif()

# --- the program: windowed, icon and manifest, only SDL3.dll beside it ---
windows_row(subsystem subsystem)
windows_row(imports imports)
windows_row(sdl3_dll sdl3_dll)
windows_row(resources resources)

# --- usage text and exit codes, with the same messages as the Linux build ---
windows_row(exit.unknown_option exit unknown-option 2 --bogus SETUP windows_exit_unknown_option)
windows_row(exit.missing_value exit missing-value 2 --headless --frames)
windows_row(exit.no_rom exit no-rom 1 --headless SETUP windows_exit_no_rom DATA_FOLDER)
windows_row(exit.missing_rom exit missing-rom 1 --headless --frames 5 missing.nes)
windows_row(exit.bad_cheat exit bad-cheat 2 --headless --frames 5 --cheat no_such_cheat game.nes)
windows_row(exit.missing_state exit missing-state 1 --headless --frames 5 --load-state none.sav game.nes)
windows_row(exit.ram_log_is_rom exit ram-log-is-rom 2 --headless --frames 5 --ram-log game.nes game.nes)
windows_row(exit.script_missing exit script-missing 1 --headless --frames 5 --input none.txt game.nes)
windows_row(exit.normal exit normal 0 --headless --frames 5 game.nes)
windows_row(usage_text usage_text REQUIRES windows_exit_unknown_option)
windows_row(no_rom_text no_rom_text REQUIRES windows_exit_no_rom)

# --- fixture ROMs: RAM log and screenshot byte-equal to the Linux build's ---
foreach(rom state_mmc1 app_input mapper_uxrom ppu_motion)
  windows_row(run.${rom} run ${rom} SETUP windows_run_${rom})
  set(req REQUIRES windows_run_${rom})
  windows_row(ram_log.${rom} same run-${rom} L.ram W.ram ${req})
  windows_row(screenshot.${rom} same run-${rom} L.bmp W.bmp ${req})
  math(EXPR ram_bytes "120 * 2048")
  windows_row(ram_log_size.${rom} size run-${rom} W.ram ${ram_bytes} ${req})
  windows_row(screenshot_size.${rom} size run-${rom} W.bmp 184374 ${req})
endforeach()

# --- the stand-in, translated: runs translated, equal to the Linux build's ---
if(QUILLMOOR_WINDOWS_STANDIN)
  foreach(case "plain" "cheats;--cheat;infinite_lives;--cheat;stage_select=5")
    list(POP_FRONT case tag)
    windows_row(standin_translated.${tag} standin ${tag} ${case} SETUP windows_standin_${tag})
    windows_row(standin_ram_log.${tag} same standin-${tag} L.ram W.ram REQUIRES windows_standin_${tag})
    windows_row(standin_screenshot.${tag} same standin-${tag} L.bmp W.bmp REQUIRES windows_standin_${tag})
  endforeach()
else()
  message(STATUS "Windows checks: no -DQUILLMOOR_WINDOWS_STANDIN, so the translated stand-in is not compared")
endif()

# --- save states across the two builds: the same file from both, and a
# state of either, loaded by either, continues identically ---
foreach(rom state_mmc1 mapper_cnrom)
  windows_row(state_size.${rom} save ${rom} SETUP windows_save_${rom})
  windows_row(state.${rom} same states-${rom} L.sav W.sav REQUIRES windows_save_${rom})
  windows_row(state_load.${rom} load ${rom} REQUIRES windows_save_${rom} SETUP windows_load_${rom})
  foreach(x L-from-W W-from-L W-from-W)
    windows_row(continue.${x}.${rom} same states-${rom} L-from-L.ram ${x}.ram REQUIRES windows_load_${rom})
    windows_row(continue_shot.${x}.${rom} same states-${rom} L-from-L.bmp ${x}.bmp REQUIRES windows_load_${rom})
  endforeach()
  # The loaded run goes on from frame 60: 90 frames of RAM.
  math(EXPR ram_bytes "90 * 2048")
  windows_row(continue_length.${rom} size states-${rom} W-from-L.ram ${ram_bytes} REQUIRES windows_load_${rom})
endforeach()

# --- Windows paths: non-ASCII folders, backslashes, a state saved twice ---
windows_row(odd_save odd_save SETUP windows_paths)
set(req REQUIRES windows_paths)
windows_row(odd_rom odd_rom ${req})
windows_row(odd_state_replaced odd_state_replaced ${req})
windows_row(odd_state same paths L-odd.sav "Spiele ü/Zustand ö.sav" ${req})
windows_row(odd_ram_log same paths L-odd.bin "Spiele ü/RAM ä.bin" ${req})
windows_row(odd_load odd_load ${req})

# --- the data folder under AppData, and the program's own folder ---
windows_row(interactive interactive SETUP windows_data DATA_FOLDER)
set(req REQUIRES windows_data)
windows_row(interactive_log interactive_log ${req})
windows_row(interactive_stderr interactive_stderr ${req})
windows_row(interactive_settings interactive_settings ${req})
# Alone, as in the checks' earlier sequential form: once in two parallel
# runs on a loaded machine the program did not find the ROM put there.
windows_row(remembered_rom remembered_rom ${req} DATA_FOLDER SERIAL)
windows_row(rom_beside_program rom_beside_program DATA_FOLDER)
# A real window on Xvfb through wine's X11 driver.
windows_row(window window ${req} DATA_FOLDER SERIAL)
