#!/usr/bin/env bash
# Fault injection for the lock-step harness of the translated code: for
# each fault the translating tool can write into the bank functions
# (quillmoor-xlat --fault NAME), a translation with that fault is built and
# its lock-step run must report the difference. The plain test suite runs
# the same checks as the CTests xlat_fault_* (label xlat_fault); this script
# builds what they need first and prints one line per fault.
#
#   scripts/xlat-faults.sh BUILD_DIR [FAULT...]
#
# Without FAULT names every fault runs. Prints "caught" or "MISSED" per
# fault; exit status 1 when one was missed or could not be built.
set -u
build=${1:?usage: xlat-faults.sh BUILD_DIR [FAULT...]}
shift
tool=$build/tools/quillmoor-xlat
if [[ ! -x $tool ]]; then
  echo "no $tool: build the tree first" >&2
  exit 1
fi
faults=("$@")
if ((${#faults[@]} == 0)); then
  # The tool lists its faults when it is given one it does not know.
  mapfile -t faults < <("$tool" --description none --out /nonexistent --fault '?' 2>&1 |
    sed -n 's/.*the faults are: *//p' | tr ' ' '\n' | sed '/^$/d')
fi
status=0
for fault in "${faults[@]}"; do
  if ! cmake --build "$build" --target "xlat_harness_fault_$fault" -j4 >"$build/xlat_fault_$fault.log" 2>&1; then
    echo "$fault: does not build (see $build/xlat_fault_$fault.log)"
    status=1
  elif (cd "$build" && ctest -R "^xlat_fault_${fault}\$" --no-tests=error --timeout 600 >>"xlat_fault_$fault.log" 2>&1); then
    echo "$fault: caught"
  else
    echo "$fault: MISSED (see $build/xlat_fault_$fault.log)"
    status=1
  fi
done
exit $status
