#!/usr/bin/env bash
# Regenerates docs/screenshots/window-eng.png and window-chs.png, and window-eng-2x.png at scale
# factor 2: the real window program under Xvfb, driven through a whole download into the virtual
# device (tests/ui/xvfb_download.sh), then captured with ImageMagick and set on a light backdrop
# with a soft shadow.
#
#   scripts/screenshots.sh [BUILD_DIR]     (default: build, configured and built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/setup.sh
if [ ! -x "$build/bin/vid-arer" ] || [ ! -x "$build/bin/vid-arer-sim" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target vid-arer vid-arer-sim
fi

out=docs/screenshots
mkdir -p "$out"
raw=$(mktemp -d)
trap 'rm -rf "$raw"' EXIT
for shot in ENG:1 CHS:1 ENG:2; do
  lang=${shot%:*}
  scale=${shot#*:}
  name=window-$(echo "$lang" | tr '[:upper:]' '[:lower:]')
  [ "$scale" = 1 ] || name=$name-${scale}x
  name=$name.png
  bash tests/ui/xvfb_download.sh --bin-dir "$build/bin" --lang "$lang" --scale "$scale" \
    --screenshot "$raw/$name"
  # Xvfb has no window manager: no frame and no shadow in the capture. Draw a soft shadow.
  convert "$raw/$name" \
    \( +clone -background black -shadow 30x$((8 * scale))+0+$((4 * scale)) \) +swap \
    -background '#e6eaef' -layers merge +repage -bordercolor '#e6eaef' -border $((8 * scale)) \
    -strip "$out/$name"
  echo "screenshots: $out/$name"
done
