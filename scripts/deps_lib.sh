# Shell helpers shared by scripts/deps.sh and scripts/deps-windows.sh;
# sourced, not run. The sourcing script sets deps_name first: the word its
# messages start with ("deps", "deps-windows").

say() { printf '%s: %s\n' "$deps_name" "$*"; }
# A line the player must see even when the routine lines go to a log (the
# run command keeps them there): work that takes a while, or asks for a
# password.
tell() { printf '%s: %s\n' "$deps_name" "$*" >&2; }
die() { printf '%s: error: %s\n' "$deps_name" "$*" >&2; exit 1; }

# Whether this runs as root through sudo on behalf of another user.
run_by_sudo() {
  [[ $(id -u) -eq 0 && -n ${SUDO_UID:-} && ${SUDO_UID:-} != 0 ]]
}

# become_sudo_user COMMAND...: replaces this shell with COMMAND run as the
# user who called sudo, with that user's home and name (sudo leaves
# root's), so that what it makes belongs to them.
become_sudo_user() {
  local entry home groups=(--clear-groups)
  entry=$(getent passwd "$SUDO_UID" || true)
  home=$(cut -d: -f6 <<<"$entry")
  [[ -n $entry ]] && groups=(--init-groups)
  [[ -n $home ]] || die "the user who called sudo (uid $SUDO_UID) has no home folder"
  local runtime=()
  [[ -d /run/user/$SUDO_UID ]] && runtime=("XDG_RUNTIME_DIR=/run/user/$SUDO_UID")
  exec setpriv --reuid="$SUDO_UID" --regid="${SUDO_GID:-$SUDO_UID}" "${groups[@]}" \
    env HOME="$home" USER="${SUDO_USER:-$SUDO_UID}" LOGNAME="${SUDO_USER:-$SUDO_UID}" \
    "${runtime[@]}" "$@"
}

# The name of a user id (the id itself when it has none).
user_name() { getent passwd "$1" | cut -d: -f1 | grep . || echo "$1"; }

# refuse_foreign TREE PATH...: stops, naming it, at the first PATH (inside
# the build tree TREE, or TREE itself) that exists and belongs to another
# user: a start as root (or as someone else) made it, and what this run
# would write there fails or locks the owner out later.
refuse_foreign() {
  local tree=$1 path owner me
  shift
  me=$(id -u)
  for path in "$tree" "$@"; do
    [[ -e $path || -L $path ]] || continue
    owner=$(stat -c %u -- "$path")
    [[ $owner == "$me" ]] && continue
    if [[ $me -ne 0 ]]; then
      die "$path belongs to $(user_name "$owner"), not to you ($(user_name "$me")): an earlier set-up or start ran as that user. Give the build tree to yourself (as root, e.g. with sudo: chown -R $(user_name "$me"): '$tree') or remove it (sudo rm -rf '$tree'), then run this again as yourself"
    fi
    die "$path belongs to $(user_name "$owner"): run this as $(user_name "$owner") (through sudo it builds for the user who called it), or give the build tree to root first (chown -R root: '$tree')"
  done
}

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
# QUILLMOOR_APT_LOCK_FILES (paths separated by spaces) names others: the
# tests hold locks of their own where they may not take the system's.
read -ra APT_LOCK_FILES <<<"${QUILLMOOR_APT_LOCK_FILES:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}"
readonly APT_LOCK_FILES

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
      tell "waiting for the package manager: process $holder ($(ps -o comm= -p "$holder" 2>/dev/null || echo unknown)) holds its lock; giving up after $bound s"
      said=1
    fi
    sleep 1
    waited=$((waited + 1))
  done
  run_logged "$log" "$what" "${apt_runner[@]}" apt-get -o "DPkg::Lock::Timeout=$((bound - waited))" "$@"
}
# What apt_get runs apt-get through: nothing as root, sudo for a user.
apt_runner=()
