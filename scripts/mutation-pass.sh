#!/usr/bin/env bash
# Mutation pass: each row of a table names one realistic single fault as a
# sed expression on one source file, the targets to rebuild and the test
# commands that should catch it. For each row the fault is applied, the
# targets are built, every command is run (from the build folder), and the
# file is put back. One line per fault: the commands that went red, with
# the seconds each took, or MISSED.
#
#   scripts/mutation-pass.sh BUILD_DIR TABLE [NAME...]
#
# TABLE: tab-separated rows of NAME, FILE (from the source root), SED
# expression, TARGETS (space-separated) and COMMANDS (separated by " ;; ");
# lines starting with # are skipped. A fault whose expression changes
# nothing is reported as NOT APPLIED, one that does not build as BUILD.
# Exit status 1 when a fault was missed, not applied or did not build.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: mutation-pass.sh BUILD_DIR TABLE [NAME...]}" && pwd)
table=${2:?usage: mutation-pass.sh BUILD_DIR TABLE [NAME...]}
shift 2
wanted=" $* "
logs=$build/mutation-logs
mkdir -p "$logs"
saved=""
original=""
restore() {
  if [[ -n $saved ]]; then
    cp "$saved" "$original"
    rm -f "$saved"
    saved=""
  fi
}
trap restore EXIT INT TERM

status=0
all_targets=""
while IFS=$'\t' read -r name file expr targets commands; do
  [[ -z $name || $name == \#* ]] && continue
  if [[ $wanted != "  " && $wanted != *" $name "* ]]; then continue; fi
  original=$root/$file
  saved=$(mktemp)
  cp "$original" "$saved"
  sed -i -e "$expr" "$original"
  if cmp -s "$original" "$saved"; then
    printf '%s\t%s\tNOT APPLIED\n' "$name" "$file"
    restore
    status=1
    continue
  fi
  line=$(diff "$saved" "$original" | sed -n '1s/^\([0-9]*\).*/\1/p')
  all_targets+=" $targets"
  log=$logs/$name.log
  # shellcheck disable=SC2086
  if ! cmake --build "$build" --target $targets -j3 >"$log" 2>&1; then
    printf '%s\t%s:%s\tBUILD\n' "$name" "$file" "$line"
    restore
    status=1
    continue
  fi
  red=""
  rest=$commands
  while [[ -n $rest ]]; do
    command=${rest%% ;; *}
    if [[ $rest == *" ;; "* ]]; then rest=${rest#* ;; }; else rest=""; fi
    start=$EPOCHREALTIME
    (cd "$build" && timeout 900 bash -c "$command") >>"$log" 2>&1
    code=$?
    took=$(awk "BEGIN { print $EPOCHREALTIME - $start }")
    if ((code != 0)); then
      # The failing GoogleTest names, or the command's first word.
      failed=$(sed -n 's/^\[  FAILED  \] \([^ ,]*\).*/\1/p' "$log" | sort -u | tr '\n' ' ')
      red+="${command%% *}${failed:+ [$failed]} ($(printf '%.1f' "$took") s, exit $code); "
      sed -i 's/^\[  FAILED  \]/[  failed  ]/' "$log"
    fi
  done
  restore
  if [[ -z $red ]]; then
    printf '%s\t%s:%s\tMISSED\n' "$name" "$file" "$line"
    status=1
  else
    printf '%s\t%s:%s\t%s\n' "$name" "$file" "$line" "$red"
  fi
done <"$table"
# The targets built again from the sources as they are.
if [[ -n $all_targets ]]; then
  # shellcheck disable=SC2086
  cmake --build "$build" --target $(tr ' ' '\n' <<<"$all_targets" | sort -u) -j3 >"$logs/rebuild.log" 2>&1 ||
    { echo "rebuilding the targets failed (see $logs/rebuild.log)"; status=1; }
fi
exit $status
