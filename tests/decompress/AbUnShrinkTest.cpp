// Unshrink on streams assembled code by code: string building, the code not
// yet defined, code growth, partial clearing, the end of the input, and the
// limits of malformed data. Real archives are in LegacyFixturesTest.cpp.
#include <gtest/gtest.h>

#include <string>

#include "decompress/LegacyTestSupport.h"

using kfxtest::Bytes;
using kfxtest::RunLegacy;
using kfxtest::ShrinkWriter;

namespace {

Bytes Text(const std::string& S) { return {S.begin(), S.end()}; }

struct ShrinkCase {
    const char* Name;
    Bytes Stream;
    std::string Output;
    std::string Error;
};

}  // namespace

TEST(UnShrink, DecodesCodeSequences) {
    const ShrinkCase cases[] = {
        {"empty input", {}, "", ""},
        {"a code cut by the end of the input is no code",
         // 'a' and 'b' take 18 bits; the 6 spare bits of the third byte end it.
         ShrinkWriter().Codes({'a', 'b'}).Finish(), "ab", ""},
        {"each code defines previous string + first byte",
         // 257 = "ab", 258 = "ba".
         ShrinkWriter().Codes({'a', 'b', 257, 258}).Finish(), "ababba", ""},
        {"a code not yet defined is the previous string + its first byte",
         // After 'a', 'b' the next code to be defined is 258; sent at once it
         // means "b" + "b".
         ShrinkWriter().Codes({'a', 'b', 258}).Finish(), "abbb", ""},
        {"undefined code right after the first", ShrinkWriter().Codes({'a', 257, 258}).Finish(),
         "aaaaaa", ""},
        {"codes grow to 10 bits", ShrinkWriter().Codes({'a'}).Grow().Codes({'b', 257}).Finish(),
         "abab", ""},
        {"other control sub-codes are ignored",
         ShrinkWriter().Codes({'a', 256, 3, 'b', 256, 0, 257}).Finish(), "abab", ""},
        {"codes grow to 13 bits",
         ShrinkWriter().Codes({'x'}).Grow().Grow().Grow().Grow().Codes({'y', 257}).Finish(), "xyxy",
         ""},
        {"a 14th bit is refused",
         ShrinkWriter().Codes({'x'}).Grow().Grow().Grow().Grow().Code(256).Code(1).Finish(), "x",
         "EAbZipBadCRC"},
        {"a string longer than the stack is refused",
         // A first code above 255 appends its low byte and becomes the previous
         // code; the free code 301 then refers to it, and it to itself.
         ShrinkWriter().Codes({300, 301}).Finish(), ",", "EAbZipBadCRC"},
    };
    for (const ShrinkCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto o = RunLegacy(kfxtest::Shrink(), c.Stream);
        EXPECT_EQ(std::string(o.Output.begin(), o.Output.end()), c.Output);
        EXPECT_EQ(o.Error, c.Error);
    }
}

TEST(UnShrink, PartialClearingFreesLeavesAndReusesTheirCodes) {
    // 257 = "ab", 258 = "ba", 259 = "aba" (built on 257). Clearing frees the
    // leaves 258 and 259 and keeps 257; 258 is the next code defined, as
    // 257's string plus 'a'.
    const Bytes stream =
        ShrinkWriter().Codes({'a', 'b', 257, 257}).PartialClear().Codes({257, 258}).Finish();
    const auto o = RunLegacy(kfxtest::Shrink(), stream);
    EXPECT_EQ(o.Error, "");
    EXPECT_EQ(o.Output, Text("ababab"
                             "ab"
                             "aba"));
}

TEST(UnShrink, ClearingLooksOnlyBelowTheNextFreeCode) {
    // 257 = "ab", 258 = "bc", 259 = "cb", 260 = "bcb" (built on 258). The
    // first clearing keeps only 258, and the next free code is 257; the
    // second runs over no code at all, so 258, a leaf by now, stays.
    const Bytes stream = ShrinkWriter()
                             .Codes({'a', 'b', 'c', 258, 258})
                             .PartialClear()
                             .PartialClear()
                             .Codes({258, 257})
                             .Finish();
    const auto o = RunLegacy(kfxtest::Shrink(), stream);
    EXPECT_EQ(o.Error, "");
    // 258 defines 257 = "bc" + 'b'.
    EXPECT_EQ(o.Output, Text("abcbcbc"
                             "bc"
                             "bcb"));
}

TEST(UnShrink, OutputPastTheDeclaredSizeFailsAfterExactlyThatMuch) {
    const Bytes stream = ShrinkWriter().Codes({'a', 'b', 257, 258}).Finish();  // "ababba"
    const auto o = RunLegacy(kfxtest::Shrink(), stream, 4);
    EXPECT_EQ(o.Error, "EAbZipSizeMismatch");
    EXPECT_EQ(o.Output, Text("abab"));
    EXPECT_EQ(RunLegacy(kfxtest::Shrink(), stream, 6).Error, "") << "exactly the size is fine";
}

TEST(UnShrink, InputShorterThanDeclaredFailsWithReadError) {
    const Bytes stream = ShrinkWriter().Codes({'a', 'b', 257}).Finish();
    const auto o = RunLegacy(kfxtest::Shrink(), stream, -1, stream.size() + 1);
    EXPECT_EQ(o.Error, "EAbReadError");
    EXPECT_EQ(o.Output, Text("abab")) << "what was decoded before is handed on";
}
