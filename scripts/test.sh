#!/usr/bin/env bash
# Sets up, configures, builds and runs every test, in every preset: the plain build, then under the
# address/undefined and the thread sanitizers. Presets may be named to run only those:
# scripts/test.sh default
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default sanitize tsan)
jobs=$(nproc)

for preset in "${presets[@]}"; do
  echo "== $preset: configure and build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests" >&2
  ctest --preset "$preset" -j "$jobs"
done
