#!/usr/bin/env bash
# The main job: builds the package and runs the example patches of both
# plug-ins (and of the overlap-add example object) with zebhost.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
mkdir -p out
cd out
../build/native/bin/zebhost ../examples/gen_frames.zeb
../build/native/bin/zebhost ../examples/dline_record.zeb
../build/native/bin/zebhost --path ../build/native/example-plugins ../examples/ola_frames.zeb
echo "written: $(ls -1 | tr '\n' ' ')(in out/)"
