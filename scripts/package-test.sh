#!/usr/bin/env bash
# Builds the Debian package and the relocatable tar.gz (presets "package", build-package/) and
# checks them as a user gets them:
#   - lintian finds no error or warning; dpkg-shlibdeps filled Depends; apt can install it here;
#   - the package installs with dpkg into a fresh root (an empty dpkg database; its dependencies
#     are this machine's), lists its files in the usual places, and removes cleanly;
#   - the installed vid-arer-cli downloads through each protocol to the installed vid-arer-sim,
#     found as COM<n> in the installed program's per-user ports folder; the device's stored image
#     equals the file and the exit status is 0; a refused packet is exit 1 with nothing stored,
#     an absent port exit 3;
#   - the installed window starts with the skins from share/vid-arer, writes config.xml to the
#     user's configuration folder (not beside the program) and ends with 0 on SIGTERM;
#   - the manual pages render without warnings, the desktop entry validates, the bash completion
#     completes and the zsh one registers;
#   - the tar.gz, unpacked into a folder whose path has blanks and non-ASCII letters, does the same
#     download and starts its window from there.
# Exit status 0 when every check passes. Every wait is bounded; all processes end with the script.
#
#   scripts/package-test.sh [--no-build]     --no-build: check the packages already in build-package/
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD

build=1
[ "${1:-}" = --no-build ] && build=0
start=$EPOCHREALTIME

if [ "$build" -eq 1 ]; then
  scripts/setup.sh
  echo "== configure, build and package (preset package, build-package/)"
  cmake --preset package >/dev/null
  cmake --build --preset package -j "$(($(nproc) < 8 ? $(nproc) : 8))"
  rm -f build-package/*.deb build-package/*.tar.gz
  cpack --preset package >/dev/null
fi
deb=$(ls "$root_dir"/build-package/vid-arer_*.deb)
tgz=$(ls "$root_dir"/build-package/vid-arer-*-linux-*.tar.gz)

work=$(mktemp -d "${TMPDIR:-/tmp}/vid-arer-package.XXXXXX")
pids=()
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check WHAT COMMAND...: runs COMMAND, counts a failure when it fails
  local what=$1
  shift
  if "$@"; then echo "ok    $what"; else echo "FAIL  $what" >&2; failures=$((failures + 1)); fi
}

echo "== package: $(basename "$deb"), $(stat -c %s "$deb") bytes; $(basename "$tgz"), $(stat -c %s "$tgz") bytes"

# --- the package itself
lintian_out=$work/lintian.txt
lintian_ok() { lintian --fail-on error,warning "$deb" >"$lintian_out" 2>&1; }
check "lintian: no error or warning" lintian_ok
grep -v 'root privileges' "$lintian_out" | sed 's/^/      /' || true
depends=$(dpkg-deb -f "$deb" Depends)
has_dependency() { [[ ", $depends," == *", $1 "* ]]; }
for library in libqt6widgets6 libpugixml1v5 libstdc++6 libc6; do
  check "Depends names $library" has_dependency "$library"
done
# The skins are read by the program's own reader.
no_uitools() { ! has_dependency libqt6uitools6; }
check "Depends does not name libqt6uitools6" no_uitools
apt_installable() { apt-get install -s "$deb" >"$work/apt.txt" 2>&1; }
check "apt can install it on this machine" apt_installable

# --- installed into a fresh root
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
dpkg_install() {
  if [ "$(id -u)" -eq 0 ]; then
    # The dependencies are this machine's, not the empty root's.
    dpkg --root="$root" --force-depends -i "$deb" >"$work/dpkg.txt" 2>&1
  else
    # Without root rights dpkg cannot set owners: unpack what it would install.
    dpkg-deb -x "$deb" "$root"
  fi
}
check "dpkg installs it into a fresh root" dpkg_install
for file in usr/bin/vid-arer usr/bin/vid-arer-cli usr/bin/vid-arer-sim \
  usr/share/vid-arer/Skin/ENG/Download/Download_FW.xml \
  usr/share/vid-arer/Skin/CHS/Download/Download_FW.xml \
  usr/share/vid-arer/Skin/CHT/Download/Download_FW.xml \
  usr/share/applications/vid-arer.desktop \
  usr/share/icons/hicolor/scalable/apps/vid-arer.svg \
  usr/share/icons/hicolor/256x256/apps/vid-arer.png \
  usr/share/man/man1/vid-arer.1.gz usr/share/man/man1/vid-arer-cli.1.gz \
  usr/share/man/man1/vid-arer-sim.1.gz \
  usr/share/bash-completion/completions/vid-arer-cli \
  usr/share/zsh/vendor-completions/_vid-arer-cli \
  usr/share/doc/vid-arer/copyright usr/share/doc/vid-arer/changelog.gz \
  usr/share/doc/vid-arer/docs/troubleshooting.md \
  usr/share/doc/vid-arer/examples/99-vid-arer-serial.rules; do
  check "installed: /$file" test -s "$root/$file"
done

# Random bytes: any image must arrive exact.
image=$work/image.bin
head -c 20000 /dev/urandom >"$image"

# run_downloads BIN_DIR LABEL: the virtual device linked into the per-user ports folder of a home
# of its own, then downloads through each protocol and the failing cases.
run_downloads() {
  local bin=$1 label=$2
  local home=$work/home-$label
  rm -rf "$home"
  local ports=$home/.local/state/vid-arer/ports
  local flash=$work/flash-$label.bin out=$work/sim-$label.out
  local personality
  for personality in command push; do
    rm -f "$flash" "$out"
    HOME=$home XDG_STATE_HOME='' timeout -k 5 120 "$bin/vid-arer-sim" --link-dir "$ports" \
      --first-number 41 --personality "$personality" --flash "$flash" --quiet \
      >"$out" 2>"$work/sim-$label.log" &
    local sim=$!
    pids+=("$sim")
    local i
    for ((i = 0; i < 100; i++)); do
      [ -s "$out" ] && break
      sleep 0.05
    done
    local port
    port=$(awk '{ print $1; exit }' "$out")
    check "$label: the $personality device starts as COM41" test "$port" = COM41
    listed() { HOME=$home XDG_STATE_HOME='' "$bin/vid-arer-cli" ports | grep -qw "$port"; }
    check "$label: vid-arer-cli ports lists $port from the per-user ports folder" listed
    local protocols=(command pull)
    [ "$personality" = push ] && protocols=(push)
    local protocol status
    for protocol in "${protocols[@]}"; do
      rm -f "$flash"
      status=0
      HOME=$home XDG_STATE_HOME='' timeout -k 5 120 "$bin/vid-arer-cli" download -p "$port" \
        --protocol "$protocol" --json "$image" >"$work/cli.json" 2>"$work/cli.err" || status=$?
      check "$label: $protocol download exits 0" test "$status" -eq 0
      check "$label: $protocol: the device stored the exact image" cmp -s "$image" "$flash"
      result_ok() { tail -n 1 "$work/cli.json" | grep -q '"event":"result","ok":true'; }
      check "$label: $protocol: the last JSON line is a successful result" result_ok
    done
    kill -TERM "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  done

  # A device that refuses the first image packet: exit 1, nothing stored.
  rm -f "$flash" "$out"
  HOME=$home XDG_STATE_HOME='' timeout -k 5 120 "$bin/vid-arer-sim" --link-dir "$ports" \
    --first-number 41 --refuse-packet 0=5 --flash "$flash" --quiet >"$out" 2>/dev/null &
  local sim=$!
  pids+=("$sim")
  for ((i = 0; i < 100; i++)); do
    [ -s "$out" ] && break
    sleep 0.05
  done
  port=$(awk '{ print $1; exit }' "$out")
  check "$label: the refusing device starts as COM41" test "$port" = COM41
  status=0
  HOME=$home XDG_STATE_HOME='' timeout -k 5 120 "$bin/vid-arer-cli" download -p "$port" \
    "$image" >/dev/null 2>&1 || status=$?
  check "$label: a refused packet is exit 1" test "$status" -eq 1
  check "$label: a refused download stores nothing" test ! -e "$flash"
  kill -TERM "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  status=0
  HOME=$home "$bin/vid-arer-cli" download -p COM4999 "$image" >/dev/null 2>&1 || status=$?
  check "$label: an absent port is exit 3" test "$status" -eq 3
}

# run_window BIN_DIR LABEL: the window offscreen with a home of its own, until SIGTERM.
run_window() {
  local bin=$1 label=$2
  local home=$work/home-window-$label
  rm -rf "$home"
  HOME=$home XDG_CONFIG_HOME='' QT_QPA_PLATFORM=offscreen timeout -k 5 60 "$bin/vid-arer" \
    >"$work/window.out" 2>"$work/window.err" &
  local window=$! i
  pids+=("$window")
  local config=$home/.config/vid-arer/config.xml
  for ((i = 0; i < 200; i++)); do
    grep -q AppConfig "$config" 2>/dev/null && break
    kill -0 "$window" 2>/dev/null || break
    sleep 0.1
  done
  check "$label: the window writes $config" grep -q AppConfig "$config"
  check "$label: no config.xml beside the program" test ! -e "$bin/config.xml"
  sleep 0.5
  check "$label: the window runs (skins found in share/vid-arer)" kill -0 "$window"
  kill -TERM "$window" 2>/dev/null || true
  local status=0
  wait "$window" || status=$?
  check "$label: the window ends with 0 on SIGTERM" test "$status" -eq 0
  [ "$status" -eq 0 ] || sed 's/^/      /' "$work/window.err" >&2
}

echo "== the installed programs"
run_downloads "$root/usr/bin" installed
run_window "$root/usr/bin" installed

man_clean() {
  local page
  for page in "$root"/usr/share/man/man1/*.1.gz; do
    [ -n "$(zcat "$page" | LC_ALL=C.UTF-8 MANWIDTH=80 man -l --warnings -Tutf8 - 2>&1 >/dev/null)" ] && return 1
    [ "$(zcat "$page" | LC_ALL=C.UTF-8 MANWIDTH=80 man -l -Tutf8 - 2>/dev/null | wc -l)" -gt 20 ] || return 1
  done
}
check "manual pages render without warnings" man_clean
desktop_valid() {
  [ -z "$(desktop-file-validate "$root/usr/share/applications/vid-arer.desktop" 2>&1)" ] &&
    grep -qx 'Exec=vid-arer' "$root/usr/share/applications/vid-arer.desktop" &&
    grep -qx 'Icon=vid-arer' "$root/usr/share/applications/vid-arer.desktop"
}
check "the desktop entry validates and starts vid-arer with its icon" desktop_valid
bash_completes() {
  local got
  got=$(bash --norc -c 'source "$1"
    COMP_WORDS=(vid-arer-cli dow); COMP_CWORD=1; _vid_arer_cli; printf "%s," "${COMPREPLY[@]}"
    COMP_WORDS=(vid-arer-cli download --protocol p); COMP_CWORD=3; _vid_arer_cli
    printf "%s," "${COMPREPLY[@]}"
    COMP_WORDS=(vid-arer-cli h); COMP_CWORD=1; _vid_arer_cli; printf "%s," "${COMPREPLY[@]}"
    COMP_WORDS=(vid-arer-cli info --v); COMP_CWORD=2; _vid_arer_cli
    printf "%s," "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/vid-arer-cli")
  [ "$got" = "download,pull,push,help,--verbose," ]
}
check "bash completion completes subcommands and values" bash_completes
zsh_registers() {
  command -v zsh >/dev/null || return 1
  [ "$(zsh -f -c "fpath=($root/usr/share/zsh/vendor-completions \$fpath); autoload -U compinit
       compinit -u -D; print -r -- \$_comps[vid-arer-cli]")" = _vid-arer-cli ]
}
check "zsh completion registers for vid-arer-cli" zsh_registers
removes_cleanly() {
  [ "$(id -u)" -eq 0 ] || return 0
  dpkg --root="$root" -r vid-arer >/dev/null 2>&1 || return 1
  [ -z "$(find "$root/usr" -type f 2>/dev/null)" ]
}
check "dpkg removes every installed file" removes_cleanly

echo "== the tar.gz, unpacked into an odd folder"
odd="$work/odd place/tëst x"
mkdir -p "$odd"
tar -xzf "$tgz" -C "$odd"
tree_bin=$(echo "$odd"/vid-arer-*/bin)
check "tar.gz: the programs are in bin/" test -x "$tree_bin/vid-arer-cli"
run_downloads "$tree_bin" tar.gz
run_window "$tree_bin" tar.gz

echo "== $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s"
if [ "$failures" -ne 0 ]; then
  echo "package-test: $failures check(s) FAILED" >&2
  exit 1
fi
echo "package-test: all checks passed"
