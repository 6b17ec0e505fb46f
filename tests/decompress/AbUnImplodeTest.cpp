// Unimplode on streams assembled field by field: both dictionary sizes and
// tree counts, the long length symbol, matches before the start of the
// output, how Shannon-Fano trees decode (incomplete and oversubscribed ones
// included), the declared size, and trees that describe too many symbols.
// Real archives are in LegacyFixturesTest.cpp.
#include <gtest/gtest.h>

#include <string>

#include "decompress/LegacyTestSupport.h"
#include "support/TestSupport.h"

using kfxtest::Bytes;
using kfxtest::ImplodeWriter;
using kfxtest::RunLegacy;

namespace {

Bytes Text(const std::string& S) { return {S.begin(), S.end()}; }

struct Setting {
    TAbZipDictionarySize Dictionary;
    uint8_t Trees;
    uint32_t FarthestDistance;
    uint32_t MinMatch;
};

}  // namespace

TEST(UnImplode, MatchesOfEachSettingFromTheShortestToTheFarthest) {
    // 8 KiB with three trees: literals through the literal tree, matches of 3
    // and more; 4 KiB with two trees: plain 8-bit literals, matches of 2 and
    // more. Lengths: the shortest, the longest without extra bits, symbol 63
    // with its extra byte at 0 and at 255.
    const Setting settings[] = {
        {ds8K, 3, 8192, 3}, {ds4K, 2, 4096, 2}, {ds8K, 2, 8192, 2}, {ds4K, 3, 4096, 3}};
    const Bytes literals = kfxtest::RandomBytes(9000, 3);
    for (const Setting& s : settings) {
        SCOPED_TRACE(testing::Message()
                     << "farthest " << s.FarthestDistance << ", " << int{s.Trees} << " trees");
        ImplodeWriter w(s.Dictionary, s.Trees);
        Bytes expected = literals;
        w.Literals(literals);
        const uint32_t matches[][2] = {{s.FarthestDistance, s.MinMatch},
                                       {1, s.MinMatch + 62},
                                       {s.FarthestDistance - 1, s.MinMatch + 63},
                                       {700, s.MinMatch + 63 + 255},
                                       {3, s.MinMatch + 1}};
        for (const auto& m : matches) {
            w.Match(m[0], m[1]);
            kfxtest::AppendMatch(expected, m[0], m[1]);
        }
        w.Literal(0xFF);
        expected.push_back(0xFF);
        const auto o = RunLegacy(kfxtest::Implode(s.Dictionary, s.Trees), w.Finish(),
                                 static_cast<int64_t>(expected.size()));
        EXPECT_EQ(o.Error, "");
        EXPECT_TRUE(o.Output == expected);
    }
}

TEST(UnImplode, LengthSymbol63AddsEightMoreBits) {
    ImplodeWriter w(ds4K, 2);
    w.Literals(Text("ab"));
    w.Bits().Bits(0, 1);   // a match
    w.LowDistance(2);      // distance 2...
    w.Bits().Code(63, 6);  // ...high part 0 (symbol 0)
    w.Bits().Code(0, 6);   // length symbol 63
    w.Bits().Bits(10, 8);  // plus 10: 2 + 63 + 10 bytes
    Bytes expected = Text("ab");
    kfxtest::AppendMatch(expected, 2, 75);
    const auto o = RunLegacy(kfxtest::Implode(ds4K, 2), w.Finish(), 77);
    EXPECT_EQ(o.Error, "");
    EXPECT_EQ(o.Output, expected);
}

TEST(UnImplode, MatchesBeforeTheStartOfTheOutputCopyZeros) {
    ImplodeWriter whole(ds8K, 3);
    whole.Match(5000, 4).Literal('x');
    const auto o = RunLegacy(kfxtest::Implode(ds8K, 3), whole.Finish(), 5);
    EXPECT_EQ(o.Error, "");
    EXPECT_EQ(o.Output, (Bytes{0, 0, 0, 0, 'x'}));
    // Two bytes before the start, then the copy repeats what it wrote.
    ImplodeWriter part(ds8K, 3);
    part.Literals(Text("xy")).Match(4, 5);
    const auto p = RunLegacy(kfxtest::Implode(ds8K, 3), part.Finish(), 7);
    EXPECT_EQ(p.Error, "");
    EXPECT_EQ(p.Output, (Bytes{'x', 'y', 0, 0, 'x', 'y', 0}));
}

TEST(UnImplode, ShannonFanoTreesDecodeAsASearchOfTheSortedEntries) {
    // Each case is a distance tree and the bits of one distance code (most
    // significant first); the symbol found is the high part of the distance.
    struct Case {
        const char* Name;
        Bytes Description;  // description bytes less one, then the bytes
        uint32_t Code;
        uint32_t CodeBits;
        uint32_t Symbol;
    };
    // Lengths 1, 2, 3, 3 for symbols 0 to 3: codes 1, 01, 001, 000.
    const Bytes mixed = {2, 0x00, 0x01, 0x12};
    const Case cases[] = {
        {"mixed lengths, shortest", mixed, 0b1, 1, 0},
        {"mixed lengths, middle", mixed, 0b01, 2, 1},
        {"mixed lengths, longest", mixed, 0b001, 3, 2},
        {"mixed lengths, longest last", mixed, 0b000, 3, 3},
        // One symbol of 2 bits: code 00. The bits 11 match nothing: symbol 0,
        // and both bits are used.
        {"incomplete, a code that matches nothing", {0, 0x01}, 0b11, 2, 0},
        // Three symbols of 1 bit: the codes wrap to 0, 1, 0 and the first
        // entry wins, so symbol 2 cannot be reached.
        {"oversubscribed, 0", {0, 0x20}, 0b0, 1, 0},
        {"oversubscribed, 1", {0, 0x20}, 0b1, 1, 1},
    };
    const Bytes literals = kfxtest::RandomBytes(300, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ImplodeWriter w(ds4K, 2, c.Description);
        w.Literals(literals);
        w.Bits().Bits(0, 1);
        w.LowDistance(10);
        w.Bits().Code(c.Code, c.CodeBits);
        w.Length(4);
        w.Literal('!');
        Bytes expected = literals;
        kfxtest::AppendMatch(expected, (c.Symbol << 6 | 9) + 1, 4);
        expected.push_back('!');
        const auto o =
            RunLegacy(kfxtest::Implode(ds4K, 2), w.Finish(), static_cast<int64_t>(expected.size()));
        EXPECT_EQ(o.Error, "");
        EXPECT_TRUE(o.Output == expected);
    }
}

TEST(UnImplode, StopsAtTheDeclaredSizeAndFailsAMatchPastIt) {
    ImplodeWriter w(ds4K, 2);
    w.Literals(Text("abcd")).Match(4, 8);
    const Bytes stream = w.Finish();
    const auto stop = RunLegacy(kfxtest::Implode(ds4K, 2), stream, 3);
    EXPECT_EQ(stop.Error, "");
    EXPECT_EQ(stop.Output, Text("abc"));
    const auto past = RunLegacy(kfxtest::Implode(ds4K, 2), stream, 10);
    EXPECT_EQ(past.Error, "EAbZipSizeMismatch");
    EXPECT_EQ(past.Output, Text("abcdabcdab"));
}

TEST(UnImplode, RefusesATreeDescribingMoreSymbolsThanItHas) {
    struct Case {
        const char* Name;
        uint8_t Trees;
        Bytes Stream;
    };
    // Runs of 16 symbols of 8 bits (0xF7) or of 6 bits (0xF5).
    Bytes literals17 = {16};
    literals17.insert(literals17.end(), 17, 0xF7);
    const Case cases[] = {
        {"272 literals", 3, literals17},
        {"65 lengths", 2, {4, 0xF5, 0xF5, 0xF5, 0xF5, 0x05}},
        {"a run past the 64 distances",
         2,
         {3, 0xF5, 0xF5, 0xF5, 0xF5, 4, 0xF5, 0xF5, 0xF5, 0xE5, 0x15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto o = RunLegacy(kfxtest::Implode(ds4K, c.Trees), c.Stream);
        EXPECT_EQ(o.Error, "EAbZipBadCRC");
        EXPECT_TRUE(o.Output.empty());
    }
}
