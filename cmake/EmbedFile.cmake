# Turns a file into a C++ source that defines it as a byte array:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<symbol> -P EmbedFile.cmake
# defines `const unsigned char <NAME>[]` and `const size_t <NAME>_size`.
if(NOT INPUT OR NOT OUTPUT OR NOT NAME)
  message(FATAL_ERROR "EmbedFile.cmake needs INPUT, OUTPUT and NAME")
endif()
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _hex_length)
math(EXPR _size "${_hex_length} / 2")
# Sixteen bytes per line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 _line_pattern)
string(REGEX REPLACE "(${_line_pattern})" "\\1\n    " _bytes "${_bytes}")
get_filename_component(_input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${_input_name} by cmake/EmbedFile.cmake; do not edit.\n"
  "#include <cstddef>\n\n"
  "extern const unsigned char ${NAME}[];\n"
  "extern const size_t ${NAME}_size;\n\n"
  "alignas(16) const unsigned char ${NAME}[] = {\n    ${_bytes}\n};\n"
  "const size_t ${NAME}_size = ${_size};\n")
# Only touch the output when it changed, so an unchanged file rebuilds nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
