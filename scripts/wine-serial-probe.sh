#!/usr/bin/env bash
# Measures Wine's serial layer: links COM<n> of the private prefix to a Linux pseudo-terminal that
# echoes, and runs the Win32 probe at each rate given (default: the rates the protocols use and
# 256000). Prints the probe's facts and the rates the Linux side saw. Exit status: the probe's.
#   scripts/wine-serial-probe.sh [rate...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-prefix.sh
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(9600 19200 38400 57600 115200 230400 256000 460800 921600)
number=41
log=$(mktemp)
serverlog=$(mktemp)
start_wineserver "$serverlog"
trap 'stop_wineserver; rm -f "$log" "$serverlog"' EXIT
coproc ECHO { exec python3 scripts/wine_echo_pty.py "$DOSDEVICES" "$number" 2>"$log"; }
echo_pid=$ECHO_PID
read -r _ <&"${ECHO[0]}"
status=0
"$WINE" build-windows/tests/bin/com_probe.exe "$number" "${rates[@]}" || status=$?
wait "$echo_pid" 2>/dev/null || true
echo "-- rates the Linux end saw, in order:"
tr '\n' ' ' <"$log" | sed 's/rate set: //g'
echo
exit "$status"
