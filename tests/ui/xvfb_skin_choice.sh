#!/usr/bin/env bash
# The real window program on a real X display (Xvfb): which skin each language code opens and
# where config.xml goes. Each case starts the program, waits for its window, reads the "Detect
# ports" button's text through the program's test hook (VID_ARER_UI_DUMP, src/ui/ui_dump.h) to
# tell the skin, checks stderr and config.xml, then ends the program with SIGTERM (exit 0).
#
#   xvfb_skin_choice.sh --bin-dir DIR      DIR holds vid-arer and Skin/
#
# Cases: a code in another letter case than its folder ("eng" opens ENG and stays "eng" in the
# file); codes with no skin of their own ("FRA", empty) open the default CHS skin and say so; an
# installed layout (bin/ and share/vid-arer/Skin) reads its skins from share/ and writes
# config.xml below XDG_CONFIG_HOME, not beside the program. Every wait is bounded.
set -euo pipefail

bin_dir=
while [ $# -gt 0 ]; do
  case $1 in
    --bin-dir) bin_dir=$2; shift 2 ;;
    *) echo "usage: $0 --bin-dir DIR" >&2; exit 2 ;;
  esac
done
[ -n "$bin_dir" ] || { echo "$0: --bin-dir is required" >&2; exit 2; }
bin_dir=$(cd "$bin_dir" && pwd)
command -v Xvfb >/dev/null || { echo "$0: Xvfb is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vid-skin.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "xvfb_skin_choice: $case_name: $*" >&2
  [ -s "$work/app.err" ] && { echo "--- stderr:" >&2; tail -n 10 "$work/app.err" >&2; }
  failures=$((failures + 1))
}

mkfifo "$work/display.fifo"
timeout -k 5 170 Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp \
  3>"$work/display.fifo" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display <"$work/display.fifo" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$work/runtime
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan.supp"
mkdir -m 700 "$XDG_RUNTIME_DIR"

detect_text() {
  awk -F'\t' '$1 == "control" && $2 == "DetectDevice" { print $7; exit }' "$1" 2>/dev/null
}

# run_case PROGRAM EXPECTED_BUTTON_TEXT: starts PROGRAM with a home of its own, waits (bounded)
# for its window, checks the button text, then SIGTERM and exit status 0.
run_case() {
  local program=$1 expected=$2 dump=$work/ui.txt i text=''
  rm -f "$dump"
  HOME=$work/home XDG_CONFIG_HOME='' VID_ARER_UI_DUMP=$dump \
    timeout -k 5 60 "$program" >"$work/app.out" 2>"$work/app.err" &
  local pid=$!
  for ((i = 0; i < 200; i++)); do
    text=$(detect_text "$dump" || true)
    [ -n "$text" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ "$text" = "$expected" ] || fail "button reads '$text', expected '$expected'"
  kill -TERM "$pid" 2>/dev/null || true
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status"
}

# A portable folder: the program with the ENG and CHS skins beside it.
portable=$work/portable
mkdir -p "$portable/Skin"
cp "$bin_dir/vid-arer" "$portable/"
cp -r "$bin_dir/Skin/ENG" "$bin_dir/Skin/CHS" "$portable/Skin/"

english='Detect ports'
chinese='检测端口'
while IFS='|' read -r case_name config expected said; do
  rm -rf "${work:?}/home"
  printf '%s' "$config" >"$portable/config.xml"
  run_case "$portable/vid-arer" "$expected"
  [ -z "$said" ] || grep -qF -- "$said" "$work/app.err" || fail "stderr lacks: $said"
  # A skin found as written needs no word (sanitizer builds add their own lines to stderr).
  [ -n "$said" ] || ! grep -q '^vid-arer:' "$work/app.err" || fail "stderr: $(grep '^vid-arer:' "$work/app.err")"
  [ "$(cat "$portable/config.xml")" = "$config" ] || fail "config.xml was rewritten"
done <<EOF_CASES
exact ENG|<AppConfig Language="ENG"/>|$english|
lower-case eng|<AppConfig Language="eng"/>|$english|language "eng": using the skin folder ENG
FRA|<AppConfig Language="FRA"/>|$chinese|no skin for language "FRA": using the CHS skin
empty|<AppConfig Language=""/>|$chinese|no skin for language "": using the CHS skin
EOF_CASES

# An installed layout: no Skin and no config.xml beside the program.
case_name='installed layout'
prefix=$work/prefix
mkdir -p "$prefix/bin" "$prefix/share/vid-arer"
cp "$bin_dir/vid-arer" "$prefix/bin/"
cp -r "$bin_dir/Skin" "$prefix/share/vid-arer/"
rm -rf "${work:?}/home"
run_case "$prefix/bin/vid-arer" "$chinese"
[ -f "$work/home/.config/vid-arer/config.xml" ] || fail "no config.xml in the user's folder"
grep -q AppConfig "$work/home/.config/vid-arer/config.xml" 2>/dev/null || fail "config.xml lacks AppConfig"
[ ! -e "$prefix/bin/config.xml" ] || fail "config.xml written beside the installed program"

if [ "$failures" -ne 0 ]; then
  echo "xvfb_skin_choice: $failures failure(s)" >&2
  exit 1
fi
echo "xvfb_skin_choice: all cases passed"
