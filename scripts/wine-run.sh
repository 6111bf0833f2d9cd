#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's private prefix: the cross build's test
# launcher (CMAKE_CROSSCOMPILING_EMULATOR), so test discovery and ctest never touch ~/.wine.
#   scripts/wine-run.sh <prefix folder> <program.exe> [argument...]
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=-all
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Test programs are discovered in parallel: one makes the prefix, the others wait for it.
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot -i >/dev/null 2>&1 || true
  ) 9>"$WINEPREFIX/.init-lock"
fi
exec "$wine" "$@"
