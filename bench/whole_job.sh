#!/usr/bin/env bash
# Whole-job benchmark: kofferix against Info-ZIP on the same data, in the same
# run, interleaved (the machines are shared and noisy, so each figure is the
# median of several rounds).
#
# usage: bench/whole_job.sh /path/to/kofferix [rounds]
#
# Data: a flat directory of 5,000 files of 1-20 KB (slices of the system's
# headers and documentation), its first 1,000 files, and one 200 MB file
# (system files and generated text). Measures:
#   pack_vs_zip             kofferix -c -m2 / zip -q -j -5 (all files in one call), 5,000 files
#   per_file_5000_vs_1000   kofferix's time per file at 5,000 files / at 1,000 files
#   unpack_vs_unzip         kofferix -x / unzip -q, the 5,000-file archive and the 200 MB one
#   peak_rss_mb             kofferix's largest resident size packing and unpacking the 200 MB file
# The last line reads:
#   pack_vs_zip=A per_file_5000_vs_1000=B unpack_vs_unzip=C peak_rss_mb=D
set -euo pipefail

kofferix=$(realpath "$1")
rounds=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'EOF'
import glob, os, random
pool = bytearray()
for pattern in ('/usr/include/**/*.h', '/usr/share/doc/**/copyright', '/usr/share/common-licenses/*'):
    for f in sorted(glob.glob(pattern, recursive=True)):
        try:
            with open(f, 'rb') as h:
                pool += h.read()
        except OSError:
            pass
        if len(pool) > 16_000_000:
            break
r = random.Random(7)
words = [w for w in bytes(pool[:2_000_000]).split() if 2 < len(w) < 12][:50_000] or [b'word']
def text(n):
    out = bytearray()
    while len(out) < n:
        out += b' '.join(r.choice(words) for _ in range(12)) + b'\n'
    return bytes(out[:n])
os.makedirs('many', exist_ok=True)
os.makedirs('some', exist_ok=True)
for i in range(5000):
    n = r.randint(1024, 20480)
    if i % 3 == 0:
        data = text(n)
    else:
        o = r.randint(0, max(0, len(pool) - n))
        data = bytes(pool[o:o + n])
    for d in (('many', 'some') if i < 1000 else ('many',)):
        with open(f'{d}/f{i:05d}.dat', 'wb') as h:
            h.write(data)
os.makedirs('big', exist_ok=True)
with open('big/big.dat', 'wb') as h:
    left = 200 * 1024 * 1024
    chunks = [bytes(pool[:8_000_000]), text(8_000_000)]
    for f in ('/usr/bin/cmake', '/usr/bin/gdb', '/usr/bin/python3'):
        if os.path.exists(f):
            with open(os.path.realpath(f), 'rb') as b:
                chunks.append(b.read(8_000_000))
    k = 0
    while left > 0:
        c = chunks[k % len(chunks)][:left]
        h.write(c)
        left -= len(c)
        k += 1
EOF

calc() { awk "BEGIN {print $1}"; }

# Seconds of wall time a command takes.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

pack_ratios=() perfile_ratios=() unpack_ratios=()
for ((r = 1; r <= rounds; r++)); do
    rm -f k5.zip z5.zip k1.zip
    tk5=$(seconds "$kofferix" -c many/ '*.*' k5.zip -m2)
    tz5=$(seconds sh -c 'rm -f z5.zip && zip -q -j -5 z5.zip many/*')
    tk1=$(seconds "$kofferix" -c some/ '*.*' k1.zip -m2)
    rm -f kb.zip
    "$kofferix" -c big/ '*.*' kb.zip -m2
    rm -rf xk xu && mkdir xk xu
    txk=$(seconds sh -c "'$kofferix' -x xk/ '*.*' k5.zip && '$kofferix' -x xk/ '*.*' kb.zip")
    txu=$(seconds sh -c "unzip -q -o k5.zip -d xu && unzip -q -o kb.zip -d xu")
    pack_ratios+=("$(calc "$tk5 / $tz5")")
    perfile_ratios+=("$(calc "($tk5 / 5000) / ($tk1 / 1000)")")
    unpack_ratios+=("$(calc "$txk / $txu")")
    printf 'round %d: kofferix -c 5000 %.2fs, zip %.2fs; kofferix -c 1000 %.2fs; kofferix -x %.2fs, unzip %.2fs\n' \
        "$r" "$tk5" "$tz5" "$tk1" "$txk" "$txu"
done
cmp <(cd xk && cat f0*.dat big.dat | md5sum) <(cd xu && cat f0*.dat big.dat | md5sum) > /dev/null ||
    { echo "extracted files differ" >&2; exit 1; }

rss_kb() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}'; }
rm -f kb.zip
rss_pack=$(rss_kb "$kofferix" -c big/ '*.*' kb.zip -m2)
rm -rf xr && mkdir xr
rss_unpack=$(rss_kb "$kofferix" -x xr/ '*.*' kb.zip)
peak=$(( rss_pack > rss_unpack ? rss_pack : rss_unpack ))

A=$(printf '%s\n' "${pack_ratios[@]}" | median)
B=$(printf '%s\n' "${perfile_ratios[@]}" | median)
C=$(printf '%s\n' "${unpack_ratios[@]}" | median)
D=$(calc "$peak / 1024")
printf 'pack_vs_zip=%.2f per_file_5000_vs_1000=%.2f unpack_vs_unzip=%.2f peak_rss_mb=%.1f\n' "$A" "$B" "$C" "$D"
