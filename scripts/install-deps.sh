#!/usr/bin/env bash
# Installs, with apt-get, what building and testing Kofferix needs: the
# toolchain, GoogleTest, Google Benchmark, zlib (benchmarks and tests only),
# libdeflate (one benchmark's yardstick only), OpenSSL's libcrypto (the AES
# encryption's primitives),
# the peer ZIP tools the interoperability tests run, and for CI clang with
# libFuzzer (libclang-rt-14-dev on Debian 12) and clang-format; for the windows
# FLTK 1.3 and a sans serif font, and for their tests an X server of their own
# (xvfb, xauth for xvfb-run) and xdotool, which types and clicks through it.
# Quiet when all is present.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libdeflate-dev libssl-dev
    zip unzip p7zip-full libarchive-tools python3 time
    clang libclang-rt-14-dev clang-format git
    libfltk1.3-dev fonts-dejavu-core xvfb xauth xdotool
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
