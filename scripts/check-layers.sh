#!/usr/bin/env bash
# Fails when a source file under src/ includes a header from a layer above its
# own. The layers, lowest first:
#
#   platform < errors < util < streams < crypt < compress, decompress
#            < archive < zip < entries < components < app
#
# A folder may include itself and anything below it. compress and decompress
# share a rank and never include each other. An include that names no folder
# is a header of the same folder. usage: check-layers.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

declare -A rank=(
    [platform]=0 [errors]=1 [util]=2 [streams]=3 [crypt]=4
    [compress]=5 [decompress]=5
    [archive]=6 [zip]=7 [entries]=8 [components]=9 [app]=10
)

sources() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -co --exclude-standard -- 'src/*.h' 'src/*.hpp' 'src/*.cpp'
    else
        find src -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) | sort
    fi
}

bad=0
while IFS= read -r file; do
    from=${file#src/}
    from=${from%%/*}
    if [ -z "${rank[$from]+set}" ]; then
        echo "$file: folder src/$from/ has no layer (add it to scripts/check-layers.sh)"
        bad=1
        continue
    fi
    while IFS=: read -r line header; do
        case $header in */*) ;; *) continue ;; esac
        # A path relative to the including file counts by where it lands.
        if [ -e "$(dirname "$file")/$header" ]; then
            target=$(realpath -m --relative-to=src "$(dirname "$file")/$header")
        else
            target=$header
        fi
        to=${target%%/*}
        [ "$to" = "$from" ] && continue
        if [ -z "${rank[$to]+set}" ]; then
            echo "$file:$line: includes \"$header\" from src/$to/, which has no layer"
            bad=1
        elif [ "${rank[$to]}" -ge "${rank[$from]}" ]; then
            echo "$file:$line: $from/ must not include \"$header\" ($to/ is not below $from/)"
            bad=1
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
                 sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
done < <(sources)

# OpenSSL's libcrypto is the crypt layer's alone: the others see our own
# interfaces of it.
while IFS= read -r hit; do
    echo "$hit: only src/crypt/ may include OpenSSL's headers"
    bad=1
done < <(sources | grep -v '^src/crypt/' | xargs -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<openssl/' | cut -d: -f1,2)

if [ "$bad" -ne 0 ]; then
    echo "Include layers: an include climbs back up (see above)." >&2
    exit 1
fi
echo "Include layers: clean."
