// Unreduce on streams assembled byte by byte: follower sets, the escape byte,
// lengths and distances for each factor, matches before the start of the
// output and across the output buffer, the declared size, and the limits of
// malformed data. Real archives are in LegacyFixturesTest.cpp.
#include <gtest/gtest.h>

#include <string>

#include "decompress/LegacyTestSupport.h"
#include "support/TestSupport.h"

using kfxtest::Bytes;
using kfxtest::ReduceWriter;
using kfxtest::RunLegacy;

namespace {

Bytes Text(const std::string& S) { return {S.begin(), S.end()}; }

}  // namespace

TEST(UnReduce, EscapeFollowedByZeroIsOneLiteral144) {
    const Bytes stream = ReduceWriter(2).Byte('x').Byte(144).Byte(0).Byte('y').Finish();
    const auto o = RunLegacy(kfxtest::Reduce(2), stream);
    EXPECT_EQ(o.Error, "");
    EXPECT_EQ(o.Output, (Bytes{'x', 144, 'y'}));
}

TEST(UnReduce, FollowerSetsAreReadFrom255DownAndIndexedByThePreviousByte) {
    // The set of byte 0 serves the first byte. Three followers take 2 index
    // bits, one takes 1; a byte outside a non-empty set is flag 1 and 8 bits.
    ReduceWriter w(1, {{0, {'x', 'y', 'h'}}, {'h', {'i'}}, {'i', {'?', '!'}}});
    w.Literals(Text("hi!h")).Literal('q');
    const auto o = RunLegacy(kfxtest::Reduce(1), w.Finish());
    EXPECT_EQ(o.Error, "");
    EXPECT_EQ(o.Output, Text("hi!hq"));
}

TEST(UnReduce, LengthsAndDistancesOfEachFactor) {
    struct Case {
        uint8_t Factor;
        uint32_t Distance;
        uint32_t Length;
    };
    const Case cases[] = {
        // The longest distance (2^F x 256), a length needing the extra byte,
        // and the shortest lengths.
        {1, 512, 3 + 0x7F + 255}, {1, 257, 4}, {2, 1024, 3 + 0x3F}, {2, 300, 3},
        {3, 2048, 3 + 0x1F + 17}, {3, 5, 10},  {4, 4096, 3 + 0x0F}, {4, 4096, 3 + 0x0F + 255},
    };
    const Bytes prefix = kfxtest::RandomBytes(5000, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "factor " << int{c.Factor} << ", distance " << c.Distance
                                        << ", length " << c.Length);
        ReduceWriter w(c.Factor);
        w.Literals(prefix).Match(c.Distance, c.Length).Literal('z');
        Bytes expected = prefix;
        kfxtest::AppendMatch(expected, c.Distance, c.Length);
        expected.push_back('z');
        const auto o = RunLegacy(kfxtest::Reduce(c.Factor), w.Finish());
        EXPECT_EQ(o.Error, "");
        EXPECT_TRUE(o.Output == expected);
    }
}

TEST(UnReduce, MatchesBeforeTheStartOfTheOutputCopyZeros) {
    const auto whole =
        RunLegacy(kfxtest::Reduce(1), ReduceWriter(1).Match(10, 5).Literal('a').Finish());
    EXPECT_EQ(whole.Error, "");
    EXPECT_EQ(whole.Output, (Bytes{0, 0, 0, 0, 0, 'a'}));
    // Two bytes before the start, then the copy repeats what it wrote.
    const auto part =
        RunLegacy(kfxtest::Reduce(1), ReduceWriter(1).Literals(Text("ab")).Match(4, 6).Finish());
    EXPECT_EQ(part.Error, "");
    EXPECT_EQ(part.Output, (Bytes{'a', 'b', 0, 0, 'a', 'b', 0, 0}));
}

TEST(UnReduce, Factor4MatchesReach4096BackAcrossTheOutputBuffer) {
    // Matches copy from 4,096 bytes back on both sides of the 32 KiB point
    // where output is handed on, and one runs over it.
    const Bytes literals = kfxtest::RandomBytes(32768 - 150, 11);
    ReduceWriter w(4);
    w.Literals(literals).Match(4096, 3 + 15 + 255).Match(4096, 100).Literals(Text("end"));
    Bytes expected = literals;
    kfxtest::AppendMatch(expected, 4096, 3 + 15 + 255);
    kfxtest::AppendMatch(expected, 4096, 100);
    expected.insert(expected.end(), {'e', 'n', 'd'});
    const auto o = RunLegacy(kfxtest::Reduce(4), w.Finish(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(o.Error, "");
    EXPECT_TRUE(o.Output == expected);
    EXPECT_EQ(o.Pieces,
              (std::vector<uint32_t>{32768, static_cast<uint32_t>(expected.size()) - 32768}));
}

TEST(UnReduce, StopsAtTheDeclaredSize) {
    const Bytes stream = ReduceWriter(3).Literals(Text("abcdef")).Finish();
    const auto o = RunLegacy(kfxtest::Reduce(3), stream, 4);
    EXPECT_EQ(o.Error, "");
    EXPECT_EQ(o.Output, Text("abcd"));
}

TEST(UnReduce, MatchPastTheDeclaredSizeFailsAfterExactlyThatMuch) {
    const Bytes stream = ReduceWriter(3).Literals(Text("abc")).Match(3, 6).Finish();
    const auto o = RunLegacy(kfxtest::Reduce(3), stream, 5);
    EXPECT_EQ(o.Error, "EAbZipSizeMismatch");
    EXPECT_EQ(o.Output, Text("abcab"));
}

TEST(UnReduce, RefusesWhatNoEncoderWrites) {
    struct Case {
        const char* Name;
        uint8_t Factor;
        Bytes Stream;
        std::string Error;
    };
    kfxtest::DeflateBitWriter tooManyFollowers;
    tooManyFollowers.Bits(33, 6);  // the set of byte 255: 33 followers
    // Byte 0's set has 3 followers (2 index bits): index 3 is past it.
    ReduceWriter indexPastSet(1, {{0, {'a', 'b', 'c'}}});
    indexPastSet.Bits().Bits(0, 1).Bits(3, 2);
    const Case cases[] = {
        {"a follower set of 33", 1, tooManyFollowers.Finish(), "EAbZipBadCRC"},
        {"a follower index past the set", 1, indexPastSet.Finish(), "EAbZipBadCRC"},
        {"factor 0", 0, ReduceWriter(1).Literal('a').Finish(), "EAbZipInvalidFactor"},
        {"factor 5", 5, ReduceWriter(1).Literal('a').Finish(), "EAbZipInvalidFactor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto o = RunLegacy(kfxtest::Reduce(c.Factor), c.Stream);
        EXPECT_EQ(o.Error, c.Error);
        EXPECT_TRUE(o.Output.empty());
    }
}

TEST(UnReduce, InputThatEndsEndsTheOutputQuietly) {
    // The follower sets alone; then an escape and a length byte with the
    // distance byte cut off.
    EXPECT_EQ(RunLegacy(kfxtest::Reduce(1), ReduceWriter(1).Finish()).Output, Bytes{});
    const Bytes cut = ReduceWriter(1).Literals(Text("ab")).Byte(144).Byte(5).Finish();
    const auto o = RunLegacy(kfxtest::Reduce(1), cut, 100);
    EXPECT_EQ(o.Error, "");
    EXPECT_EQ(o.Output, Text("ab"));
}
