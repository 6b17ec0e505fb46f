// Opening a large archive: TAbZipArchive::Load of a central directory of 5,000
// and of 50,000 entries, then FindFile of every name, as a browser does when
// it lists an archive and a caller then picks entries by name. Loading must
// scale linearly: the time per entry at 50,000 over that at 5,000 should stay
// near 1.
//
// The archives are built in memory as valid ZIP files: a local header for
// each empty stored entry, the central directory and the end record.
//
// After the usual Google Benchmark table the program prints
//
//     load_colliding_names_ratio=C
//     load_per_entry_ratio=R
//
// C being the time for 50,000 names made to share one ELF hash (as anyone
// can make them) over that for as many plain names, which must stay near 1:
// no choice of names may make the name index slower. R, the last line, is the
// time per entry at 50,000 entries over that at 5,000: the median over 21
// rounds that time both sizes back to back (see PerEntryRatio).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/Classes.h"
#include "support/ZipBuilder.h"
#include "zip/Abziptyp.h"

namespace {

constexpr int kSmall = 5000;
constexpr int kLarge = 50000;
constexpr int kRepetitions = 15;

// Spread over directories like a source tree: 50 files per directory.
std::string EntryName(int I) {
    char name[64];
    std::snprintf(name, sizeof name, "src/module%04d/file%05d.txt", I / 50, I);
    return name;
}

// Ten pairs, each "AP", "B@" or "C0": they add the same to the ELF hash in any
// place, so all such names share one.
std::string CollidingName(int I) {
    static const char* const kPairs[] = {"AP", "B@", "C0"};
    std::string name;
    for (int k = 0, rest = I; k < 10; ++k, rest /= 3) name += kPairs[rest % 3];
    return name;
}

struct TArchiveImage {
    std::string Bytes;
    std::vector<std::string> Names;
};

// Empty stored files made on Unix, mode 0644, dated 2025-01-01.
TArchiveImage BuildArchive(int Count, std::string (*Name)(int) = EntryName) {
    TArchiveImage image;
    std::vector<kfxtest::ZipEntry> entries;
    for (int i = 0; i < Count; ++i) {
        image.Names.push_back(Name(i));
        entries.push_back({.Name = image.Names.back(),
                           .VersionNeeded = 10,
                           .VersionMadeBy = 0x031E,
                           .Time = 0,
                           .Date = 0x5A21});
    }
    image.Bytes = kfxtest::BuildZipArchive(entries);
    return image;
}

const TArchiveImage& Image(int Count) {
    static std::map<int, TArchiveImage> cache;
    auto it = cache.find(Count);
    if (it == cache.end()) it = cache.emplace(Count, BuildArchive(Count)).first;
    return it->second;
}

void BM_LoadAndFindAll(benchmark::State& State) {
    const int count = static_cast<int>(State.range(0));
    const TArchiveImage& image = Image(count);
    TMemoryStream stream;
    stream.WriteBuffer(image.Bytes.data(), static_cast<int32_t>(image.Bytes.size()));
    for (auto _ : State) {
        auto archive = std::make_unique<TAbZipArchive>(&stream, "bench.zip");
        archive->Load();
        int found = 0;
        for (const std::string& name : image.Names) found += archive->FindFile(name) >= 0;
        if (found != count) State.SkipWithError("an entry was not found");
        State.PauseTiming();
        archive.reset();
        State.ResumeTiming();
    }
    // Seconds per entry (the table shows it with an SI prefix).
    State.counters["per_entry"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadAndFindAll)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);

// Seconds for Loads loads of the archive, each followed by FindFile of every
// name; the archives are freed outside the timing.
double TimeLoads(const TArchiveImage& Image, int Loads) {
    TMemoryStream stream;
    stream.WriteBuffer(Image.Bytes.data(), static_cast<int32_t>(Image.Bytes.size()));
    double total = 0;
    for (int i = 0; i < Loads; ++i) {
        const double start = kfxbench::ThreadSeconds();
        auto archive = std::make_unique<TAbZipArchive>(&stream, "bench.zip");
        archive->Load();
        int found = 0;
        for (const std::string& name : Image.Names) found += archive->FindFile(name) >= 0;
        benchmark::DoNotOptimize(found);
        total += kfxbench::ThreadSeconds() - start;
    }
    return total;
}

// The ratio of the time per entry at 50,000 entries to that at 5,000, from
// rounds that time both sizes back to back (ten small loads against one
// large, so each side handles as many entries), so that the load of a shared
// machine, which drifts over seconds, weighs on both alike. The median of the
// rounds' ratios.
double PerEntryRatio() {
    constexpr int kRounds = 21;
    const TArchiveImage& small = Image(kSmall);
    const TArchiveImage& large = Image(kLarge);
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        const double perSmall = TimeLoads(small, kLarge / kSmall) / kLarge;
        const double perLarge = TimeLoads(large, 1) / kLarge;
        ratios.push_back(perLarge / perSmall);
    }
    return kfxbench::Median(ratios);
}

// The time per entry of colliding names over that of plain ones, both at
// 50,000 entries, timed back to back; the median of the rounds.
double CollidingNamesRatio() {
    constexpr int kRounds = 7;
    const TArchiveImage colliding = BuildArchive(kLarge, CollidingName);
    const TArchiveImage& plain = Image(kLarge);
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        const double plainTime = TimeLoads(plain, 1);
        ratios.push_back(TimeLoads(colliding, 1) / plainTime);
    }
    return kfxbench::Median(ratios);
}

}  // namespace

int main(int argc, char** argv) {
    // Freed memory stays with the process, for both sizes alike. Otherwise
    // glibc hands the 50,000 entries' memory back to the kernel after each
    // run and the next run pays for zeroed pages the small runs never see:
    // that would time the kernel, not the loader.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("load_colliding_names_ratio=%.2f\n", CollidingNamesRatio());
    std::printf("load_per_entry_ratio=%.2f\n", PerEntryRatio());
    return 0;
}
