#!/usr/bin/env bash
# The main job: builds the package and runs an example patch with zebhost.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
mkdir -p out
cd out
../build/native/bin/zebhost ../examples/gen_frames.zeb
echo "written: $(ls -1 | tr '\n' ' ')(in out/)"
