#!/bin/bash
# Every C++ file of the repository is formatted as its .clang-format says.
# Exits 77 (skipped) when clang-format is not installed.
#
# usage: format_check.sh SOURCE_DIR
set -euo pipefail
cd "$1"
command -v clang-format > /dev/null || { echo "SKIP: clang-format is not installed"; exit 77; }
mapfile -t files < <(find source tests tools -name '*.cpp' -o -name '*.h' | sort)
unformatted=()
for f in "${files[@]}"; do
    clang-format --dry-run -Werror "$f" > /dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "FAIL: not formatted (run clang-format -i on them):"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
fi
echo "${#files[@]} files formatted"
