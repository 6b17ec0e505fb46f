#!/usr/bin/env bash
# Installs a kofferix Debian package with apt-get, runs a pack, list, test and
# extract job with the installed program and its manual page in place, then
# purges the package and checks that nothing of it is left.
# usage: package-roundtrip.sh PATH/kofferix_VERSION_ARCH.deb
set -euo pipefail
deb=$(realpath "$1")
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"${sudo[@]}" apt-get install -y -qq "$deb" >/dev/null
files=$(dpkg-query -L kofferix)
for f in /usr/bin/kofferix /usr/share/man/man1/kofferix.1.gz \
    /usr/share/bash-completion/completions/kofferix; do
    grep -qx "$f" <<<"$files" || { echo "package lacks $f" >&2; exit 1; }
done
mkdir "$work/src" "$work/out"
printf 'first file\n' >"$work/src/a.txt"
head -c 100000 /dev/urandom >"$work/src/b.bin"
cd "$work"
/usr/bin/kofferix --version
/usr/bin/kofferix -c src/ '*' job.zip -m3
/usr/bin/kofferix -l job.zip >/dev/null
/usr/bin/kofferix -t job.zip
/usr/bin/kofferix -x out/ '*' job.zip
cmp src/a.txt out/a.txt && cmp src/b.bin out/b.bin

"${sudo[@]}" apt-get purge -y -qq kofferix >/dev/null
if dpkg-query -W kofferix >/dev/null 2>&1; then
    echo "kofferix is still known to dpkg after the purge" >&2
    exit 1
fi
for f in $files; do
    if [ -f "$f" ]; then
        echo "left behind: $f" >&2
        exit 1
    fi
done
echo "package round trip: installed, ran, removed"
