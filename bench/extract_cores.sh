#!/usr/bin/env bash
# Extraction benchmark: kofferix -x and -t against bsdtar and unzip on the same
# archives, in the same run, interleaved (the machines are shared and noisy, so
# each figure is the median of several rounds).
#
# usage: bench/extract_cores.sh BUILD_DIR [rounds]
#
# Data: the shared benchmark corpus (../shared/bench/make_corpus.sh), in
# $KOFFERIX_CORPUS or beside the work trees (../corpus), made there when
# absent. Its sets are packed once by kofferix at -m2 (mixed/ as a tree, with
# -r); the archives and the extracted trees live under $TMPDIR (or /tmp) and
# are removed at exit. Measures:
#   mixed_vs_bsdtar       kofferix -x / bsdtar -xf, the mixed tree (100 MB)
#   small_vs_bsdtar       the same, 5,000 files of 1-20 KiB
#   big_vs_bsdtar         the same, one 200 MB file
#   test_vs_unzip         kofferix -t / unzip -tq, the mixed archive
#   inflate_vs_libdeflate our inflate's time over libdeflate's on the same
#                         streams in memory (BUILD_DIR/bench/inflate_ratio; "na"
#                         when that tool is not built)
# The last line reads:
#   extract_cores mixed_vs_bsdtar=A small_vs_bsdtar=B big_vs_bsdtar=C test_vs_unzip=D inflate_vs_libdeflate=E
# Targets on a two-core machine: A, B <= 0.5, C <= 0.45, D <= 0.25.
set -euo pipefail

[ $# -ge 1 ] && [ -x "$1/src/app/kofferix" ] || {
    echo "usage: $0 BUILD_DIR [rounds] (BUILD_DIR/src/app/kofferix must exist)" >&2
    exit 2
}
build=$(realpath "$1")
kofferix=$build/src/app/kofferix
rounds=${2:-5}
for tool in bsdtar unzip; do
    command -v "$tool" > /dev/null || { echo "extract_cores.sh needs $tool" >&2; exit 2; }
done
repo=$(cd "$(dirname "$0")/.." && pwd)
corpus=${KOFFERIX_CORPUS:-$(dirname "$repo")/corpus}
if [ ! -f "$corpus/SETS.sha256" ]; then
    # Made aside and renamed, so that a run beside this one never sees half a corpus.
    maker=$(dirname "$repo")/shared/bench/make_corpus.sh
    [ -x "$maker" ] || { echo "no corpus in $corpus and no $maker" >&2; exit 2; }
    "$maker" "$corpus.part.$$" > /dev/null
    mv -T "$corpus.part.$$" "$corpus" 2> /dev/null || rm -rf "$corpus.part.$$"
fi

tmp=${TMPDIR:-/tmp}
need_mb=1024
free_mb=$(df -Pm "$tmp" | awk 'NR == 2 {print $4}')
if [ "$free_mb" -lt "$need_mb" ]; then
    echo "extract_cores.sh needs ${need_mb} MB free under $tmp, it has ${free_mb} MB (set TMPDIR elsewhere)" >&2
    exit 1
fi
work=$(mktemp -d "$tmp/extract_cores.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$kofferix" -r -c "$corpus/mixed/" '*' mixed.zip -m2 > /dev/null
for set in many-small one-big; do
    "$kofferix" -c "$corpus/$set/" '*' "$set.zip" -m2 > /dev/null
done

. "$repo/bench/timing.sh"

# Extracts SET.zip with both tools into fresh directories; sets $ratio.
# Each run starts with the disk written back (the trees removed and the
# previous run's hundred megabytes flushed would otherwise be written out
# during the next run, on its cores), and the tools take turns at going
# first: round ROUND's parity decides.
ratio=0
extract_pair() {
    local set=$1 round=$2 tk tb
    rm -rf xk xb && mkdir xk xb
    if ((round % 2)); then
        sync; run "$kofferix" -x xk/ '*' "$set.zip"; tk=$secs
        sync; run bsdtar -xf "$set.zip" -C xb; tb=$secs
    else
        sync; run bsdtar -xf "$set.zip" -C xb; tb=$secs
        sync; run "$kofferix" -x xk/ '*' "$set.zip"; tk=$secs
    fi
    ratio=$(calc "$tk / $tb")
    printf ' %s %.2fs/%.2fs' "$set" "$tk" "$tb"
}

mixed=() small=() big=() tests=()
for ((r = 1; r <= rounds; r++)); do
    printf 'round %d (kofferix/peer):' "$r"
    extract_pair mixed "$r"; mixed+=("$ratio")
    extract_pair many-small "$r"; small+=("$ratio")
    extract_pair one-big "$r"; big+=("$ratio")
    sync
    run "$kofferix" -t mixed.zip; tk=$secs
    run unzip -tq mixed.zip; tu=$secs
    tests+=("$(calc "$tk / $tu")")
    printf ' test %.2fs/%.2fs\n' "$tk" "$tu"
done

# Once: what kofferix extracted is what bsdtar extracted.
for set in mixed many-small one-big; do
    rm -rf xk xb && mkdir xk xb
    "$kofferix" -x xk/ '*' "$set.zip" > /dev/null
    bsdtar -xf "$set.zip" -C xb
    diff -r xk xb > /dev/null || { echo "kofferix and bsdtar extract $set differently" >&2; exit 1; }
done
rm -rf xk xb

E=na
if [ -x "$build/bench/inflate_ratio" ]; then
    E=$("$build/bench/inflate_ratio" "$corpus" | tail -n 1 | sed -n 's/.*inflate_vs_libdeflate=\([^ ]*\).*/\1/p')
    [ -n "$E" ] || E=na
fi

A=$(printf '%s\n' "${mixed[@]}" | median)
B=$(printf '%s\n' "${small[@]}" | median)
C=$(printf '%s\n' "${big[@]}" | median)
D=$(printf '%s\n' "${tests[@]}" | median)
printf 'extract_cores mixed_vs_bsdtar=%.2f small_vs_bsdtar=%.2f big_vs_bsdtar=%.2f test_vs_unzip=%.2f inflate_vs_libdeflate=%s\n' \
    "$A" "$B" "$C" "$D" "$E"
