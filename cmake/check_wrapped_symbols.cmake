# cmake -DNM=nm -DLIBRARIES="lib1|lib2|..." -P check_wrapped_symbols.cmake
# Fails when a function named in WrappedSymbols.cmake is not defined, under
# that mangled name, in any of the libraries: its signature or name has
# changed, and a --wrap of the old name would wrap nothing.
include(${CMAKE_CURRENT_LIST_DIR}/WrappedSymbols.cmake)
string(REPLACE "|" ";" libraries "${LIBRARIES}")
execute_process(COMMAND ${NM} --defined-only ${libraries} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${libraries}")
endif()
set(missing 0)
foreach(name ${WRAPPED_SYMBOLS})
  string(FIND "${symbols}" " T ${${name}}\n" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${name}: no function ${${name}} in the runtime (has its signature changed?)")
    set(missing 1)
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "wrapped symbols missing")
endif()
list(LENGTH WRAPPED_SYMBOLS count)
message(STATUS "all ${count} wrapped functions are defined")
