# Shell helpers shared by scripts/deps.sh and scripts/deps-windows.sh;
# sourced, not run. The sourcing script sets deps_name first: the word its
# messages start with ("deps", "deps-windows").

say() { printf '%s: %s\n' "$deps_name" "$*"; }
die() { printf '%s: error: %s\n' "$deps_name" "$*" >&2; exit 1; }

# run_logged LOG DESCRIPTION COMMAND...: runs COMMAND with its output in
# LOG; on failure shows the end of LOG and stops.
run_logged() {
  local log=$1 what=$2; shift 2
  if ! "$@" >"$log" 2>&1; then
    printf '%s: error: %s failed; last lines of %s:\n' "$deps_name" "$what" "$log" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}

# check_sdl3_features BUILD LOG WHAT MACRO...: stops when SDL3's configure
# step in BUILD left out a platform feature the program needs (a macro of
# SDL_build_config.h that is not defined); WHAT names the build in the
# message, LOG is the configure step's log.
check_sdl3_features() {
  local build=$1 log=$2 what=$3 config missing=() macro
  shift 3
  config=$(find "$build" -name SDL_build_config.h -path '*build_config*' | head -n 1)
  [[ -n $config ]] || die "SDL3 configure step wrote no SDL_build_config.h"
  for macro in "$@"; do
    grep -Eq "^#define $macro( |$)" "$config" || missing+=("$macro")
  done
  [[ ${#missing[@]} -eq 0 ]] ||
    die "$what would be built without: ${missing[*]} (see $log; is a -dev package missing?)"
}
