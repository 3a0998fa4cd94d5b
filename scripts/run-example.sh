#!/usr/bin/env bash
# The main job: builds what the examples need (zebhost, both plug-ins and the
# overlap-add example object) and runs the example patches of both plug-ins
# and of the example object with zebhost in out/, then draws the README's
# pictures there, and lists the files this run wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target zebhost zeb_gen zeb_dline zebex_ola
mkdir -p out
cd out
marker=$(mktemp)
trap 'rm -f "$marker"' EXIT
zebhost=../build/native/bin/zebhost
"$zebhost" ../examples/gen_frames.zeb
"$zebhost" ../examples/dline_record.zeb
"$zebhost" --path ../build/native/example-plugins ../examples/ola_frames.zeb
"$zebhost" ../docs/pictures.zeb
echo "written in out/:"
find . -type f -newer "$marker" | sed 's|^\./|  |' | sort
