/*
 * Checks conversion between CP437 bytes and UTF-8 in both directions, UTF-8 validation, and UTF-16
 * to UTF-8 conversion, including what each does with input it cannot map.
 */
#include <gtest/gtest.h>

#include "platform/CodePage.h"

TEST(CodePage, EveryCp437ByteRoundTripsThroughUtf8) {
    std::string all;
    // Byte 0 is left out; every other byte must come back unchanged after the trip to UTF-8 and
    // back.
    for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
    const std::string utf8 = OemToAnsi(all);
    EXPECT_TRUE(IsValidUtf8(utf8));
    EXPECT_EQ(AnsiToOem(utf8), all);
}

TEST(CodePage, KnownCharacters) {
    EXPECT_EQ(OemToAnsi("\x81\x94\x84\xE1"), "\xC3\xBC\xC3\xB6\xC3\xA4\xC3\x9F");  // üöäß
    EXPECT_EQ(OemToAnsi("plain/ascii.txt"), "plain/ascii.txt");
    EXPECT_EQ(AnsiToOem("\xE2\x82\xAC"), "?") << "the euro sign has no CP437 code";
    EXPECT_EQ(AnsiToOem("a\xFF"
                        "b\xC3"),
              "a?b?")
        << "malformed UTF-8 becomes ?";
}

TEST(CodePage, Utf8Validation) {
    struct Case {
        const char* Text;
        bool Valid;
    };
    const Case cases[] = {
        {"", true},
        {"na\xC3\xAFve", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xE2\x82", false},          // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.Text), c.Valid) << c.Text;
    EXPECT_TRUE(IsAscii("abc"));
    EXPECT_FALSE(IsAscii("\xC3\xA4"));
}

TEST(CodePage, Utf16SurrogatePairsJoinAndLoneOnesAreReplaced) {
    // 0xD83D and 0xDE00 form a pair and give one four-byte sequence; the lone 0xDC00 gives three
    // replacement bytes.
    const char16_t pair[] = {u'a', 0xD83D, 0xDE00, 0xDC00, u'b'};
    EXPECT_EQ(Utf16ToUtf8(pair, 5),
              "a\xF0\x9F\x98\x80\xEF\xBF\xBD"
              "b");
}
