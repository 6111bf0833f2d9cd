#!/usr/bin/env bash
# Sets up, configures, builds and runs every test, in every preset: the plain build, under the
# address/undefined and the thread sanitizers, the Debian package and tar.gz installed and run as a
# user gets them, and the Windows cross build (its tests and the end-to-end test under Wine against
# the virtual device, then the zip). Presets may be named to run only those: scripts/test.sh default
# JOBS caps the build's and ctest's parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default sanitize tsan package windows)
jobs=${JOBS:-$(nproc)}

for preset in "${presets[@]}"; do
  if [ "$preset" = package ]; then
    scripts/package-test.sh
    continue
  fi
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
