#!/usr/bin/env bash
# ui_xvfb.sh [--screen WxHxD] COMMAND...: runs COMMAND on a private Xvfb
# display that the server picks itself (so parallel tests never share or
# race for one), and stops the server afterwards. The exit status is
# COMMAND's. The screen is 1280x1024x24 unless --screen says otherwise.
set -u
screen=1280x1024x24
if [[ ${1-} == --screen ]]; then
  screen=$2
  shift 2
fi
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [[ -s $tmp/display ]] && break
  sleep 0.05
done
if [[ ! -s $tmp/display ]]; then
  echo "Xvfb did not start:" >&2
  cat "$tmp/xvfb.log" >&2
  kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
  exit 1
fi
export DISPLAY=":$(head -n 1 "$tmp/display")"
"$@"
status=$?
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null
rm -rf "$tmp"
exit "$status"
