#!/usr/bin/env bash
# The README's run command on the game path: the stand-in for the supported
# ROM, given or remembered, is translated and run translated; a second run
# translates and compiles nothing; a trace named with --trace is taken in by
# the next run; another ROM runs without translated code, with a one-line
# note. Runs scripts/run.sh on this build tree (its translated program goes
# to BUILD/translated).
#
# Usage: run_command.sh BUILD_DIR ROM_OF_ANOTHER_GAME
set -uo pipefail
build=$(realpath "$1")
other=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/run_command.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# A data folder of its own: no remembered ROM unless the test puts one.
export HOME=$tmp/home XDG_DATA_HOME=$tmp/home/.local/share
mkdir -p "$HOME"
standin=$build/standin.nes
failed=0
fail() { printf 'FAIL %s\n' "$*"; failed=1; }
run() {  # NAME ARGS...: output of scripts/run.sh into $tmp/NAME.out
  local name=$1; shift
  QUILLMOOR_BUILD_DIR=$build bash "$repo/scripts/run.sh" "$@" >"$tmp/$name.out" 2>&1
  echo $? >"$tmp/$name.status"
}
translated() {  # NAME: ran translated, without the version warning
  local name=$1
  [[ $(cat "$tmp/$name.status") == 0 ]] || { fail "$name: status $(cat "$tmp/$name.status")"; tail -n 20 "$tmp/$name.out"; return; }
  grep -q "^run: .* is the supported release" "$tmp/$name.out" || fail "$name: not recognised"
  grep -Eq "recompiled entries: [1-9]" "$tmp/$name.out" || fail "$name: no bank function ran"
  grep -q "not the ROM this build was recompiled from" "$tmp/$name.out" && fail "$name: version warning"
}

run first --headless --frames 600 "$standin"
translated first
run second --headless --frames 600 "$standin"
translated second
if grep -Eq "Translating|Generating the game config|Building CXX|Linking" "$tmp/second.out"; then
  fail "second: translated or compiled again:"; grep -E "Translating|Generating the game config|Building CXX|Linking" "$tmp/second.out"
fi

# The remembered ROM in the data folder, without a ROM argument.
data=$XDG_DATA_HOME/quillmoor-recomp/quillmoor
mkdir -p "$data"
cp "$standin" "$data/quillmoor.nes"
run remembered --headless --frames 60
translated remembered
rm -f "$data/quillmoor.nes"

# A trace: remembered by the run command, taken in by the next build.
run traced --headless --frames 60 --trace "$tmp/game.trace" "$standin"
translated traced
[[ -f $tmp/game.trace ]] || fail "traced: no trace file written"
run after-trace --headless --frames 60 "$standin"
translated after-trace
grep -q "QUILLMOOR_TRACES:STRING=.*$tmp/game.trace" "$build/translated/CMakeCache.txt" ||
  fail "after-trace: the trace is not among the translation's inputs"

# Another game's ROM: one line, and the program without translated code.
run other --headless --frames 30 "$other"
[[ $(cat "$tmp/other.status") == 0 ]] || fail "other: status $(cat "$tmp/other.status")"
[[ $(grep -c "^run: .* is not the supported release" "$tmp/other.out") == 1 ]] || fail "other: no one-line note"
grep -q "not the ROM this build was recompiled from" "$tmp/other.out" || fail "other: did not run in the interpreter"

# No ROM at all: one line, then the program's own message.
run none --headless --frames 30
grep -q "^run: no ROM given or remembered yet" "$tmp/none.out" || fail "none: no note"
grep -q "ROM not found" "$tmp/none.out" || fail "none: not the program's message"

[[ $failed == 0 ]] && echo "run command: all checks passed"
exit $failed
