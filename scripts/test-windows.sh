#!/usr/bin/env bash
# End-to-end tests of the Windows build under Wine against the Linux virtual device: each device's
# pseudo-terminal is linked as com<n> in the prefix's dosdevices folder, and vid-arer-cli.exe
# downloads an image (full of 0x1A and CR LF bytes) through each protocol at rates Wine carries.
# Checks the exit status, the device's word that the stored image equals the file, and the stored
# bytes; then the error paths (no such port, bad file) and the link's own tests against a device.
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

# start_device NAME NUMBER [sim argument...]: a virtual device linked as com<NUMBER>.
start_device() {
  local name=$1 number=$2
  shift 2
  setsid "$root/build/bin/vid-arer-sim" "$@" >"$work/$name.out" 2>"$work/$name.log" &
  sims+=("$!")
  local line='' i
  for ((i = 0; i < 400; i++)); do
    line=$(head -n 1 "$work/$name.out" 2>/dev/null || true)
    [ -n "$line" ] && break
    sleep 0.05
  done
  [ -n "$line" ] || { echo "the virtual device $name did not start:" >&2; cat "$work/$name.log" >&2; exit 1; }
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

# Ctrl-C reaches a program through its console: under a pseudo-terminal (script) Wine gives it one.
ctrl_c_test() {
  local xml=$work/ctrl-c.xml
  script -qec "'$root/scripts/wine-run.sh' '$WINEPREFIX' '$tests' --gtest_filter='WindowsStopSignals.*' \
    --gtest_output=xml:'$(winepath_of "$xml")'" /dev/null >"$work/ctrl-c.out" 2>&1 </dev/null || true
  grep -o '<testsuite name="WindowsStopSignals"[^>]*>' "$xml" &&
    grep -q '<testsuite name="WindowsStopSignals" tests="1" failures="0" disabled="0" skipped="0" errors="0"' "$xml"
}

check "Ctrl-C sets the stop request (in a console)" ctrl_c_test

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
  kill -TERM "${sims[0]}"  # the pull device needs the smaller image to compare with
  wait "${sims[0]}" 2>/dev/null || true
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
