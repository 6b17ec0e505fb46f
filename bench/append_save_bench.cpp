// Building an archive one save per added file, as the kofferix command does:
// TAbZipArchive with AutoSave on, the central directory deferred, and one
// CompleteDirectory at the end. Every save must cost the same however many
// entries the archive holds already, so the time per file of a 70,000-file
// job over that of a 5,000-file job should stay near 1. A save with the
// directory written every time is shown beside it at 5,000 files.
//
// The entries are 200 stored bytes written by an insert hook of this program,
// without a source file, so that what is timed is the archive's own work per
// save (and its writes to the file), not compression.
//
// After the usual Google Benchmark table the program prints as its last line
//
//     append_save per_file_70000_vs_5000=R
//
// R being the median over rounds that time both sizes back to back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "zip/Abziptyp.h"

namespace {

constexpr int kSmall = 5000;
constexpr int kLarge = 70000;

namespace fs = std::filesystem;

struct TScratchDir {
    fs::path Path;
    TScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "kfx-append-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        Path = pattern;
    }
    ~TScratchDir() {
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
};

// Entries of 200 stored bytes, written in place as the built-in compressor
// writes them; it extracts nothing.
class TStoredEntries final : public TAbZipEntryCodec {
public:
    void Compress(TAbZipArchive&, TAbZipItem& Item, TStream& Out) override {
        StoredEntry(Item, Out);
    }
    void Extract(TAbZipArchive&, TAbZipItem&, const std::string&) override {}
    void ExtractToStream(TAbZipArchive&, TAbZipItem&, TStream&) override {}
    void Test(TAbZipArchive&, TAbZipItem&) override {}

private:
    static void StoredEntry(TAbZipItem& item, TStream& Out) {
        static const std::string data(200, 'x');
        Out.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
        item.SetCompressionMethod(cmStored);
        item.SetVersionNeededToExtract(10);
        item.SetCompressedSize(data.size());
        item.SetUncompressedSize(data.size());
        item.SetCRC32(0x12345678);
        item.SetLastModFileDate(0x5A21);
        item.SetExternalFileAttributes(0x81A40020);
    }
};

// Processor seconds of a job of Count files; the files' names need not exist.
double TimeJob(const fs::path& Dir, int Count, bool Deferred) {
    const std::string name = (Dir / "job.zip").string();
    fs::remove(name);
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        char n[64];
        std::snprintf(n, sizeof n, "src/module%04d/file%05d.txt", i / 50, i);
        names.emplace_back(n);
    }
    return kfxbench::Seconds([&] {
        TAbZipArchive archive(name, fmCreate);
        archive.SetEntryCompressor(std::make_shared<TStoredEntries>());
        archive.SetBaseDirectory(Dir.string());
        archive.SetDirectoryDeferred(Deferred);
        archive.SetAutoSave(true);
        for (const std::string& n : names) archive.AddFiles(n, 0);
        archive.CompleteDirectory();
    });
}

void BM_OneSavePerFile(benchmark::State& State) {
    const int count = static_cast<int>(State.range(0));
    const bool deferred = State.range(1) != 0;
    TScratchDir dir;
    for (auto _ : State) State.SetIterationTime(TimeJob(dir.Path, count, deferred));
    State.counters["per_file"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OneSavePerFile)
    ->Args({kSmall, 1})
    ->Args({kLarge, 1})
    ->Args({kSmall, 0})
    ->ArgNames({"files", "deferred"})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// The time per file at 70,000 files over that at 5,000 (fourteen small jobs
// against one large, back to back, so that both sides add as many files),
// the median of the rounds.
double PerFileRatio() {
    constexpr int kRounds = 5;
    TScratchDir dir;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        double small = 0;
        for (int i = 0; i < kLarge / kSmall; ++i) small += TimeJob(dir.Path, kSmall, true);
        const double large = TimeJob(dir.Path, kLarge, true);
        ratios.push_back(large / small);
    }
    return kfxbench::Median(ratios);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("append_save per_file_70000_vs_5000=%.2f\n", PerFileRatio());
    return 0;
}
