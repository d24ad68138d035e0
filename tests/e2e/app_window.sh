#!/usr/bin/env bash
# The program in a real window under Xvfb, driven with xdotool, with HOME
# (and so the data folder) in a temporary directory:
#   1. a fixture ROM plays; the picture is centred and scaled with black
#      bars (the "Black bars" background); a held key reaches the game; F12 writes a screenshot; F5 and F9
#      save and load slot 1 with their toasts; the quit event ends the run
#      normally and settings.ini is written;
#   2. without a ROM the welcome screen shows, and a good ROM copied into
#      the data folder as quillmoor.nes starts the game.
# Screenshots of the X display are left in SHOT_DIR.
#
# usage: app_window.sh QUILLMOOR FIXTURE_ROM FORGE_TOOL SHOT_DIR
# Exit status 77 (skipped) only when Xvfb or the X tools are missing, and
# then 1 in CI (CI=true): there a window test that cannot run fails.
set -euo pipefail

bin=$1 rom=$2 forge=$3 shots=$4
for tool in Xvfb xdotool import convert; do
  if ! command -v "$tool" >/dev/null; then
    if [[ ${CI:-} == true ]]; then
      echo "FAIL: $tool is not installed (in CI a window test that cannot run fails)"
      exit 1
    fi
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
mkdir -p "$shots"

tmp=$(mktemp -d)
xvfb_pid= app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill -KILL "$app_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for log in "$tmp"/home*/.local/share/quillmoor-recomp/quillmoor/quillmoor.log; do
    [[ -f $log ]] && { echo "--- $log"; cat "$log"; }
  done
  exit 1
}

# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds.
wait_for() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# A display of its own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
wait_for 60 test -s "$tmp/display" || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
export DISPLAY=":$(head -n1 "$tmp/display")"
export SDL_AUDIO_DRIVER=dummy
unset XDG_DATA_HOME APPIMAGE
# In a sanitizer build the leak check at exit would report the graphics
# libraries that SDL has unloaded by then (their frames cannot be named).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# pixel X Y: the colour of the X display at (X, Y) as "R,G,B".
# A capture that hangs behind the program's own X requests is ended, and the
# caller's poll tries again.
# The capture is a PPM, which ImageMagick writes and reads in a fraction of
# the CPU time a PNG takes; keep NAME turns the last one into a PNG to look at.
grab() { timeout -k 2 20 import -window root -depth 8 "$tmp/root.ppm" 2>/dev/null; }
keep() { convert "$tmp/root.ppm" "png:$shots/$1"; }
pixel() { convert "$tmp/root.ppm" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
pixel_is() { grab && [[ $(pixel "$1" "$2") == "$3" ]]; }
# region_black X0 Y0 X1 Y1: every pixel of the rectangle is black.
region_black() {
  grab
  [[ $(convert "$tmp/root.ppm" -crop "$(($3 - $1))x$(($4 - $2))+$1+$2" -format '%[fx:maxima.r+maxima.g+maxima.b]' info:) == 0 ]]
}
region_not_black() { ! region_black "$@"; }
log_has() { grep -qF -- "$2" "$1" 2>/dev/null; }

BLACK=0,0,0 RED=199,46,0 BLUE=83,174,255 GREEN=67,246,17 ORANGE=250,158,0

# ------------------------------------------------------------- the game ---
export HOME=$tmp/home1
data=$HOME/.local/share/quillmoor-recomp/quillmoor
mkdir -p "$data" "$tmp/work1"
# A window rather than fullscreen (Xvfb has no window manager to make
# one), and black bars around the picture.
printf 'fullscreen=0\nbezel=2\n' >"$data/settings.ini"
(cd "$tmp/work1" && exec "$bin" "$rom") &
app_pid=$!
find_window() { wid=$(xdotool search --name '^Quillmoor$' 2>/dev/null | head -n1) && [[ -n $wid ]]; }
wait_for 60 find_window || fail "no window"
wait_for 60 log_has "$data/quillmoor.log" "ROM: $rom" || fail "the ROM was not loaded"

# 768x720 at scale 3; moved to the corner and made 1000x600, the picture
# is 640x600 at x = 180.
# The bars around it are black (checked on the same grab).
placed() {
  grab && [[ $(pixel 185 300) == "$RED" && $(pixel 815 300) == "$RED" &&
    $(pixel 500 597) == "$RED" && $(pixel 500 100) == "$BLUE" && $(pixel 500 300) == "$GREEN" ]] &&
    bars_black
}
bars_black() {
  [[ $(convert "$tmp/root.ppm" \( -clone 0 -crop 179x600+0+0 \) \( -clone 0 -crop 179x600+821+0 \) \
    -delete 0 -format '%[fx:maxima.r+maxima.g+maxima.b]' info: | tr -d '\n') == 00 ]]
}
# The window found first may be one that SDL replaces while it sets up the
# renderer; a move that meets a window gone is tried again on the one found
# now, and the move is repeated while the picture is not yet where it goes.
place_window() { find_window && xdotool windowmove "$wid" 0 0 windowsize "$wid" 1000 600 2>/dev/null; }
wait_for 30 place_window || fail "the window could not be moved"
tries=0
placed_or_place_again() {
  placed && return 0
  ((++tries % 20 == 0)) && place_window
  return 1
}
wait_for 30 placed_or_place_again || { keep window_misplaced.png; fail "picture not centred and scaled with black bars"; }
keep window_game.png

xdotool windowfocus --sync "$wid"
xdotool keydown x
wait_for 30 pixel_is 500 100 "$ORANGE" || { xdotool keyup x; fail "the held key did not reach the game"; }
xdotool keyup x
wait_for 30 pixel_is 500 100 "$BLUE" || fail "the released key still held"

xdotool key F12
shot_done() { compgen -G "$tmp/work1/screenshot-*.bmp" >/dev/null; }
wait_for 30 shot_done || fail "F12 wrote no screenshot"
shot=$(compgen -G "$tmp/work1/screenshot-*.bmp" | head -n1)
[[ $(identify -format '%wx%h' "$shot") == 256x240 ]] || fail "screenshot size"
[[ $(convert "$shot" -format '%[fx:int(255*p{3,3}.r)],%[fx:int(255*p{3,3}.g)],%[fx:int(255*p{3,3}.b)]' info:) == "$RED" ]] ||
  fail "screenshot colours"

# The toast sits in the bottom-left corner, inside the left bar.
region_black 0 520 179 600 || fail "bottom-left corner not black before the save"
xdotool key F5
wait_for 30 test -s "$data/state1.sav" || fail "F5 saved nothing"
wait_for 30 region_not_black 0 520 179 600 || fail "no toast after F5"
keep window_saved.png
wait_for 30 region_black 0 520 179 600 || fail "the toast did not go away"
xdotool key F9
wait_for 30 region_not_black 0 520 179 600 || fail "no toast after F9"
keep window_loaded.png

kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=
((status == 0)) || fail "exit status $status"
log_has "$data/quillmoor.log" "quit requested by the system (SDL_EVENT_QUIT) at frame" || fail "no quit line"
log_has "$data/quillmoor.log" "exiting normally" || fail "no normal exit"
keys=$(cut -d= -f1 "$data/settings.ini" | tr '\n' ' ')
want="volume integer_scale filter remove_slowdown frame_interp no_flicker state_slot bezel bezel_fit quick_skip fullscreen cheat.invincible cheat.infinite_lives cheat.infinite_gas cheat.stage_select "
[[ $keys == "$want" ]] || fail "settings.ini keys: $keys"
grep -qx 'fullscreen=0' "$data/settings.ini" && grep -qx 'bezel=2' "$data/settings.ini" ||
  fail "settings.ini lost the settings it was started with"

# ------------------------------------------------------ the welcome screen ---
export HOME=$tmp/home2
data=$HOME/.local/share/quillmoor-recomp/quillmoor
mkdir -p "$data" "$tmp/work2"
printf 'fullscreen=0\n' >"$data/settings.ini"
"$forge" "$rom" "$tmp/good.nes" || fail "could not make a ROM that passes the version check"
(cd "$tmp/work2" && exec "$bin") &
app_pid=$!
wait_for 60 find_window || fail "no welcome window"
move_window() { find_window && xdotool windowmove "$wid" 0 0 2>/dev/null; }
wait_for 30 move_window || fail "the welcome window could not be moved"
tries=0
welcome_drawn() {
  grab && [[ $(pixel 5 5) == 16,12,32 ]] && region_not_black 100 200 668 520 && return 0
  ((++tries % 20 == 0)) && move_window
  return 1
}
wait_for 60 welcome_drawn || fail "no welcome screen"
keep window_welcome.png
cp "$tmp/good.nes" "$data/quillmoor.nes"
wait_for 60 log_has "$data/quillmoor.log" "ROM: ${data}/quillmoor.nes" || fail "the copied ROM did not start"
wait_for 30 pixel_is 384 100 "$BLUE" || fail "the game picture did not appear"
keep window_started.png
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=
((status == 0)) || fail "exit status $status after the welcome screen"

echo "1 passed, 0 failed"
