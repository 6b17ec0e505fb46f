/*
 * Checks the POSIX versions of DOS-style file helpers: mode and attribute bits, packed DOS dates
 * and file times, wildcard search under an attribute mask, path splitting, temporary files, free
 * space, case folding, Format, the command line and SameFile. TempDir's Path ends with a
 * delimiter, as the ExtractFilePath and GetTempDir checks show.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"

using kfxtest::TempDir;

TEST(Attributes, ModeMapsToDosBits) {
    struct Case {
        mode_t Mode;
        const char* Name;
        uint32_t Attr;
    };
    // Regular files get faArchive and directories get faDirectory. A mode with no write bits adds
    // faReadOnly, and a leading dot adds faHidden. Any other kind of file gets only faSysFile.
    const Case cases[] = {
        {S_IFREG | 0644, "a.txt", faArchive},
        {S_IFREG | 0444, "ro.txt", faArchive | faReadOnly},
        {S_IFREG | 0644, ".hidden", faArchive | faHidden},
        {S_IFDIR | 0755, "dir", faDirectory},
        {S_IFDIR | 0555, ".git", faDirectory | faReadOnly | faHidden},
        {S_IFIFO | 0644, "fifo", faSysFile},
        {S_IFSOCK | 0755, "sock", faSysFile},
        {S_IFCHR | 0666, "tty", faSysFile},
    };
    for (const auto& c : cases) EXPECT_EQ(ModeToAttr(c.Mode, c.Name), c.Attr) << c.Name;
}

TEST(Attributes, ArchivedAttributesGivePermissionBitsOnly) {
    struct Case {
        uint32_t Attr;
        mode_t Current;
        mode_t Expected;
    };
    // The high 16 bits carry a full st_mode, and only its 0777 part is applied, so setuid, setgid
    // and sticky are dropped. When the high half is empty, faReadOnly strips the write bits from
    // Current (0664 to 0444), and plain faArchive leaves Current as it is.
    const Case cases[] = {
        {(S_IFREG | 0755u) << 16 | faArchive, 0644, 0755},
        {(S_IFREG | 04755u) << 16, 0644, 0755},  // setuid dropped
        {(S_IFREG | 02755u) << 16, 0644, 0755},  // setgid dropped
        {(S_IFDIR | 01777u) << 16, 0755, 0777},  // sticky dropped
        {faReadOnly, 0664, 0444},                // DOS read-only clears the write bits
        {faArchive, 0640, 0640},                 // nothing to apply
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AttrToMode(c.Attr, c.Current), c.Expected) << std::hex << c.Attr;
    }
}

TEST(Attributes, FileGetAttrCarriesTheModeInTheHighHalf) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "f", "x");
    ::chmod((dir / "f").c_str(), 0640);
    const int64_t attr = FileGetAttr(dir / "f");
    // The mode sits above bit 16 and the DOS bits sit in the low byte. A missing file gives -1,
    // and setting 04700 leaves 0700.
    EXPECT_EQ((attr >> 16) & 07777, 0640);
    EXPECT_EQ(attr & 0xFF, faArchive);
    EXPECT_EQ(FileGetAttr(dir / "missing"), -1);
    EXPECT_EQ(FileSetAttr(dir / "f", (S_IFREG | 04700u) << 16), 0);
    struct stat st {};
    ::stat((dir / "f").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(DosDate, PacksAndUnpacksCalendarValues) {
    const TDateTime dt{2024, 2, 29, 13, 45, 58};
    const uint32_t packed = DateTimeToFileDate(dt);
    // The date word holds years since 1980 from bit 9, the month from bit 5, and the day. The time
    // word holds the hour from bit 11, the minute from bit 5, and the seconds halved, so 58 / 2 =
    // 29.
    EXPECT_EQ(packed >> 16, (44u << 9) | (2u << 5) | 29u);
    EXPECT_EQ(packed & 0xFFFF, (13u << 11) | (45u << 5) | 29u);
    EXPECT_EQ(FileDateToDateTime(packed), dt);
    // Odd seconds round down to the two-second grid.
    EXPECT_EQ(FileDateToDateTime(DateTimeToFileDate({2024, 2, 29, 13, 45, 59})).Second, 58);
}

TEST(DosDate, DatesOutsideTheRangeAreClamped) {
    EXPECT_EQ(FileDateToDateTime(DateTimeToFileDate({1970, 6, 1, 12, 0, 0})),
              (TDateTime{1980, 1, 1, 0, 0, 0}));
    EXPECT_EQ(FileDateToDateTime(DateTimeToFileDate({2200, 6, 1, 12, 0, 0})),
              (TDateTime{2107, 12, 31, 23, 59, 58}));
}

// The packing at the edges of the range the words can hold, and the clamping
// of calendar values outside it; Back is what the packed value unpacks to.
TEST(DosDate, PackingTable) {
    struct Case {
        const char* Name;
        TDateTime Calendar;
        uint32_t Packed;
        TDateTime Back;
    };
    // For the first value, the date word is 1 << 5 | 1 = 0x21 and the time word is 0. For the
    // last, 127 << 9 | 12 << 5 | 31 = 0xFF9F and 23 << 11 | 59 << 5 | 29 = 0xBF7D, so year 127
    // after 1980 is the end of the range.
    const Case cases[] = {
        {"first representable", {1980, 1, 1, 0, 0, 0}, 0x00210000, {1980, 1, 1, 0, 0, 0}},
        {"last representable", {2107, 12, 31, 23, 59, 58}, 0xFF9FBF7D, {2107, 12, 31, 23, 59, 58}},
        {"an ordinary noon", {2000, 6, 15, 12, 30, 0}, 0x28CF63C0, {2000, 6, 15, 12, 30, 0}},
        {"odd second down", {2024, 2, 29, 13, 45, 59}, 0x585D6DBD, {2024, 2, 29, 13, 45, 58}},
        {"a second before 1980", {1979, 12, 31, 23, 59, 59}, 0x00210000, {1980, 1, 1, 0, 0, 0}},
        {"the Unix epoch", {1970, 1, 1, 0, 0, 0}, 0x00210000, {1980, 1, 1, 0, 0, 0}},
        {"just after 2107", {2108, 1, 1, 0, 0, 0}, 0xFF9FBF7D, {2107, 12, 31, 23, 59, 58}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeToFileDate(c.Calendar), c.Packed) << c.Name;
        EXPECT_EQ(FileDateToDateTime(c.Packed), c.Back) << c.Name;
    }
}

TEST(DosDate, FileTimesRoundTripThroughTheFileSystem) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "f", "x");
    const uint32_t when = DateTimeToFileDate({2001, 9, 8, 7, 6, 4});
    // An even second survives packing, so FileAge must return exactly the packed value.
    ASSERT_EQ(FileSetDate(dir / "f", when), 0);
    EXPECT_EQ(FileAge(dir / "f"), int64_t{when});
    EXPECT_EQ(FileAge(dir / "missing"), -1);
}

TEST(DosDate, TimeAndDateTextsUseFixedFormats) {
    const TDateTime dt{2003, 4, 5, 6, 7, 8};
    // Every field is zero-padded to two digits, and the date reads day, month, year with dots.
    EXPECT_EQ(TimeToStr(dt), "06:07:08");
    EXPECT_EQ(DateToStr(dt), "05.04.2003");
}

namespace {
// Collects names until FindFirst or FindNext returns nonzero, then closes the search and sorts,
// since the file system gives no order.
std::vector<std::string> Search(const std::string& Pattern, uint32_t Attr) {
    std::vector<std::string> found;
    TSearchRec sr;
    for (int r = FindFirst(Pattern, Attr, sr); r == 0; r = FindNext(sr)) found.push_back(sr.Name);
    FindClose(sr);
    std::sort(found.begin(), found.end());
    return found;
}
}  // namespace

TEST(Search, AttributeMaskAdmitsHiddenSystemAndDirectoryEntriesOnlyWhenNamed) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "a.txt", "1");
    kfxtest::WriteFileText(dir / "B.TXT", "22");
    kfxtest::WriteFileText(dir / ".hidden.txt", "3");
    ::mkdir((dir / "sub.txt").c_str(), 0755);
    ::mkfifo((dir / "pipe.txt").c_str(), 0644);
    ::symlink("a.txt", (dir / "link.txt").c_str());
    ::symlink("nowhere", (dir / "dangling.txt").c_str());

    using V = std::vector<std::string>;
    // Mask 0 admits only regular files and links to them. Hidden, directory and FIFO entries each
    // need their own bit, and the dangling link matches no search.
    EXPECT_EQ(Search(dir / "*.txt", 0), (V{"a.txt", "link.txt"}));
    EXPECT_EQ(Search(dir / "*", faHidden), (V{".hidden.txt", "B.TXT", "a.txt", "link.txt"}));
    EXPECT_EQ(Search(dir / "*.txt", faDirectory), (V{"a.txt", "link.txt", "sub.txt"}));
    EXPECT_EQ(Search(dir / "*.txt", faSysFile), (V{"a.txt", "link.txt", "pipe.txt"}));
    EXPECT_EQ(Search(dir / "?.TXT", 0), (V{"B.TXT"})) << "matching is case-sensitive";

    TSearchRec sr;
    ASSERT_EQ(FindFirst(dir / "B.TXT", 0, sr), 0);
    EXPECT_EQ(sr.Size, 2);
    EXPECT_EQ(sr.Attr, faArchive);
    // Once the matches run out, FindNext returns ENOENT. No match at all, or a missing directory,
    // makes FindFirst return nonzero.
    EXPECT_EQ(FindNext(sr), ENOENT);
    EXPECT_NE(FindFirst(dir / "nothing*", 0, sr), 0);
    EXPECT_NE(FindFirst(dir / "nodir/*", 0, sr), 0);
}

TEST(Paths, SplittingAndExpanding) {
    // ExtractFilePath keeps the trailing delimiter. ExtractFileExt looks only at the last name and
    // its last dot, so the dot in the directory "a.d" is ignored.
    EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(ExtractFilePath("c.txt"), "");
    EXPECT_EQ(ExtractFileName("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(ExtractFileExt("/a.d/b.tar.gz"), ".gz");
    EXPECT_EQ(ExtractFileExt("/a.d/b"), "");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
    // Dot components are resolved, and ".." at the root stays at the root. A trailing delimiter is
    // kept, and a relative name is placed under the current directory.
    EXPECT_EQ(ExpandFileName("/a/./b/../c"), "/a/c");
    EXPECT_EQ(ExpandFileName("/a/b/"), "/a/b/");
    EXPECT_EQ(ExpandFileName("/../.."), "/");
    EXPECT_EQ(ExpandFileName("x"), IncludeTrailingPathDelimiter(GetCurrentDir()) + "x");
}

TEST(TempFiles, CreateUniqueEmptyFilesWithThePrefix) {
    TempDir dir;
    // Each call creates a new, empty file whose name starts with the prefix; a missing directory
    // throws EInOutError.
    const std::string a = CreateTempFileName(dir.Path(), "VMS");
    const std::string b = CreateTempFileName(dir.Path(), "VMS");
    EXPECT_NE(a, b);
    EXPECT_EQ(ExtractFilePath(a), dir.Path());
    EXPECT_EQ(ExtractFileName(a).rfind("VMS", 0), 0u);
    EXPECT_EQ(FileSize(a), 0);
    EXPECT_THROW(CreateTempFileName(dir / "missing", "VMS"), EInOutError);
}

TEST(TempFiles, TempDirFollowsTmpdirWhenItNamesADirectory) {
    TempDir dir;
    // The old value is saved here and restored at the end, because the environment is shared by
    // every test in the process.
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
    EXPECT_EQ(GetTempDir(), dir.Path());
    ::setenv("TMPDIR", (dir / "missing").c_str(), 1);
    // A TMPDIR that names no directory is ignored, and "/tmp/" is returned instead.
    EXPECT_EQ(GetTempDir(), "/tmp/");
    if (old != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST(Drives, FreeSpaceIsNeverUnderstated) {
    EXPECT_GT(DiskFree("/tmp"), 0);
    // An unknown path reports INT64_MAX rather than 0.
    EXPECT_EQ(DiskFree("/no/such/place"), INT64_MAX);
}

TEST(Text, CaseFoldingTouchesAsciiLettersOnly) {
    // Only ASCII letters change; the two non-ASCII bytes stay as they are. SameText ignores case
    // but not length.
    EXPECT_EQ(UpperCase("abc-\xC3\xA4z"), "ABC-\xC3\xA4Z");
    EXPECT_TRUE(SameText("Read.ME", "rEAD.me"));
    EXPECT_FALSE(SameText("a", "ab"));
}

TEST(Text, FormatFillsDirectivesInOrder) {
    struct Case {
        std::string Fmt;
        std::vector<TVarRec> Args;
        std::string Expected;
    };
    // %.2d pads 7 to 07, %2.0f rounds 57.4 to 57, %% gives one percent sign, a width right-aligns,
    // "-" left-aligns, and %x gives upper-case hex. A directive with no argument, or with an
    // argument of the wrong type, stays in the text as written, and so does a lone trailing %.
    const Case cases[] = {
        {"BBS: request to read too many bytes [%d]",
         {int64_t{70000}},
         "BBS: request to read too many bytes [70000]"},
        {"%d bytes from %s", {int64_t{4096}, std::string("VMS1")}, "4096 bytes from VMS1"},
        {"%.2d", {int64_t{7}}, "07"},
        {"Ratio: %2.0f%%", {57.4}, "Ratio: 57%"},
        {"%5s|%-3d|", {std::string("ab"), int64_t{1}}, "   ab|1  |"},
        {"%x", {int64_t{255}}, "FF"},
        {"missing %d and %s", {int64_t{1}}, "missing 1 and %s"},
        {"wrong type %d", {std::string("x")}, "wrong type %d"},
        {"trailing %", {}, "trailing %"},
    };
    for (const auto& c : cases) {
        std::string got;
        // Format takes a braced list, so each argument count needs its own call.
        switch (c.Args.size()) {
            case 0:
                got = Format(c.Fmt, {});
                break;
            case 1:
                got = Format(c.Fmt, {c.Args[0]});
                break;
            default:
                got = Format(c.Fmt, {c.Args[0], c.Args[1]});
                break;
        }
        EXPECT_EQ(got, c.Expected) << c.Fmt;
    }
}

TEST(Process, ParametersAreThoseGiven) {
    std::string a0 = "kofferix", a1 = "-c", a2 = "dir/";
    char* argv[] = {a0.data(), a1.data(), a2.data()};
    SetCommandLine(3, argv);
    // The program name is not counted: 3 entries give 2 parameters, and an index past them gives
    // empty text.
    EXPECT_EQ(ParamCount(), 2);
    EXPECT_EQ(ParamStr(1), "-c");
    EXPECT_EQ(ParamStr(3), "");
    EXPECT_FALSE(ParamStr(0).empty());
}

TEST(Paths, SameFileFollowsLinksAndDotComponents) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "a", "x");
    kfxtest::WriteFileText(dir / "b", "x");
    ::symlink("a", (dir / "l").c_str());
    // Links and dot components lead to the same file. Another file with equal contents does not
    // count, and neither does a missing file.
    EXPECT_TRUE(SameFile(dir / "a", dir / "./a"));
    EXPECT_TRUE(SameFile(dir / "a", dir / "l"));
    EXPECT_FALSE(SameFile(dir / "a", dir / "b"));
    EXPECT_FALSE(SameFile(dir / "a", dir / "missing"));
}
