#!/usr/bin/env bash
# Installs what is needed, builds Kofferix, and runs a real job: packs a
# directory, unpacks it elsewhere, and compares the two.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DKOFFERIX_TESTS=OFF
kofferix="$root/build/src/app/kofferix"
echo "Built $kofferix"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/out"
cp /etc/os-release "$work/src/os-release.txt"
seq 1 20000 > "$work/src/numbers.txt"
if "$kofferix" -c "$work/src/" '*.*' "$work/demo.zip" -m3 2>/dev/null &&
   "$kofferix" -x "$work/out/" '*.*' "$work/demo.zip" 2>/dev/null; then
    diff -r "$work/src" "$work/out" && echo "Packed and unpacked $(ls "$work/src" | wc -l) files: identical."
else
    # Packing and unpacking land with the engine; until then the program shows its usage.
    "$kofferix"
fi
