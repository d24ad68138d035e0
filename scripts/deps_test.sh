#!/usr/bin/env bash
# Tests of scripts/deps.sh:
#   - which mirror entry of an apt configuration it reuses for the source
#     packages, and what it copies from it (a table of apt folders);
#   - with --network: that a source index whose signature the keyring does
#     not verify stops the script (needs the Debian mirror; a few seconds).
# Prints "N passed, N failed"; exits 1 when a case fails.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
deps="$here/deps.sh"
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0

fail() { printf 'FAIL %s: %s\n' "$1" "$2"; failed=$((failed + 1)); }

# case NAME EXPECT_STATUS EXPECTED_LINES FORBIDDEN_REGEX FILE=CONTENT...
# Lays out an apt folder from FILE=CONTENT pairs, runs deps.sh
# --print-sources on it and checks the exit status, that every line of
# EXPECTED_LINES is in the output and that nothing matches FORBIDDEN_REGEX.
case_() {
  local name=$1 want_status=$2 want=$3 forbid=$4; shift 4
  local etc="$tmp/$name" out status line ok=1 pair
  mkdir -p "$etc/sources.list.d"
  for pair in "$@"; do
    printf '%s\n' "${pair#*=}" >"$etc/${pair%%=*}"
  done
  out=$(QUILLMOOR_APT_ETC="$etc" "$deps" --print-sources 2>&1)
  status=$?
  if [[ $status -ne $want_status ]]; then
    fail "$name" "exit status $status, expected $want_status; output:"$'\n'"$out"
    return
  fi
  while IFS= read -r line; do
    [[ -z $line ]] && continue
    grep -qxF -- "$line" <<<"$out" || { fail "$name" "missing line '$line' in:"$'\n'"$out"; ok=0; break; }
  done <<<"$want"
  if [[ $ok -eq 1 && -n $forbid ]] && grep -Eqi -- "$forbid" <<<"$out"; then
    fail "$name" "output matches /$forbid/:"$'\n'"$out"; ok=0
  fi
  [[ $ok -eq 1 ]] && passed=$((passed + 1))
}

security822="Types: deb
URIs: http://sec.invalid/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"

case_ deb822-skips-security 0 "URIs: http://main.invalid/debian
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
Types: deb-src
Suites: trixie sid
Components: main" "sec\.invalid" \
  "sources.list.d/debian.sources=$security822

Types: deb
# a comment inside the paragraph
URIs: http://main.invalid/debian http://second.invalid/debian
Suites: $codename $codename-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"

case_ one-line-options 0 "URIs: http://m.invalid/debian/
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
Check-Valid-Until: no" "trusted|^arch" \
  "sources.list=# deb http://commented.invalid/debian $codename main
deb http://sec.invalid/debian-security $codename-security main
deb [ arch=amd64 trusted=yes signed-by=/usr/share/keyrings/debian-archive-keyring.gpg check-valid-until=no ] http://m.invalid/debian/ $codename main non-free"

case_ one-line-no-key-no-trust 0 "URIs: http://plain.invalid/debian" "signed-by|trusted" \
  "sources.list=deb [trusted=yes] http://plain.invalid/debian $codename main"

case_ deb822-disabled-and-third-party 0 "URIs: http://good.invalid/debian" "other\.invalid|docker\.invalid|off\.invalid" \
  "sources.list.d/a.sources=Types: deb
URIs: http://off.invalid/debian
Suites: $codename
Components: main
Enabled: no

Types: deb
URIs: http://docker.invalid/linux/debian
Suites: $codename
Components: stable
Signed-By: /usr/share/keyrings/docker.gpg" \
  "sources.list.d/b.list=deb [signed-by=/usr/share/keyrings/other.gpg] http://other.invalid/debian $codename main" \
  "sources.list.d/c.sources=Types: deb
URIs: http://good.invalid/debian
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" \
  "sources.list.d/d.list.disabled=deb http://disabled.invalid/debian $codename main"

case_ deb822-inline-key 0 "Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD9K7UgrTlwfAHJqjJZ
 -----END PGP PUBLIC KEY BLOCK-----
URIs: http://inline.invalid/debian" "" \
  "sources.list.d/inline.sources=Types: deb
URIs: http://inline.invalid/debian
Suites: $codename
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD9K7UgrTlwfAHJqjJZ
 -----END PGP PUBLIC KEY BLOCK-----"

case_ only-security-fails 1 "deps: error: no Debian archive entry (suite $codename, component main) found in $tmp/only-security-fails/sources.list or $tmp/only-security-fails/sources.list.d/" "" \
  "sources.list.d/debian.sources=$security822"

if [[ ${1:-} == --network ]]; then
  # The machine's own mirror entry, with a keyring that did not sign the
  # Debian archive: the index must be refused and nothing built.
  etc="$tmp/wrong-key"
  mkdir -p "$etc/sources.list.d"
  real=$("$deps" --print-sources | sed -n 's/^URIs: //p')
  printf 'deb [signed-by=%s] %s %s main\n' "$tmp/empty.gpg" "$real" "$codename" >"$etc/sources.list"
  : >"$tmp/empty.gpg"
  out=$(QUILLMOOR_APT_ETC="$etc" "$deps" "$tmp/build" 2>&1)
  status=$?
  if [[ $status -ne 0 ]] && grep -q "error: apt-get update of the source indexes failed" <<<"$out" &&
     ! compgen -G "$tmp/build/deps/src/*.dsc" >/dev/null && [[ ! -e $tmp/build/deps/imgui ]]; then
    passed=$((passed + 1))
  else
    fail unverified-index-refused "status $status, output:"$'\n'"$out"
  fi
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
