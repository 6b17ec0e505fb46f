// Our inflate beside libdeflate's (linked here only, as a yardstick) on the
// same deflate streams, in memory, on one thread.
//
// The streams: every regular file of CORPUS/mixed and CORPUS/one-big (or, when
// neither exists, of CORPUS itself), each deflated once on its own, as a ZIP
// entry is, by our encoder at the level `-m2` packs with and by zlib at level
// 6. Our side is TInflater, the decoder the extraction driver uses: the
// compressed bytes come from a memory stream, which it reads in place as it
// reads an entry that extraction has read ahead into memory, and the output
// goes in 32 KiB chunks to a sink that only checksums when asked (not while
// timed). libdeflate's side is libdeflate_deflate_decompress into a buffer as
// large as the largest file, touched before anything is timed. Both outputs
// are checked against the originals once, before the rounds.
//
// Each round times every stream with ours and with libdeflate back to back,
// the side that goes first alternating from stream to stream and round to
// round, so that a neighbour's load on the shared machine falls on both
// alike; times are thread processor time, the figures medians over the rounds.
//
// Usage: inflate_ratio CORPUS_DIR [ROUNDS]   (default 5)
// Last line: inflate_vs_libdeflate=E, E being libdeflate's time over ours
// (the median of the rounds' ratios; 1.0 or more: we are at least as fast).
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "compress/AbDeflate.h"
#include "decompress/AbInflate.h"
#include "support/ChunkedStream.h"
#include "util/AbZipTypes.h"

namespace {

using kfxbench::Median;
using kfxbench::Seconds;
namespace fs = std::filesystem;

struct TFile {
    std::string Set;
    std::vector<uint8_t> Data;
};

struct TStreamCase {
    const TFile* File;
    std::string Encoder;
    std::vector<uint8_t> Compressed;
    // The same bytes in a memory stream, as our side reads them.
    std::unique_ptr<TMemoryStream> Memory;
};

// The regular files below Dir (links left out), in name order.
std::vector<fs::path> RegularFiles(const fs::path& Dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink(ec) && it->is_regular_file(ec)) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<TFile> LoadCorpus(const fs::path& Root) {
    std::vector<std::pair<std::string, fs::path>> sets;
    for (const char* name : {"mixed", "one-big"})
        if (fs::is_directory(Root / name)) sets.emplace_back(name, Root / name);
    if (sets.empty()) sets.emplace_back(Root.filename().string(), Root);
    std::vector<TFile> files;
    for (const auto& [set, dir] : sets)
        for (const fs::path& p : RegularFiles(dir))
            files.push_back({set, kfxbench::ReadPrefix(p, SIZE_MAX)});
    return files;
}

std::vector<uint8_t> OurDeflate(const std::vector<uint8_t>& In) {
    kfxtest::TChunkedStream in(In.data(), In.size(), INT32_MAX);
    kfxbench::TSinkStream out;
    TDeflateOptions options;
    options.Level = DeflationLevel(doNormal);  // what `-m2` packs with
    options.Total = static_cast<int64_t>(In.size());
    AbDeflate(in, out, options);
    return std::move(out.Data);
}

std::vector<uint8_t> ZlibDeflate(const std::vector<uint8_t>& In) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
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

// Decodes one stream with TInflater; with Check, compares the output with
// the original as it arrives. Returns the bytes written, or -1 on a
// difference or failure.
int64_t OursRun(const TStreamCase& S, bool Check) {
    TMemoryStream& in = *S.Memory;
    in.Seek(0, soFromBeginning);
    size_t at = 0;
    bool same = true;
    TInflateSink sink;
    if (Check)
        sink = [&](const uint8_t* P, uint32_t N) {
            same = same && at + N <= S.File->Data.size() &&
                   std::equal(P, P + N, S.File->Data.begin() + static_cast<ptrdiff_t>(at));
            at += N;
        };
    else
        sink = [](const uint8_t*, uint32_t) {};
    TInflateOptions options;
    options.InputSize = static_cast<int64_t>(S.Compressed.size());
    options.OutputLimit = static_cast<int64_t>(S.File->Data.size());
    TInflater inflater(in, std::move(sink), options);
    const TInflateResult r = inflater.uzInflateFile();
    if (Check && (!same || at != S.File->Data.size())) return -1;
    return r.BytesWritten;
}

int64_t LibdeflateRun(libdeflate_decompressor* D, const TStreamCase& S, std::vector<uint8_t>& Out) {
    size_t n = 0;
    if (libdeflate_deflate_decompress(D, S.Compressed.data(), S.Compressed.size(), Out.data(),
                                      S.File->Data.size(), &n) != LIBDEFLATE_SUCCESS)
        return -1;
    return static_cast<int64_t>(n);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: inflate_ratio CORPUS_DIR [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::vector<TFile> files = LoadCorpus(argv[1]);
    if (files.empty()) {
        std::fprintf(stderr, "inflate_ratio: no files below %s\n", argv[1]);
        return 2;
    }

    std::vector<TStreamCase> cases;
    size_t largest = 0;
    for (const TFile& f : files) {
        cases.push_back({&f, "ours-m2", OurDeflate(f.Data), {}});
        cases.push_back({&f, "zlib-6", ZlibDeflate(f.Data), {}});
        largest = std::max(largest, f.Data.size());
    }
    for (TStreamCase& c : cases) {
        c.Memory = std::make_unique<TMemoryStream>();
        if (!c.Compressed.empty())
            c.Memory->WriteBuffer(c.Compressed.data(), static_cast<int32_t>(c.Compressed.size()));
    }

    // Groups for the table: set x encoder, in first-seen order.
    std::vector<std::string> groups;
    std::vector<size_t> groupOf;
    for (const TStreamCase& c : cases) {
        const std::string g = c.File->Set + "/" + c.Encoder;
        auto it = std::find(groups.begin(), groups.end(), g);
        groupOf.push_back(static_cast<size_t>(it - groups.begin()));
        if (it == groups.end()) groups.push_back(g);
    }

    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    std::vector<uint8_t> out(largest + 1, 1);
    for (const TStreamCase& c : cases) {
        const int64_t n = LibdeflateRun(decompressor.get(), c, out);
        if (OursRun(c, true) < 0 || n != static_cast<int64_t>(c.File->Data.size()) ||
            !std::equal(c.File->Data.begin(), c.File->Data.end(), out.begin())) {
            std::fprintf(stderr, "inflate_ratio: a %s stream of %s does not decode back\n",
                         c.Encoder.c_str(), c.File->Set.c_str());
            return 1;
        }
    }

    std::vector<std::vector<double>> oursTimes(groups.size()), libTimes(groups.size());
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> o(groups.size()), l(groups.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            const auto ours = [&] { o[groupOf[i]] += Seconds([&] { OursRun(cases[i], false); }); };
            const auto lib = [&] {
                l[groupOf[i]] += Seconds([&] { LibdeflateRun(decompressor.get(), cases[i], out); });
            };
            if ((i + static_cast<size_t>(r)) % 2 == 0) {
                ours();
                lib();
            } else {
                lib();
                ours();
            }
        }
        double oSum = 0, lSum = 0;
        for (size_t g = 0; g < groups.size(); ++g) {
            oursTimes[g].push_back(o[g]);
            libTimes[g].push_back(l[g]);
            oSum += o[g];
            lSum += l[g];
        }
        ratios.push_back(lSum / oSum);
    }

    std::printf("%-20s %8s %12s %12s %10s %10s %8s\n", "streams", "count", "bytes", "deflated",
                "ours MB/s", "lib MB/s", "E");
    for (size_t g = 0; g < groups.size(); ++g) {
        size_t count = 0, bytes = 0, deflated = 0;
        for (size_t i = 0; i < cases.size(); ++i)
            if (groupOf[i] == g) {
                ++count;
                bytes += cases[i].File->Data.size();
                deflated += cases[i].Compressed.size();
            }
        const double o = Median(oursTimes[g]), l = Median(libTimes[g]);
        std::printf("%-20s %8zu %12zu %12zu %10.1f %10.1f %8.3f\n", groups[g].c_str(), count, bytes,
                    deflated, static_cast<double>(bytes) / o / 1e6,
                    static_cast<double>(bytes) / l / 1e6, l / o);
    }
    std::printf("inflate_vs_libdeflate=%.3f\n", Median(ratios));
    return 0;
}
