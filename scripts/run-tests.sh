#!/usr/bin/env bash
# Builds and runs every test suite: the format check, the native build, the
# address and undefined-behaviour sanitizer build, and the thread-sanitizer
# build (with clang, which also keeps the code building with a second compiler).
set -euo pipefail
cd "$(dirname "$0")/.."
zeb_extra_packages=(clang clang-format libclang-rt-14-dev)
source scripts/deps.sh

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
./scripts/check-format.sh
for preset in native asan tsan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
