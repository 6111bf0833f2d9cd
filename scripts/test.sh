#!/usr/bin/env bash
# Sets up, configures, builds and runs every test, in every preset: the plain build, under the
# address/undefined and the thread sanitizers, and the Debian package and tar.gz installed and run as
# a user gets them. Presets may be named to run only those: scripts/test.sh default
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default sanitize tsan package)
jobs=$(nproc)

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
done
