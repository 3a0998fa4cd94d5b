#!/bin/sh
# The package for the host: out/package/zeb/ (externals/ with both plug-ins,
# help/, README.md, VERSION, SHA256SUMS), out/package/zeb-VERSION.zip and its
# SHA-256 beside it, from the win32 build (built here if it is not current).
# Usage: scripts/package.sh [BUILD_DIR [OUT_DIR]]   (build/win32, out/package)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/win32}
out=${2:-out/package}
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "package: no win32 build in $build; make it first (it needs the native one):" >&2
    echo "  cmake --preset native && cmake --build --preset native -j 4" >&2
    echo "  cmake --preset win32 && cmake --build --preset win32 -j 4" >&2
    exit 1
fi
cmake --build "$build" -j 4 --target zeb_dline zeb_gen
cmake -DBUILD_DIR="$build" -DOUT_DIR="$out" -P cmake/package.cmake
