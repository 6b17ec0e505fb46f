#!/usr/bin/env bash
# Takes the README's pictures of the two windows: runs the built program under
# an X server of its own (xvfb-run), a small packing job for the progress
# window and a call without arguments for the usage window (closed by a click
# on "close"), and writes docs/progress-window.png and docs/usage-window.png.
# usage: scripts/screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kofferix=$(realpath "${1:-$root/build}/src/app/kofferix")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/shots"
seq 1 20000 > "$work/src/numbers.txt"
cp "$root/README.md" "$work/src/README.md"

cat > "$work/run.sh" <<'INNER'
set -euo pipefail
cd "$1"
export KOFFERIX_VIEW=window KOFFERIX_TEST_SCREENSHOTS=$1/shots KOFFERIX_TEST_WINDOW_LOG=$1/log
"$2" -c src/ '*.*' demo.zip -m3
"$2" &
pid=$!
for _ in $(seq 100); do grep -q '^shown Form2' log 2>/dev/null && break; sleep 0.1; done
xdotool mousemove --sync --window "$(xdotool search --name '^KOFFERIX by' | tail -n 1)" 198 401 click 1
wait "$pid"
INNER
xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/run.sh" "$work" "$kofferix"

# PPM to PNG with Python's zlib: no image tools needed.
python3 - "$work/shots" "$root/docs" <<'PY'
import struct, sys, zlib
src, dst = sys.argv[1], sys.argv[2]
for name, out in (("Form1", "progress-window.png"), ("Form2", "usage-window.png")):
    data = open(f"{src}/{name}.ppm", "rb").read()
    magic, size, _, raw = data.split(b"\n", 3)
    w, h = map(int, size.split())
    rows = b"".join(b"\0" + raw[y * w * 3:(y + 1) * w * 3] for y in range(h))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    open(f"{dst}/{out}", "wb").write(png)
    print(f"{dst}/{out}: {w} x {h}")
PY
