#!/usr/bin/env bash
# Runs a Windows program under wine: the cross build's test runner
# (CMAKE_CROSSCOMPILING_EMULATOR) and scripts/windows-test.sh use it.
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
# WINEPREFIX must name the wine prefix to use (scripts/windows-test.sh makes
# one in a temporary folder); wine's own diagnostics are off unless WINEDEBUG
# is set.
set -euo pipefail
if [[ -z ${WINEPREFIX:-} ]]; then
  echo "wine-run.sh: set WINEPREFIX to a wine prefix (e.g. WINEPREFIX=\$(mktemp -d))" >&2
  exit 125
fi
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
# No window for the first start of a new prefix, and no Mono or Gecko
# installer prompts.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [[ -x /usr/lib/wine/wine64 ]]; then
  exec /usr/lib/wine/wine64 "$@"
fi
exec wine "$@"
