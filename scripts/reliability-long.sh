#!/usr/bin/env bash
# The long reliability runs: each libFuzzer harness (script language,
# messages to every class, core routines) for at least a million executions
# under the address and undefined-behaviour sanitizers, then the real-time
# thread stress for 60 s under the thread sanitizer. Builds what it needs
# (presets asan and tsan) and prints, per harness, the executions, crashes,
# sanitizer reports and timeouts, and for the stress its duration and reports.
# Exits 1 when anything was found.
#
# Settings (environment): ZEB_FUZZ_RUNS executions per harness (1000000),
# ZEB_FUZZ_JOBS parallel fuzzing processes per harness (6), ZEB_STRESS_SECONDS
# (60). Everything it writes goes to build/reliability-long/: each harness's
# corpus, logs and any crash, leak or timeout input (artifacts).
set -euo pipefail
cd "$(dirname "$0")/.."
zeb_extra_packages=(clang libclang-rt-14-dev)
source scripts/deps.sh

runs=${ZEB_FUZZ_RUNS:-1000000}
jobs=${ZEB_FUZZ_JOBS:-6}
stress_seconds=${ZEB_STRESS_SECONDS:-60}
[[ $runs =~ ^[0-9]+$ && $jobs =~ ^[1-9][0-9]*$ && $stress_seconds =~ ^[0-9]+$ ]] || {
  echo "$0: ZEB_FUZZ_RUNS, ZEB_FUZZ_JOBS and ZEB_STRESS_SECONDS must be whole numbers" >&2
  exit 2
}
build_jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
out=build/reliability-long
rm -rf "$out"
mkdir -p "$out"

echo "== build: asan (the fuzzers), tsan (the stress)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$build_jobs" --target script_fuzz messages_fuzz core_fuzz
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$build_jobs" --target reliability_realtime_stress_test

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp

# Seeds of each harness, as the test suite's short runs use them.
seeds_of() {
  case $1 in
    script_fuzz) ls tests/scripts/*.zeb examples/*.zeb fuzz/seeds/scripts/*.zeb ;;
    messages_fuzz) ls fuzz/seeds/messages/* ;;
    core_fuzz) ls fuzz/seeds/core/* ;;
  esac
}

report=()
found=0
per_job=$(( (runs + jobs - 1) / jobs ))
for harness in script_fuzz messages_fuzz core_fuzz; do
  dir=$out/$harness
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/logs"
  seeds_of "$harness" | while read -r seed; do cp "$seed" "$dir/corpus/"; done
  echo "== $harness: $jobs processes of $per_job executions each"
  start=$(date +%s)
  # Each process writes its log as fuzz-N.log in the working directory; the
  # harnesses' own standard output (the script fuzzer's console) is closed.
  (cd "$dir/logs" &&
     "$OLDPWD/build/asan/bin/$harness" -jobs="$jobs" -workers="$jobs" -runs="$per_job" \
       -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=1 \
       -artifact_prefix="$OLDPWD/$dir/artifacts/" "$OLDPWD/$dir/corpus" >"../driver.log" 2>&1) ||
    true
  seconds=$(( $(date +%s) - start ))
  executions=$(cat "$dir"/logs/fuzz-*.log |
                 sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
  crashes=$(find "$dir/artifacts" -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' | wc -l)
  timeouts=$(find "$dir/artifacts" -name 'timeout-*' | wc -l)
  reports=$(cat "$dir"/logs/fuzz-*.log |
              grep -c -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' || true)
  (( executions >= runs && crashes == 0 && timeouts == 0 && reports == 0 )) || found=1
  report+=("$(printf '%-14s %12s %8s %8s %9s %6ss' "$harness" "$executions" "$crashes" "$reports" \
                "$timeouts" "$seconds")")
done

echo "== stress: ${stress_seconds} s under the thread sanitizer"
start=$(date +%s)
status=0
ZEB_STRESS_SECONDS=$stress_seconds TSAN_OPTIONS=second_deadlock_stack=1 \
  build/tsan/bin/reliability_realtime_stress_test >"$out/stress.log" 2>&1 || status=$?
seconds=$(( $(date +%s) - start ))
tsan_reports=$(grep -c 'WARNING: ThreadSanitizer' "$out/stress.log" || true)
(( status == 0 && tsan_reports == 0 )) || found=1

echo
echo "== results ($(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $jobs processes per harness)"
printf '%-14s %12s %8s %8s %9s %7s\n' harness executions crashes reports timeouts time
printf '%s\n' "${report[@]}"
echo "stress: ${seconds} s, $(grep -m1 'iterations' "$out/stress.log" || echo 'no summary'), \
thread sanitizer reports: $tsan_reports, test $( ((status == 0)) && echo passed || echo FAILED)"
echo "logs and artifacts: $out/"
exit "$found"
