#!/usr/bin/env bash
# Tree benchmark: kofferix -r against Info-ZIP's zip -r and 7-Zip on the
# corpus's mixed/ tree, in the same run, interleaved (the machines are shared
# and noisy, so each figure is the median of several rounds).
#
# usage: bench/tree_job.sh /path/to/kofferix [rounds] [CORPUS]
#
# CORPUS is the shared benchmark corpus (default /work/corpus); when it has no
# mixed/ tree it is made there with ../shared/bench/make_corpus.sh. Archives go
# to a folder under $TMPDIR (or /tmp), removed at exit. Measures:
#   tree_vs_zip   kofferix -r -c -m2 / zip -q -r -y -5 (links kept as links), wall time
#   tree_vs_7z    kofferix -r -c -m2 / 7z a -tzip -snl (its default level, every core)
#   size_vs_zip   the size of kofferix's archive / zip's
#   size_vs_7z    the size of kofferix's archive / 7z's
#   reproducible  kofferix --reproducible -r -c -m2 / kofferix -r -c -m2, wall time
# The last line reads:
#   tree_vs_zip=A tree_vs_7z=B size_vs_zip=C size_vs_7z=D reproducible=E entries=N
# After the rounds, every archive tests clean with unzip, the three hold the
# same names, and ours unpacks (with unzip) to the bytes of the tree.
set -euo pipefail

[ $# -ge 1 ] && [ -x "$1" ] || {
    echo "usage: $0 /path/to/kofferix [rounds] [CORPUS]" >&2
    exit 2
}
kofferix=$(realpath "$1")
rounds=${2:-3}
corpus=${3:-/work/corpus}
here=$(cd "$(dirname "$0")" && pwd)
for tool in zip unzip 7z python3; do
    command -v "$tool" > /dev/null || { echo "tree_job.sh needs $tool" >&2; exit 2; }
done
if [ ! -d "$corpus/mixed" ]; then
    "$here/../../shared/bench/make_corpus.sh" "$corpus"
fi
tree=$(realpath "$corpus/mixed")

work=$(mktemp -d "${TMPDIR:-/tmp}/tree_job.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

. "$here/timing.sh"
# Every command runs in the tree.
RUN_DIR=$tree

zip_ratios=() sz_ratios=() repro_ratios=()
for ((r = 1; r <= rounds; r++)); do
    rm -f k.zip kr.zip z.zip 7.zip
    run "$kofferix" -r -c ./ '*' "$work/k.zip" -m2; tk=$secs
    run zip -q -r -y -5 "$work/z.zip" .; tz=$secs
    run 7z a -tzip -snl "$work/7.zip" .; t7=$secs
    run "$kofferix" --reproducible -r -c ./ '*' "$work/kr.zip" -m2; tr=$secs
    zip_ratios+=("$(calc "$tk / $tz")")
    sz_ratios+=("$(calc "$tk / $t7")")
    repro_ratios+=("$(calc "$tr / $tk")")
    printf 'round %d: kofferix -r %.2fs, zip -r %.2fs, 7z a %.2fs, kofferix --reproducible -r %.2fs\n' \
        "$r" "$tk" "$tz" "$t7" "$tr"
done

for z in k.zip kr.zip z.zip 7.zip; do
    unzip -tq "$z" > /dev/null || { echo "unzip -t fails $z" >&2; exit 1; }
done
entries=$(python3 - "$tree" <<'PY'
import os, sys, zipfile
tree = sys.argv[1]
names = {a: set(zipfile.ZipFile(a).namelist()) for a in ('k.zip', 'kr.zip', 'z.zip', '7.zip')}
for a in ('kr.zip', 'z.zip', '7.zip'):
    if names[a] != names['k.zip']:
        sys.exit(f'{a} holds other names than k.zip: {sorted(names[a] ^ names["k.zip"])[:5]}')
with zipfile.ZipFile('k.zip') as z:
    for n in z.namelist():
        p = os.path.join(tree, n)
        if not n.endswith('/') and not os.path.islink(p):
            with open(p, 'rb') as h:
                if z.read(n) != h.read():
                    sys.exit(f'k.zip: {n} differs from the tree')
print(len(names['k.zip']))
PY
)

A=$(printf '%s\n' "${zip_ratios[@]}" | median)
B=$(printf '%s\n' "${sz_ratios[@]}" | median)
C=$(calc "$(stat -c %s k.zip) / $(stat -c %s z.zip)")
D=$(calc "$(stat -c %s k.zip) / $(stat -c %s 7.zip)")
E=$(printf '%s\n' "${repro_ratios[@]}" | median)
printf 'tree_vs_zip=%.2f tree_vs_7z=%.2f size_vs_zip=%.3f size_vs_7z=%.3f reproducible=%.2f entries=%d\n' \
    "$A" "$B" "$C" "$D" "$E" "$entries"
