#!/usr/bin/env bash
# Builds the 64-bit Windows program with MinGW-w64 (build/windows) and
# checks it under wine, in a wine prefix in a temporary folder:
#   - the runtime's test programs and the Windows paths test, cross-compiled;
#   - quillmoor.exe itself: a windowed program with its icon and manifest
#     that needs no DLL but SDL3.dll beside it;
#   - headless runs compared with the Linux build byte for byte: the usage
#     text, the exit codes and messages, the RAM log and screenshot of
#     fixture ROMs, and save states written by either build loaded by the
#     other;
#   - Windows paths: ROM, RAM-log and state paths with backslashes and
#     non-ASCII characters, and an interactive run (SDL's offscreen video)
#     whose log and settings.ini go to the data folder under AppData.
# The program's standard error is redirected to files: wine hands a
# redirected file to a windowed program as its standard error.
#
# Usage: scripts/windows-test.sh [--linux-build DIR] [--windows-build DIR]
#   (defaults: build and build/windows). The Linux build supplies the
#   translating tool, the fixture ROMs and the runs to compare with; it is
#   configured and built here when it is not there yet. Installs the cross
#   compilers and wine when they are missing (as root, through
#   scripts/deps.sh --windows). Prints "N passed, N failed"; exits 1 when a
#   check fails.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
linux_build=$repo/build
win_build=$repo/build/windows
while [[ $# -gt 0 ]]; do
  case $1 in
    --linux-build) linux_build=$(realpath -m "$2"); shift 2 ;;
    --windows-build) win_build=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: scripts/windows-test.sh [--linux-build DIR] [--windows-build DIR]" >&2; exit 2 ;;
  esac
done
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS

say() { printf 'windows-test: %s\n' "$*"; }
die() { printf 'windows-test: error: %s\n' "$*" >&2; exit 1; }

# ------------------------------------------------------------- builds ---

# The dependencies of both builds; SDL3 for Windows into build/deps.
bash "$repo/scripts/deps-windows.sh" "$repo/build" || die "deps-windows.sh failed"
deps_dir=$repo/build/deps

if [[ ! -f $linux_build/CMakeCache.txt ]]; then
  cmake -S "$repo" -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMOOR_DEPS_DIR="$deps_dir" >/dev/null || die "configuring the Linux build failed"
fi
cmake --build "$linux_build" -j"$jobs" --target quillmoor quillmoor-xlat fixtures standin_rom quillmoor_standin >/dev/null ||
  die "building the Linux program failed"
linux_exe=$linux_build/quillmoor
fixtures=$linux_build/fixtures

# The runtime's tests, the test of the game config that the host's
# translating tool generated, and the Windows paths test; the frontend's
# other tests call POSIX functions and are not part of the Windows build.
gtests=(core_test cart_test test_cpu ppu_test ppu_render_test ppu_inbetween_test
        apu_unit_test apu_sound_test apu_ppu_test state_test trace_test xlat_config_test
        windows_paths_test)
cmake_args=(
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake"
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DQUILLMOOR_DEPS_DIR="$deps_dir"
  -DQUILLMOOR_HOST_XLAT="$linux_build/tools/quillmoor-xlat"
  # stb is header-only: the cross build uses Debian's headers. The library
  # that only a POSIX test links is not looked for.
  -DSTB_INCLUDE_DIR=/usr/include/stb
  -DSTB_LIBRARY=not-used-by-the-windows-build
  # Test lists are read when CTest runs, not by starting wine at build time.
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
)
generator=()
[[ -f $win_build/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S "$repo" -B "$win_build" "${generator[@]}" "${cmake_args[@]}" >"$deps_dir/logs/windows-configure.log" 2>&1 ||
  { tail -n 20 "$deps_dir/logs/windows-configure.log"; die "configuring build/windows failed"; }
if ! cmake --build "$win_build" -j"$jobs" --target quillmoor test_nestest "${gtests[@]}" \
     >"$deps_dir/logs/windows-build.log" 2>&1; then
  grep -E "error|FAILED" "$deps_dir/logs/windows-build.log" | head -n 20
  die "building build/windows failed (log: $deps_dir/logs/windows-build.log)"
fi
exe=$win_build/quillmoor.exe
# The program translated from the stand-in for the supported ROM, as a
# player builds it from their ROM: -DQUILLMOOR_ROM with the host's tool.
standin=$linux_build/standin.nes
standin_build=$repo/build/windows-standin
generator=()
[[ -f $standin_build/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S "$repo" -B "$standin_build" "${generator[@]}" "${cmake_args[@]}" -DQUILLMOOR_BUILD_TESTS=OFF \
  -DQUILLMOOR_ROM="$standin" >"$deps_dir/logs/windows-standin-configure.log" 2>&1 ||
  { tail -n 20 "$deps_dir/logs/windows-standin-configure.log"; die "configuring build/windows-standin failed"; }
if ! cmake --build "$standin_build" -j"$jobs" --target quillmoor >"$deps_dir/logs/windows-standin-build.log" 2>&1; then
  grep -E "error|FAILED" "$deps_dir/logs/windows-standin-build.log" | head -n 20
  die "building build/windows-standin failed (log: $deps_dir/logs/windows-standin-build.log)"
fi
say "builds ready ($((SECONDS - started)) s)"

# ---------------------------------------------------------- wine prefix ---

tmp=$(mktemp -d)
export WINEPREFIX=$tmp/prefix
export WINEDEBUG=-all
# SDL3.dll for the test programs (quillmoor.exe has its own copy beside it).
export WINEPATH="Z:${deps_dir//\//\\}\\sdl3-windows\\bin"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
wine_run() { "$repo/scripts/wine-run.sh" "$@"; }
mkdir -p "$WINEPREFIX"
wine_run wineboot -i >"$tmp/wineboot.log" 2>&1 ||
  { cat "$tmp/wineboot.log"; die "wineboot failed"; }
say "wine prefix ready ($((SECONDS - started)) s)"

passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { printf 'FAIL %s: %s\n' "$1" "$2"; failed=$((failed + 1)); }

# -------------------------------------------------------- test programs ---

t0=$SECONDS
pids=() names=()
for t in "${gtests[@]}"; do
  (cd "$win_build/tests" && wine_run "$t.exe" --gtest_brief=1 >"$tmp/$t.log" 2>&1) &
  pids+=($!) names+=("$t")
done
(cd "$win_build/tests" && wine_run test_nestest.exe >"$tmp/nestest.log" 2>&1) &
pids+=($!) names+=(nestest)
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    pass
  else
    fail "${names[$i]}" "under wine:"$'\n'"$(tail -n 30 "$tmp/${names[$i]}.log")"
  fi
done
say "test programs under wine: ${#pids[@]} run ($((SECONDS - t0)) s)"

# -------------------------------------------------------- the program ---

# The executable: windowed, icon and manifest, only system DLLs and SDL3.dll.
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
if grep -q 'Subsystem.*(Windows GUI)' <<<"$headers"; then pass; else fail subsystem "not a windowed program"; fi
dlls=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | sort | tr '\n' ' ')
extra=$(tr ' ' '\n' <<<"$dlls" | grep -viE '^(KERNEL32|msvcrt|USER32|SHELL32|GDI32|ADVAPI32|ole32|OLEAUT32|IMM32|WINMM|VERSION|SETUPAPI|SDL3)\.dll$' | grep . || true)
if [[ -z $extra ]]; then pass; else fail imports "needs DLLs beside it other than SDL3.dll: $extra"; fi
[[ -f $win_build/SDL3.dll ]] && pass || fail sdl3-dll "no SDL3.dll beside quillmoor.exe"
resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc 2>/dev/null)
if grep -q 'RT_GROUP_ICON' <<<"$resources" && grep -q '<activeCodePage[^>]*>UTF-8<' <<<"$resources"; then
  pass
else
  fail resources "no icon group or no UTF-8 manifest in quillmoor.exe"
fi

# Runs happen in a folder of their own; the Linux build gets a data folder
# of its own too, so that neither finds a ROM it was not given.
work=$tmp/work
mkdir -p "$work" "$tmp/linux-home"
cd "$work" || die "no work folder"
# run_linux NAME ARGS... / run_windows NAME ARGS...: stderr into NAME.err
# (carriage returns dropped: Windows writes text as CR LF), the exit status
# into NAME.status.
run_linux() {
  local name=$1; shift
  XDG_DATA_HOME=$tmp/linux-home HOME=$tmp/linux-home "$linux_exe" "$@" >/dev/null 2>"$name.raw"
  echo $? >"$name.status"
  tr -d '\r' <"$name.raw" >"$name.err"
}
run_windows() {
  local name=$1; shift
  wine_run "$exe" "$@" >/dev/null 2>"$name.raw"
  echo $? >"$name.status"
  tr -d '\r' <"$name.raw" >"$name.err"
}
same_files() {  # NAME FILE_A FILE_B
  if [[ ! -f $2 || ! -f $3 ]]; then fail "$1" "missing $2 or $3"
  elif cmp -s "$2" "$3"; then pass
  else fail "$1" "$2 and $3 differ"; fi
}

# Usage text and exit codes, with the same messages as the Linux build.
t0=$SECONDS
rom=$fixtures/state_mmc1.nes
cp "$rom" "$work/game.nes"
printf '0\n10 S\n14\n30 R\n60 AR\n90 L\n' >"$work/input.txt"
usage_first="usage: quillmoor [options] [rom.nes]"
while IFS='|' read -r name want args; do
  read -ra argv <<<"$args"
  run_linux "L-$name" "${argv[@]}"
  run_windows "W-$name" "${argv[@]}"
  if [[ $(cat "W-$name.status") != "$want" || $(cat "L-$name.status") != "$want" ]]; then
    fail "exit-$name" "status: Windows $(cat "W-$name.status"), Linux $(cat "L-$name.status"), expected $want"$'\n'"$(head -n 5 "W-$name.err")"
  elif ! cmp -s "L-$name.err" "W-$name.err"; then
    fail "exit-$name" "standard error differs from the Linux build's:"$'\n'"$(diff "L-$name.err" "W-$name.err" | head -n 10)"
  else
    pass
  fi
done <<'EOF'
unknown-option|2|--bogus
missing-value|2|--headless --frames
no-rom|1|--headless
missing-rom|1|--headless --frames 5 missing.nes
bad-cheat|2|--headless --frames 5 --cheat no_such_cheat game.nes
missing-state|1|--headless --frames 5 --load-state none.sav game.nes
ram-log-is-rom|2|--headless --frames 5 --ram-log game.nes game.nes
script-missing|1|--headless --frames 5 --input none.txt game.nes
normal|0|--headless --frames 5 game.nes
EOF
# The usage text itself, and the no-ROM message before it.
if [[ $(head -n 1 W-unknown-option.err) == "$usage_first" ]] && [[ $(wc -l <W-unknown-option.err) -gt 10 ]]; then pass
else fail usage-text "$(head -n 3 W-unknown-option.err)"; fi
if [[ $(head -n 1 W-no-rom.err) == "error: ROM not found. Pass the path to your Quillmoor dump." &&
      $(sed -n 2p W-no-rom.err) == "$usage_first" ]]; then pass
else fail no-rom-text "$(head -n 3 W-no-rom.err)"; fi
say "usage and exit codes ($((SECONDS - t0)) s)"

# Fixture ROMs: RAM log and screenshot byte-equal to the Linux build's.
t0=$SECONDS
fixture_roms=("$fixtures/state_mmc1.nes" "$fixtures/app_input.nes" "$fixtures/mapper_uxrom.nes")
[[ -f $fixtures/ppu_motion.nes ]] && fixture_roms+=("$fixtures/ppu_motion.nes")
for r in "${fixture_roms[@]}"; do
  b=$(basename "$r" .nes)
  cp "$r" "$work/$b.nes"
  run_linux "L-run-$b" --headless --frames 120 --input input.txt --ram-log "L-$b.ram" --screenshot "L-$b.bmp" "$b.nes"
  run_windows "W-run-$b" --headless --frames 120 --input input.txt --ram-log "W-$b.ram" --screenshot "W-$b.bmp" "$b.nes"
  if [[ $(cat "W-run-$b.status") != 0 ]]; then fail "run-$b" "status $(cat "W-run-$b.status"): $(tail -n 3 "W-run-$b.err")"; continue; fi
  same_files "ram-log-$b" "L-$b.ram" "W-$b.ram"
  same_files "screenshot-$b" "L-$b.bmp" "W-$b.bmp"
  [[ $(stat -c %s "W-$b.ram") -eq $((120 * 2048)) ]] && pass || fail "ram-log-size-$b" "$(stat -c %s "W-$b.ram") bytes"
  [[ $(stat -c %s "W-$b.bmp") -eq 184374 ]] && pass || fail "screenshot-size-$b" "$(stat -c %s "W-$b.bmp") bytes"
done
say "fixture runs ($((SECONDS - t0)) s)"

# The stand-in, translated: the Windows program built from it runs it
# translated (no version warning, bank functions called) and its RAM log
# and screenshot equal the Linux build's, with cheats on and off.
t0=$SECONDS
cp "$standin" "$work/standin.nes"
for cheats in "" "--cheat infinite_lives --cheat stage_select=5"; do
  read -ra cargs <<<"$cheats"
  tag=${cheats:+-cheats}
  XDG_DATA_HOME=$tmp/linux-home HOME=$tmp/linux-home "$linux_build/tests/quillmoor_standin" --headless --frames 300 \
    --input input.txt "${cargs[@]}" --ram-log "L-standin$tag.ram" --screenshot "L-standin$tag.bmp" standin.nes \
    >/dev/null 2>"L-standin$tag.err"
  exe_saved=$exe
  exe=$standin_build/quillmoor.exe
  run_windows "W-standin$tag" --headless --frames 300 --input input.txt "${cargs[@]}" --ram-log "W-standin$tag.ram" \
    --screenshot "W-standin$tag.bmp" standin.nes
  exe=$exe_saved
  if [[ $(cat "W-standin$tag.status") == 0 ]] && ! grep -q "not the ROM this build was recompiled from" "W-standin$tag.err" &&
     grep -Eq 'recompiled entries: [1-9]' "W-standin$tag.err"; then pass
  else fail "standin-translated$tag" "status $(cat "W-standin$tag.status"): $(tail -n 3 "W-standin$tag.err")"; fi
  same_files "standin-ram-log$tag" "L-standin$tag.ram" "W-standin$tag.ram"
  same_files "standin-screenshot$tag" "L-standin$tag.bmp" "W-standin$tag.bmp"
done
say "stand-in translated ($((SECONDS - t0)) s)"

# Save states across the two builds: the same file from both, and a state of
# either, loaded by either, continues identically.
t0=$SECONDS
for r in state_mmc1 mapper_cnrom; do
  # With CHR RAM (no CHR banks in the header) the file has an eighth section.
  size=112321
  [[ $(od -An -tu1 -j5 -N1 "$fixtures/$r.nes" | tr -d ' ') == 0 ]] && size=120517
  [[ -f $r.nes ]] || cp "$fixtures/$r.nes" "$r.nes"
  run_linux "L-save-$r" --headless --frames 61 --input input.txt --save-state-at 60 "L-$r.sav" "$r.nes"
  run_windows "W-save-$r" --headless --frames 61 --input input.txt --save-state-at 60 "W-$r.sav" "$r.nes"
  same_files "state-$r" "L-$r.sav" "W-$r.sav"
  [[ -f W-$r.sav && $(stat -c %s "W-$r.sav") -eq $size ]] && pass || fail "state-size-$r" "expected $size bytes"
  for from in L W; do
    run_linux "L-load-$from-$r" --headless --frames 150 --load-state "$from-$r.sav" --ram-log "L-from-$from-$r.ram" --screenshot "L-from-$from-$r.bmp" "$r.nes"
    run_windows "W-load-$from-$r" --headless --frames 150 --load-state "$from-$r.sav" --ram-log "W-from-$from-$r.ram" --screenshot "W-from-$from-$r.bmp" "$r.nes"
  done
  for x in L-from-W W-from-L W-from-W; do
    same_files "continue-$x-$r" "L-from-L-$r.ram" "$x-$r.ram"
    same_files "continue-shot-$x-$r" "L-from-L-$r.bmp" "$x-$r.bmp"
  done
  # The loaded run goes on from frame 60: 90 frames of RAM.
  [[ -f W-from-L-$r.ram && $(stat -c %s "W-from-L-$r.ram") -eq $((90 * 2048)) ]] && pass ||
    fail "continue-length-$r" "the loaded run did not go on from frame 60"
done
say "save states across builds ($((SECONDS - t0)) s)"

# Windows paths: a ROM in a folder with non-ASCII characters given as an
# absolute path with backslashes; RAM log and state files with relative
# backslash paths; a state saved twice to one path and loaded again.
t0=$SECONDS
odd_dir="$work/Spiele ü/Röm €"
mkdir -p "$odd_dir"
cp "$fixtures/state_mmc1.nes" "$odd_dir/Quillmoor (Ä).nes"
odd_rom="Z:${odd_dir//\//\\}\\Quillmoor (Ä).nes"
run_linux L-odd-save --headless --frames 61 --input input.txt \
  --save-state-at 60 L-odd.sav --ram-log L-odd.bin game.nes
for k in 1 2; do
  run_windows "W-odd-save-$k" --headless --frames 61 --input input.txt \
    --save-state-at 60 'Spiele ü\Zustand ö.sav' --ram-log 'Spiele ü\RAM ä.bin' "$odd_rom"
done
if grep -qxF "ROM: $odd_rom" W-odd-save-2.err && [[ $(cat W-odd-save-2.status) == 0 ]]; then pass
else fail odd-rom "status $(cat W-odd-save-2.status): $(head -n 3 W-odd-save-2.err)"; fi
grep -qxF 'Saved to Spiele ü\Zustand ö.sav' W-odd-save-2.err && pass || fail odd-state-replaced "$(grep -i save W-odd-save-2.err)"
same_files odd-state L-odd.sav "Spiele ü/Zustand ö.sav"
same_files odd-ram-log L-odd.bin "Spiele ü/RAM ä.bin"
run_windows W-odd-load --headless --frames 150 --load-state "Z:${work//\//\\}\\Spiele ü\\Zustand ö.sav" \
  --ram-log 'Spiele ü\RAM 2.bin' "$odd_rom"
run_linux L-odd-load --headless --frames 150 --load-state L-odd.sav --ram-log L-odd-2.bin game.nes
same_files odd-load L-odd-2.bin "Spiele ü/RAM 2.bin"
say "Windows paths ($((SECONDS - t0)) s)"

# The data folder: an interactive run (offscreen video, no sound device)
# writes its log and settings.ini into SDL's preferences folder under
# AppData\Roaming; its standard error, a file here, is redirected onto the
# log. The same run on Linux writes the same settings.ini.
t0=$SECONDS
SDL_VIDEO_DRIVER=offscreen SDL_AUDIO_DRIVER=dummy run_windows W-interactive --frames 30 "$odd_rom"
SDL_VIDEO_DRIVER=offscreen SDL_AUDIO_DRIVER=dummy run_linux L-interactive --frames 30 game.nes
data=$(compgen -G "$WINEPREFIX/drive_c/users/*/AppData/Roaming/quillmoor-recomp/quillmoor" | head -n 1)
if [[ $(cat W-interactive.status) != 0 || -z $data ]]; then
  fail interactive "status $(cat W-interactive.status), data folder ${data:-missing}: $(head -n 5 W-interactive.err)"
else
  log=$(tr -d '\r' <"$data/quillmoor.log")
  if grep -Eq '^==== [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ====$' <<<"$log" &&
     grep -qxF "ROM: $odd_rom" <<<"$log" && grep -q '^video: offscreen, renderer: ' <<<"$log" &&
     grep -qx 'exiting normally' <<<"$log" && grep -q '^Quillmoor Recomp .* on Windows, SDL ' <<<"$log"; then
    pass
  else
    fail interactive-log "quillmoor.log in $data:"$'\n'"$log"
  fi
  [[ ! -s W-interactive.err ]] && pass || fail interactive-stderr "not redirected onto the log: $(head -n 3 W-interactive.err)"
  same_files interactive-settings "$tmp/linux-home/quillmoor-recomp/quillmoor/settings.ini" "$data/settings.ini"
  # The remembered ROM in the data folder is found without a ROM argument.
  cp "$fixtures/state_mmc1.nes" "$data/quillmoor.nes"
  run_windows W-remembered --headless --frames 5
  win_data=$(grep -o 'C:\\users\\[^\\]*\\AppData\\Roaming\\quillmoor-recomp\\quillmoor\\quillmoor.nes' W-remembered.err | head -n 1)
  if [[ $(cat W-remembered.status) == 0 && -n $win_data ]]; then pass
  else fail remembered-rom "status $(cat W-remembered.status): $(head -n 3 W-remembered.err)"; fi
  rm -f "$data/quillmoor.nes"
fi
# A copy of the program in a folder with non-ASCII characters finds
# quillmoor.nes beside itself (SDL's base path).
app_dir="$tmp/Prögramme ü"
mkdir -p "$app_dir"
cp "$exe" "$win_build/SDL3.dll" "$app_dir/"
cp "$fixtures/state_mmc1.nes" "$app_dir/quillmoor.nes"
exe_saved=$exe
exe="$app_dir/quillmoor.exe"
run_windows W-beside --headless --frames 5
exe=$exe_saved
if [[ $(cat W-beside.status) == 0 ]] && grep -qxF "ROM: Z:${app_dir//\//\\}\\quillmoor.nes" W-beside.err; then pass
else fail rom-beside-program "status $(cat W-beside.status): $(head -n 3 W-beside.err)"; fi
say "data folder and program folder ($((SECONDS - t0)) s)"

# A real window: wine's X11 driver on Xvfb, SDL's windows video driver and
# its default renderer (OpenGL; the Direct3D renderers are not built).
if command -v xvfb-run >/dev/null; then
  t0=$SECONDS
  # The wine session so far had no display; its desktop would give this
  # run none either. It is ended (all its programs have finished) so that
  # the next start opens a session on the Xvfb display.
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  SDL_AUDIO_DRIVER=dummy xvfb-run -a -s "-screen 0 1024x768x24" \
    "$repo/scripts/wine-run.sh" "$exe" --frames 60 --scale 1 game.nes >/dev/null 2>W-window.raw
  status=$?
  log=$(tr -d '\r' <"$data/quillmoor.log")
  if [[ $status == 0 ]] && grep -Eq '^video: windows, renderer: (opengl|software)$' <<<"$log"; then pass
  else fail window "status $status; end of quillmoor.log:"$'\n'"$(tail -n 8 <<<"$log")"; fi
  say "window under Xvfb ($((SECONDS - t0)) s)"
fi

say "$passed passed, $failed failed ($((SECONDS - started)) s in all)"
[[ $failed -eq 0 ]]
