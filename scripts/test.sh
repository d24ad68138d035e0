#!/usr/bin/env bash
# Installs what the tests need, builds into build/ and runs the whole test
# suite, then runs it once more under the sanitizers. Meant for a fresh
# Debian 12 machine: run it as yourself (the package install asks for sudo,
# saying what and why; run through sudo, it installs the packages as root
# and builds and tests as the user who called sudo); safe to run again (the
# dependencies are cached under build/deps).
set -euo pipefail
cd "$(dirname "$0")/.."
deps_name=test
# shellcheck source=scripts/deps_lib.sh
source scripts/deps_lib.sh
if run_by_sudo; then
  bash scripts/deps.sh --windows --packages-only
  become_sudo_user bash scripts/test.sh "$@"
fi

bash scripts/deps.sh build

jobs=$(nproc)

# run_suite TREE [CTEST OPTIONS...]: the whole suite of a build tree (less
# what the options leave out). Only the tests that drive an X server (label
# "xserver": a real window under Xvfb, synthetic keys and screen captures,
# which a loaded machine can upset) get one more run when they fail, and
# only they: the others run first, and any failure among them fails the
# suite at once.
run_suite() {
  local tree=$1
  shift
  ctest --test-dir "$tree" --output-on-failure -j"$jobs" -LE '^xserver$' "$@" || return 1
  ctest --test-dir "$tree" --output-on-failure -j"$jobs" -L '^xserver$' --repeat until-pass:2 "$@"
}

# CI services set CI=true: there a window test that cannot run (no display,
# xdotool missing) fails instead of skipping (tests/support/cannot_run.h).
# The tests are built whatever an earlier start of the run command chose
# for this tree (it configures a fresh tree without them). A warning of our
# own code is an error here.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMOOR_BUILD_TESTS=ON -DQUILLMOOR_WERROR=ON
cmake --build build -j"$jobs"
run_suite build

# The 64-bit Windows program, cross-compiled with MinGW-w64 and checked
# under wine against the Linux build above (it reuses build/).
bash scripts/windows-test.sh

# The same suite once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a second build tree; any report fails the run.
san="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug \
  -DQUILLMOOR_DEPS_DIR="$PWD/build/deps" \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -E '^run_command$'
# run_command builds a translated program of its own from the tree it runs
# in, with the run command's build type: in the plain tree only.

# Every file reader under libFuzzer, for a fixed number of executions each.
bash scripts/fuzz-short.sh
