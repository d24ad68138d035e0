#!/usr/bin/env bash
# Fault injection for the lock-step harness of the translated code: for
# each fault the translating tool can write into the bank functions, a
# comparison with that fault on must report the difference. Each program
# the faults are tried on is translated once with the points of its faults
# (quillmoor-xlat --fault-points), and its harness turns one on at a time
# (--fault NAME); the run of the same build with no fault on must stay
# equal. The plain test suite runs the same checks as the CTests of the
# label xlat_fault (xlat_fault_FAULT, xlat_faults_PROGRAM_none); this script
# builds what they need first and prints one line per fault.
#
#   scripts/xlat-faults.sh BUILD_DIR [FAULT...]
#
# Without FAULT names every fault runs. Prints "caught" or "MISSED" per
# fault, then whether the fault-free runs stayed equal; exit status 1 when a
# fault was missed, a fault-free run differed or the harnesses could not be
# built.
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
  mapfile -t faults < <("$tool" --description none --out /nonexistent --fault-points '?' 2>&1 |
    sed -n 's/.*the faults are: *//p' | tr ' ' '\n' | sed '/^$/d')
fi
log=$build/xlat_faults.log
if ! cmake --build "$build" --target xlat_fault_harnesses -j4 >"$log" 2>&1; then
  echo "the fault harnesses do not build (see $log)"
  exit 1
fi
status=0
for fault in "${faults[@]}"; do
  if (cd "$build" && ctest -R "^xlat_fault_${fault}\$" --no-tests=error --timeout 600 >>"$log" 2>&1); then
    echo "$fault: caught"
  else
    echo "$fault: MISSED (see $log)"
    status=1
  fi
done
if (cd "$build" && ctest -R '^xlat_faults_.*_none' --no-tests=error --timeout 600 >>"$log" 2>&1); then
  echo "fault-free runs of the same builds: equal"
else
  echo "fault-free runs of the same builds: DIFFERENT (see $log)"
  status=1
fi
exit $status
