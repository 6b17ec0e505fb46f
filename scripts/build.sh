#!/usr/bin/env bash
# Configures and builds one tree, warnings as errors (our own development and
# CI builds; a caller may pass -DKOFFERIX_WERROR=OFF, the last -D wins).
# usage: build.sh BUILD_DIR [cmake options...] [-- build targets...]
set -euo pipefail
dir=$1
shift
opts=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    opts+=("$1")
    shift
done
[ $# -gt 0 ] && shift
targets=()
for t in "$@"; do targets+=(--target "$t"); done
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# Line tables only (-g1): enough for the sanitizers' reports and a debugger's
# backtrace, and a third less compile time than full debug information.
cmake -S "$(dirname "$0")/.." -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOFFERIX_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" "${launcher[@]}" "${opts[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}" >/dev/null
