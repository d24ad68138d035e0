#!/usr/bin/env bash
# Builds Quillmoor and runs it: scripts/run.sh [options] [rom.nes]
# (the program's own options; without a ROM the remembered one is used, or
# the welcome screen asks for it). Meant for a fresh Debian 12 machine, as
# root: installs what the build needs first; safe to run again.
#
# When the ROM (the one given, else the remembered copy in the data folder)
# is the supported release, the game's code is translated from it and the
# translated program is built in a tree of its own, build/translated/, and
# run from there. Any other ROM, or none yet, runs in the program of build/
# without translation. A second run with the same ROM translates and
# compiles nothing again.
#
# Trace feedback: a run with "--trace FILE" records the code the
# interpreter still had to run; the run command remembers FILE and every
# later run translates with it.
#
# QUILLMOOR_BUILD_DIR names another build tree than build/ (the tests run
# this command on their own tree).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath -m -- "${QUILLMOOR_BUILD_DIR:-$root/build}")

bash scripts/deps.sh "$build" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
# The stand-in for the supported ROM (build/standin.nes) comes along: it is
# small, and "bash scripts/run.sh build/standin.nes" shows the translated
# path without the game.
cmake --build "$build" -j"$(nproc)" --target quillmoor quillmoor-xlat standin_rom >&2

# The ROM the program will use: the last argument that is no option or
# option value, else the remembered copy in the data folder (SDL's
# preferences folder on Linux).
rom=""
args=("$@")
for ((k = 0; k < ${#args[@]}; k++)); do
  case "${args[k]}" in
    --trace|--region|--scale|--frames|--input|--screenshot|--cheat|--load-state|--skip-at|--watch|--ram-log)
      k=$((k + 1)) ;;
    --save-state-at) k=$((k + 2)) ;;
    -*) ;;
    *) rom="${args[k]}" ;;
  esac
done
if [[ -z "$rom" ]]; then
  remembered="${XDG_DATA_HOME:-$HOME/.local/share}/quillmoor-recomp/quillmoor/quillmoor.nes"
  [[ -f "$remembered" ]] && rom="$remembered"
fi

tree="$build/translated"
if [[ -z "$rom" ]]; then
  echo "run: no ROM given or remembered yet: the program runs without translated code" >&2
  exec "$build/quillmoor" "$@"
fi
if [[ ! -f "$rom" ]]; then
  # The program itself says what is wrong with the path.
  exec "$build/quillmoor" "$@"
fi
if ! why=$("$build/tools/quillmoor-xlat" --description game/quillmoor.desc --rom "$rom" --check 2>&1); then
  reason=$(printf '%s\n' "$why" | sed -n '2{s/^ *//;p;q}')
  echo "run: $rom is not the supported release (${reason:-$why}): it runs without translated code, in the interpreter" >&2
  exec "$build/quillmoor" "$@"
fi

mkdir -p "$tree"
# The translated tree builds from its own copy of the ROM, replaced only
# when the ROM differs, so another path to the same ROM changes nothing.
if ! cmp -s "$rom" "$tree/rom.nes"; then
  cp "$rom" "$tree/rom.nes.tmp" && mv "$tree/rom.nes.tmp" "$tree/rom.nes"
fi

# Trace files named with --trace, remembered for the later runs.
traces_list="$tree/traces.list"
touch "$traces_list"
for ((k = 0; k < ${#args[@]}; k++)); do
  case "${args[k]}" in
    --trace)
      if ((k + 1 < ${#args[@]})); then
        t=$(realpath -m -- "${args[k + 1]}")
        grep -qxF -- "$t" "$traces_list" || printf '%s\n' "$t" >> "$traces_list"
      fi
      k=$((k + 1)) ;;
    --region|--scale|--frames|--input|--screenshot|--cheat|--load-state|--skip-at|--watch|--ram-log)
      k=$((k + 1)) ;;
    --save-state-at) k=$((k + 2)) ;;
  esac
done
traces=""
while IFS= read -r t; do
  [[ -f "$t" ]] && traces="${traces:+$traces;}$t"
done < "$traces_list"

echo "run: $rom is the supported release: building the translated program in $tree" >&2
cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMOOR_BUILD_TESTS=OFF \
  -DQUILLMOOR_DEPS_DIR="$build/deps" -DQUILLMOOR_ROM="$tree/rom.nes" \
  "-DQUILLMOOR_TRACES=$traces" >&2
cmake --build "$tree" -j"$(nproc)" --target quillmoor >&2
exec "$tree/quillmoor" "$@"
