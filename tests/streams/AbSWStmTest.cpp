/*
 * Checks the sliding window stream, which passes everything written to the stream underneath while
 * keeping a window of recent bytes that can be sought back into and read. Writes go only at the
 * end and take at most 32768 bytes per call. Reads stop at 32768 bytes or at the end, and seeks
 * are allowed only within the window. Misuse and failures of the stream underneath raise the
 * general Exception with fixed messages, which ExpectFailure checks exactly. A random run compares
 * everything with a vector and with what finally reaches the memory stream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "platform/Exceptions.h"
#include "streams/AbSWStm.h"
#include "support/TestSupport.h"

using kfxtest::Bytes;
using kfxtest::RandomBytes;
using kfxtest::WriteInPieces;

namespace {

// Copies the memory stream's bytes up to its size, for comparison with what was written.
Bytes Contents(TMemoryStream& M) { return Bytes(M.Memory(), M.Memory() + M.GetSize()); }

// Expects Call to raise the general Exception (not a subclass) with Text.
template <typename F>
void ExpectFailure(F Call, const std::string& Text) {
    try {
        Call();
        ADD_FAILURE() << "no error, expected " << Text;
    } catch (const Exception& e) {
        // typeid equality fails for a subclass, so a more specific exception type would not pass.
        EXPECT_EQ(typeid(e), typeid(Exception));
        EXPECT_EQ(e.GetMessage(), Text);
    }
}

const std::string kNotAtEnd = "TabSlidingWindowStream.Write: Not at end of stream";
const std::string kBadPosition = "TabSlidingWindowStream.Seek: invalid new position";

}  // namespace

TEST(SlidingWindowStream, PassesEverythingWrittenToTheStreamUnderneath) {
    const Bytes data = RandomBytes(100000, 1);
    TMemoryStream m;
    {
        TabSlidingWindowStream w(m);
        WriteInPieces(w, data.data(), data.size(), 10000);
        EXPECT_EQ(w.GetSize(), 100000);
        EXPECT_EQ(w.GetPosition(), 100000);
        // 12 full chunks have moved on: the window starts at 65,536.
        EXPECT_EQ(w.Seek(65536, soFromBeginning), 65536);
        ExpectFailure([&] { w.Seek(65535, soFromBeginning); }, kBadPosition);
        ExpectFailure([&] { w.Seek(100001, soFromBeginning); }, kBadPosition);
        EXPECT_EQ(w.GetPosition(), 65536) << "a refused seek does not move";
    }
    // The memory stream is compared only after the window stream is destroyed, so bytes still held
    // in the window must reach it by then.
    EXPECT_EQ(Contents(m), data);
}

TEST(SlidingWindowStream, FlushCompletesTheStreamUnderneathAtAnyTime) {
    const Bytes data = RandomBytes(50000, 2);
    TMemoryStream m;
    TabSlidingWindowStream w(m);
    for (size_t done : {size_t{5}, size_t{8192}, size_t{20000}, size_t{50000}}) {
        // Each round writes only the bytes between the current size and the next target, in pieces
        // of 3000.
        WriteInPieces(w, data.data() + w.GetSize(), done - static_cast<size_t>(w.GetSize()), 3000);
        w.Flush();
        // A second Flush in a row must leave the stream underneath unchanged. This is checked at
        // 5, 8192, 20000 and 50000 bytes.
        w.Flush();
        EXPECT_EQ(Contents(m), Bytes(data.begin(), data.begin() + static_cast<long>(done)));
    }
}

TEST(SlidingWindowStream, WritesOnlyAtTheEnd) {
    const Bytes data = RandomBytes(20000, 3);
    TMemoryStream m;
    TabSlidingWindowStream w(m);
    WriteInPieces(w, data.data(), data.size(), 20000);
    w.Seek(-10, soFromEnd);
    // 19990 lies inside the window but not at the end, so the write is refused and neither size
    // nor position changes.
    ExpectFailure([&] { w.Write("x", 1); }, kNotAtEnd);
    EXPECT_EQ(w.GetSize(), 20000);
    EXPECT_EQ(w.GetPosition(), 19990);
    EXPECT_EQ(w.Seek(0, soFromEnd), 20000);
    EXPECT_EQ(w.Write("x", 1), 1);
    EXPECT_EQ(w.GetSize(), 20001);
}

TEST(SlidingWindowStream, ReadsBackWhatItHoldsInOrder) {
    const Bytes data = RandomBytes(30000, 4);
    TMemoryStream m;
    TabSlidingWindowStream w(m);
    WriteInPieces(w, data.data(), data.size(), 4000);
    EXPECT_EQ(w.Seek(10000, soFromBeginning), 10000);
    Bytes a(1000), b(1000);
    EXPECT_EQ(w.Read(a.data(), 1000), 1000);
    EXPECT_EQ(w.Read(b.data(), 1000), 1000);
    EXPECT_EQ(a, Bytes(data.begin() + 10000, data.begin() + 11000));
    EXPECT_EQ(b, Bytes(data.begin() + 11000, data.begin() + 12000));
    EXPECT_EQ(w.Seek(-5, soFromEnd), 29995);
    // Only 5 bytes lie ahead of 29995, so the read returns 5, and the next one returns 0 at the
    // end.
    EXPECT_EQ(w.Read(a.data(), 1000), 5);
    EXPECT_EQ(w.Read(a.data(), 1000), 0);
    EXPECT_EQ(w.Read(a.data(), -1), 0);
}

TEST(SlidingWindowStream, MovesAtMost32KiBPerCall) {
    const Bytes data = RandomBytes(50000, 5);
    TMemoryStream m;
    TabSlidingWindowStream w(m);
    // One call takes only 32768 of the 50000 bytes, so the remaining 17232 need a second call.
    EXPECT_EQ(w.Write(data.data(), 50000), 32768);
    EXPECT_EQ(w.Write(data.data() + 32768, 50000 - 32768), 50000 - 32768);
    // The window now starts at 16,384 and holds 33,616 bytes.
    EXPECT_EQ(w.Seek(16384, soFromBeginning), 16384);
    Bytes got(40000);
    // 33616 bytes lie ahead, but one read returns at most 32768 of them.
    EXPECT_EQ(w.Read(got.data(), 40000), 32768);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 32768, data.begin() + 16384));
}

TEST(SlidingWindowStream, WritesAfterAReadThatEndsOnAChunkBoundary) {
    const Bytes data = RandomBytes(kWindowChunkSize + 3, 6);
    TMemoryStream m;
    {
        TabSlidingWindowStream w(m);
        WriteInPieces(w, data.data(), kWindowChunkSize, kWindowChunkSize);
        w.Seek(0, soFromBeginning);
        Bytes got(kWindowChunkSize);
        // The read ends exactly on the chunk boundary, which is also the end, so the write that
        // follows at that position is allowed.
        ASSERT_EQ(w.Read(got.data(), kWindowChunkSize), kWindowChunkSize);
        EXPECT_EQ(w.Write(data.data() + kWindowChunkSize, 3), 3);
        EXPECT_EQ(w.GetSize(), kWindowChunkSize + 3);
        w.Seek(-4, soFromEnd);
        ASSERT_EQ(w.Read(got.data(), 4), 4);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4, data.end() - 4));
    }
    EXPECT_EQ(Contents(m), data);
}

TEST(SlidingWindowStream, RefusesBadOriginsAndPositionsBeforeTheStream) {
    TMemoryStream m;
    TabSlidingWindowStream w(m);
    ExpectFailure([&] { w.Seek(0, 3); }, "TabSlidingWindowStream.Seek: invalid origin");
    // The first window reaches below 0, where nothing was ever written.
    ExpectFailure([&] { w.Seek(-1, soFromBeginning); }, kBadPosition);
    w.Write("abc", 3);
    ExpectFailure([&] { w.Seek(-4, soFromCurrent); }, kBadPosition);
    EXPECT_EQ(w.Seek(-3, soFromCurrent), 0);
    // Offsets this far out in either direction are refused with the same message as any other
    // position outside the window.
    ExpectFailure([&] { w.Seek(INT32_MIN, soFromEnd); }, kBadPosition);
    ExpectFailure([&] { w.Seek(INT32_MAX, soFromCurrent); }, kBadPosition);
}

TEST(SlidingWindowStream, ReportsFailuresOfTheStreamUnderneath) {
    // Fails seeks or takes fewer bytes than given, on demand.
    class TStubbornStream : public TMemoryStream {
    public:
        int64_t Seek(int64_t Offset, uint16_t Origin) override {
            return FailSeek ? -1 : TMemoryStream::Seek(Offset, Origin);
        }
        int32_t Write(const void* Buffer, int32_t Count) override {
            // Count / 2 makes this stream take only half of what it is given.
            return TMemoryStream::Write(Buffer, ShortWrite ? Count / 2 : Count);
        }
        bool FailSeek = false;
        bool ShortWrite = false;
    };
    const Bytes data = RandomBytes(kWindowChunkSize, 7);
    {
        TStubbornStream s;
        TabSlidingWindowStream w(s);
        w.Write(data.data(), 100);
        s.FailSeek = true;
        // A failed seek and a short write each raise with their own message, and the window stream
        // still accepts the next Flush.
        ExpectFailure([&] { w.Flush(); }, "TabSlidingWindowStream.bsWriteChunk: seek failed");
        s.FailSeek = false;
        s.ShortWrite = true;
        ExpectFailure([&] { w.Flush(); }, "TabSlidingWindowStream.bsWriteChunk: write failed");
        s.ShortWrite = false;
    }
    // This stream, built with 50, raises EInOutError when 100 bytes are flushed to it. That error
    // passes through rather than becoming the general Exception.
    kfxtest::TFailingStream full(50);
    TabSlidingWindowStream w(full);
    w.Write(data.data(), 100);
    EXPECT_THROW(w.Flush(), EInOutError) << "the stream's own error passes through";
}

// Random appends, seeks back into the window and reads against a vector; at
// the end the stream underneath holds exactly what was written.
TEST(SlidingWindowStream, BehavesLikeAVectorUnderRandomOperations) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        kfxtest::TPicker pick(seed);
        Bytes model;
        TMemoryStream m;
        {
            TabSlidingWindowStream w(m);
            int32_t low = 0;  // the lowest position the window still holds
            for (int op = 0; op < 200; ++op) {
                if (pick(0, 2) == 0) {
                    w.Seek(0, soFromEnd);
                    const Bytes data =
                        RandomBytes(static_cast<size_t>(pick(1, 20000)), seed * 1000 + op);
                    const int32_t taken = w.Write(data.data(), static_cast<int32_t>(data.size()));
                    // A write takes the whole piece when it is at most 32768 bytes, and exactly
                    // 32768 otherwise.
                    ASSERT_EQ(taken, std::min<int32_t>(static_cast<int32_t>(data.size()), 32768));
                    model.insert(model.end(), data.begin(), data.begin() + taken);
                    const auto size = static_cast<int32_t>(model.size());
                    // The lowest reachable position lies 32768 bytes plus the partial last chunk
                    // behind the end, and never below 0.
                    low = std::max(0, size - 32768 - size % kWindowChunkSize);
                } else {
                    const auto size = static_cast<int32_t>(model.size());
                    const int32_t at = pick(low, size);
                    ASSERT_EQ(w.Seek(at, soFromBeginning), at);
                    const int32_t n = pick(0, 40000);
                    Bytes got(static_cast<size_t>(n));
                    // A read returns the smallest of the asked count, the 32768 cap and the bytes
                    // left before the end.
                    const int32_t expected = std::min({n, 32768, size - at});
                    ASSERT_EQ(w.Read(got.data(), n), expected);
                    ASSERT_TRUE(
                        std::equal(got.begin(), got.begin() + expected, model.begin() + at));
                    if (low > 0) {
                        // After each read, a seek to just below the window must still be refused.
                        ExpectFailure([&] { w.Seek(low - 1, soFromBeginning); }, kBadPosition);
                    }
                }
            }
        }
        ASSERT_EQ(Contents(m), model);
    }
}
