# GoogleTest for a cross build: compiled with the target's toolchain from the
# sources that Debian's libgtest-dev ships in /usr/src/googletest (the host's
# prebuilt libraries cannot be linked into a Windows program). Defines
# GTest::gtest and GTest::gtest_main like find_package(GTest).
include_guard(GLOBAL)
set(QUILLMOOR_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS "${QUILLMOOR_GTEST_SOURCE}/googletest/CMakeLists.txt")
  message(FATAL_ERROR "GoogleTest sources not found in ${QUILLMOOR_GTEST_SOURCE} (Debian: libgtest-dev)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory("${QUILLMOOR_GTEST_SOURCE}/googletest" "${CMAKE_BINARY_DIR}/googletest"
                 EXCLUDE_FROM_ALL SYSTEM)
# Test code: under QUILLMOOR_TEST_COLD_O0 it compiles at -O0 like the
# tests' own (gtest-all.cc takes 16 s of CPU instead of 37 at -O2).
if(QUILLMOOR_TEST_COLD_O0)
  target_compile_options(gtest PRIVATE -O0 -g0)
  target_compile_options(gtest_main PRIVATE -O0 -g0)
endif()
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
