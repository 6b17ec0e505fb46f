// The command's jobs driven alone, with no view and no process around them:
// a context and the window's components are all a job needs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "app/jobs/JobComponents.h"
#include "app/jobs/JobContext.h"
#include "app/jobs/ListJob.h"
#include "app/jobs/PackJob.h"
#include "app/jobs/TestJob.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"
#include "util/WorkerPool.h"

using kfxtest::TempDir;

namespace {

// A context that keeps the failures its job reports.
struct TRecordingContext : TJobContext {
    TRecordingContext() {
        OnEntryFailure = [this](const std::string& Name, const std::string& Message) {
            Failures.emplace_back(Name, Message);
        };
    }
    std::vector<std::pair<std::string, std::string>> Failures;
};

// What the listing job prints for Archive, filter "*".
std::string Listing(const std::string& Archive) {
    TJobContext context;
    TJobComponents components(nullptr, context);
    testing::internal::CaptureStdout();
    TListJob(context, components, {.Filter = "*", .Archive = Archive}).Run();
    return testing::internal::GetCapturedStdout();
}

// "name length" for each entry the listing shows, sorted by name.
std::vector<std::string> ListedNames(const std::string& Listing) {
    std::vector<std::string> names;
    size_t line = 0;
    for (int row = 0; line < Listing.size(); ++row) {
        const size_t end = Listing.find('\n', line);
        const std::string text = Listing.substr(line, end - line);
        line = end + 1;
        // Two heading lines, then the entries until the rule above the total.
        if (row < 2) continue;
        if (text.starts_with("----------")) break;
        const size_t length = text.find_first_not_of(' ');
        names.push_back(text.substr(text.rfind("  ") + 2) + " " +
                        text.substr(length, text.find(' ', length) - length));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Jobs, PackAFolderAndListItWithoutAView) {
    TempDir dir;
    ::mkdir((dir / "src").c_str(), 0755);
    kfxtest::WriteFileText(dir / "src/a.txt", std::string(5000, 'a'));
    kfxtest::WriteFileText(dir / "src/b.txt", "bee\n");
    kfxtest::WriteFileText(dir / "src/c.bin", "not selected\n");

    TRecordingContext context;
    TJobComponents components(nullptr, context);
    TPackJob(
        context, components,
        {.Directory = dir / "src/", .Filter = "*.txt", .Archive = dir / "out.zip", .Level = "-m3"})
        .Run();
    EXPECT_TRUE(context.Failures.empty());
    EXPECT_EQ(context.FailedEntries, 0);
    // The texts the window would show at the end of the job.
    EXPECT_EQ(context.Label14, "compression");
    EXPECT_EQ(context.Label16, "*.txt");
    EXPECT_EQ(context.Label18, "maximal");
    EXPECT_EQ(context.StatusText, "Packen fertig!");
    const TOverallProgress overall = context.GetOverallProgress();
    EXPECT_EQ(overall.FilesDone, 2);
    EXPECT_EQ(overall.FilesTotal, 2);
    EXPECT_EQ(overall.BytesDone, 5004);
    EXPECT_EQ(overall.BytesTotal, 5004);

    EXPECT_EQ(ListedNames(Listing(dir / "out.zip")),
              (std::vector<std::string>{"a.txt 5000", "b.txt 4"}));
    // Nothing but the archive is left beside it: no scratch file.
    EXPECT_EQ(kfxtest::ListFiles(dir.Path()), std::vector<std::string>{"out.zip"});
}

TEST(Jobs, TestJobReportsTheEntryThatFailsAndTestsTheRest) {
    TempDir dir;
    kfxtest::ZipEntry sound{.Name = "sound.txt", .Data = "sound data"};
    kfxtest::ZipEntry damaged{.Name = "damaged.txt", .Data = "damaged data"};
    damaged.CRC = kfxtest::ZipCrc32("other data");
    kfxtest::WriteFileText(dir / "t.zip", kfxtest::BuildZipArchive({damaged, sound}));

    TRecordingContext context;
    TJobComponents components(nullptr, context);
    testing::internal::CaptureStdout();
    TTestJob(context, components, {.Filter = "*", .Archive = dir / "t.zip"}).Run();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, dir / "t.zip" + ": 2 entries tested, 1 failed.\n");
    EXPECT_EQ(context.FailedEntries, 1);
    ASSERT_EQ(context.Failures.size(), 1u);
    EXPECT_EQ(context.Failures[0].first, "damaged.txt");
    EXPECT_NE(context.Failures[0].second.find("CRC"), std::string::npos)
        << context.Failures[0].second;
    EXPECT_EQ(context.Label14, "Teste!");
    EXPECT_EQ(context.Label20, "sound.txt") << "the last entry tested";
    EXPECT_EQ(context.StatusText, "Working on file... 100% tested.");
}

// A time-stamped archive that exists already (a job of the same second made
// it) is added to: its entries stay, a file of the same name that changed
// since freshens its entry, and the new archive still takes the old one's
// place only when complete, leaving no scratch file.
TEST(Jobs, ATimeStampedArchiveOfTheSameSecondIsAddedTo) {
    TempDir dir;
    if (dir.Path().find('.') != std::string::npos) {
        GTEST_SKIP() << "the time stamp's stem ends at the first \".\" of " << dir.Path();
    }
    ::mkdir((dir / "src").c_str(), 0755);
    kfxtest::WriteFileText(dir / "src/a.txt", "first\n");
    kfxtest::WriteFileText(dir / "src/b.txt", "second\n");
    const TDateTime when{2000, 5, 2, 14, 5, 9};
    const std::string archive = dir / "daily-14050902052000.zip";
    ASSERT_EQ(TPackJob::TimestampName("*" + dir / "daily.zip", when), archive);

    struct Case {
        const char* What;
        const char* SecondFilter;
        bool Changed;  // a.txt between the jobs
        std::vector<std::string> Names;
    };
    const Case cases[] = {
        {"another file", "b.txt", false, {"a.txt 6", "b.txt 7"}},
        {"the same file again", "a.txt", false, {"a.txt 6"}},
        {"the same file changed", "a.txt", true, {"a.txt 17"}},
        {"both", "*.txt", true, {"a.txt 17", "b.txt 7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ::unlink(archive.c_str());
        kfxtest::WriteFileText(dir / "src/a.txt", "first\n");
        for (const char* filter : {"a.txt", c.SecondFilter}) {
            if (c.Changed && filter == c.SecondFilter) {
                kfxtest::WriteFileText(dir / "src/a.txt", "changed since...\n");
                // Newer by more than the DOS time's two seconds.
                const struct timeval later[2] = {{time(nullptr) + 60, 0}, {time(nullptr) + 60, 0}};
                ASSERT_EQ(::utimes((dir / "src/a.txt").c_str(), later), 0);
            }
            TRecordingContext context;
            TJobComponents components(nullptr, context);
            TPackJob job(
                context, components,
                {.Directory = dir / "src/", .Filter = filter, .Archive = "*" + dir / "daily.zip"});
            job.SetClock([&] { return when; });
            job.Run();
            EXPECT_TRUE(context.Failures.empty()) << context.Failures.front().second;
        }
        EXPECT_EQ(ListedNames(Listing(archive)), c.Names);
        EXPECT_EQ(kfxtest::ListFiles(dir.Path()),
                  std::vector<std::string>{"daily-14050902052000.zip"});
    }
}

// A tree packed twice into the time-stamped archive of the same second: the
// second job replaces the first one's entries (directories and links among
// them) instead of failing on them, and each name is there once.
TEST(Jobs, ATreeTimeStampedTwiceInTheSameSecondReplacesItsEntries) {
    TempDir dir;
    if (dir.Path().find('.') != std::string::npos) {
        GTEST_SKIP() << "the time stamp's stem ends at the first \".\" of " << dir.Path();
    }
    ::mkdir((dir / "src").c_str(), 0755);
    ::mkdir((dir / "src/sub").c_str(), 0755);
    ::mkdir((dir / "src/empty").c_str(), 0755);
    kfxtest::WriteFileText(dir / "src/sub/a.txt", "first\n");
    ASSERT_EQ(::symlink("sub", (dir / "src/to-sub").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (dir / "src/loop").c_str()), 0);
    const TDateTime when{2000, 5, 2, 14, 5, 9};
    for (int run = 0; run < 2; ++run) {
        TRecordingContext context;
        TJobComponents components(nullptr, context);
        TPackJob job(context, components,
                     {.Directory = dir / "src/",
                      .Filter = "*",
                      .Archive = "*" + dir / "daily.zip",
                      .Recursive = true});
        job.SetClock([&] { return when; });
        job.Run();
        EXPECT_TRUE(context.Failures.empty()) << context.Failures.front().second;
    }
    EXPECT_EQ(
        ListedNames(Listing(dir / "daily-14050902052000.zip")),
        (std::vector<std::string>{"empty/ 0", "loop 4", "sub/ 0", "sub/a.txt 6", "to-sub 3"}));
}

// A pack job on several threads (files compressed ahead, a large one deflated
// in parallel) gives the bytes of one thread. Run under ThreadSanitizer too.
TEST(Jobs, APackJobOnSeveralThreadsGivesTheBytesOfOne) {
    TempDir dir;
    ::mkdir((dir / "src").c_str(), 0755);
    for (int i = 0; i < 24; ++i) {
        kfxtest::WriteFileBytes(dir / kfxtest::Numbered("src/f", i),
                                kfxtest::RandomBytes(3000 + 500 * i, static_cast<uint32_t>(i)));
    }
    // Past the size that is deflated on several threads; text, so that it compresses.
    std::string big;
    for (int64_t i = 0; big.size() < (6u << 20); ++i)
        big += "line " + std::to_string(i * 7919) + "\n";
    kfxtest::WriteFileText(dir / "src/big.txt", big);

    std::vector<std::vector<uint8_t>> archives;
    for (const int threads : {1, 4}) {
        kfx::pool::SetThreadBudget(threads);
        TRecordingContext context;
        TJobComponents components(nullptr, context);
        const std::string archive = dir / kfxtest::Numbered("out", threads) + ".zip";
        TPackJob(context, components,
                 {.Directory = dir / "src/", .Filter = "*", .Archive = archive, .Level = "-m2"})
            .Run();
        EXPECT_TRUE(context.Failures.empty());
        archives.push_back(kfxtest::ReadFileBytes(archive));
    }
    kfx::pool::SetThreadBudget(0);
    ASSERT_FALSE(archives[0].empty());
    EXPECT_EQ(archives[0], archives[1]);
}
