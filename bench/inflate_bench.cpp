// Throughput of our inflate (InflateStream, memory stream to memory stream)
// beside zlib's raw inflate into a buffer, over real files and random bytes,
// each deflated once by zlib at level 6. Both run interleaved in one process,
// several rounds; each cell reports its median, and the last line gives our
// throughput divided by zlib's over the whole corpus (the median of the
// rounds' ratios).
//
// Our timing includes what InflateStream always does and zlib's call does
// not: reading the compressed bytes out of a stream and writing the output
// into another (the output stream is sized in advance, as the extraction
// driver sizes a memory stream). Our output is compared with the original
// before anything is timed.
//
// Times are processor time. Usage: inflate_bench [rounds]   (default 9). With
// --benchmark_filter=..., the same work runs as Google Benchmark cases instead.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "decompress/AbInflate.h"

namespace {

using kfxbench::FilesBelow;
using kfxbench::FirstExisting;
using kfxbench::Median;
using kfxbench::Seconds;

constexpr size_t kFileCap = 8 << 20;  // bytes taken from one real file or folder
constexpr int kLevel = 6;

struct TInput {
    std::string Name;
    std::vector<uint8_t> Data;
    std::vector<uint8_t> Compressed;
};

std::vector<uint8_t> ZlibDeflate(const std::vector<uint8_t>& In) {
    z_stream z{};
    deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(In.size())));
    z.next_in = const_cast<Bytef*>(In.data());
    z.avail_in = static_cast<uInt>(In.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<TInput> LoadCorpus() {
    std::vector<TInput> c;
    auto add = [&c](std::string Name, std::vector<uint8_t> Data) {
        if (Data.empty()) return;
        std::vector<uint8_t> compressed = ZlibDeflate(Data);
        c.push_back({std::move(Name), std::move(Data), std::move(compressed)});
    };
    add("headers", FilesBelow("/usr/include", {".h"}, kFileCap));
    add("cmake-binary",
        FirstExisting({"/usr/bin/cmake", "/usr/bin/gdb", "/usr/bin/bash"}, kFileCap));
    add("libstdc++.so", FirstExisting({"/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                                       "/usr/lib64/libstdc++.so.6", "/usr/lib/libstdc++.so.6"},
                                      kFileCap));
    add("licenses-text", FilesBelow("/usr/share/common-licenses", {""}, kFileCap));
    std::mt19937 gen(1);
    std::vector<uint8_t> rnd(2 << 20);
    for (auto& b : rnd) b = static_cast<uint8_t>(gen());
    add("random", std::move(rnd));
    return c;
}

// Our side: the compressed bytes in a memory stream, the output into a memory
// stream already as large as the result.
struct TOurs {
    TMemoryStream In, Out;
    explicit TOurs(const TInput& I) {
        In.WriteBuffer(I.Compressed.data(), static_cast<int32_t>(I.Compressed.size()));
        Out.SetSize(static_cast<int32_t>(I.Data.size()));
    }
    size_t Run() {
        In.Seek(0, soFromBeginning);
        Out.Seek(0, soFromBeginning);
        InflateStream(In, Out);
        return static_cast<size_t>(Out.GetPosition());
    }
};

size_t ZlibInflate(const std::vector<uint8_t>& Compressed, std::vector<uint8_t>& Out) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(Compressed.data());
    z.avail_in = static_cast<uInt>(Compressed.size());
    z.next_out = Out.data();
    z.avail_out = static_cast<uInt>(Out.size());
    inflate(&z, Z_FINISH);
    const size_t n = z.total_out;
    inflateEnd(&z);
    return n;
}

int RunComparison(int Rounds) {
    const std::vector<TInput> corpus = LoadCorpus();
    std::vector<std::unique_ptr<TOurs>> ours;
    for (const auto& in : corpus) {
        ours.push_back(std::make_unique<TOurs>(in));
        ours.back()->Run();
        if (std::memcmp(ours.back()->Out.Memory(), in.Data.data(), in.Data.size()) != 0) {
            std::printf("inflate_bench: our output for %s differs\n", in.Name.c_str());
            return 1;
        }
    }
    std::vector<uint8_t> zout;

    // Each file is decoded several times per timing so that short runs
    // still take measurable processor time.
    constexpr int kRepeats = 3;
    std::vector<std::vector<double>> oursTimes(corpus.size()), zlibTimes(corpus.size());
    std::vector<double> roundRatios;
    for (int r = 0; r < Rounds; ++r) {
        double oursRound = 0, zlibRound = 0;
        for (size_t i = 0; i < corpus.size(); ++i) {
            zout.resize(corpus[i].Data.size());
            const double o = Seconds([&] {
                for (int k = 0; k < kRepeats; ++k) benchmark::DoNotOptimize(ours[i]->Run());
            });
            const double z = Seconds([&] {
                for (int k = 0; k < kRepeats; ++k)
                    benchmark::DoNotOptimize(ZlibInflate(corpus[i].Compressed, zout));
            });
            oursTimes[i].push_back(o / kRepeats);
            zlibTimes[i].push_back(z / kRepeats);
            oursRound += o;
            zlibRound += z;
        }
        roundRatios.push_back(zlibRound / oursRound);
    }

    std::printf("%-14s %10s %10s %10s %10s %8s\n", "input", "size", "deflated", "ours MB/s",
                "zlib MB/s", "speed x");
    double bytes = 0, oursTotal = 0, zlibTotal = 0;
    for (size_t i = 0; i < corpus.size(); ++i) {
        const double n = static_cast<double>(corpus[i].Data.size());
        const double o = Median(oursTimes[i]), z = Median(zlibTimes[i]);
        bytes += n;
        oursTotal += o;
        zlibTotal += z;
        std::printf("%-14s %10zu %10zu %10.1f %10.1f %8.2f\n", corpus[i].Name.c_str(),
                    corpus[i].Data.size(), corpus[i].Compressed.size(), n / o / 1e6, n / z / 1e6,
                    z / o);
    }
    std::printf("%-14s %10.0f %10s %10.1f %10.1f %8.2f\n", "all", bytes, "",
                bytes / oursTotal / 1e6, bytes / zlibTotal / 1e6, zlibTotal / oursTotal);
    std::printf("inflate ratio_vs_zlib=%.3f\n", Median(roundRatios));
    return 0;
}

void BM_Ours(benchmark::State& State, const TInput* Input) {
    TOurs ours(*Input);
    for (auto _ : State) benchmark::DoNotOptimize(ours.Run());
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Input->Data.size()));
}

void BM_Zlib(benchmark::State& State, const TInput* Input) {
    std::vector<uint8_t> out(Input->Data.size());
    for (auto _ : State) benchmark::DoNotOptimize(ZlibInflate(Input->Compressed, out));
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Input->Data.size()));
}

}  // namespace

int main(int argc, char** argv) {
    bool gbench = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark", 11) == 0) gbench = true;
    if (!gbench) return RunComparison(argc > 1 ? std::max(1, std::atoi(argv[1])) : 9);

    static const std::vector<TInput> corpus = LoadCorpus();
    for (const auto& in : corpus) {
        benchmark::RegisterBenchmark(("ours/" + in.Name).c_str(), BM_Ours, &in);
        benchmark::RegisterBenchmark(("zlib/" + in.Name).c_str(), BM_Zlib, &in);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
