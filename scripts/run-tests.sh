#!/usr/bin/env bash
# Builds and runs every test suite: the native build, then the address and
# undefined-behaviour sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
for preset in native asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
