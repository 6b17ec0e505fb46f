/*
 * Checks the id-to-text string tables: the built-in archive table and LumResStrings, lookups cut
 * to fit a caller's buffer, and tables that MakeTable builds and RegisterResource adds at run
 * time. Unknown ids read as empty text unless FailOnMissing is set. A bad or absent table throws
 * ELumStringResourceError, and so does a lookup on a reader that has no table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "errors/AbSrMgr.h"

namespace {

// Builds a STR0 table in memory, as the build does from a text source.
std::vector<uint8_t> MakeTable(const std::vector<std::pair<int32_t, std::u16string>>& Entries) {
    // Layout: the signature, a little-endian entry count, one 12-byte index entry per string (id,
    // byte offset, length in UTF-16 units), then the texts as UTF-16LE. For {1,"ok"},{2,"bad"} the
    // texts start at 8 + 24 = 32, and the second starts at 32 + 4 = 36.
    std::vector<uint8_t> t = {'S', 'T', 'R', '0'};
    const auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) t.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(static_cast<uint32_t>(Entries.size()));
    uint32_t offset = 8 + 12 * static_cast<uint32_t>(Entries.size());
    for (const auto& [id, text] : Entries) {
        put(static_cast<uint32_t>(id));
        put(offset);
        put(static_cast<uint32_t>(text.size()));
        offset += 2 * static_cast<uint32_t>(text.size());
    }
    for (const auto& e : Entries) {
        for (char16_t u : e.second) {
            t.push_back(static_cast<uint8_t>(u));
            t.push_back(static_cast<uint8_t>(u >> 8));
        }
    }
    return t;
}

// Returns the message of the ELumStringResourceError that F throws, or "(no error)" when F returns
// normally; any other exception passes through.
std::string ErrorOf(const std::function<void()>& F) {
    try {
        F();
    } catch (const ELumStringResourceError& e) {
        return e.GetMessage();
    }
    return "(no error)";
}

}  // namespace

TEST(StringResource, ArchiveTableHasEveryIdAndOnlyThose) {
    std::set<int32_t> expected;
    const std::pair<int, int> ranges[] = {{1, 34},    {40, 43},   {50, 64},   {80, 84},
                                          {90, 95},   {100, 142}, {150, 155}, {200, 206},
                                          {250, 264}, {290, 291}, {310, 316}};
    for (const auto& [lo, hi] : ranges) {
        for (int id = lo; id <= hi; ++id) expected.insert(id);
    }
    // Scanning past both ends of the ranges proves that every id outside them reads as empty, not
    // only that the listed ids read as text.
    for (int32_t id = -5; id <= 400; ++id) {
        EXPECT_EQ(!AbStrRes().GetString(id).empty(), expected.count(id) == 1) << id;
    }
    for (int32_t id = 1; id <= 5; ++id) EXPECT_FALSE(LumResStrings().GetString(id).empty()) << id;
    EXPECT_EQ(LumResStrings().GetString(6), "");
}

TEST(StringResource, LookupsOfKnownIds) {
    struct Case {
        int32_t Id;
        const char* Text;
    };
    // Ids 35, 0 and 317 lie just outside the ranges and read as empty text without throwing.
    const Case cases[] = {
        {23, "Failed CRC Check"},
        {1, "Cannot extract file - newer version required"},
        {316, " logging "},
        {310, " added "},
        {100, "Version %s"},
        {116, "Compression Ratio: %2.0f%%"},
        {134, "*.zip"},
        {291, "MSZip"},
        {35, ""},
        {0, ""},
        {317, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(AbStrRes().GetString(c.Id), c.Text) << c.Id;
}

TEST(StringResource, BufferedLookupsCutToFit) {
    char16_t wide[5];
    // Buffer sizes count the terminator: 5 units give "Fail", 10 bytes give the 9 bytes of "Failed
    // CR", and 1 byte holds only the zero.
    AbStrRes().GetWideChar(23, wide, 5);
    EXPECT_EQ(std::u16string(wide), u"Fail");
    AbStrRes().GetWideChar(35, wide, 5);
    EXPECT_EQ(wide[0], u'\0');

    char narrow[10];
    AbStrRes().GetAsciiZ(23, narrow, 10);
    EXPECT_STREQ(narrow, "Failed CR");
    AbStrRes().GetAsciiZ(310, narrow, 10);
    EXPECT_STREQ(narrow, " added ");
    AbStrRes().GetAsciiZ(35, narrow, 10);
    EXPECT_STREQ(narrow, "");
    char one[1] = {'x'};
    AbStrRes().GetAsciiZ(23, one, 1);
    EXPECT_EQ(one[0], '\0');
}

TEST(StringResource, AsciiZNeverSplitsACharacter) {
    static const auto table = MakeTable({{7, u"ab\u00e4c"}});  // ä takes two UTF-8 bytes
    RegisterResource("TEST_UTF8", table.data(), table.size());
    TAbStringResource res(HInstance, "TEST_UTF8");
    char buf[4];
    // Four bytes leave room for three plus the zero. "ab" and both bytes of the next character
    // would need four, so the copy stops before that character. GetString still returns the whole
    // text as UTF-8.
    res.GetAsciiZ(7, buf, 4);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(res.GetString(7),
              "ab\xC3\xA4"
              "c");
}

TEST(StringResource, ReaderFailuresCarryTheirOwnTexts) {
    static const std::vector<uint8_t> notStr0 = {'S', 'T', 'R', '1', 0, 0, 0, 0};
    RegisterResource("TEST_BAD_SIGNATURE", notStr0.data(), notStr0.size());
    // The count claims 200 entries, but the data ends right after it, so the index would run past
    // the table.
    static const std::vector<uint8_t> shortIndex = {'S', 'T', 'R', '0', 200, 0, 0, 0};
    RegisterResource("TEST_SHORT_INDEX", shortIndex.data(), shortIndex.size());

    EXPECT_EQ(ErrorOf([] { TAbStringResource r(HInstance, "TEST_BAD_SIGNATURE"); }),
              "Invalid string resource");
    EXPECT_EQ(ErrorOf([] { TAbStringResource r(HInstance, "TEST_SHORT_INDEX"); }),
              "Invalid string resource");
    EXPECT_EQ(ErrorOf([] { TAbStringResource r(HInstance, "NO_SUCH_TABLE"); }),
              "String resource not found: NO_SUCH_TABLE");

    // An empty name gives a reader with no table. It constructs without error, but every lookup
    // throws until ChangeResource gives it a table.
    TAbStringResource closed(HInstance, "");
    EXPECT_EQ(ErrorOf([&] { closed.GetString(23); }), "Cannot lock resource");
    closed.ChangeResource(HInstance, AB_STRINGS_ENGLISH);
    EXPECT_EQ(closed.GetString(23), "Failed CRC Check");
    closed.ChangeResource(HInstance, "");
    EXPECT_EQ(ErrorOf([&] { closed.GetString(23); }), "Cannot lock resource");

    TAbStringResource strict(HInstance, AB_STRINGS_ENGLISH);
    strict.FailOnMissing = true;
    EXPECT_EQ(ErrorOf([&] { strict.GetString(35); }), "String not found: 35");
    EXPECT_EQ(strict.GetString(23), "Failed CRC Check");
}

TEST(StringResource, EntriesPointingOutsideTheTableReadAsMissing) {
    auto table = MakeTable({{1, u"ok"}, {2, u"bad"}});
    // Entry 2's length now runs far past the end of the table.
    table[8 + 12 + 8] = 0xFF;
    table[8 + 12 + 9] = 0xFF;
    // Static, so the bytes given to RegisterResource stay alive after the test returns.
    static const auto damaged = table;
    RegisterResource("TEST_DAMAGED", damaged.data(), damaged.size());
    TAbStringResource res(HInstance, "TEST_DAMAGED");
    EXPECT_EQ(res.GetString(1), "ok");
    EXPECT_EQ(res.GetString(2), "");
    char16_t wide[8];
    res.GetWideChar(2, wide, 8);
    EXPECT_EQ(wide[0], u'\0');
}
