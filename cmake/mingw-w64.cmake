# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain
# (packages gcc-mingw-w64-x86-64-posix and g++-mingw-w64-x86-64-posix).
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The "posix" variants are used: their C++ library has std::thread and
# std::mutex on top of winpthreads.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw_triple}-windres)

# Programs link libgcc, libstdc++ and winpthreads statically, so that they
# need no MinGW runtime DLLs beside them (only SDL3.dll); DLLs link libgcc
# statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc")

# Libraries and headers come from the MinGW sysroot and from prefixes the
# build names itself (CMAKE_PREFIX_PATH, e.g. the Windows SDL3); programs
# such as ca65 are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs and try_run() results run under wine through this wrapper.
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
                       ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ABSOLUTE)
