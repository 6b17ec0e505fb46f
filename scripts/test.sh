#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and runs every
# test twice, once normally and once under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=$(nproc)
for variant in normal sanitize; do
    dir="$root/build-test-$variant"
    opts=()
    [ "$variant" = sanitize ] && opts=(-DKOFFERIX_SANITIZE=ON)
    echo "== $variant build"
    "$root/scripts/build.sh" "$dir" "${opts[@]}"
    echo "== $variant tests"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
done
echo "All tests passed."
