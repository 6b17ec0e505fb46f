#!/usr/bin/env bash
# The whole test suite, as CI runs it: installs what is missing, checks the
# formatting and the include layers, then builds (warnings as errors) and runs
# every test twice, once normally and once under AddressSanitizer and
# UndefinedBehaviorSanitizer (the tests labelled "large" only normally), and
# the threaded tests once more under ThreadSanitizer. The
# normal build also builds the benchmarks (built only: they never run here),
# and its Debian package is installed with apt-get, run, and removed again.
# Last, the fuzz targets are built with
# clang and libFuzzer and each runs a short while over its saved corpus; a
# crash fails the run. FUZZ_SECONDS sets how long each one runs (default 20,
# 0 skips fuzzing); as many run at once as there are cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

# Each phase's wall time, summed up at the end, so that a slow run shows
# where its time went.
phase_times=()
phase_start=$SECONDS
phase() {
    phase_times+=("$1: $((SECONDS - phase_start)) s")
    phase_start=$SECONDS
}

echo "== formatting"
"$root/scripts/check-format.sh"
echo "== include layers"
"$root/scripts/check-layers.sh"
phase "installs and checks"

jobs=$(nproc)
for variant in normal sanitize; do
    dir="$root/build-test-$variant"
    opts=(-DKOFFERIX_SANITIZE=OFF -DKOFFERIX_BENCHMARKS=OFF)
    [ "$variant" = normal ] && opts=(-DKOFFERIX_SANITIZE=OFF -DKOFFERIX_BENCHMARKS=ON)
    # The sanitizers' build at -O1, as they advise: a third less compile time
    # than -O2 under their instrumentation, and reports as exact.
    [ "$variant" = sanitize ] && opts=(-DKOFFERIX_SANITIZE=ON -DKOFFERIX_BENCHMARKS=OFF
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
    echo "== $variant build"
    "$root/scripts/build.sh" "$dir" "${opts[@]}"
    phase "$variant build"
    if [ "$variant" = sanitize ] && [ -n "${large_pid:-}" ]; then
        # The sanitizers' tests get the machine to themselves.
        echo "== large tests (plain build), waiting for them"
        large_status=0
        wait "$large_pid" || large_status=$?
        cat "$large_log"
        rm -f "$large_log"
        [ "$large_status" -eq 0 ] || { echo "large tests failed" >&2; exit 1; }
        phase "large tests, after the sanitizers' build"
    fi
    echo "== $variant tests"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 -LE large
    phase "$variant tests"
    if [ "$variant" = normal ]; then
        echo "== Debian package: install, run, remove"
        (cd "$dir" && rm -f kofferix_*.deb && cpack -G DEB >/dev/null)
        "$root/scripts/package-roundtrip.sh" "$dir"/kofferix_*.deb
        phase "Debian package"
        # The "large" tests (archives past 4 GiB, 70,000 entries) run once,
        # in the plain build (under the sanitizers they would take an hour),
        # and in the background: one process that keeps one core and the
        # disk busy for minutes, beside the sanitizers' build.
        echo "== large tests (plain build), started in the background"
        large_log=$(mktemp)
        ctest --test-dir "$dir" --output-on-failure --timeout 1800 -L large >"$large_log" 2>&1 &
        large_pid=$!
    fi
done

# The threaded code under ThreadSanitizer: only the test binaries that start
# threads (the worker pool, the parallel deflate, compression ahead in real
# packs with a large file, the command's jobs on several threads, extraction
# with entries decoded ahead, at eight threads, the stage that writes a large
# entry's output beside its decoding, with small buffers), at -O1;
# any report fails the run. About five minutes on two cores, build included.
dir="$root/build-test-tsan"
echo "== ThreadSanitizer build (the threaded tests only)"
"$root/scripts/build.sh" "$dir" -DKOFFERIX_TSAN=ON -DKOFFERIX_BENCHMARKS=OFF \
    -DKOFFERIX_WINDOWS=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -- \
    kfx_worker_pool_tests kfx_compress_tests kfx_ahead_pool_tests kfx_zipper_tests kfx_jobs_tests \
    kfx_unzipper_tests kfx_overlapped_output_tests kfx_unzprc_tests
phase "ThreadSanitizer build"
echo "== ThreadSanitizer tests"
# The peers' check of the packed archives is left to the other builds.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan-suppressions.txt \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 \
    -R '^((WorkerPool|ParallelDeflate|AheadPool|CompressAhead|Jobs|OutputStage)\.|(UnZipperBatchTest|UnzipDriverTest)\..*/threads8$)' \
    -E 'PeersAccept'
phase "ThreadSanitizer tests"

fuzz_seconds=${FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" -gt 0 ]; then
    dir="$root/build-test-fuzz"
    echo "== fuzz build (clang, libFuzzer)"
    # Only the fuzz targets and the libraries they drive.
    CC=clang CXX=clang++ "$root/scripts/build.sh" "$dir" -DCMAKE_CXX_COMPILER=clang++ \
        -DKOFFERIX_FUZZERS=ON -DKOFFERIX_SANITIZE=ON -DKOFFERIX_TESTS=OFF -- fuzzers
    phase "fuzz build"
    echo "== fuzzing, ${fuzz_seconds}s per target"
    # name:max_len; what a run finds goes to a scratch folder, never into the
    # saved corpus.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    # One target a core at a time: each runs on one thread.
    fuzz_one() {
        local name=${1%%:*} max_len=${1#*:}
        local corpus=$root/fuzz/corpus/${name%_roundtrip}
        local status=0
        mkdir -p "$scratch/$name"
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
            "$dir/fuzz/fuzz_$name" -max_total_time="$fuzz_seconds" -max_len="$max_len" \
            -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
            -artifact_prefix="$scratch/$name-" "$scratch/$name" "$corpus" \
            >"$scratch/$name.log" 2>&1 || status=$?
        echo "$status" >"$scratch/$name.status"
    }
    targets=(inflate:65536 deflate_roundtrip:200000 unshrink:65536 unreduce:65536
        unimplode:65536 zip_load:4096 zip_extract:8192)
    for fuzz_target in "${targets[@]}"; do
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
        fuzz_one "$fuzz_target" &
    done
    wait
    for fuzz_target in "${targets[@]}"; do
        name=${fuzz_target%%:*}
        if [ "$(cat "$scratch/$name.status")" != 0 ]; then
            tail -n 60 "$scratch/$name.log"
            for a in "$scratch/$name"-*; do
                [ -e "$a" ] && echo "fuzz_$name: input that fails (base64): $(base64 -w0 "$a")"
            done
            echo "fuzz_$name failed" >&2
            exit 1
        fi
        echo "fuzz_$name: $(grep -oE 'Done [0-9]+ runs.*' "$scratch/$name.log" | tail -n 1)"
    done
fi
phase "fuzzing"
printf '%s\n' "${phase_times[@]}"
times
echo "All tests passed."
