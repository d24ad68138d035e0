# The Windows program: quillmoor.exe as a windowed program (GUI subsystem,
# no console window) with the application icon, manifest and version
# information of app/windows/quillmoor.rc, and SDL3.dll copied beside it.
# The MinGW runtime is linked statically (cmake/mingw-w64.cmake), so no
# other DLL is needed. Included from the top-level CMakeLists.txt.
include_guard(GLOBAL)
enable_language(RC)

set(_quillmoor_rc ${CMAKE_SOURCE_DIR}/app/windows/quillmoor.rc)
set_target_properties(quillmoor PROPERTIES WIN32_EXECUTABLE ON)
target_sources(quillmoor PRIVATE ${_quillmoor_rc})
# windres finds the icon and the manifest through these folders.
target_include_directories(quillmoor PRIVATE ${CMAKE_SOURCE_DIR}/assets
                           ${CMAKE_SOURCE_DIR}/app/windows)
set_source_files_properties(${_quillmoor_rc} TARGET_DIRECTORY quillmoor PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/assets/quillmoor.ico;${CMAKE_SOURCE_DIR}/app/windows/quillmoor.manifest")

# SDL3.dll beside the program, copied again whenever it changes.
get_target_property(_quillmoor_bin quillmoor RUNTIME_OUTPUT_DIRECTORY)
if(NOT _quillmoor_bin)
  message(FATAL_ERROR "quillmoor has no RUNTIME_OUTPUT_DIRECTORY")
endif()
get_target_property(_quillmoor_sdl3_dll SDL3::SDL3 IMPORTED_LOCATION_RELEASE)
if(NOT _quillmoor_sdl3_dll)
  get_target_property(_quillmoor_sdl3_dll SDL3::SDL3 IMPORTED_LOCATION)
endif()
add_custom_command(OUTPUT ${_quillmoor_bin}/SDL3.dll
  COMMAND ${CMAKE_COMMAND} -E copy ${_quillmoor_sdl3_dll} ${_quillmoor_bin}/SDL3.dll
  DEPENDS ${_quillmoor_sdl3_dll}
  COMMENT "Copying SDL3.dll beside quillmoor.exe"
  VERBATIM)
add_custom_target(quillmoor_dlls DEPENDS ${_quillmoor_bin}/SDL3.dll)
add_dependencies(quillmoor quillmoor_dlls)
