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

# The locks the package manager takes (apt-get install and dpkg: the first
# two; apt-get update: the lists; downloads: the archives). They are POSIX
# record locks, which /proc/locks lists with the holder and the inode.
readonly APT_LOCK_FILES=(
  /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock
  /var/lib/apt/lists/lock /var/cache/apt/archives/lock
)

# Prints the process that holds one of APT_LOCK_FILES, or nothing.
apt_lock_holder() {
  local f inodes=()
  for f in "${APT_LOCK_FILES[@]}"; do
    [[ -e $f ]] && inodes+=("$(stat -c %i -- "$f")")
  done
  [[ ${#inodes[@]} -gt 0 ]] || return 0
  awk -v list="${inodes[*]}" '
    BEGIN { n = split(list, a, " "); for (i = 1; i <= n; i++) want[a[i]] = 1 }
    $2 != "->" { split($6, d, ":"); if (d[3] in want && $5 != "") { print $5; exit } }
  ' /proc/locks 2>/dev/null || true
}

# apt_get LOG DESCRIPTION APT-GET-ARGUMENTS...: runs apt-get as run_logged
# does, after waiting for the package manager while another process holds
# its lock (on a fresh machine the system's automatic updates often do for
# minutes after boot), with one line saying so. Gives up after
# QUILLMOOR_APT_LOCK_WAIT seconds (default 600). apt-get itself waits for
# what is left of that time, should another process take the lock between
# the look and the call.
apt_get() {
  local log=$1 what=$2 holder waited=0 bound=${QUILLMOOR_APT_LOCK_WAIT:-600} said=0
  shift 2
  [[ $bound =~ ^[0-9]+$ ]] || die "QUILLMOOR_APT_LOCK_WAIT must be a number of seconds, not '$bound'"
  while holder=$(apt_lock_holder) && [[ -n $holder ]]; do
    if ((waited >= bound)); then
      die "the package manager is still busy after $bound s (process $holder holds its lock: $(ps -o args= -p "$holder" 2>/dev/null || echo unknown)); run this again when it has finished"
    fi
    if ((said == 0)); then
      say "waiting for the package manager: process $holder ($(ps -o comm= -p "$holder" 2>/dev/null || echo unknown)) holds its lock; giving up after $bound s"
      said=1
    fi
    sleep 1
    waited=$((waited + 1))
  done
  run_logged "$log" "$what" apt-get -o "DPkg::Lock::Timeout=$((bound - waited))" "$@"
}
