// The item extraction driver, entry by entry, over archives assembled field by
// field (tests/support/ZipBuilder) with zlib making the deflate data: where a
// file goes, what it gets (content, date, permissions), and what a failing or
// hostile entry leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "entries/AbUnZPrc.h"
#include "entries/ExtractAhead.h"
#include "entries/ExtractTarget.h"
#include "errors/AbExcept.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "support/FileTree.h"
#include "support/RawDeflate.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"
#include "util/WorkerPool.h"
#include "zip/Abziptyp.h"

namespace fs = std::filesystem;
using kfxtest::DirectoryTree;
using kfxtest::ReadFileText;
using kfxtest::ZipEntry;

namespace {

ZipEntry Deflated(const std::string& Name, const std::string& Data) {
    ZipEntry e{.Name = Name, .Data = Data, .Method = 8};
    e.Payload = kfxtest::RawDeflate(Data);
    return e;
}

std::string Text(size_t Size) {
    std::string s;
    while (s.size() < Size) s += "line " + std::to_string(s.size()) + " of some text\n";
    s.resize(Size);
    return s;
}

fs::perms Permissions(const std::string& FileName) {
    return fs::status(FileName).permissions() & fs::perms::all;
}

// Seconds since the epoch of a DOS date and time taken as local time.
int64_t DosToUnix(uint16_t Date, uint16_t Time) {
    std::tm tm{};
    tm.tm_year = (Date >> 9) + 80;
    tm.tm_mon = ((Date >> 5) & 15) - 1;
    tm.tm_mday = Date & 31;
    tm.tm_hour = Time >> 11;
    tm.tm_min = (Time >> 5) & 63;
    tm.tm_sec = (Time & 31) * 2;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

int64_t MTime(const std::string& FileName) {
    const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(FileName));
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// Expects Action to fail with the exception E carrying Message.
template <class E, class F>
void ExpectFailure(F&& Action, const char* Message) {
    try {
        Action();
        ADD_FAILURE() << "succeeded";
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), Message);
    }
}

class UnzipDriverTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(Out); }

    // Writes the archive and loads it, extracting below Out.
    void Open(const std::vector<ZipEntry>& Entries,
              TAbExtractOptions Options = {eoCreateDirs, eoRestorePath}) {
        OpenBytes(kfxtest::BuildZipArchive(Entries), Options);
    }
    void OpenBytes(const std::string& Bytes,
                   TAbExtractOptions Options = {eoCreateDirs, eoRestorePath}) {
        kfxtest::WriteFileText(ZipName, Bytes);
        Archive = std::make_unique<TAbZipArchive>(ZipName, fmOpenRead | fmShareDenyNone);
        Archive->Load();
        Archive->SetBaseDirectory(Out);
        Archive->SetExtractOptions(Options);
    }
    TAbZipItem& Item(int32_t Index) { return *Archive->GetItem(Index); }
    void Unzip(int32_t Index) { AbUnzip(*Archive, Item(Index), Item(Index).GetFileName()); }
    template <class E>
    void ExpectUnzipFails(const char* Message) {
        ExpectFailure<E>([this] { Unzip(0); }, Message);
    }
    // The error code Unzip fails with, or -1 when it succeeds.
    int32_t UnzipCode(int32_t Index) {
        try {
            Unzip(Index);
        } catch (const EAbException& e) {
            return e.ErrorCode;
        }
        return -1;
    }
    // Everything below the test directory except the archive.
    std::vector<std::string> Written() {
        auto names = DirectoryTree(Dir.Path());
        std::erase(names, "a.zip");
        return names;
    }

    kfxtest::TempDir Dir;
    const std::string Out = Dir / "out";
    const std::string ZipName = Dir / "a.zip";
    std::unique_ptr<TAbZipArchive> Archive;
};

// ---------------------------------------------------------------- what a file gets

TEST_F(UnzipDriverTest, ExtractsEachKindOfEntryWithItsDate) {
    struct Case {
        const char* Label;
        ZipEntry Entry;
    };
    const std::string text = Text(100000);
    ZipEntry descriptor = Deflated("descriptor.txt", text);
    descriptor.Descriptor = true;
    descriptor.Password = "pw";
    ZipEntry encrypted = Deflated("encrypted.txt", text);
    encrypted.Password = "pw";
    const std::vector<Case> cases = {
        {"empty stored", {.Name = "empty"}},
        {"empty stored, encrypted", {.Name = "empty-enc", .Password = "pw"}},
        {"stored", {.Name = "stored.txt", .Data = text}},
        {"deflated", Deflated("deflated.txt", text)},
        {"deflated, encrypted, CRC check byte", encrypted},
        {"deflated, encrypted, time check byte (flag bit 3)", descriptor},
        {"older date", {.Name = "old.txt", .Data = "x", .Time = 0, .Date = 1 << 5 | 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        Open({c.Entry});
        Archive->SetPassword("pw");
        ASSERT_NO_THROW(Unzip(0));
        const std::string path = Out + "/" + c.Entry.Name;
        EXPECT_EQ(ReadFileText(path), c.Entry.Data);
        EXPECT_EQ(MTime(path), DosToUnix(c.Entry.Date, c.Entry.Time));
    }
}

TEST_F(UnzipDriverTest, PermissionsComeFromTheArchiveWithoutSpecialBits) {
    struct Case {
        const char* Label;
        uint16_t MadeBy;
        uint32_t Attributes;
        fs::perms Expected;
        fs::perms Compared;  // the bits the case decides
    };
    using P = fs::perms;
    const P all = P::all;
    // A new file without a mode from the archive gets what new files get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const P fresh = P(0666 & ~mask);
    const std::vector<Case> cases = {
        {"unix 0644", 0x0314, 0100644u << 16, P(0644), all},
        {"unix 0755", 0x0314, 0100755u << 16, P(0755), all},
        {"unix 0444", 0x0314, 0100444u << 16, P(0444), all},
        {"unix setuid 04755", 0x0314, 0104755u << 16, P(0755), all},
        {"unix setgid and sticky 03777", 0x0314, 0103777u << 16, P(0777), all},
        {"DOS read-only", 0x0014, 0x21, fresh & ~P(0222), all},
        {"DOS writable", 0x0014, 0x20, fresh, all},
        // A DOS-family host's high half is not a mode, whatever it holds.
        {"DOS with a stray high half", 0x0014, 0100777u << 16 | 0x21, fresh & ~P(0222), all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        Open({{.Name = "f",
               .Data = "data",
               .VersionMadeBy = c.MadeBy,
               .ExternalAttributes = c.Attributes}});
        fs::remove(Out + "/f");
        ASSERT_NO_THROW(Unzip(0));
        EXPECT_EQ(Permissions(Out + "/f") & c.Compared, c.Expected);
    }
}

TEST_F(UnzipDriverTest, DosEntryOverAnExistingFileKeepsItsPermissions) {
    Open({{.Name = "f", .Data = "new", .VersionMadeBy = 0x0014, .ExternalAttributes = 0x20}});
    kfxtest::WriteFileText(Out + "/f", "old");
    fs::permissions(Out + "/f", fs::perms(0640));
    ASSERT_NO_THROW(Unzip(0));
    EXPECT_EQ(ReadFileText(Out + "/f"), "new");
    EXPECT_EQ(Permissions(Out + "/f"), fs::perms(0640));
}

// ---------------------------------------------------------------- what is refused

// The version an entry claims refuses nothing: what it uses decides (writers
// mark plain deflated entries with versions up to 6.3).
TEST_F(UnzipDriverTest, VersionNeededAloneRefusesNothing) {
    // The high byte names the host and is not compared.
    for (const uint16_t version : {10, 20, 0x0314, 21, 45, 46, 63, 0x0A3F}) {
        SCOPED_TRACE(version);
        Open({{.Name = "f", .Data = "data", .VersionNeeded = version}});
        fs::remove(Out + "/f");
        EXPECT_NO_THROW(Unzip(0));
        EXPECT_EQ(ReadFileText(Out + "/f"), "data");
    }
}

TEST_F(UnzipDriverTest, UnknownMethodsAreRefusedOnlyAfterTheEncryptionHeaderPassed) {
    for (const uint16_t method : {7, 9, 12}) {
        SCOPED_TRACE(method);
        Open({{.Name = "f", .Data = "data", .Method = method, .Password = "right"}});
        int asked = 0;
        Archive->OnNeedPassword = [&](TObject*, std::string&) { ++asked; };
        Archive->SetPasswordRetries(2);

        Archive->SetPassword("wrong");
        EXPECT_THROW(Unzip(0), EAbZipInvalidPassword);
        EXPECT_EQ(asked, 2);

        asked = 0;
        Archive->SetPassword("right");
        ExpectUnzipFails<EAbZipInvalidMethod>(
            "Cannot extract file - unsupported compression method");
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(Written(), std::vector<std::string>{"out/"});
    }
}

TEST_F(UnzipDriverTest, WrongPasswordRetriesAsManyTimesAsTheArchiveSays) {
    Open({{.Name = "f", .Data = "data", .Password = "right"}});
    std::vector<std::string> offered;
    Archive->OnNeedPassword = [&](TObject*, std::string& Password) {
        offered.push_back(Password);
        Password = offered.size() == 2 ? "right" : "still wrong";
    };
    Archive->SetPassword("wrong");
    ASSERT_NO_THROW(Unzip(0));
    EXPECT_EQ(offered, (std::vector<std::string>{"wrong", "still wrong"}));
    EXPECT_EQ(ReadFileText(Out + "/f"), "data");

    // No handler: the first failed check ends it.
    Archive->OnNeedPassword = nullptr;
    ExpectUnzipFails<EAbZipInvalidPassword>("Cannot extract file - invalid password");
}

// ---------------------------------------------------------------- directories

TEST_F(UnzipDriverTest, MissingDirectoryWithoutCreateDirsFailsBeforeAnyFileIsMade) {
    Open({{.Name = "sub/f", .Data = "data"}}, {eoRestorePath});
    ExpectUnzipFails<EAbNoSuchDirectory>("Directory does not exist");
    EXPECT_EQ(Written(), std::vector<std::string>{"out/"});
}

TEST_F(UnzipDriverTest, StoredPathIsKeptOnlyWithRestorePath) {
    Open({{.Name = "a/b/f.txt", .Data = "data"}}, {eoCreateDirs});
    ASSERT_NO_THROW(Unzip(0));
    EXPECT_EQ(Written(), (std::vector<std::string>{"out/", "out/f.txt"}));

    Archive->SetExtractOptions({eoCreateDirs, eoRestorePath});
    ASSERT_NO_THROW(Unzip(0));
    EXPECT_EQ(ReadFileText(Out + "/a/b/f.txt"), "data");
}

TEST_F(UnzipDriverTest, DirectoryEntryMakesItsDirectory) {
    struct Case {
        const char* Label;
        TAbExtractOptions Options;
        const char* Name;
        std::vector<std::string> Expected;  // what exists below the test directory
        bool Fails;
    };
    const std::vector<Case> cases = {
        {"nested, with paths",
         {eoCreateDirs, eoRestorePath},
         "d/e/",
         {"out/", "out/d/", "out/d/e/"},
         false},
        {"backslash separators",
         {eoCreateDirs, eoRestorePath},
         "d\\e\\",
         {"out/", "out/d/", "out/d/e/"},
         false},
        // Without the stored path every entry goes straight into the base
        // directory: a directory entry has nothing to make.
        {"without paths", {eoCreateDirs}, "d/e/", {"out/"}, false},
        {"without CreateDirs", {eoRestorePath}, "d/", {"out/"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        fs::remove_all(Out);
        fs::create_directory(Out);
        Open({{.Name = c.Name, .ExternalAttributes = 040755u << 16 | 0x10}}, c.Options);
        if (c.Fails) {
            EXPECT_THROW(Unzip(0), EAbNoSuchDirectory);
        } else {
            EXPECT_NO_THROW(Unzip(0));
            EXPECT_NO_THROW(Unzip(0)) << "a second time, over the existing directory";
        }
        EXPECT_EQ(Written(), c.Expected);
    }
}

// A Unix symbolic-link entry pointing at Target.
ZipEntry Link(const std::string& Name, const std::string& Target) {
    return {.Name = Name, .Data = Target, .ExternalAttributes = 0120777u << 16};
}

bool IsLink(const std::string& Path) { return fs::is_symlink(fs::symlink_status(Path)); }

TEST_F(UnzipDriverTest, DirectoryEntriesGetTheirModeWithoutSpecialBits) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct Case {
        const char* Label;
        ZipEntry Entry;
        fs::perms Expected;
    };
    using P = fs::perms;
    const std::vector<Case> cases = {
        {"unix 0750 with a final slash",
         {.Name = "a/", .ExternalAttributes = 040750u << 16},
         P(0750)},
        {"unix setgid and sticky dropped",
         {.Name = "b/", .ExternalAttributes = 043775u << 16},
         P(0775)},
        // Its owner still gets in: the entries below it must be extracted.
        {"unix 0500 keeps the owner's access",
         {.Name = "c/", .ExternalAttributes = 040500u << 16},
         P(0700)},
        // A DOS directory attribute makes a directory without the final slash.
        {"DOS attribute, no slash",
         {.Name = "d", .VersionMadeBy = 0x0014, .ExternalAttributes = 0x10},
         P(0777 & ~mask)},
        // A Unix directory mode alone does too.
        {"unix directory mode, no slash",
         {.Name = "e", .ExternalAttributes = 040710u << 16},
         P(0710)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        Open({c.Entry});
        ASSERT_NO_THROW(Unzip(0));
        const std::string path = Out + "/" + std::string(c.Entry.Name).substr(0, 1);
        ASSERT_TRUE(fs::is_directory(fs::symlink_status(path)));
        EXPECT_EQ(Permissions(path), c.Expected);
        EXPECT_EQ(MTime(path), DosToUnix(c.Entry.Date, c.Entry.Time));
    }
}

TEST_F(UnzipDriverTest, DirectoryTimesHoldAfterTheFilesBelowThem) {
    const uint16_t date = (2001 - 1980) << 9 | 2 << 5 | 3;
    Open({{.Name = "d/", .ExternalAttributes = 040755u << 16, .Date = date},
          {.Name = "d/e/", .ExternalAttributes = 040755u << 16, .Date = date},
          {.Name = "d/e/f", .Data = "data"},
          {.Name = "d/g", .Data = "data"},
          Link("d/e/l", "f")});
    for (int32_t i = 0; i < 5; ++i) ASSERT_NO_THROW(Unzip(i)) << i;
    const ZipEntry stamp{.Date = date};
    EXPECT_EQ(MTime(Out + "/d"), DosToUnix(date, stamp.Time));
    EXPECT_EQ(MTime(Out + "/d/e"), DosToUnix(date, stamp.Time));
    EXPECT_EQ(ReadFileText(Out + "/d/e/l"), "data");
}

TEST_F(UnzipDriverTest, LinkEntriesBecomeLinksToTheirStoredTarget) {
    ZipEntry deflated = Deflated("deflated", "../some/where");
    deflated.ExternalAttributes = 0120777u << 16;
    ZipEntry encrypted = Link("encrypted", "/etc/passwd");
    encrypted.Password = "pw";
    Open({Link("rel", "f"), Link("abs", "/nonexistent/x"), deflated, encrypted,
          Link("sub/dangling", "../nothing")});
    Archive->SetPassword("pw");
    for (int32_t i = 0; i < 5; ++i) ASSERT_NO_THROW(Unzip(i)) << i;
    EXPECT_EQ(fs::read_symlink(Out + "/rel"), "f");
    EXPECT_EQ(fs::read_symlink(Out + "/abs"), "/nonexistent/x");
    EXPECT_EQ(fs::read_symlink(Out + "/deflated"), "../some/where");
    EXPECT_EQ(fs::read_symlink(Out + "/encrypted"), "/etc/passwd");
    EXPECT_EQ(fs::read_symlink(Out + "/sub/dangling"), "../nothing");

    // A wrong CRC makes no link; nor does a target too long for a path.
    Open({[] {
              ZipEntry e = Link("bad", "target");
              e.CRC = 1;
              return e;
          }(),
          Link("long", std::string(5000, 'x'))});
    EXPECT_EQ(UnzipCode(0), kErrZipBadCRC);
    EXPECT_ANY_THROW(Unzip(1));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Out + "/bad")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Out + "/long")));
}

TEST_F(UnzipDriverTest, LinkEntryReplacesAFileOnlyWhenOverwritingIsAllowed) {
    Open({Link("l", "target")});
    kfxtest::WriteFileText(Out + "/l", "old");
    bool confirm = false;
    Archive->OnConfirmOverwrite = [&](std::string&, bool& Confirm) { Confirm = confirm; };
    ASSERT_NO_THROW(Unzip(0));
    EXPECT_FALSE(IsLink(Out + "/l"));
    EXPECT_EQ(ReadFileText(Out + "/l"), "old");
    confirm = true;
    ASSERT_NO_THROW(Unzip(0));
    EXPECT_EQ(fs::read_symlink(Out + "/l"), "target");
    EXPECT_EQ(Written(), (std::vector<std::string>{"out/", "out/l"}));
}

// Links planted in the destination, and links the archive itself makes, are
// never followed: what would go through one fails, the rest extracts, and
// nothing appears outside.
TEST_F(UnzipDriverTest, NothingIsWrittenThroughALinkBelowTheDestination) {
    const std::string outside = Dir / "outside";
    struct Case {
        const char* Label;
        std::function<void()> Plant;
        std::vector<ZipEntry> Entries;
        std::vector<std::string> Refused;
    };
    const std::vector<Case> cases = {
        {"planted link to a directory outside",
         [&] { fs::create_directory_symlink(outside, Out + "/x"); },
         {{.Name = "x/file", .Data = "pwned"},
          {.Name = "x/", .ExternalAttributes = 040755u << 16},
          {.Name = "x/sub/f", .Data = "pwned"},
          {.Name = "ok", .Data = "fine"}},
         {"x/file", "x/", "x/sub/f"}},
        {"planted link deeper down",
         [&] {
             fs::create_directory(Out + "/a");
             fs::create_directory_symlink(outside, Out + "/a/b");
         },
         {{.Name = "a/b/c/d", .Data = "pwned"}, {.Name = "ok", .Data = "fine"}},
         {"a/b/c/d"}},
        {"relative planted link",
         [&] { fs::create_directory_symlink("../outside", Out + "/x"); },
         {{.Name = "x/file", .Data = "pwned"}, {.Name = "ok", .Data = "fine"}},
         {"x/file"}},
        {"a link the archive makes, then entries through it",
         [] {},
         {Link("x", outside),
          {.Name = "x/file", .Data = "pwned"},
          {.Name = "x/sub/", .ExternalAttributes = 040755u << 16},
          {.Name = "ok", .Data = "fine"}},
         {"x/file", "x/sub/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        fs::remove_all(Out);
        fs::remove_all(outside);
        fs::create_directory(Out);
        fs::create_directory(outside);
        c.Plant();
        Open(c.Entries);
        std::vector<std::string> refused;
        int32_t firstRefused = -1;
        for (int32_t i = 0; i < static_cast<int32_t>(c.Entries.size()); ++i) {
            const int32_t code = UnzipCode(i);
            if (code == kErrLinkInPath) {
                refused.push_back(c.Entries[static_cast<size_t>(i)].Name);
                if (firstRefused < 0) firstRefused = i;
            } else {
                EXPECT_EQ(code, -1) << c.Entries[static_cast<size_t>(i)].Name;
            }
        }
        EXPECT_EQ(refused, c.Refused);
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_EQ(ReadFileText(Out + "/ok"), "fine");
        ASSERT_GE(firstRefused, 0);
        ExpectFailure<EAbZipLinkInPath>(
            [&] { Unzip(firstRefused); },
            "Cannot extract file - its path passes through a symbolic link");
    }
}

// The entries of one extraction share the directories they were walked
// into; what happens to those directories between two entries (a link or a
// file put in a directory's place, the directory moved away and another made
// under its name, a failed entry) sends the next entry where a new walk from
// the base would, never through a link nor into the old directory.
TEST_F(UnzipDriverTest, SharedDirectoriesAreTakenOnlyWhileTheWayStillNamesThem) {
    const std::string outside = Dir / "outside";
    constexpr int32_t kOtherFailure = -2;  // a system error, not the archive's
    struct Case {
        const char* Label;
        std::function<void()> Between;  // after the first entry
        int32_t SecondCode;
        std::vector<std::string> Tree;  // below Dir but links, the archive and outside/
    };
    const std::vector<Case> cases = {
        {"nothing changes", [] {}, -1, {"out/", "out/a/", "out/a/b/", "out/a/b/1", "out/a/b/2"}},
        {"the directory swapped for a link",
         [&] {
             fs::rename(Out + "/a/b", Dir / "old");
             fs::create_directory_symlink(outside, Out + "/a/b");
         },
         kErrLinkInPath,
         {"old/", "old/1", "out/", "out/a/"}},
        {"a directory above swapped for a link",
         [&] {
             fs::rename(Out + "/a", Dir / "old");
             fs::create_directory_symlink(outside, Out + "/a");
         },
         kErrLinkInPath,
         {"old/", "old/b/", "old/b/1", "out/"}},
        {"the directory swapped for a file",
         [&] {
             fs::rename(Out + "/a/b", Dir / "old");
             kfxtest::WriteFileText(Out + "/a/b", "file");
         },
         kOtherFailure,
         {"old/", "old/1", "out/", "out/a/", "out/a/b"}},
        {"the directory moved away and another made in its place",
         [&] {
             fs::rename(Out + "/a/b", Dir / "old");
             fs::create_directory(Out + "/a/b");
         },
         -1,
         {"old/", "old/1", "out/", "out/a/", "out/a/b/", "out/a/b/2"}},
        {"the base moved away and made again",
         [&] {
             fs::rename(Out, Dir / "old");
             fs::create_directory(Out);
         },
         -1,
         {"old/", "old/a/", "old/a/b/", "old/a/b/1", "out/", "out/a/", "out/a/b/", "out/a/b/2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        fs::remove_all(Out);
        fs::remove_all(Dir / "old");
        fs::remove_all(outside);
        fs::create_directory(Out);
        fs::create_directory(outside);
        Open({{.Name = "a/b/1", .Data = "one"}, {.Name = "a/b/2", .Data = "two"}});
        TExtractDirs dirs;
        ASSERT_NO_THROW(AbUnzip(*Archive, Item(0), "a/b/1", nullptr, &dirs));
        c.Between();
        int32_t code = -1;
        try {
            AbUnzip(*Archive, Item(1), "a/b/2", nullptr, &dirs);
        } catch (const EAbException& e) {
            code = e.ErrorCode;
        } catch (const std::exception&) {
            code = kOtherFailure;
        }
        EXPECT_EQ(code, c.SecondCode);
        EXPECT_TRUE(fs::is_empty(outside));
        auto tree = Written();
        std::erase_if(tree, [](const std::string& Name) { return Name.starts_with("outside"); });
        EXPECT_EQ(tree, c.Tree);
    }
}

// The same names again, in other directories between, and after a failure.
TEST_F(UnzipDriverTest, SharedDirectoriesTakeTheSameNameTwiceAndAFailureBetween) {
    ZipEntry bad{.Name = "a/x", .Data = "bad", .CRC = 1};
    Open({{.Name = "a/x", .Data = "first"},
          {.Name = "b/x", .Data = "other"},
          bad,
          {.Name = "a/x", .Data = "last"},
          {.Name = "a/c/y", .Data = "deeper"},
          {.Name = "a/x", .Data = "again"}});
    TExtractDirs dirs;
    std::vector<int32_t> codes;
    for (int32_t i = 0; i < 6; ++i) {
        try {
            AbUnzip(*Archive, Item(i), Item(i).GetFileName(), nullptr, &dirs);
            codes.push_back(-1);
        } catch (const EAbException& e) {
            codes.push_back(e.ErrorCode);
        }
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{-1, -1, kErrZipBadCRC, -1, -1, -1}));
    EXPECT_EQ(ReadFileText(Out + "/a/x"), "again");
    EXPECT_EQ(ReadFileText(Out + "/b/x"), "other");
    EXPECT_EQ(ReadFileText(Out + "/a/c/y"), "deeper");
    EXPECT_EQ(Written(), (std::vector<std::string>{"out/", "out/a/", "out/a/c/", "out/a/c/y",
                                                   "out/a/x", "out/b/", "out/b/x"}));
}

// Scratch files of ours below Path.
size_t ScratchFilesBelow(const std::string& Path) {
    size_t count = 0;
    if (!fs::exists(Path)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(Path)) {
        if (e.path().filename().string().starts_with(".kofferix-")) ++count;
    }
    return count;
}

// Workers write the files of a directory that exists ahead, into scratch
// files beside their targets; each entry's turn takes its file only where
// the target goes now. Whatever happened meanwhile (the directory swapped for
// a link, moved away and made again, a link the archive makes, the overwrite
// question answered no, the same name twice), the result is what writing at
// the turn gives, and no scratch file stays, in the old directory either.
TEST_F(UnzipDriverTest, FilesWrittenAheadAreTakenOnlyWhereTheTargetGoesNow) {
    const std::string outside = Dir / "outside";
    const std::string old = Dir / "old";
    struct Case {
        const char* Label;
        std::vector<ZipEntry> Entries;
        std::function<void()> Between;  // once the files are written ahead
        std::vector<int32_t> Codes;
        std::vector<std::string> Tree;  // below Dir but links, the archive and outside/
        bool Confirm = true;
        const char* LastLinksTo = nullptr;  // the last entry is a link to this
    };
    const std::vector<ZipEntry> two = {{.Name = "a/b/1", .Data = "one"},
                                       {.Name = "a/b/2", .Data = "two"}};
    const std::vector<Case> cases = {
        {"nothing changes",
         two,
         [] {},
         {-1, -1},
         {"old/", "out/", "out/a/", "out/a/b/", "out/a/b/1", "out/a/b/2"}},
        {"the directory swapped for a link",
         two,
         [&] {
             fs::rename(Out + "/a/b", old);
             fs::create_directory_symlink(outside, Out + "/a/b");
         },
         {kErrLinkInPath, kErrLinkInPath},
         {"old/", "out/", "out/a/"}},
        {"the directory moved away and made again",
         two,
         [&] {
             fs::rename(Out + "/a/b", old);
             fs::create_directory(Out + "/a/b");
         },
         {-1, -1},
         {"old/", "out/", "out/a/", "out/a/b/", "out/a/b/1", "out/a/b/2"}},
        {"the same name twice",
         {{.Name = "a/b/x", .Data = "first"}, {.Name = "a/b/x", .Data = "second"}},
         [] {},
         {-1, -1},
         {"old/", "out/", "out/a/", "out/a/b/", "out/a/b/x"}},
        {"a link the archive makes, then a file through it",
         {Link("a/b/l", outside), {.Name = "a/b/l/f", .Data = "pwned"}},
         [] {},
         {-1, kErrLinkInPath},
         {"old/", "out/", "out/a/", "out/a/b/"}},
        {"directories the archive makes",
         {{.Name = "a/new/deeper/1", .Data = "one"}, {.Name = "a/new/2", .Data = "two"}},
         [] {},
         {-1, -1},
         {"old/", "out/", "out/a/", "out/a/b/", "out/a/new/", "out/a/new/2", "out/a/new/deeper/",
          "out/a/new/deeper/1"}},
        {"the overwrite question answered no",
         two,
         [&] { kfxtest::WriteFileText(Out + "/a/b/1", "kept"); },
         {-1, -1},
         {"old/", "out/", "out/a/", "out/a/b/", "out/a/b/1", "out/a/b/2"},
         false},
        // Its data went into a file and are not kept in memory: the turn,
        // which wants them as the link's target, decodes the entry again.
        {"an entry made a link after its file was written",
         two,
         [&] { Archive->GetItem(1)->SetExternalFileAttributes(0120777u << 16); },
         {-1, -1},
         {"old/", "out/", "out/a/", "out/a/b/", "out/a/b/1", "out/a/b/2"},
         true,
         "two"},
    };
    fs::create_directories(Out);
    const bool unnamed = kfxtest::UnnamedFilesIn(Out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        for (const std::string& d : {Out, old, outside}) fs::remove_all(d);
        fs::create_directories(Out + "/a/b");
        fs::create_directory(old);
        fs::create_directory(outside);
        Open(c.Entries);
        Archive->OnConfirmOverwrite = [&](std::string&, bool& Confirm) { Confirm = c.Confirm; };
        std::vector<const TAbZipItem*> items;
        for (int32_t i = 0; i < static_cast<int32_t>(c.Entries.size()); ++i) {
            items.push_back(&Item(i));
        }
        const size_t files = static_cast<size_t>(
            std::count_if(c.Entries.begin(), c.Entries.end(),
                          [](const ZipEntry& e) { return !e.Name.ends_with("/l"); }));
        std::vector<int32_t> codes;
        {
            TAbExtractAhead ahead(*Archive, items, 2, true);
            // The files that can be written ahead are, before any turn
            // (unnamed where the file system allows, so counted by the plan):
            // unnamed, also those whose directories are still to be made.
            const bool later =
                c.Entries[0].Name.ends_with("/l") || c.Entries[0].Name.starts_with("a/new/");
            const size_t expected = unnamed || !later ? files : 0;
            for (int tries = 0; tries < 500 && ahead.FilesAhead() < expected; ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_EQ(ahead.FilesAhead(), expected);
            c.Between();
            TExtractDirs dirs;
            for (int32_t i = 0; i < static_cast<int32_t>(c.Entries.size()); ++i) {
                try {
                    AbUnzip(*Archive, Item(i), Item(i).GetFileName(), &ahead, &dirs);
                    codes.push_back(-1);
                } catch (const EAbException& e) {
                    codes.push_back(e.ErrorCode);
                }
            }
        }
        EXPECT_EQ(codes, c.Codes);
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_EQ(ScratchFilesBelow(Out) + ScratchFilesBelow(old), 0u);
        auto tree = Written();
        std::erase_if(tree, [](const std::string& Name) { return Name.starts_with("outside"); });
        EXPECT_EQ(tree, c.Tree);
        if (c.LastLinksTo != nullptr) {
            EXPECT_EQ(fs::read_symlink(Out + "/" + c.Entries.back().Name), c.LastLinksTo);
        } else if (c.Codes.back() == -1 && c.Confirm) {
            EXPECT_EQ(ReadFileText(Out + "/" + c.Entries.back().Name), c.Entries.back().Data);
        }
        if (!c.Confirm) {
            EXPECT_EQ(ReadFileText(Out + "/a/b/1"), "kept");
        }
    }
}

// A folder that hands its group down (set-group-ID) loses the bit at its
// directory entry's turn, as the entry's mode never has it: the file below,
// made after that turn by one thread, gets the job's group, not the folder's.
// A worker that wrote it ahead before the turn would have given it the
// folder's; none writes into such a folder.
TEST_F(UnzipDriverTest, AFileBelowASetGroupIdFolderGetsTheGroupItsTurnGives) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder another group needs root";
    constexpr gid_t kOther = 65534;
    const std::string folder = Out + "/d";
    fs::create_directories(folder);
    fs::create_directories(Out + "/e");
    ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), kOther), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    Open({{.Name = "d/", .ExternalAttributes = (040755u << 16) | 0x10},
          {.Name = "d/f", .Data = "below the folder"},
          {.Name = "e/g", .Data = "elsewhere"}});
    std::vector<const TAbZipItem*> items{&Item(0), &Item(1), &Item(2)};
    {
        // One worker takes the entries in order: once e/g is written ahead,
        // d/f has had its chance.
        TAbExtractAhead ahead(*Archive, items, 1, true);
        for (int tries = 0; tries < 500 && ahead.FilesAhead() == 0; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(ahead.FilesAhead(), 1u);
        TExtractDirs dirs;
        for (int32_t i = 0; i < 3; ++i) {
            AbUnzip(*Archive, Item(i), Item(i).GetFileName(), &ahead, &dirs);
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((folder + "/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, ::getegid());
    EXPECT_EQ(ReadFileText(folder + "/f"), "below the folder");
    EXPECT_EQ(ReadFileText(Out + "/e/g"), "elsewhere");
}

// The calling thread holds a seat of the budget and decodes the queued
// entries itself while its next is not ready: with the only other seat held
// by someone else's task, every entry still goes through the plan (decoded,
// and its file written, by the calling thread) and comes out whole.
TEST_F(UnzipDriverTest, TheCallingThreadDecodesTheQueuedEntriesWhenNoWorkerIsFree) {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 20; ++i) {
        entries.push_back(Deflated("d/f" + std::to_string(i), std::string(100 + i, 'a' + i % 26)));
    }
    Open(entries);
    // Ends the other task and puts the budget back however the test ends.
    struct TOtherTask {
        kfx::pool::TWorkerPool& Pool = kfx::pool::Pool();
        const int Budget = Pool.Budget();
        std::promise<void> Started, Release;
        std::future<void> Done;
        TOtherTask() {
            Pool.SetBudget(2);
            Done = Pool.Submit([this, release = Release.get_future().share()] {
                Started.set_value();
                release.wait();
            });
            Started.get_future().wait();
        }
        ~TOtherTask() {
            Release.set_value();
            Done.wait();
            Pool.SetBudget(Budget);
        }
    } other;
    size_t takenAhead = 0;
    {
        std::vector<const TAbZipItem*> items;
        for (int32_t i = 0; i < 20; ++i) items.push_back(&Item(i));
        TAbExtractAhead ahead(*Archive, items, 2, true);
        TExtractDirs dirs;
        for (int32_t i = 0; i < 20; ++i) {
            AbUnzip(*Archive, Item(i), Item(i).GetFileName(), &ahead, &dirs);
        }
        takenAhead = ahead.TakenAhead();
        // The other task's seat and this thread's: none was left for a worker.
        EXPECT_EQ(other.Pool.Busy(), 2);
    }
    EXPECT_EQ(other.Pool.Busy(), 1);
    EXPECT_EQ(takenAhead, 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ReadFileText(Out + "/d/f" + std::to_string(i)), entries[i].Data);
    }
    EXPECT_EQ(ScratchFilesBelow(Out), 0u);
}

// A file written ahead, unnamed, above a directory still to be made, whose
// directory then turns out to be on another mounted file system (where no
// link can reach): the entry is written from memory at its turn, whole.
TEST_F(UnzipDriverTest, AFileWrittenAheadOnAnotherFileSystemIsWrittenAtItsTurn) {
    fs::create_directories(Out);
    if (!kfxtest::UnnamedFilesIn(Out)) GTEST_SKIP() << "the file system here has no unnamed files";
    const std::string mounted = Out + "/m";
    fs::create_directory(mounted + "-probe");
    if (::mount("none", (mounted + "-probe").c_str(), "tmpfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(errno);
    }
    ::umount2((mounted + "-probe").c_str(), MNT_DETACH);
    fs::remove(mounted + "-probe");
    Open({{.Name = "m/x", .Data = "across"}, {.Name = "m/y", .Data = "and again"}});
    bool isMounted = false;
    std::vector<int32_t> codes;
    {
        TAbExtractAhead ahead(*Archive, {&Item(0), &Item(1)}, 2, true);
        for (int tries = 0; tries < 500 && ahead.FilesAhead() < 2; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(ahead.FilesAhead(), 2u);
        fs::create_directory(mounted);
        isMounted = ::mount("none", mounted.c_str(), "tmpfs", 0, nullptr) == 0;
        ASSERT_TRUE(isMounted) << std::strerror(errno);
        TExtractDirs dirs;
        for (int32_t i = 0; i < 2; ++i) {
            try {
                AbUnzip(*Archive, Item(i), Item(i).GetFileName(), &ahead, &dirs);
                codes.push_back(-1);
            } catch (const EAbException& e) {
                codes.push_back(e.ErrorCode);
            }
        }
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(ReadFileText(mounted + "/x"), "across");
    EXPECT_EQ(ReadFileText(mounted + "/y"), "and again");
    EXPECT_EQ(ScratchFilesBelow(Out), 0u);
    if (isMounted) ::umount2(mounted.c_str(), MNT_DETACH);
}

TEST_F(UnzipDriverTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
    const std::string victim = Dir / "victim";
    kfxtest::WriteFileText(victim, "precious");
    fs::create_symlink(victim, Out + "/t");
    Open({{.Name = "t", .Data = "new"}});
    ASSERT_NO_THROW(Unzip(0));
    EXPECT_FALSE(IsLink(Out + "/t"));
    EXPECT_EQ(ReadFileText(Out + "/t"), "new");
    EXPECT_EQ(ReadFileText(victim), "precious");
}

TEST_F(UnzipDriverTest, TheDestinationItselfMayBeALink) {
    const std::string real = Dir / "real";
    fs::create_directory(real);
    fs::remove(Out);
    fs::create_directory_symlink(real, Out);
    Open({{.Name = "d/f", .Data = "data"}});
    ASSERT_NO_THROW(Unzip(0));
    EXPECT_EQ(ReadFileText(real + "/d/f"), "data");
}

// ---------------------------------------------------------------- existing files

TEST_F(UnzipDriverTest, OverwriteHandlerDecidesAndMayRename) {
    Open({{.Name = "f.txt", .Data = "new"}});
    std::vector<std::string> asked;
    bool confirm = false;
    std::string rename;
    Archive->OnConfirmOverwrite = [&](std::string& Name, bool& Confirm) {
        asked.push_back(Name);
        Confirm = confirm;
        if (!rename.empty()) Name = rename;
    };

    // Nothing to overwrite: no question.
    ASSERT_NO_THROW(Unzip(0));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(ReadFileText(Out + "/f.txt"), "new");

    // Refused: the old file stays as it was, and nothing is reported.
    kfxtest::WriteFileText(Out + "/f.txt", "old");
    EXPECT_NO_THROW(Unzip(0));
    EXPECT_EQ(asked, std::vector<std::string>{Out + "/f.txt"});
    EXPECT_EQ(ReadFileText(Out + "/f.txt"), "old");
    EXPECT_EQ(Written(), (std::vector<std::string>{"out/", "out/f.txt"}));

    // Confirmed under another name: written there, the old file untouched.
    fs::create_directory(Out + "/other");
    confirm = true;
    rename = Out + "/other/g.txt";
    ASSERT_NO_THROW(Unzip(0));
    EXPECT_EQ(ReadFileText(Out + "/f.txt"), "old");
    EXPECT_EQ(ReadFileText(Out + "/other/g.txt"), "new");

    // No handler: overwritten.
    Archive->OnConfirmOverwrite = nullptr;
    ASSERT_NO_THROW(Unzip(0));
    EXPECT_EQ(ReadFileText(Out + "/f.txt"), "new");
}

TEST_F(UnzipDriverTest, FailedEntryLeavesTheExistingFileAndNoScratchFile) {
    struct Case {
        const char* Label;
        ZipEntry Entry;
        int32_t Code;
    };
    const std::string text = Text(200000);
    ZipEntry badCrc = Deflated("f.txt", text);
    badCrc.CRC = kfxtest::ZipCrc32(text) ^ 1;
    ZipEntry bomb = Deflated("f.txt", std::string(1 << 20, '\0'));
    bomb.UncompressedSize = 1000;
    ZipEntry corrupt = Deflated("f.txt", text);
    (*corrupt.Payload)[0] = '\xFF';  // block type 3
    ZipEntry encrypted{.Name = "f.txt", .Data = text, .Password = "right"};
    const std::vector<Case> cases = {
        {"CRC mismatch", badCrc, kErrZipBadCRC},
        {"more output than declared", bomb, kErrSizeMismatch},
        {"corrupt deflate data", corrupt, kErrInflateBlockError},
        {"wrong password", encrypted, kErrInvalidPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        Open({c.Entry});
        Archive->SetPassword("wrong");
        kfxtest::WriteFileText(Out + "/f.txt", "old contents");
        EXPECT_EQ(UnzipCode(0), c.Code);
        EXPECT_EQ(ReadFileText(Out + "/f.txt"), "old contents");
        EXPECT_EQ(Written(), (std::vector<std::string>{"out/", "out/f.txt"}));
    }
}

// An entry large enough to be written beside its decoding: whole when sound,
// and on any failure, a full disk among them, nothing of it in place.
TEST_F(UnzipDriverTest, ALargeEntryIsWholeOrNotThereAtAll) {
    const std::string text = Text(9 << 19);
    const ZipEntry sound = Deflated("f.txt", text);
    Open({sound});
    Unzip(0);
    EXPECT_TRUE(ReadFileText(Out + "/f.txt") == text);

    ZipEntry badCrc = sound;
    badCrc.CRC = kfxtest::ZipCrc32(text) ^ 1;
    ZipEntry bomb = sound;
    bomb.UncompressedSize = 17 << 18;
    ZipEntry shorter = sound;
    shorter.Payload->resize(shorter.Payload->size() * 2 / 3);
    struct Case {
        const char* Label;
        ZipEntry Entry;
        uint64_t DiskRoom;  // 0: room enough
        int32_t Code;       // -2: the disk's failure
    };
    const std::vector<Case> cases = {
        {"CRC mismatch", badCrc, 0, kErrZipBadCRC},
        {"more output than declared", bomb, 0, kErrSizeMismatch},
        {"a full disk", sound, 3 << 20, -2},
        {"a full disk before data cut short", shorter, 2 << 20, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        Open({c.Entry});
        kfxtest::WriteFileText(Out + "/f.txt", "old contents");
        if (c.DiskRoom != 0) {
            const kfxtest::TFileSizeLimit limit(c.DiskRoom);
            EXPECT_THROW(Unzip(0), EInOutError);
        } else {
            EXPECT_EQ(UnzipCode(0), c.Code);
        }
        EXPECT_EQ(ReadFileText(Out + "/f.txt"), "old contents");
        EXPECT_EQ(Written(), (std::vector<std::string>{"out/", "out/f.txt"}));
    }
}

TEST_F(UnzipDriverTest, CrcMismatchIsReportedAsSuch) {
    Open({{.Name = "f.txt", .Data = "data", .CRC = 0x12345678}});
    ExpectUnzipFails<EAbZipBadCRC>("Failed CRC Check");
    EXPECT_EQ(Written(), std::vector<std::string>{"out/"});
}

// ---------------------------------------------------------------- hostile entries

TEST_F(UnzipDriverTest, NamesThatLeaveTheBaseDirectoryAreRefused) {
    const std::string absolute = Dir / "absolute";
    // Any ".." component fails, even one whose path would stay inside.
    const std::vector<std::string> names = {
        "../x",     "a/../../x", absolute, "/x",     "..\\x", "a\\..\\..\\x", "\\x",
        "a/b/../c", "..",        "a/..",   "./../x", "../",   "a/../",        "..\\",
    };
    // Also when the stored path is dropped: the entry is hostile either way.
    for (const TAbExtractOptions options :
         {TAbExtractOptions{eoCreateDirs, eoRestorePath}, TAbExtractOptions{eoCreateDirs}}) {
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            Open({{.Name = name, .Data = "data"}, {.Name = "good", .Data = "good"}}, options);
            ExpectUnzipFails<EAbZipUnsafeName>(
                "Cannot extract file - its name leads outside the destination directory");
            EXPECT_EQ(Written(), std::vector<std::string>{"out/"});
        }
    }
}

TEST_F(UnzipDriverTest, DotsThatAreNotParentComponentsAreFine) {
    for (const std::string name : {"..a", "a..", "a/...", "a/b..c/d", "./a", "a/./b", ".hidden"}) {
        SCOPED_TRACE(name);
        fs::remove_all(Out);
        fs::create_directory(Out);
        Open({{.Name = name, .Data = "data"}});
        ASSERT_NO_THROW(Unzip(0));
        EXPECT_EQ(ReadFileText(Out + "/" + name), "data");
    }
}

TEST_F(UnzipDriverTest, OutputStopsAtTheDeclaredSize) {
    struct Case {
        const char* Label;
        ZipEntry Entry;
        int32_t Declared;
    };
    // Deflate data inflating to 4 MiB in an entry that declares 1,000 bytes;
    // the CRC is right for the declared part, so only the size can stop it.
    const std::string zeros(4 << 20, '\0');
    ZipEntry bomb = Deflated("bomb", zeros);
    bomb.UncompressedSize = 1000;
    bomb.CRC = kfxtest::ZipCrc32(zeros.substr(0, 1000));
    ZipEntry stored{.Name = "stored", .Data = Text(20), .UncompressedSize = 10};
    stored.CRC = kfxtest::ZipCrc32(stored.Data.substr(0, 10));
    for (const Case& c : {Case{"deflated", bomb, 1000}, Case{"stored", stored, 10}}) {
        SCOPED_TRACE(c.Label);
        Open({c.Entry});
        TMemoryStream out;
        ExpectFailure<EAbZipSizeMismatch>([&] { AbUnzipToStream(*Archive, Item(0), &out); },
                                          "Cannot extract file - more data than its declared size");
        EXPECT_LE(out.GetSize(), c.Declared);
        EXPECT_EQ(UnzipCode(0), kErrSizeMismatch);
        EXPECT_EQ(Written(), std::vector<std::string>{"out/"});
    }
}

// Entries that share their bytes are the trick of the overlapping-entry
// bombs (hundreds of entries over one run of data unpack a small archive to
// gigabytes): an entry whose bytes another has already given is refused
// before any output. An entry itself may be handled again.
TEST_F(UnzipDriverTest, AnEntryWhoseBytesAnotherHasGivenIsRefused) {
    std::string bytes = kfxtest::BuildZipArchive(
        {{.Name = "a", .Data = "shared data"}, {.Name = "b", .Data = "shared data"}});
    // b's central header points at a's local header.
    const size_t first = bytes.find("PK\x01\x02");
    const size_t second = bytes.find("PK\x01\x02", first + 4);
    ASSERT_NE(second, std::string::npos);
    bytes.replace(second + 42, 4, std::string(4, '\0'));
    OpenBytes(bytes);
    EXPECT_EQ(UnzipCode(0), -1);
    EXPECT_EQ(UnzipCode(0), -1) << "the same entry again";
    EXPECT_NO_THROW(AbTestZipItem(*Archive, Item(0)));
    EXPECT_EQ(UnzipCode(1), kErrOverlappingEntry);
    TMemoryStream out;
    EXPECT_THROW(AbUnzipToStream(*Archive, Item(1), &out), EAbZipOverlappingEntry);
    EXPECT_EQ(out.GetSize(), 0);
    EXPECT_EQ(Written(), (std::vector<std::string>{"out/", "out/a"}));

    // Loaded afresh, whichever entry comes first goes through.
    Archive->Load();
    EXPECT_EQ(UnzipCode(1), -1);
    EXPECT_EQ(UnzipCode(0), kErrOverlappingEntry);
}

// The overlapping-entry bomb of the shared fixtures: 42 KB that would unpack
// to 5.5 GB. Tested entry by entry, every entry after the first one tested
// is refused, so what it can produce stays below the size of one entry.
TEST_F(UnzipDriverTest, TheOverlappingEntryBombYieldsOneEntry) {
    const std::string root = kfxtest::FixturesDir();
    if (root.empty()) GTEST_SKIP() << "the shared fixture folder is absent";
    Archive = std::make_unique<TAbZipArchive>(root + "malformed/re_zbsm.zip",
                                              fmOpenRead | fmShareDenyNone);
    Archive->Load();
    ASSERT_EQ(Archive->GetItemCount(), 250);
    int passed = 0, refused = 0;
    for (int32_t i = 0; i < Archive->GetItemCount(); ++i) {
        try {
            AbTestZipItem(*Archive, Item(i));
            ++passed;
        } catch (const EAbZipOverlappingEntry&) {
            ++refused;
        }
    }
    EXPECT_EQ(passed, 1);
    EXPECT_EQ(refused, 249);
}

TEST_F(UnzipDriverTest, DeclaredSizeDoesNotSizeTheOutputStream) {
    // A hostile size of 2 GB - 1 must not become a 2 GB buffer before a byte
    // was decoded. (The entry then fails: its data are shorter than that.)
    Open({{.Name = "f", .Data = "small", .UncompressedSize = 0x7FFFFFFF}});
    TMemoryStream out;
    EXPECT_THROW(AbUnzipToStream(*Archive, Item(0), &out), EAbZipSizeMismatch);
    EXPECT_EQ(out.GetSize(), 5);
}

// ---------------------------------------------------------------- progress

TEST_F(UnzipDriverTest, ProgressSeesEachPercentageOnceAndNeverZero) {
    const std::string text = Text(1 << 20);
    for (const ZipEntry& entry :
         {ZipEntry{.Name = "f", .Data = text}, Deflated("f", text), ZipEntry{.Name = "f"}}) {
        SCOPED_TRACE(entry.Method);
        Open({entry});
        std::vector<int> seen;
        Archive->OnProgress = [&](uint8_t Progress, bool&) { seen.push_back(Progress); };
        ASSERT_NO_THROW(Unzip(0));
        if (entry.Data.empty()) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_GT(seen.front(), 0);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
        EXPECT_EQ(seen.back(), 100);
    }
}

TEST_F(UnzipDriverTest, AbortFromProgressInvalidatesTheArchiveAndKeepsTheOldFile) {
    for (const ZipEntry& entry :
         {ZipEntry{.Name = "f", .Data = Text(1 << 20)}, Deflated("f", Text(1 << 20))}) {
        SCOPED_TRACE(entry.Method);
        Open({entry});
        kfxtest::WriteFileText(Out + "/f", "old");
        Archive->OnProgress = [](uint8_t, bool& Abort) { Abort = true; };
        EXPECT_EQ(UnzipCode(0), kErrUserAbort);
        EXPECT_EQ(Archive->GetStatus(), asInvalid);
        EXPECT_EQ(ReadFileText(Out + "/f"), "old");
        EXPECT_EQ(Written(), (std::vector<std::string>{"out/", "out/f"}));
    }
}

// ---------------------------------------------------------------- the test operation

TEST_F(UnzipDriverTest, TestComparesTheLocalHeaderAsPeersWriteIt) {
    struct Case {
        const char* Label;
        ZipEntry Entry;
        int32_t Code;  // -1: passes
    };
    const std::string text = Text(50000);
    ZipEntry descriptor = Deflated("f", text);
    descriptor.Descriptor = true;
    ZipEntry otherExtra = Deflated("f", text);
    otherExtra.LocalExtra = std::string("UT\x05\x00\x03\x01\x02\x03\x04", 9);
    otherExtra.CentralExtra = std::string("UT\x01\x00\x03", 5);
    ZipEntry otherName = Deflated("f", text);
    otherName.LocalName = "g";
    ZipEntry badCrc = Deflated("f", text);
    badCrc.CRC = 1;
    ZipEntry encrypted = Deflated("f", text);
    encrypted.Password = "pw";
    encrypted.Descriptor = true;
    ZipEntry noStamp = descriptor;
    noStamp.LocalTime = 0;
    noStamp.LocalDate = 0;
    ZipEntry otherTime = descriptor;
    otherTime.LocalTime = 1;
    ZipEntry noStampWithoutDescriptor = Deflated("f", text);
    noStampWithoutDescriptor.LocalTime = 0;
    noStampWithoutDescriptor.LocalDate = 0;
    const std::vector<Case> cases = {
        {"plain", Deflated("f", text), -1},
        {"zeros in the local header, data descriptor behind", descriptor, -1},
        {"zero time and date too, data descriptor behind", noStamp, -1},
        {"different extra fields", otherExtra, -1},
        {"encrypted with a data descriptor", encrypted, -1},
        {"different name", otherName, kErrInvalidLFH},
        {"different time, data descriptor behind", otherTime, kErrInvalidLFH},
        {"zero time and date without a data descriptor", noStampWithoutDescriptor, kErrInvalidLFH},
        {"bad CRC", badCrc, kErrZipBadCRC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        Open({c.Entry});
        Archive->SetPassword("pw");
        int32_t code = -1;
        try {
            AbTestZipItem(*Archive, Item(0));
        } catch (const EAbException& e) {
            code = e.ErrorCode;
        }
        EXPECT_EQ(code, c.Code);
        EXPECT_EQ(Written(), std::vector<std::string>{"out/"});
    }
}

}  // namespace
