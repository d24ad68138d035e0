#!/usr/bin/env bash
# Measures the program's frame pacing in an interactive run under Xvfb (a
# measurement, not a test): the times of SDL_RenderPresent are recorded by
# a preload library while the fixture ROM runs for 60 + 600 frames, once
# without and once with frame interpolation. Prints how long the 600 frames
# after the first 60 took in frame periods (the target is 600 within 2 %)
# and how many pictures were presented per frame (1, and 2 with
# interpolation); then the same for "--region pal" (50.007 frames per
# second).
#
# usage: tests/e2e/pacing.sh [BUILD_DIR]   (default: build; needs quillmoor
#        and fixtures/app_input.nes there, Xvfb, and a C compiler)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin=$build/quillmoor rom=$build/fixtures/app_input.nes
[[ -x $bin && -f $rom ]] || { echo "build quillmoor and the fixtures first" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
xvfb_pid=
trap '[[ -n $xvfb_pid ]] && kill $xvfb_pid 2>/dev/null; rm -rf "$tmp"' EXIT

cc -O2 -shared -fPIC -o "$tmp/present_probe.so" "$here/present_probe.c" -ldl
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 600); do [[ -s $tmp/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$tmp/display")" SDL_AUDIO_DRIVER=dummy HOME=$tmp/home
data=$HOME/.local/share/quillmoor-recomp/quillmoor
mkdir -p "$data"

# measure INTERP PERIOD_NS [OPTIONS...]
measure() {
  local interp=$1 period_ns=$2
  shift 2
  printf 'fullscreen=0\nbezel=2\nframe_interp=%d\n' "$interp" >"$data/settings.ini"
  PRESENT_PROBE_FILE=$tmp/presents.txt LD_PRELOAD=$tmp/present_probe.so \
    "$bin" --frames 660 "$@" "$rom" 2>/dev/null
  awk -v period="$period_ns" -v interp="$interp" -v label="$*" '
    { t[NR] = $1 }
    END {
      per = NR / 660
      # The present that ends frame 60 and the one that ends frame 660.
      k = interp ? 2 : 1
      a = t[NR - 600 * k]; b = t[NR]
      span = (b - a) / period
      printf "%sframe interpolation %s: %d presents for 660 frames (%.2f per frame); " \
             "frames 61-660 took %.2f frame periods (%+.2f %%)\n",
             label ? label ", " : "", interp ? "on " : "off", NR, per, span, (span / 600 - 1) * 100
    }' "$tmp/presents.txt"
}
measure 0 16639267                # NTSC: 1 s / 60.0988, in whole nanoseconds
measure 1 16639267
measure 0 19997200 --region pal    # PAL: 1 s / 50.007
measure 1 19997200 --region pal
