#!/usr/bin/env bash
# Fails when a tracked C++ source under src, tests, bench, fuzz or tools is not
# formatted as .clang-format says. Formatting a file: clang-format -i FILE.
# usage: check-format.sh [FILE...]   (no files: every tracked one)
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null; then
    echo "check-format: $format is not installed (scripts/install-deps.sh installs it)" >&2
    exit 2
fi

if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
        'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'tools/*.cpp' 'tools/*.h')
fi
[ ${#files[@]} -eq 0 ] && exit 0

if ! "$format" --dry-run --Werror "${files[@]}"; then
    echo "check-format: the files above are not formatted; run: $format -i FILE..." >&2
    exit 1
fi
echo "Formatting: ${#files[@]} files clean."
