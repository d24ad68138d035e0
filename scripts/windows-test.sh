#!/usr/bin/env bash
# Builds the 64-bit Windows program with MinGW-w64 (build/windows) and
# checks it under wine with CTest (the rows of
# tests/windows/windows_table.cmake, in a wine prefix of the build tree):
#   - the runtime's test programs and the Windows paths test, cross-compiled;
#   - quillmoor.exe itself: a windowed program with its icon and manifest
#     that needs no DLL but SDL3.dll beside it;
#   - headless runs compared with the Linux build byte for byte: the usage
#     text, the exit codes and messages, the RAM log and screenshot of
#     fixture ROMs and of the stand-in translated, and save states written
#     by either build loaded by the other;
#   - Windows paths: ROM, RAM-log and state paths with backslashes and
#     non-ASCII characters, and an interactive run (SDL's offscreen video)
#     whose log and settings.ini go to the data folder under AppData, and a
#     real window on Xvfb.
# Once built, single checks run again with e.g.
#   ctest --test-dir build/windows -R '^windows\.odd_'
#
# Usage: scripts/windows-test.sh [--linux-build DIR] [--windows-build DIR]
#   (defaults: build and build/windows). The Linux build supplies the
#   translating tool, the fixture ROMs and the runs to compare with; it is
#   configured and built here when it is not there yet. Installs the cross
#   compilers and wine when they are missing (with sudo, through
#   scripts/deps.sh --windows). Exits 1 when a check fails; CTest's summary
#   says which. Environment: QUILLMOOR_JOBS (parallel build jobs and
#   checks, default: all cores).
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps_name=windows-test
# shellcheck source=scripts/deps_lib.sh
source "$repo/scripts/deps_lib.sh"
# Through sudo: the packages as root, the rest as the user who called sudo.
if run_by_sudo; then
  bash "$repo/scripts/deps.sh" --windows --packages-only >/dev/null
  become_sudo_user bash "$repo/scripts/windows-test.sh" "$@"
fi
linux_build=$repo/build
win_build=$repo/build/windows
while [[ $# -gt 0 ]]; do
  case $1 in
    --linux-build) linux_build=$(realpath -m "$2"); shift 2 ;;
    --windows-build) win_build=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: scripts/windows-test.sh [--linux-build DIR] [--windows-build DIR]" >&2; exit 2 ;;
  esac
done
jobs=${QUILLMOOR_JOBS:-$(nproc 2>/dev/null || echo 2)}
started=$SECONDS

say() { printf 'windows-test: %s\n' "$*"; }
die() { printf 'windows-test: error: %s\n' "$*" >&2; exit 1; }

# The dependencies of both builds; SDL3 for Windows into build/deps.
bash "$repo/scripts/deps-windows.sh" "$repo/build" || die "deps-windows.sh failed"
deps_dir=$repo/build/deps
logs=$deps_dir/logs

# A tree that the run command configured has no tests, whose fixtures the
# checks need: it is configured with them.
if [[ ! -f $linux_build/CMakeCache.txt ]] ||
   grep -q '^QUILLMOOR_BUILD_TESTS:BOOL=OFF$' "$linux_build/CMakeCache.txt"; then
  cmake -S "$repo" -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMOOR_BUILD_TESTS=ON \
    -DQUILLMOOR_DEPS_DIR="$deps_dir" >/dev/null || die "configuring the Linux build failed"
fi
cmake --build "$linux_build" -j"$jobs" --target quillmoor quillmoor-xlat fixtures standin_rom quillmoor_standin >/dev/null ||
  die "building the Linux program failed"

cmake_args=(
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake"
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DQUILLMOOR_DEPS_DIR="$deps_dir"
  -DQUILLMOOR_HOST_XLAT="$linux_build/tools/quillmoor-xlat"
  # stb is header-only: the cross build uses Debian's headers. The library
  # that only a POSIX test links is not looked for.
  -DSTB_INCLUDE_DIR=/usr/include/stb
  -DSTB_LIBRARY=not-used-by-the-windows-build
)
# build_tree NAME DIR TARGET ARGS...: configures and builds one Windows tree,
# its output in build/deps/logs/NAME-{configure,build}.log.
build_tree() {
  local name=$1 dir=$2 target=$3; shift 3
  local generator=()
  [[ -f $dir/CMakeCache.txt ]] || generator=(-G Ninja)
  cmake -S "$repo" -B "$dir" "${generator[@]}" "${cmake_args[@]}" "$@" >"$logs/$name-configure.log" 2>&1 ||
    { tail -n 20 "$logs/$name-configure.log"; die "configuring $dir failed"; }
  if ! cmake --build "$dir" -j"$jobs" --target "$target" >"$logs/$name-build.log" 2>&1; then
    grep -E "error|FAILED" "$logs/$name-build.log" | head -n 20
    die "building $dir failed (log: $logs/$name-build.log)"
  fi
}
# The program translated from the stand-in for the supported ROM, as a
# player builds it from their ROM: -DQUILLMOOR_ROM with the host's tool.
standin_build=$repo/build/windows-standin
build_tree windows-standin "$standin_build" quillmoor -DQUILLMOOR_BUILD_TESTS=OFF \
  -DQUILLMOOR_ROM="$linux_build/standin.nes"
# The program, its test programs and the checks.
build_tree windows "$win_build" windows_checks -DQUILLMOOR_LINUX_BUILD="$linux_build" -DQUILLMOOR_TEST_LINE_TABLES=ON \
  -DQUILLMOOR_TEST_COLD_O0=ON -DQUILLMOOR_TEST_PCH=ON \
  -DQUILLMOOR_WINDOWS_STANDIN="$standin_build/quillmoor.exe"
say "builds ready ($((SECONDS - started)) s)"

ctest --test-dir "$win_build" --output-on-failure -j"$jobs"
status=$?
say "checks done ($((SECONDS - started)) s in all)"
exit "$status"
