#!/usr/bin/env bash
# Compares two builds of the program run for run, byte for byte:
#
#   scripts/compare-builds.sh OLD_BUILD NEW_BUILD [WORK]
#
# OLD_BUILD and NEW_BUILD are configured build trees (two checkouts, e.g.
# one of main and one of a branch) with quillmoor built, and
# quillmoor_standin (tests/xlat/ or tests/) where the stand-in image was
# built. Both programs run
# headless over the same inputs, and their outputs must be the same bytes:
#
#   - every public test ROM (TESTROMS, by default the new build's
#     QUILLMOOR_TESTROMS, else ../shared/testroms) in the
#     program without translated code (wholly interpreted);
#   - the translated program of a fixture tree per ROM of FIXTURES (a tree
#     configured from the build's own source with that ROM translated and
#     no description, made under WORK on the first run), translated and
#     with --interpret;
#   - the stand-in image in quillmoor_standin, translated and with
#     --interpret, with and without its cheats.
#
# Each run writes the RAM log of every frame, the last frame's screenshot
# and a save state (whose sound unit holds the last 16384 samples, and whose
# picture unit holds the frame buffer); each ROM runs twice, with the state
# taken at two frames. Then each build loads the state the old build wrote
# at the first of them and runs on from it: both continuations must give
# the same RAM log, screenshot and state (a state of the old build loads in
# the new one and goes on as in the old).
#
# FRAMES (600), FIRST_STATE (240), FIXTURES (ROMs below TESTROMS), ONLY (a
# pattern the interpreted ROMs' paths must match) and JOBS (3) change the
# runs.
#
# Prints one line per difference and the counts; exits 1 when any output
# differs or a run of one build fails where the other's succeeds.
set -uo pipefail

old=$(realpath "$1")
new=$(realpath "$2")
work=$(realpath -m "${3:-/tmp/compare-builds}")
here=$(cd "$(dirname "$0")/.." && pwd)
testroms=${TESTROMS:-$(sed -n 's/^QUILLMOOR_TESTROMS:[A-Z]*=//p' "$new/CMakeCache.txt")}
testroms=$(realpath "${testroms:-$here/../shared/testroms}")
frames=${FRAMES:-600}
first=${FIRST_STATE:-240}
fixtures=${FIXTURES-"programs/pulsar.nes programs/nes15.nes programs/cmc80s.nes nestest/nestest.nes instr_test-v5/official_only.nes"}
jobs=${JOBS:-3}

mkdir -p "$work"
export HOME=$work/home  # no data folder of the user's is read or written
mkdir -p "$HOME"

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# fixture TREE ROM: a tree of TREE's source with ROM translated into it.
fixture() {
  local tree=$1 rom=$2 side=$3
  local name
  name=$side-$(basename "$rom" .nes)
  local dir=$work/fixture-$name
  if [[ ! -x $dir/quillmoor ]]; then
    cmake -S "$(cache_value "$tree" CMAKE_HOME_DIRECTORY)" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUILLMOOR_DEPS_DIR="$(cache_value "$tree" QUILLMOOR_DEPS_DIR)" -DQUILLMOOR_BUILD_TESTS=OFF \
      -DQUILLMOOR_ROM="$rom" -DQUILLMOOR_DESCRIPTION=none >"$dir.log" 2>&1 &&
      cmake --build "$dir" --target quillmoor -j"$jobs" >>"$dir.log" 2>&1 ||
      { echo "fixture tree $dir failed (see $dir.log)" >&2; return 1; }
  fi
  echo "$dir/quillmoor"
}

# One case: a name, then the program's arguments after the ROM.
cases=()
add_case() { cases+=("$1|$2|$3|$4|$5"); }  # name|old program|new program|rom|extra args

while read -r rom; do
  rel=${rom#"$testroms"/}
  add_case "interp:$rel" "$old/quillmoor" "$new/quillmoor" "$rom" ""
done < <(find "$testroms" -name '*.nes' | sort | grep -E "${ONLY:-.}")

for rel in $fixtures; do
  rom=$testroms/$rel
  po=$(fixture "$old" "$rom" old) || exit 1
  pn=$(fixture "$new" "$rom" new) || exit 1
  add_case "translated:$rel" "$po" "$pn" "$rom" ""
  add_case "fixture-interp:$rel" "$po" "$pn" "$rom" "--interpret"
done

# standin_program TREE: the tree's program with the stand-in translated.
standin_program() {
  local p
  for p in "$1/tests/xlat/quillmoor_standin" "$1/tests/quillmoor_standin"; do
    [[ -x $p ]] && { echo "$p"; return; }
  done
}
so=$(standin_program "$old")
sn=$(standin_program "$new")
if [[ -n $so && -n $sn ]]; then
  standin=$new/standin.nes
  for extra in "" "--interpret" "--cheat invincible --cheat infinite_lives --cheat infinite_gas --cheat stage_select=4"; do
    add_case "standin:${extra:-translated}" "$so" "$sn" "$standin" "$extra"
  done
fi

# run_one SIDE PROGRAM ROM DIR EXTRA...: the runs of one case for one build.
run_one() {
  local side=$1 prog=$2 rom=$3 dir=$4
  shift 4
  mkdir -p "$dir"
  (cd "$dir" &&
    "$prog" --headless --frames "$frames" --ram-log "$side-a.ram" --screenshot "$side-a.bmp" \
      --save-state-at "$first" "$side-a.sav" "$@" "$rom" >"$side-a.out" 2>&1
    echo $? >"$side-a.status"
    "$prog" --headless --frames "$frames" --ram-log "$side-b.ram" --screenshot "$side-b.bmp" \
      --save-state-at $((frames - 1)) "$side-b.sav" "$@" "$rom" >"$side-b.out" 2>&1
    echo $? >"$side-b.status")
}

# continue_one SIDE PROGRAM ROM DIR STATE EXTRA...: a run from STATE.
continue_one() {
  local side=$1 prog=$2 rom=$3 dir=$4 state=$5
  shift 5
  (cd "$dir" &&
    "$prog" --headless --frames $((frames / 2)) --load-state "$state" --ram-log "$side-c.ram" \
      --screenshot "$side-c.bmp" --save-state-at $((frames / 2 - 1)) "$side-c.sav" "$@" "$rom" >"$side-c.out" 2>&1
    echo $? >"$side-c.status")
}

run_case() {
  local spec=$1 name po pn rom extra
  IFS='|' read -r name po pn rom extra <<<"$spec"
  local dir=$work/runs/${name//[:\/ =]/_}
  rm -rf "$dir"
  # shellcheck disable=SC2086
  run_one old "$po" "$rom" "$dir" $extra
  # shellcheck disable=SC2086
  run_one new "$pn" "$rom" "$dir" $extra
  if [[ -f $dir/old-a.sav ]]; then
    # shellcheck disable=SC2086
    continue_one old "$po" "$rom" "$dir" "$dir/old-a.sav" $extra
    # shellcheck disable=SC2086
    continue_one new "$pn" "$rom" "$dir" "$dir/old-a.sav" $extra
  fi
  local diffs=0 files=0
  for f in a.status a.ram a.bmp a.sav b.status b.ram b.bmp b.sav c.status c.ram c.bmp c.sav; do
    [[ -e $dir/old-$f || -e $dir/new-$f ]] || continue
    files=$((files + 1))
    if ! cmp -s "$dir/old-$f" "$dir/new-$f"; then
      echo "DIFFERENT $name: $f"
      diffs=$((diffs + 1))
    fi
  done
  echo "case $name files $files different $diffs"
}
export -f run_one continue_one run_case
export work frames first

printf '%s\n' "${cases[@]}" | xargs -d '\n' -P "$jobs" -I{} bash -c 'run_case "$1"' _ {} >"$work/report.txt"
grep '^DIFFERENT' "$work/report.txt"
ncases=$(grep -c '^case ' "$work/report.txt")
nfiles=$(awk '/^case /{s += $(NF-2)} END {print s + 0}' "$work/report.txt")
ndiff=$(awk '/^case /{s += $NF} END {print s + 0}' "$work/report.txt")
nstates=$(find "$work/runs" -name 'new-*.sav' | wc -l)
echo "cases: $ncases, outputs compared: $nfiles (save states among them: $nstates), different: $ndiff"
[[ $ndiff -eq 0 ]]
