#!/usr/bin/env bash
# Fails when a C++ source of the repository differs from what clang-format
# makes of it with the checked-in configuration; lists the files.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=()
while IFS= read -r -d '' f; do
  [[ -f $f ]] || continue # deleted in the work tree
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done < <(git ls-files -z '*.cpp' '*.h')
if ((${#bad[@]})); then
  echo "not formatted (run clang-format -i on them):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format: all sources match .clang-format"
