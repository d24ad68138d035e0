# The tool refuses a hand-edited copy of the game description with the
# file, the line and the reason, and writes nothing: a hook moved where the
# description itself shows it wrong (read), and one moved where only the
# ROM's code shows it (checked against the ROM).
#   cmake -DXLAT=exe -DDESCRIPTION=file -DROM=file -DWORK=dir -P xlat_description_refusal.cmake
file(REMOVE_RECURSE ${WORK})
file(STRINGS ${DESCRIPTION} lines)

# refused(NAME FROM TO MESSAGE): the line that starts with FROM starts with
# TO instead; both runs of the tool must fail with "<copy>: line N: MESSAGE".
function(refused name from to message)
  set(n 0)
  set(at 0)
  set(text "")
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    string(FIND "${line}" "${from}" pos)
    if(pos EQUAL 0)
      string(REPLACE "${from}" "${to}" line "${line}")
      set(at ${n})
    endif()
    string(APPEND text "${line}\n")
  endforeach()
  if(at EQUAL 0)
    message(FATAL_ERROR "no line \"${from}\" in ${DESCRIPTION}")
  endif()
  set(copy ${WORK}/${name}.desc)
  file(WRITE ${copy} "${text}")
  file(MAKE_DIRECTORY ${WORK}/${name})
  foreach(mode check translate)
    if(mode STREQUAL check)
      set(args --check)
    else()
      set(args --out ${WORK}/${name})
    endif()
    execute_process(COMMAND ${XLAT} --description ${copy} --rom ${ROM} ${args}
                    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
    set(want "${copy}: line ${at}: ${message}")
    string(FIND "${err}" "${want}" found)
    if(NOT rc EQUAL 1 OR found EQUAL -1)
      message(FATAL_ERROR "${name}, ${mode}: status ${rc}, expected 1 and \"${want}\"; got:\n${err}${out}")
    endif()
  endforeach()
  file(GLOB written ${WORK}/${name}/*)
  if(written)
    message(FATAL_ERROR "${name}: a refused description still wrote ${written}")
  endif()
endfunction()

refused(bank_zero "marker gameplay 7 " "marker gameplay 0 "
        "the marker gameplay is at bank 0, which no function serves")
refused(off_by_one "marker gameplay 7 $C9AC" "marker gameplay 7 $C9AB"
        "the marker gameplay at bank 7 $C9AB is no block entry point that the ROM's code names")
