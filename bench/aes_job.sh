#!/usr/bin/env bash
# Encryption's cost on whole jobs: kofferix packing and extracting the same
# data plain and with -e (AES-256), interleaved, each figure the median of
# several rounds (the machines are shared and noisy).
#
# usage: bench/aes_job.sh /path/to/kofferix [rounds]
#
# Data (under $TMPDIR or /tmp, about 150 MB; removed at exit): 2,000 files of
# 1-20 KB (slices of the system's headers and documentation) and one 64 MB
# file of the same kind with a quarter random bytes. Each AES entry costs a
# key derivation of 1,000 PBKDF2 rounds, which the format fixes.
# The last line reads:
#   aes pack_ratio=A unpack_ratio=B large_pack_ratio=C large_unpack_ratio=D
# encrypted time / plain time for packing (-m1) and for extracting, all the
# files and the large file alone; the target is at most 1.10. Many small
# files cannot meet it: their derivations (some 4 ms each on these machines)
# outweigh the work on their data; the large file shows the cipher's own cost.
set -euo pipefail

[ $# -ge 1 ] && [ -x "$1" ] || { echo "usage: $0 /path/to/kofferix [rounds]" >&2; exit 2; }
kofferix=$(realpath "$1")
rounds=${2:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/aes_job.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import glob, os, random
pool = bytearray()
for pattern in ('/usr/include/**/*.h', '/usr/share/doc/**/copyright'):
    for f in sorted(glob.glob(pattern, recursive=True)):
        try:
            pool += open(f, 'rb').read()
        except OSError:
            pass
        if len(pool) > 8_000_000:
            break
r = random.Random(3)
os.makedirs('data', exist_ok=True)
for i in range(2000):
    n = r.randint(1024, 20480)
    o = r.randint(0, max(0, len(pool) - n))
    open('data/f%05d.txt' % i, 'wb').write(bytes(pool[o:o + n]))
with open('data/large.bin', 'wb') as big:
    while big.tell() < 64 << 20:
        o = r.randint(0, len(pool) - 1 << 20)
        big.write(bytes(pool[o:o + (1 << 20)]) if r.random() < 0.75 else os.urandom(1 << 20))
PY

export KOFFERIX_PASSWORD=bench-password
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

: > pack_plain; : > pack_aes; : > unpack_plain; : > unpack_aes
: > lpack_plain; : > lpack_aes; : > lunpack_plain; : > lunpack_aes
for _ in $(seq "$rounds"); do
    rm -f lplain.zip laes.zip
    seconds "$kofferix" -c data/ large.bin lplain.zip -m1 >> lpack_plain
    seconds "$kofferix" -e -c data/ large.bin laes.zip -m1 >> lpack_aes
    rm -rf out && mkdir out
    seconds "$kofferix" -x out/ '*' lplain.zip >> lunpack_plain
    rm -rf out && mkdir out
    seconds "$kofferix" -x out/ '*' laes.zip >> lunpack_aes
    rm -f plain.zip aes.zip
    seconds "$kofferix" -c data/ '*' plain.zip -m1 >> pack_plain
    seconds "$kofferix" -e -c data/ '*' aes.zip -m1 >> pack_aes
    rm -rf out && mkdir out
    seconds "$kofferix" -x out/ '*' plain.zip >> unpack_plain
    rm -rf out && mkdir out
    seconds "$kofferix" -x out/ '*' aes.zip >> unpack_aes
done
cmp -s data/large.bin out/large.bin || { echo "aes_job.sh: extraction differs" >&2; exit 1; }
pp=$(median < pack_plain); pa=$(median < pack_aes)
up=$(median < unpack_plain); ua=$(median < unpack_aes)
lpp=$(median < lpack_plain); lpa=$(median < lpack_aes)
lup=$(median < lunpack_plain); lua=$(median < lunpack_aes)
echo "pack: plain ${pp}s, AES ${pa}s; extract: plain ${up}s, AES ${ua}s"
echo "large file: pack plain ${lpp}s, AES ${lpa}s; extract plain ${lup}s, AES ${lua}s"
printf 'aes pack_ratio=%.3f unpack_ratio=%.3f large_pack_ratio=%.3f large_unpack_ratio=%.3f\n' \
    "$(echo "$pa / $pp" | bc -l)" "$(echo "$ua / $up" | bc -l)" \
    "$(echo "$lpa / $lpp" | bc -l)" "$(echo "$lua / $lup" | bc -l)"
