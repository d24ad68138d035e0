#!/usr/bin/env bash
# Runs a Windows program under wine: the cross build's test runner
# (CMAKE_CROSSCOMPILING_EMULATOR) and the Windows checks use it.
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
# WINEPREFIX must name the wine prefix to use (the Windows checks make one
# in the build tree, tests/windows/windows_checks/prefix); wine's own
# diagnostics are off unless WINEDEBUG is set.
set -euo pipefail
if [[ -z ${WINEPREFIX:-} ]]; then
  echo "wine-run.sh: set WINEPREFIX to a wine prefix (e.g. WINEPREFIX=\$(mktemp -d))" >&2
  exit 125
fi
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
# No XInput: this wine's xinput1_4 keeps a thread of its own running in the
# DLL after SDL_Quit has unloaded it, and on a loaded machine that thread
# now and then faults at exit ("Unhandled page fault on execute access"),
# after the program has ended well; wine has no gamepads to offer here.
export SDL_XINPUT_ENABLED=${SDL_XINPUT_ENABLED:-0}
# No window for the first start of a new prefix, and no Mono or Gecko
# installer prompts.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [[ -x /usr/lib/wine/wine64 ]]; then
  exec /usr/lib/wine/wine64 "$@"
fi
exec wine "$@"
