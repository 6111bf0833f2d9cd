#!/usr/bin/env bash
# Regenerates docs/screenshots/window-eng.png and window-chs.png: the real window program under
# Xvfb, driven through a whole download into the virtual device (tests/ui/xvfb_download.sh), then
# captured with ImageMagick and set on a light backdrop with a soft shadow.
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
for lang in ENG CHS; do
  name=window-$(echo "$lang" | tr '[:upper:]' '[:lower:]').png
  bash tests/ui/xvfb_download.sh --bin-dir "$build/bin" --lang "$lang" --screenshot "$raw/$name"
  # Without a compositor the 4-pixel shadow band is captured black: take it off and draw a soft
  # shadow instead.
  convert "$raw/$name" -shave 4x4 \
    \( +clone -background black -shadow 30x8+0+4 \) +swap \
    -background '#e6eaef' -layers merge +repage -bordercolor '#e6eaef' -border 8 \
    -strip "$out/$name"
  echo "screenshots: $out/$name"
done
