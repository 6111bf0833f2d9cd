#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for SECONDS each (default 30), starting from its
# checked-in seed corpus, then prints executions per second and total runs per target. Fails when
# any target crashes, leaks, exceeds its time or memory limit, or a sanitizer reports anything; the
# input that did it is kept and its path printed, to be added to tests/fuzz/corpus/<target>/ once
# the fault is mended (the corpus replay tests then keep it mended).
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail

seconds=${1:-30}
shift || true
cd "$(dirname "$0")/.."

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j8 >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in build-fuzz/fuzz/fuzz_*; do targets+=("$(basename "$t")"); done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vid-fuzz.XXXXXX")
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

failed=0
printf '%-24s %10s %12s %8s  %s\n' target exec/s runs new result
for name in "${targets[@]}"; do
  corpus="$work/$name"
  mkdir -p "$corpus"
  log="$work/$name.log"
  status=ok
  # Inputs up to 4 KiB, or the largest seed's size when a seed is larger (a whole skin file): a
  # seed cut short would only test the XML reader's end-of-text error.
  max_len=4096
  for seed in "tests/fuzz/corpus/$name"/*; do
    size=$(stat -c %s "$seed")
    [ "$size" -gt "$max_len" ] && max_len=$size
  done
  # -timeout: one input may take at most 10 s of wall time; the in-memory line makes even the
  # longest mandated wait cost none, so an input that needs more is a fault (a loop, a real sleep).
  if ! "build-fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$work/$name-" \
      "$corpus" "tests/fuzz/corpus/$name" >"$log" 2>&1; then
    status="FAILED (log $log)"
    failed=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  new=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -1)
  printf '%-24s %10s %12s %8s  %s\n' "$name" "${rate:--}" "${runs:--}" "${new:--}" "$status"
  for artifact in "$work/$name"-*; do
    [ -e "$artifact" ] && echo "  input: $artifact"
  done
done

if [ $failed -ne 0 ]; then
  echo "fuzz: failures above; logs and inputs in $work" >&2
  exit 1
fi
rm -rf "$work"
