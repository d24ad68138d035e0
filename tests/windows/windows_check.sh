#!/usr/bin/env bash
# One row of the Windows checks (tests/windows/windows_table.cmake): the
# cross-built quillmoor.exe under wine, compared with the Linux build.
#   windows_check.sh STEP [ARGS...]
# Exit status 0 when the row holds, 1 with the reason on standard output
# when it does not, 77 (skipped) only outside CI when a tool is missing.
#
# The rows share a wine prefix (WINEPREFIX, made by the "prefix" step) and
# keep their runs in folders of their own below QM_WORK, named after the
# row group, so that the rows of a group read the runs of its first row
# (a CTest fixture). Environment, set by the table:
#   QM_LINUX_EXE         the Linux program (<linux build>/quillmoor)
#   QM_LINUX_STANDIN     the Linux program with the stand-in translated
#   QM_WINDOWS_EXE       build/windows/quillmoor.exe (SDL3.dll beside it)
#   QM_WINDOWS_STANDIN   build/windows-standin/quillmoor.exe
#   QM_FIXTURES          the Linux build's fixture ROMs
#   QM_STANDIN_ROM       the stand-in image of the supported ROM
#   QM_WINE_RUN          scripts/wine-run.sh
#   QM_OBJDUMP, QM_WINDRES  MinGW-w64's objdump and windres
#   QM_WORK              where the runs go
# The program's standard error is redirected to files: wine hands a
# redirected file to a windowed program as its standard error.
set -uo pipefail

step=${1:?usage: windows_check.sh STEP [ARGS...]}
shift

fail() { printf 'FAIL %s: %s\n' "$step" "$*"; exit 1; }

# in_dir GROUP [fresh]: into the group's folder (emptied first with fresh).
in_dir() {
  local dir=$QM_WORK/$1
  [[ ${2:-} == fresh ]] && rm -rf "$dir"
  mkdir -p "$dir/linux-home"
  cd "$dir" || fail "no folder $dir"
}

# run_linux NAME ARGS... / run_windows NAME ARGS...: stderr into NAME.err
# (carriage returns dropped: Windows writes text as CR LF), the exit status
# into NAME.status. The Linux build gets a data folder of its own, so that
# it finds no ROM it was not given. LINUX_EXE / WINDOWS_EXE name another
# program to run.
run_linux() {
  local name=$1; shift
  XDG_DATA_HOME=$PWD/linux-home HOME=$PWD/linux-home "${LINUX_EXE:-$QM_LINUX_EXE}" "$@" >/dev/null 2>"$name.raw"
  echo $? >"$name.status"
  tr -d '\r' <"$name.raw" >"$name.err"
}
run_windows() {
  local name=$1; shift
  "$QM_WINE_RUN" "${WINDOWS_EXE:-$QM_WINDOWS_EXE}" "$@" >/dev/null 2>"$name.raw"
  echo $? >"$name.status"
  tr -d '\r' <"$name.raw" >"$name.err"
}
status_of() { cat "$1.status" 2>/dev/null || echo none; }

# same_files A B: byte-equal files.
same_files() {
  if [[ ! -f $1 || ! -f $2 ]]; then fail "missing $1 or $2"; fi
  cmp -s "$1" "$2" || fail "$1 and $2 differ"
}
# file_size FILE BYTES
file_size() {
  [[ -f $1 ]] || fail "missing $1"
  [[ $(stat -c %s "$1") -eq $2 ]] || fail "$1 has $(stat -c %s "$1") bytes, expected $2"
}
# needs_ok NAME: the run NAME ended with status 0.
needs_ok() {
  [[ $(status_of "$1") == 0 ]] || fail "$1: status $(status_of "$1"): $(tail -n 3 "$1.err" 2>/dev/null)"
}

# The data folder of the Windows program in the wine prefix.
data_folder() {
  compgen -G "$WINEPREFIX/drive_c/users/*/AppData/Roaming/quillmoor-recomp/quillmoor" | head -n 1
}

# The fixture as a ROM in folders with non-ASCII characters, and its
# absolute Windows path with backslashes (in odd_rom).
put_odd_rom() {
  mkdir -p "Spiele ü/Röm €"
  cp "$QM_FIXTURES/state_mmc1.nes" "Spiele ü/Röm €/Quillmoor (Ä).nes"
  set_odd_rom
}
set_odd_rom() { odd_rom="Z:${PWD//\//\\}\\Spiele ü\\Röm €\\Quillmoor (Ä).nes"; }

usage_first="usage: quillmoor [options] [rom.nes]"
input_script=$'0\n10 S\n14\n30 R\n60 AR\n90 L\n'

case $step in
  # ------------------------------------------------------ wine prefix ---
  prefix)
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    "$QM_WINE_RUN" wineboot -i >"$QM_WORK/wineboot.log" 2>&1 || { cat "$QM_WORK/wineboot.log"; fail "wineboot failed"; }
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    ;;

  # ------------------------------------------------------ the program ---
  # The executable: windowed, icon and manifest, only system DLLs and SDL3.dll.
  # (The headers are read whole first: grep -q would end the pipe early.)
  subsystem)
    headers=$("$QM_OBJDUMP" -p "$QM_WINDOWS_EXE") || fail "objdump cannot read $QM_WINDOWS_EXE"
    grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "not a windowed program"
    ;;
  imports)
    headers=$("$QM_OBJDUMP" -p "$QM_WINDOWS_EXE") || fail "objdump cannot read $QM_WINDOWS_EXE"
    dlls=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | sort)
    [[ -n $dlls ]] || fail "no imported DLLs found"
    extra=$(grep -viE '^(KERNEL32|msvcrt|USER32|SHELL32|GDI32|ADVAPI32|ole32|OLEAUT32|IMM32|WINMM|VERSION|SETUPAPI|SDL3)\.dll$' <<<"$dlls" | tr '\n' ' ')
    [[ -z ${extra// /} ]] || fail "needs DLLs beside it other than SDL3.dll: $extra"
    ;;
  sdl3_dll)
    [[ -f $(dirname "$QM_WINDOWS_EXE")/SDL3.dll ]] || fail "no SDL3.dll beside quillmoor.exe"
    ;;
  resources)
    resources=$("$QM_WINDRES" -i "$QM_WINDOWS_EXE" -O rc 2>/dev/null)
    grep -q 'RT_GROUP_ICON' <<<"$resources" && grep -q '<activeCodePage[^>]*>UTF-8<' <<<"$resources" ||
      fail "no icon group or no UTF-8 manifest in quillmoor.exe"
    ;;

  # ------------------------------------- usage text and exit codes ---
  # exit NAME STATUS ARGS...: both builds end with STATUS and write the
  # same standard error.
  exit)
    name=$1 want=$2; shift 2
    in_dir "exit-$name" fresh
    cp "$QM_FIXTURES/state_mmc1.nes" game.nes
    printf '%s' "$input_script" >input.txt
    run_linux L "$@"
    run_windows W "$@"
    if [[ $(status_of W) != "$want" || $(status_of L) != "$want" ]]; then
      fail "status: Windows $(status_of W), Linux $(status_of L), expected $want"$'\n'"$(head -n 5 W.err)"
    fi
    cmp -s L.err W.err || fail "standard error differs from the Linux build's:"$'\n'"$(diff L.err W.err | head -n 10)"
    ;;
  # The usage text itself, and the no-ROM message before it.
  usage_text)
    in_dir exit-unknown-option
    [[ $(head -n 1 W.err) == "$usage_first" && $(wc -l <W.err) -gt 10 ]] || fail "$(head -n 3 W.err)"
    ;;
  no_rom_text)
    in_dir exit-no-rom
    [[ $(head -n 1 W.err) == "error: ROM not found. Pass the path to your Quillmoor dump." &&
       $(sed -n 2p W.err) == "$usage_first" ]] || fail "$(head -n 3 W.err)"
    ;;

  # ------------------------------------------------- fixture runs ---
  # run ROM: 120 frames of the fixture ROM with scripted input on both
  # builds, RAM log and screenshot kept; the Windows run ends normally.
  run)
    rom=$1
    in_dir "run-$rom" fresh
    cp "$QM_FIXTURES/$rom.nes" "$rom.nes"
    printf '%s' "$input_script" >input.txt
    run_linux L --headless --frames 120 --input input.txt --ram-log L.ram --screenshot L.bmp "$rom.nes"
    run_windows W --headless --frames 120 --input input.txt --ram-log W.ram --screenshot W.bmp "$rom.nes"
    needs_ok W
    ;;
  # same GROUP FILE_A FILE_B / size GROUP FILE BYTES: files of a group's runs.
  same)
    in_dir "$1"
    same_files "$2" "$3"
    ;;
  size)
    in_dir "$1"
    file_size "$2" "$3"
    ;;

  # ------------------------------------------- the stand-in translated ---
  # standin TAG [CHEATS...]: the Windows program built from the stand-in
  # runs it translated (no version warning, bank functions called).
  standin)
    tag=$1; shift
    in_dir "standin-$tag" fresh
    cp "$QM_STANDIN_ROM" standin.nes
    printf '%s' "$input_script" >input.txt
    LINUX_EXE=$QM_LINUX_STANDIN run_linux L --headless --frames 300 --input input.txt "$@" \
      --ram-log L.ram --screenshot L.bmp standin.nes
    WINDOWS_EXE=$QM_WINDOWS_STANDIN run_windows W --headless --frames 300 --input input.txt "$@" \
      --ram-log W.ram --screenshot W.bmp standin.nes
    if [[ $(status_of W) != 0 ]] || grep -q "not the ROM this build was recompiled from" W.err ||
       ! grep -Eq 'recompiled entries: [1-9]' W.err; then
      fail "status $(status_of W): $(tail -n 3 W.err)"
    fi
    ;;

  # ------------------------------------------- states across builds ---
  # save ROM: a state saved at frame 60 by either build, of the size of
  # the ROM's state (with CHR RAM, no CHR banks in the header, the file has
  # an eighth section).
  save)
    rom=$1
    bytes=112321
    [[ $(od -An -tu1 -j5 -N1 "$QM_FIXTURES/$rom.nes" | tr -d ' ') == 0 ]] && bytes=120517
    in_dir "states-$rom" fresh
    cp "$QM_FIXTURES/$rom.nes" "$rom.nes"
    printf '%s' "$input_script" >input.txt
    run_linux L-save --headless --frames 61 --input input.txt --save-state-at 60 L.sav "$rom.nes"
    run_windows W-save --headless --frames 61 --input input.txt --save-state-at 60 W.sav "$rom.nes"
    needs_ok W-save
    file_size W.sav "$bytes"
    ;;
  # load ROM: either build loads the state of either and goes on.
  load)
    rom=$1
    in_dir "states-$rom"
    for from in L W; do
      run_linux "L-load-$from" --headless --frames 150 --load-state "$from.sav" \
        --ram-log "L-from-$from.ram" --screenshot "L-from-$from.bmp" "$rom.nes"
      run_windows "W-load-$from" --headless --frames 150 --load-state "$from.sav" \
        --ram-log "W-from-$from.ram" --screenshot "W-from-$from.bmp" "$rom.nes"
    done
    needs_ok W-load-L
    needs_ok W-load-W
    ;;

  # -------------------------------------------------- Windows paths ---
  # A ROM in a folder with non-ASCII characters given as an absolute path
  # with backslashes; RAM log and state files with relative backslash
  # paths; a state saved twice to one path and loaded again.
  odd_save)
    in_dir paths fresh
    put_odd_rom
    cp "$QM_FIXTURES/state_mmc1.nes" game.nes
    printf '%s' "$input_script" >input.txt
    run_linux L-odd-save --headless --frames 61 --input input.txt --save-state-at 60 L-odd.sav --ram-log L-odd.bin game.nes
    for k in 1 2; do
      run_windows "W-odd-save-$k" --headless --frames 61 --input input.txt \
        --save-state-at 60 'Spiele ü\Zustand ö.sav' --ram-log 'Spiele ü\RAM ä.bin' "$odd_rom"
    done
    ;;
  odd_rom)
    in_dir paths
    set_odd_rom
    grep -qxF "ROM: $odd_rom" W-odd-save-2.err && [[ $(status_of W-odd-save-2) == 0 ]] ||
      fail "status $(status_of W-odd-save-2): $(head -n 3 W-odd-save-2.err)"
    ;;
  odd_state_replaced)
    in_dir paths
    grep -qxF 'Saved to Spiele ü\Zustand ö.sav' W-odd-save-2.err || fail "$(grep -i save W-odd-save-2.err)"
    ;;
  odd_load)
    in_dir paths
    set_odd_rom
    run_windows W-odd-load --headless --frames 150 --load-state "Z:${PWD//\//\\}\\Spiele ü\\Zustand ö.sav" \
      --ram-log 'Spiele ü\RAM 2.bin' "$odd_rom"
    run_linux L-odd-load --headless --frames 150 --load-state L-odd.sav --ram-log L-odd-2.bin game.nes
    same_files L-odd-2.bin "Spiele ü/RAM 2.bin"
    ;;

  # ---------------------------------- data folder and program folder ---
  # An interactive run (offscreen video, no sound device) writes its log
  # and settings.ini into SDL's preferences folder under AppData\Roaming;
  # its standard error, a file here, is redirected onto the log. The same
  # run on Linux writes the same settings.ini.
  interactive)
    in_dir data fresh
    put_odd_rom
    cp "$QM_FIXTURES/state_mmc1.nes" game.nes
    rm -rf "$(data_folder)"
    SDL_VIDEO_DRIVER=offscreen SDL_AUDIO_DRIVER=dummy run_windows W-interactive --frames 30 "$odd_rom"
    SDL_VIDEO_DRIVER=offscreen SDL_AUDIO_DRIVER=dummy run_linux L-interactive --frames 30 game.nes
    data=$(data_folder)
    [[ $(status_of W-interactive) == 0 && -n $data ]] ||
      fail "status $(status_of W-interactive), data folder ${data:-missing}: $(head -n 5 W-interactive.err)"
    ;;
  interactive_log)
    in_dir data
    data=$(data_folder)
    [[ -n $data ]] || fail "no data folder"
    set_odd_rom
    log=$(tr -d '\r' <"$data/quillmoor.log")
    grep -Eq '^==== [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ====$' <<<"$log" &&
      grep -qxF "ROM: $odd_rom" <<<"$log" && grep -q '^video: offscreen, renderer: ' <<<"$log" &&
      grep -qx 'exiting normally' <<<"$log" && grep -q '^Quillmoor Recomp .* on Windows, SDL ' <<<"$log" ||
      fail "quillmoor.log in $data:"$'\n'"$log"
    ;;
  interactive_stderr)
    in_dir data
    [[ -f W-interactive.err && ! -s W-interactive.err ]] ||
      fail "not redirected onto the log: $(head -n 3 W-interactive.err 2>/dev/null)"
    ;;
  interactive_settings)
    in_dir data
    data=$(data_folder)
    same_files linux-home/quillmoor-recomp/quillmoor/settings.ini "$data/settings.ini"
    ;;
  # The remembered ROM in the data folder is found without a ROM argument.
  remembered_rom)
    in_dir data
    data=$(data_folder)
    [[ -n $data ]] || fail "no data folder"
    cp "$QM_FIXTURES/state_mmc1.nes" "$data/quillmoor.nes"
    run_windows W-remembered --headless --frames 5
    rm -f "$data/quillmoor.nes"
    grep -q 'C:\\users\\[^\\]*\\AppData\\Roaming\\quillmoor-recomp\\quillmoor\\quillmoor.nes' W-remembered.err &&
      [[ $(status_of W-remembered) == 0 ]] || fail "status $(status_of W-remembered): $(head -n 3 W-remembered.err)"
    ;;
  # A copy of the program in a folder with non-ASCII characters finds
  # quillmoor.nes beside itself (SDL's base path).
  rom_beside_program)
    in_dir beside fresh
    app_dir="$PWD/Prögramme ü"
    mkdir -p "$app_dir"
    cp "$QM_WINDOWS_EXE" "$(dirname "$QM_WINDOWS_EXE")/SDL3.dll" "$app_dir/"
    cp "$QM_FIXTURES/state_mmc1.nes" "$app_dir/quillmoor.nes"
    WINDOWS_EXE="$app_dir/quillmoor.exe" run_windows W-beside --headless --frames 5
    [[ $(status_of W-beside) == 0 ]] && grep -qxF "ROM: Z:${app_dir//\//\\}\\quillmoor.nes" W-beside.err ||
      fail "status $(status_of W-beside): $(head -n 3 W-beside.err)"
    ;;

  # A real window: wine's X11 driver on Xvfb, SDL's windows video driver and
  # its default renderer (OpenGL; the Direct3D renderers are not built).
  window)
    if ! command -v xvfb-run >/dev/null; then
      [[ ${CI:-} == true ]] && fail "xvfb-run is not installed (in CI a window test that cannot run fails)"
      echo "skipped: xvfb-run is not installed"
      exit 77
    fi
    in_dir window fresh
    cp "$QM_FIXTURES/state_mmc1.nes" game.nes
    # The wine session so far had no display; its desktop would give this
    # run none either. It is ended (this row runs alone, so no other wine
    # program is running) so that the next start opens a session on the
    # Xvfb display.
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    SDL_AUDIO_DRIVER=dummy xvfb-run -a -s "-screen 0 1024x768x24" \
      "$QM_WINE_RUN" "$QM_WINDOWS_EXE" --frames 60 --scale 1 game.nes >/dev/null 2>W-window.raw
    status=$?
    # The log of this run: the part after its last start line.
    data=$(data_folder)
    log=$(tr -d '\r' <"$data/quillmoor.log" 2>/dev/null |
          awk '/^==== [0-9]/ { part = "" } { part = part $0 "\n" } END { printf "%s", part }')
    [[ $status == 0 ]] && grep -Eq '^video: windows, renderer: (opengl|software)$' <<<"$log" ||
      fail "status $status; end of quillmoor.log:"$'\n'"$(tail -n 8 <<<"$log")"
    wineserver -k >/dev/null 2>&1
    ;;

  *)
    fail "unknown step"
    ;;
esac
exit 0
