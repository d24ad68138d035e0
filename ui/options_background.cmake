# The options window and the background around the picture, part of the
# quillmoor_ui library. Included from ui/CMakeLists.txt.

# stb_image (Debian's libstb-dev) decodes the built-in picture and the
# player's bezel image.
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)

# The built-in night-city picture, embedded as night_city_png[] /
# night_city_png_size. The PNG itself is made by tools/pictures/night_city.py and
# committed in assets/.
set(NIGHT_CITY_PNG ${CMAKE_SOURCE_DIR}/assets/night_city.png)
set(NIGHT_CITY_CPP ${CMAKE_CURRENT_BINARY_DIR}/night_city_png.cpp)
add_custom_command(OUTPUT ${NIGHT_CITY_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${NIGHT_CITY_PNG} -DOUTPUT=${NIGHT_CITY_CPP}
          -DNAME=night_city_png -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
  DEPENDS ${NIGHT_CITY_PNG} ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
  COMMENT "Embedding assets/night_city.png"
  VERBATIM)

target_sources(quillmoor_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/background.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stb_image_impl.cpp
  ${NIGHT_CITY_CPP})
target_include_directories(quillmoor_ui SYSTEM PRIVATE ${STB_INCLUDE_DIR})
# Third-party code: the project's warning flags do not apply to it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/stb_image_impl.cpp
  PROPERTIES COMPILE_OPTIONS "-w")
