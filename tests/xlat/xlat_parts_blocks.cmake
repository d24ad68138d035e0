# A translation emitted in parts must leave exactly as much to the
# interpreter as the same translation emitted whole: an address outside a
# part goes to another part or back to the run loop, never to the
# interpreter.
#   cmake -DWHOLE=exe -DPARTS=exe -DROM=file -DFRAMES=n -P xlat_parts_blocks.cmake
foreach(side WHOLE PARTS)
  execute_process(COMMAND ${${side}} --rom ${ROM} --mode run --frames ${FRAMES}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${${side}} failed: ${out}")
  endif()
  string(REGEX MATCH "interpreted blocks ([0-9]+), interpreted instructions ([0-9]+)" m "${out}")
  if(NOT m)
    message(FATAL_ERROR "no block count in: ${out}")
  endif()
  set(${side}_COUNTS "${CMAKE_MATCH_1} blocks, ${CMAKE_MATCH_2} instructions")
endforeach()
message(STATUS "interpreted: ${WHOLE_COUNTS} whole, ${PARTS_COUNTS} in parts")
if(NOT WHOLE_COUNTS STREQUAL PARTS_COUNTS)
  message(FATAL_ERROR "the translation in parts interprets more than the whole one")
endif()
