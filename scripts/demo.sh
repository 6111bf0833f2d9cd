#!/usr/bin/env bash
# The main job on a fresh machine: sets up and builds the default preset, starts the virtual device,
# downloads a sample image through each protocol (command, pull, push) with the command-line tool,
# and ends with the checksum of the image each device stored beside the file's. Exits non-zero when
# a download fails or a stored image differs from the file.
#
# The devices run paced, at the wire speed of the rate the tool set. The device-requested loader
# always runs at 9600 baud (under 1 KiB/s), so the sample image is 16 KiB: about 18 s for pull,
# 3 s for command (256000 baud; 2 s of it the pause after the reset into the boot loader) and 2 s
# for push (-b 115200), some 23 s in all once the build is done.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh
echo "== configure and build (preset default, build/)"
cmake --preset default >/dev/null
cmake --build --preset default

bin=$root/build/bin
ports=$bin/ports
image_size=16384

work=$(mktemp -d "${TMPDIR:-/tmp}/vid-arer-demo.XXXXXX")
sims=()

# Stops every device this script started (each removes its COM<n> link on SIGTERM), waiting a
# bounded time, and removes the scratch folder. Runs on every way out.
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
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  # A device killed outright leaves its link behind.
  for link in "$work"/link-*; do
    [ -e "$link" ] && rm -f "$(cat "$link")"
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# A fixed pseudo-random pattern, the same bytes on every machine and run.
make_image() {
  local file=$1 size=$2 x=20240601 i hex chunk=''
  : >"$file"
  for ((i = 0; i < size; i++)); do
    x=$(((x * 1103515245 + 12345) & 0x7fffffff))
    printf -v hex '\\x%02x' $(((x >> 16) & 0xff))
    chunk+=$hex
    if ((${#chunk} >= 4096)); then
      printf '%b' "$chunk" >>"$file"
      chunk=''
    fi
  done
  printf '%b' "$chunk" >>"$file"
}

# Starts a device linked as COM<n> in the tool's ports folder; sets $port to its name. Numbers
# from 41 on stay clear of the kernel's usual serial ports (ttyS0..ttyS31 are COM1..COM32).
# $1: a name for its files; the other arguments go to vid-arer-sim.
start_device() {
  local name=$1
  shift
  # In a session of its own: Ctrl-C at the terminal is the tool's stop request, and the device must
  # stay to take the tool's last words; cleanup stops it.
  setsid "$bin/vid-arer-sim" --link-dir "$ports" --first-number 41 "$@" \
    >"$work/$name.out" 2>"$work/$name.log" &
  sims+=("$!")
  local line='' i
  for ((i = 0; i < 400; i++)); do
    line=$(head -n 1 "$work/$name.out" 2>/dev/null || true)
    [ -n "$line" ] && break
    kill -0 "${sims[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$line" ]; then
    echo "demo: the virtual device did not start:" >&2
    cat "$work/$name.log" >&2
    exit 1
  fi
  port=${line%% *}
  echo "$ports/$port" >"$work/link-$name"
  echo "== virtual device $name: $port -> ${line#* } ($*)"
}

sample=$work/sample.bin
make_image "$sample" "$image_size"
echo "== sample image: $image_size bytes, $sample"

failed=0
protocols=()
declare -A stored elapsed said

seconds_since() {
  awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'
}

# Downloads the sample through protocol $1 to $port ($device names the device's files) and keeps
# the checksum of what the device stored in its flash file. Further arguments go to vid-arer-cli.
download() {
  local protocol=$1
  shift
  local flash=$work/$device.flash log=$work/$device.log
  rm -f "$flash"
  local seen
  seen=$(wc -l <"$log")
  echo
  echo "== $protocol: vid-arer-cli download -p $port --protocol $protocol ${*:+$* }sample.bin"
  local start=$EPOCHREALTIME status=0
  "$bin/vid-arer-cli" download -p "$port" --protocol "$protocol" "$@" "$sample" || status=$?
  elapsed[$protocol]=$(seconds_since "$start")
  protocols+=("$protocol")
  if [ "$status" -ne 0 ]; then
    echo "demo: the $protocol download failed (exit status $status)" >&2
    failed=1
  fi
  # The device's own word on what it stored during this download.
  said[$protocol]=$(tail -n +"$((seen + 1))" "$log" | grep -o 'stored image: .*' | tail -n 1 || true)
  if [ -s "$flash" ]; then
    stored[$protocol]=$(sha256sum <"$flash" | cut -d' ' -f1)
  else
    stored[$protocol]="(nothing stored)"
  fi
}

downloads_start=$EPOCHREALTIME
start_device device-1 --pace --mode 2 --flash "$work/device-1.flash"
device="device-1"
download command
download pull
start_device device-2 --pace --personality push --flash "$work/device-2.flash"
device="device-2"
download push -b 115200

file_sum=$(sha256sum <"$sample" | cut -d' ' -f1)
echo
echo "== the image each device stored beside the file (sha256)"
for protocol in "${protocols[@]}"; do
  verdict=same
  if [ "${stored[$protocol]}" != "$file_sum" ]; then
    verdict=DIFFERENT
    failed=1
  fi
  printf '%-8s file    %s  %s bytes\n' "$protocol" "$file_sum" "$image_size"
  printf '%-8s device  %s  %s\n' "" "${stored[$protocol]}" "$verdict"
  printf '%-8s         %s; download %s s\n' "" "${said[$protocol]:-device log: nothing stored}" \
    "${elapsed[$protocol]}"
done
echo "== downloads and checks: $(seconds_since "$downloads_start") s"
if [ "$failed" -ne 0 ]; then
  for log in "$work"/device-*.log; do
    echo "== the last lines of $(basename "$log" .log)'s log" >&2
    tail -n 15 "$log" >&2
  done
  echo "demo: FAILED" >&2
fi
exit "$failed"
