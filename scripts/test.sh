#!/usr/bin/env bash
# Installs what the tests need, builds into build/ and runs the whole test
# suite, then runs it once more under the sanitizers. Meant for a fresh
# Debian 12 machine: run it as yourself (the package install asks for sudo,
# saying what and why; run through sudo, it installs the packages as root
# and builds and tests as the user who called sudo); safe to run again (the
# dependencies are cached under build/deps).
#
# At the end, also after a failure, it prints each stage's wall-clock time
# and the CPU time (user + system) of the stage's processes, and writes the
# table to build/ci-stages.txt: the CPU time is the figure to hold a change
# to on a shared machine, the wall-clock time the one CI's limit is about.
set -euo pipefail
cd "$(dirname "$0")/.."
deps_name=test
# shellcheck source=scripts/deps_lib.sh
source scripts/deps_lib.sh
if run_by_sudo; then
  bash scripts/deps.sh --windows --packages-only
  become_sudo_user bash scripts/test.sh "$@"
fi

jobs=$(nproc)

# stage NAME COMMAND...: runs one stage of the check and records its times.
stage_rows=()
stage_current=
stage_started=0
stage_cpu_started=0
cpu_now=0
# children_cpu: sets cpu_now to the CPU time of the finished child
# processes of this shell, in hundredths of a second (bash's "times", run
# in this shell: in a subshell it would report only the subshell's own
# children).
children_cpu() {
  times >"$stage_times_file"
  local user sys
  { read -r _ _; read -r user sys; } <"$stage_times_file"
  cpu_now=$(($(seconds_of "$user") + $(seconds_of "$sys")))
}
# 1m2.345s -> 6234 (hundredths)
seconds_of() {
  local t=$1 m s
  m=${t%%m*}
  s=${t#*m}
  s=${s%s}
  local whole=${s%.*} frac=${s#*.}
  frac=${frac}00
  echo $((10#$m * 6000 + 10#$whole * 100 + 10#${frac:0:2}))
}
stage_begin() {
  stage_current=$1
  stage_started=$(date +%s%N)
  children_cpu
  stage_cpu_started=$cpu_now
}
stage_end() {
  local status=$1 now
  now=$(date +%s%N)
  children_cpu
  stage_rows+=("$(awk -v name="$stage_current" -v wall=$((now - stage_started)) \
    -v cpu=$((cpu_now - stage_cpu_started)) -v status="$status" \
    'BEGIN { printf "%-34s %8.1f s %8.1f s  %s", name, wall / 1e9, cpu / 100, status }')")
  stage_current=
}
stage() {
  local name=$1
  shift
  stage_begin "$name"
  "$@"
  stage_end ok
}
print_stages() {
  local status=$?
  [[ -n $stage_current ]] && stage_end failed
  {
    printf '%-34s %10s %10s\n' stage wall cpu
    printf '%s\n' "${stage_rows[@]}"
    printf '(%s cores; cpu: user + system time of the stage'"'"'s processes)\n' "$jobs"
  } | tee build/ci-stages.txt
  rm -f "$stage_times_file"
  exit "$status"
}
mkdir -p build
stage_times_file=$(mktemp)
trap print_stages EXIT

stage deps bash scripts/deps.sh build

# run_suite TREE [CTEST OPTIONS...]: the suite of a build tree (less what
# the options leave out) without the tests that drive an X server (label
# "xserver": a real window under Xvfb, synthetic keys and screen captures,
# which a loaded machine can upset); any failure fails the suite at once.
# run_window_tests TREE [CTEST OPTIONS...]: those tests, each on an X
# server of its own and side by side, and only they get one more run when
# they fail.
run_suite() {
  local tree=$1
  shift
  ctest --test-dir "$tree" --output-on-failure -j"$jobs" -LE '^xserver$' "$@"
}
run_window_tests() {
  local tree=$1
  shift
  ctest --test-dir "$tree" --output-on-failure -j"$jobs" -L '^xserver$' --repeat until-pass:2 "$@"
}

# CI services set CI=true: there a window test that cannot run (no display,
# xdotool missing) fails instead of skipping (tests/support/cannot_run.h).
# The tests are built whatever an earlier start of the run command chose
# for this tree (it configures a fresh tree without them). A warning of our
# own code is an error here.
# A new tree is made for Ninja, which keeps both cores busy with less of
# its own work than make's recursion over some hundred targets; a tree
# made before (by the run command, with make) keeps its generator.
# The tests' translations are compiled by clang at -O0, which generates
# their very large bank functions in a fraction of GCC's time
# (QUILLMOOR_TEST_XLAT_CLANG, tools/CMakeLists.txt); the runtime, the
# program and the stand-in's game translation stay GCC's. GoogleTest's
# header is precompiled once for the tests' own code (QUILLMOOR_TEST_PCH,
# tests/CMakeLists.txt), here and in the sanitizer and Windows trees.
new_tree() {
  [[ -f $1/CMakeCache.txt ]] || echo "-G Ninja"
}
# shellcheck disable=SC2046
stage configure cmake -S . -B build $(new_tree build) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMOOR_BUILD_TESTS=ON \
  -DQUILLMOOR_WERROR=ON -DQUILLMOOR_TEST_LINE_TABLES=ON -DQUILLMOOR_TEST_COLD_O0=ON -DQUILLMOOR_TEST_XLAT_CLANG=ON \
  -DQUILLMOOR_TEST_PCH=ON
stage "plain build" cmake --build build -j"$jobs"
stage "plain suite" run_suite build

# The 64-bit Windows program, cross-compiled with MinGW-w64 and checked
# under wine against the Linux build above (it reuses build/).
stage "Windows build and checks" bash scripts/windows-test.sh

# The same suite once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a second build tree; any report fails the run.
san="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
# It translates only the test programs whose generated code the sanitizers
# judge beyond the plain tree's comparisons (QUILLMOOR_XLAT_TESTS in
# tests/CMakeLists.txt).
# A debug build (assertions on) at -O1, as the sanitizers' own guidance
# has it: what they judge stays the same, and the suite's long comparisons
# run in less than half the time they take unoptimised; the tests' other
# code compiles at -O0 (QUILLMOOR_TEST_COLD_O0, tests/CMakeLists.txt), and
# so does Dear ImGui (QUILLMOOR_IMGUI_O0, cmake/Deps.cmake). The long
# comparisons' harnesses and kept oracles, test code, are compiled without
# the sanitizers (QUILLMOOR_TEST_HOT_UNSANITIZED, tests/CMakeLists.txt):
# the system's code they drive stays instrumented. Debug
# information is line tables only (-g1): a sanitizer's report names each
# frame's function, file and line from them, and a file compiles in about
# three quarters of the time full debug information takes.
# shellcheck disable=SC2046
stage "sanitizer configure" cmake -S . -B build/sanitize $(new_tree build/sanitize) -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DQUILLMOOR_DEPS_DIR="$PWD/build/deps" -DQUILLMOOR_XLAT_TESTS=sanitizer -DQUILLMOOR_TEST_LINE_TABLES=ON \
  -DQUILLMOOR_TEST_COLD_O0=ON -DQUILLMOOR_IMGUI_O0=ON -DQUILLMOOR_TEST_HOT_UNSANITIZED=ON -DQUILLMOOR_TEST_PCH=ON \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
stage "sanitizer build" cmake --build build/sanitize -j"$jobs"
# run_command builds a translated program of its own from the tree it runs
# in, with the run command's build type: in the plain tree only. Of the
# sound rate's device clocks, the sanitizers judge the two 0.5 % off: the
# other two (100 ppm, exact) run the same code and never reach the ratio's
# bound, which those two do; the plain suite holds all four to their
# figures.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
stage "sanitizer suite" run_suite build/sanitize \
  -E '^(run_command|DeviceClocks/AppAudioRate\..*/(Fast100|Exact0)ppm)$'
# The window tests run in this tree only: they assert the same of the
# program as in the plain tree, and here the sanitizers judge the code they
# drive (the GUI, the settings and slot files, the background images) as
# well. A window test's program draws 60 frames a second on Mesa's
# software renderer for the test's whole length (at 1920 x 1080 that keeps
# three to four cores busy), so a second run of them in the plain tree cost
# as much as this one and proved nothing more.
# "ctest --test-dir build -L xserver" runs them in the plain tree.
stage "window tests (sanitizer tree)" run_window_tests build/sanitize
unset ASAN_OPTIONS UBSAN_OPTIONS

# Every file reader under libFuzzer, for a fixed number of executions each.
stage fuzz bash scripts/fuzz-short.sh
