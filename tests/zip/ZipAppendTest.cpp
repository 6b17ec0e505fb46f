// Saves that only add entries at the end append them in place: the bytes
// must be those of a full rewrite, and any failure must leave the old archive
// exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/SysUtils.h"
#include "support/TestSupport.h"
#include "zip/Abziptyp.h"
#include "zip/CompressorHook.h"

using kfxtest::OpenArchive;
using kfxtest::TempDir;

namespace {

// Adds the named files of Dir to Archive, saving after each one as the
// kofferix command does.
void AddEach(const std::string& Archive, const std::string& Dir,
             const std::vector<std::string>& Names, bool Append,
             TAbZipSupportedMethod Method = smBestMethod) {
    auto a = OpenArchive(Archive, Append);
    a->SetBaseDirectory(Dir);
    a->SetCompressionMethodToUse(Method);
    a->SetDeflationOption(doNormal);
    a->SetAutoSave(true);
    for (const auto& n : Names) a->AddFiles(n, 0);
}

void MakeFiles(const TempDir& Dir) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "row " + std::to_string(i) + "\n";
    kfxtest::WriteFileText(Dir / "a.txt", text);
    kfxtest::WriteFileBytes(Dir / "b.bin", kfxtest::RandomBytes(700, 11));
    kfxtest::WriteFileText(Dir / "c.txt", "");
    kfxtest::WriteFileText(Dir / "\xC3\xA4.txt", "name outside ASCII");
    // Larger than what an append collects before it writes.
    kfxtest::WriteFileBytes(Dir / "large.bin", kfxtest::RandomBytes(150000, 5));
}

}  // namespace

TEST(ZipAppend, AppendedSavesGiveTheBytesOfFullSaves) {
    TempDir dir;
    MakeFiles(dir);
    const std::vector<std::string> names = {"a.txt", "large.bin", "b.bin", "c.txt", "\xC3\xA4.txt"};
    for (const auto method : {smBestMethod, smStored, smDeflated}) {
        AddEach(dir / "append.zip", dir.Path(), names, true, method);
        AddEach(dir / "full.zip", dir.Path(), names, false, method);
        EXPECT_EQ(kfxtest::ReadFileBytes(dir / "append.zip"),
                  kfxtest::ReadFileBytes(dir / "full.zip"))
            << static_cast<int>(method);
        // A later session appending to the archive on disk, too.
        kfxtest::WriteFileText(dir / "d.txt", "added later");
        AddEach(dir / "append.zip", dir.Path(), {"d.txt"}, true, method);
        AddEach(dir / "full.zip", dir.Path(), {"d.txt"}, false, method);
        EXPECT_EQ(kfxtest::ReadFileBytes(dir / "append.zip"),
                  kfxtest::ReadFileBytes(dir / "full.zip"));
        ::unlink((dir / "append.zip").c_str());
        ::unlink((dir / "full.zip").c_str());
    }
}

TEST(ZipAppend, AnEntryChangedBetweenAppendsIsWrittenAsItIsNow) {
    TempDir dir;
    MakeFiles(dir);
    for (const bool append : {true, false}) {
        auto a = OpenArchive(dir / (append ? "append.zip" : "full.zip"), append);
        a->SetBaseDirectory(dir.Path());
        a->SetAutoSave(true);
        a->AddFiles("a.txt", 0);
        a->AddFiles("b.bin", 0);
        // No pending action: only the header of an entry already saved changes.
        a->GetItem(0)->SetFileComment("noted later");
        a->AddFiles("c.txt", 0);
    }
    const auto bytes = kfxtest::ReadFileBytes(dir / "append.zip");
    EXPECT_EQ(bytes, kfxtest::ReadFileBytes(dir / "full.zip"));
    auto a = OpenArchive(dir / "append.zip", true);
    ASSERT_EQ(a->GetItemCount(), 3);
    EXPECT_EQ(a->GetItem(0)->GetFileComment(), "noted later");
}

TEST(ZipAppend, AnArchiveWithACommentKeepsIt) {
    TempDir dir;
    MakeFiles(dir);
    {
        auto a = OpenArchive(dir / "x.zip", true);
        a->SetBaseDirectory(dir.Path());
        a->AddFiles("a.txt", 0);
        a->SetZipFileComment("kept across appends");
        a->Save();
        a->AddFiles("b.bin", 0);
        a->Save();
    }
    auto a = OpenArchive(dir / "x.zip", true);
    EXPECT_EQ(a->GetItemCount(), 2);
    EXPECT_EQ(a->GetZipFileComment(), "kept across appends");
}

TEST(ZipAppend, AFailingWriteAnywhereInTheAppendedPartLeavesTheArchiveAsItWas) {
    TempDir dir;
    MakeFiles(dir);
    AddEach(dir / "base.zip", dir.Path(), {"a.txt", "b.bin"}, true);
    const auto before = kfxtest::ReadFileBytes(dir / "base.zip");
    // The size the archive reaches with the new entry.
    kfxtest::WriteFileBytes(dir / "probe.zip", before);
    AddEach(dir / "probe.zip", dir.Path(), {"\xC3\xA4.txt"}, true);
    const int64_t after = FileSize(dir / "probe.zip");
    ASSERT_GT(after, static_cast<int64_t>(before.size()));

    for (int64_t limit = static_cast<int64_t>(before.size()); limit < after; ++limit) {
        kfxtest::WriteFileBytes(dir / "x.zip", before);
        auto a = OpenArchive(dir / "x.zip", true);
        a->SetBaseDirectory(dir.Path());
        {
            kfxtest::TFileSizeLimit cap(static_cast<uint64_t>(limit));
            a->AddFiles("\xC3\xA4.txt", 0);
            EXPECT_THROW(a->Save(), std::exception) << limit;
        }
        ASSERT_EQ(kfxtest::ReadFileBytes(dir / "x.zip"), before) << "write limit " << limit;
        // The archive in memory still describes the file: a retry succeeds.
        a->Save();
        EXPECT_EQ(kfxtest::ReadFileBytes(dir / "x.zip"), kfxtest::ReadFileBytes(dir / "probe.zip"));
    }
}

TEST(ZipAppend, AnAbortDuringCompressionLeavesTheArchiveAsItWas) {
    TempDir dir;
    MakeFiles(dir);
    kfxtest::WriteFileBytes(dir / "big.bin", kfxtest::RandomBytes(300000, 2));
    AddEach(dir / "x.zip", dir.Path(), {"a.txt"}, true);
    const auto before = kfxtest::ReadFileBytes(dir / "x.zip");

    auto a = OpenArchive(dir / "x.zip", true);
    a->SetBaseDirectory(dir.Path());
    a->SetCompressionMethodToUse(smDeflated);
    int reports = 0;
    a->OnArchiveItemProgress = [&](TObject*, TAbArchiveItem*, uint8_t, bool& Abort) {
        Abort = ++reports == 3;
    };
    a->AddFiles("b.bin", 0);
    a->AddFiles("big.bin", 0);
    EXPECT_THROW(a->Save(), EAbUserAbort);
    EXPECT_EQ(kfxtest::ReadFileBytes(dir / "x.zip"), before);
    EXPECT_EQ(a->GetItemCount(), 3);
    EXPECT_TRUE(a->GetModified());
}

TEST(ZipAppend, AnArchiveThatDidNotLoadWholeIsNeverWrittenOver) {
    TempDir dir;
    MakeFiles(dir);
    AddEach(dir / "x.zip", dir.Path(), {"a.txt", "b.bin", "c.txt"}, true);
    auto bytes = kfxtest::ReadFileBytes(dir / "x.zip");
    // The second central header loses its signature.
    const std::string central = "PK\x01\x02";
    auto at = std::search(bytes.begin(), bytes.end(), central.begin(), central.end());
    ASSERT_NE(at, bytes.end());
    at = std::search(at + 1, bytes.end(), central.begin(), central.end());
    ASSERT_NE(at, bytes.end());
    at[3] = 0x7F;
    kfxtest::WriteFileBytes(dir / "x.zip", bytes);

    for (const bool append : {true, false}) {
        SCOPED_TRACE(append ? "append" : "rewrite");
        auto a = std::make_unique<TAbZipArchive>(dir / "x.zip", fmOpenReadWrite | fmShareDenyWrite);
        a->SetAppendSaves(append);
        kfxtest::UseCompressor(*a);
        EXPECT_ANY_THROW(a->Load());
        EXPECT_EQ(a->GetStatus(), asIdle);
        EXPECT_EQ(a->GetItemCount(), 1) << "what was read before the damage stays readable";
        a->SetBaseDirectory(dir.Path());
        a->AddFiles("\xC3\xA4.txt", 0);
        // Saving would keep only the entries read and lose the others.
        EXPECT_THROW(a->Save(), EAbZipInvalid);
        EXPECT_EQ(kfxtest::ReadFileBytes(dir / "x.zip"), bytes);
    }
}

// The archive's file is known by its identity, which a rebuild changes (the
// new file is renamed over the old one): under another name it is still
// never packed into itself, before and after either kind of save.
TEST(ZipAppend, TheArchiveIsNeverAddedToItselfUnderAnotherName) {
    TempDir dir;
    MakeFiles(dir);
    for (const bool append : {true, false}) {
        SCOPED_TRACE(append ? "append" : "rewrite");
        const std::string name = dir / "x.zip";
        ::unlink(name.c_str());
        ::unlink((dir / "alias.zip").c_str());
        auto a = OpenArchive(name, append);
        a->SetBaseDirectory(dir.Path());
        a->SetAutoSave(true);
        ASSERT_EQ(::symlink("x.zip", (dir / "alias.zip").c_str()), 0);
        a->AddFiles("alias.zip", 0);
        EXPECT_EQ(a->GetItemCount(), 0);
        a->AddFiles("a.txt", 0);
        a->AddFiles("b.bin", 0);
        a->AddFiles("alias.zip", 0);
        a->AddFiles("x.zip", 0);
        EXPECT_EQ(a->GetItemCount(), 2);
        a.reset();
        // And from a directory where the plain name is searched for.
        a = OpenArchive(name, append);
        a->SetBaseDirectory(dir.Path());
        a->AddFilesEx("alias.zip", "nothing", 0);
        a->AddFiles("alia?.zip", 0);
        EXPECT_EQ(a->GetItemCount(), 2);
    }
}
