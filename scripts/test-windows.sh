#!/usr/bin/env bash
# End-to-end tests of the Windows build under Wine against the Linux virtual device: each device's
# pseudo-terminal is linked as com<n> in the prefix's dosdevices folder, and vid-arer-cli.exe
# downloads an image (full of 0x1A and CR LF bytes) through each protocol at rates Wine carries.
# Checks the exit status, the device's word that the stored image equals the file, and the stored
# bytes; then the error paths (no such port, bad file) and the link's own tests against a device.
# USB adapters get the device tree Windows would give them (Enum keys of the Ports class imported
# into the prefix's registry): their identity, the usb: choice, the report and the station. Output
# through pipes ends its lines in LF, the help names COM ports, and the console takes escape codes.
#   scripts/test-windows.sh              builds what is missing, starts its own devices
#   scripts/test-windows.sh --port COMn  an external device already linked as comn in the prefix:
#                                        only the link tests and an info query run
# Then the window program (vid-arer.exe) on a virtual display: tests/ui/wine_window.sh.
# Needs build-windows (cmake --preset windows) and, for its own devices, build/bin/vid-arer-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

external=
if [ "${1:-}" = --port ]; then
  external=${2:?--port needs COM<n>}
fi

[ -x build-windows/bin/vid-arer-cli.exe ] || {
  cmake --preset windows >/dev/null
  cmake --build --preset windows
}
if [ -z "$external" ] && [ ! -x build/bin/vid-arer-sim ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target vid-arer-sim
fi
source scripts/wine-prefix.sh
cli=$root/build-windows/bin/vid-arer-cli.exe
tests=$root/build-windows/tests/bin/windows_tests.exe

work=$(mktemp -d "${TMPDIR:-/tmp}/vid-arer-wine.XXXXXX")
sims=()
links=()
registry_added=

# shellcheck disable=SC2317  # reached through the trap
cleanup() {
  local status=$?
  trap - EXIT HUP INT TERM
  local pid i
  for pid in "${sims[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${sims[@]}"; do
    for ((i = 0; i < 50; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for link in "${links[@]}"; do rm -f "$link"; done
  [ -z "$registry_added" ] || "$WINE" regedit /S "$work/usb-remove.reg" >/dev/null 2>&1 || true
  stop_wineserver
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

start_wineserver "$work/wineserver.log"

passed=0
failed=0
check() {  # check NAME COMMAND...: runs the command, counts and reports the outcome
  local name=$1
  shift
  local start=$EPOCHREALTIME
  if "$@" >"$work/check.out" 2>&1; then
    passed=$((passed + 1))
    printf 'ok    %-52s %5.1f s\n' "$name" "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')"
  else
    failed=$((failed + 1))
    printf 'FAIL  %s\n' "$name"
    sed 's/^/      /' "$work/check.out" | tail -n 25
  fi
}

# start_device NAME NUMBER [sim argument...]: a virtual device linked as com<NUMBER> (NUMBER "-":
# not linked yet).
declare -A device_pids
start_device() {
  local name=$1 number=$2
  shift 2
  setsid "$root/build/bin/vid-arer-sim" "$@" >"$work/$name.out" 2>"$work/$name.log" &
  sims+=("$!")
  device_pids[$name]=$!
  local line='' i
  for ((i = 0; i < 400; i++)); do
    line=$(head -n 1 "$work/$name.out" 2>/dev/null || true)
    [ -n "$line" ] && break
    sleep 0.05
  done
  [ -n "$line" ] || { echo "the virtual device $name did not start:" >&2; cat "$work/$name.log" >&2; exit 1; }
  [ "$number" != - ] || return 0
  ln -sfn "${line#* }" "$DOSDEVICES/com$number"
  links+=("$DOSDEVICES/com$number")
}

# An image that a text-mode read would cut at its first byte (0x1A) and shrink (CR LF -> LF),
# followed by a fixed pseudo-random pattern.
make_image() {
  local file=$1 size=$2
  python3 - "$file" "$size" <<'PY'
import random, sys
path, size = sys.argv[1], int(sys.argv[2])
head = bytes([0x1A, 0x0D, 0x0A, 0x1A, 0x0A, 0x0D, 0x1A, 0x00]) * 64
rest = random.Random(20240601).randbytes(max(size - len(head), 0))
body = bytearray((head + rest)[:size])
for i in range(0, len(body), 97):
    body[i] = 0x1A
open(path, "wb").write(bytes(body))
PY
}

# downloaded DEVICE PROTOCOL FILE [cli argument...]: the download exits 0, the device says the
# stored image equals the file, and its flash file holds the same bytes.
downloaded() {
  local device=$1 protocol=$2 file=$3
  shift 3
  rm -f "$work/$device.flash"
  local seen
  seen=$(wc -l <"$work/$device.log")
  "$WINE" "$cli" download -p "$port" --protocol "$protocol" "$@" "$(winepath_of "$file")"
  tail -n +"$((seen + 1))" "$work/$device.log" | grep -q "stored image equals" || {
    echo "the device did not confirm the image; its log:"
    tail -n 15 "$work/$device.log"
    return 1
  }
  cmp "$file" "$work/$device.flash"
}

winepath_of() { echo "Z:${1//\//\\}"; }

# exits_with STATUS TEXT COMMAND...: the command ends with that status and says TEXT on stderr.
exits_with() {
  local want=$1 text=$2 status=0
  shift 2
  "$@" 2>"$work/err" || status=$?
  cat "$work/err"
  [ "$status" -eq "$want" ] || { echo "exit status $status, wanted $want"; return 1; }
  grep -qF -- "$text" "$work/err" || { echo "no '$text' on stderr"; return 1; }
}

# The link's contract and the port list against a device: every case must run and pass.
link_tests() {
  local status=0
  VID_ARER_TEST_PORT=$1 "$WINE" "$tests" --gtest_filter='ComLinkDevice.*:WindowsPortList.*' \
    >"$work/gtest.out" 2>&1 || status=$?
  cat "$work/gtest.out"
  [ "$status" -eq 0 ] && grep -q '^\[  PASSED  \] [1-9]' "$work/gtest.out" &&
    ! grep -q '^\[  SKIPPED \]' "$work/gtest.out"
}

# Ctrl-C reaches a program through its console, and the console takes escape codes once asked: under
# a pseudo-terminal (script) Wine gives the program a console.
console_tests() {
  local xml=$work/console.xml
  script -qec "'$root/scripts/wine-run.sh' '$WINEPREFIX' '$tests' \
    --gtest_filter='WindowsStopSignals.*:WindowsConsole.*' \
    --gtest_output=xml:'$(winepath_of "$xml")'" /dev/null >"$work/console.out" 2>&1 </dev/null || true
  grep -o '<testsuite name="Windows[A-Za-z]*"[^>]*>' "$xml" &&
    grep -q '<testsuite name="WindowsStopSignals" tests="1" failures="0" disabled="0" skipped="0" errors="0"' "$xml" &&
    grep -q '<testsuite name="WindowsConsole" tests="2" failures="0" disabled="0" skipped="0" errors="0"' "$xml"
}

check "Ctrl-C sets the stop request, escape codes on (in a console)" console_tests

# Ctrl-C typed at the console two seconds into a paced push download at 9600 (some 35 s for the
# image): the tool ends the transfer, exits 130, and the device stores nothing.
interrupted_download() {
  local image=$work/interrupted.bin flash=$work/interrupted.flash
  make_image "$image" 32768
  start_device interrupted 45 --pace --personality push --flash "$flash"
  rm -f "$work/typed.done"
  (
    sleep 2
    printf '\003'
    for ((i = 0; i < 150; i++)); do [ -e "$work/typed.done" ] && break; sleep 0.1; done
  ) | {
    local status=0
    script -qec "'$WINE' '$cli' download -p COM45 --protocol push '$(winepath_of "$image")'" \
      /dev/null >"$work/interrupted.out" 2>&1 || status=$?
    touch "$work/typed.done"
    echo "$status" >"$work/interrupted.status"
  }
  sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$work/interrupted.out" | tr -d '\r' | tail -n 3
  tail -n 2 "$work/interrupted.log"
  [ "$(cat "$work/interrupted.status")" -eq 130 ] && grep -q "nothing stored" "$work/interrupted.log" &&
    [ ! -s "$flash" ]
}

# The device tree of three USB serial adapters as Windows enumerates them, in the registry Wine's
# SetupAPI lists: the hub driver's id with the device's serial (COM46, COM49), the vendor driver's
# bus with serial and port letter (COM47), a generated id of an adapter without a serial (COM48).
add_usb_registry() {
  local reg=$work/usb.reg remove=$work/usb-remove.reg enum='HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum'
  local number id
  printf 'REGEDIT4\r\n' >"$reg"
  printf 'REGEDIT4\r\n' >"$remove"
  while read -r number id; do
    printf '\r\n[%s\\%s]\r\n"ClassGUID"="{4d36e978-e325-11ce-bfc1-08002be10318}"\r\n' "$enum" "$id" >>"$reg"
    printf '"FriendlyName"="USB Serial Port (COM%s)"\r\n' "$number" >>"$reg"
    printf '\r\n[%s\\%s\\Device Parameters]\r\n"PortName"="COM%s"\r\n' "$enum" "$id" "$number" >>"$reg"
    printf '\r\n[-%s\\%s]\r\n' "$enum" "${id%\\*}" >>"$remove"
  done <<'IDS'
46 USB\VID_0403&PID_6001\A12345
47 FTDIBUS\VID_0403+PID_6015+B7777A\0000
48 USB\VID_1A86&PID_7523\5&2b3a9c1&0&2
49 USB\VID_0403&PID_6001\S49000
IDS
  registry_added=1
  "$WINE" regedit /S "$reg"
}

# usb_identities: ports --json shows what the device tree tells, and nothing for other ports.
usb_identities() {
  "$WINE" "$cli" ports --json >"$work/ports.json"
  cat "$work/ports.json"
  python3 - "$work/ports.json" <<'PY'
import json, sys
ports = {p["name"]: p for p in map(json.loads, open(sys.argv[1]))}
want = {"COM46": ("0403", "6001", "A12345"), "COM47": ("0403", "6015", "B7777"),
        "COM48": ("1a86", "7523", None), "COM41": (None, None, None)}
for name, (vendor, product, serial) in want.items():
    got = ports[name]
    assert (got.get("usb_vendor"), got.get("usb_product"), got.get("usb_serial")) == \
        (vendor, product, serial), (name, got)
assert ports["COM46"]["description"] == "USB 0403:6001 USB Serial Port (COM46) (serial A12345)"
PY
}

# The record of a download through the usb: choice: the adapter's serial, in a CSV report that
# starts with one byte-order mark.
usb_report() {
  python3 - "$work/usb.csv" <<'PY'
import csv, io, sys
raw = open(sys.argv[1], "rb").read()
assert raw.startswith(b"\xef\xbb\xbf") and raw.count(b"\xef\xbb\xbf") == 1, raw[:16]
rows = list(csv.DictReader(io.StringIO(raw.decode("utf-8-sig"))))
print(rows)
assert len(rows) == 1 and rows[0]["usb_serial"] == "A12345" and rows[0]["outcome"] == "ok"
assert rows[0]["device"] == "\\\\.\\COM46", rows[0]["device"]
PY
}

# The station flashes a device that appears on COM49 and records its serial. A link made before
# the station took its first listing would be a port there before the start: it is made again
# until the station takes the device.
station_usb() {
  local image=$1 status=0 i
  rm -f "$work/station.flash"
  "$WINE" "$cli" station --once 1 -b 115200 --json --report "$(winepath_of "$work/station.jsonl")" \
    "$(winepath_of "$image")" >"$work/station.out" 2>"$work/station.err" &
  local station=$!
  for ((i = 0; i < 6; i++)); do
    sleep 3
    kill -0 "$station" 2>/dev/null || break
    grep -q COM49 "$work/station.err" && break
    rm -f "$DOSDEVICES/com49"
    sleep 1
    ln -sfn "$(device_pty plugged)" "$DOSDEVICES/com49"
  done
  for ((i = 0; i < 600; i++)); do kill -0 "$station" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$station" 2>/dev/null && { kill "$station"; echo "the station did not end"; }
  wait "$station" || status=$?
  cat "$work/station.err" "$work/station.out"
  [ "$status" -eq 0 ] && cmp "$image" "$work/station.flash" &&
    grep -q '"port":"COM49".*"usb_serial":"S49000".*"outcome":"ok"' "$work/station.out" &&
    grep -q '"usb_serial":"S49000"' "$work/station.jsonl"
}

# device_pty NAME: the pseudo-terminal of a device start_device started.
device_pty() { local line; line=$(head -n 1 "$work/$1.out"); echo "${line#* }"; }

# stop_device NAME: ends a device start_device started.
stop_device() {
  kill -TERM "${device_pids[$1]}"
  wait "${device_pids[$1]}" 2>/dev/null || true
}

# No carriage return in what the program writes to a pipe: stdout and stderr of each command.
lf_only() {
  local out=$work/lf.out
  : >"$out"
  "$WINE" "$cli" ports >>"$out" 2>&1
  "$WINE" "$cli" ports --json >>"$out" 2>&1
  "$WINE" "$cli" download --help >>"$out" 2>&1
  "$WINE" "$cli" info -p COM41 -b 115200 >>"$out" 2>&1
  "$WINE" "$cli" info -p COM41 -b 115200 --json >>"$out" 2>&1
  "$WINE" "$cli" info -p COM250 >>"$out" 2>&1 || true
  grep -c '' "$out"
  ! grep -q $'\r' "$out"
}

# The port from the environment, a path outside every ANSI code page: getenv hands it over whole only
# with UTF-8 as the process's code page (the manifest's activeCodePage).
utf8_environment() {
  LC_ALL=C.UTF-8 VID_ARER_PORT='Z:\nowhere\固件 é' "$WINE" "$cli" info 2>"$work/err" && return 1
  cat "$work/err"
  grep -qF 'Z:\nowhere\固件 é: no such port' "$work/err"
}

# The help names COM ports and nothing of Linux: no /dev path, no ports folder, no access line.
windows_help() {
  local command
  for command in "" ports info download station; do
    "$WINE" "$cli" $command --help >"$work/help.out" 2>&1
    if grep -nE '/dev/|ports folder|may_open|usermod' "$work/help.out"; then
      echo "'$command --help' names what Windows does not have"
      return 1
    fi
  done
  "$WINE" "$cli" download --help | grep -qF -- '-p \\.\COM12 --partition App1' &&
    "$WINE" "$cli" station --help | grep -qF 'the COM ports Windows lists'
}

if [ -n "$external" ]; then
  port=$external
  check "link tests against $port" link_tests "$port"
  check "info on $port" "$WINE" "$cli" info -p "$port" -b 115200
else
  image=$work/image.bin
  make_image "$image" 8192
  small=$work/small.bin
  make_image "$small" 2048  # the device-requested loader runs at 9600: under 1 KiB/s

  # command and pull share a device (pull starts from its command channel), push has its own, which
  # hears only 115200: bytes at any other rate are lost, as on a real line, so it also shows that
  # the rate the Windows side set reaches the line.
  start_device command 41 --pace --flash "$work/command.flash" --expect "$image"
  start_device push 42 --pace --personality push --baud 115200 --flash "$work/push.flash" --expect "$image"
  start_device link 43 --quiet

  port=COM41
  check "ports lists COM41 COM42 COM43" bash -c "'$WINE' '$cli' ports | grep -q '^ *41 *COM41' &&
    '$WINE' '$cli' ports --json | grep -q '\"COM43\"'"
  # Wine takes 256000 (info's default) and sets 38400: the link reads the rate back and refuses it.
  check "info on COM41" "$WINE" "$cli" info -p COM41 -b 115200
  check "256000, which Wine sets as 38400, is refused" bash -c "'$WINE' '$cli' info -p COM41 \
    2>'$work/rate.err'; [ \$? -eq 3 ] && grep -q 'the driver set 38400 baud for 256000 baud' '$work/rate.err'"
  check "command download at 115200 (0x1A, CR LF image)" downloaded command command "$image" -b 115200
  stop_device command  # the pull device needs the smaller image to compare with
  start_device pull 44 --pace --flash "$work/pull.flash" --expect "$small"
  port=COM44
  check "pull download (loader at 9600)" downloaded pull pull "$small"
  port=COM42
  # A name outside every ANSI code page: the tool must take its arguments as wide text.
  wide_image="$work/固件 ümage.bin"
  cp "$image" "$wide_image"
  wide_download() { LC_ALL=C.UTF-8 downloaded push push "$wide_image" -b 115200; }
  check "push download at 115200, Unicode file name" wide_download
  check "no such port: exit 3 and a clear message" exits_with 3 "no such port" \
    "$WINE" "$cli" info -p COM250
  check "missing image: exit 2, nothing sent" exits_with 2 "missing.bin" \
    "$WINE" "$cli" download -p COM42 --protocol push -b 115200 'Z:\nowhere\missing.bin'
  check "link and port-list tests against COM43" link_tests COM43
  check "Ctrl-C during a download: exit 130, nothing stored" interrupted_download

  check "help names COM ports, nothing of Linux" windows_help
  stop_device pull
  start_device command 41 --quiet
  check "piped stdout and stderr end lines in LF alone" lf_only
  check "a non-ASCII port in VID_ARER_PORT arrives whole" utf8_environment

  add_usb_registry
  start_device usb 46 --pace --flash "$work/usb.flash" --expect "$image"
  ln -sfn "$(device_pty usb)" "$DOSDEVICES/com47"
  ln -sfn "$(device_pty usb)" "$DOSDEVICES/com48"
  links+=("$DOSDEVICES/com47" "$DOSDEVICES/com48" "$DOSDEVICES/com49")
  check "ports --json: USB identity from the device tree" usb_identities
  port=usb:0403:6001
  check "download -p usb:0403:6001 reaches its device" downloaded usb command "$image" -b 115200 \
    --report "$(winepath_of "$work/usb.csv")" --report-format csv
  check "its CSV record: the adapter's serial, one byte-order mark" usb_report
  check "usb: with a serial no adapter has: exit 3, the adapters named" exits_with 3 \
    'the USB serial adapters there are: COM46 \\.\COM46 usb:0403:6001:A12345' \
    "$WINE" "$cli" info -p usb:0403:6001:NOPE
  start_device plugged - --pace --flash "$work/station.flash"
  check "station: a device appearing on COM49 flashed, its serial recorded" station_usb "$image"
  # The window, last: it ends the wine server when it is done. Its pictures are kept in
  # build-windows/screenshots (docs/screenshots/window-windows-*.png are copies). The loader
  # variants' windows are built with the tests (build-windows/tests/bin).
  if [ -x build-windows/bin/vid-arer.exe ]; then
    window_test() {
      tests/ui/wine_window.sh --exe-dir build-windows/bin --sim build/bin/vid-arer-sim \
        --screenshots build-windows/screenshots --variants build-windows/tests/bin
    }
    check "the window: skins, query, downloads, Stop, damaged skin, close" window_test
    sed -n 's/^ok    /      /p' "$work/check.out"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
