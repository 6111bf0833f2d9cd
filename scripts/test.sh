#!/usr/bin/env bash
# Sets up, configures, builds and runs every test. Extra presets may be named: scripts/test.sh
# default sanitize tsan windows (default alone when none is given). The windows preset's tests run
# under Wine, then its end-to-end test (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default)
jobs=$(nproc)

for preset in "${presets[@]}"; do
  echo "== $preset: configure and build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests" >&2
  ctest --preset "$preset" -j "$jobs"
  if [ "$preset" = windows ]; then
    echo "== windows: end to end under Wine against the virtual device" >&2
    scripts/test-windows.sh
    scripts/package-windows.sh
  fi
done
