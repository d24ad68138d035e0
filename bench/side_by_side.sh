#!/usr/bin/env bash
# Before and after in one run: the sound unit, picture unit and
# whole-program benchmarks of two build trees, each benchmark run in one
# tree and then at once in the other, the figures printed one under the
# other.
#
#   bench/side_by_side.sh BEFORE_BUILD AFTER_BUILD [FRAMES]
#
# A tree without a benchmark (an older build without program_bench) shows
# "(not built)" in its place.
set -u
if [ $# -lt 2 ]; then
  echo "usage: bench/side_by_side.sh BEFORE_BUILD AFTER_BUILD [FRAMES]" >&2
  exit 2
fi
before=$1
after=$2
frames=${3:-3000}
run() {
  local tree=$1 bench=$2
  shift 2
  if [ -x "$tree/bench/$bench" ]; then
    "$tree/bench/$bench" "$@"
  else
    echo "(not built)"
  fi
}
for bench in apu_bench ppu_bench program_bench; do
  args=()
  [ "$bench" = program_bench ] && args=("$frames")
  echo "=== $bench, before ($before)"
  run "$before" "$bench" "${args[@]}"
  echo "=== $bench, after ($after)"
  run "$after" "$bench" "${args[@]}"
  echo
done
