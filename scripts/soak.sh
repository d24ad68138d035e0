#!/usr/bin/env bash
# Soak run: the program headless for many frames, its resident memory
# sampled over time. Fails when the program does not end normally, when
# anything on its standard error looks like a sanitizer report, or when its
# memory after the first second grows by more than the allowed amount.
#
#   scripts/soak.sh --program BUILD/quillmoor --rom FILE [--frames N]
#                   [--allow-kib K] [--samples FILE]
#
# Defaults: 100000 frames, 1024 KiB of growth allowed. Build the program
# with the sanitizers (the second tree of scripts/test.sh) for the full run.
set -euo pipefail

program= rom= frames=100000 allow_kib=1024 samples=
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=$2; shift 2 ;;
    --rom) rom=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --allow-kib) allow_kib=$2; shift 2 ;;
    --samples) samples=$2; shift 2 ;;
    *) echo "soak: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$program" ] || [ -z "$rom" ]; then
  echo "usage: soak.sh --program FILE --rom FILE [--frames N] [--allow-kib K] [--samples FILE]" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: "${ASAN_OPTIONS:=abort_on_error=1:detect_leaks=1}"
: "${UBSAN_OPTIONS:=print_stacktrace=1:halt_on_error=1}"
export ASAN_OPTIONS UBSAN_OPTIONS

start=$(date +%s.%N)
"$program" --headless --no-audio --frames "$frames" "$rom" >"$work/out" 2>"$work/err" &
pid=$!
# One sample every 0.2 s: seconds since the start and VmRSS in KiB.
: >"$work/rss"
while kill -0 "$pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
  now=$(date +%s.%N)
  [ -n "$rss" ] && awk -v a="$now" -v b="$start" -v r="$rss" 'BEGIN { printf "%.3f %s\n", a - b, r }' >>"$work/rss"
  sleep 0.2
done
status=0
wait "$pid" || status=$?
end=$(date +%s.%N)
[ -n "$samples" ] && cp "$work/rss" "$samples"

fail=0
if [ "$status" -ne 0 ]; then
  echo "soak: the program ended with status $status" >&2
  fail=1
fi
if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: (Address|Undefined|Leak)' "$work/err"; then
  echo "soak: sanitizer report:" >&2
  fail=1
fi
if [ "$fail" -ne 0 ]; then
  tail -n 60 "$work/err" >&2
  exit 1
fi
if ! grep -q "^frames: $frames," "$work/err"; then
  echo "soak: the run did not reach $frames frames:" >&2
  tail -n 20 "$work/err" >&2
  exit 1
fi

seconds=$(awk -v a="$end" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
# The baseline is the first sample at one second or later; growth is the
# largest sample after it less the baseline. The last second is left out:
# the program's shut-down is in it, and under the sanitizers so is the leak
# check at exit, which takes memory of its own (a leak shows up as a report).
last_judged=$(awk -v a="$end" -v b="$start" 'BEGIN { printf "%.3f", a - b - 1.0 }')
read -r base peak last count < <(awk -v to="$last_judged" '$1 >= 1.0 && $1 <= to { if (!n) b = $2; if ($2 > p) p = $2; l = $2; n++ }
  END { print (n ? b : 0), (n ? p : 0), (n ? l : 0), n + 0 }' "$work/rss")
awk -v f="$frames" -v s="$seconds" 'BEGIN { printf "soak: %d frames in %.1f s (%.0f frames/s)\n", f, s, f / s }'
if [ "$count" -lt 2 ]; then
  echo "soak: the run was too short to judge memory growth between its first and last second"
  exit 0
fi
growth=$((peak - base))
echo "soak: resident memory at 1 s $base KiB, largest after $peak KiB, a second before the end $last KiB," \
     "growth $growth KiB ($count samples, $allow_kib KiB allowed)"
if [ "$growth" -gt "$allow_kib" ]; then
  echo "soak: memory grew after the first second" >&2
  exit 1
fi
