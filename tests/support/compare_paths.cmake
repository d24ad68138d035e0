# Shows that a shortened comparison reaches the paths of its full length:
# runs a test program twice, with LENGTH_VAR=SHORT (SHORT "default": the
# variable unset, the length the suite runs) and then LENGTH_VAR=FULL in the
# environment and QUILLMOOR_PATHS naming a file each time
# (tests/support/path_record.h), and fails unless both runs pass and the two
# sets of paths are the same. The files stay in OUT for a look.
#
#   cmake -DEXE=... -DFILTER=... -DLENGTH_VAR=... -DSHORT=... -DFULL=... -DOUT=... -P compare_paths.cmake
#
# The CTest label "long" runs one of these for every shortened comparison
# (long_paths_test in tests/support/long_paths.cmake): its FULL run is the
# full-length comparison, with every assertion of the test.
foreach(v EXE FILTER LENGTH_VAR SHORT FULL OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "compare_paths: ${v} not given")
  endif()
endforeach()
file(MAKE_DIRECTORY ${OUT})
foreach(run SHORT FULL)
  set(file ${OUT}/paths_${${run}}.txt)
  file(REMOVE ${file})
  set(length ${LENGTH_VAR}=${${run}})
  if(${run} STREQUAL "default")
    set(length --unset=${LENGTH_VAR})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${length} QUILLMOOR_PATHS=${file}
                          ${EXE} --gtest_filter=${FILTER}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "compare_paths: ${LENGTH_VAR}=${${run}} ${EXE} --gtest_filter=${FILTER} failed:\n${output}")
  endif()
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "compare_paths: the run of ${${run}} wrote no paths (${file})")
  endif()
  file(STRINGS ${file} paths_${run})
  list(LENGTH paths_${run} count_${run})
endforeach()
if(count_SHORT EQUAL 0)
  message(FATAL_ERROR "compare_paths: no paths recorded")
endif()
set(only_short ${paths_SHORT})
list(REMOVE_ITEM only_short ${paths_FULL})
set(only_full ${paths_FULL})
list(REMOVE_ITEM only_full ${paths_SHORT})
if(only_short OR only_full)
  string(REPLACE ";" "\n  " only_short "${only_short}")
  string(REPLACE ";" "\n  " only_full "${only_full}")
  message(FATAL_ERROR "compare_paths: ${SHORT} and ${FULL} reach different paths (${count_SHORT} against "
                      "${count_FULL}).\nOnly in ${FULL}:\n  ${only_full}\nOnly in ${SHORT}:\n  ${only_short}")
endif()
message(STATUS "compare_paths: ${SHORT} and ${FULL} reach the same ${count_SHORT} paths (${OUT})")
