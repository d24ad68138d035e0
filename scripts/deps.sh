#!/usr/bin/env bash
# Installs what Quillmoor needs to build and test on Debian 12. Run it as
# yourself: only the package install needs root, and it is done with sudo
# (one line says what and why; where there is no sudo, or it refuses, the
# message gives the command to run as root). Run through sudo, it installs
# the packages as root and does the rest as the user who called sudo, so
# the build tree stays theirs.
#   - the apt packages of the build and the tests (only the missing ones);
#     with --program only those of the build of the program (what the run
#     command needs);
#   - SDL3 3.2.x, built from Debian's source package of trixie (Debian 13),
#     unless a system SDL3 3.2 or newer is found through pkg-config;
#   - Dear ImGui, unpacked from Debian's source package in unstable (sid).
# With --windows also the MinGW-w64 cross compilers and wine, and the SDL3
# source package for scripts/deps-windows.sh. With --packages-only only the
# apt packages are installed (nothing is written into the build tree).
#
# Usage: scripts/deps.sh [--windows | --program] [--packages-only] [BUILD_DIR]
#                                             (default: <repo>/build)
#        scripts/deps.sh --print-sources  (shows the private apt sources
#                                          it would use, and stops)
# Results go to BUILD_DIR/deps/: sdl3/ (install prefix), imgui/ (sources).
# With --windows the last line of output is "deps: SDL3 source: " and the
# path of the libsdl3 .dsc that the Linux SDL3 was built from (fetched into
# BUILD_DIR/deps/src/ when it is not there any more).
# A second run finds both there and does not touch the network.
#
# The routine lines go to standard output; the lines of work that takes a
# while (an install, a download, the SDL3 build), of waiting and of errors
# to standard error.
#
# The source packages are fetched by apt through a private sources list
# whose mirror URI and keyring come from this machine's own apt
# configuration; apt checks them against the signed Release files.
#
# Environment: QUILLMOOR_JOBS (parallel build jobs, default: all cores);
# QUILLMOOR_APT_ETC (apt configuration folder to read, default /etc/apt).
set -euo pipefail
shopt -s inherit_errexit

readonly SDL3_SUITE=trixie      # the stable release after Debian 12
readonly IMGUI_SUITE=sid
readonly IMGUI_MIN_VERSION=1.91.8
readonly IMGUI_MIN_VERSION_NUM=19180
# Bump when the way SDL3 or ImGui is built or unpacked changes: older
# results under build/deps are then rebuilt.
readonly SDL3_RECIPE="sdl3 recipe 1"
readonly IMGUI_RECIPE="imgui recipe 1"

# Packages of the build of the program (cc65 assembles the stand-in image
# that the run command builds beside it; dpkg-dev and xz-utils unpack the
# source packages), and the -dev packages SDL3 builds its X11, Wayland,
# ALSA, PulseAudio, libdecor, GL/GLES/EGL, DRM/GBM, udev and D-Bus support
# from.
readonly APT_PACKAGES=(
  cmake make ninja-build g++ pkg-config cc65 libstb-dev dpkg-dev xz-utils
  libx11-dev libxext-dev libxcursor-dev libxi-dev libxfixes-dev libxrandr-dev
  libxss-dev libxinerama-dev libxkbcommon-dev
  libwayland-dev wayland-protocols libdecor-0-dev
  libasound2-dev libpulse-dev
  libgl-dev libgles-dev libegl-dev libdrm-dev libgbm-dev
  libudev-dev libdbus-1-dev
)
# What only the tests need: GoogleTest, clang with its runtime for the
# fuzz targets, and the X server and tools of the window tests; and ccache,
# through which the check's later trees take what an earlier one compiled
# with the same flags (the run command's translated tree, the second
# Windows tree) instead of compiling it again.
readonly TEST_APT_PACKAGES=(
  libgtest-dev clang libclang-rt-14-dev xvfb xauth xdotool imagemagick ccache
)
# The 64-bit Windows cross build and wine to run its tests.
readonly WINDOWS_APT_PACKAGES=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix wine wine64
)

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
deps_name=deps
# shellcheck source=scripts/deps_lib.sh
source "$script_dir/deps_lib.sh"
repo_root=$(dirname "$script_dir")
apt_etc=${QUILLMOOR_APT_ETC:-/etc/apt}
all_args=("$@")
windows=0 program=0 packages_only=0
if [[ ${1:-} == --windows ]]; then
  windows=1
  shift
elif [[ ${1:-} == --program ]]; then
  program=1
  shift
fi
if [[ ${1:-} == --packages-only ]]; then
  packages_only=1
  shift
fi
if [[ $# -gt 1 || ${1:-} == -h || ${1:-} == --help || ${1:-} == -* && ${1:-} != --print-sources ||
      ($windows -eq 1 || $program -eq 1 || $packages_only -eq 1) && ${1:-} == --print-sources ]]; then
  echo "usage: scripts/deps.sh [--windows | --program] [--packages-only] [BUILD_DIR]   (default: $repo_root/build)" >&2
  echo "       scripts/deps.sh --print-sources" >&2
  exit 2
fi
print_sources_only=0
[[ ${1:-} == --print-sources ]] && print_sources_only=1
build_dir=${1:-$repo_root/build}

# ---------------------------------------------------------------- apt ---

# install_apt_packages PACKAGE...: installs those of them that are missing.
install_apt_packages() {
  local missing=() p status
  for p in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [[ $status == installed ]] || missing+=("$p")
  done
  if [[ ${#missing[@]} -eq 0 ]]; then
    say "apt packages: all $# installed"
    return
  fi
  if [[ $(id -u) -ne 0 ]]; then
    install_with_sudo "${missing[@]}"
    return
  fi
  tell "apt packages: installing what the build needs: ${missing[*]}"
  # Without --error-on=any: an unreachable third-party entry of the
  # machine's own list only warns; a package it lacks then fails below.
  apt_get "$logs/apt-update.log" "apt-get update" update
  DEBIAN_FRONTEND=noninteractive \
    apt_get "$logs/apt-install.log" "apt-get install" install -y --no-install-recommends "${missing[@]}"
}

# install_with_sudo PACKAGE...: as an ordinary user, installs the packages
# with sudo, saying which and why; without sudo, or when sudo refuses, stops
# with the command to run as root.
install_with_sudo() {
  local as_root="apt-get update && apt-get install -y --no-install-recommends $*"
  if ! command -v sudo >/dev/null 2>&1; then
    die "the build needs packages that are not installed: $*. There is no sudo here: install them as root (su -c '$as_root'), then run this again"
  fi
  tell "installing with sudo the packages the build needs, which are missing (sudo may ask for your password): $*"
  if ! (apt_runner=(sudo)
        apt_get "$logs/apt-update.log" "sudo apt-get update" update
        apt_runner=(sudo env DEBIAN_FRONTEND=noninteractive)
        apt_get "$logs/apt-install.log" "sudo apt-get install" install -y --no-install-recommends "$@"); then
    die "sudo did not install the packages; install them as root ($as_root), then run this again"
  fi
}

# ------------------------------------------- private apt for the sources ---

apt_opts=()
apt_ready=0

# Prints, for the Debian archive entry of this machine's apt configuration,
# a line "URI" followed by its Signed-By and Check-Valid-Until fields in
# deb822 form (copied as they are). Reads one-line .list files and deb822
# .sources files; skips disabled entries, the security archive and entries
# that lack the "main" component or the machine's release as a suite.
find_debian_mirror() {
  local codename files=() f
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [[ -n $codename ]] || die "no VERSION_CODENAME in /etc/os-release"
  [[ -f $apt_etc/sources.list ]] && files+=("$apt_etc/sources.list")
  for f in "$apt_etc"/sources.list.d/*.list "$apt_etc"/sources.list.d/*.sources; do
    [[ -f $f ]] && files+=("$f")
  done
  [[ ${#files[@]} -gt 0 ]] || die "no apt sources found under $apt_etc"
  awk -v codename="$codename" '
    function has(list, word,   n, a, i) {
      n = split(list, a, /[ \t,]+/)
      for (i = 1; i <= n; i++) if (a[i] == word) return 1
      return 0
    }
    function consider(types, uri, suites, comps, extra,   rank) {
      if (!has(types, "deb") && !has(types, "deb-src")) return
      if (!has(comps, "main")) return
      if (!has(suites, codename) && !has(suites, "stable")) return
      if (uri == "") return
      # An entry signed by the Debian archive keyring (or by apt'"'"'s
      # default keys) is preferred over other archives that reuse the name.
      rank = (extra == "" || extra ~ /debian-archive/) ? 2 : 1
      if (rank > best_rank) { best_rank = rank; best = uri "\n" extra }
    }
    function flush() {
      if (in_para && enabled) consider(p["types"], p["uris"], p["suites"], p["components"], p_extra)
      delete p; p_extra = ""; in_para = 0; enabled = 1; field = ""
    }
    FNR == 1 { flush(); deb822 = (FILENAME ~ /\.sources$/) }
    deb822 {
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      if ($0 ~ /^#/) next
      in_para = 1
      if ($0 ~ /^[ \t]/) {                      # continuation line
        if (field == "signed-by" || field == "check-valid-until") p_extra = p_extra $0 "\n"
        next
      }
      name = tolower(substr($0, 1, index($0, ":") - 1))
      value = substr($0, index($0, ":") + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", value)
      field = name
      if (name == "enabled" && tolower(value) == "no") enabled = 0
      if (name == "uris") { split(value, u, /[ \t]+/); value = u[1] }
      if (name == "signed-by" || name == "check-valid-until") p_extra = p_extra $0 "\n"
      else p[name] = value
      next
    }
    {
      line = $0; sub(/#.*/, "", line)
      n = split(line, w, /[ \t]+/)
      i = 1; if (w[1] == "") i++
      if (w[i] != "deb" && w[i] != "deb-src") next
      types = w[i]; i++
      opts = ""; extra = ""
      if (substr(w[i], 1, 1) == "[") {           # [ option=value ... ]
        while (i <= n) { opts = opts " " w[i]; if (w[i] ~ /\]$/) { i++; break }; i++ }
        gsub(/[\[\]]/, " ", opts)
        m = split(opts, o, /[ \t]+/)
        for (k = 1; k <= m; k++) {
          if (o[k] ~ /^signed-by=/) { v = substr(o[k], 11); gsub(/,/, " ", v); extra = extra "Signed-By: " v "\n" }
          if (o[k] ~ /^check-valid-until=/) extra = extra "Check-Valid-Until: " substr(o[k], 19) "\n"
        }
      }
      uri = w[i]; suite = w[i + 1]; comps = ""
      for (k = i + 2; k <= n; k++) comps = comps " " w[k]
      consider(types, uri, suite, comps, extra)
    }
    END { flush(); if (best_rank) printf "%s", best }
  ' "${files[@]}"
}

# Prints the deb822 sources list of the Debian source packages, built from
# the mirror entry that find_debian_mirror picks.
private_sources() {
  local mirror uri extra
  mirror=$(find_debian_mirror)
  [[ -n $mirror ]] || die "no Debian archive entry (suite $(. /etc/os-release && echo "$VERSION_CODENAME"), component main) found in $apt_etc/sources.list or $apt_etc/sources.list.d/"
  uri=${mirror%%$'\n'*}
  extra=${mirror#"$uri"}
  extra=${extra#$'\n'}
  echo "# Written by scripts/deps.sh from this machine's apt configuration."
  echo "Types: deb-src"
  echo "URIs: $uri"
  echo "Suites: $SDL3_SUITE $IMGUI_SUITE"
  echo "Components: main"
  [[ -z $extra ]] || printf '%s\n' "$extra"
}

# Sets up apt_opts: apt reads only our sources list and keeps its lists and
# cache under build/deps/apt, so the machine's apt state is not touched.
prepare_private_apt() {
  [[ $apt_ready -eq 1 ]] && return
  local sources
  sources=$(private_sources)
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  printf '%s\n' "$sources" >"$apt_dir/quillmoor-deps.sources"
  apt_opts=(
    -o "Dir::Etc::sourcelist=$apt_dir/quillmoor-deps.sources"
    -o "Dir::Etc::sourceparts=-"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    # Never accept unsigned or unverifiable sources, whatever the machine's
    # own apt configuration says.
    -o "Acquire::AllowInsecureRepositories=false"
    -o "Acquire::AllowDowngradeToInsecureRepositories=false"
    -o "APT::Get::AllowUnauthenticated=false"
  )
  tell "source packages: reading the $SDL3_SUITE and $IMGUI_SUITE indexes from the machine's Debian mirror"
  run_logged "$logs/apt-update-sources.log" "apt-get update of the source indexes" \
    apt-get "${apt_opts[@]}" update --error-on=any
  apt_ready=1
}

# fetch_source PACKAGE SUITE DIR: downloads PACKAGE's source package from
# SUITE into DIR (apt checks its hashes against the signed index) and sets
# fetched_dsc to the .dsc file's path.
fetched_dsc=
fetch_source() {
  local pkg=$1 suite=$2 dir=$3 dsc
  prepare_private_apt
  mkdir -p "$dir"
  dsc=$(apt-get "${apt_opts[@]}" --print-uris source "$pkg/$suite" 2>"$logs/$pkg-uris.log" \
        | awk '{ gsub(/'"'"'/, "", $2) } $2 ~ /\.dsc$/ { print $2; exit }') || true
  [[ -n $dsc ]] || { cat "$logs/$pkg-uris.log" >&2; die "no source package $pkg in $suite"; }
  (cd "$dir" && run_logged "$logs/$pkg-download.log" "download of $pkg from $suite" \
    apt-get "${apt_opts[@]}" source --download-only "$pkg/$suite")
  [[ -f $dir/$dsc ]] || die "download of $pkg did not leave $dir/$dsc"
  fetched_dsc="$dir/$dsc"
}

# dsc_version FILE: the Version field of a .dsc file.
dsc_version() { awk '/^Version:/ { print $2; exit }' "$1"; }

# unpack_source DSC DIR: unpacks a source package (dpkg-source checks the
# files against the checksums in the .dsc) into DIR, replacing it.
unpack_source() {
  local dsc=$1 dir=$2
  rm -rf "$dir"
  run_logged "$logs/$(basename "$dsc" .dsc)-unpack.log" "unpacking $(basename "$dsc")" \
    dpkg-source -x "$dsc" "$dir"
}

# --------------------------------------------------------------- SDL3 ---

sdl3_cached() {
  [[ -f $sdl3_prefix/.stamp && $(head -n 1 "$sdl3_prefix/.stamp") == "$SDL3_RECIPE" ]] &&
    [[ -f $sdl3_prefix/lib/cmake/SDL3/SDL3Config.cmake ]] &&
    compgen -G "$sdl3_prefix/lib/libSDL3.so*" >/dev/null
}

build_sdl3() {
  local src="$deps_dir/src" dsc version upstream started
  if pkg-config --atleast-version=3.2.0 sdl3 2>/dev/null; then
    say "SDL3: using the system's SDL3 $(pkg-config --modversion sdl3); nothing to build"
    return
  fi
  if sdl3_cached; then
    say "SDL3: $(sed -n 2p "$sdl3_prefix/.stamp") already built in $sdl3_prefix"
    return
  fi
  started=$SECONDS
  fetch_source libsdl3 "$SDL3_SUITE" "$src"
  dsc=$fetched_dsc
  version=$(dsc_version "$dsc")
  upstream=${version%%[+-]*}
  [[ $upstream == 3.2.* ]] || die "libsdl3 in $SDL3_SUITE is $version, not 3.2.x"
  tell "SDL3: building $version from Debian's $SDL3_SUITE source package with $jobs jobs (once, a few minutes)"
  unpack_source "$dsc" "$src/sdl3-$version"
  rm -rf "$src/sdl3-build" "$sdl3_prefix"
  run_logged "$logs/sdl3-configure.log" "SDL3 configure step" \
    cmake -S "$src/sdl3-$version" -B "$src/sdl3-build" -G Ninja \
      -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$sdl3_prefix" \
      -DCMAKE_INSTALL_LIBDIR=lib \
      -DSDL_SHARED=ON -DSDL_STATIC=OFF \
      -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_TEST_LIBRARY=OFF \
      -DSDL_INSTALL_DOCS=OFF \
      -DSDL_X11=ON -DSDL_WAYLAND=ON \
      -DSDL_VENDOR_INFO="Debian source libsdl3 $version"
  # A missing -dev package leaves a platform feature out without an error.
  check_sdl3_features "$src/sdl3-build" "$logs/sdl3-configure.log" SDL3 \
    SDL_VIDEO_DRIVER_X11 SDL_VIDEO_DRIVER_X11_XINPUT2 SDL_VIDEO_DRIVER_X11_XRANDR \
    SDL_VIDEO_DRIVER_WAYLAND HAVE_LIBDECOR_H SDL_VIDEO_DRIVER_KMSDRM \
    SDL_VIDEO_DRIVER_OFFSCREEN SDL_VIDEO_DRIVER_DUMMY \
    SDL_VIDEO_OPENGL SDL_VIDEO_OPENGL_ES2 SDL_VIDEO_OPENGL_EGL SDL_VIDEO_RENDER_OGL \
    SDL_AUDIO_DRIVER_ALSA SDL_AUDIO_DRIVER_PULSEAUDIO SDL_AUDIO_DRIVER_DISK \
    HAVE_LIBUDEV_H HAVE_DBUS_DBUS_H
  run_logged "$logs/sdl3-build.log" "SDL3 build" \
    cmake --build "$src/sdl3-build" --parallel "$jobs"
  run_logged "$logs/sdl3-install.log" "SDL3 install" \
    cmake --install "$src/sdl3-build"
  printf '%s\n%s\n' "$SDL3_RECIPE" "libsdl3 $version ($SDL3_SUITE)" >"$sdl3_prefix/.stamp"
  printf '%s\n' "$upstream" >"$sdl3_prefix/VERSION"
  # The unpacked sources and objects are not needed any more; the
  # downloaded source package stays for a rebuild without the network.
  rm -rf "$src/sdl3-build" "$src/sdl3-$version"
  say "SDL3: $version installed in $sdl3_prefix ($((SECONDS - started)) s)"
}

# Prints the path of the libsdl3 source package for the Windows build: the
# one the Linux SDL3 was built from when it is still in src/, else a fresh
# download from the same suite.
record_sdl3_source() {
  local version dsc=
  if [[ -f $sdl3_prefix/.stamp ]]; then
    version=$(sed -n '2s/^libsdl3 \([^ ]*\) .*/\1/p' "$sdl3_prefix/.stamp")
    [[ -n $version ]] && dsc="$deps_dir/src/libsdl3_${version#*:}.dsc"
  fi
  if [[ -z $dsc || ! -f $dsc ]]; then
    fetch_source libsdl3 "$SDL3_SUITE" "$deps_dir/src"
    dsc=$fetched_dsc
  fi
  sdl3_source=$dsc
}

# -------------------------------------------------------------- ImGui ---

readonly IMGUI_FILES=(
  imgui.h imgui.cpp imgui_internal.h imgui_draw.cpp imgui_tables.cpp
  imgui_widgets.cpp imgui_demo.cpp imconfig.h
  imstb_rectpack.h imstb_textedit.h imstb_truetype.h LICENSE.txt
  backends/imgui_impl_sdl3.h backends/imgui_impl_sdl3.cpp
  backends/imgui_impl_sdlrenderer3.h backends/imgui_impl_sdlrenderer3.cpp
)

imgui_cached() {
  local f
  [[ -f $imgui_dir/.stamp && $(head -n 1 "$imgui_dir/.stamp") == "$IMGUI_RECIPE" && -s $imgui_dir/VERSION ]] || return 1
  for f in "${IMGUI_FILES[@]}"; do [[ -f $imgui_dir/$f ]] || return 1; done
}

unpack_imgui() {
  local src="$deps_dir/src" dsc version tree num header_version f tmp
  if imgui_cached; then
    say "Dear ImGui: $(cat "$imgui_dir/VERSION") already unpacked in $imgui_dir"
    return
  fi
  fetch_source imgui "$IMGUI_SUITE" "$src"
  dsc=$fetched_dsc
  version=$(dsc_version "$dsc")
  dpkg --compare-versions "$version" ge "$IMGUI_MIN_VERSION" ||
    die "imgui in $IMGUI_SUITE is $version, older than $IMGUI_MIN_VERSION"
  tree="$src/imgui-$version"
  unpack_source "$dsc" "$tree"
  for f in "${IMGUI_FILES[@]}"; do
    [[ -f $tree/$f ]] || die "imgui $version source package has no $f"
  done
  header_version=$(sed -n 's/^#define IMGUI_VERSION *"\([^"]*\)".*/\1/p' "$tree/imgui.h")
  num=$(sed -n 's/^#define IMGUI_VERSION_NUM *\([0-9]*\).*/\1/p' "$tree/imgui.h")
  [[ -n $header_version && -n $num ]] || die "no IMGUI_VERSION in imgui $version's imgui.h"
  (( num >= IMGUI_MIN_VERSION_NUM )) || die "imgui.h of $version says $header_version, older than $IMGUI_MIN_VERSION"
  tmp="$imgui_dir.tmp"
  rm -rf "$tmp"
  mkdir -p "$tmp/backends"
  for f in "${IMGUI_FILES[@]}"; do cp "$tree/$f" "$tmp/$f"; done
  printf '%s\n' "$header_version" >"$tmp/VERSION"
  printf '%s\n%s\n' "$IMGUI_RECIPE" "imgui $version ($IMGUI_SUITE)" >"$tmp/.stamp"
  rm -rf "$imgui_dir" "$tree"
  mv "$tmp" "$imgui_dir"
  say "Dear ImGui: $header_version (Debian $version) unpacked in $imgui_dir"
}

# --------------------------------------------------------------- main ---

if [[ $print_sources_only -eq 1 ]]; then
  private_sources
  exit 0
fi
packages=("${APT_PACKAGES[@]}")
[[ $program -eq 1 ]] || packages+=("${TEST_APT_PACKAGES[@]}")
[[ $windows -eq 0 ]] || packages+=("${WINDOWS_APT_PACKAGES[@]}")
# Run through sudo (or with --packages-only): the packages as root, with
# the logs outside the build tree, which root must not own; then the rest
# as the user who called sudo.
if run_by_sudo || [[ $packages_only -eq 1 ]]; then
  logs=$(mktemp -d "${TMPDIR:-/tmp}/quillmoor-deps.XXXXXX")
  install_apt_packages "${packages[@]}"
  rm -rf "$logs"
  [[ $packages_only -eq 0 ]] || exit 0
  become_sudo_user bash "$script_dir/deps.sh" "${all_args[@]}"
fi
refuse_foreign "$build_dir" "$build_dir/deps" "$build_dir/deps/.lock" "$build_dir/deps/logs"
mkdir -p "$build_dir/deps"
deps_dir=$(cd "$build_dir/deps" && pwd)
apt_dir="$deps_dir/apt"
sdl3_prefix="$deps_dir/sdl3"
imgui_dir="$deps_dir/imgui"
logs="$deps_dir/logs"
jobs=${QUILLMOOR_JOBS:-$(nproc 2>/dev/null || echo 2)}
mkdir -p "$logs"

# One run at a time per build folder (both README commands may start it).
exec 9>"$deps_dir/.lock"
if ! flock -n 9; then
  say "waiting for another deps.sh run on $deps_dir"
  flock 9
fi

install_apt_packages "${packages[@]}"
build_sdl3
unpack_imgui
[[ $windows -eq 0 ]] || record_sdl3_source
# The source indexes are only needed while fetching (about 50 MB).
[[ $apt_ready -eq 0 ]] || rm -rf "$apt_dir"
say "done ($deps_dir)"
[[ $windows -eq 0 ]] || say "SDL3 source: $sdl3_source"
