#!/usr/bin/env bash
# The Windows window program (vid-arer.exe) under Wine on its own Xvfb display, against the Linux
# virtual device linked as a COM port in the prefix's dosdevices folder, clicked with xdotool:
#   - it starts with each skin (ENG, CHS, CHT), lists the device's port at start, and a picture
#     of each is taken;
#   - the firmware information query, and a download that stores the exact image in the device;
#   - Stop ends a running download, which is then not reported successful;
#   - a damaged skin is refused with a message box (and the same text on stderr), exit status 1;
#   - closing the window during a download ends the program, status 0, nothing stored;
#   - with --variants, the window of each loader's variant (built for the tests alone: the shipped
#     one is the command-mode variant) downloads through its loader at the loader's rate, the
#     download alone, and the device stores the exact image.
# It finds the controls through the program's test hook (VID_ARER_UI_DUMP, src/ui/ui_dump.h), as
# tests/ui/xvfb_download.sh does on Linux.
#
#   wine_window.sh --exe-dir DIR --sim FILE [--screenshots DIR] [--variants DIR]
#
# DIR holds vid-arer.exe and Skin/; FILE is the Linux vid-arer-sim. --screenshots keeps the
# pictures there as window-windows-<lang>.png. --variants names the folder of
# vid-arer-variant-pull.exe and vid-arer-variant-push.exe. Needs WINEPREFIX and the helpers of
# scripts/wine-prefix.sh (sourced here). The Chinese skins need a CJK font, which a fresh Wine
# prefix lacks: Debian's Noto CJK (fonts-noto-cjk) is linked into the prefix's Fonts folder.
set -euo pipefail

exe_dir=
sim=
shots=
variants=
usage="usage: $0 --exe-dir DIR --sim FILE [--screenshots DIR] [--variants DIR]"
while [ $# -gt 0 ]; do
  case $1 in
    --exe-dir) exe_dir=$2; shift 2 ;;
    --sim) sim=$2; shift 2 ;;
    --screenshots) shots=$2; shift 2 ;;
    --variants) variants=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ -n "$exe_dir" ] && [ -x "$sim" ] || { echo "$usage" >&2; exit 2; }
exe_dir=$(cd "$exe_dir" && pwd)
[ -z "$variants" ] || variants=$(cd "$variants" && pwd)
[ -z "$shots" ] || { mkdir -p "$shots" && shots=$(cd "$shots" && pwd); }
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/wine-prefix.sh
source "$here/../../scripts/wine-prefix.sh"

fonts=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts"
for font in /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc; do
  [ -f "$font" ] || { echo "$0: $font is missing (scripts/setup.sh installs fonts-noto-cjk)" >&2; exit 1; }
  [ -e "$fonts/$(basename "$font")" ] || ln -s "$font" "$fonts/"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vid-wine-window.XXXXXX")
pids=()
links=()
cleanup() {
  local status=$? pid
  trap - EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "${links[@]}"
  stop_wineserver
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

dump=
fail() {
  echo "wine_window: $*" >&2
  if [ -n "$dump" ] && [ -f "$dump" ]; then
    echo "--- window picture:" >&2
    grep -v -P '^control\t(?!DevicePortCombo|RunningMode|DeviceId|DownLoadAppCombo|FileSize|DownloadProgressText|DownloadFilePath|StartDownloadButton|StopDownloadButton|DetectDevice)' "$dump" >&2 || true
  fi
  local log
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log"):" >&2; tail -n 15 "$log" >&2; }
  done
  exit 1
}

# wait_until SECONDS WHAT COMMAND...: polls COMMAND every 0.2 s.
wait_until() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || fail "timed out after ${limit}s waiting for $what"
    sleep 0.2
  done
}

# The dump's records (src/ui/ui_dump.h): field k of control NAME (3 x, 4 y, 5 visible, 6 enabled,
# 7 text), combo items, log lines, message boxes.
field() {
  awk -F'\t' -v name="$1" -v k="$2" '$1 == "control" && $2 == name { print $k; exit }' "$dump" 2>/dev/null
}
item_index() {
  awk -F'\t' -v name="$1" -v text="$2" \
    '$1 == "item" && $2 == name && $4 == text { print $3; found = 1; exit } END { exit !found }' \
    "$dump" 2>/dev/null
}
has_item() { item_index "$@" >/dev/null; }
text_is() { [ "$(field "$1" 7)" = "$2" ]; }
text_has() { [[ "$(field "$1" 7)" == *"$2"* ]]; }
usable() { [ "$(field "$1" 5)" = 1 ] && [ "$(field "$1" 6)" = 1 ]; }
disabled() { [ "$(field "$1" 6)" = 0 ]; }
log_has() { grep -qF -- "log	$1" "$dump" 2>/dev/null; }
box_text() { awk -F'\t' '$1 == "box" { print $5 ": " $6; exit }' "$dump" 2>/dev/null; }
no_box() {
  local box
  box=$(box_text)
  [ -z "$box" ] || fail "a message box is open: $box"
}
running() { kill -0 "$1" 2>/dev/null; }

xdo() { timeout 10 xdotool "$@"; }
main_window() { xdo search --name '^VID_Arer$' | head -n 1; }
shown() { [ -n "$(main_window)" ]; }
click() {
  wait_until 20 "$1 to be visible and enabled" usable "$1"
  xdo mousemove --sync "$(field "$1" 3)" "$(field "$1" 4)" click 1
}
winpath() { echo "Z:${1//\//\\}"; }

# A display of its own.
mkfifo "$work/display.fifo"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display.fifo" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display <"$work/display.fifo" || fail "Xvfb did not start"
export DISPLAY=:$display
unset WAYLAND_DISPLAY
start_wineserver "$work/wineserver.log"

# start_device NUMBER [sim argument...]: a virtual device linked as COM<NUMBER>.
start_device() {
  local number=$1
  shift
  setsid "$sim" "$@" >"$work/sim$number.out" 2>"$work/sim$number.log" &
  pids+=($!)
  wait_until 20 "the virtual device" test -s "$work/sim$number.out"
  ln -sfn "$(awk '{ print $2; exit }' "$work/sim$number.out")" "$DOSDEVICES/com$number"
  links+=("$DOSDEVICES/com$number")
}

# The same bytes every run, so that the pictures only change when the window does.
firmware=$work/firmware.bin
head -c 49152 < <(yes 'VID_Arer sample firmware image') >"$firmware"
big=$work/big.bin
head -c 262144 < <(yes 'VID_Arer long firmware image') >"$big"

# The command-mode window's rate: Wine sets its default, 256000, as 38400, which the link refuses.
window_baud=115200
# start_window NAME LANG IMAGE [skin folder [program]]: the program (vid-arer.exe) in a folder of
# its own with its skins and a config.xml naming the language, the image and, when window_baud is
# set, the rate; sets dump and app.
start_window() {
  local name=$1 lang=$2 image=$3 skins=${4:-$exe_dir/Skin} program=${5:-$exe_dir/vid-arer.exe}
  local dir=$work/$name
  mkdir -p "$dir"
  cp "$program" "$dir/"
  cp -r "$skins" "$dir/Skin"
  printf '<AppConfig Language="%s">\n\t<Download DownloadFilePath="%s"%s/>\n</AppConfig>\n' \
    "$lang" "$(winpath "$image")" "${window_baud:+ Baudrate=\"$window_baud\"}" >"$dir/config.xml"
  dump=$work/$name.dump
  VID_ARER_UI_DUMP=$(winpath "$dump") "$WINE" "$dir/$(basename "$program")" >"$work/$name.log" 2>&1 &
  app=$!
  pids+=($app)
}

# close_window: the window's close button ends the program with status 0.
close_window() {
  click CloseBtn
  ended() { ! running "$app"; }
  wait_until 30 "the program to end" ended
  local status=0
  wait "$app" || status=$?
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

# choose_port PORT: the port chosen in the list the window made at start.
choose_port() {
  wait_until 30 "$1 listed at start" has_item DevicePortCombo "$1"
  local index i
  index=$(item_index DevicePortCombo "$1")
  click DevicePortCombo
  sleep 0.5
  xdo key Home
  for ((i = 0; i < index; ++i)); do xdo key Down; done
  xdo key Return
  wait_until 10 "$1 to be chosen" text_is DevicePortCombo "$1"
}

passed=0
ok() { passed=$((passed + 1)); printf 'ok    %s\n' "$*"; }

# Each skin starts and lists the port; the English one is driven through a whole download.
start_device 51 --quiet --flash "$work/flash51.bin"
for lang in ENG CHS CHT; do
  start_window "start-$lang" "$lang" "$firmware"
  wait_until 60 "the window VID_Arer ($lang)" shown
  wait_until 30 "the window's controls ($lang)" usable DetectDevice
  choose_port COM51
  if [ "$lang" = ENG ]; then
    click UpdateFirmwareInfoButton
    wait_until 30 "the firmware information" text_has DeviceId 0x52414452
    wait_until 10 "the partition list" text_is DownLoadAppCombo App0
    ok "ENG: firmware information query through COM51"
    click StartDownloadButton
    succeeded() { no_box && log_has 'Download successful!'; }
    wait_until 120 "the success line" succeeded
    wait_until 10 "the buttons after the download" usable StartDownloadButton
    cmp -s "$firmware" "$work/flash51.bin" || fail "the device's flash differs from the image"
    ok "ENG: command download of $(stat -c %s "$firmware") bytes, the device stores the exact image"
  fi
  if [ -n "$shots" ]; then
    xdo mousemove 0 0
    sleep 1
    import -window "$(main_window)" "$shots/window-windows-${lang,,}.png"
  fi
  close_window
  ok "$lang: starts, lists COM51 at start, closes with status 0"
done

# Stop, then closing the window during a download: downloads paced at the wire rate
# (115200: some 23 s for the image), each on a device of its own.
start_device 52 --quiet --pace --flash "$work/flash52.bin"
start_device 53 --quiet --pace --flash "$work/flash53.bin"
start_window stop ENG "$big"
wait_until 60 "the window" shown
progressed() { [[ "$(field DownloadProgressText 7)" =~ [1-9][0-9.]*% ]]; }
# start_paced PORT: the query, then the download, running.
start_paced() {
  choose_port "$1"
  click UpdateFirmwareInfoButton
  wait_until 30 "the firmware information on $1" text_is DownLoadAppCombo App0
  click StartDownloadButton
  wait_until 30 "Stop to be offered" usable StopDownloadButton
  wait_until 60 "the download to progress" progressed
}
start_paced COM52
click StopDownloadButton
stopped() { log_has 'Download stopped by the user.'; }
wait_until 30 "the stop line" stopped
wait_until 10 "Start again after Stop" usable StartDownloadButton
log_has 'Download successful!' && fail "a stopped download was reported successful"
cmp -s "$big" "$work/flash52.bin" && fail "the device stored the whole image after Stop"
ok "Stop ends a running download, not reported successful"

start_paced COM53
close_window
cmp -s "$big" "$work/flash53.bin" && fail "the device stored the whole image after the window closed"
ok "closing the window during a download ends the program with status 0"

# The loader variants, as window_device_test's eachVariantStartsItsProtocolAlone on Linux: the
# Baudrate control starts at the loader's rate, the query's controls are hidden, Start runs the
# download alone (no firmware question reaches the device), the device hears only that rate
# (--baud) and stores the exact image, and the log's last line is the success line. The pull
# loader is started from the command channel with 102, the push loader is on the line from the start.
if [ -n "$variants" ]; then
  loader_image=$work/loader.bin
  # 0x1A and CR LF, which a text-mode read would cut or fold; an odd size.
  head -c 5001 < <(yes $'\x1a\r\n\xff\x00VID_Arer loader image') >"$loader_image"
  # The log's text ends with the success message (its trailing space and line end included).
  ends_in_success() {
    awk -F'\t' '$1 == "log" { before = last; last = $2 }
      END { exit !(last == "" && before == "Download successful! ") }' "$dump" 2>/dev/null
  }
  # variant_download PROTOCOL NUMBER [sim argument...]
  variant_download() {
    local protocol=$1 number=$2
    shift 2
    local rate=9600 flash=$work/flash$number.bin window_baud=
    start_device "$number" --baud "$rate" --expect "$loader_image" --flash "$flash" "$@"
    start_window "variant-$protocol" ENG "$loader_image" "" "$variants/vid-arer-variant-$protocol.exe"
    wait_until 60 "the $protocol window" shown
    wait_until 30 "the $protocol window's controls" usable DetectDevice
    [ "$(field UpdateFirmwareInfoButton 5)" = 0 ] || fail "$protocol: the query's button is shown"
    text_is Baudrate "$rate" || fail "$protocol: Baudrate starts at '$(field Baudrate 7)', not $rate"
    choose_port "COM$number"
    click StartDownloadButton
    succeeded() { no_box && ends_in_success; }
    wait_until 120 "the $protocol download's success line, last in the log" succeeded
    wait_until 10 "the buttons after the $protocol download" usable StartDownloadButton
    grep -q "stored image equals" "$work/sim$number.log" || fail "$protocol: the device did not confirm the image"
    cmp -s "$loader_image" "$flash" || fail "$protocol: the device's flash differs from the image"
    ! grep -E 'code 0x00(61|65) ' "$work/sim$number.log" || fail "$protocol: a firmware question reached the device"
    close_window
    ok "$protocol window: download of $(stat -c %s "$loader_image") bytes at $rate alone, the device stores the exact image"
  }
  variant_download pull 54
  variant_download push 55 --personality push
fi

# A damaged skin: refused with a message box that names the fault, and on stderr, exit status 1.
damaged=$work/damaged-skin
cp -r "$exe_dir/Skin" "$damaged"
layout=$damaged/ENG/Download/Download_FW.xml
head -c "$(($(stat -c %s "$layout") / 2))" "$layout" >"$layout.cut" && mv "$layout.cut" "$layout"
start_window damaged ENG "$firmware" "$damaged"
box_shown() { [ -n "$(xdo search --name '^VID_Arer$' | head -n 1)" ]; }
wait_until 60 "the message box" box_shown
grep -q 'vid-arer: ' "$work/damaged.log" || fail "no error on stderr"
xdo windowactivate --sync "$(main_window)" 2>/dev/null || true
xdo key --window "$(main_window)" Return
ended() { ! running "$app"; }
wait_until 30 "the program to end after the message" ended
status=0
wait "$app" || status=$?
[ "$status" -eq 1 ] || fail "a damaged skin ended the program with status $status, not 1"
ok "a damaged skin is refused with a message box: $(grep -m1 'vid-arer: ' "$work/damaged.log" | tr -d '\r')"

echo "wine_window: $passed passed"
