// The two per-entry helpers as a program uses them on streams of its own: a
// subclass's DoProgress sees each report and can stop the entry, and what the
// compressor writes the decompressor reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "entries/AbUnZPrc.h"
#include "entries/AbZipPrc.h"
#include "errors/AbExcept.h"
#include "support/TestSupport.h"

namespace {

// Records what DoProgress is given, passes it on, and aborts at AbortAt.
template <typename THelper>
class TWatched : public THelper {
public:
    using THelper::THelper;
    void DoProgress(uint8_t Progress, bool& Abort) override {
        Seen.push_back(Progress);
        THelper::DoProgress(Progress, Abort);
        if (Progress >= AbortAt) Abort = true;
    }
    std::vector<int> Seen;
    int AbortAt = 101;
};

// A stream holding Data, positioned at its start.
struct TInput : TMemoryStream {
    explicit TInput(const std::vector<uint8_t>& Data) {
        WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
        SetPosition(0);
    }
};

std::vector<uint8_t> Contents(TMemoryStream& S) {
    return std::vector<uint8_t>(S.Memory(), S.Memory() + S.GetSize());
}

std::vector<uint8_t> Compressible(size_t Size) {
    std::string s;
    while (s.size() < Size) s += "entry " + std::to_string(s.size() % 977) + " of the helpers\n";
    return std::vector<uint8_t>(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(Size));
}

struct Case {
    const char* Name;
    uint8_t Method;
    std::vector<uint8_t> Data;
};

// Each method: the compressor's subclass sees the progress rise to 100 (the
// handler hears each value once), and the decompressor's subclass sees it
// again while the data comes back exactly.
TEST(EntryHelpers, SubclassesSeeTheProgressOfBothDirections) {
    const std::vector<Case> cases = {
        {"stored", 0, kfxtest::RandomBytes(100000, 3)},
        {"deflated", 8, Compressible(300000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TInput in(c.Data);
        TMemoryStream packed;
        TWatched<TAbZipHelper> zip(in, packed, nullptr);
        std::vector<int> heard;
        zip.OnProgress = [&](uint8_t Progress, bool&) { heard.push_back(Progress); };
        zip.CompressionMethod = c.Method;
        zip.Execute();
        ASSERT_FALSE(zip.Seen.empty());
        EXPECT_EQ(zip.Seen.back(), 100);
        EXPECT_TRUE(std::is_sorted(zip.Seen.begin(), zip.Seen.end()));
        EXPECT_EQ(heard.back(), 100);
        EXPECT_EQ(std::adjacent_find(heard.begin(), heard.end()), heard.end());
        EXPECT_EQ(zip.CompressionMethod, c.Method);
        EXPECT_EQ(zip.UncompressedSize, static_cast<int32_t>(c.Data.size()));
        EXPECT_EQ(zip.CompressedSize, packed.GetSize());
        if (c.Method == 0) {
            // One report per 8,192-byte chunk.
            EXPECT_EQ(zip.Seen,
                      (std::vector<int>{8, 16, 24, 32, 40, 49, 57, 65, 73, 81, 90, 98, 100}));
        }

        packed.SetPosition(0);
        TMemoryStream out;
        TWatched<TAbUnzipHelper> unzip(packed, out, nullptr);
        unzip.CompressionMethod = zip.CompressionMethod;
        unzip.UncompressedSize = zip.UncompressedSize;
        EXPECT_EQ(unzip.CompressedSize, zip.CompressedSize);
        EXPECT_EQ(unzip.Execute(), zip.CRC);
        EXPECT_EQ(Contents(out), c.Data);
        ASSERT_FALSE(unzip.Seen.empty());
        EXPECT_EQ(unzip.Seen.back(), 100);
    }
}

// The decompressor calls DoProgress only when the percentage changes, with a
// handler or without one: a subclass sees each value once, rising to 100,
// never 0, though each piece of output (32 KiB) moves it by less than one.
TEST(EntryHelpers, TheDecompressorsSubclassHearsEachPercentageOnce) {
    const std::vector<uint8_t> data = Compressible(4000000);
    for (const uint8_t method : {uint8_t{0}, uint8_t{8}}) {
        TInput in(data);
        TMemoryStream packed;
        TAbZipHelper zip(in, packed, nullptr);
        zip.CompressionMethod = method;
        zip.Execute();
        for (const bool handler : {false, true}) {
            SCOPED_TRACE(std::to_string(method) + (handler ? " with a handler" : " without"));
            packed.SetPosition(0);
            TMemoryStream out;
            TWatched<TAbUnzipHelper> unzip(packed, out, nullptr);
            std::vector<int> heard;
            if (handler) unzip.OnProgress = [&](uint8_t P, bool&) { heard.push_back(P); };
            unzip.CompressionMethod = method;
            unzip.UncompressedSize = zip.UncompressedSize;
            EXPECT_EQ(unzip.Execute(), zip.CRC);
            ASSERT_FALSE(unzip.Seen.empty());
            EXPECT_GT(unzip.Seen.front(), 0);
            EXPECT_EQ(unzip.Seen.back(), 100);
            EXPECT_EQ(std::adjacent_find(unzip.Seen.begin(), unzip.Seen.end(),
                                         [](int A, int B) { return A >= B; }),
                      unzip.Seen.end());
            if (handler) {
                EXPECT_EQ(heard, unzip.Seen);
            }
        }
    }
}

// An Abort the subclass leaves set stops the entry in either direction.
TEST(EntryHelpers, AnAbortFromTheSubclassFailsTheEntry) {
    const std::vector<uint8_t> data = Compressible(200000);
    for (uint8_t method : {uint8_t{0}, uint8_t{8}}) {
        SCOPED_TRACE(int{method});
        TInput in(data);
        TMemoryStream packed;
        TWatched<TAbZipHelper> stopped(in, packed, nullptr);
        stopped.CompressionMethod = method;
        stopped.AbortAt = 40;
        EXPECT_THROW(stopped.Execute(), EAbUserAbort);
        EXPECT_LT(stopped.Seen.back(), 100);

        in.SetPosition(0);
        packed.SetSize(0);
        TAbZipHelper zip(in, packed, nullptr);
        zip.CompressionMethod = method;
        zip.Execute();
        packed.SetPosition(0);
        TMemoryStream out;
        TWatched<TAbUnzipHelper> unzip(packed, out, nullptr);
        unzip.CompressionMethod = method;
        unzip.UncompressedSize = zip.UncompressedSize;
        unzip.AbortAt = 40;
        EXPECT_THROW(unzip.Execute(), EAbUserAbort);
        EXPECT_LT(out.GetSize(), static_cast<int32_t>(data.size()));
    }
}

}  // namespace
