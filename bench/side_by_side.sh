#!/usr/bin/env bash
# Before and after in one run: the sound unit, picture unit and
# whole-program benchmarks of two build trees, each benchmark run in one
# tree and then at once in the other, the figures printed one under the
# other.
#
#   bench/side_by_side.sh BEFORE_BUILD AFTER_BUILD [FRAMES] [ROUNDS] [BENCH...]
#
# ROUNDS (default 1) repeats each before-and-after pair, so that a change
# of the machine's load shows as a spread between the rounds rather than as
# a difference between the trees. BENCH names the benchmarks to run
# (default: apu_bench ppu_bench program_bench). program_bench prints, for
# each shared program, interpreted and translated frames per second and
# the budget handler's calls and full catch-ups per frame (a tree that
# does not count them shows the frames per second alone).
#
# A tree without a benchmark (an older build without program_bench) shows
# "(not built)" in its place.
set -u
if [ $# -lt 2 ]; then
  echo "usage: bench/side_by_side.sh BEFORE_BUILD AFTER_BUILD [FRAMES] [ROUNDS] [BENCH...]" >&2
  exit 2
fi
before=$1
after=$2
frames=${3:-3000}
rounds=${4:-1}
shift $(($# < 4 ? $# : 4))
benches=("$@")
[ ${#benches[@]} -eq 0 ] && benches=(apu_bench ppu_bench program_bench)
run() {
  local tree=$1 bench=$2
  shift 2
  if [ -x "$tree/bench/$bench" ]; then
    "$tree/bench/$bench" "$@"
  else
    echo "(not built)"
  fi
}
for bench in "${benches[@]}"; do
  args=()
  [ "$bench" = program_bench ] && args=("$frames")
  for ((round = 1; round <= rounds; round++)); do
    echo "=== $bench, before ($before), round $round"
    run "$before" "$bench" "${args[@]}"
    echo "=== $bench, after ($after), round $round"
    run "$after" "$bench" "${args[@]}"
    echo
  done
done
