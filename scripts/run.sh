#!/usr/bin/env bash
# Builds Quillmoor and runs it: scripts/run.sh [options] [rom.nes]
# (the program's own options; without a ROM the program's own search finds
# it, or the welcome screen asks for it). Meant for a fresh Debian 12
# machine: run it as yourself. It installs what the build of the program
# needs first (the packages with sudo, saying which; the tests' packages
# are scripts/test.sh's); safe to run again, from any folder: every path
# among the options means what it means in the folder the command is
# started from, and the program runs there. Run through sudo, it installs
# the packages as root and builds and plays as the user who called sudo; a
# build tree that belongs to another user is refused, naming it and the
# fix.
#
# A quiet start: the set-up's and the build's output go to BUILD/run.log
# (named when something fails); a start that has something to build says
# so in one line, with its progress on a terminal.
#
# The ROM is the one the program would use (the helper quillmoor-rom, built
# from the program's own command-line parser, ROM search and loader, says
# which, and what the program would refuse: that is said in one line, and
# nothing is started for it).
# When it is the supported release, the game's code is translated from it
# (by build/'s translating tool, which that tree does not build again)
# and the translated program is built in a tree of its own,
# build/translated/, and run from there; a second start with the same ROM
# translates and compiles nothing again. Any other ROM runs in the program
# of build/ without translated code, and one line says so (the program's
# own warning, or the command's when the program's goes to its log).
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

deps_name=run
# shellcheck source=scripts/deps_lib.sh
source "$root/scripts/deps_lib.sh"
say() { printf 'run: %s\n' "$*" >&2; }
die() { printf 'run: error: %s\n' "$*" >&2; exit 1; }

# CMake's build files cannot hold these characters in a path.
for folder in "$root" "$build"; do
  if [[ $folder == *[\;\"\\#]* || $folder == *$'\n'* ]]; then
    die "the folder '$folder' has a character that CMake's build files cannot hold (; \" \\ # or a line break): use another folder (QUILLMOOR_BUILD_DIR names the build tree)"
  fi
done

# Through sudo: the packages as root, then everything else (the build, the
# game and its data folder) as the user who called sudo.
if run_by_sudo; then
  bash "$root/scripts/deps.sh" --program --packages-only >/dev/null
  become_sudo_user bash "$root/scripts/run.sh" "$@"
fi
# What a start as another user (root, say) left in the build tree cannot be
# rebuilt or locked: refused, naming it and the fix.
refuse_foreign "$build" "$build/.run.lock" "$build/run.log" "$build/deps" "$tree" "$tree/traces.list"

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
# rom_kind (given, found or none), rom, refused (what the program would say
# of that ROM when it refuses it), problem (why none was found although one
# is there), trace and headless. False on a command-line error (the program
# then says what is wrong).
rom_kind='' rom='' refused='' problem='' trace='' headless=0
ask_program() {
  local out record
  rom_kind='' rom='' refused='' problem='' trace='' headless=0
  out=$(mktemp "${TMPDIR:-/tmp}/quillmoor-run.XXXXXX")
  if ! "$build/quillmoor-rom" "$@" >"$out" 2>/dev/null; then
    rm -f -- "$out"
    return 1
  fi
  while IFS= read -r -d '' record; do
    case $record in
      given=*|found=*|none=*) rom_kind=${record%%=*}; rom=${record#*=} ;;
      refused=*) refused=${record#refused=} ;;
      problem=*) problem=${record#problem=} ;;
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
  # A fresh tree of the run command builds no tests (their packages are
  # the test command's); a tree configured before keeps its choice.
  local fresh=()
  [[ -f $dir/CMakeCache.txt ]] || fresh=(-DQUILLMOOR_BUILD_TESTS=OFF)
  cmake -S "$root" -B "$dir" "${fresh[@]}" "$@" || return
  printf '%s' "$args" >"$dir/.run-args"
}

log=$build/run.log
# quietly ANNOUNCEMENT COMMAND...: runs a set-up or build step with its
# output in the log. Says ANNOUNCEMENT (one line) only once the step does
# some work (a line that is not a target found up to date), with the
# build's progress on that line when standard error is a terminal. On
# failure names the log and shows its end; the status is the step's.
quietly() {
  local announce=$1 status=0 status_file=$build/.run-status-$$
  shift
  { local code=0; "$@" 2>&1 || code=$?; echo "$code" >"$status_file"; } | {
    local line shown=0 percent='' tty=0
    [[ -t 2 ]] && tty=1
    while IFS= read -r line; do
      printf '%s\n' "$line" >>"$log"
      if [[ $line =~ ^(\[\ *[0-9]+%\]\ )?Built\ target\  || $line =~ ^Consolidate\ compiler\ generated ||
            $line =~ ^g?make(\[[0-9]+\])?:\ (Entering|Leaving|Nothing) || $line == "ninja: no work to do." ]]; then
        continue
      fi
      # The most done so far (make's nested steps count their own way).
      local now=''
      if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
        now=$((10#${BASH_REMATCH[1]}))
      elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
        now=$((100 * BASH_REMATCH[1] / BASH_REMATCH[2]))
      fi
      [[ -n $now ]] && ((now > ${percent:--1})) && percent=$now
      if ((shown == 0)); then
        shown=1
        if ((tty)); then printf 'run: %s' "$announce" >&2; else say "$announce"; fi
      fi
      ((tty)) && [[ -n $percent ]] && printf '\rrun: %s [%3d%%]' "$announce" "$percent" >&2
    done
    ((shown && tty)) && printf '\n' >&2
    true
  }
  status=$(<"$status_file")
  rm -f -- "$status_file"
  if ((status != 0)); then
    printf 'run: error: %s failed; its output is in %s (last lines below)\n' "${announce%% (*}" "$log" >&2
    tail -n 15 "$log" >&2
  fi
  return "$status"
}

lock
: >"$log"
remove_stale_links
# The set-up's routine lines go to the log; what takes a while, asks for a
# password or fails it says on standard error itself.
bash "$root/scripts/deps.sh" --program "$build" >>"$log" ||
  die "the set-up did not finish (its routine output is in $log)"
# The stand-in for the supported ROM (build/standin.nes) comes along: it is
# small, and "bash scripts/run.sh build/standin.nes" shows the translated
# path without the game.
build_program() {
  configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$build" -j"$(nproc)" --target quillmoor quillmoor-xlat quillmoor-rom standin_rom
}
quietly "building the program in $build (a few minutes on the first start)" build_program ||
  exit 1

if ! ask_program "$@"; then
  launch "$build/quillmoor" "$@"
  exit "$status"
fi

# A ROM the program would refuse: its reason, and nothing started.
[[ -z $refused ]] || die "$refused"

if [[ $rom_kind == none ]]; then
  if [[ $headless == 1 ]]; then
    # A ROM that is there but cannot be read: the reason, nothing started.
    [[ -z $problem ]] || die "$problem"
    # The program's own message, with its usage.
    launch "$build/quillmoor" "$@"
    exit "$status"
  fi
  if [[ -n $problem ]]; then
    say "$problem: the welcome screen asks for the ROM again; the supported release is then translated before the game starts"
  else
    say "no ROM given or found yet: the welcome screen asks for it; the supported release is then translated before the game starts"
  fi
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
  [[ -z $refused ]] || die "$refused"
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
  # One line says so: the program's own warning where it prints on this
  # output (headless runs, and a terminal), else (its lines then go to its
  # log) this command's.
  if [[ $headless == 0 && ! -t 2 ]]; then
    say "$rom is not the supported release ($reason): it runs without translated code, in the interpreter, cheats off"
  fi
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
  announce="$rom is the supported release: building the translated program in $tree"
else
  announce="$rom is the supported release: translating the game's code from it and building the translated program in $tree (a few minutes the first time); the game starts when that is done"
fi
# The translated tree takes build/'s choice of warnings as errors (on in
# the test command's tree), so that its compiles of the runtime, the GUI
# and the program have build/'s command lines and come from the compiler
# cache where build/ filled it.
werror=$(sed -n 's/^QUILLMOOR_WERROR:BOOL=//p' "$build/CMakeCache.txt")
build_translated() {
  configure "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMOOR_BUILD_TESTS=OFF \
    -DQUILLMOOR_WERROR="${werror:-OFF}" \
    -DQUILLMOOR_DEPS_DIR="$build/deps" -DQUILLMOOR_HOST_XLAT="$build/tools/quillmoor-xlat" \
    -DQUILLMOOR_ROM="$tree/rom.nes" "-DQUILLMOOR_TRACES=$traces" &&
    cmake --build "$tree" -j"$(nproc)" --target quillmoor
}
quietly "$announce" build_translated || exit 1
launch "$tree/quillmoor" "$@" "${extra[@]}"
[[ $status != 0 ]] || remember_trace
exit "$status"
