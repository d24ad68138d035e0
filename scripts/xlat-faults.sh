#!/usr/bin/env bash
# Fault injection for the lock-step harness of the translated code: breaks
# the generated bank functions of a build tree on purpose, one fault at a
# time, rebuilds the harness that uses them and runs its lock-step test,
# which must fail. The generated files are restored after each fault (and
# recompiled at the next build).
#
#   scripts/xlat-faults.sh BUILD_DIR [FAULT...]
#
# Without FAULT names every fault of the table runs. Prints one line per
# fault: "caught", "MISSED" (the test passed) or "not applied" (the pattern
# matched nothing in the generated code). Exit status 1 when a fault was
# missed or could not be applied.
set -u
build=${1:?usage: xlat-faults.sh BUILD_DIR [FAULT...]}
shift
only=("$@")

# name | generated set | test | perl substitution on the bank files
faults=(
  "adc_overflow|nestest|xlat_lockstep_nestest|s/\bxl_adc\(cpu, /xl_adc_fault(cpu, /g"
  "sbc_borrow|random_1|xlat_lockstep_random_1|s/\bxl_sbc\(cpu, (.*)\);/xl_adc(cpu, (uint8_t)~(\$1) + 1);/g"
  "asl_no_nz|random_2|xlat_lockstep_random_2|s/\bxl_asl\(cpu, /xl_asl_fault(cpu, /g"
  "page_cross_penalty|nestest|xlat_lockstep_nestest|s/ \+ \(\(0x[0-9A-F]{2} \+ cpu->[xy]\) >> 8\)//g"
  "taken_branch_cost|cpu_loop|xlat_lockstep_cpu_loop|s/(if \(!?cpu->[nvcz]\) \{\n    cpu->cycles \+= )(\d+)/\$1.(\$2+1)/ge"
  "zp_index_wrap|random_3|xlat_lockstep_random_3|s/ram\[\(uint8_t\)\((0x[0-9A-F]{2} \+ cpu->[xy])\)\]/ram[\$1]/g"
  "jmp_ind_page_wrap|random_1|xlat_lockstep_random_1|s/(uint8_t hi = ram\[0x)2(00\];)/\${1}3\$2/g"
  "not_taken_no_budget_check|cpu_loop|xlat_lockstep_cpu_loop|s/(\}\n    cpu->cycles \+= \d+;\n)    if \(cpu->cycles >= rec->budget && xl_yield\(rec, cpu, 0x[0-9A-F]{4}\)\) goto loop_head;\n/\$1/g"
  "budget_check_at_handover|official_drop|xlat_lockstep_instr_official_drop|s/(    cpu->pc = (0x[0-9A-F]{4});\n)(    goto loop_head;)/\$1    if (cpu->cycles >= rec->budget) xl_yield(rec, cpu, \$2);\n\$3/g"
  "budget_check_between_writes|mmc1|xlat_lockstep_mmc1|s/(    xl_bus_write\(rec, cpu, 0x[89A-F][0-9A-F]{3}, cpu->a\);\n)/\$1    if (cpu->cycles >= rec->budget \&\& xl_yield(rec, cpu, 0)) goto loop_head;\n/g"
  "no_stop_test|nestest|xlat_lockstep_nestest|s/^    if \(rec->stop\) return xl_leave\(rec, cpu, BANK_REDISPATCH\);\n//mg"
  "no_bank_recheck_w0|mmc1|xlat_lockstep_mmc1|s/^    if \(zivek_memory.prg_bank\[0\] != \d+\) \{ cpu->pc = 0x[0-9A-F]{4}; return xl_leave\(rec, cpu, BANK_REDISPATCH\); \}\n//mg"
  "no_bank_recheck_w1|mmc1|xlat_lockstep_mmc1|s/^    if \(zivek_memory.prg_bank\[1\] != \d+\) \{ cpu->pc = 0x[0-9A-F]{4}; return xl_leave\(rec, cpu, BANK_REDISPATCH\); \}\n//mg"
  "no_recheck_after_pointer_store|mmc1|xlat_lockstep_mmc1|s/(    xl_write\(rec, cpu, ea, cpu->a\);\n    \}\n)    if \(zivek_memory.prg_bank[^\n]*\n/\$1/g"
  "no_recheck_after_indexed_store|mmc1|xlat_lockstep_mmc1|s/(xl_bus_write\(rec, cpu, \(uint16_t\)\(0x7F80 \+ cpu->x\), cpu->a\);\n)    if \(zivek_memory.prg_bank[^\n]*\n/\$1/g"
  "wrong_recheck_resume|mmc1|xlat_lockstep_mmc1|s/(if \(zivek_memory.prg_bank\[\d\] != \d+\) \{ cpu->pc = 0x)([0-9A-F]{4})/\$1.sprintf('%04X', hex(\$2) + 1)/ge"
  "rmw_rom_single_write|mmc1|xlat_lockstep_mmc1|s/^        xl_bus_write\(rec, cpu, (0x[89A-F][0-9A-F]{3}), old\);\n//mg"
  "rti_no_status|mmc1|xlat_lockstep_mmc1|s/xl_unpack\(cpu, xl_pull\(cpu\)\);(\n\s+uint8_t lo)/(void)xl_pull(cpu);\$1/g"
  "no_reload_after_bus_write|years_behind|xlat_lockstep_years_behind|s/\bxl_bus_write\(rec, cpu, /xl_bus_write_fault(rec, cpu, /g"
  "no_write_back_before_yield|cpu_loop|xlat_lockstep_cpu_loop|s/\bxl_yield\(rec, cpu, /xl_yield_fault(rec, cpu, /g"
  "skip_patch_cycles|hooks|xlat_lockstep_hooks--cheat_1=1|s/(\(void\)hv;\n        cpu->cycles \+= )6;/\${1}5;/g"
  "return_patch_no_budget_check|hooks|xlat_lockstep_hooks--cheat_0=1|s/^        if \(cpu->cycles >= rec->budget\) xl_yield\(rec, cpu, t\);\n//mg"
)

# Faulty helpers some substitutions call, put after the support header.
helpers='static inline void xl_adc_fault(XlRegs *c, uint8_t m) { xl_adc(c, m); c->v = 0; }
static inline uint8_t xl_asl_fault(XlRegs *c, uint8_t m) { uint8_t z = c->z, n = c->n; uint8_t r = xl_asl(c, m); c->z = z; c->n = n; return r; }
static inline void xl_bus_write_fault(ZivekCpu *rec, XlRegs *own, uint16_t a, uint8_t v) { xl_store(rec, own); zivek_bus_write(a, v); }
static inline int xl_yield_fault(ZivekCpu *rec, XlRegs *own, uint16_t next) { int r = zivek_yield(rec, next); xl_load(own, rec); return r; }'
export XL_HELPERS=$helpers

status=0
save=
# An interrupted run still puts the generated code back.
restore() {
  if [[ -n $save && -d $save ]]; then
    cp "$save"/banks_*.cpp "$dir"/
    touch "$dir"/banks_*.cpp
  fi
}
trap 'restore; exit 130' INT TERM
for row in "${faults[@]}"; do
  IFS='|' read -r name gen test subst <<<"$row"
  if ((${#only[@]})) && [[ ! " ${only[*]} " == *" $name "* ]]; then continue; fi
  dir=$build/tests/xlat_xlat_gen_$gen
  if [[ ! -d $dir ]]; then
    echo "$name: no generated code in $dir"
    status=1
    continue
  fi
  # Brings the generated code up to date first, so that the build after
  # the fault does not translate again over it.
  if ! cmake --build "$build" --target "xlat_harness_$gen" -j4 >/dev/null 2>&1; then
    echo "$name: xlat_harness_$gen does not build"
    status=1
    continue
  fi
  # The tool leaves outputs whose text it would not change untouched, so
  # they may be older than the tool and be translated again at every build:
  # made newer, they are taken as they are.
  touch "$dir"/*.cpp
  save=$(mktemp -d)
  cp "$dir"/banks_*.cpp "$save"/
  changed=0
  for f in "$dir"/banks_*.cpp; do
    perl -0pi -e "$subst" "$f"
    if ! cmp -s "$f" "$save/$(basename "$f")"; then
      changed=1
      perl -0pi -e 's/(#include "bank_support.h"\n)/$1 . $ENV{XL_HELPERS} . "\n"/e' "$f"
    fi
  done
  if ((changed == 0)); then
    echo "$name: not applied"
    status=1
  elif ! cmake --build "$build" --target "xlat_harness_$gen" -j4 >"$save/build.log" 2>&1; then
    echo "$name: the faulty code does not build (see $save/build.log)"
    status=1
  elif grep -q "Translating xlat_gen_$gen\b" "$save/build.log"; then
    echo "$name: the build translated again over the fault"
    status=1
  elif (cd "$build" && ctest -R "^${test}\$" --timeout 600 >"$save/test.log" 2>&1); grep -q "No tests were found" "$save/test.log"; then
    echo "$name: no test $test"
    status=1
  elif ! grep -q "tests failed out of 1" "$save/test.log"; then
    echo "$name: MISSED by $test"
    status=1
  else
    echo "$name: caught by $test"
  fi
  restore
  save=
done
exit $status
