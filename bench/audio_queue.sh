#!/usr/bin/env bash
# Measures drop-outs of the sound (a measurement, not a test). The late
# tone fixture (a second of silence for the start-up, then a steady 440 Hz
# pulse) plays through the real program with SDL's disk audio driver and
# offscreen video, with 0, 2 and 4 busy processes beside it, on three
# devices: the disk driver as it paces itself (it sleeps a whole number of
# milliseconds per 1024-sample chunk and oversleeps with the machine's
# timers and load, so it runs a few per cent off real time, and slows down
# with the program under load), the disk driver held to a fixed 48000 Hz
# clock as a sound card's, and the held clock: program and device on the
# probe's own clock, which moves only while both wait, so the program's
# work takes no time and the load changes nothing (both by the preload
# library tests/e2e/audio_probe.c). The two clocks of the probe can run
# the device some parts per million fast or slow. For each run it prints:
# - the runs of more than 8 exact zero samples inside the tone (drop-outs:
#   the device found the stream empty), their total and longest length
#   and where the first ones are;
# - the depth of the audio queue in ms after each frame's samples and just
#   before them (when the next frame begins), during the tone: min / 5th
#   percentile / median / max;
# - the frames of the tone presented more than 25 ms apart, and how far
#   the program fell behind real time during the tone: a late frame is not
#   made up, so that much sound is missing from the queue for good;
# - the range of the stream's frequency ratio the program set during the
#   tone, in parts per million off 1, and how many times it set one.
#
# usage: bench/audio_queue.sh [BUILD_DIR] [SECONDS] [STALL_MS]
#   BUILD_DIR  default build; needs quillmoor, fixtures/app_tone_late.nes
#              and tests/e2e/audio_probe.so there (cmake --build BUILD_DIR
#              --target quillmoor fixtures audio_probe)
#   SECONDS    length of the tone in each run, default 5
#   STALL_MS   also hold the program back this long once a second at the
#              start of a frame's sound queueing (default 0: no stall)
#   BUSY       environment: the loads to measure, default "0 2 4"
#   DEVICES    environment: devices among "own clock held", default all
#   RATES      environment: the device's rate off the program's clock in
#              parts per million for "clock" and "held" (positive: fast),
#              default "0"; for example "5000 -5000 100 0"
#   QUILLMOOR  environment: another program to measure with the same
#              probe and fixture (for example a build before a change)
#   KEEP       environment: a folder that receives each run's sound and
#              probe log (DEVICE-busyN.raw, DEVICE-busyN.log)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-5}
stall=${3:-0}
bin=${QUILLMOOR:-$build/quillmoor}
rom=$build/fixtures/app_tone_late.nes
probe=$build/tests/e2e/audio_probe.so
for f in "$bin" "$rom" "$probe"; do
  [[ -e $f ]] || { echo "missing $f: build quillmoor, fixtures and audio_probe first" >&2; exit 2; }
done
tmp=$(mktemp -d)
busy_pids=()
stop_busy() {
  local pid
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy_pids=()
}
trap 'stop_busy; rm -rf "$tmp"' EXIT

export HOME=$tmp/home
data=$HOME/.local/share/quillmoor-recomp/quillmoor
mkdir -p "$data"
frames=$(( 60 + seconds * 60 + 12 ))  # the silent second, then the tone

# The left channel of the device's 16-bit stereo (both channels are equal).
zero_runs() {
  od -An -v -td2 -w4 "$1" | awk '
    { s[NR] = $1 }
    END {
      # Inside the tone: from the first loud sample after the last half
      # second without one (the silent second; the power-on click of the
      # sound unit comes before it) to the last loud sample.
      for (i = 1; i <= NR; i++) {
        if (s[i] < 100 && s[i] > -100) { quiet++; continue }
        if (quiet >= 24000) first = i
        quiet = 0; last = i
      }
      for (i = first; i <= last; i++) {
        if (s[i] == 0) { run++; continue }
        if (run > 8) {
          runs++; zeros += run; if (run > longest) longest = run
          if (runs <= 6) at = at sprintf(" %.2f", (i - run - first) / 48000)
        }
        run = 0
      }
      printf "zero runs %d (%.1f ms in all, longest %.1f ms) in %.2f s of tone%s",
             runs, zeros / 48, longest / 48, (last - first) / 48000,
             runs ? "; at" at (runs > 6 ? " ..." : "") " s" : ""
    }'
}

queue_figures() {
  awk '
    function stats(v, n,    i, j, t) {
      for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
      return sprintf("%.1f / %.1f / %.1f / %.1f", v[1], v[int(n * 0.05) + 1], v[int(n / 2) + 1], v[n])
    }
    # From the 60th frame on: the tone.
    $1 == "after" && nb >= 60 { a[++na] = $3 / 96; if ($3 > 24000) clears++ }
    $1 == "before" {
      if (++nb >= 60) b[nb - 59] = $3 / 96
      if (nb > 60 && $2 - last > 25000000) late++
      if (nb == 60) t60 = $2
      last = $2
    }
    $1 == "ratio" && nb >= 60 {
      if (!nr++ || $3 < rmin) rmin = $3
      if (nr == 1 || $3 > rmax) rmax = $3
    }
    END {
      printf "queue ms after a frame %s, before a frame %s (min / 5%% / median / max)\n", stats(a, na), stats(b, nb - 59)
      printf "        frames > 25 ms apart %d, behind real time by %.0f ms in the tone, 24000-byte clears %d\n",
             late, (last - t60) / 1e6 - (nb - 60) * 1000 / 60.0988, clears + 0
      if (nr) printf "        ratio %+d .. %+d ppm (%d settings)", rmin, rmax, nr
      else printf "        ratio not set"
    }' "$1"
}

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), ${seconds} s of tone per run," \
     "stall ${stall} ms once a second; $bin"
for device in ${DEVICES:-own clock held}; do
  rates=(0)
  case $device in
    own)
      echo "device: the disk driver's own pacing"
      clock=() ;;
    clock)
      clock=(AUDIO_PROBE_CLOCK=1 SDL_AUDIO_DISK_TIMESCALE=0)
      read -ra rates <<<"${RATES:-0}" ;;
    held)
      clock=(AUDIO_PROBE_CLOCK=own SDL_AUDIO_DISK_TIMESCALE=0)
      read -ra rates <<<"${RATES:-0}" ;;
    *) echo "unknown device $device" >&2; exit 2 ;;
  esac
  for rate in "${rates[@]}"; do
  case $device in
    clock) echo "device: fixed 48000 Hz clock, $rate ppm" ;;
    held) echo "device: held clock, $rate ppm" ;;
  esac
  for load in ${BUSY:-0 2 4}; do
    for _ in $(seq "$load"); do
      bash -c 'while :; do :; done' &
      busy_pids+=($!)
    done
    printf 'fullscreen=0\nvolume=80\nframe_interp=0\n' >"$data/settings.ini"
    env "${clock[@]}" AUDIO_PROBE_DEVICE_PPM="$rate" SDL_VIDEO_DRIVER=offscreen SDL_AUDIO_DRIVER=disk \
      SDL_AUDIO_DISK_OUTPUT_FILE="$tmp/out.raw" AUDIO_PROBE_FILE="$tmp/probe.log" \
      AUDIO_PROBE_STALL_MS="$stall" LD_PRELOAD="$probe" "$bin" --frames "$frames" "$rom" 2>/dev/null
    stop_busy
    name=$device-busy$load
    [[ $device == own ]] || name=$device$rate-busy$load
    if [[ -n ${KEEP:-} ]]; then
      mkdir -p "$KEEP"
      cp "$tmp/out.raw" "$KEEP/$name.raw"
      cp "$tmp/probe.log" "$KEEP/$name.log"
    fi
    echo "  busy $load: $(zero_runs "$tmp/out.raw")"
    echo "        $(queue_figures "$tmp/probe.log")"
  done
  done
done
