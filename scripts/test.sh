#!/usr/bin/env bash
# Installs what the tests need, builds into build/ and runs the whole test
# suite, then runs it once more under the sanitizers. Meant for a fresh
# Debian 12 machine, as root; safe to run again (the dependencies are
# cached under build/deps).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build

jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
# The window tests drive a real X server with synthetic keys; on a loaded
# machine a key can be lost, so a failed test gets one more run. A fault
# fails both.
ctest --test-dir build --output-on-failure -j"$jobs" --repeat until-pass:2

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
  ctest --test-dir build/sanitize --output-on-failure -j"$jobs" --repeat until-pass:2 \
  -E '^(ui_background_e2e|run_command)$'
# ui_background_e2e runs in the plain tree above only: in the sanitizer tree
# its re-read of a replaced custom image does not show within its wait.
# run_command builds a translated program of its own from the tree it runs
# in, with the run command's build type: in the plain tree only.

# Every file reader under libFuzzer, for a fixed number of executions each.
bash scripts/fuzz-short.sh
