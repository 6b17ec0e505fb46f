/*
 * Checks the buffered stream, which gathers reads and writes in a buffer of a chosen size in front
 * of another stream and hands them on in buffer-sized pieces. Over a memory stream, and over the
 * failing stream below, it passes calls straight through instead. A spy stream counts the calls
 * that reach it and can fail writes on demand, so tests can tell exactly when bytes leave the
 * buffer; other tests run over real files. The cases cover batching, blocks larger than the
 * buffer, overwrites, discarding, size with pending bytes, read errors, seek limits, failed
 * write-outs, and a random run against a vector.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "StreamTestSupport.h"
#include "platform/Exceptions.h"
#include "streams/AbBufStm.h"
#include "support/TestSupport.h"

using kfxtest::RandomBytes;
using kfxtest::ReadFileBytes;
using kfxtest::TempDir;

using kfxtest::Bytes;

namespace {

// A stream that is not a memory stream (so it gets buffered) over bytes in
// memory. It counts the calls that reach it and can be told to accept only
// a number of bytes in all, then either to write short or to raise.
class TSpyStream : public TStream {
public:
    // With ShortWrite the spy takes only the bytes left under WriteLimit and reports that count.
    // With Raise it throws EInOutError before taking anything.
    enum class TFault { ShortWrite, Raise };

    int32_t Read(void* Buffer, int32_t Count) override {
        ++Reads;
        return FData.Read(Buffer, Count);
    }
    int32_t Write(const void* Buffer, int32_t Count) override {
        ++Writes;
        if (FWritten + Count > WriteLimit) {
            if (Fault == TFault::Raise) throw EInOutError(28);
            // The count is clamped at 0, so once FWritten has reached the limit every later write
            // takes nothing.
            Count = static_cast<int32_t>(std::max<int64_t>(0, WriteLimit - FWritten));
        }
        FWritten += Count;
        return FData.Write(Buffer, Count);
    }
    int64_t Seek(int64_t Offset, uint16_t Origin) override { return FData.Seek(Offset, Origin); }

    Bytes Contents() { return Bytes(FData.Memory(), FData.Memory() + FData.GetSize()); }
    // Load rewinds after writing, so a buffered stream built on the spy starts reading at 0.
    void Load(const Bytes& B) {
        FData.WriteBuffer(B.data(), static_cast<int32_t>(B.size()));
        FData.SetPosition(0);
    }

    int Reads = 0;
    int Writes = 0;
    int64_t WriteLimit = INT64_MAX;
    TFault Fault = TFault::ShortWrite;

private:
    TMemoryStream FData;
    // Counts the bytes accepted over all writes and is compared with WriteLimit; seeking back does
    // not lower it.
    int64_t FWritten = 0;
};

}  // namespace

TEST(BufferedStream, RefusesBufferSizesItCannotUse) {
    TSpyStream s;
    // Both sizes are refused for a stream that gets buffered. Over a memory stream a size of 0 is
    // accepted, as the pass-through test shows.
    EXPECT_THROW(TAbBufferedStream(s, 0), EStreamError);
    EXPECT_THROW(TAbBufferedStream(s, 0x80000000u), EStreamError);
}

// Writes in pieces of every size against buffers of every size, through a
// real file, and compares what reaches the file.
TEST(BufferedStream, WritesOfAnySizeReachTheStreamInOrder) {
    const Bytes data = RandomBytes(10000, 1);
    for (uint32_t bufSize : {1u, 4u, 256u, 4096u, 20000u}) {
        for (size_t piece : {1u, 7u, 255u, 256u, 4097u, 10000u}) {
            SCOPED_TRACE(testing::Message() << "buffer " << bufSize << ", piece " << piece);
            // Each case gets a fresh directory. The file closes when the inner block ends, so the
            // comparison sees the bytes flushed as the buffered stream is destroyed.
            TempDir dir;
            {
                TFileStream f(dir / "out", fmCreate);
                TAbBufferedStream b(f, bufSize);
                for (size_t at = 0; at < data.size(); at += piece) {
                    const auto n = static_cast<int32_t>(std::min(piece, data.size() - at));
                    ASSERT_EQ(b.Write(data.data() + at, n), n);
                }
                EXPECT_EQ(b.GetPosition(), 10000);
                EXPECT_EQ(b.GetSize(), 10000);
            }
            EXPECT_EQ(ReadFileBytes(dir / "out"), data);
        }
    }
}

TEST(BufferedStream, BatchesSmallTransfersIntoBufferSizedOnes) {
    TSpyStream s;
    {
        TAbBufferedStream b(s, 1024);
        for (int i = 0; i < 4096; ++i) b.WriteByte(static_cast<uint8_t>(i));
    }
    // 4096 single bytes through a 1024-byte buffer reach the spy in 4096 / 1024 = 4 writes. The
    // last of them is made as the buffered stream is destroyed.
    EXPECT_EQ(s.Writes, 4);
    ASSERT_EQ(s.Contents().size(), 4096u);

    s.SetPosition(0);
    TAbBufferedStream b(s, 1024);
    uint8_t byte = 0;
    for (int i = 0; i < 4096; ++i) {
        b.ReadBuffer(&byte, 1);
        ASSERT_EQ(byte, static_cast<uint8_t>(i));
    }
    // Reading back, each refill fetches 1024 bytes, so 4 reads serve all 4096 one-byte reads.
    EXPECT_EQ(s.Reads, 4);
}

TEST(BufferedStream, ABlockTheBufferCannotHoldGoesStraightOnBehindThePendingBytes) {
    TSpyStream s;
    const Bytes block = RandomBytes(64, 3);
    {
        TAbBufferedStream b(s, 16);
        b.WriteBuffer("abc", 3);
        b.WriteBuffer(block.data(), static_cast<int32_t>(block.size()));
        EXPECT_EQ(s.Writes, 2) << "the pending bytes, then the block in one piece";
        EXPECT_EQ(b.GetPosition(), 67);
        b.WriteBuffer("z", 1);
        // Back over the block, which is no longer in the buffer.
        EXPECT_EQ(b.Seek(3, soFromBeginning), 3);
        // The Q overwrites the first byte of the block, which has already reached the spy, while z
        // is still pending at 67. Both must land.
        b.WriteBuffer("Q", 1);
    }
    Bytes want = {'a', 'b', 'c'};
    want.insert(want.end(), block.begin(), block.end());
    want.push_back('z');
    // Position 3 is where the block began, so Q replaces the block's first byte.
    want[3] = 'Q';
    EXPECT_EQ(s.Contents(), want);
}

TEST(BufferedStream, DiscardForgetsThePendingBytes) {
    TSpyStream s;
    s.Load({'0', '1', '2', '3', '4', '5'});
    {
        TAbBufferedStream b(s, 16);
        b.SetPosition(2);
        b.WriteBuffer("xyz", 3);
        // Discard drops "xyz" before any write-out, so the spy sees no write and keeps its six
        // bytes.
        b.Discard();
        EXPECT_EQ(b.GetPosition(), 2) << "where the discarded bytes began";
    }
    EXPECT_EQ(s.Writes, 0);
    EXPECT_EQ(s.Contents(), Bytes({'0', '1', '2', '3', '4', '5'}));
}

TEST(BufferedStream, TenBytesThroughAFourByteBufferLeaveTheStreamAtTen) {
    TempDir dir;
    TFileStream f(dir / "out", fmCreate);
    {
        TAbBufferedStream b(f, 4);
        b.WriteBuffer("0123456789", 10);
    }
    // With a 4-byte buffer, 10 bytes go out as 4 + 4 + 2, the last 2 on destruction. That leaves
    // the file stream's own position at 10, where the buffered stream stood.
    EXPECT_EQ(f.GetPosition(), 10);
    EXPECT_EQ(ReadFileBytes(dir / "out"),
              Bytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
}

TEST(BufferedStream, OverwritesInsideTheBufferReachTheStream) {
    // Once over bytes the buffer wrote, once over bytes it read.
    TSpyStream s;
    {
        TAbBufferedStream b(s, 16);
        b.WriteBuffer("abcdefgh", 8);
        EXPECT_EQ(b.Seek(2, soFromBeginning), 2);
        b.WriteBuffer("XY", 2);
        EXPECT_EQ(b.GetPosition(), 4);
        EXPECT_EQ(b.GetSize(), 8);
    }
    // "XY" lands on the buffered bytes at positions 2 and 3 and goes out with the rest of the
    // buffer.
    EXPECT_EQ(s.Contents(), Bytes({'a', 'b', 'X', 'Y', 'e', 'f', 'g', 'h'}));

    s.SetPosition(0);
    {
        TAbBufferedStream b(s, 16);
        char c[3] = {};
        b.ReadBuffer(c, 3);
        EXPECT_EQ(std::string(c, 3), "abX");
        // The read filled the buffer. The '!' replaces the 'Y' at 3 inside it, and the next read
        // continues at 4 from the same buffer.
        b.WriteByte('!');
        b.ReadBuffer(c, 1);
        EXPECT_EQ(c[0], 'e');
    }
    EXPECT_EQ(s.Contents(), Bytes({'a', 'b', 'X', '!', 'e', 'f', 'g', 'h'}));
    // On destruction the spy is left at the buffered stream's position, 3 + 1 + 1 = 5, not at the
    // end of the bytes read in.
    EXPECT_EQ(s.GetPosition(), 5);
}

TEST(BufferedStream, SizeCountsPendingBytesThatExtendTheStream) {
    TSpyStream s;
    s.Load(Bytes(100, 'x'));
    TAbBufferedStream b(s, 64);
    b.Seek(98, soFromBeginning);
    b.WriteBuffer("0123456789", 10);
    EXPECT_EQ(s.Writes, 0) << "still pending";
    // The size is 98 + 10 = 108, although only 100 bytes have reached the spy.
    EXPECT_EQ(b.GetSize(), 108);
    EXPECT_EQ(b.Seek(0, soFromEnd), 108);
    EXPECT_EQ(b.Seek(-8, soFromCurrent), 100);
    char c[4] = {};
    b.ReadBuffer(c, 4);
    // Position 100 holds the third pending byte, so "2345" comes from the buffer, not from the
    // spy.
    EXPECT_EQ(std::string(c, 4), "2345");
}

TEST(BufferedStream, ReadingPastTheEndRaisesReadError) {
    TSpyStream s;
    s.Load({'a', 'b', 'c'});
    TAbBufferedStream b(s, 2);
    char c[5] = {};
    EXPECT_EQ(b.Read(c, 0), 0);
    EXPECT_EQ(b.Read(c, -1), 0);
    try {
        // With a 2-byte buffer over 3 bytes, the read takes "ab" and then "c". Finding nothing
        // more, it raises after delivering them.
        b.Read(c, 5);
        FAIL() << "no error";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), SReadError);
    }
    EXPECT_EQ(std::string(c, 3), "abc") << "what was there was delivered";
    EXPECT_EQ(b.GetPosition(), 3);
    // After the read error the stream still seeks and reads normally.
    EXPECT_EQ(b.Seek(1, soFromBeginning), 1);
    b.ReadBuffer(c, 2);
    EXPECT_EQ(std::string(c, 2), "bc");
}

TEST(BufferedStream, RefusesPositionsOutsideThe64BitRange) {
    TSpyStream s;
    TAbBufferedStream b(s, 8);
    b.WriteBuffer("abc", 3);
    // 3 - 4 is negative and INT64_MAX + 3 overflows. Both report -1 and leave the position at 3.
    EXPECT_EQ(b.Seek(-4, soFromCurrent), -1);
    EXPECT_EQ(b.Seek(INT64_MAX, soFromCurrent), -1) << "no overflow into a valid position";
    EXPECT_EQ(b.GetPosition(), 3);
    EXPECT_EQ(b.Seek(2, 9), 0) << "an unknown origin means position 0";
    // Past 4 GiB is a position like any other; past 2^63 - 1 no write goes.
    EXPECT_EQ(b.Seek(int64_t{5} << 30, soFromBeginning), int64_t{5} << 30);
    EXPECT_EQ(b.GetPosition(), int64_t{5} << 30);
    EXPECT_EQ(b.Seek(INT64_MAX - 1, soFromBeginning), INT64_MAX - 1);
    // Two bytes written from INT64_MAX - 1 would end past INT64_MAX, so the write is refused with
    // EWriteError.
    EXPECT_THROW(b.WriteBuffer("ab", 2), EWriteError);
}

TEST(BufferedStream, PassesStraightThroughToAMemoryStream) {
    TMemoryStream m;
    TAbBufferedStream b(m, 0);  // no buffer, so its size does not matter
    ASSERT_TRUE(b.IsPassThrough());
    b.WriteBuffer("hello", 5);
    EXPECT_EQ(m.GetSize(), 5);
    EXPECT_EQ(m.GetPosition(), 5);
    b.WriteByte('!');
    EXPECT_EQ(m.GetSize(), 6);
    EXPECT_EQ(b.Seek(1, soFromBeginning), 1);
    EXPECT_EQ(m.GetPosition(), 1);
    m.SetPosition(4);
    EXPECT_EQ(b.GetPosition(), 4);
    char c[8] = {};
    EXPECT_EQ(b.Read(c, 8), 2) << "the memory stream's short read, not a read error";
    EXPECT_EQ(std::string(c, 2), "o!");
    EXPECT_EQ(b.Seek(7, 9), -1) << "the memory stream's answer";

    // This stream, built with 3, raises EInOutError when given 4 bytes. The buffered stream passes
    // straight through to it, so the error reaches WriteBuffer's caller at once.
    kfxtest::TFailingStream full(3);
    TAbBufferedStream fb(full, 16);
    EXPECT_TRUE(fb.IsPassThrough());
    EXPECT_THROW(fb.WriteBuffer("abcd", 4), EInOutError);
}

TEST(BufferedStream, AFailedWriteOutKeepsTheBytesPending) {
    struct TCase {
        const char* name;
        TSpyStream::TFault fault;
        bool raisesWriteError;  // else the stream's own error passes through
    };
    for (const TCase& c : {TCase{"short write", TSpyStream::TFault::ShortWrite, true},
                           TCase{"raising stream", TSpyStream::TFault::Raise, false}}) {
        SCOPED_TRACE(c.name);
        TSpyStream s;
        // The spy accepts only 4 of the 6 pending bytes, then either writes short or raises.
        s.WriteLimit = 4;
        s.Fault = c.fault;
        {
            TAbBufferedStream b(s, 8);
            b.WriteBuffer("abcdef", 6);
            if (c.raisesWriteError) {
                EXPECT_THROW(b.Flush(), EWriteError);
            } else {
                EXPECT_THROW(b.Flush(), EInOutError);
            }
            // The size still counts all 6 bytes, so the failed write-out left them pending for the
            // retry below.
            EXPECT_EQ(b.GetSize(), 6) << "the bytes are still pending";
            s.WriteLimit = INT64_MAX;
            b.Flush();
            EXPECT_EQ(s.GetPosition(), 6);
            // With no room left, writing out "gh" at destruction fails, so only the first 6 bytes
            // are checked afterwards.
            s.WriteLimit = 0;
            b.WriteBuffer("gh", 2);
        }  // the failing write-out on destruction is swallowed, not fatal
        const Bytes got = s.Contents();
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), Bytes({'a', 'b', 'c', 'd', 'e', 'f'}));
    }
}

// Random reads, writes, seeks and flushes against a plain vector, over a real
// file, with buffers small enough that every path (refill, write-out, seek
// inside and outside) is taken many times.
TEST(BufferedStream, BehavesLikeThePlainFileUnderRandomOperations) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        kfxtest::TPicker pick(seed);
        TempDir dir;
        Bytes model;
        int32_t pos = 0;
        {
            TFileStream f(dir / "data", fmCreate);
            TAbBufferedStream b(f, static_cast<uint32_t>(pick(1, 40)));
            for (int op = 0; op < 300; ++op) {
                // Kinds 0 to 3 write, 4 to 6 read, 7 and 8 seek, and 9 flushes.
                const int kind = pick(0, 9);
                if (kind < 4) {
                    const Bytes data =
                        RandomBytes(static_cast<size_t>(pick(1, 90)), seed * 1000 + op);
                    ASSERT_EQ(b.Write(data.data(), static_cast<int32_t>(data.size())),
                              static_cast<int32_t>(data.size()));
                    // A write after a seek past the end leaves a gap, which the resized model
                    // fills with zeros. The file must read back zeros there too.
                    if (model.size() < pos + data.size()) model.resize(pos + data.size());
                    std::copy(data.begin(), data.end(), model.begin() + pos);
                    pos += static_cast<int32_t>(data.size());
                } else if (kind < 7) {
                    const int32_t n = pick(1, 90);
                    Bytes got(static_cast<size_t>(n));
                    if (pos + n > static_cast<int32_t>(model.size())) {
                        ASSERT_THROW(b.Read(got.data(), n), EReadError);
                        // A read that runs out still delivers what lay ahead and moves to the end.
                        // A position already past the end stays where it is.
                        pos = static_cast<int32_t>(std::max<size_t>(pos, model.size()));
                    } else {
                        ASSERT_EQ(b.Read(got.data(), n), n);
                        ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + pos));
                        pos += n;
                    }
                } else if (kind < 9) {
                    const auto origin = static_cast<uint16_t>(pick(0, 2));
                    // Targets reach up to 5 past the end, so seeks beyond the end are exercised.
                    // The offset is derived from whichever origin was picked.
                    const int32_t target = pick(0, static_cast<int>(model.size()) + 5);
                    const int32_t base = origin == soFromBeginning ? 0
                                         : origin == soFromCurrent
                                             ? pos
                                             : static_cast<int32_t>(model.size());
                    ASSERT_EQ(b.Seek(target - base, origin), target);
                    pos = target;
                } else {
                    b.Flush();
                }
                // Position and size are compared with the model after every operation, flushes
                // included.
                ASSERT_EQ(b.GetPosition(), pos);
                ASSERT_EQ(b.GetSize(), static_cast<int32_t>(model.size()));
            }
        }
        EXPECT_EQ(ReadFileBytes(dir / "data"), model);
    }
}
