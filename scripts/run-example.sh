#!/usr/bin/env bash
# The main job: builds what the examples need (zebhost, both plug-ins and the
# example objects: overlap-add, frame tap, resynthesiser) and runs the
# example patches of both plug-ins and of the example objects with zebhost in
# out/, then draws the README's pictures there, and lists the files this run
# wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target zebhost zeb_gen zeb_dline zebex_ola zebex_tap \
  zebex_resynth
mkdir -p out
cd out
marker=$(mktemp)
trap 'rm -f "$marker"' EXIT
zebhost=../build/native/bin/zebhost
"$zebhost" ../examples/gen_frames.zeb
"$zebhost" ../examples/dline_record.zeb
examples=../build/native/example-plugins
"$zebhost" --path "$examples" ../examples/ola_frames.zeb
"$zebhost" --path "$examples" ../examples/tap_loop.zeb
"$zebhost" --path "$examples" ../examples/resynth_chord.zeb
"$zebhost" --path "$examples" ../docs/pictures.zeb
echo "written in out/:"
find . -type f -newer "$marker" | sed 's|^\./|  |' | sort
