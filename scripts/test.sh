#!/usr/bin/env bash
# Sets up, configures, builds and runs every test, in every preset: the plain build, under the
# address/undefined and the thread sanitizers, every fuzz target for a fixed budget
# (VID_ARER_FUZZ_SECONDS, default 15 s each), the Debian package and tar.gz installed and run as a
# user gets them, and the Windows cross build (its tests and the end-to-end test under Wine against
# the virtual device, the window among them, then the zip; the first run builds Qt for Windows into
# a cache outside the tree, see scripts/qt-windows.sh). Presets may be named to run only those:
# scripts/test.sh default. JOBS caps the build's and ctest's parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default sanitize tsan fuzz package windows)
jobs=${JOBS:-$(nproc)}

for preset in "${presets[@]}"; do
  case "$preset" in
    package) scripts/package-test.sh; continue ;;
    # A fixed budget per target, printed with its executions per second.
    fuzz) scripts/fuzz.sh "${VID_ARER_FUZZ_SECONDS:-15}"; continue ;;
  esac
  if [ "$preset" = windows ]; then
    # Qt and pugixml for Windows from Debian's sources: built once, then taken from the cache.
    echo "== windows: Qt and pugixml (scripts/qt-windows.sh)" >&2
    JOBS=$jobs scripts/qt-windows.sh >/dev/null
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
