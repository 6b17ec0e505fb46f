#!/usr/bin/env bash
# Memory of packing and unpacking one file past 4 GiB: kofferix's largest
# resident size while it packs a 6 GiB file (sparse, so it takes no disk) at
# the fastest level and unpacks it again. The budget is 32 MB for each.
#
# usage: bench/large_file_job.sh /path/to/kofferix
# The last line reads:
#   pack_peak_rss_mb=A unpack_peak_rss_mb=B pack_seconds=C unpack_seconds=D
set -euo pipefail

kofferix=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir src
truncate -s 6G src/six.bin

# Peak resident size (MB) and wall time (s) of a command, from wait4's rusage.
measure() {
    python3 - "$@" <<'PY'
import os, sys, time
start = time.monotonic()
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
if os.waitstatus_to_exitcode(status) != 0:
    sys.exit("failed: " + " ".join(sys.argv[1:]))
print(f"{usage.ru_maxrss / 1024:.1f} {time.monotonic() - start:.1f}")
PY
}

read -r pack_rss pack_s < <(measure "$kofferix" -c src/ '*.*' six.zip -m0)
mkdir out
read -r unpack_rss unpack_s < <(measure "$kofferix" -x out/ '*.*' six.zip)
size=$(stat -c %s out/six.bin)
[ "$size" = 6442450944 ] || { echo "unpacked $size bytes" >&2; exit 1; }
echo "pack_peak_rss_mb=$pack_rss unpack_peak_rss_mb=$unpack_rss pack_seconds=$pack_s unpack_seconds=$unpack_s"
