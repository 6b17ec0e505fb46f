// The parallel encoder gives the sequential encoder's bytes, whatever the
// chunk size, overlap and thread count. The inputs are built to meet the
// splice where it is hardest: runs of one byte across chunk edges (longer
// than the overlap, so that the parses never meet and a chunk is redone),
// repeats whose matches straddle the edges, incompressible stretches (stored
// blocks, whose bytes must still be in the window), sizes at the window's
// slide points and last chunks of a few bytes. Small chunks keep it fast.
#include <gtest/gtest.h>

#include <algorithm>

#include "DeflateTestSupport.h"
#include "compress/AbDeflate.h"
#include "errors/AbExcept.h"
#include "support/TestSupport.h"
#include "util/WorkerPool.h"

using namespace kfxtest;

namespace {

struct TRun {
    std::vector<uint8_t> Bytes;
    TDeflateResult Result;
};

TRun Deflate(const std::vector<uint8_t>& Input, TDeflateOptions Options, int32_t ReadSize) {
    TChunkedStream in(Input.data(), Input.size(), ReadSize);
    TMemoryStream out;
    Options.Total = static_cast<int32_t>(Input.size());
    TRun r;
    r.Result = AbDeflate(in, out, Options);
    r.Bytes.assign(out.Memory(), out.Memory() + out.GetSize());
    return r;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> Parts) {
    std::vector<uint8_t> out;
    for (const auto& p : Parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> Run(size_t Count, uint8_t Byte) { return std::vector<uint8_t>(Count, Byte); }

// Text with runs of one byte laid over it, each centred on a chunk edge.
std::vector<uint8_t> RunsOnEdges(size_t Size, uint32_t Chunk, std::vector<size_t> Lengths) {
    std::vector<uint8_t> data = MakeText(Size, 21);
    size_t edge = Chunk;
    for (size_t i = 0; edge < Size; ++i, edge += Chunk) {
        const size_t len = Lengths[i % Lengths.size()];
        const size_t from = edge > len / 2 ? edge - len / 2 : 0;
        std::fill(data.begin() + from, data.begin() + std::min(Size, from + len),
                  static_cast<uint8_t>(i % 3 == 0 ? 0 : 'a' + i % 7));
    }
    return data;
}

// A paragraph repeated with small changes: long matches everywhere, so most
// chunk edges fall inside a match.
std::vector<uint8_t> Repeats(size_t Size, size_t Period) {
    const std::vector<uint8_t> para = MakeText(Period, 22);
    std::vector<uint8_t> out;
    for (uint32_t n = 0; out.size() < Size; ++n) {
        out.insert(out.end(), para.begin(), para.end());
        out.push_back(static_cast<uint8_t>('0' + n % 10));
    }
    out.resize(Size);
    return out;
}

struct TCase {
    const char* Name;
    std::vector<uint8_t> Input;
    uint32_t Chunk;
    uint32_t Overlap;
};

std::vector<TCase> Cases() {
    std::vector<TCase> c;
    // Runs shorter and longer than the overlap, and of 258-multiples plus a
    // little, so that two parses through them keep different phases.
    c.push_back(
        {"runs_on_edges", RunsOnEdges(150000, 4096, {300, 2000, 258 * 7 + 1, 40}), 4096, 512});
    c.push_back({"runs_longer_than_chunks", RunsOnEdges(120000, 3000, {9000, 100}), 3000, 256});
    c.push_back({"one_byte_only", Run(100000, 0), 4096, 1024});
    c.push_back({"repeats_straddle", Repeats(140000, 1500), 4099, 300});
    c.push_back({"repeats_overlap_past_chunk", Repeats(90000, 700), 2048, 5000});
    // Stored blocks on both sides of a slide, then text that matches back
    // into them.
    c.push_back({"incompressible",
                 Join({RandomBytes(70000, 23), MakeText(30000, 24), RandomBytes(50000, 25),
                       Run(3000, 'x'), RandomBytes(20000, 26)}),
                 8192, 512});
    // A block of random bytes that begins just before a slide moves the
    // window past its start (so it cannot be stored), after a run long enough
    // that the window was refilled many times since the last block ended.
    c.push_back({"stored_block_slid_out_after_a_long_block",
                 Join({Run(226000, 'a'), RandomBytes(70000, 38)}), 16384, 1024});
    // Sizes where the window slides as the input ends, and just past them.
    c.push_back(
        {"slide_at_end_64k", Join({MakeText(40000, 27), RandomBytes(25536, 28)}), 4096, 512});
    c.push_back({"slide_at_end_96k", Repeats(98304, 5000), 8192, 1024});
    c.push_back({"slide_plus_one", Join({RandomBytes(65537, 29)}), 4096, 512});
    // Random blocks repeated at the largest distance a match may have (and
    // just inside it): each chunk's first matches reach back a whole window.
    for (size_t period : {32506, 32400}) {
        const std::vector<uint8_t> block = RandomBytes(period, 37);
        c.push_back({"farthest_matches", Join({block, block, block, block}), 4096, 512});
    }
    // The search at the last bytes compares past the input's end against what
    // the window still holds there (the input 32 KiB back): the closer copy of
    // the final 100 bytes is followed by other bytes, the farther one by those,
    // so only a faithful window picks the farther one.
    {
        std::vector<uint8_t> d = RandomBytes(100000, 36);
        const size_t n = d.size();
        const std::vector<uint8_t> tail(d.end() - 100, d.end());
        std::copy(tail.begin(), tail.end(), d.begin() + (n - 20000));
        std::copy_n(d.begin() + (n - 32768), 16, d.begin() + (n - 20000 + 100));
        std::copy(tail.begin(), tail.end(), d.begin() + (n - 10000));
        std::fill_n(d.begin() + (n - 10000 + 100), 16, static_cast<uint8_t>(~d[n - 32768]));
        c.push_back({"past_the_end", d, 4096, 512});
    }
    // Last chunks of one, two, three and a match's length of bytes.
    for (size_t tail : {1, 2, 3, 259}) {
        c.push_back(
            {"short_last_chunk", Join({MakeText(8 * 4096, 30), Run(tail, 'q')}), 4096, 400});
        c.back().Input[c.back().Input.size() - 1] = 'z';
    }
    return c;
}

}  // namespace

TEST(ParallelDeflate, SameBytesAsSequentialAtEveryLevelAndThreadCount) {
    for (const TCase& c : Cases()) {
        for (int level = 1; level <= 9; ++level) {
            TDeflateOptions seq;
            seq.Level = level;
            const TRun expected = Deflate(c.Input, seq, INT32_MAX);
            TDeflateOptions par = seq;
            par.Parallel = {1 + (level + static_cast<int>(c.Input.size())) % 8, c.Chunk, c.Overlap};
            if (par.Parallel.Threads == 1) par.Parallel.Threads = 2;
            // Reads of an odd size: the pieces the splicer reads must not matter.
            const TRun got = Deflate(c.Input, par, 10007);
            SCOPED_TRACE(std::string(c.Name) + " size " + std::to_string(c.Input.size()) +
                         " level " + std::to_string(level) + " threads " +
                         std::to_string(par.Parallel.Threads));
            ASSERT_EQ(got.Bytes.size(), expected.Bytes.size());
            ASSERT_TRUE(got.Bytes == expected.Bytes);
            EXPECT_EQ(got.Result.CompressedSize, expected.Result.CompressedSize);
            EXPECT_EQ(got.Result.CRC, expected.Result.CRC);
            EXPECT_EQ(got.Result.BytesRead, expected.Result.BytesRead);
            EXPECT_EQ(got.Result.FileType, expected.Result.FileType);
            EXPECT_EQ(got.Result.LevelFlags, expected.Result.LevelFlags);
        }
    }
}

// Whatever the thread count asked for, the process's thread budget bounds the
// threads at work (the calling thread's seat included); with one seat the
// calling thread parses every chunk itself.
TEST(ParallelDeflate, EveryThreadCountGivesTheSameBytes) {
    const std::vector<uint8_t> input =
        Join({Repeats(60000, 900), RandomBytes(40000, 31), RunsOnEdges(60000, 4096, {5000})});
    TDeflateOptions options;
    options.Level = 6;
    const TRun expected = Deflate(input, options, INT32_MAX);
    for (const int budget : {1, 2, 5}) {
        kfx::pool::SetThreadBudget(budget);
        kfx::pool::Pool().ResetHighWater();
        for (int threads = 1; threads <= 8; ++threads) {
            options.Parallel = {threads, 4096, 700};
            EXPECT_TRUE(Deflate(input, options, INT32_MAX).Bytes == expected.Bytes)
                << threads << " threads, budget " << budget;
        }
        EXPECT_LE(kfx::pool::Pool().HighWater(), budget);
        EXPECT_GE(kfx::pool::Pool().HighWater(), 1);
    }
    kfx::pool::SetThreadBudget(0);
}

// The size an entry had when it was measured decides the path; the input may
// have shrunk since, down to nothing.
TEST(ParallelDeflate, InputShorterThanItsTotal) {
    for (size_t size : {0, 1, 2, 5, 300, 2000, 5000}) {
        const std::vector<uint8_t> input = MakeText(size, 35);
        TDeflateOptions options;
        options.Level = 9;
        const TRun expected = Deflate(input, options, INT32_MAX);
        options.Parallel = {2, 1024, 64};
        TChunkedStream in(input.data(), input.size(), INT32_MAX);
        TMemoryStream out;
        options.Total = 1 << 20;
        const TDeflateResult r = AbDeflate(in, out, options);
        EXPECT_TRUE(std::vector<uint8_t>(out.Memory(), out.Memory() + out.GetSize()) ==
                    expected.Bytes)
            << size;
        EXPECT_EQ(r.CRC, expected.Result.CRC) << size;
        EXPECT_EQ(r.BytesRead, static_cast<int64_t>(size));
    }
}

TEST(ParallelDeflate, CipherSeesTheSequentialPiecesInOrder) {
    const std::vector<uint8_t> input = Join({MakeText(50000, 32), RandomBytes(40000, 33)});
    // A cipher whose output depends on every byte before: any reordering shows.
    auto cipherFor = [](uint8_t& State) {
        return [&State](uint8_t* Buffer, int32_t Count) {
            for (int32_t i = 0; i < Count; ++i) Buffer[i] ^= State++;
        };
    };
    uint8_t s1 = 0, s2 = 0;
    TDeflateOptions seq;
    seq.Cipher = cipherFor(s1);
    TDeflateOptions par;
    par.Cipher = cipherFor(s2);
    par.Parallel = {3, 4096, 512};
    EXPECT_TRUE(Deflate(input, seq, INT32_MAX).Bytes == Deflate(input, par, INT32_MAX).Bytes);
}

TEST(ParallelDeflate, AbortFromProgressStopsTheWorkers) {
    const std::vector<uint8_t> input = MakeText(200000, 34);
    TDeflateOptions options;
    options.Parallel = {4, 4096, 512};
    int calls = 0;
    options.OnProgress = [&calls](uint8_t, bool& Abort) { Abort = ++calls == 10; };
    EXPECT_THROW(Deflate(input, options, INT32_MAX), EAbUserAbort);
    EXPECT_EQ(calls, 10);
}
