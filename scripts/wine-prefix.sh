# Sourced by the Windows test scripts: a private Wine prefix inside the Windows build tree, made
# once (wineboot -i), quiet, and the path to wine64. Sets WINEPREFIX, WINEDEBUG, WINE, DOSDEVICES.
# shellcheck shell=bash
: "${WINE_BUILD_DIR:=build-windows}"
export WINEPREFIX="${WINEPREFIX:-$PWD/$WINE_BUILD_DIR/wine-prefix}"
export WINEDEBUG=-all
WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || { echo "wine64 not found: scripts/setup.sh installs it" >&2; exit 1; }
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot -i >/dev/null 2>&1 || true
fi
DOSDEVICES="$WINEPREFIX/dosdevices"
[ -d "$DOSDEVICES" ] || { echo "Wine prefix $WINEPREFIX has no dosdevices folder" >&2; exit 1; }

# Starts a wine server of the caller's own, in a session of its own with its output in file $1:
# one that a program started would inherit the terminal, and a pseudo-terminal closing under it
# makes it dump every object it holds there. stop_wineserver ends it.
WINESERVER=$(dirname "$WINE")/wineserver
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)
start_wineserver() {
  setsid "$WINESERVER" -f -p >"$1" 2>&1 &
  "$WINE" cmd /c exit >/dev/null 2>&1 || true
}
stop_wineserver() {
  "$WINESERVER" -k 2>/dev/null || true
}
