#!/usr/bin/env bash
# Builds the Release tree and runs every benchmark: prints one table and rewrites the results in
# docs/performance.md (which explains each row).
#
#   scripts/bench.sh            the full set, about 13 minutes
#   scripts/bench.sh --quick    a subset, about 2 minutes (see docs/performance.md)
#
# The build goes to build-bench (BENCH_BUILD_DIR overrides it). Exit status 1 when a target is
# missed, 2 on a usage error.
set -euo pipefail
cd "$(dirname "$0")/.."

args=()
for arg in "$@"; do
  case "$arg" in
    --quick) args+=(--quick) ;;
    -h | --help)
      sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "bench: unknown option $arg (only --quick)" >&2
      exit 2
      ;;
  esac
done

scripts/setup.sh
build=${BENCH_BUILD_DIR:-build-bench}
jobs=$(nproc)
# Benchmarks share the machine with whatever else runs: build with half the cores at most.
jobs=$((jobs > 2 ? jobs / 2 : 1))
echo "== Release build in $build" >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target vid-arer-bench vid-arer-cli vid-arer-sim ui_event_path_bench

echo "== benchmarks" >&2
"$build/bin/vid-arer-bench" "${args[@]}" --markdown docs/performance.md \
  --ui-bench "$build/tests/bin/ui_event_path_bench"
