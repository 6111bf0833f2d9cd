#!/usr/bin/env bash
# The real window program on a real X display (Xvfb), used as a person would, with xdotool: find
# the ports listed at start, list them again, pick the virtual device's port from the list, read the firmware information, choose
# the firmware file in the file dialog, start the download, check the log, labels, config.xml and
# the device's flash, then close the window with its close button and expect exit status 0.
# With --stop the device is slow: the first download is stopped half-way (no control may move,
# speed and time left must go), then the firmware information is read again and the next download
# runs whole.
#
# It finds the controls through the program's test hook: with VID_ARER_UI_DUMP set, the program
# keeps a plain-text picture of its windows, controls (screen positions, states, texts) and log in
# that file (src/ui/ui_dump.h).
#
#   xvfb_download.sh --bin-dir DIR [--lang ENG|CHS|CHT] [--scale N] [--screenshot FILE] [--stop]
#
# DIR holds vid-arer, vid-arer-sim and Skin/. --scale runs the window at QT_SCALE_FACTOR N on a
# screen N times 1280×900. --screenshot saves the window (ImageMagick import) once the download
# has succeeded (with --stop: once the stopped download has ended). Every wait is bounded; all
# processes end with the script.
set -euo pipefail

bin_dir=
lang=ENG
screenshot=
scale=1
stop=0
while [ $# -gt 0 ]; do
  case $1 in
    --bin-dir) bin_dir=$2; shift 2 ;;
    --lang) lang=$2; shift 2 ;;
    --screenshot) screenshot=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --stop) stop=1; shift ;;
    *) echo "usage: $0 --bin-dir DIR [--lang ENG|CHS|CHT] [--scale N] [--screenshot FILE] [--stop]" >&2; exit 2 ;;
  esac
done
[ -n "$bin_dir" ] || { echo "$0: --bin-dir is required" >&2; exit 2; }
[[ $scale =~ ^[1-4]$ ]] || { echo "$0: --scale takes 1 to 4" >&2; exit 2; }
bin_dir=$(cd "$bin_dir" && pwd)
[ -z "$screenshot" ] || screenshot=$(cd "$(dirname "$screenshot")" && pwd)/$(basename "$screenshot")
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

# The success line (message 10416) and the window's line after a stop, in the skin's language.
case $lang in
  ENG) success='Download successful!' stopped='Download stopped by the user.' ;;
  CHS) success='下载成功！' stopped='下载已被用户停止。' ;;
  *) success='下载成功！' stopped='下載已被使用者停止。' ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/vid-xvfb.XXXXXX")
dump=$work/ui.txt
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "xvfb_download: $*" >&2
  if [ -f "$dump" ]; then
    echo "--- window picture:" >&2
    grep -v -P '^control\t(?!DevicePortCombo|RunningMode|DeviceId|DownLoadAppCombo|FileSize|FileVerifyNum|DownloadProgressText|DownloadFilePath|StartDownloadButton|DetectDevice)' "$dump" >&2 || true
  fi
  for log in app sim xvfb; do
    [ -s "$work/$log.log" ] && { echo "--- $log:" >&2; tail -n 20 "$work/$log.log" >&2; }
  done
  exit 1
}

# wait_until SECONDS WHAT COMMAND...: polls COMMAND every 0.1 s.
wait_until() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || fail "timed out after ${limit}s waiting for $what"
    sleep 0.1
  done
}

# Field k of the dump record of control NAME (3 x, 4 y, 5 visible, 6 enabled, 7 text).
field() {
  awk -F'\t' -v name="$1" -v k="$2" '$1 == "control" && $2 == name { print $k; exit }' "$dump" 2>/dev/null
}
# The index of the item of combo $1 whose text is $2; fails when there is none.
item_index() {
  awk -F'\t' -v name="$1" -v text="$2" \
    '$1 == "item" && $2 == name && $4 == text { print $3; found = 1; exit } END { exit !found }' \
    "$dump" 2>/dev/null
}
has_item() { item_index "$@" >/dev/null; }
text_is() { [ "$(field "$1" 7)" = "$2" ]; }
text_has() { [[ "$(field "$1" 7)" == *"$2"* ]]; }
usable() { [ "$(field "$1" 5)" = 1 ] && [ "$(field "$1" 6)" = 1 ]; }
log_has() { grep -qF -- "log	$1" "$dump" 2>/dev/null; }
# The centre of a visible window other than the main one (the file dialog), in screen pixels;
# fails when none.
other_window() {
  awk -F'\t' -v s="$scale" '$1 == "window" && $2 != "VID_Arer" { print int(($4 + $6 / 2) * s), int(($5 + $7 / 2) * s); found = 1; exit }
               END { exit !found }' "$dump" 2>/dev/null
}
has_other_window() { other_window >/dev/null; }
# A message box means the download failed: say which.
no_box() {
  local box
  box=$(awk -F'\t' '$1 == "box" { print $5 ": " $6; exit }' "$dump" 2>/dev/null)
  [ -z "$box" ] || fail "a message box is open: $box"
}
succeeded() { no_box && log_has "$success"; }
running() { kill -0 "$1" 2>/dev/null; }

xdo() { timeout 10 xdotool "$@"; }
main_window() { xdo search --name '^VID_Arer$' | head -n 1; }
shown() { [ -n "$(main_window)" ]; }
# The picture's positions are Qt's device-independent pixels; xdotool's are the screen's.
click() {
  wait_until 10 "$1 to be visible and enabled" usable "$1"
  xdo mousemove --sync $(($(field "$1" 3) * scale)) $(($(field "$1" 4) * scale)) click 1
}

# A display of its own: Xvfb picks a free number and tells it through a pipe.
mkfifo "$work/display.fifo"
timeout -k 5 170 Xvfb -displayfd 3 -screen 0 $((1280 * scale))x$((900 * scale))x24 -nolisten tcp \
  3>"$work/display.fifo" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display <"$work/display.fifo" || fail "Xvfb did not start"
export DISPLAY=:$display
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
export QT_SCALE_FACTOR=$scale
export XDG_RUNTIME_DIR=$work/runtime
# Sanitizer builds: what the system's D-Bus library keeps is not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The program in a folder of its own, as installed: skins and config.xml beside it, and a ports
# folder in which the virtual device links itself (the machine's own serial ports are listed too).
app_dir=$work/app
mkdir -p "$app_dir/ports" "$work/firmware"
cp "$bin_dir/vid-arer" "$app_dir/"
cp -r "$bin_dir/Skin" "$app_dir/"
printf '<AppConfig Language="%s"/>\n' "$lang" >"$app_dir/config.xml"
firmware=$work/firmware/radar_app0.bin
# The same bytes every run, so that the screenshots only change when the window does.
head -c 49152 < <(yes 'VID_Arer sample firmware image') >"$firmware"
size=$(stat -c %s "$firmware")

# Stopping needs time: 64-byte packets, each answered 10 ms late, some 8 s a download.
slow=()
[ "$stop" = 0 ] || slow=(--packet-limit 64 --turnaround-us 10000)
timeout -k 5 170 "$bin_dir/vid-arer-sim" --link-dir "$app_dir/ports" --first-number 3 \
  --flash "$work/flash.bin" --quiet "${slow[@]}" >"$work/sim.out" 2>"$work/sim.log" &
pids+=($!)
wait_until 10 "the virtual device" test -s "$work/sim.out"
port=$(awk '{ print $1; exit }' "$work/sim.out")

# Thread-sanitizer builds: the X libraries under Qt are not instrumented and report their own
# locks; the window's threads are checked by the offscreen tests, so nothing is reported here.
VID_ARER_UI_DUMP=$dump TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}report_bugs=0" \
  timeout -k 5 170 "$app_dir/vid-arer" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
wait_until 20 "the window VID_Arer" shown
wait_until 10 "the window's controls" usable DetectDevice
# A window a window manager frames, moves and resizes: decorations asked for, no fixed size.
hints=$(xprop -id "$(main_window)" _MOTIF_WM_HINTS WM_NORMAL_HINTS)
decorations=$(sed -n 's/^_MOTIF_WM_HINTS.* = [^,]*, [^,]*, \([^,]*\),.*/\1/p' <<<"$hints")
[ -n "$decorations" ] && [ "$((decorations))" -ne 0 ] || fail "the window asks for no frame: $hints"
minimum=$(sed -n 's/.*minimum size: //p' <<<"$hints")
maximum=$(sed -n 's/.*maximum size: //p' <<<"$hints")
[ -n "$minimum" ] && [ "$minimum" != "$maximum" ] || fail "the window is not resizable: $hints"
# Listed at start, before any click.
wait_until 10 "$port listed at start" has_item DevicePortCombo "$port"

click DetectDevice
wait_until 10 "a port list" usable StartDownloadButton
wait_until 10 "$port in the port list" has_item DevicePortCombo "$port"
# Open the list, walk from its top to the device's port, take it.
index=$(item_index DevicePortCombo "$port")
click DevicePortCombo
sleep 0.3
xdo key Home
for ((i = 0; i < index; ++i)); do xdo key Down; done
xdo key Return
wait_until 10 "$port to be chosen" text_is DevicePortCombo "$port"

click UpdateFirmwareInfoButton
wait_until 20 "the firmware information" text_has DeviceId 0x52414452
wait_until 10 "the partition list" text_is DownLoadAppCombo App0

click PathButton
wait_until 10 "the file dialog" has_other_window
sleep 0.3
# Keys go to the dialog, whatever the server's focus rule.
xdo mousemove --sync $(other_window)
xdo type --delay 5 "$firmware"
xdo key Return
wait_until 10 "config.xml to keep the file" grep -qF "DownloadFilePath=\"$firmware\"" "$app_dir/config.xml"
wait_until 10 "the path box to show the file" text_is DownloadFilePath "$firmware"

# Every named control's place on the screen, one a line; but the speed text's, whose centre moves
# as its text changes (checked for its text instead).
places() {
  awk -F'\t' '$1 == "control" && $2 != "DownloadSpeedText" { print $2, $3, $4 }' "$dump" | sort
}
# The picture is rewritten within 100 ms of a change; let it settle.
settled() { sleep 0.5; }
capture() {
  if [ -n "$screenshot" ]; then
    xdo mousemove 0 0  # no hover highlight in the picture
    sleep 0.5
    import -window "$(main_window)" "$screenshot"
  fi
}

click StartDownloadButton
if [ "$stop" = 1 ]; then
  # "4.2 KiB/s, 0:11 left" in the skin's language.
  speed_shown() { [[ "$(field DownloadSpeedText 7)" =~ /s.*[0-9]:[0-9][0-9] ]]; }
  wait_until 30 "speed and time left" speed_shown
  wait_until 10 "the downloading label" test "$(field DownloadingInfoLable 5)" = 1
  settled
  running_places=$(places)
  click StopDownloadButton
  wait_until 30 "the line after the stop" log_has "$stopped"
  wait_until 10 "the buttons after the stop" usable StartDownloadButton
  wait_until 10 "the downloading label to go" test "$(field DownloadingInfoLable 5)" = 0
  settled
  [ "$(field StopDownloadButton 5)" = 0 ] || fail "Stop is still shown after it was clicked"
  moved=$(diff <(echo "$running_places") <(places)) || fail "controls moved when Stop went:
$moved"
  text_is DownloadSpeedText "" || fail "speed and time left stay after the stop: '$(field DownloadSpeedText 7)'"
  log_has "$success" && fail "a stopped download reads as successful"
  capture
  screenshot=
  click UpdateFirmwareInfoButton
  wait_until 20 "the buttons after the query" usable StartDownloadButton
  click StartDownloadButton
fi
wait_until 60 "the success line" succeeded
wait_until 10 "the progress text at 100%" text_has DownloadProgressText 100.00%
text_has FileSize "$size" || fail "FileSize shows '$(field FileSize 7)', not $size bytes"
wait_until 10 "the buttons after the download" usable StartDownloadButton
cmp -s "$firmware" "$work/flash.bin" || fail "the device's flash differs from the firmware file"

capture

click CloseBtn
ended() { ! running "$app"; }
wait_until 20 "the program to end" ended
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
[ "$stop" = 0 ] || echo "xvfb_download: the stopped download left every control in its place"
echo "xvfb_download: $lang download of $size bytes through $port passed"
