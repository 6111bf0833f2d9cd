#!/usr/bin/env bash
# The Windows window's libraries, cross-built from Debian's own source packages with MinGW-w64:
# a static qtbase (Core, Gui, Widgets, the windows platform plugin, nothing else the window does
# not use) and pugixml. Each is built once into a cache outside the repository, keyed by the source
# version and the build options, and reused:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/vid-arer/qt-<version>-mingw64-<hash>
#   ${XDG_CACHE_HOME:-$HOME/.cache}/vid-arer/pugixml-<version>-mingw64-<hash>
# Prints the two prefixes on stdout (one a line, for CMAKE_PREFIX_PATH), everything else on stderr.
#   scripts/qt-windows.sh [--jobs N]        (default: JOBS, else every core)
# A run installs into a temporary name and renames it at the end, so a run cut short leaves nothing
# that looks finished; the build folder (about 1.6 GB for Qt) goes afterwards. Concurrent runs wait
# for each other on a lock.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
jobs=${JOBS:-$(nproc)}
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    *) echo "usage: scripts/qt-windows.sh [--jobs N]" >&2; exit 2 ;;
  esac
done

# A compiler launcher set for our own code (ccache) would only fill its cache: every run builds
# in a folder of its own name, so nothing would be found there again.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vid-arer
mkdir -p "$cache"
toolchain=$repo/cmake/mingw-w64-x86_64.cmake

# Moc, rcc and uic come from the build machine's own Qt, so the sources must be that very version.
source_version() { dpkg-query -W -f '${source:Version}' "$1"; }
qt_version=$(source_version qt6-base-dev)
pugixml_version=$(source_version libpugixml-dev)

# What Qt is configured with. Every option is part of the cache key.
qt_options=(
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release
  # -Os: a smaller program, and a shorter build than -O2 (the CI builds it on 2 cores).
  -DFEATURE_optimize_size=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_pkg_config=OFF
  # Modules the window does not use.
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_testlib=OFF -DFEATURE_xml=OFF
  -DFEATURE_vulkan=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF
  # Third-party code from qtbase's own copies, linked in.
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_jpeg=OFF
  # Debian's repack drops the tablet library; the DirectWrite 3 font database needs Direct2D.
  -DFEATURE_tabletevent=OFF -DFEATURE_directwrite3=OFF
  # What the window does not use: Windows draws text through its own font engines, the window
  # sets the Fusion style, and shows PNG icons only.
  -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF
  -DFEATURE_style_windowsvista=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF
  -DFEATURE_sessionmanager=OFF -DFEATURE_systemtrayicon=OFF
  -DFEATURE_mdiarea=OFF -DFEATURE_calendarwidget=OFF -DFEATURE_datetimeedit=OFF
  -DFEATURE_dial=OFF -DFEATURE_lcdnumber=OFF -DFEATURE_undoview=OFF -DFEATURE_undogroup=OFF
  -DFEATURE_undostack=OFF -DFEATURE_undocommand=OFF
  -DFEATURE_fontdialog=OFF -DFEATURE_colordialog=OFF -DFEATURE_wizard=OFF
  -DFEATURE_inputdialog=OFF -DFEATURE_progressdialog=OFF -DFEATURE_errormessage=OFF
  -DFEATURE_graphicsview=OFF -DFEATURE_graphicseffect=OFF -DFEATURE_tablewidget=OFF
  -DFEATURE_columnview=OFF -DFEATURE_datawidgetmapper=OFF -DFEATURE_keysequenceedit=OFF
  -DFEATURE_fontcombobox=OFF -DFEATURE_commandlinkbutton=OFF -DFEATURE_toolbox=OFF
  -DFEATURE_splashscreen=OFF -DFEATURE_syntaxhighlighter=OFF
  -DFEATURE_pdf=OFF -DFEATURE_movie=OFF -DFEATURE_sharedmemory=OFF -DFEATURE_systemsemaphore=OFF
  -DFEATURE_dockwidget=OFF -DFEATURE_tabbar=OFF
  -DFEATURE_tabwidget=OFF -DFEATURE_scroller=OFF -DFEATURE_spinbox=OFF
  -DFEATURE_listwidget=OFF -DFEATURE_treewidget=OFF -DFEATURE_textbrowser=OFF
  -DFEATURE_timezone=OFF -DFEATURE_jalalicalendar=OFF -DFEATURE_islamiccivilcalendar=OFF
  -DFEATURE_process=OFF
  # Text shaping by HarfBuzz serves scripts that join or reorder letters (Arabic, Indic); the
  # skins are Latin and Chinese, which the font engine's own glyph lookup and kerning draw.
  -DFEATURE_harfbuzz=OFF
  # The second windows platform plugin, which draws through Direct2D: the window takes the first.
  -DFEATURE_direct2d=OFF
)
pugixml_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF)

# The key: the options, the compilers the toolchain file names and their versions. Not the rest
# of that file: how our programs link does not change Qt's libraries.
key() {
  {
    printf '%s\n' "$@"
    grep -E '^set\(CMAKE_(C|CXX|RC)_COMPILER|^set\(VID_MINGW_TRIPLE' "$toolchain"
    x86_64-w64-mingw32-gcc-posix --version | head -n1
    x86_64-w64-mingw32-g++-posix --version | head -n1
  } | sha256sum | cut -c1-12
}
qt_prefix=$cache/qt-$qt_version-mingw64-$(key "${qt_options[@]}")
pugixml_prefix=$cache/pugixml-$pugixml_version-mingw64-$(key "${pugixml_options[@]}")

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# A deb-src entry for the archive the machine installed the package from, once: a copy of the
# existing entry for that address (its suites, components and key), with the type changed.
ensure_source_entry() {
  local package=$1 binary=$2
  apt-cache showsrc "$package" 2>/dev/null | grep -q '^Package:' && return 0
  local dir=/etc/apt/sources.list.d uris uri lines='' stanzas=''
  # The addresses of "500 URI SUITE/COMPONENT ARCH Packages" under the installed version.
  uris=$(apt-cache policy "$binary" |
    awk '/^ \*\*\*/ { on = 1; next } /^ [ *]{3}[0-9]/ { on = 0 }
         on && $2 ~ /:\/\// && $NF == "Packages" { print $2 }' | sort -u)
  for uri in $uris; do
    lines+=$({ cat /etc/apt/sources.list "$dir"/*.list 2>/dev/null || true; } |
      awk -v u="$uri" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i == u || $i == u "/") { $1 = "deb-src"; print; break } }')
    stanzas+=$({ cat "$dir"/*.sources 2>/dev/null || true; } | awk -v u="$uri" 'BEGIN { RS = ""; FS = "\n" }
      { hit = 0; out = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          if ($i ~ /^URIs:/) { n = split($i, w, /[ \t]+/); for (j = 2; j <= n; j++) if (w[j] == u || w[j] == u "/") hit = 1 }
          out = out ($i ~ /^Types:/ ? "Types: deb-src" : $i) "\n"
        }
        if (hit) printf "%s\n", out }')
  done
  [ -n "$lines$stanzas" ] || { echo "qt-windows: no apt source entry found for $binary" >&2; exit 1; }
  if [ -n "$lines" ]; then
    printf '%s\n' "$lines" | "${sudo[@]}" tee "$dir/vid-arer-sources.list" >/dev/null
    echo "qt-windows: source entries in $dir/vid-arer-sources.list:" >&2
    sed 's/^/  /' "$dir/vid-arer-sources.list" >&2
  fi
  if [ -n "$stanzas" ]; then
    printf '%s\n' "$stanzas" | "${sudo[@]}" tee "$dir/vid-arer-sources.sources" >/dev/null
    echo "qt-windows: source entries in $dir/vid-arer-sources.sources:" >&2
    sed 's/^/  /' "$dir/vid-arer-sources.sources" >&2
  fi
  "${sudo[@]}" apt-get update -qq
}

# fetch PACKAGE BINARY VERSION DIR: unpacks the source package, Debian's patches applied, into DIR.
fetch() {
  ensure_source_entry "$1" "$2"
  (cd "$4" && apt-get source -q "$1=$3" >fetch.log 2>&1) || { cat "$4/fetch.log" >&2; exit 1; }
}

# build NAME PREFIX BUILDER: unless PREFIX exists, runs BUILDER WORK_DIR INSTALL_DIR and renames
# INSTALL_DIR to PREFIX.
build() {
  local name=$1 prefix=$2 builder=$3
  exec 9>"$prefix.lock"
  flock 9
  if [ -d "$prefix" ]; then
    echo "qt-windows: $name from the cache, $prefix" >&2
    exec 9>&-
    return 0
  fi
  local start=$SECONDS work tmp
  # Whatever an earlier run left behind under this key, the lock says it is not running now.
  rm -rf "$prefix".tmp-* "$prefix".work-*
  work=$prefix.work-$$ tmp=$prefix.tmp-$$
  trap 'rm -rf "'"$work"'" "'"$tmp"'"' EXIT
  mkdir -p "$work"
  echo "qt-windows: building $name into $prefix" >&2
  "$builder" "$work" "$tmp"
  mv "$tmp" "$prefix"
  rm -rf "$work"
  trap - EXIT
  echo "qt-windows: $name built in $((SECONDS - start)) s, $(du -sh "$prefix" | cut -f1)" >&2
  exec 9>&-
}

build_qt() {
  local work=$1 install=$2
  fetch qt6-base qt6-base-dev "$qt_version" "$work"
  local src
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*')
  cmake -G Ninja -S "$src" -B "$work/build" --log-level=WARNING \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$install" \
    "${qt_options[@]}" >"$work/configure.log" 2>&1 ||
    { tail -n 40 "$work/configure.log" >&2; exit 1; }
  echo "qt-windows: qt configured after $((SECONDS - start)) s" >&2
  cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
    { grep -B2 -A20 -m3 'FAILED\|error:' "$work/build.log" >&2; exit 1; }
  cmake --install "$work/build" >/dev/null
}

build_pugixml() {
  local work=$1 install=$2
  fetch pugixml libpugixml-dev "$pugixml_version" "$work"
  local src
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'pugixml-*')
  cmake -G Ninja -S "$src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$install" "${pugixml_options[@]}" >"$work/configure.log" 2>&1 ||
    { tail -n 40 "$work/configure.log" >&2; exit 1; }
  cmake --build "$work/build" -j "$jobs" >/dev/null
  cmake --install "$work/build" >/dev/null
}

build pugixml "$pugixml_prefix" build_pugixml
build qt "$qt_prefix" build_qt
echo "qt-windows: ready in $SECONDS s" >&2
printf '%s\n' "$qt_prefix" "$pugixml_prefix"
