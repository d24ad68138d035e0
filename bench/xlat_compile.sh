#!/usr/bin/env bash
# Compile time and peak memory of the bank functions of one translation:
# ROM translated without description (with the given traces) by the build's
# quillmoor-xlat, then each file of bank functions compiled with the C++
# compiler and the flags of the build's type, one compiler run per file,
# JOBS at a time. Prints one line per file (CPU seconds, wall seconds, peak
# resident memory) and the totals.
#
#   bench/xlat_compile.sh BUILD_DIR ROM [TRACE...]
#
# JOBS (default 6) sets how many compiler runs go at once; PART_SIZE, when
# set, is passed to the tool as --part-size (0: every function whole).
set -euo pipefail
build=$(realpath "${1:?usage: xlat_compile.sh BUILD_DIR ROM [TRACE...]}")
rom=$(realpath "${2:?usage: xlat_compile.sh BUILD_DIR ROM [TRACE...]}")
shift 2
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=$build/tools/quillmoor-xlat
[[ -x $tool ]] || { echo "xlat_compile: no $tool: build the tree first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "xlat_compile: needs /usr/bin/time (package time)" >&2; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
cxx=$(cache CMAKE_CXX_COMPILER)
type=$(cache CMAKE_BUILD_TYPE)
flags="$(cache CMAKE_CXX_FLAGS) $(cache "CMAKE_CXX_FLAGS_${type^^}")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=(--description none --rom "$rom" --out "$work")
for t in "$@"; do args+=(--trace "$(realpath "$t")"); done
[[ -n ${PART_SIZE:-} ]] && args+=(--part-size "$PART_SIZE")
"$tool" "${args[@]}" >/dev/null

echo "$(basename "$rom"): $type ($flags), $(cat "$work"/banks_*.cpp | wc -l) lines in $(ls "$work"/banks_*.cpp | wc -l) files"
start=$SECONDS
# shellcheck disable=SC2086
ls "$work"/banks_*.cpp | xargs -P "${JOBS:-6}" -I{} sh -c \
  "/usr/bin/time -f '%U %S %e %M' -o {}.time $cxx $flags -std=c++20 -I$repo/runtime -c {} -o {}.o"
wall=$((SECONDS - start))
total_cpu=0
peak=0
for f in "$work"/banks_*.cpp; do
  read -r user sys elapsed kb <"$f.time"
  cpu=$(awk "BEGIN { print $user + $sys }")
  total_cpu=$(awk "BEGIN { print $total_cpu + $cpu }")
  ((kb > peak)) && peak=$kb
  printf '  %-12s %5d lines  %7.1f s CPU  %7.1f s wall  %6d MB\n' "$(basename "$f")" "$(wc -l <"$f")" "$cpu" "$elapsed" $((kb / 1024))
done
printf '  all files: %.1f s CPU, %d s wall with %d at once; largest peak %d MB\n' "$total_cpu" "$wall" "${JOBS:-6}" $((peak / 1024))
