#!/usr/bin/env bash
# Builds SDL3 for 64-bit Windows with the MinGW-w64 cross compilers, from the
# same Debian source package as the Linux SDL3 of scripts/deps.sh, which it
# runs first (with --windows: it also installs the cross compilers and wine,
# and hands over the source package's path).
#
# Usage: scripts/deps-windows.sh [BUILD_DIR]   (default: <repo>/build)
# Result: BUILD_DIR/deps/sdl3-windows/ (install prefix: bin/SDL3.dll,
# lib/libSDL3.dll.a, include/, lib/cmake/SDL3/). A second run finds it there
# and builds nothing.
#
# Debian's source package leaves out the prebuilt shaders of the Direct3D
# and GPU renderers, so those are switched off; the Windows program renders
# with OpenGL or the software renderer.
#
# Environment: QUILLMOOR_JOBS (parallel build jobs, default: all cores).
set -euo pipefail
shopt -s inherit_errexit

# Bump when the way SDL3 is built for Windows changes: an older result under
# build/deps/sdl3-windows is then rebuilt.
readonly RECIPE="sdl3-windows recipe 1"

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
deps_name=deps-windows
# shellcheck source=scripts/deps_lib.sh
source "$script_dir/deps_lib.sh"
repo_root=$(dirname "$script_dir")
if [[ $# -gt 1 || ${1:-} == -* ]]; then
  echo "usage: scripts/deps-windows.sh [BUILD_DIR]   (default: $repo_root/build)" >&2
  exit 2
fi
build_dir=${1:-$repo_root/build}
# Through sudo: the packages as root, the rest as the user who called sudo.
if run_by_sudo; then
  bash "$script_dir/deps.sh" --windows --packages-only >/dev/null
  become_sudo_user bash "$script_dir/deps-windows.sh" "$@"
fi

# The Linux dependencies, the cross compilers and wine, and the path of the
# SDL3 source package (the last line of deps.sh's output).
deps_out=$(bash "$script_dir/deps.sh" --windows "$build_dir")
printf '%s\n' "$deps_out"
dsc=$(sed -n '$s/^deps: SDL3 source: //p' <<<"$deps_out")
[[ -n $dsc && -f $dsc ]] || die "deps.sh named no SDL3 source package"

deps_dir=$(cd "$build_dir/deps" && pwd)
prefix="$deps_dir/sdl3-windows"
logs="$deps_dir/logs"
jobs=${QUILLMOOR_JOBS:-$(nproc 2>/dev/null || echo 2)}
version=$(awk '/^Version:/ { print $2; exit }' "$dsc")
upstream=${version%%[+-]*}
[[ $upstream == 3.2.* ]] || die "$dsc is SDL3 $version, not 3.2.x"
stamp="libsdl3 $version ($(basename "$dsc"))"

exec 9>"$deps_dir/.lock-windows"
if ! flock -n 9; then
  say "waiting for another deps-windows.sh run on $deps_dir"
  flock 9
fi

if [[ -f $prefix/.stamp && $(head -n 1 "$prefix/.stamp") == "$RECIPE" &&
      $(sed -n 2p "$prefix/.stamp") == "$stamp" &&
      -f $prefix/bin/SDL3.dll && -f $prefix/lib/cmake/SDL3/SDL3Config.cmake ]]; then
  say "SDL3 for Windows: $version already built in $prefix"
  exit 0
fi

command -v x86_64-w64-mingw32-gcc-posix >/dev/null || die "x86_64-w64-mingw32-gcc-posix not found"
started=$SECONDS
src="$deps_dir/src/sdl3-windows-$version"
build="$deps_dir/src/sdl3-windows-build"
say "SDL3 for Windows: building $version with $jobs jobs"
rm -rf "$src" "$build" "$prefix"
# dpkg-source checks the files against the checksums in the .dsc.
run_logged "$logs/sdl3-windows-unpack.log" "unpacking $(basename "$dsc")" \
  dpkg-source -x "$dsc" "$src"
# -static-libgcc: SDL3.dll then needs no libgcc DLL beside it.
run_logged "$logs/sdl3-windows-configure.log" "SDL3 (Windows) configure step" \
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$repo_root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc" \
    -DSDL_SHARED=ON -DSDL_STATIC=OFF \
    -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_TEST_LIBRARY=OFF \
    -DSDL_INSTALL_DOCS=OFF \
    -DSDL_RENDER_D3D=OFF -DSDL_RENDER_D3D11=OFF -DSDL_RENDER_D3D12=OFF \
    -DSDL_GPU=OFF -DSDL_RENDER_GPU=OFF \
    -DSDL_VENDOR_INFO="Debian source libsdl3 $version"

# What the program needs on Windows must not have been left out.
check_sdl3_features "$build" "$logs/sdl3-windows-configure.log" "SDL3 for Windows" \
  SDL_VIDEO_DRIVER_WINDOWS SDL_VIDEO_DRIVER_OFFSCREEN SDL_VIDEO_DRIVER_DUMMY \
  SDL_VIDEO_OPENGL SDL_VIDEO_RENDER_OGL SDL_AUDIO_DRIVER_WASAPI \
  SDL_AUDIO_DRIVER_DISK SDL_JOYSTICK_XINPUT

run_logged "$logs/sdl3-windows-build.log" "SDL3 (Windows) build" \
  cmake --build "$build" --parallel "$jobs"
run_logged "$logs/sdl3-windows-install.log" "SDL3 (Windows) install" \
  cmake --install "$build"
[[ -f $prefix/bin/SDL3.dll ]] || die "the SDL3 install left no bin/SDL3.dll"
printf '%s\n%s\n' "$RECIPE" "$stamp" >"$prefix/.stamp"
printf '%s\n' "$upstream" >"$prefix/VERSION"
rm -rf "$src" "$build"
say "SDL3 for Windows: $version installed in $prefix ($((SECONDS - started)) s)"
