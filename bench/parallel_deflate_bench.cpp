// One large mixed input deflated on one thread and on two, beside libdeflate's
// single-threaded levels 5 and 9 (linked here only, as a yardstick). Our two
// runs must give the same bytes; every output is checked by inflating it.
//
// Wall-clock time is what threads buy, so this program reports it, and also
// the processor time of the whole process, which shows the parallel encoder's
// extra work whatever the neighbours' load. Run it on a quiet machine.
//
// Each round runs all six, interleaved, so that a change in the machine's
// load falls on every side; the ratios reported are the medians of the rounds.
//
// Usage: parallel_deflate_bench [MEGABYTES [ROUNDS]]   (default 200 and 3)
// Last line: parallel_deflate speedup_2t_l5=A speedup_2t_l9=B vs_libdeflate_l5=C vs_libdeflate_l9=D
#include <libdeflate.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "compress/AbDeflate.h"
#include "support/ChunkedStream.h"

namespace {

// Text, source, a binary, random bytes and runs, in pieces of a few hundred
// kilobytes, cycled (with a changing byte so that the cycles do not repeat
// exactly) until the size is reached.
std::vector<uint8_t> MixedInput(size_t Size) {
    using namespace kfxbench;
    std::vector<std::vector<uint8_t>> parts;
    parts.push_back(FilesBelow("/usr/include", {".h"}, 24 << 20));
    parts.push_back(FilesBelow("/usr/share/doc", {"copyright", ".txt", ".md", "README"}, 8 << 20));
    parts.push_back(FirstExisting({"/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                                   "/usr/lib/libstdc++.so.6", "/usr/lib64/libstdc++.so.6"},
                                  4 << 20));
    std::mt19937 gen(7);
    std::vector<uint8_t> rnd(3 << 20);
    for (auto& b : rnd) b = static_cast<uint8_t>(gen());
    parts.push_back(std::move(rnd));
    std::erase_if(parts, [](const auto& P) { return P.empty(); });
    std::vector<uint8_t> out;
    out.reserve(Size);
    std::vector<size_t> at(parts.size(), 0);
    for (size_t n = 0; out.size() < Size; ++n) {
        const size_t i = n % parts.size();
        const size_t piece = std::min<size_t>(300000 + (gen() % 200000), parts[i].size() - at[i]);
        out.insert(out.end(), parts[i].begin() + at[i], parts[i].begin() + at[i] + piece);
        at[i] = (at[i] + piece) % parts[i].size();
        if (n % 7 == 0) out.insert(out.end(), 1000 + gen() % 50000, static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.resize(Size);
    return out;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct TTiming {
    double Wall, Cpu;
};

template <typename F>
TTiming Time(F&& Work) {
    const double w = Now(), c = ProcessSeconds();
    Work();
    return {Now() - w, ProcessSeconds() - c};
}

// The machine's load average, as the kernel reports it: wall-clock ratios
// mean little when it is above the core count.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return in ? one + " " + five : "unknown";
}

bool Inflates(libdeflate_decompressor* D, const std::vector<uint8_t>& Z,
              const std::vector<uint8_t>& Expected) {
    std::vector<uint8_t> back(Expected.size());
    size_t got = 0;
    return libdeflate_deflate_decompress(D, Z.data(), Z.size(), back.data(), back.size(), &got) ==
               LIBDEFLATE_SUCCESS &&
           got == Expected.size() && back == Expected;
}

// Output memory touched before the clock starts, as libdeflate's buffer is:
// otherwise the first write to each fresh page (a fault) lands in our time.
void Prefault(std::vector<uint8_t>& Buffer, size_t Size) {
    Buffer.assign(Size, 0);
    Buffer.clear();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::vector<uint8_t> input = MixedInput(megabytes << 20);
    const double mb = static_cast<double>(input.size()) / 1e6;
    std::printf("load average at start: %s\n", LoadAverage().c_str());
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    // Per level (5, 9): the ratios of every round.
    std::vector<double> speedup[2], vsLibdeflate[2];
    for (int round = 1; round <= rounds; ++round) {
        for (int row = 0; row < 2; ++row) {
            const int level = row == 0 ? 5 : 9;
            std::vector<uint8_t> ours[2];
            TTiming t[2];
            for (int threads : {1, 2}) {
                kfxbench::TSinkStream sink;
                Prefault(sink.Data, input.size());
                kfxtest::TChunkedStream in(input.data(), input.size(), INT32_MAX);
                TDeflateOptions options;
                options.Level = level;
                options.Total = static_cast<int32_t>(input.size());
                options.Parallel.Threads = threads;
                t[threads - 1] = Time([&] { AbDeflate(in, sink, options); });
                ours[threads - 1] = std::move(sink.Data);
            }
            libdeflate_compressor* c = libdeflate_alloc_compressor(level);
            std::vector<uint8_t> ld(libdeflate_deflate_compress_bound(c, input.size()));
            size_t ldSize = 0;
            const TTiming tl = Time([&] {
                ldSize = libdeflate_deflate_compress(c, input.data(), input.size(), ld.data(),
                                                     ld.size());
            });
            libdeflate_free_compressor(c);
            ld.resize(ldSize);
            if (ours[0] != ours[1] || !Inflates(inflater, ours[0], input) ||
                !Inflates(inflater, ld, input)) {
                std::printf("parallel_deflate: output check failed at level %d\n", level);
                return 1;
            }
            std::printf(
                "round %d level %d: ours 1t %.1f MB/s (cpu %.1f s), ours 2t %.1f MB/s (cpu %.1f "
                "s), libdeflate %.1f MB/s; sizes %.2f%% / %.2f%%; 2-thread cpu overhead %.1f%%\n",
                round, level, mb / t[0].Wall, t[0].Cpu, mb / t[1].Wall, t[1].Cpu, mb / tl.Wall,
                100.0 * static_cast<double>(ours[0].size()) / static_cast<double>(input.size()),
                100.0 * static_cast<double>(ld.size()) / static_cast<double>(input.size()),
                100.0 * (t[1].Cpu / t[0].Cpu - 1));
            speedup[row].push_back(t[0].Wall / t[1].Wall);
            vsLibdeflate[row].push_back(tl.Wall / t[1].Wall);
        }
    }
    libdeflate_free_decompressor(inflater);
    std::printf("load average at end: %s\n", LoadAverage().c_str());
    using kfxbench::Median;
    std::printf(
        "parallel_deflate speedup_2t_l5=%.2f speedup_2t_l9=%.2f vs_libdeflate_l5=%.2f "
        "vs_libdeflate_l9=%.2f\n",
        Median(speedup[0]), Median(speedup[1]), Median(vsLibdeflate[0]), Median(vsLibdeflate[1]));
    return 0;
}
