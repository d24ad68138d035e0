# The trace loop: a translated run with "--trace", translated again with
# that trace, must interpret fewer blocks over the same frames.
#   cmake -DBEFORE=exe -DAFTER=exe -DROM=file -DFRAMES=n -P xlat_trace_loop.cmake
foreach(side BEFORE AFTER)
  execute_process(COMMAND ${${side}} --rom ${ROM} --mode run --frames ${FRAMES} --input 11
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${${side}} failed: ${out}")
  endif()
  string(REGEX MATCH "interpreted blocks ([0-9]+)" m "${out}")
  if(NOT m)
    message(FATAL_ERROR "no block count in: ${out}")
  endif()
  set(${side}_BLOCKS ${CMAKE_MATCH_1})
endforeach()
message(STATUS "interpreted blocks: ${BEFORE_BLOCKS} before the trace, ${AFTER_BLOCKS} after")
if(NOT AFTER_BLOCKS LESS BEFORE_BLOCKS)
  message(FATAL_ERROR "the trace did not reduce the interpreted blocks")
endif()
