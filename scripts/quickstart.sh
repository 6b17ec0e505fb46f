#!/usr/bin/env bash
# Installs what is needed, builds Kofferix, and runs a real job: packs a
# directory, unpacks it elsewhere, and compares the two. Any failure stops the
# script with the program's own message and a non-zero exit status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# A user's build: a warning from another compiler version must not stop it.
"$root/scripts/build.sh" "$root/build" -DKOFFERIX_TESTS=OFF -DKOFFERIX_WERROR=OFF
kofferix="$root/build/src/app/kofferix"
echo "Built $kofferix"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/out"
cp /etc/os-release "$work/src/os-release.txt"
seq 1 20000 > "$work/src/numbers.txt"

fail() {
    echo "quickstart: $*" >&2
    exit 1
}
"$kofferix" -c "$work/src/" '*.*' "$work/demo.zip" -m3 || fail "packing failed (exit status $?)"
"$kofferix" -x "$work/out/" '*.*' "$work/demo.zip" || fail "unpacking failed (exit status $?)"
diff -r "$work/src" "$work/out" || fail "the unpacked files differ from the packed ones"
echo "Packed and unpacked $(ls "$work/src" | wc -l) files into $(stat -c %s "$work/demo.zip") bytes: identical."
