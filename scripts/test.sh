#!/usr/bin/env bash
# Sets up, configures, builds and runs every test. Extra presets may be named: scripts/test.sh
# default sanitize tsan (default alone when none is given).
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
done
