# SDL3 and Dear ImGui, as scripts/deps.sh leaves them:
#   <deps>/sdl3/   SDL3 install prefix (absent when the system has SDL3 3.2+)
#   <deps>/imgui/  Dear ImGui sources, with VERSION
# where <deps> is QUILLMOOR_DEPS_DIR, by default <build>/deps when
# scripts/deps.sh was run for this build folder, else <repo>/build/deps.
#
# Defines:
#   SDL3::SDL3               (from SDL3's own CMake package)
#   imgui                    static library: ImGui core + SDL3 and
#                            SDL_Renderer3 backends, linking SDL3::SDL3
#   QUILLMOOR_IMGUI_VERSION  the ImGui version used (e.g. "1.92.2b")
#   QUILLMOOR_SDL3_VERSION   the SDL3 version found
include_guard(GLOBAL)

get_filename_component(_quillmoor_repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(EXISTS "${CMAKE_BINARY_DIR}/deps/imgui/VERSION")
  set(_quillmoor_deps_default "${CMAKE_BINARY_DIR}/deps")
else()
  set(_quillmoor_deps_default "${_quillmoor_repo}/build/deps")
endif()
set(QUILLMOOR_DEPS_DIR "${_quillmoor_deps_default}" CACHE PATH
    "Folder where scripts/deps.sh put SDL3 and Dear ImGui")

set(_quillmoor_deps_hint "run scripts/deps.sh first (as yourself; it asks for sudo for the packages)")
if(NOT CMAKE_BINARY_DIR STREQUAL "${_quillmoor_repo}/build")
  set(_quillmoor_deps_hint "run scripts/deps.sh ${CMAKE_BINARY_DIR}, or set QUILLMOOR_DEPS_DIR")
endif()

# SDL3: the one built by scripts/deps.sh comes first, else the system's.
# A Windows build takes scripts/deps-windows.sh's (sdl3-windows/).
set(_quillmoor_sdl3 "${QUILLMOOR_DEPS_DIR}/sdl3")
if(WIN32)
  set(_quillmoor_sdl3 "${QUILLMOOR_DEPS_DIR}/sdl3-windows")
  set(_quillmoor_deps_hint "run scripts/deps-windows.sh first")
endif()
if(EXISTS "${_quillmoor_sdl3}/lib/cmake/SDL3/SDL3Config.cmake")
  list(PREPEND CMAKE_PREFIX_PATH "${_quillmoor_sdl3}")
  # A cross build searches only below its find roots.
  if(CMAKE_CROSSCOMPILING)
    list(APPEND CMAKE_FIND_ROOT_PATH "${_quillmoor_sdl3}")
  endif()
endif()
find_package(SDL3 3.2 CONFIG)
if(NOT SDL3_FOUND)
  message(FATAL_ERROR "SDL3 3.2 or newer not found in ${_quillmoor_sdl3} "
                      "nor on the system: ${_quillmoor_deps_hint}.")
endif()
set(QUILLMOOR_SDL3_VERSION "${SDL3_VERSION}")

# Dear ImGui.
set(_quillmoor_imgui "${QUILLMOOR_DEPS_DIR}/imgui")
if(NOT EXISTS "${_quillmoor_imgui}/VERSION")
  message(FATAL_ERROR "Dear ImGui not found in ${_quillmoor_imgui}: ${_quillmoor_deps_hint}.")
endif()
file(STRINGS "${_quillmoor_imgui}/VERSION" QUILLMOOR_IMGUI_VERSION LIMIT_COUNT 1)
# A new ImGui unpacked by scripts/deps.sh configures the build again.
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY
             CMAKE_CONFIGURE_DEPENDS "${_quillmoor_imgui}/VERSION")
message(STATUS "SDL3 ${QUILLMOOR_SDL3_VERSION} (${SDL3_DIR}), Dear ImGui ${QUILLMOOR_IMGUI_VERSION} (${_quillmoor_imgui})")

if(NOT TARGET imgui)
  add_library(imgui STATIC
    "${_quillmoor_imgui}/imgui.cpp"
    "${_quillmoor_imgui}/imgui_draw.cpp"
    "${_quillmoor_imgui}/imgui_tables.cpp"
    "${_quillmoor_imgui}/imgui_widgets.cpp"
    "${_quillmoor_imgui}/backends/imgui_impl_sdl3.cpp"
    "${_quillmoor_imgui}/backends/imgui_impl_sdlrenderer3.cpp")
  # SYSTEM: the project's warning flags do not apply to ImGui's headers.
  target_include_directories(imgui SYSTEM PUBLIC
    "${_quillmoor_imgui}" "${_quillmoor_imgui}/backends")
  target_compile_features(imgui PUBLIC cxx_std_11)
  target_link_libraries(imgui PUBLIC SDL3::SDL3)
  # The check's sanitizer tree compiles ImGui at -O0: still instrumented
  # throughout, in less than half the time -O1 takes under the sanitizers
  # (imgui.cpp: 16 s against 43 s), and its frames stay a small part of what
  # a test's frame costs.
  option(QUILLMOOR_IMGUI_O0 "Compile Dear ImGui at -O0" OFF)
  if(QUILLMOOR_IMGUI_O0)
    target_compile_options(imgui PRIVATE -O0)
  endif()
endif()
