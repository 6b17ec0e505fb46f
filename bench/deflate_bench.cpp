// Throughput and ratio of our deflate encoder beside zlib's at levels 1, 3, 5
// and 9 (raw deflate), over real files and two generated inputs. Both run
// interleaved in one process, several rounds, and the median of each cell is
// reported; the last line gives our throughput divided by zlib's at levels 5
// and 9 over the whole corpus.
//
// Our timing includes what the encoder always does and zlib's raw deflate does
// not: the CRC-32 of the input. Our output is checked with zlib's inflate once
// per file and level before anything is timed.
//
// Times are processor time. Usage: deflate_bench [rounds]   (default 7). With
// --benchmark_filter=..., the same work runs as Google Benchmark cases instead.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "compress/AbDeflate.h"
#include "support/ChunkedStream.h"

namespace {

using kfxbench::FilesBelow;
using kfxbench::FirstExisting;
using kfxbench::Median;
using kfxbench::Seconds;

constexpr size_t kFileCap = 4 << 20;  // bytes taken from one real file or folder
constexpr int kLevels[] = {1, 3, 5, 9};

struct TInput {
    std::string Name;
    std::vector<uint8_t> Data;
};

// The inputs are loaded in a fixed order: headers, docs, libstdc++.so, repetitive, random. The add
// lambda drops empty data, so a missing folder or library just leaves that row out, and the two
// generated inputs are always present.
std::vector<TInput> LoadCorpus() {
    std::vector<TInput> c;
    auto add = [&c](std::string Name, std::vector<uint8_t> Data) {
        if (!Data.empty()) c.push_back({std::move(Name), std::move(Data)});
    };
    add("headers", FilesBelow("/usr/include", {".h"}, kFileCap));
    add("docs", FilesBelow("/usr/share/doc", {"copyright", ".txt", ".md", "README"}, kFileCap));
    add("libstdc++.so", FirstExisting({"/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                                       "/usr/lib/libstdc++.so.6", "/usr/lib64/libstdc++.so.6"},
                                      kFileCap));
    // Lines are appended until the text reaches at least 2u << 20 = 2,097,152 bytes. The moduli
    // 97, 13 and 7 share no factor, so the sequence of lines repeats only every 97 × 13 × 7 =
    // 8,827 lines.
    std::string rep;
    for (int n = 0; rep.size() < (2u << 20); ++n)
        rep += "Packed " + std::to_string(n % 97) + " files into archive.zip in " +
               std::to_string(n % 13) + " seconds, ratio " + std::to_string(n % 7) + "0%.\n";
    add("repetitive", std::vector<uint8_t>(rep.begin(), rep.end()));
    // A fixed seed makes the random input identical from run to run. Its 2 MiB give deflate almost
    // nothing to shrink.
    std::mt19937 gen(1);
    std::vector<uint8_t> rnd(2 << 20);
    for (auto& b : rnd) b = static_cast<uint8_t>(gen());
    add("random", std::move(rnd));
    return c;
}

// Clearing the sink first means the returned size and Out.Data hold only this call's output. That
// output is what InflatesTo checks.
size_t OursDeflate(const std::vector<uint8_t>& In, int Level, kfxbench::TSinkStream& Out) {
    Out.Data.clear();
    kfxtest::TChunkedStream in(In.data(), In.size(), INT32_MAX);
    TDeflateOptions options;
    options.Level = Level;
    AbDeflate(in, Out, options);
    return Out.Data.size();
}

// windowBits -15 selects raw deflate, with no zlib header or trailer. Out is sized by deflateBound
// so one Z_FINISH call can finish the stream. total_out is the compressed length, which is smaller
// than Out.size().
size_t ZlibDeflate(const std::vector<uint8_t>& In, int Level, std::vector<uint8_t>& Out) {
    z_stream z{};
    deflateInit2(&z, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Out.resize(deflateBound(&z, static_cast<uLong>(In.size())));
    z.next_in = const_cast<Bytef*>(In.data());
    z.avail_in = static_cast<uInt>(In.size());
    z.next_out = Out.data();
    z.avail_out = static_cast<uInt>(Out.size());
    deflate(&z, Z_FINISH);
    size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

// The output buffer has one spare byte, so a stream that decodes to more than Expected shows up as
// n > Expected.size() instead of being cut off at the buffer's end. Success needs Z_STREAM_END,
// the exact length and equal bytes.
bool InflatesTo(const std::vector<uint8_t>& Compressed, const std::vector<uint8_t>& Expected) {
    z_stream z{};
    inflateInit2(&z, -15);
    std::vector<uint8_t> out(Expected.size() + 1);
    z.next_in = const_cast<Bytef*>(Compressed.data());
    z.avail_in = static_cast<uInt>(Compressed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    size_t n = z.total_out;
    inflateEnd(&z);
    return rc == Z_STREAM_END && n == Expected.size() &&
           std::equal(Expected.begin(), Expected.end(), out.begin());
}

// Every input and level is checked before anything is timed, and any failure returns 1. Rounds are
// the outer loop, so each round passes over every cell, timing ours and then zlib back to back.
int RunComparison(int Rounds) {
    std::vector<TInput> corpus = LoadCorpus();
    kfxbench::TSinkStream sink;
    std::vector<uint8_t> zout;
    for (const auto& in : corpus)
        for (int level : kLevels) {
            OursDeflate(in.Data, level, sink);
            if (!InflatesTo(sink.Data, in.Data)) {
                std::printf("deflate_bench: our output for %s at level %d does not inflate back\n",
                            in.Name.c_str(), level);
                return 1;
            }
        }

    // There is one cell per input and level. The sizes are overwritten each round, and the last
    // one is reported.
    struct TCell {
        std::vector<double> Ours, Zlib;
        size_t OursSize = 0, ZlibSize = 0;
    };
    std::vector<std::vector<TCell>> cells(corpus.size(), std::vector<TCell>(std::size(kLevels)));
    for (int r = 0; r < Rounds; ++r)
        for (size_t i = 0; i < corpus.size(); ++i)
            for (size_t l = 0; l < std::size(kLevels); ++l) {
                TCell& c = cells[i][l];
                const auto& data = corpus[i].Data;
                c.Ours.push_back(
                    Seconds([&] { c.OursSize = OursDeflate(data, kLevels[l], sink); }));
                c.Zlib.push_back(
                    Seconds([&] { c.ZlibSize = ZlibDeflate(data, kLevels[l], zout); }));
            }

    std::printf("%-14s %5s %10s %10s %8s %9s %9s\n", "input", "level", "ours MB/s", "zlib MB/s",
                "speed x", "ours %", "zlib %");
    // These totals are indexed by the level number itself, so every entry of kLevels must be below
    // 10. Each "all" row sums the per-input medians. In the speed x column, zlib time over ours
    // above 1 means ours is faster; for example, 0.02 s against 0.01 s gives 2.00.
    double oursTime[10] = {}, zlibTime[10] = {}, bytes = 0;
    for (size_t i = 0; i < corpus.size(); ++i) {
        const double n = static_cast<double>(corpus[i].Data.size());
        bytes += n;
        for (size_t l = 0; l < std::size(kLevels); ++l) {
            const TCell& c = cells[i][l];
            double ours = Median(c.Ours), zlib = Median(c.Zlib);
            oursTime[kLevels[l]] += ours;
            zlibTime[kLevels[l]] += zlib;
            std::printf("%-14s %5d %10.1f %10.1f %8.2f %9.2f %9.2f\n", corpus[i].Name.c_str(),
                        kLevels[l], n / ours / 1e6, n / zlib / 1e6, zlib / ours,
                        100.0 * static_cast<double>(c.OursSize) / n,
                        100.0 * static_cast<double>(c.ZlibSize) / n);
        }
    }
    for (int level : kLevels)
        std::printf("%-14s %5d %10.1f %10.1f %8.2f\n", "all", level, bytes / oursTime[level] / 1e6,
                    bytes / zlibTime[level] / 1e6, zlibTime[level] / oursTime[level]);
    // The ratios at levels 5 and 9 come from the same summed medians, over every byte of the
    // corpus.
    std::printf("deflate ratio_vs_zlib_l5=%.3f ratio_vs_zlib_l9=%.3f\n", zlibTime[5] / oursTime[5],
                zlibTime[9] / oursTime[9]);
    return 0;
}

// Data points into the static corpus in main, which outlives every registered case.
void BM_Ours(benchmark::State& State, const std::vector<uint8_t>* Data, int Level) {
    kfxbench::TSinkStream sink;
    for (auto _ : State) benchmark::DoNotOptimize(OursDeflate(*Data, Level, sink));
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Data->size()));
}

void BM_Zlib(benchmark::State& State, const std::vector<uint8_t>* Data, int Level) {
    std::vector<uint8_t> out;
    for (auto _ : State) benchmark::DoNotOptimize(ZlibDeflate(*Data, Level, out));
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Data->size()));
}

}  // namespace

// Any argument beginning with "--benchmark" switches to Google Benchmark mode. Otherwise argv[1]
// gives the number of rounds: a non-number reads as 0 through atoi and is raised to 1, and without
// arguments 7 rounds run.
int main(int argc, char** argv) {
    bool gbench = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark", 11) == 0) gbench = true;
    if (!gbench) return RunComparison(argc > 1 ? std::max(1, std::atoi(argv[1])) : 7);

    // The corpus is static because the registered cases keep pointers into its Data. Each case is
    // named after its side, input and level, for example "zlib/headers/5".
    static const std::vector<TInput> corpus = LoadCorpus();
    for (const auto& in : corpus)
        for (int level : kLevels) {
            benchmark::RegisterBenchmark(("ours/" + in.Name + "/" + std::to_string(level)).c_str(),
                                         BM_Ours, &in.Data, level);
            benchmark::RegisterBenchmark(("zlib/" + in.Name + "/" + std::to_string(level)).c_str(),
                                         BM_Zlib, &in.Data, level);
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
