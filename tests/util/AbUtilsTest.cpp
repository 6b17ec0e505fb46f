/*
 * Tests the archive utility layer. CRC-32 kernels are checked against a byte-wise reference and
 * zlib. Helpers for bits, numbers, wildcard matching, path parsing and file naming are checked on
 * case tables, and the matcher also against a slow recursive oracle. Recursive file search runs
 * over a fixture tree in a temporary directory. Directory and temp-file creation and the pad
 * lock's nesting are checked too. Tests that change the current directory restore it before their
 * expectations run, so a failure cannot leave later tests in a deleted directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <typeinfo>

#include "errors/AbExcept.h"
#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"
#include "util/AbCrcKernels.h"
#include "util/AbUtils.h"

namespace fs = std::filesystem;
using kfxtest::TempDir;

namespace {

// ---------------------------------------------------------------- CRC-32

uint32_t ByteWise(uint32_t Crc, const uint8_t* P, size_t N) {
    // Reference step: feeds one byte at a time and neither inverts at the start nor at the end, so
    // the caller picks the start value and inverts the result itself, as the kernels' callers do.
    for (size_t i = 0; i < N; ++i) Crc = AbUpdateCRC32(P[i], Crc);
    return Crc;
}

// zlib's crc32 started from 0 returns the finished CRC, already inverted, so the running values
// below are compared to it through ~.
uint32_t ZlibCrc(const uint8_t* P, size_t N) {
    return static_cast<uint32_t>(crc32(0, P, static_cast<uInt>(N)));
}

// Entry 128 has only bit 7 set; seven right shifts move it to bit 0 with no XOR, and the eighth
// shift XORs in the reflected polynomial, so the entry equals the polynomial itself.
TEST(AbCrc, TableHoldsTheRemaindersOfTheReflectedPolynomial) {
    EXPECT_EQ(AbCrc32Table[0], 0u);
    EXPECT_EQ(AbCrc32Table[1], 0x77073096u);
    EXPECT_EQ(AbCrc32Table[128], 0xEDB88320u);
    EXPECT_EQ(AbCrc32Table[255], 0x2D02EF8Du);
}

// The finished CRC of no bytes is the start value 0xFFFFFFFF inverted, which is 0; a null pointer
// with zero length must not be read.
TEST(AbCrc, NoBytesGiveZeroAndLeaveTheRunningValue) {
    EXPECT_EQ(Crc32Of(nullptr, 0), 0u);
    uint32_t crc = 0x12345678u;
    AbUpdateCRC(crc, nullptr, 0);
    EXPECT_EQ(crc, 0x12345678u);
}

// Crc32Of returns the finished value while AbUpdateCRC leaves the running value, hence the ~ on
// the second result.
TEST(AbCrc, CheckValueOfTheDigitString) {
    const std::string s = "123456789";
    EXPECT_EQ(Crc32Of(s.data(), s.size()), 0xCBF43926u);
    uint32_t crc = 0xFFFFFFFFu;
    AbUpdateCRC(crc, s.data(), static_cast<uint32_t>(s.size()));
    EXPECT_EQ(~crc, 0xCBF43926u);
}

// Every kernel, on every length up to 300 and every start offset within 16
// bytes, agrees with the byte-wise step and with zlib. Each case reads from a
// buffer that ends exactly where the data ends, so an over-read shows up
// under AddressSanitizer.
TEST(AbCrc, KernelsMatchByteStepAndZlibOnShortUnalignedBuffers) {
    // 316 bytes cover the largest offset, 15, plus the largest length, 300.
    const std::vector<uint8_t> data = kfxtest::RandomBytes(16 + 300, 7);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t len = 0; len <= 300; ++len) {
            // A fresh vector of exactly offset + len bytes, so its heap block ends where the data
            // ends.
            const std::vector<uint8_t> exact(data.begin(),
                                             data.begin() + static_cast<ptrdiff_t>(offset + len));
            const uint8_t* p = exact.data() + offset;
            const uint32_t want = ByteWise(0xFFFFFFFFu, p, len);
            SCOPED_TRACE("offset " + std::to_string(offset) + " length " + std::to_string(len));
            // The reference is checked against zlib first; ASSERT stops at the first bad case
            // instead of reporting thousands.
            ASSERT_EQ(~want, ZlibCrc(p, len));
            uint32_t crc = 0xFFFFFFFFu;
            AbUpdateCRC(crc, p, static_cast<uint32_t>(len));
            ASSERT_EQ(crc, want);
            ASSERT_EQ(kfx::crc::UpdatePortable(0xFFFFFFFFu, p, len), want);
            // The carry-less multiply kernel is only run where the CPU reports support; elsewhere
            // only the portable kernel is checked.
            if (kfx::crc::ClmulAvailable()) {
                ASSERT_EQ(kfx::crc::UpdateClmul(0xFFFFFFFFu, p, len), want);
            }
        }
    }
}

// A running value that is not the start value must be carried through too
// (chunked callers continue from the last chunk's value).
TEST(AbCrc, KernelsContinueFromAnyRunningValue) {
    const std::vector<uint8_t> data = kfxtest::RandomBytes(1000, 8);
    // Start values include zero, a single low bit, the top bit alone and a mixed pattern; lengths
    // sit just below, at and above 16 and 128.
    for (uint32_t start : {0u, 1u, 0x80000000u, 0xDEADBEEFu}) {
        for (size_t len : {1u, 15u, 16u, 64u, 127u, 128u, 129u, 1000u}) {
            const uint32_t want = ByteWise(start, data.data(), len);
            uint32_t crc = start;
            AbUpdateCRC(crc, data.data(), static_cast<uint32_t>(len));
            EXPECT_EQ(crc, want) << start << " " << len;
            EXPECT_EQ(kfx::crc::UpdatePortable(start, data.data(), len), want);
            if (kfx::crc::ClmulAvailable()) {
                EXPECT_EQ(kfx::crc::UpdateClmul(start, data.data(), len), want);
            }
        }
    }
}

TEST(AbCrc, LargeBuffersInAnyChunkingMatchZlib) {
    // 3 MiB plus 13 bytes, so no chunk size below divides the buffer evenly except 1 and the whole
    // size.
    const std::vector<uint8_t> data = kfxtest::RandomBytes((size_t{3} << 20) + 13, 9);
    const uint32_t want = ZlibCrc(data.data(), data.size());
    EXPECT_EQ(Crc32Of(data.data(), data.size()), want);
    EXPECT_EQ(~kfx::crc::UpdatePortable(0xFFFFFFFFu, data.data(), data.size()), want);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{65539}, data.size()}) {
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t at = 0; at < data.size(); at += chunk) {
            // The last chunk is shorter: with chunk 7 on 3,145,741 bytes, 449,391 full chunks
            // leave 4 bytes.
            const size_t n = std::min(chunk, data.size() - at);
            AbUpdateCRC(crc, data.data() + at, static_cast<uint32_t>(n));
        }
        EXPECT_EQ(~crc, want) << "chunk " << chunk;
    }
}

// ---------------------------------------------------------------- bits and numbers

TEST(AbUtils, ReverseBitsMirrorsSixteenBits) {
    // 0x1234 is 0001 0010 0011 0100; read backwards it is 0010 1100 0100 1000, which is 0x2C48.
    struct Case {
        uint16_t In, Out;
    };
    for (const Case& c : {Case{0x0001, 0x8000}, Case{0x00FF, 0xFF00}, Case{0x1234, 0x2C48},
                          Case{0xFFFF, 0xFFFF}, Case{0x0000, 0x0000}}) {
        uint16_t w = c.In;
        AbReverseBits(w);
        EXPECT_EQ(w, c.Out) << std::hex << c.In;
    }
}

TEST(AbUtils, BitReverseMirrorsTheLowLenBits) {
    struct Case {
        uint16_t Code;
        int Len;
        uint16_t Out;
    };
    // Only the low Len bits are mirrored into the low Len bits: 0b110 with Len 3 gives 0b011; for
    // 0xF0F1 with Len 8, the low byte 1111 0001 becomes 1000 1111, 0x8F.
    const Case cases[] = {
        {1, 8, 128},          {3, 8, 192},          {1, 1, 1},
        {0b110, 3, 0b011},    {0b10, 2, 0b01},      {1, 9, 256},
        {0x0001, 16, 0x8000}, {0x1234, 16, 0x2C48}, {0x1FF, 9, 0x1FF},
        {0xF0F1, 8, 0x8F},  // bits above Len are ignored
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AbdBitReverse(c.Code, c.Len), c.Out) << c.Code << " len " << c.Len;
    }
}

// AbdMax compares signed values, so -5 loses to 3; AbdMin compares unsigned, so 0xFFFFFFFF is the
// larger.
TEST(AbUtils, MaxIsSignedMinIsUnsigned) {
    EXPECT_EQ(AbdMax(-5, 3), 3);
    EXPECT_EQ(AbdMax(-5, -7), -5);
    EXPECT_EQ(AbdMin(0xFFFFFFFFu, 3u), 3u);
}

TEST(AbUtils, Percentage) {
    struct Case {
        int32_t Part, Whole;
        uint8_t Want;
    };
    // Results truncate: 1 of 3 gives 33, and 16,383,999 of 16,384,000 is 99.99 percent yet gives
    // 99. A Whole of zero or below gives 0, a negative Part gives 0, and a Part above Whole is
    // held at 100.
    const Case cases[] = {
        {50, 200, 25},
        {1, 3, 33},
        {5, 0, 0},
        {0, 0, 0},
        {7, -1, 0},
        {300, 200, 100},
        {200, 200, 100},
        {10'000'000, 20'000'000, 50},        // scaled first
        {1'000'000'000, 2'000'000'000, 50},  // Part * 100 would pass 32 bits
        {16'383'999, 16'384'000, 99},        // largest Whole that is not scaled
        {-5, 100, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AbPercentage(c.Part, c.Whole), c.Want) << c.Part << " of " << c.Whole;
    }
}

// ---------------------------------------------------------------- names and paths

// The option sets take only values of their own enumeration, though the
// enumerations' values are visible unqualified and convert to integers.
template <typename TSet, typename TValue>
constexpr bool kSetTakes = requires(TSet S, TValue V) {
    S.Contains(V);
};
// These checks run at compile time: if a set accepted an integer or the other enumeration, this
// file would stop building rather than fail when run.
static_assert(kSetTakes<TAbExtractOptions, TAbExtractOption>);
static_assert(!kSetTakes<TAbExtractOptions, TAbStoreOption>);
static_assert(!kSetTakes<TAbStoreOptions, int>);
static_assert(!std::is_constructible_v<TAbStoreOptions, std::initializer_list<TAbExtractOption>>);

// Positions are 1-based. An empty name matches only an empty pattern, even against "*". Comparison
// is case-exact, and '?' takes exactly one character.
TEST(AbUtils, PatternMatch) {
    struct Case {
        const char* Source;
        const char* Pattern;
        bool Want;
    };
    const Case cases[] = {
        {"A.TXT", "*", true},
        {"A.TXT", "*.*", true},
        {"README", "*.*", true},
        {"README", "*", true},
        {"", "*", false},
        {"", "*.*", false},
        {"", "", true},
        {"A", "", false},
        {"A.TXT", "*.TXT", true},
        {"A.TXT", "?.TXT", true},
        {"AB.TXT", "?.TXT", false},
        {"abc", "ABC", false},
        {"ABC", "A*C", true},
        {"ABC", "A*D", false},
        {"AB", "A?C", false},
        {"A.TXT.BAK", "*.TXT", false},
        {"AXXBXXC", "A*B*C", true},
        {"ABC", "AB", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AbPatternMatch(c.Source, 1, c.Pattern, 1), c.Want)
            << '"' << c.Source << "\" vs \"" << c.Pattern << '"';
    }
}

// The matcher as first written: recursive, trying every split at each "*"
// (exponential in the number of stars). Kept as the oracle of what the
// matcher must answer.
bool RecursiveMatch(const std::string& Source, size_t SourcePos, const std::string& Pattern,
                    size_t PatternPos) {
    // Positions are 1-based, and size + 1 means past the end; an empty source matches only an
    // empty pattern.
    if (Source.empty()) return Pattern.empty();
    // The two whole-name masks, given at the pattern's start, take any non-empty name, with or
    // without a dot.
    if (PatternPos == 1 && (Pattern == "*.*" || Pattern == "*")) return true;
    // An empty pattern against a non-empty name succeeds only when the name's position is already
    // past its end.
    if (Pattern.empty()) return SourcePos == Source.size() + 1;
    for (;;) {
        if (SourcePos > Source.size() && PatternPos > Pattern.size()) return true;
        if (PatternPos > Pattern.size()) return false;
        const char p = Pattern[PatternPos - 1];
        if (p == '*') {
            // A star that ends the pattern takes whatever is left, including nothing.
            if (PatternPos == Pattern.size()) return true;
            // k runs up to size + 1, so the star may also swallow the whole rest and leave the
            // remaining pattern against an exhausted source.
            for (size_t k = SourcePos; k <= Source.size() + 1; ++k) {
                if (RecursiveMatch(Source, k, Pattern, PatternPos + 1)) return true;
            }
            return false;
        }
        if (SourcePos > Source.size()) return false;
        if (p != '?' && Source[SourcePos - 1] != p) return false;
        ++SourcePos;
        ++PatternPos;
    }
}

std::string RandomText(std::mt19937& Rng, const std::string& Alphabet, size_t MaxLen) {
    // The length is drawn from 0 to MaxLen inclusive, so empty texts occur and exercise the
    // empty-source rule.
    std::string t(std::uniform_int_distribution<size_t>(0, MaxLen)(Rng), ' ');
    for (char& c : t)
        c = Alphabet[std::uniform_int_distribution<size_t>(0, Alphabet.size() - 1)(Rng)];
    return t;
}

// A small alphabet makes partial matches, and so backtracking, frequent; the
// positions also start inside the texts and just past their ends.
TEST(AbUtils, PatternMatchAgreesWithTheRecursiveMatcher) {
    // A fixed seed makes a failing case repeat on the next run of the same build.
    std::mt19937 rng(20261216);
    for (int i = 0; i < 6000; ++i) {
        const std::string source = RandomText(rng, "ab.", 9);
        // The star appears twice in the alphabet, so stars are more frequent and adjacent stars
        // occur.
        const std::string pattern = RandomText(rng, "ab.?**", 8);
        size_t sourcePos = 1, patternPos = 1;
        // Every fourth case starts at random positions, the source up to two past its last
        // character and the pattern up to just past its end.
        if (i % 4 == 3) {
            sourcePos = std::uniform_int_distribution<size_t>(1, source.size() + 2)(rng);
            patternPos = std::uniform_int_distribution<size_t>(1, pattern.size() + 1)(rng);
        }
        ASSERT_EQ(AbPatternMatch(source, sourcePos, pattern, patternPos),
                  RecursiveMatch(source, sourcePos, pattern, patternPos))
            << '"' << source << "\" at " << sourcePos << " vs \"" << pattern << "\" at "
            << patternPos;
    }
}

// Seven stars against a long name took the recursive matcher over a minute;
// only the answers are checked here (the time is the benchmark's business).
TEST(AbUtils, PatternMatchWithManyStarsOnALongName) {
    // AbFileMatch ignores case and the "dir/" part here, since the masks have no directory.
    const std::string name(120, 'a');
    EXPECT_FALSE(AbPatternMatch(name, 1, "*a*a*a*a*a*a*b", 1));
    EXPECT_TRUE(AbPatternMatch(name, 1, "*a*a*a*a*a*a*a", 1));
    EXPECT_TRUE(AbPatternMatch(name + "b", 1, "*a*a*a*a*a*a*b", 1));
    EXPECT_FALSE(AbFileMatch("dir/" + name + ".txt", "*A*A*A*A*A*A*B.TXT"));
    EXPECT_TRUE(AbFileMatch("dir/" + name + ".txt", "*A*A*A*A*A*A*.TXT"));
}

// Unlike AbPatternMatch, the comparison here ignores case in both directions.
TEST(AbUtils, FileMatchIgnoresCaseAndChecksTheMaskDirectory) {
    struct Case {
        const char* Name;
        const char* Mask;
        bool Want;
    };
    const Case cases[] = {
        {"/dir/a.txt", "*.TXT", true},  // no directory in the mask: any directory
        {"/OTHER/A.TXT", "/DIR/*.TXT", false},
        {"/DIR/A.TXT", "/dir/*.txt", true},
        {"a.txt", "DIR/*.TXT", false},
        {"x/y/A.TXT", "*/A.TXT", true},
        {"/dir/b.doc", "*.TXT", false},
        {"sub/deep/a.txt", "*", true},
        // The masks that take every name take a name without a dot too, but
        // nothing without a last part.
        {"sub/noext", "*.*", true},
        {"sub/", "*", false},
        {"sub/", "*.*", false},
        {"", "*", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AbFileMatch(c.Name, c.Mask), c.Want) << c.Name << " vs " << c.Mask;
    }
}

// The result is the 0-based index of the Nth slash; with fewer slashes it is the path's length:
// "/A/B" with N 5 gives 4, and "" gives 0.
TEST(AbUtils, FindNthSlash) {
    struct Case {
        const char* Path;
        size_t N, Want;
    };
    const Case cases[] = {{"/A/B", 1, 0}, {"/A/B", 2, 2}, {"/A/B", 5, 4},
                          {"A", 1, 1},    {"", 1, 0},     {"A/B/C/", 3, 5}};
    for (const Case& c : cases) {
        EXPECT_EQ(AbFindNthSlash(c.Path, c.N), c.Want) << c.Path << " N=" << c.N;
    }
}

// The drive always comes back empty. Every leading slash is dropped, even the two of a share name,
// while the path keeps its trailing slash. The "stale" starts show that each output is replaced,
// not appended to.
TEST(AbUtils, ParseFileNameHasNoDriveAndDropsTheRoot) {
    struct Case {
        const char* FileSpec;
        const char* Path;
        const char* Name;
    };
    const Case cases[] = {
        {"/DIR/SUB/F.TXT", "DIR/SUB/", "F.TXT"},
        {"DIR/F.TXT", "DIR/", "F.TXT"},
        {"F.TXT", "", "F.TXT"},
        {"//SRV/SHR/D/F.TXT", "SRV/SHR/D/", "F.TXT"},
        {"/DIR/", "DIR/", ""},
        {"/F.TXT", "", "F.TXT"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string drive = "stale", path = "stale", name = "stale";
        AbParseFileName(c.FileSpec, drive, path, name);
        EXPECT_EQ(drive, "") << c.FileSpec;
        EXPECT_EQ(path, c.Path) << c.FileSpec;
        EXPECT_EQ(name, c.Name) << c.FileSpec;
    }
}

// Components are appended after the existing "X". A trailing or lone slash adds nothing, while a
// doubled slash adds an empty entry.
TEST(AbUtils, ParsePathAppendsTheDirectoryNames) {
    struct Case {
        const char* Path;
        TStringList Want;
    };
    const Case cases[] = {
        {"A/B/C/", {"X", "A", "B", "C"}},
        {"A/B", {"X", "A", "B"}},
        {"A", {"X", "A"}},
        {"", {"X"}},
        {"/", {"X"}},
        {"A//B", {"X", "A", "", "B"}},
    };
    for (const Case& c : cases) {
        TStringList list = {"X"};
        AbParsePath(c.Path, list);
        EXPECT_EQ(list, c.Want) << c.Path;
    }
}

// Only "../" steps at the very start go; "..A" is a name, and "./" and inner ".." are kept.
TEST(AbUtils, StripDotsRemovesOnlyLeadingParentSteps) {
    const std::pair<std::string, std::string> cases[] = {
        {"../../A/../B", "A/../B"}, {"../", ""}, {"..A", "..A"}, {"./A", "./A"},
        {"A/../B", "A/../B"},
    };
    for (const auto& [in, want] : cases) {
        std::string name = in;
        AbStripDots(name);
        EXPECT_EQ(name, want) << in;
    }
}

// Every leading slash goes, so "//x/y" becomes "x/y" and "/" becomes empty.
TEST(AbUtils, StripDriveMakesNamesRelative) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b", "a/b"}, {"a/b", "a/b"}, {"//x/y", "x/y"}, {"/", ""}, {"f", "f"},
    };
    for (const auto& [in, want] : cases) {
        std::string name = in;
        AbStripDrive(name);
        EXPECT_EQ(name, want) << in;
    }
}

// Neither kind of slash is rewritten.
TEST(AbUtils, UnfixNameLeavesSlashes) {
    std::string name = "a/b\\c";
    AbUnfixName(name);
    EXPECT_EQ(name, "a/b\\c");
}

// The last extension becomes its first character plus Value modulo 100 in two digits: 123 gives
// "Z23", and 65535 gives "G35". With no extension, or only a dot, ".NN" is added. A dot in a
// directory name does not count as one.
TEST(AbUtils, IncFilenameNumbersTheExtension) {
    struct Case {
        const char* In;
        uint16_t Value;
        const char* Want;
    };
    const Case cases[] = {
        {"ARCHIVE.ZIP", 5, "ARCHIVE.Z05"},       {"ARCHIVE.ZIP", 123, "ARCHIVE.Z23"},
        {"ARCHIVE.ZIP", 100, "ARCHIVE.Z00"},     {"ARCHIVE", 5, "ARCHIVE.05"},
        {"ARCHIVE.", 7, "ARCHIVE.07"},           {"A.Z", 2, "A.Z02"},
        {"A.TAR.GZ", 65535, "A.TAR.G35"},        {"dir.v/ARCHIVE", 1, "dir.v/ARCHIVE.01"},
        {"/d/ARCHIVE.Z01", 2, "/d/ARCHIVE.Z02"},
    };
    for (const Case& c : cases) {
        std::string name = c.In;
        AbIncFilename(name, c.Value);
        EXPECT_EQ(name, c.Want) << c.In << " + " << c.Value;
    }
}

// An empty name stays empty, and "C:" is treated like any other name and gets a slash.
TEST(AbUtils, AddBackSlash) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"/", "/"}, {"/DIR", "/DIR/"}, {"DIR/", "DIR/"}, {"C:", "C:/"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(AbAddBackSlash(in), want) << in;
}

// A leading slash means absolute and any other forward slash relative; backslashes and drive
// letters are not separators here.
TEST(AbUtils, GetPathType) {
    const std::pair<std::string, TAbPathType> cases[] = {
        {"/a", ptAbsolute}, {"/", ptAbsolute}, {"a/b", ptRelative}, {"a/", ptRelative},
        {"a", ptNone},      {"", ptNone},      {"a\\b", ptNone},    {"C:a", ptNone},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(AbGetPathType(in), want) << in;
}

// ---------------------------------------------------------------- file search

// A tree with plain, hidden and read-only files, a hidden directory and a
// directory whose own name matches "*.txt".
class AbFindFilesTest : public ::testing::Test {
protected:
    // Each file holds its own relative name as text. ro.txt loses its write bit, so read-only
    // files can be told apart.
    void SetUp() override {
        for (const char* d : {"sub1", "sub1/deep", "sub2", ".hid", "dir.txt"}) {
            fs::create_directory(T / d);
        }
        for (const char* f :
             {"a.txt", "b.txt", "c.doc", ".hidden.txt", "ro.txt", "sub1/d.txt", "sub1/deep/e.txt",
              "sub1/deep/x.doc", "sub2/f.txt", "sub2/.h2.txt", ".hid/g.txt", "dir.txt/in.txt"}) {
            kfxtest::WriteFileText(T / f, f);
        }
        fs::permissions(T / "ro.txt", fs::perms::owner_write, fs::perm_options::remove);
    }

    // Joins each relative name onto the temporary directory, as the search reports names when
    // given T / mask.
    std::set<std::string> Full(std::initializer_list<const char*> Names) const {
        std::set<std::string> s;
        for (const char* n : Names) s.insert(T / n);
        return s;
    }

    TempDir T;
};

// Each directory's own hits come before anything found below it, and all
// that is found below a directory forms one unbroken run: a depth-first walk.
void ExpectDepthFirst(const TStringList& List) {
    // Collects every ancestor directory of every name by climbing one level at a time:
    // "/t/sub1/deep/e.txt" gives "/t/sub1/deep/", "/t/sub1/" and "/t/". The climb stops at "/" or
    // at an empty path, as "sub1/" climbs to for a relative name.
    std::set<std::string> dirs;
    for (const std::string& name : List) {
        for (std::string d = ExtractFilePath(name); d.size() > 1;
             d = ExtractFilePath(d.substr(0, d.size() - 1))) {
            dirs.insert(d);
        }
    }
    for (const std::string& d : dirs) {
        std::vector<size_t> below;
        for (size_t i = 0; i < List.size(); ++i) {
            if (List[i].starts_with(d)) below.push_back(i);
        }
        if (below.empty()) continue;
        // The indices form one run exactly when last - first + 1 equals their count: 2, 3, 4
        // passes; 2, 4 does not.
        EXPECT_EQ(below.back() - below.front() + 1, below.size()) << "run of " << d << " broken";
        // Flips once a name deeper than d is seen; any name directly in d after that breaks the
        // order.
        bool ownDone = false;
        for (size_t i : below) {
            const bool own = ExtractFilePath(List[i]) == d;
            EXPECT_FALSE(own && ownDone) << List[i] << " comes after a name below " << d;
            ownDone = ownDone || !own;
        }
    }
}

TEST_F(AbFindFilesTest, AttributeMasksAndRecursion) {
    struct Case {
        const char* Label;
        uint32_t Attr;
        bool Recurse;
        std::set<std::string> Want;
    };
    // Attribute 0 still finds the read-only file. The directory "dir.txt" is reported only with
    // faDirectory, yet recursive runs descend into it and report in.txt.
    const Case cases[] = {
        {"plain, flat", 0, false, Full({"a.txt", "b.txt", "ro.txt"})},
        {"plain, recursive", faReadOnly | faArchive, true,
         Full({"a.txt", "b.txt", "ro.txt", "sub1/d.txt", "sub1/deep/e.txt", "sub2/f.txt",
               "dir.txt/in.txt"})},
        // Hidden files are found with faHidden; the hidden directory is still
        // not entered, since the descent searches for directories alone.
        {"hidden, recursive", faHidden, true,
         Full({"a.txt", "b.txt", "ro.txt", ".hidden.txt", "sub1/d.txt", "sub1/deep/e.txt",
               "sub2/f.txt", "sub2/.h2.txt", "dir.txt/in.txt"})},
        {"directories, flat", faDirectory, false, Full({"a.txt", "b.txt", "ro.txt", "dir.txt"})},
    };
    for (const Case& c : cases) {
        TStringList found;
        AbFindFiles(T / "*.txt", c.Attr, found, c.Recurse);
        EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), c.Want) << c.Label;
        // A set hides duplicates, so the counts are compared as well.
        EXPECT_EQ(found.size(), c.Want.size()) << c.Label << ": a name found twice";
        ExpectDepthFirst(found);
    }
}

// A link back to a directory the walk is in is not entered again (it would
// repeat the walk until names outgrow the path limit); a link to a directory
// elsewhere is followed.
TEST_F(AbFindFilesTest, LinksBackUpTheTreeAreNotFollowed) {
    // An absolute link from deep to the top, a relative ".." link back to the top, and a link to
    // the sibling sub2; only the last adds names, as sub1/to2/f.txt.
    fs::create_directory_symlink(T.Path(), T / "sub1/deep/top");
    fs::create_directory_symlink("..", T / "sub2/up");
    fs::create_directory_symlink("../sub2", T / "sub1/to2");
    TStringList found;
    AbFindFiles(T / "*.txt", 0, found, true);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
              Full({"a.txt", "b.txt", "ro.txt", "sub1/d.txt", "sub1/deep/e.txt", "sub2/f.txt",
                    "sub1/to2/f.txt", "dir.txt/in.txt"}));
    EXPECT_EQ(found.size(), 8u) << "a name found twice";
}

TEST_F(AbFindFilesTest, ListAppendsToWhatIsThere) {
    TStringList found = {"first"};
    // "first" stays at index 0, and the two .doc files follow it, three names in all.
    AbFindFiles(T / "*.doc", 0, found, true);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], "first");
    EXPECT_EQ(std::set<std::string>(found.begin() + 1, found.end()),
              Full({"c.doc", "sub1/deep/x.doc"}));
}

// Adding by a bare name searches the current directory: the names found
// stay relative to it.
TEST_F(AbFindFilesTest, BareMaskSearchesTheCurrentDirectory) {
    const std::string saved = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(T.Path()));
    TStringList found;
    AbFindFiles("*.txt", 0, found, true);
    SetCurrentDir(saved);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
              (std::set<std::string>{"a.txt", "b.txt", "ro.txt", "sub1/d.txt", "sub1/deep/e.txt",
                                     "sub2/f.txt", "dir.txt/in.txt"}));
    ExpectDepthFirst(found);
}

// Once the process was asked to end, the search stops at the next directory
// entry with EAbUserAbort instead of walking the rest of the tree. In a child
// process, since a request cannot be taken back.
TEST_F(AbFindFilesTest, ARequestToEndStopsTheSearch) {
    // The child raises SIGTERM after CatchTerminationRequests and must go on running. Exit code 3
    // means the search aborted before finding anything, 4 means it aborted late, and 5 means it
    // never aborted. _Exit skips destructors in the child, so only the parent tears down the
    // fixture.
    EXPECT_EXIT(
        {
            CatchTerminationRequests();
            std::raise(SIGTERM);
            TStringList found;
            try {
                AbFindFiles(T / "*.txt", 0, found, true);
            } catch (const EAbUserAbort&) {
                std::_Exit(found.empty() ? 3 : 4);
            }
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(AbFindFilesTest, MissingDirectoryFindsNothing) {
    TStringList found;
    // A missing directory raises nothing, even with faAnyFile and recursion.
    AbFindFiles(T / "nowhere/*.txt", faAnyFile, found, true);
    EXPECT_TRUE(found.empty());
}

// ---------------------------------------------------------------- files and drives

TEST(AbUtilsFiles, DirectoryExists) {
    TempDir t;
    fs::create_directory(t / "d");
    fs::create_directory(t / "q?");
    kfxtest::WriteFileText(t / "f", "x");
    EXPECT_TRUE(AbDirectoryExists(t / "d"));
    // A trailing slash is accepted, and a regular file is not a directory.
    EXPECT_TRUE(AbDirectoryExists(t / "d/"));
    EXPECT_FALSE(AbDirectoryExists(t / "f"));
    EXPECT_FALSE(AbDirectoryExists(t / "missing"));
    EXPECT_FALSE(AbDirectoryExists(""));
    // The directory "q?" really exists, yet the name is refused for its wildcard.
    EXPECT_FALSE(AbDirectoryExists(t / "q?"));  // wildcard characters never name one
    EXPECT_FALSE(AbDirectoryExists(t / "*"));
}

TEST(AbUtilsFiles, CreateDirectoryMakesEveryMissingLevel) {
    TempDir t;
    // The repeated "a/b/c" checks that existing levels are not an error; a trailing slash and a
    // doubled slash must work too.
    for (const char* rel : {"a/b/c", "a/b/c", "a/x/", "a//y"}) {
        AbCreateDirectory(t / rel);
        EXPECT_TRUE(fs::is_directory(t / rel)) << rel;
    }
    // A relative name starts at its first component.
    const std::string saved = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(t.Path()));
    AbCreateDirectory("r/s");
    SetCurrentDir(saved);
    EXPECT_TRUE(fs::is_directory(t / "r/s"));
}

TEST(AbUtilsFiles, CreateDirectoryFailureRaisesInOutErrorWithErrno) {
    TempDir t;
    kfxtest::WriteFileText(t / "file", "x");
    fs::create_directory(t / "locked");
    fs::permissions(t / "locked",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    struct Case {
        std::string Path;
        int Errno;
        bool NeedsNonRoot;
    };
    const Case cases[] = {
        {t / "file/sub/deeper", EEXIST, false},  // a file where a directory belongs
        {t / "locked/x/y", EACCES, true},        // root may write anywhere
    };
    for (const Case& c : cases) {
        // Root ignores the missing write bits, so the EACCES case is skipped for it.
        if (c.NeedsNonRoot && ::geteuid() == 0) continue;
        try {
            AbCreateDirectory(c.Path);
            ADD_FAILURE() << c.Path << " was created";
        } catch (const EInOutError& e) {
            // The errno of the failing step is carried in ErrorCode.
            EXPECT_EQ(e.ErrorCode, c.Errno) << c.Path;
        }
    }
    fs::permissions(t / "locked", fs::perms::owner_all, fs::perm_options::add);
}

TEST(AbUtilsFiles, CreateDirectoryKeepsLevelsMadeBeforeAFailure) {
    TempDir t;
    fs::create_directory(t / "a");
    kfxtest::WriteFileText(t / "a/stop", "x");
    // "a/b" is made, then "a/b/../stop/c" fails under the file.
    EXPECT_THROW(AbCreateDirectory(t / "a/b/../stop/c"), EInOutError);
    EXPECT_TRUE(fs::is_directory(t / "a/b"));
}

TEST(AbUtilsFiles, TempFileIsNewEmptyAndUniqueInTheGivenDirectory) {
    TempDir t;
    // The directory is given with and without its trailing slash; both results must lie directly
    // in it.
    for (const std::string& dir : {t.Path(), t.Path().substr(0, t.Path().size() - 1)}) {
        const std::string a = AbGetTempFile(dir, true);
        const std::string b = AbCreateTempFile(dir);
        EXPECT_NE(a, b);
        for (const std::string& name : {a, b}) {
            EXPECT_EQ(ExtractFilePath(name), t.Path()) << name;
            EXPECT_TRUE(ExtractFileName(name).starts_with("VMS")) << name;
            EXPECT_TRUE(fs::is_regular_file(name)) << name;
            EXPECT_EQ(fs::file_size(name), 0u) << name;
        }
    }
}

TEST(AbUtilsFiles, TempFileFallsBackToTheTemporaryDirectory) {
    TempDir t;
    // The missing directory is not created, and the file made in the system temporary directory is
    // removed by hand because it lies outside t.
    const std::string made = AbCreateTempFile(t / "missing");
    EXPECT_EQ(ExtractFilePath(made), GetTempDir());
    EXPECT_TRUE(fs::is_regular_file(made));
    fs::remove(made);
    EXPECT_FALSE(fs::exists(t / "missing"));
}

TEST(AbUtilsFiles, FixedTempNameOnlyNamesTheDirectory) {
    TempDir t;
    // With false, only a fixed name is returned and no file is made, as the empty listing shows.
    EXPECT_EQ(AbGetTempFile(t.Path(), false), t / "VMS1.TMP");
    EXPECT_EQ(AbGetTempFile(t / "missing", false), GetTempDir() + "VMS1.TMP");
    EXPECT_TRUE(kfxtest::ListFiles(t.Path()).empty());
}

TEST(AbUtilsFiles, ShortFileSpecChecksEveryLevel) {
    TempDir t;
    fs::create_directories(t / "dir/.hid");
    kfxtest::WriteFileText(t / "dir/f.txt", "x");
    kfxtest::WriteFileText(t / "dir/.hid/.g", "x");

    // Hidden levels and ".." steps are kept as given, once each level is found to exist.
    EXPECT_EQ(AbGetShortFileSpec(t / "dir/f.txt"), t / "dir/f.txt");
    EXPECT_EQ(AbGetShortFileSpec(t / "dir/.hid/.g"), t / "dir/.hid/.g");
    EXPECT_EQ(AbGetShortFileSpec(t / "dir/.hid/../f.txt"), t / "dir/.hid/../f.txt");

    const std::string saved = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(t.Path()));
    const std::string relative = AbGetShortFileSpec("dir/f.txt");
    SetCurrentDir(saved);
    EXPECT_EQ(relative, "dir/f.txt");

    try {
        AbGetShortFileSpec(t / "nodir/f.txt");
        ADD_FAILURE() << "missing directory accepted";
    } catch (const EAbException& e) {
        // typeid pins the exact class: a missing directory raises the base exception, not a
        // subclass.
        EXPECT_EQ(typeid(e), typeid(EAbException));
        EXPECT_EQ(e.GetMessage(), "Path not found");
    }
    EXPECT_THROW(AbGetShortFileSpec(t / "dir/missing.txt"), EAbFileNotFound);
    // A name that is a directory counts as a missing file.
    EXPECT_THROW(AbGetShortFileSpec(t / "dir/.hid"), EAbFileNotFound);  // a directory, no file
}

TEST(AbUtilsFiles, SetHandleStreamSizeCutsTheFile) {
    TempDir t;
    kfxtest::WriteFileBytes(t / "f", kfxtest::RandomBytes(100, 1));
    {
        TFileStream s(t / "f", fmOpenReadWrite);
        // Cutting the size also moves the position to the new end, 40.
        AbSetHandleStreamSize(s, 40);
        EXPECT_EQ(s.GetPosition(), 40);
        EXPECT_EQ(s.GetSize(), 40);
    }
    EXPECT_EQ(fs::file_size(t / "f"), 40u);
}

TEST(AbUtilsFiles, DrivesAreFixedAndUnlabelled) {
    TempDir t;
    EXPECT_FALSE(AbDriveIsRemovable(t.Path()));
    EXPECT_NE(AbWriteVolumeLabel("LABEL", 'C'), 0u);
    // A path whose directories do not exist yet still gives a positive free-space figure.
    EXPECT_GT(AbGetDriveFreeSpace(t / "not/yet/there.zip"), 0);
}

// ---------------------------------------------------------------- lock

// Sets the process's multi-thread flag for one scope.
class MultiThreadScope {
public:
    // Saves the global flag and restores it in the destructor, so other tests see it unchanged
    // even after a failed check or an ASSERT's early return.
    explicit MultiThreadScope(bool Value) : FSaved(IsMultiThread) { IsMultiThread = Value; }
    ~MultiThreadScope() { IsMultiThread = FSaved; }

private:
    bool FSaved;
};

TEST(AbPadLock, UnlockingAFreshLockDoesNothing) {
    TAbPadLock lock;
    // Unlocking a lock never taken must not leave it in a negative or locked state.
    lock.SetLocked(false);
    EXPECT_FALSE(lock.GetLocked());
}

TEST(AbPadLock, IsANoOpInASingleThreadedProcess) {
    MultiThreadScope single(false);
    TAbPadLock lock;
    // Without threads, locking takes nothing, so the lock never reports being held.
    lock.SetLocked(true);
    EXPECT_FALSE(lock.GetLocked());
    lock.SetLocked(false);
    EXPECT_FALSE(lock.GetLocked());
}

TEST(AbPadLock, NestsWhenThreadsExist) {
    MultiThreadScope multi(true);
    TAbPadLock lock;
    lock.SetLocked(true);
    // Locks nest by count: two locks need two unlocks before GetLocked turns false.
    lock.SetLocked(true);
    EXPECT_TRUE(lock.GetLocked());
    lock.SetLocked(false);
    EXPECT_TRUE(lock.GetLocked());
    lock.SetLocked(false);
    EXPECT_FALSE(lock.GetLocked());
    lock.SetLocked(false);  // one unlock too many: ignored
    EXPECT_FALSE(lock.GetLocked());
    lock.SetLocked(true);  // and the lock still works
    EXPECT_TRUE(lock.GetLocked());
    lock.SetLocked(false);
}

}  // namespace
