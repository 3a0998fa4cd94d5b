#!/bin/sh
# Draws the README's pictures into docs/ (or OUT_DIR) from docs/pictures.zeb
# and the examples whose files they show, with the native build's zebhost.
# Usage: scripts/pictures.sh [OUT_DIR]
set -eu
cd "$(dirname "$0")/.."
out=${1:-docs}
cmake --preset native >/dev/null
cmake --build --preset native -j 4 --target zebhost zeb_gen zeb_dline zebex_ola zebex_tap \
  zebex_resynth
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -DZEBHOST=build/native/bin/zebhost -DSOURCE_DIR="$PWD" -DWORK_DIR="$work/drawn" \
  -DEXAMPLE_PLUGIN_DIR=build/native/example-plugins -DOUT_DIR="$out" -P scripts/pictures.cmake
echo "pictures: gen_frames.png tap_loop.png chord.png chord_spectrum.png in $out/"
