#!/usr/bin/env bash
# The README's run command (scripts/run.sh) as a player uses it, one row a
# case, on this build tree (its translated program goes to
# BUILD/translated), with a data folder of its own:
#   first_run          no ROM yet, a real window under Xvfb: the welcome
#                      screen shows; the stand-in copied into the data
#                      folder as it says is taken, translated and started
#                      translated, without the version warning;
#   second_start       the remembered ROM again: translated, nothing
#                      translated or compiled again;
#   other_folder       started from another folder with relative paths:
#                      the ROM is found there, the output files land there,
#                      nothing is written into the checkout;
#   next_to_program    a ROM named quillmoor.nes beside the program
#                      (as the welcome screen advises) is translated;
#   odd_paths          ROM and trace paths with spaces, ";", quotes, "$", a
#                      leading dash and non-ASCII characters work twice; a
#                      remembered trace that is gone is skipped with one
#                      line; a build tree with ";" is refused, naming it;
#   two_starts         two starts at once with two versions of the
#                      release: the second waits (saying so), each runs
#                      its own translation;
#   trace_at_rom       "--trace ROM": refused with status 2, the ROM
#                      untouched and not remembered;
#   apt_lock           the set-up waits (one line) while the package
#                      manager's lock is held, and gives up with a message
#                      after its bound;
#   truncated_chr      a ROM with cut-off CHR data: the tool's check
#                      refuses it with the loader's message, so the command
#                      translates nothing; a FIFO and a huge file are
#                      refused at once;
#   trace_no_change    a trace run that adds nothing, and a trace whose
#                      keys did not change, compile nothing;
#   other_rom, no_rom  another game's ROM runs untranslated with one line;
#                      no ROM in a headless run: the program's message.
# Screenshots of the first run are left in SHOT_DIR.
#
# Usage: run_command.sh BUILD_DIR ROM_OF_ANOTHER_GAME SHOT_DIR [ROW...]
# Prints "N passed, N failed"; exits 1 when a row fails.
set -uo pipefail
build=$(realpath "$1")
other=$2
shots=$3
shift 3
rows=("$@")
repo=$(cd "$(dirname "$0")/../.." && pwd)
for tool in Xvfb xdotool import python3 flock; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (the first run and the lock rows need it)"; echo "0 passed, 1 failed"; exit 1; }
done
mkdir -p "$shots"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/run_command.XXXXXX")
xvfb_pid=
# The rows remember traces in the tree's list, and those traces go with
# $tmp: the rows start from an empty list, and the list the tree had is
# put back at the end, so that a second run (and the player's next start)
# finds no trace of this one.
traces_list=$build/translated/traces.list
traces_saved=
if [[ -f $traces_list ]]; then
  traces_saved=$tmp/traces.list.saved
  cp -- "$traces_list" "$traces_saved"
fi
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  if [[ -n $traces_saved ]]; then
    cp -- "$traces_saved" "$traces_list"
  else
    rm -f -- "$traces_list"
  fi
  rm -rf "$build/quillmoor.nes" "$tmp"
}
trap cleanup EXIT
rm -f -- "$traces_list"
# A data folder of its own: no remembered ROM unless a row puts one.
export HOME=$tmp/home
unset XDG_DATA_HOME APPIMAGE
data=$HOME/.local/share/quillmoor-recomp/quillmoor
mkdir -p "$data"
standin=$build/standin.nes
export SDL_AUDIO_DRIVER=dummy

row_failed=0
fail() { printf '  FAIL %s\n' "$*"; row_failed=1; }
# run NAME ARGS...: scripts/run.sh in the current folder, its output in
# $tmp/NAME.out and its status in $tmp/NAME.status.
run() {
  local name=$1; shift
  QUILLMOOR_BUILD_DIR=$build bash "$repo/scripts/run.sh" "$@" >"$tmp/$name.out" 2>&1
  echo $? >"$tmp/$name.status"
}
status_is() {  # NAME STATUS
  [[ $(cat "$tmp/$1.status") == "$2" ]] || { fail "$1: status $(cat "$tmp/$1.status"), expected $2"; tail -n 20 "$tmp/$1.out"; return 1; }
}
# translated NAME [LOG]: ran translated, without the version warning (the
# program's report is in LOG for interactive runs, else in the output).
translated() {
  local name=$1 log=${2:-$tmp/$1.out}
  status_is "$name" 0 || return
  grep -q "^run: .* is the supported release" "$tmp/$name.out" || fail "$name: not recognised"
  grep -Eq "recompiled entries: [1-9]" "$log" || fail "$name: no bank function ran"
  if grep -q "not the ROM this build was recompiled from" "$log"; then fail "$name: version warning"; fi
}
compiled_nothing() {  # NAME
  if grep -Eq "Translating|Generating the game config|Building CXX|Linking" "$tmp/$1.out"; then
    fail "$1: translated or compiled again:"; grep -E "Translating|Generating the game config|Building CXX|Linking" "$tmp/$1.out"
  fi
}
wait_for() {  # SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do ((SECONDS < deadline)) || return 1; sleep 0.2; done
}

row_first_run() {
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb_pid=$!
  wait_for 60 test -s "$tmp/display" || { fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"; return; }
  export DISPLAY=":$(head -n1 "$tmp/display")"
  mkdir -p "$tmp/first" && cd "$tmp/first" || return
  local started=$SECONDS pid
  run first --frames 600 &
  pid=$!
  find_window() { xdotool search --name '^Quillmoor$' >/dev/null 2>&1; }
  if ! wait_for 900 find_window; then
    fail "first: no window"; kill "$pid"; wait "$pid"; cat "$tmp/first.out"; return
  fi
  sleep 2
  timeout 20 import -window root "$shots/first_run_welcome.png" || fail "first: no screenshot"
  grep -q "^run: no ROM given or found yet" "$tmp/first.out" || fail "first: no line about the welcome screen"
  # As the welcome screen says: copy the ROM into the data folder.
  cp "$standin" "$data/quillmoor.nes"
  # The welcome screen ends; the translated program opens its window.
  gone() { ! find_window; }
  wait_for 60 gone || fail "first: the welcome screen stayed"
  if wait_for 900 find_window; then
    sleep 3
    timeout 20 import -window root "$shots/first_run_game.png" || fail "first: no screenshot of the game"
  else
    fail "first: the translated program opened no window"
  fi
  wait "$pid"
  echo "first start: $((SECONDS - started)) s" >>"$tmp/first.out"
  translated first "$data/quillmoor.log"
  grep -q "is the supported release: the run command translates it now" "$data/quillmoor.log" ||
    fail "first: the program did not hand the ROM over"
  if grep -q "isn't the version" "$data/quillmoor.log"; then fail "first: the version message showed"; fi
  kill "$xvfb_pid" 2>/dev/null; xvfb_pid=
  unset DISPLAY
  cd "$tmp" || return
}

row_second_start() {
  [[ -f $data/quillmoor.nes ]] || cp "$standin" "$data/quillmoor.nes"
  run second --headless --frames 60
  translated second
  compiled_nothing second
}

row_other_folder() {
  mkdir -p "$tmp/roms" && cd "$tmp/roms" || return
  cp "$standin" game.nes
  local before
  before=$(cd "$repo" && git status --porcelain --ignored=no | sort)
  run other_folder --headless --frames 30 --screenshot shot.bmp --ram-log ram.bin --trace rel.trace game.nes
  translated other_folder
  local f
  for f in shot.bmp ram.bin rel.trace; do [[ -s $tmp/roms/$f ]] || fail "other_folder: no $f in the player's folder"; done
  for f in shot.bmp ram.bin rel.trace game.nes; do [[ ! -e $repo/$f ]] || fail "other_folder: $f written into the checkout"; done
  [[ $(cd "$repo" && git status --porcelain --ignored=no | sort) == "$before" ]] || fail "other_folder: the checkout changed"
  grep -qxF "$tmp/roms/rel.trace" "$build/translated/traces.list" || fail "other_folder: the trace is not remembered by its path"
  cd "$tmp" || return
}

row_next_to_program() {
  rm -f "$data/quillmoor.nes"
  cp "$standin" "$build/quillmoor.nes"
  run next --headless --frames 30
  translated next
  rm -f "$build/quillmoor.nes"
}

row_odd_paths() {
  local odd="$tmp/odd dir; \$HOME 'q' \"dq\" ünï"
  mkdir -p "$odd" && cd "$odd" || return
  cp "$standin" "./-rom ü;x.nes"
  local trace="$odd/a;b \$x 'q' ü.trace"
  # A leading dash makes an option of it, as for the program: its usage.
  run odd0 --headless --frames 30 --trace "$trace" "-rom ü;x.nes"
  status_is odd0 2
  grep -q "^usage: quillmoor" "$tmp/odd0.out" || fail "odd0: not the program's usage text"
  run odd1 --headless --frames 30 --trace "$trace" "./-rom ü;x.nes"
  translated odd1
  [[ -s $trace ]] || fail "odd1: no trace written"
  run odd2 --headless --frames 30 "$odd/-rom ü;x.nes"
  translated odd2
  grep -q "QUILLMOOR_TRACES:STRING=.*translated/traces/" "$build/translated/CMakeCache.txt" ||
    fail "odd2: the trace is not among the translation's inputs"
  # A remembered trace that is gone: one line, and the start goes on.
  rm -f "$trace"
  run odd3 --headless --frames 30 "$odd/-rom ü;x.nes"
  translated odd3
  [[ $(grep -c "is not there any more: skipped" "$tmp/odd3.out") == 1 ]] ||
    { fail "odd3: no one-line note on the missing trace"; cat "$build/translated/traces.list"; grep "^run:" "$tmp/odd3.out"; }
  # A build tree CMake cannot use: refused, naming it, before any build.
  QUILLMOOR_BUILD_DIR="$tmp/b;c" bash "$repo/scripts/run.sh" --headless "$standin" >"$tmp/odd4.out" 2>&1
  echo $? >"$tmp/odd4.status"
  status_is odd4 1
  grep -qF "$tmp/b;c" "$tmp/odd4.out" || fail "odd4: the message does not name the folder"
  [[ ! -e "$tmp/b;c" ]] || fail "odd4: the folder was made"
  cd "$tmp" || return
}

row_two_starts() {
  # Another version of the release: one byte of bank 0, which no fact
  # covers, changed.
  cp "$standin" "$tmp/v2.nes"
  printf '\x5A' | dd of="$tmp/v2.nes" bs=1 seek=$((16 + 100)) conv=notrunc status=none
  run two_a --headless --frames 120 "$standin" &
  local a=$!
  sleep 0.5
  run two_b --headless --frames 120 "$tmp/v2.nes" &
  local b=$!
  wait "$a" "$b"
  translated two_a
  translated two_b
  grep -q "waiting for it to finish" "$tmp/two_a.out" "$tmp/two_b.out" || fail "two_starts: neither start waited"
  if grep -q "Text file busy\|No such file" "$tmp/two_a.out" "$tmp/two_b.out"; then fail "two_starts: a start ran a program being built"; fi
}

row_trace_at_rom() {
  cp "$standin" "$data/quillmoor.nes"
  cp "$standin" "$tmp/mygame.nes"
  run trace_rom --headless --frames 30 --trace "$tmp/mygame.nes"
  status_is trace_rom 2
  grep -q "is not a trace file" "$tmp/trace_rom.out" || fail "trace_rom: no message"
  cmp -s "$standin" "$tmp/mygame.nes" || fail "trace_rom: the file was changed"
  if grep -qxF "$tmp/mygame.nes" "$build/translated/traces.list"; then fail "trace_rom: remembered as a trace"; fi
  # An empty file and an existing trace behave as before.
  : >"$tmp/empty.trace"
  run trace_empty --headless --frames 30 --trace "$tmp/empty.trace"
  translated trace_empty
  head -n1 "$tmp/empty.trace" | grep -q "^# Block entry points" || fail "trace_empty: no trace written"
}

row_apt_lock() {
  # Holds the package manager's locks as apt does (POSIX record locks).
  hold() {  # SECONDS: in the background; returns once they are held
    rm -f "$tmp/held"
    python3 -c '
import fcntl, sys, time
files = [open(p, "a+") for p in sys.argv[3:]]
for f in files: fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(float(sys.argv[1]))
' "$1" "$tmp/held" /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock &
    wait_for 20 test -e "$tmp/held"
  }
  local lib=$repo/scripts/deps_lib.sh started
  hold 4
  started=$SECONDS
  bash -c 'deps_name=deps; source "$1"; apt_get "$2" "apt-get check" check' _ "$lib" "$tmp/apt.log" >"$tmp/apt1.out" 2>&1
  echo $? >"$tmp/apt1.status"
  wait
  status_is apt1 0
  [[ $(grep -c "waiting for the package manager" "$tmp/apt1.out") == 1 ]] || { fail "apt1: no one-line note"; cat "$tmp/apt1.out"; }
  ((SECONDS - started >= 2)) || fail "apt1: did not wait for the lock"
  hold 8
  QUILLMOOR_APT_LOCK_WAIT=2 bash -c 'deps_name=deps; source "$1"; apt_get "$2" "apt-get check" check' _ "$lib" "$tmp/apt.log" >"$tmp/apt2.out" 2>&1
  echo $? >"$tmp/apt2.status"
  wait
  status_is apt2 1
  grep -q "still busy after 2 s" "$tmp/apt2.out" || { fail "apt2: no message after the bound"; cat "$tmp/apt2.out"; }
}

row_truncated_chr() {
  head -c $(($(stat -c %s "$standin") - 100)) "$standin" >"$tmp/cut.nes"
  "$build/tools/quillmoor-xlat" --description "$repo/game/quillmoor.desc" --rom "$tmp/cut.nes" --check >"$tmp/cut_check.out" 2>&1
  [[ $? != 0 ]] || fail "truncated: the tool's check accepted it"
  grep -q "$tmp/cut.nes is truncated" "$tmp/cut_check.out" || fail "truncated: not the loader's message: $(cat "$tmp/cut_check.out")"
  run cut --headless --frames 30 "$tmp/cut.nes"
  status_is cut 1
  grep -q "^run: .* is not the supported release (.*is truncated)" "$tmp/cut.out" || fail "cut: no one-line note"
  grep -q "^error: .*is truncated" "$tmp/cut.out" || fail "cut: not the program's refusal"
  compiled_nothing cut
  # A FIFO is refused at once (reading it would wait for ever), and a file
  # of 3 GiB is refused without reading it whole.
  mkfifo "$tmp/fifo.nes"
  timeout 10 "$build/tools/quillmoor-xlat" --description "$repo/game/quillmoor.desc" --rom "$tmp/fifo.nes" --check >"$tmp/fifo.out" 2>&1
  [[ $? == 1 ]] && grep -q "is a pipe" "$tmp/fifo.out" || fail "fifo: $(cat "$tmp/fifo.out")"
  cp "$standin" "$tmp/huge.nes"
  truncate -s 3G "$tmp/huge.nes"
  # What lies after the data the header names is not read (the loader
  # ignores it too): the check passes within 300 MB of address space.
  (ulimit -v 300000 && "$build/tools/quillmoor-xlat" --description "$repo/game/quillmoor.desc" \
    --rom "$tmp/huge.nes" --check) >"$tmp/huge.out" 2>&1 || fail "huge: $(cat "$tmp/huge.out")"
}

row_trace_no_change() {
  local t=$tmp/steady.trace
  run steady1 --headless --frames 60 --trace "$t" "$standin"
  translated steady1
  run steady2 --headless --frames 60 "$standin"
  translated steady2
  # The same run with the trace again: its keys are those it already has.
  cp "$t" "$tmp/steady.before"
  run steady3 --headless --frames 60 --trace "$t" "$standin"
  translated steady3
  cmp -s "$t" "$tmp/steady.before" || fail "steady3: the run added keys (the row needs a run that adds none)"
  run steady4 --headless --frames 60 "$standin"
  translated steady4
  compiled_nothing steady4
  # A trace whose text changed but not its keys: the translation runs, its
  # files keep their text and nothing is compiled.
  printf '# a note\n' >>"$t"
  run steady5 --headless --frames 60 "$standin"
  translated steady5
  grep -q "Generating the game config" "$tmp/steady5.out" || fail "steady5: the changed trace was not taken in"
  if grep -Eq "Building CXX|Linking" "$tmp/steady5.out"; then fail "steady5: compiled although no generated file changed"; fi
}

row_other_rom() {
  run other --headless --frames 30 "$other"
  status_is other 0
  [[ $(grep -c "^run: .* is not the supported release" "$tmp/other.out") == 1 ]] || fail "other: no one-line note"
  grep -q "not the ROM this build was recompiled from" "$tmp/other.out" || fail "other: did not run in the interpreter"
  rm -f "$data/quillmoor.nes"
  run none --headless --frames 30
  grep -q "^run: no ROM given or found" "$tmp/none.out" || fail "none: no note"
  grep -q "ROM not found" "$tmp/none.out" || fail "none: not the program's message"
}

all_rows=(first_run second_start other_folder next_to_program odd_paths two_starts trace_at_rom
          apt_lock truncated_chr trace_no_change other_rom)
[[ ${#rows[@]} -gt 0 ]] || rows=("${all_rows[@]}")
passed=0 failed=0
cd "$tmp" || exit 1
for r in "${rows[@]}"; do
  row_failed=0
  started=$SECONDS
  if declare -F "row_$r" >/dev/null; then
    "row_$r"
  else
    fail "$r: no such row (rows: ${all_rows[*]})"
  fi
  if [[ $row_failed == 0 ]]; then
    printf 'PASS %s (%d s)\n' "$r" $((SECONDS - started)); passed=$((passed + 1))
  else
    printf 'FAIL %s (%d s)\n' "$r" $((SECONDS - started)); failed=$((failed + 1))
  fi
done
grep -h "^first start:" "$tmp"/first.out 2>/dev/null
echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
