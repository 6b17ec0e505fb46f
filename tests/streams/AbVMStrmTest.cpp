/*
 * Tests TAbVirtualMemoryStream, a stream that keeps its content in pages of kPage bytes in memory
 * up to a limit and writes the least recently used pages out to one swap file once that limit is
 * passed. Most tests point the stream at a private TempDir, so ListFiles can show when the swap
 * file appears and check that it is gone after the stream is destroyed. Limits of one to four
 * pages force pages out to disk, and a per-process file size limit makes swap writes fail as a
 * full disk would. The last test checks the stream against a plain vector under seeded random
 * operations.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "StreamTestSupport.h"
#include "errors/AbExcept.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "streams/AbVMStrm.h"
#include "support/TestSupport.h"

using kfxtest::Bytes;
using kfxtest::ListFiles;
using kfxtest::RandomBytes;
using kfxtest::ReadBack;
using kfxtest::TempDir;
using kfxtest::WriteInPieces;

namespace {
// The swap file offsets and the limit cases below are multiples of this size; the limit cases show
// it as 4096.
constexpr int32_t kPage = kVirtualPageSize;

// The swap files ("VMS*") in Dir.
std::vector<std::string> SwapFiles(const std::string& Dir) {
    std::vector<std::string> out;
    for (const auto& name : ListFiles(Dir)) {
        // rfind at position 0 only matches at the start, so this is a prefix test and does not
        // search the whole name.
        if (name.rfind("VMS", 0) == 0) out.push_back(name);
    }
    return out;
}

// Files written by this process may grow to Limit bytes only while it lives.
class TFileSizeLimit {
public:
    // SIGXFSZ is ignored before the limit is lowered, so a write past the limit fails with an
    // error instead of killing the test process.
    explicit TFileSizeLimit(rlim_t Limit) {
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        rlimit lim = FOld;
        lim.rlim_cur = Limit;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    // The limit is restored before the old handler returns, so at no point is the low limit active
    // while SIGXFSZ is unignored.
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FOld{};
    void (*FOldHandler)(int);
};

}  // namespace

// Exactly the default limit of data fits in memory: 1000-byte pieces cross page boundaries, and a
// second full-size write overwrites everything, yet no swap file is ever made.
TEST(VirtualMemoryStream, ContentWithinTheLimitNeverTouchesTheDisk) {
    TempDir dir;
    const Bytes data = RandomBytes(kVirtualDefaultMaxMem, 1);
    TAbVirtualMemoryStream s;
    s.SetSwapDirectory(dir.Path());
    WriteInPieces(s, data, 1000);
    EXPECT_EQ(ReadBack(s, 0, kVirtualDefaultMaxMem), data);
    s.SetPosition(0);
    WriteInPieces(s, data, kVirtualDefaultMaxMem);  // again, in one call
    EXPECT_TRUE(ListFiles(dir.Path()).empty());
}

// 200000 bytes is more than the default 25 pages (102400 bytes), so pages must go to disk. The
// directory holds exactly one file, it is a VMS file, and it disappears when the stream is
// destroyed at the end of the block.
TEST(VirtualMemoryStream, LargeContentUsesOnePrivateSwapFileDeletedWithTheStream) {
    TempDir dir;
    const Bytes data = RandomBytes(200000, 2);
    {
        TAbVirtualMemoryStream s;
        s.SetSwapDirectory(dir.Path());
        WriteInPieces(s, data, 777);
        EXPECT_EQ(s.GetSize(), 200000);
        EXPECT_EQ(ReadBack(s, 0, 200000), data);
        EXPECT_EQ(SwapFiles(dir.Path()).size(), 1u);
        EXPECT_EQ(ListFiles(dir.Path()).size(), 1u);
    }
    EXPECT_TRUE(ListFiles(dir.Path()).empty());
}

TEST(VirtualMemoryStream, SwapsToTheTemporaryDirectoryWhenSwapDirectoryIsNone) {
    TempDir tmp;
    // getenv's pointer may be invalidated by setenv, so the old value is copied before TMPDIR is
    // replaced.
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("TMPDIR", tmp.Path().c_str(), 1);
    {
        TAbVirtualMemoryStream s;
        // This subdirectory does not exist, so the stream must put its swap file in TMPDIR
        // instead.
        s.SetSwapDirectory(tmp / "missing/");
        WriteInPieces(s, RandomBytes(200000, 3), 200000);
        EXPECT_EQ(SwapFiles(tmp.Path()).size(), 1u);
    }
    EXPECT_TRUE(ListFiles(tmp.Path()).empty());
    if (old != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

// A write at offset 5000 on an empty stream sets the size to 5010, and the 5000 bytes that were
// never written read back as zeros.
TEST(VirtualMemoryStream, GapsReadBackAsZeros) {
    TAbVirtualMemoryStream s;
    s.Seek(5000, soFromBeginning);
    s.WriteBuffer("0123456789", 10);
    EXPECT_EQ(s.GetSize(), 5010);
    const Bytes got = ReadBack(s, 0, 5010);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 5000), Bytes(5000, 0));
    EXPECT_EQ(got[5000], '0');
}

TEST(VirtualMemoryStream, ReadsStopAtTheSize) {
    struct TCase {
        int32_t position, count, expected;
    };
    // Size 100.
    for (const TCase& c : {TCase{70, 100, 30}, TCase{100, 1, 0}, TCase{150, 10, 0},
                           TCase{0, 100, 100}, TCase{5, 0, 0}, TCase{5, -1, 0}}) {
        SCOPED_TRACE(testing::Message() << "at " << c.position << " count " << c.count);
        TAbVirtualMemoryStream s;
        const Bytes data = RandomBytes(100, 4);
        WriteInPieces(s, data, 100);
        s.Seek(c.position, soFromBeginning);
        Bytes buf(200, 0xEE);
        EXPECT_EQ(s.Read(buf.data(), c.count), c.expected);
        EXPECT_EQ(s.GetPosition(), c.position + c.expected);
        if (c.expected > 0) {
            EXPECT_TRUE(
                std::equal(buf.begin(), buf.begin() + c.expected, data.begin() + c.position));
        }
        // buf holds 200 bytes and expected is at most 100, so this index is always inside it; the
        // 0xEE fill shows that Read wrote nothing past what it reported.
        EXPECT_EQ(buf[static_cast<size_t>(c.expected)], 0xEE) << "nothing written past the count";
    }
}

TEST(VirtualMemoryStream, SeeksWithTheThreeOriginsAndRefusesOthers) {
    TAbVirtualMemoryStream s;
    WriteInPieces(s, Bytes(300, 1), 300);
    EXPECT_EQ(s.Seek(0, soFromEnd), 300);
    EXPECT_EQ(s.Seek(-100, soFromCurrent), 200);
    // Seeking past the end is allowed, but only a later write grows the stream, so the size stays
    // 300.
    EXPECT_EQ(s.Seek(1000, soFromBeginning), 1000) << "beyond the size is allowed";
    EXPECT_EQ(s.GetSize(), 300);
    try {
        s.Seek(0, 3);
        FAIL() << "no error";
    } catch (const EAbVMSInvalidOrigin& e) {
        EXPECT_STREQ(e.what(), "VMS: invalid origin 3, should be 0, 1, 2");
        EXPECT_EQ(e.ErrorCode, kErrVMSInvalidOrigin);
    }
    // A target below zero, or one beyond the int32 range (1000 + INT32_MAX), gives -1 and leaves
    // the position at 1000.
    EXPECT_EQ(s.Seek(-1, soFromBeginning), -1);
    EXPECT_EQ(s.Seek(-301, soFromEnd), -1);
    EXPECT_EQ(s.Seek(INT32_MAX, soFromCurrent), -1);
    EXPECT_EQ(s.GetPosition(), 1000) << "a refused seek does not move";
}

TEST(VirtualMemoryStream, MemoryLimitIsWholePagesBetweenOneAnd256) {
    struct TCase {
        int32_t asked, limit;
    };
    // The request is rounded up to whole pages and clamped to between 1 and 256 pages. So 5000 and
    // 4097 become 2 pages (8192), anything at or below 4096, including 0 and negatives, becomes 1
    // page, and 10000000 or INT32_MAX become 256 pages (1048576).
    for (const TCase& c :
         {TCase{5000, 8192}, TCase{10000000, 1048576}, TCase{4096, 4096}, TCase{4097, 8192},
          TCase{1, 4096}, TCase{0, 4096}, TCase{-5000, 4096}, TCase{INT32_MAX, 1048576}}) {
        TAbVirtualMemoryStream s;
        s.vmsSetMaxMemToUse(c.asked);
        EXPECT_EQ(s.GetMaxMemToUse(), c.limit) << "asked " << c.asked;
    }
    TAbVirtualMemoryStream s;
    EXPECT_EQ(s.GetMaxMemToUse(), kVirtualDefaultMaxMem);
}

// With the 25 pages of the default limit full, a 26th page pushes out the
// least recently looked-up one; the swap file shows which, since page X is
// stored at offset X.
TEST(VirtualMemoryStream, EvictsTheLeastRecentlyUsedPageAndFindsItAgain) {
    struct TCase {
        const char* name;
        bool touchFirstPage;
        int64_t swapSize;  // end of the page written out
    };
    for (const TCase& c : {TCase{"page 0 oldest", false, kPage},
                           TCase{"page 0 touched, page 1 oldest", true, 2 * kPage}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Bytes data = RandomBytes(26 * kPage, 5);
        TAbVirtualMemoryStream s;
        s.SetSwapDirectory(dir.Path());
        WriteInPieces(s, Bytes(data.begin(), data.begin() + 25 * kPage), kPage);
        // Reading byte 0 makes page 0 the most recently used page, so page 1 becomes the oldest.
        if (c.touchFirstPage) ReadBack(s, 0, 1);
        // 25 full pages fit within the default limit, and the read did not force a page out
        // either.
        ASSERT_TRUE(ListFiles(dir.Path()).empty());
        s.Seek(0, soFromEnd);
        s.WriteBuffer(data.data() + 25 * kPage, 1);
        const auto swap = SwapFiles(dir.Path());
        ASSERT_EQ(swap.size(), 1u);
        // The swap file ends where the evicted page ends: kPage after page 0 is written out, or 2
        // * kPage after page 1.
        EXPECT_EQ(FileSize(dir / swap[0]), c.swapSize);
        s.Seek(0, soFromEnd);
        s.WriteBuffer(data.data() + 25 * kPage + 1, kPage - 1);
        // Reading from offset 0 must bring the evicted page back from the swap file with its
        // content intact.
        EXPECT_EQ(ReadBack(s, 0, 26 * kPage), data);
    }
}

TEST(VirtualMemoryStream, ShrinkingReleasesPagesAndLeavesZerosBehindTheEnd) {
    struct TCase {
        const char* name;
        int32_t maxMem;  // small limits force the kept page out to the swap file
        int32_t newSize;
    };
    // With maxMem of one page, the page that is cut partway, or the pages just below a boundary
    // cut, are already in the swap file when SetSize runs.
    for (const TCase& c : {TCase{"to 0", kVirtualDefaultMaxMem, 0},
                           TCase{"inside a page", kVirtualDefaultMaxMem, 10},
                           TCase{"inside a page, swapped", kPage, 2 * kPage + 10},
                           TCase{"on a page boundary, swapped", kPage, 3 * kPage}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TAbVirtualMemoryStream s;
        s.SetSwapDirectory(dir.Path());
        s.vmsSetMaxMemToUse(c.maxMem);
        const Bytes data(8 * kPage, 0xAA);
        // After these writes the position is 8 * kPage, so SetSize must pull it back to newSize.
        WriteInPieces(s, data, 3000);
        s.SetSize(c.newSize);
        EXPECT_EQ(s.GetSize(), c.newSize);
        EXPECT_EQ(s.GetPosition(), c.newSize) << "the position is cut to the size";
        // Grow again past everything that was there: only zeros may show.
        s.Seek(10 * kPage, soFromBeginning);
        s.WriteBuffer("z", 1);
        const Bytes got = ReadBack(s, 0, 10 * kPage + 1);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + c.newSize),
                  Bytes(data.begin(), data.begin() + c.newSize));
        // The 0xAA bytes that were behind the cut, in memory or in the swap file, must not
        // reappear; the trailing 'z' is excluded from this comparison.
        EXPECT_EQ(Bytes(got.begin() + c.newSize, got.end() - 1),
                  Bytes(static_cast<size_t>(10 * kPage - c.newSize), 0));
        // Shrinking and then growing again with no write in between must also leave zeros behind
        // the old end.
        s.SetSize(c.newSize);
        s.SetSize(10 * kPage);
        EXPECT_EQ(ReadBack(s, c.newSize, 10 * kPage - c.newSize),
                  Bytes(static_cast<size_t>(10 * kPage - c.newSize), 0))
            << "growing the size alone shows zeros too";
    }
}

TEST(VirtualMemoryStream, WritesStopBelow2GiB) {
    TAbVirtualMemoryStream s;
    // A count of zero or below writes nothing and returns 0.
    EXPECT_EQ(s.Write("ab", 0), 0);
    EXPECT_EQ(s.Write("ab", -2), 0);
    s.Seek(kVirtualMaxSize - 1, soFromBeginning);
    // Only one of the two bytes fits below kVirtualMaxSize, so Write returns a short count of 1
    // rather than failing.
    EXPECT_EQ(s.Write("ab", 2), 1);
    EXPECT_EQ(s.GetSize(), kVirtualMaxSize);
    // WriteBuffer needs every byte to be written, and at the maximum size Write takes none, so it
    // throws.
    EXPECT_THROW(s.WriteBuffer("c", 1), EWriteError);
    EXPECT_EQ(ReadBack(s, kVirtualMaxSize - 1, 1), Bytes({'a'}));
    // A size above the maximum is clamped down to kVirtualMaxSize.
    s.SetSize(INT32_MAX);
    EXPECT_EQ(s.GetSize(), kVirtualMaxSize);
}

// A page whose write-out to the swap file fails stays in memory, dirty, so
// nothing is lost and the write can be repeated once there is room again.
TEST(VirtualMemoryStream, AFailedSwapWriteLosesNoData) {
    TempDir dir;
    const Bytes data = RandomBytes(4 * kPage, 6);
    TAbVirtualMemoryStream s;
    s.SetSwapDirectory(dir.Path());
    // With room for only one page in memory, each new page written pushes the previous one out to
    // the swap file.
    s.vmsSetMaxMemToUse(kPage);
    {
        TFileSizeLimit limit(2 * kPage);  // pages 0 and 1 fit in the swap file
        WriteInPieces(s, Bytes(data.begin(), data.begin() + 3 * kPage), kPage);
        try {
            s.WriteBuffer(data.data() + 3 * kPage, kPage);  // must push page 2 out
            FAIL() << "no error";
        } catch (const EAbVMSWriteFail& e) {
            EXPECT_EQ(e.ErrorCode, kErrVMSWriteFail);
            EXPECT_NE(std::string(e.what()).find("Failed to write 4096 bytes to swap file"),
                      std::string::npos)
                << e.what();
        }
        // The failed write changed neither the position nor the size.
        EXPECT_EQ(s.GetPosition(), 3 * kPage);
        EXPECT_EQ(s.GetSize(), 3 * kPage);
    }
    // Once the limit is gone, repeating the same write succeeds and all four pages read back
    // unchanged.
    s.WriteBuffer(data.data() + 3 * kPage, kPage);
    EXPECT_EQ(ReadBack(s, 0, 4 * kPage), data);
}

// Random writes, reads, seeks, size changes and limit changes against a plain
// vector, with limits of a few pages so that pages go to the swap file and
// come back all the time.
TEST(VirtualMemoryStream, BehavesLikeAVectorUnderRandomOperations) {
    TempDir dir;
    // 150 seeds with 120 operations each. Out of 20 kinds, 7 write, 5 read, 4 seek, 3 set the size
    // and 1 changes the memory limit.
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        kfxtest::TPicker pick(seed);
        Bytes model;
        int32_t pos = 0;
        TAbVirtualMemoryStream s;
        s.SetSwapDirectory(dir.Path());
        s.vmsSetMaxMemToUse(pick(1, 4) * kPage);
        const int32_t span = 16 * kPage;
        for (int op = 0; op < 120; ++op) {
            const int kind = pick(0, 19);
            if (kind < 7) {
                const Bytes data =
                    RandomBytes(static_cast<size_t>(pick(1, 3 * kPage)), seed * 1000 + op);
                ASSERT_EQ(s.Write(data.data(), static_cast<int32_t>(data.size())),
                          static_cast<int32_t>(data.size()));
                // Growing the vector fills the new bytes with zeros, which matches how the stream
                // fills gaps left by writes past the end.
                if (model.size() < pos + data.size()) model.resize(pos + data.size());
                std::copy(data.begin(), data.end(), model.begin() + pos);
                pos += static_cast<int32_t>(data.size());
            } else if (kind < 12) {
                const int32_t n = pick(0, 3 * kPage);
                Bytes got(static_cast<size_t>(n));
                // The expected count is the bytes left before the size, limited to between 0 and
                // n; a position past the end gives 0.
                const int32_t expected = std::clamp(static_cast<int32_t>(model.size()) - pos, 0, n);
                ASSERT_EQ(s.Read(got.data(), n), expected);
                ASSERT_TRUE(std::equal(got.begin(), got.begin() + expected, model.begin() + pos));
                pos += expected;
            } else if (kind < 16) {
                const auto origin = static_cast<uint16_t>(pick(0, 2));
                const int32_t target = pick(0, span);
                // The offset is computed relative to the chosen origin, so for every origin a
                // correct Seek lands on target and returns it.
                const int32_t base = origin == soFromBeginning ? 0
                                     : origin == soFromCurrent ? pos
                                                               : static_cast<int32_t>(model.size());
                ASSERT_EQ(s.Seek(target - base, origin), target);
                pos = target;
            } else if (kind < 19) {
                const int32_t size = pick(0, span);
                s.SetSize(size);
                model.resize(static_cast<size_t>(size));
                // The model cuts the position to the new size, as the stream must.
                pos = std::min(pos, size);
            } else {
                s.vmsSetMaxMemToUse(pick(1, 4) * kPage);
            }
            ASSERT_EQ(s.GetPosition(), pos);
            ASSERT_EQ(s.GetSize(), static_cast<int32_t>(model.size()));
        }
        ASSERT_EQ(ReadBack(s, 0, s.GetSize()), model);
    }
    // Every stream was destroyed at the end of its seed iteration, so none of their swap files may
    // remain.
    EXPECT_TRUE(ListFiles(dir.Path()).empty());
}
