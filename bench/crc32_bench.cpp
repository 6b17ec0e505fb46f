// CRC-32 throughput: AbUpdateCRC (and each of its kernels) against zlib's
// crc32 over the same buffers.
//
// After the Google Benchmark table, the program measures AbUpdateCRC and
// zlib on one 1 MiB buffer in alternation within this process, so that both
// see the same machine load, and prints as its last line
//     crc32 ratio_vs_zlib=R
// where R is the median over the rounds of (our throughput / zlib's).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "util/AbCrcKernels.h"
#include "util/AbUtils.h"

namespace {

constexpr size_t kRatioBufferSize = size_t{1} << 20;
// Rounds of the interleaved comparison; odd, so the median is one round.
constexpr int kRatioRounds = 21;
// Passes over the buffer per timed sample: long enough (milliseconds) that
// the clock's resolution does not matter, short enough to alternate often.
constexpr int kPassesPerSample = 32;

// Size bytes of fixed pseudo-random data.
std::vector<uint8_t> Buffer(size_t Size) {
    std::vector<uint8_t> d(Size);
    std::mt19937 gen(12345);
    for (auto& b : d) b = static_cast<uint8_t>(gen());
    return d;
}

uint32_t Ours(const uint8_t* P, size_t N) {
    uint32_t crc = 0xFFFFFFFFu;
    AbUpdateCRC(crc, P, static_cast<uint32_t>(N));
    return ~crc;
}

uint32_t Zlib(const uint8_t* P, size_t N) {
    return static_cast<uint32_t>(crc32(0, P, static_cast<uInt>(N)));
}

uint32_t Portable(const uint8_t* P, size_t N) {
    return ~kfx::crc::UpdatePortable(0xFFFFFFFFu, P, N);
}

template <uint32_t (*Fn)(const uint8_t*, size_t)>
void BM_Crc(benchmark::State& State) {
    const auto size = static_cast<size_t>(State.range(0));
    const std::vector<uint8_t> buf = Buffer(size);
    for (auto _ : State) benchmark::DoNotOptimize(Fn(buf.data(), buf.size()));
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(size));
}

BENCHMARK(BM_Crc<Ours>)->Name("AbUpdateCRC")->Arg(64)->Arg(4096)->Arg(kRatioBufferSize);
BENCHMARK(BM_Crc<Portable>)->Name("slicing16")->Arg(64)->Arg(4096)->Arg(kRatioBufferSize);
BENCHMARK(BM_Crc<Zlib>)->Name("zlib_crc32")->Arg(64)->Arg(4096)->Arg(kRatioBufferSize);

// Seconds for kPassesPerSample passes of Fn over the buffer.
template <uint32_t (*Fn)(const uint8_t*, size_t)>
double Sample(const std::vector<uint8_t>& Buf) {
    return kfxbench::Seconds([&] {
        for (int i = 0; i < kPassesPerSample; ++i)
            benchmark::DoNotOptimize(Fn(Buf.data(), Buf.size()));
    });
}

double MedianRatioVsZlib() {
    const std::vector<uint8_t> buf = Buffer(kRatioBufferSize);
    if (Ours(buf.data(), buf.size()) != Zlib(buf.data(), buf.size())) {
        std::fprintf(stderr, "crc32_bench: AbUpdateCRC and zlib disagree\n");
        return 0;
    }
    std::vector<double> ratios;
    for (int round = 0; round < kRatioRounds; ++round) {
        // Alternate which one goes first, so neither always gets the warmer turn.
        double ours, zlib;
        if (round % 2 == 0) {
            ours = Sample<Ours>(buf);
            zlib = Sample<Zlib>(buf);
        } else {
            zlib = Sample<Zlib>(buf);
            ours = Sample<Ours>(buf);
        }
        ratios.push_back(zlib / ours);  // throughput ratio: same bytes, inverse times
    }
    return kfxbench::Median(ratios);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("crc32: carry-less multiply kernel %s\n",
                kfx::crc::ClmulAvailable() ? "in use" : "not available (slicing-by-16)");
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double ratio = MedianRatioVsZlib();
    std::fflush(stdout);
    std::printf("crc32 ratio_vs_zlib=%.2f\n", ratio);
    return ratio > 0 ? 0 : 1;
}
