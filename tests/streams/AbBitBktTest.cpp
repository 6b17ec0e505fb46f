/*
 * Checks the bit bucket stream, which keeps only the most recent bytes written in a ring somewhat
 * larger than its asked window, and lets seeks and reads reach back only that far behind the end.
 * The tests pin down the ring size for several asked windows, the range a seek may reach, and the
 * limits on a single read or write. A random run compares reads across the ring's wrap with a
 * growing vector of everything written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "StreamTestSupport.h"
#include "errors/AbExcept.h"
#include "streams/AbBitBkt.h"
#include "support/TestSupport.h"

using kfxtest::Bytes;
using kfxtest::RandomBytes;
using kfxtest::WriteInPieces;

TEST(BitBucketStream, RingIsTheAskedWindowPlusOneKiB) {
    struct TCase {
        uint32_t asked;
        int32_t ring;
    };
    // The asked sizes 0, 1000 and 65536 all give the same ring as 32768, which is 32768 + 1024.
    // The sizes 4096 and 8192 keep their own size plus 1024.
    for (const TCase& c : {TCase{0, 33792}, TCase{1000, 33792}, TCase{4096, 5120},
                           TCase{8192, 9216}, TCase{32768, 33792}, TCase{65536, 33792}}) {
        EXPECT_EQ(TAbBitBucketStream(c.asked).GetRingSize(), c.ring) << "asked " << c.asked;
    }
}

TEST(BitBucketStream, SeeksOnlyWithinTheRingBehindTheEnd) {
    const Bytes data = RandomBytes(10000, 1);
    TAbBitBucketStream s(4096);
    WriteInPieces(s, data, 5120);
    EXPECT_EQ(s.GetSize(), 10000);
    EXPECT_EQ(s.GetPosition(), 10000);

    // The ring holds 5120 bytes, but only the last 5119 stay readable: 10000 - 5120 = 4880 is
    // refused, while 4881 is accepted below. 10001 and 1 from the end both lie past the end.
    EXPECT_THROW(s.Seek(10000 - 5120, soFromBeginning), EAbBBSSeekOutsideBuffer);
    EXPECT_THROW(s.Seek(10001, soFromBeginning), EAbBBSSeekOutsideBuffer);
    EXPECT_THROW(s.Seek(1, soFromEnd), EAbBBSSeekOutsideBuffer);
    EXPECT_THROW(s.Seek(0, 3), EAbBBSInvalidOrigin);
    EXPECT_EQ(s.GetPosition(), 10000) << "a refused seek does not move";

    EXPECT_EQ(s.Seek(10000 - 5119, soFromBeginning), 10000 - 5119);
    Bytes got(100);
    EXPECT_EQ(s.Read(got.data(), 100), 100);
    EXPECT_EQ(got, Bytes(data.begin() + 4881, data.begin() + 4981));
    EXPECT_EQ(s.GetPosition(), 4981);
    EXPECT_EQ(s.Seek(-1, soFromCurrent), 4980);
    EXPECT_EQ(s.Seek(0, soFromEnd), 10000);
}

TEST(BitBucketStream, RefusesTransfersLargerThanWhatItHolds) {
    TAbBitBucketStream s(4096);
    Bytes buf(5121, 7);
    // After these 10 bytes the position is at the end, so the 1-byte read below asks for more than
    // lies ahead. The message carries the refused count.
    s.Write(buf.data(), 10);
    try {
        s.Read(buf.data(), 1);
        FAIL() << "no error";
    } catch (const EAbBBSReadTooManyBytes& e) {
        EXPECT_STREQ(e.what(), "BBS: request to read too many bytes [1]");
    }
    try {
        // 5121 is one byte more than the 5120-byte ring can hold.
        s.Write(buf.data(), 5121);
        FAIL() << "no error";
    } catch (const EAbBBSWriteTooManyBytes& e) {
        EXPECT_STREQ(e.what(), "BBS: request to write too many bytes [5121]");
    }
    EXPECT_THROW(s.Read(buf.data(), 5121), EAbBBSReadTooManyBytes);
    s.Seek(-10, soFromEnd);
    EXPECT_THROW(s.Read(buf.data(), 11), EAbBBSReadTooManyBytes);
    EXPECT_EQ(s.GetPosition(), 0) << "a refused read does not move";
    EXPECT_EQ(s.Read(buf.data(), 0), 0);
    // Negative counts move nothing and return 0, just like a zero count.
    EXPECT_EQ(s.Read(buf.data(), -1), 0);
    EXPECT_EQ(s.Write(buf.data(), -1), 0);
    EXPECT_EQ(s.GetSize(), 10);
    // Nothing before 0 was ever written, though the ring is larger.
    EXPECT_THROW(s.Seek(-1, soFromBeginning), EAbBBSSeekOutsideBuffer);
}

// Writes of every size wrap the ring at every offset; every readable stretch
// behind the end must give back the bytes written there.
TEST(BitBucketStream, ReadsTheRightBytesAcrossTheRingsEnd) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        kfxtest::TPicker pick(seed);
        TAbBitBucketStream s(4096);
        const int32_t ring = s.GetRingSize();
        Bytes model;
        for (int op = 0; op < 100; ++op) {
            const Bytes data = RandomBytes(static_cast<size_t>(pick(1, ring)), seed * 1000 + op);
            WriteInPieces(s, data, data.size());
            model.insert(model.end(), data.begin(), data.end());
            const auto size = static_cast<int32_t>(model.size());
            // back stays within both the bytes written so far and ring - 1, the largest stretch
            // the seek test shows to be readable.
            const int32_t back = pick(1, std::min(size, ring - 1));
            ASSERT_EQ(s.Seek(-back, soFromEnd), size - back);
            const int32_t n = pick(1, back);
            Bytes got(static_cast<size_t>(n));
            ASSERT_EQ(s.Read(got.data(), n), n);
            ASSERT_TRUE(std::equal(got.begin(), got.end(), model.end() - back));
            ASSERT_EQ(s.GetPosition(), size - back + n);
        }
    }
}
