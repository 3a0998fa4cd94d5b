#!/usr/bin/env bash
# Builds and runs every test suite: the format check, the native build, the
# address and undefined-behaviour sanitizer build (with clang, which also
# keeps the code building with a second compiler, and runs the fuzzers), the
# thread-sanitizer build (with g++), and the 32-bit Windows build with its
# tests under wine (which compares every example but the native-only ones
# with the native build's run of it).
set -euo pipefail
cd "$(dirname "$0")/.."
zeb_extra_packages=(clang clang-format libclang-rt-14-dev
                    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
                    googletest dpkg-dev jackd2 wine wine32:i386)
zeb_need_i386=1
source scripts/deps.sh

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
./scripts/check-format.sh
for preset in native asan tsan win32; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
