#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang in build/fuzz and runs
# each from its seed corpus (committed in tests/fuzz/corpus/, or made at
# build time in the build tree, as the save states are) for a fixed number
# of executions. Any crash, sanitizer report, failed check or
# hang fails the run; the input that did it is left in
# build/fuzz/artifacts/.
#
#   scripts/fuzz-short.sh                 every target, its runs from the list
#   scripts/fuzz-short.sh TARGET...       only these targets
#   FUZZ_SECONDS=600 scripts/fuzz-short.sh TARGET...
#                                         each for 600 s instead (long runs)
#   FUZZ_JOBS=N                           build with N jobs and run N targets
#                                         at a time (default: all cores)
#
# New inputs that a run finds go to build/fuzz/corpus/<target>/, never into
# the committed seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

tree=build/fuzz
jobs=${FUZZ_JOBS:-$(nproc)}
# Every library is built with coverage and the sanitizers; only the fuzz
# targets link libFuzzer's main. The tests are configured (the targets use
# their fixtures) but only the fuzz targets are built. Debug information
# is line tables only (-g1): a report names each frame's function, file
# and line from them.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g1 -O1"
# A new tree is made for Ninja. Dear ImGui, which no target fuzzes (the
# frontend's targets only link it), compiles at -O0.
generator=()
[[ -f $tree/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S . -B "$tree" "${generator[@]}" -DCMAKE_BUILD_TYPE=None -DQUILLMOOR_IMGUI_O0=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQUILLMOOR_DEPS_DIR="$PWD/build/deps" \
  -DQUILLMOOR_BUILD_TESTS=ON -DQUILLMOOR_FUZZ=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >"$tree.configure.log" 2>&1 ||
  { cat "$tree.configure.log"; exit 1; }
cmake --build "$tree" -j"$jobs" --target fuzz_all

# The list of targets, one a line: name, the largest input in bytes, the
# executions of a short run and the folder of its seeds (a folder name in
# tests/fuzz/corpus/, or an absolute path into the build tree). It is
# written by tests/fuzz/CMakeLists.txt, where targets are added.
mapfile -t targets <"$tree/fuzz_targets.txt"

wanted=("$@")
mkdir -p "$tree/artifacts"

# fuzz_one NAME MAX_LEN RUNS SEEDS: one target's run, its output in
# build/fuzz/NAME.log; says how it ended.
fuzz_one() {
  local name=$1 max_len=$2 runs=$3 seed_dir=$4 seeds found
  if [[ $seed_dir == /* ]]; then seeds=$seed_dir; else seeds=tests/fuzz/corpus/$seed_dir; fi
  found=$tree/corpus/$name
  mkdir -p "$found"
  local limit=(-runs="$runs")
  if [ -n "${FUZZ_SECONDS:-}" ]; then limit=(-max_total_time="$FUZZ_SECONDS"); fi
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$tree/fuzz/$name" "${limit[@]}" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$tree/artifacts/$name-" "$found" "$seeds" \
      >"$tree/$name.log" 2>&1; then
    { echo "== $name"; echo "$name FAILED (see $tree/$name.log)"; tail -n 40 "$tree/$name.log"; } >"$tree/$name.summary"
    return 1
  fi
  { echo "== $name"; grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$tree/$name.log" | tail -n 2 || true; } \
    >"$tree/$name.summary"
}

# The targets run side by side, as many at once as there are jobs; each
# one's summary is printed when it ends.
failed=0
running=0
names=()
report() {
  local status=0
  wait -n || status=$?
  running=$((running - 1))
  [ "$status" -eq 0 ] || failed=1
}
for entry in "${targets[@]}"; do
  read -r name max_len runs seed_dir <<<"$entry"
  [ -n "$name" ] || continue
  if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $name "* ]]; then continue; fi
  names+=("$name")
  rm -f "$tree/$name.summary"
  fuzz_one "$name" "$max_len" "$runs" "$seed_dir" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then report; fi
done
while [ "$running" -gt 0 ]; do report; done
for name in "${names[@]}"; do
  cat "$tree/$name.summary" 2>/dev/null || { echo "== $name"; echo "$name FAILED (no summary)"; failed=1; }
done
exit $failed
