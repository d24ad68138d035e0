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
#   other_rom, no_rom  another game's ROM runs untranslated with one line
#                      (no "expected 00000000"); no ROM in a headless run:
#                      the program's message alone;
#   user_no_sudo       an ordinary user with a package missing and no sudo:
#                      refused with the package and the root command,
#                      nothing built;
#   user_sudo_refuses  the same with a sudo that refuses: one line says
#                      what sudo is asked to install and why, then the root
#                      command;
#   foreign_tree       a build tree, or its lock, that belongs to another
#                      user (root): refused, naming it and the fix; run
#                      through sudo, the command runs as the user who
#                      called sudo (and is refused the same way);
#   unreadable_rom     a remembered ROM the player cannot read: one line
#                      with the reason, nothing started;
#   unusable_roms      an empty file, a .zip and an unreadable file given:
#                      the loader's reason in one line, nothing started.
# Every start's set-up and build output is in BUILD/run.log (kept per row
# as NAME.log): a start with nothing to build prints none of it.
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
# $tmp/NAME.out, its status in $tmp/NAME.status and the set-up's and the
# build's log in $tmp/NAME.log.
run() {
  local name=$1; shift
  QUILLMOOR_BUILD_DIR=$build bash "$repo/scripts/run.sh" "$@" >"$tmp/$name.out" 2>&1
  echo $? >"$tmp/$name.status"
  cp -f -- "$build/run.log" "$tmp/$name.log" 2>/dev/null || : >"$tmp/$name.log"
}
# The ordinary user of the rows that need one: when the test runs as root,
# nobody (an account every Debian system has) or else a user id that no
# account has; otherwise the test's own user. as_user runs a command as it.
if [[ $(id -u) == 0 ]]; then
  if getent passwd 65534 >/dev/null; then
    user_uid=65534
  else
    user_uid=50000
    while getent passwd "$user_uid" >/dev/null || getent group "$user_uid" >/dev/null; do user_uid=$((user_uid + 1)); done
  fi
  as_user() { setpriv --reuid="$user_uid" --regid="$user_uid" --clear-groups "$@"; }
  chmod 755 "$tmp"
else
  user_uid=$(id -u)
  as_user() { "$@"; }
fi
# The checkout and the stand-in as the user reaches them: a checkout inside
# a folder that only its owner may enter (as mktemp makes them) is copied,
# without its build tree, into the test's folder, and the stand-in with
# it; the user rows are about the command, not about that folder.
user_repo=$repo
user_standin=$standin
if ! as_user test -r "$repo/scripts/run.sh" || ! as_user test -r "$standin"; then
  user_repo=$tmp/checkout
  user_standin=$tmp/standin.nes
  mkdir -p "$user_repo"
  tar -C "$repo" --exclude=./build -cf - . | tar -C "$user_repo" -xf - &&
    cp -- "$standin" "$user_standin" && chmod -R a+rX "$user_repo" "$user_standin" ||
    { echo "FAIL: the checkout could not be copied for the user rows"; echo "0 passed, 1 failed"; exit 1; }
fi
# user_folder DIR: a folder that belongs to the user.
user_folder() {
  mkdir -p "$1" || return
  [[ $(id -u) != 0 ]] || chown "$user_uid:$user_uid" "$1"
}
# run_as_user NAME BUILD_DIR PATH ARGS...: scripts/run.sh as the user, on
# BUILD_DIR, with the command search path PATH.
run_as_user() {
  local name=$1 dir=$2 path=$3; shift 3
  user_folder "$tmp/uhome"
  as_user env HOME="$tmp/uhome" PATH="$path" QUILLMOOR_BUILD_DIR="$dir" \
    bash "$user_repo/scripts/run.sh" "$@" >"$tmp/$name.out" 2>&1
  echo $? >"$tmp/$name.status"
}
# Command folders for the user rows: every command of this machine but
# sudo; a dpkg-query that reports ninja-build (a package of the build) as
# not installed; a sudo that refuses.
make_user_paths() {
  [[ -d $tmp/nosudo ]] && return
  mkdir -p "$tmp/nosudo" "$tmp/fakebin" "$tmp/refusing"
  local f n
  for f in /usr/local/sbin/* /usr/local/bin/* /usr/sbin/* /usr/bin/* /sbin/* /bin/*; do
    n=${f##*/}
    [[ $n == sudo || -e $tmp/nosudo/$n || -L $tmp/nosudo/$n ]] && continue
    ln -s "$f" "$tmp/nosudo/$n"
  done
  printf '%s\n' '#!/bin/bash' 'for a; do last=$a; done' \
    'if [[ $last == ninja-build ]]; then printf not-installed; exit 0; fi' \
    "exec $(command -v dpkg-query) \"\$@\"" >"$tmp/fakebin/dpkg-query"
  printf '%s\n' '#!/bin/sh' "echo \"\$*\" >>'$tmp/sudo_asked'" \
    'echo "sudo: a password is required" >&2' 'exit 1' >"$tmp/refusing/sudo"
  chmod 755 "$tmp/fakebin/dpkg-query" "$tmp/refusing/sudo" "$tmp/nosudo" "$tmp/fakebin" "$tmp/refusing"
  : >"$tmp/sudo_asked"
  chmod 666 "$tmp/sudo_asked"
}
status_is() {  # NAME STATUS
  [[ $(cat "$tmp/$1.status") == "$2" ]] || { fail "$1: status $(cat "$tmp/$1.status"), expected $2"; tail -n 20 "$tmp/$1.out"; return 1; }
}
# translated NAME [LOG]: ran translated, without the version warning (the
# program's report is in LOG for interactive runs, else in the output).
translated() {
  local name=$1 log=${2:-$tmp/$1.out}
  status_is "$name" 0 || return
  grep -Eq "recompiled entries: [1-9]" "$log" || fail "$name: no bank function ran"
  if grep -q "not the ROM this build was recompiled from" "$log"; then fail "$name: version warning"; fi
}
compiled_nothing() {  # NAME
  if grep -Eq "Translating|Generating the game config|Building CXX|Linking" "$tmp/$1.log"; then
    fail "$1: translated or compiled again:"; grep -E "Translating|Generating the game config|Building CXX|Linking" "$tmp/$1.log"
  fi
}
# quiet NAME: the output holds none of the set-up's or the build's lines,
# and no line of the run command at all; the log holds the set-up's.
quiet() {
  if grep -Eq "^(run|deps):|Built target|^-- |^\[" "$tmp/$1.out"; then
    fail "$1: not a quiet start:"; grep -E "^(run|deps):|Built target|^-- |^\[" "$tmp/$1.out" | head -n 5
  fi
  grep -q "^deps: " "$tmp/$1.log" || fail "$1: the set-up's lines are not in the log"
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
  quiet second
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
' "$1" "$tmp/held" "${locks[@]}" &
    wait_for 20 test -e "$tmp/held"
  }
  local lib=$repo/scripts/deps_lib.sh started
  # Run by another user than root, the package manager's own lock files
  # cannot be taken: files of the row's own stand for them.
  local locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock)
  if [[ $(id -u) != 0 ]]; then
    locks=("$tmp/lock-frontend" "$tmp/lock" "$tmp/lists-lock")
    export QUILLMOOR_APT_LOCK_FILES="${locks[*]}"
  fi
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
  unset QUILLMOOR_APT_LOCK_FILES
}

row_truncated_chr() {
  head -c $(($(stat -c %s "$standin") - 100)) "$standin" >"$tmp/cut.nes"
  "$build/tools/quillmoor-xlat" --description "$repo/game/quillmoor.desc" --rom "$tmp/cut.nes" --check >"$tmp/cut_check.out" 2>&1
  [[ $? != 0 ]] || fail "truncated: the tool's check accepted it"
  grep -q "$tmp/cut.nes is truncated" "$tmp/cut_check.out" || fail "truncated: not the loader's message: $(cat "$tmp/cut_check.out")"
  run cut --headless --frames 30 "$tmp/cut.nes"
  refused_in_one_line cut "$tmp/cut.nes is truncated"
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
  grep -q "Generating the game config" "$tmp/steady5.log" || fail "steady5: the changed trace was not taken in"
  if grep -Eq "Building CXX|Linking" "$tmp/steady5.log"; then fail "steady5: compiled although no generated file changed"; fi
}

row_other_rom() {
  run other --headless --frames 30 "$other"
  status_is other 0
  # One line, the program's: the build has no translated code, so it names
  # no CRC-32 it would expect.
  [[ $(grep -c "not the supported release\|not the ROM this build" "$tmp/other.out") == 1 ]] ||
    { fail "other: not one line about the version"; cat "$tmp/other.out"; }
  grep -qF "warning: $other is not the supported release of the game (PRG CRC32 " "$tmp/other.out" ||
    fail "other: not the program's line: $(grep -i "supported\|recompiled" "$tmp/other.out")"
  if grep -q "expected 00000000" "$tmp/other.out"; then fail "other: an expected CRC that names no release"; fi
  grep -Eq "interpreted blocks: [1-9]" "$tmp/other.out" || fail "other: did not run in the interpreter"
  rm -f "$data/quillmoor.nes"
  run none --headless --frames 30
  status_is none 1
  grep -q "^error: ROM not found" "$tmp/none.out" || fail "none: not the program's message"
  if grep -q "^run:" "$tmp/none.out"; then fail "none: a line of the run command besides the program's"; fi
}

# refused_in_one_line NAME MESSAGE: status 1, and the output is the one
# line "run: error: MESSAGE" (the program was not started).
refused_in_one_line() {
  local name=$1 message=$2
  status_is "$name" 1 || return
  [[ $(cat "$tmp/$name.out") == "run: error: $message" ]] ||
    { fail "$name: not the one line 'run: error: $message':"; cat "$tmp/$name.out"; }
}

row_user_no_sudo() {
  make_user_paths
  user_folder "$tmp/ubuild1"
  run_as_user user_no_sudo "$tmp/ubuild1" "$tmp/fakebin:$tmp/nosudo" --headless "$user_standin"
  status_is user_no_sudo 1
  grep -qF "There is no sudo here: install them as root (su -c 'apt-get update && apt-get install -y --no-install-recommends ninja-build')" "$tmp/user_no_sudo.out" ||
    { fail "user_no_sudo: no root command"; cat "$tmp/user_no_sudo.out"; }
  grep -q "not installed: ninja-build\." "$tmp/user_no_sudo.out" || fail "user_no_sudo: the package is not named"
  if grep -q "libgtest-dev\|xdotool" "$tmp/user_no_sudo.out"; then fail "user_no_sudo: a package of the tests is asked for"; fi
  [[ ! -e $tmp/ubuild1/CMakeCache.txt ]] || fail "user_no_sudo: something was built"
}

row_user_sudo_refuses() {
  make_user_paths
  user_folder "$tmp/ubuild2"
  : >"$tmp/sudo_asked"
  run_as_user user_sudo "$tmp/ubuild2" "$tmp/fakebin:$tmp/refusing:$tmp/nosudo" --headless "$user_standin"
  status_is user_sudo 1
  [[ $(grep -c "^deps: installing with sudo the packages the build needs, which are missing (sudo may ask for your password): ninja-build$" "$tmp/user_sudo.out") == 1 ]] ||
    { fail "user_sudo: no one line of what sudo installs and why"; cat "$tmp/user_sudo.out"; }
  grep -q "sudo: a password is required" "$tmp/user_sudo.out" || fail "user_sudo: sudo's refusal is not shown"
  grep -qF "sudo did not install the packages; install them as root (apt-get update && apt-get install -y --no-install-recommends ninja-build), then run this again" "$tmp/user_sudo.out" ||
    fail "user_sudo: no root command"
  grep -q "apt-get" "$tmp/sudo_asked" || fail "user_sudo: sudo was not asked"
  [[ ! -e $tmp/ubuild2/CMakeCache.txt ]] || fail "user_sudo: something was built"
}

row_foreign_tree() {
  # A tree that root made, and a tree of the user's with root's lock in it
  # (a start as root made the lock). Run by another user than root, the
  # tree is a folder of the system.
  local foreign=$tmp/rootbuild
  mkdir -p "$foreign" && touch "$foreign/.run.lock"
  [[ $(id -u) == 0 ]] || foreign=/usr/share/doc
  run_as_user foreign1 "$foreign" "$PATH" --headless "$user_standin"
  status_is foreign1 1
  grep -qF "run: error: $foreign belongs to root, not to you" "$tmp/foreign1.out" ||
    { fail "foreign1: the tree is not named"; cat "$tmp/foreign1.out"; }
  grep -qF "chown -R" "$tmp/foreign1.out" || fail "foreign1: no fix"
  if [[ -e $foreign/run.log ]]; then fail "foreign1: the run wrote into the tree"; fi
  [[ $(id -u) == 0 ]] || return 0
  user_folder "$tmp/ubuild3"
  touch "$tmp/ubuild3/.run.lock"
  run_as_user foreign2 "$tmp/ubuild3" "$PATH" --headless "$user_standin"
  status_is foreign2 1
  grep -qF "run: error: $tmp/ubuild3/.run.lock belongs to root" "$tmp/foreign2.out" ||
    { fail "foreign2: the lock is not named"; cat "$tmp/foreign2.out"; }
  # Through sudo: the packages as root (all there), then the run as the
  # user who called sudo, who meets root's tree as above.
  local name
  name=$(getent passwd "$user_uid" | cut -d: -f1)
  if [[ -z $name ]]; then
    fail "foreign3: the user $user_uid has no account, which a run through sudo needs"
    return
  fi
  SUDO_UID=$user_uid SUDO_GID=$user_uid SUDO_USER=$name QUILLMOOR_BUILD_DIR=$foreign \
    bash "$user_repo/scripts/run.sh" --headless "$user_standin" >"$tmp/foreign3.out" 2>&1
  echo $? >"$tmp/foreign3.status"
  status_is foreign3 1
  grep -qF "run: error: $foreign belongs to root, not to you ($name)" "$tmp/foreign3.out" ||
    { fail "foreign3: not run as the user who called sudo"; cat "$tmp/foreign3.out"; }
}

# run_unreadable NAME FILE ARGS...: the run command on this tree with FILE
# unreadable to the player: a copy that another user made, mode 600. Root
# reads any file, so run by root the command goes without the rights that
# let it.
run_unreadable() {
  local name=$1 file=$2
  shift 2
  if [[ $(id -u) == 0 ]]; then
    chown "$user_uid" "$file"
    chmod 600 "$file"
    QUILLMOOR_BUILD_DIR=$build setpriv --inh-caps=-dac_override,-dac_read_search \
      --bounding-set=-dac_override,-dac_read_search bash "$repo/scripts/run.sh" "$@" \
      >"$tmp/$name.out" 2>&1
    echo $? >"$tmp/$name.status"
  else
    chmod 000 "$file"
    run "$name" "$@"
  fi
  chown 0 "$file" 2>/dev/null
  chmod 644 "$file"
}

row_unreadable_rom() {
  cp "$standin" "$data/quillmoor.nes"
  run_unreadable unreadable "$data/quillmoor.nes" --headless --frames 30
  refused_in_one_line unreadable "can't read the remembered ROM $data/quillmoor.nes: Permission denied"
  rm -f "$data/quillmoor.nes"
}

row_unusable_roms() {
  : >"$tmp/empty.nes"
  printf 'PK\003\004\024\000\000\000\010\000' >"$tmp/game.zip"
  cat "$standin" >>"$tmp/game.zip"
  cp "$standin" "$tmp/locked.nes"
  run empty --headless --frames 30 "$tmp/empty.nes"
  refused_in_one_line empty "$tmp/empty.nes is not an iNES ROM"
  run zip --headless --frames 30 "$tmp/game.zip"
  refused_in_one_line zip "$tmp/game.zip is not an iNES ROM"
  compiled_nothing zip
  run_unreadable locked "$tmp/locked.nes" --headless --frames 30 "$tmp/locked.nes"
  refused_in_one_line locked "cannot open $tmp/locked.nes"
}

all_rows=(first_run second_start other_folder next_to_program odd_paths two_starts trace_at_rom
          apt_lock truncated_chr trace_no_change other_rom user_no_sudo user_sudo_refuses
          foreign_tree unreadable_rom unusable_roms)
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
