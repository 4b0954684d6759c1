#!/bin/sh
# Runs every fuzz target for a chosen time (default 60 seconds each, one
# after the other) and reports executions, coverage and findings:
#   sh scripts/fuzz.sh [seconds] [target...]
# Builds the AddressSanitizer build (build-asan) first. Inputs that add
# coverage are kept in build-asan/fuzz/work/<target>/ between runs; crash
# inputs land in build-asan/fuzz/artifacts/ (copy one to fuzz/corpus/<format>/
# once the bug it shows is fixed, as the regression input).
set -e
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRENNET_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPRENNET_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$(nproc)" >/dev/null

cd build-asan/fuzz
targets=${*:-$(cd ../../fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')}
failed=0
printf '%-16s %12s %8s %8s %9s  %s\n' target executions exec/s edges features findings
for t in $targets; do
  log=work/$t.log
  mkdir -p work
  status=0
  sh ../../fuzz/run.sh "./$t" "$seconds" "work/$t" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  edges=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  features=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  finding=none
  if [ "$status" -ne 0 ]; then
    finding=$(grep -m1 -E 'ERROR: |runtime error|==[0-9]+==|deadly signal|leaked' "$log" || echo "exit status $status")
    failed=1
  fi
  printf '%-16s %12s %8s %8s %9s  %s\n' "$t" "${runs:-?}" "${speed:-?}" "${edges:-?}" "${features:-?}" "$finding"
done
[ "$failed" -eq 0 ] || echo "findings: see build-asan/fuzz/work/<target>.log and build-asan/fuzz/artifacts/"
exit "$failed"
