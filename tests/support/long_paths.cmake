# long_paths_test(NAME TARGET FILTER LENGTH_VAR FULL): in the CTest label
# "long", runs the cases of TARGET that FILTER selects at the length the
# suite gives them and at FULL (LENGTH_VAR=FULL in the environment): both
# runs must pass and reach the same set of paths (compare_paths.cmake).
# Declared only with QUILLMOOR_LONG_TESTS.
function(long_paths_test name target filter length_var full)
  if(NOT QUILLMOOR_LONG_TESTS)
    return()
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}> -DFILTER=${filter} -DLENGTH_VAR=${length_var}
                   -DSHORT=default -DFULL=${full} -DOUT=${CMAKE_CURRENT_BINARY_DIR}/paths/${name}
                   -P ${QUILLMOOR_TEST_SUPPORT}/compare_paths.cmake)
  set_tests_properties(${name} PROPERTIES LABELS long TIMEOUT 7200)
endfunction()
