#!/usr/bin/env bash
# Builds Quillmoor and runs it: scripts/run.sh [options] [rom.nes]
# (the program's own options; without a ROM the program's own search finds
# it, or the welcome screen asks for it). Meant for a fresh Debian 12
# machine, as root: installs what the build needs first; safe to run again,
# from any folder: every path among the options means what it means in the
# folder the command is started from, and the program runs there.
#
# The ROM is the one the program would use (the helper quillmoor-rom, built
# from the program's own command-line parser and ROM search, says which).
# When it is the supported release, the game's code is translated from it
# and the translated program is built in a tree of its own,
# build/translated/, and run from there; a second start with the same ROM
# translates and compiles nothing again. Any other ROM runs in the program
# of build/ without translated code, and the command says so in one line.
# Without any ROM the program of build/ shows the welcome screen; when the
# player chooses the supported release there, the program ends with the
# status EXIT_TRANSLATE (3) and this command translates the ROM and starts
# the translated program with it.
#
# Trace feedback: a run with "--trace FILE" records the code the
# interpreter still had to run; the run command remembers FILE (in
# build/translated/traces.list) and every later start translates with it.
#
# One start at a time per build tree: a second start waits for the first
# one's build, and each start runs a private link of the program it built,
# so a later build never changes a running or starting program.
#
# QUILLMOOR_BUILD_DIR names another build tree than build/ (the tests run
# this command on their own tree).
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m -- "${QUILLMOOR_BUILD_DIR:-$root/build}")
tree=$build/translated
description=$root/game/quillmoor.desc
# The program's status after the welcome screen took the supported release
# in a build without translated code (EXIT_TRANSLATE in app/app.h).
readonly EXIT_TRANSLATE=3

say() { printf 'run: %s\n' "$*" >&2; }
die() { printf 'run: error: %s\n' "$*" >&2; exit 1; }

# CMake's build files cannot hold these characters in a path.
for folder in "$root" "$build"; do
  if [[ $folder == *[\;\"\\#]* || $folder == *$'\n'* ]]; then
    die "the folder '$folder' has a character that CMake's build files cannot hold (; \" \\ # or a line break): use another folder (QUILLMOOR_BUILD_DIR names the build tree)"
  fi
done

mkdir -p "$build"
# The lock of this build tree, held while anything in it is built.
exec 8>"$build/.run.lock"
lock() {
  if ! flock -n 8; then
    say "another start is building in $build: waiting for it to finish"
    flock 8
  fi
}
unlock() { flock -u 8; }

# Private links of programs that runs of this command started; those whose
# run has ended (a run that was killed leaves its link) are removed.
remove_stale_links() {
  local link pid
  for link in "$build"/.run-*-quillmoor "$tree"/.run-*-quillmoor; do
    [[ -e $link ]] || continue
    pid=${link##*/.run-}
    pid=${pid%%-*}
    kill -0 "$pid" 2>/dev/null || rm -f -- "$link"
  done
}

# launch PROGRAM ARGS...: with the lock held, makes a private link of
# PROGRAM beside it (the program looks for a ROM next to itself, so it
# stays in the same folder), releases the lock and runs the link in the
# player's folder. Sets `status` to the program's exit status.
launch() {
  local program=$1 link
  shift
  link="$(dirname "$program")/.run-$$-quillmoor"
  ln -f -- "$program" "$link" 2>/dev/null || cp -f -- "$program" "$link"
  unlock
  status=0
  "$link" "$@" || status=$?
  rm -f -- "$link"
}

# Asks the helper what the program would do with the command line: sets
# rom_kind (given, found or none), rom, trace and headless. False on a
# command-line error (the program then says what is wrong).
rom_kind='' rom='' trace='' headless=0
ask_program() {
  local out record
  rom_kind='' rom='' trace='' headless=0
  out=$(mktemp "${TMPDIR:-/tmp}/quillmoor-run.XXXXXX")
  if ! "$build/quillmoor-rom" "$@" >"$out" 2>/dev/null; then
    rm -f -- "$out"
    return 1
  fi
  while IFS= read -r -d '' record; do
    case $record in
      given=*|found=*|none=*) rom_kind=${record%%=*}; rom=${record#*=} ;;
      trace=*) trace=${record#trace=} ;;
      headless=*) headless=${record#headless=} ;;
    esac
  done <"$out"
  rm -f -- "$out"
}

# Whether FILE is a trace file: its first line is the trace header.
is_trace() {
  local first
  IFS= read -r first <"$1" 2>/dev/null || [[ -n $first ]] || return 1
  [[ ${first%$'\r'} == "# Block entry points executed by the interpreter (bank:address)." ]]
}

# The trace of a run that ended normally is remembered by its absolute
# path (a path with a line break cannot be kept in the list, one a line).
remember_trace() {
  local path
  [[ -n $trace ]] || return 0
  path=$(realpath -m -- "$trace")
  [[ -f $path ]] && is_trace "$path" || return 0
  if [[ $path == *$'\n'* ]]; then
    say "the trace file '$path' has a line break in its name: it is not remembered for later starts"
    return 0
  fi
  lock
  mkdir -p "$tree"
  touch "$tree/traces.list"
  grep -qxF -- "$path" "$tree/traces.list" || printf '%s\n' "$path" >>"$tree/traces.list"
  unlock
}

# Copies the remembered traces into the translated tree (only those whose
# contents changed), so that the build reads them under names of its own:
# a path with any character is safe, and a trace run that added nothing
# changes no input of the translation. Sets `traces` to the copies, as a
# CMake list.
traces=''
take_in_traces() {
  local t n=0 copy kept=()
  traces=''
  mkdir -p "$tree/traces"
  touch "$tree/traces.list"
  while IFS= read -r t; do
    [[ -n $t ]] || continue
    if [[ ! -f $t ]]; then
      say "the remembered trace $t is not there any more: skipped"
      continue
    fi
    kept+=("$t")
    copy="$tree/traces/$n.trace"
    cmp -s -- "$t" "$copy" || cp -- "$t" "$copy"
    traces=${traces:+$traces;}$copy
    n=$((n + 1))
  done <"$tree/traces.list"
  # Copies of traces that are no longer remembered or there go.
  for copy in "$tree/traces"/*.trace; do
    [[ -e $copy ]] || continue
    t=${copy##*/}
    t=${t%.trace}
    [[ $t =~ ^[0-9]+$ ]] && ((t < n)) || rm -f -- "$copy"
  done
}

# configure DIR CMAKE-ARGUMENTS...: configures the tree DIR unless it was
# configured with the same arguments before (the build itself reruns CMake
# when a CMakeLists.txt changed).
configure() {
  local dir=$1 args
  shift
  args=$(printf '%s\n' "$@")
  [[ -f $dir/CMakeCache.txt && -f $dir/.run-args && $(<"$dir/.run-args") == "$args" ]] && return
  rm -f -- "$dir/.run-args"
  cmake -S "$root" -B "$dir" "$@" >&2
  printf '%s' "$args" >"$dir/.run-args"
}

lock
remove_stale_links
bash "$root/scripts/deps.sh" "$build" >&2
configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The stand-in for the supported ROM (build/standin.nes) comes along: it is
# small, and "bash scripts/run.sh build/standin.nes" shows the translated
# path without the game.
cmake --build "$build" -j"$(nproc)" --target quillmoor quillmoor-xlat quillmoor-rom standin_rom >&2

if ! ask_program "$@"; then
  launch "$build/quillmoor" "$@"
  exit "$status"
fi

if [[ $rom_kind == none ]]; then
  if [[ $headless == 1 ]]; then
    say "no ROM given or found: the program runs without translated code"
    launch "$build/quillmoor" "$@"
    exit "$status"
  fi
  say "no ROM given or found yet: the welcome screen asks for it; the supported release is then translated before the game starts"
  export QUILLMOOR_RUN_COMMAND=1
  launch "$build/quillmoor" "$@"
  unset QUILLMOOR_RUN_COMMAND
  if [[ $status != "$EXIT_TRANSLATE" ]]; then
    [[ $status != 0 ]] || remember_trace
    exit "$status"
  fi
  # The welcome screen has taken the supported release (as a rule into the
  # data folder, where the program's search now finds it).
  lock
  ask_program "$@" || die "the program's command line changed its mind"
  [[ $rom_kind != none ]] || die "the welcome screen took a ROM, but the program's search finds none"
fi

path=$(realpath -m -- "$rom")
if [[ ! -f $path ]]; then
  # The program itself says what is wrong with the path.
  launch "$build/quillmoor" "$@"
  exit "$status"
fi
# A ROM the program found (not one given) is handed to the translated
# program, which lives in another folder and would not find it there.
extra=()
[[ $rom_kind == found ]] && extra=("$path")

if ! why=$("$build/tools/quillmoor-xlat" --description "$description" --rom "$path" --check 2>&1); then
  reason=$(printf '%s\n' "$why" | sed -n '2{s/^ *//;p;q}')
  [[ -n $reason ]] || reason=$(printf '%s\n' "$why" | sed -n '1{s/^quillmoor-xlat: //;p;q}')
  say "$rom is not the supported release ($reason): it runs without translated code, in the interpreter"
  launch "$build/quillmoor" "$@"
  [[ $status != 0 ]] || remember_trace
  exit "$status"
fi

mkdir -p "$tree"
remove_stale_links
# The translated tree builds from its own copy of the ROM, replaced only
# when the ROM differs, so another path to the same ROM changes nothing.
if ! cmp -s -- "$path" "$tree/rom.nes"; then
  cp -- "$path" "$tree/rom.nes.tmp" && mv -- "$tree/rom.nes.tmp" "$tree/rom.nes"
fi
take_in_traces

if [[ -x $tree/quillmoor ]]; then
  say "$rom is the supported release: building the translated program in $tree"
else
  say "$rom is the supported release: translating the game's code from it and building the translated program in $tree (a few minutes the first time); the game starts when that is done"
fi
configure "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMOOR_BUILD_TESTS=OFF \
  -DQUILLMOOR_DEPS_DIR="$build/deps" -DQUILLMOOR_ROM="$tree/rom.nes" "-DQUILLMOOR_TRACES=$traces"
cmake --build "$tree" -j"$(nproc)" --target quillmoor >&2
launch "$tree/quillmoor" "$@" "${extra[@]}"
[[ $status != 0 ]] || remember_trace
exit "$status"
