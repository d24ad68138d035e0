# One row of the test-ROM table: runs testrom on a ROM and checks the line
# it prints, and with REFERENCE also its last frame against a reference
# screenshot. Run as cmake -P with:
#   TESTROM, ROM, FRAMES, EXPECT  the runner, the ROM, the frame limit and
#                                 the start of the expected result line
#   REFERENCE, SHOT, COMPARE      the reference PNG, where to write the
#                                 screenshot, and the screen_compare tool
#   REASON                        why a row does not pass (shown with it)
#   EMULATOR                      what runs the programs in a cross build
set(args ${ROM} --frames ${FRAMES})
if(REFERENCE)
  list(APPEND args --screenshot ${SHOT})
  file(REMOVE ${SHOT})
endif()
execute_process(COMMAND ${EMULATOR} ${TESTROM} ${args}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
message(STATUS "testrom: ${out}")
if(REASON)
  message(STATUS "expected not to pass: ${REASON}")
endif()

string(FIND "${out}" "${EXPECT}" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "expected a line starting with \"${EXPECT}\", got \"${out}\"\n${err}")
endif()
if(EXPECT STREQUAL "passed")
  if(NOT out STREQUAL "passed" OR NOT status EQUAL 0)
    message(FATAL_ERROR "\"passed\" must be the whole line with exit status 0 (got ${status})")
  endif()
elseif(status EQUAL 0)
  message(FATAL_ERROR "exit status 0 without \"passed\"")
endif()

if(REFERENCE)
  execute_process(COMMAND ${EMULATOR} ${COMPARE} ${SHOT} ${REFERENCE}
    OUTPUT_VARIABLE diff RESULT_VARIABLE same OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "screenshot ${SHOT} does not match ${REFERENCE}: ${diff}")
  endif()
  message(STATUS "screen matches ${REFERENCE}")
endif()
