#!/usr/bin/env bash
# Builds Quillmoor into build/ and runs it: scripts/run.sh [options] [rom.nes]
# (the program's own options; without a ROM the remembered one is used, or
# the welcome screen asks for it). Meant for a fresh Debian 12 machine, as
# root: installs what the build needs first; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/deps.sh "$root/build" >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build -j"$(nproc)" --target quillmoor >&2
exec "$root/build/quillmoor" "$@"
