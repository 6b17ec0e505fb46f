#!/usr/bin/env bash
# Whole-job benchmark: kofferix against Info-ZIP and 7-Zip on the same data, in
# the same run, interleaved (the machines are shared and noisy, so each figure
# is the median of several rounds).
#
# usage: bench/whole_job.sh /path/to/kofferix [rounds]
#
# Data (generated under $TMPDIR, or /tmp, about 2.5 GB; removed at exit): a
# flat directory of 5,000 files of 1-20 KB (slices of the system's headers and
# documentation, and generated text), its first 1,000 files, 70,000 files made
# the same way, one 200 MB file (system files and generated text), and a flat
# mixed tree: every regular file under /usr/include and /usr/share/doc copied
# into one directory under a unique name (topped up with other system files to
# at least 3,000 files and 90 MB). Measures:
#   pack_vs_zip             kofferix -c -m2 / zip -q -j -5 (all files in one call), 5,000 files
#   per_file_5000_vs_1000   kofferix's time per file at 5,000 files / at 1,000 files
#   unpack_vs_unzip         kofferix -x / unzip -q, the 5,000-file archive and the 200 MB one
#   pack_vs_zip_m2          the same figure as pack_vs_zip, under the name the targets use
#   pack_vs_7z_m0           kofferix -c -m0 / 7z a -tzip -mx=1 (all files in one call, 7z on
#                           every core), the mixed tree
#   per_file_70000_vs_5000  kofferix's time per file at 70,000 files / at 5,000 files (-m2);
#                           the 70,000-file job runs in every other round, next to that
#                           round's 5,000-file job
#   peak_rss_mb             the largest resident size of any kofferix job the script runs
#                           (/usr/bin/time -v): the 200 MB file packed and unpacked, the
#                           70,000 files and the mixed tree packed, the small-file jobs
# The last line reads:
#   pack_vs_zip=A per_file_5000_vs_1000=B unpack_vs_unzip=C pack_vs_zip_m2=A
#   pack_vs_7z_m0=D per_file_70000_vs_5000=E peak_rss_mb=F
# (one line). Targets on a two-core machine: pack_vs_zip_m2 <= 0.6,
# pack_vs_7z_m0 <= 0.7, per_file_70000_vs_5000 <= 1.3, peak_rss_mb <= 64.
set -euo pipefail

[ $# -ge 1 ] && [ -x "$1" ] || { echo "usage: $0 /path/to/kofferix [rounds]" >&2; exit 2; }
kofferix=$(realpath "$1")
rounds=${2:-3}
for tool in zip unzip 7z python3 /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "whole_job.sh needs $tool" >&2; exit 2; }
done

tmp=${TMPDIR:-/tmp}
need_mb=4096
free_mb=$(df -Pm "$tmp" | awk 'NR == 2 {print $4}')
if [ "$free_mb" -lt "$need_mb" ]; then
    echo "whole_job.sh needs ${need_mb} MB free under $tmp, it has ${free_mb} MB (set TMPDIR elsewhere)" >&2
    exit 1
fi
work=$(mktemp -d "$tmp/whole_job.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'EOF'
import glob, os, random, shutil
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
# Lines of 12 random words, made once; text is a random slice of them.
prose = bytearray()
while len(prose) < 16_000_000:
    w = r.choices(words, k=12_000)
    prose += b'\n'.join(b' '.join(w[i:i + 12]) for i in range(0, len(w), 12)) + b'\n'
def text(n):
    o = r.randint(0, len(prose) - n)
    return bytes(prose[o:o + n])
def small(i):
    n = r.randint(1024, 20480)
    if i % 3 == 0:
        return text(n)
    o = r.randint(0, max(0, len(pool) - n))
    return bytes(pool[o:o + n])
for d in ('many', 'some', 'huge'):
    os.makedirs(d, exist_ok=True)
for i in range(5000):
    data = small(i)
    for d in (('many', 'some') if i < 1000 else ('many',)):
        with open(f'{d}/f{i:05d}.dat', 'wb') as h:
            h.write(data)
for i in range(70000):
    with open(f'huge/f{i:05d}.dat', 'wb') as h:
        h.write(small(i))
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

# The mixed tree, flattened: the path with "/" turned into "_" names each copy.
os.makedirs('mixed', exist_ok=True)
names, count, size = set(), 0, 0
def take(path):
    global count, size
    if os.path.islink(path) or not os.path.isfile(path) or not os.access(path, os.R_OK):
        return
    # Unique without regard to case: an archive's names match case-insensitively,
    # so ipt_ECN.h and ipt_ecn.h would make one entry.
    name = path.strip('/').replace('/', '_')
    base, k = name, 1
    while name.lower() in names:
        name, k = f'{base}.{k}', k + 1
    names.add(name.lower())
    shutil.copyfile(path, f'mixed/{name}')
    count += 1
    size += os.path.getsize(path)
for top in ('/usr/include', '/usr/share/doc'):
    for root, dirs, files in os.walk(top):
        dirs.sort()
        for f in sorted(files):
            take(os.path.join(root, f))
for top in ('/usr/share', '/usr/lib'):
    if count >= 3000 and size >= 90 << 20:
        break
    for root, dirs, files in os.walk(top):
        dirs.sort()
        if root.startswith(('/usr/share/doc', '/usr/include')):
            continue
        for f in sorted(files):
            take(os.path.join(root, f))
        if count >= 3000 and size >= 90 << 20:
            break
print(f'mixed tree: {count} files, {size / 1048576:.1f} MB')
EOF

calc() { awk "BEGIN {print $1}"; }

# Runs a command under /usr/bin/time -v, its output discarded. Sets $secs to
# its wall time and $rss_kb to its peak resident size; fails if it fails.
secs=0 rss_kb=0
run() {
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -v -o time.out "$@" > /dev/null 2> run.err ||
        { echo "failed: $*" >&2; cat run.err >&2; exit 1; }
    end=$(date +%s.%N)
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')
    rss_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' time.out)
}

# Runs a kofferix job like run, keeping the largest peak resident size seen.
peak_kb=0 peak_job=""
krun() {
    run "$kofferix" "$@"
    if [ "$rss_kb" -gt "$peak_kb" ]; then peak_kb=$rss_kb peak_job="$*"; fi
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

pack_ratios=() perfile_ratios=() unpack_ratios=() m0_ratios=() huge_ratios=()
for ((r = 1; r <= rounds; r++)); do
    rm -f k5.zip z5.zip k1.zip kb.zip km.zip 7m.zip
    krun -c many/ '*.*' k5.zip -m2; tk5=$secs
    run zip -q -j -5 z5.zip many/*; tz5=$secs
    krun -c some/ '*.*' k1.zip -m2; tk1=$secs
    krun -c big/ '*.*' kb.zip -m2
    rm -rf xk xu && mkdir xk xu
    krun -x xk/ '*.*' k5.zip; txk=$secs
    krun -x xk/ '*.*' kb.zip; txk=$(calc "$txk + $secs")
    run unzip -q -o k5.zip -d xu; txu=$secs
    run unzip -q -o kb.zip -d xu; txu=$(calc "$txu + $secs")
    krun -c mixed/ '*.*' km.zip -m0; tkm=$secs
    # The leading "./" makes 7z store the names flat, as kofferix does.
    run 7z a -tzip -mx=1 7m.zip ./mixed/*; t7m=$secs
    pack_ratios+=("$(calc "$tk5 / $tz5")")
    perfile_ratios+=("$(calc "($tk5 / 5000) / ($tk1 / 1000)")")
    unpack_ratios+=("$(calc "$txk / $txu")")
    m0_ratios+=("$(calc "$tkm / $t7m")")
    huge=""
    # The 70,000-file job is slow: every other round, beside this round's 5,000.
    if ((r % 2 == 1)); then
        rm -f k70.zip
        krun -c huge/ '*.*' k70.zip -m2; tk70=$secs
        huge_ratios+=("$(calc "($tk70 / 70000) / ($tk5 / 5000)")")
        huge=$(printf '; kofferix -c 70000 %.2fs' "$tk70")
    fi
    printf 'round %d: kofferix -c 5000 %.2fs, zip %.2fs; kofferix -c 1000 %.2fs; kofferix -x %.2fs, unzip %.2fs; kofferix -c -m0 mixed %.2fs, 7z %.2fs%s\n' \
        "$r" "$tk5" "$tz5" "$tk1" "$txk" "$txu" "$tkm" "$t7m" "$huge"
done

# Once: every archive tests clean with a peer, unpacks to the bytes it was
# made from, and the mixed-tree archives hold the same files.
for z in k5.zip k1.zip kb.zip km.zip k70.zip 7m.zip; do
    unzip -tq "$z" > /dev/null || { echo "unzip -t fails $z" >&2; exit 1; }
done
cmp <(cd xk && cat f0*.dat big.dat | md5sum) <(cd xu && cat f0*.dat big.dat | md5sum) > /dev/null ||
    { echo "extracted files differ" >&2; exit 1; }
python3 - <<'EOF'
import os, sys, zipfile
def same(archive, src):
    with zipfile.ZipFile(archive) as z:
        names = sorted(z.namelist())
        if names != sorted(os.listdir(src)):
            sys.exit(f'{archive} does not hold the files of {src}')
        for n in names:
            with open(os.path.join(src, n), 'rb') as h:
                if z.read(n) != h.read():
                    sys.exit(f'{archive}: {n} differs from {src}')
for archive, src in (('k5.zip', 'many'), ('k1.zip', 'some'), ('kb.zip', 'big'),
                     ('km.zip', 'mixed'), ('7m.zip', 'mixed'), ('k70.zip', 'huge')):
    same(archive, src)
EOF

A=$(printf '%s\n' "${pack_ratios[@]}" | median)
B=$(printf '%s\n' "${perfile_ratios[@]}" | median)
C=$(printf '%s\n' "${unpack_ratios[@]}" | median)
D=$(printf '%s\n' "${m0_ratios[@]}" | median)
E=$(printf '%s\n' "${huge_ratios[@]}" | median)
F=$(calc "$peak_kb / 1024")
printf 'largest peak resident size: kofferix %s\n' "$peak_job"
printf 'pack_vs_zip=%.2f per_file_5000_vs_1000=%.2f unpack_vs_unzip=%.2f pack_vs_zip_m2=%.2f pack_vs_7z_m0=%.2f per_file_70000_vs_5000=%.2f peak_rss_mb=%.1f\n' \
    "$A" "$B" "$C" "$A" "$D" "$E" "$F"
