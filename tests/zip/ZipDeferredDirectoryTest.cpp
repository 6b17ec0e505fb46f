// A deferred central directory: appends write entries only, and the one save
// that completes the archive must leave exactly the bytes that saving after
// every file leaves. Failures while appending and while completing must leave
// what was promised: the entries written before, and the directory still owed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PeerCheck.h"
#include "errors/AbExcept.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"
#include "zip/Abziptyp.h"
#include "zip/CompressorHook.h"

using kfxpeers::PeerFindings;
using kfxtest::OpenArchive;
using kfxtest::ReadFileBytes;
using kfxtest::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

const std::vector<std::string> kNames = {"a.txt", "large.bin", "b.bin",
                                         "c.txt", "sub/d.txt", "\xC3\xA4.txt"};

void MakeFiles(const TempDir& Dir) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "row " + std::to_string(i) + "\n";
    ::mkdir((Dir / "sub").c_str(), 0755);
    kfxtest::WriteFileText(Dir / "a.txt", text);
    kfxtest::WriteFileBytes(Dir / "b.bin", kfxtest::RandomBytes(700, 11));
    kfxtest::WriteFileText(Dir / "c.txt", "");
    kfxtest::WriteFileText(Dir / "sub/d.txt", text + text);
    kfxtest::WriteFileText(Dir / "\xC3\xA4.txt", "name outside ASCII");
    // Larger than what an append collects before it writes.
    kfxtest::WriteFileBytes(Dir / "large.bin", kfxtest::RandomBytes(150000, 5));
    // Even seconds: what the peers list is then exactly the file's time.
    for (const auto& n : kNames) kfxpeers::SetMTime(Dir / n, "2024-05-06 07:08:10");
}

struct TSettings {
    TAbZipSupportedMethod Method = smBestMethod;
    bool ForceZip64 = false;
};

std::unique_ptr<TAbZipArchive> Open(const std::string& Archive, const std::string& Dir,
                                    bool Deferred, const TSettings& S = {}) {
    auto a = OpenArchive(Archive, true);
    a->SetBaseDirectory(Dir);
    a->SetCompressionMethodToUse(S.Method);
    a->SetDeflationOption(doNormal);
    a->SetForceZip64(S.ForceZip64);
    a->SetDirectoryDeferred(Deferred);
    a->SetAutoSave(true);
    return a;
}

// The archive saved after every file, as component users get it.
Bytes SavedOneByOne(const TempDir& Dir, const std::vector<std::string>& Names,
                    const TSettings& S = {}) {
    const std::string name = Dir / "reference.zip";
    ::unlink(name.c_str());
    {
        auto a = Open(name, Dir.Path(), false, S);
        for (const auto& n : Names) a->AddFiles(n, 0);
    }
    return ReadFileBytes(name);
}

// Every case starts from the same source files.
class ZipDeferredDirectory : public ::testing::Test {
protected:
    ZipDeferredDirectory() { MakeFiles(dir); }
    TempDir dir;
};

}  // namespace

TEST_F(ZipDeferredDirectory, CompletedArchiveHasTheBytesOfSavesAfterEveryFile) {
    const TSettings cases[] = {{smBestMethod, false}, {smStored, false}, {smDeflated, true}};
    for (const TSettings& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.Method) + (c.ForceZip64 ? " zip64" : ""));
        const Bytes reference = SavedOneByOne(dir, kNames, c);
        const std::string name = dir / "deferred.zip";
        ::unlink(name.c_str());
        auto a = Open(name, dir.Path(), true, c);
        for (const auto& n : kNames) a->AddFiles(n, 0);
        // Entries only: exactly what the complete archive holds before its directory.
        const Bytes entries = ReadFileBytes(name);
        ASSERT_LT(entries.size(), reference.size());
        EXPECT_TRUE(std::equal(entries.begin(), entries.end(), reference.begin()));
        EXPECT_FALSE(kfxpeers::Run("unzip -tqq '" + name + "' >/dev/null 2>&1"))
            << "no directory yet";
        a->CompleteDirectory();
        EXPECT_EQ(ReadFileBytes(name), reference);
        // Nothing owed any more: a second call writes nothing.
        a->CompleteDirectory();
        EXPECT_EQ(ReadFileBytes(name), reference);
        // Later deferred adds append behind the entries, over the directory.
        kfxtest::WriteFileText(dir / "late.txt", "added after completion");
        kfxpeers::SetMTime(dir / "late.txt", "2024-05-06 07:08:12");
        a->AddFiles("late.txt", 0);
        a->CompleteDirectory();
        a.reset();
        std::vector<std::string> all = kNames;
        all.push_back("late.txt");
        EXPECT_EQ(ReadFileBytes(name), SavedOneByOne(dir, all, c));
        std::vector<kfxpeers::TExpectedEntry> expected;
        for (const auto& n : all) expected.push_back(kfxpeers::FromFile(n, dir / n));
        EXPECT_EQ(PeerFindings(name, expected), "");
        ::unlink((dir / "late.txt").c_str());
    }
}

TEST_F(ZipDeferredDirectory, AFailingAppendLeavesTheEntriesWrittenBefore) {
    const Bytes reference = SavedOneByOne(dir, {"a.txt", "b.bin", "sub/d.txt"});
    const std::string name = dir / "x.zip";
    auto a = Open(name, dir.Path(), true);
    a->AddFiles("a.txt", 0);
    a->AddFiles("b.bin", 0);
    const Bytes before = ReadFileBytes(name);
    a->SetAutoSave(false);
    a->AddFiles("sub/d.txt", 0);
    // Every length the file can be stopped at while the third entry goes out.
    for (uint64_t limit = before.size();; ++limit) {
        SCOPED_TRACE(limit);
        ASSERT_LT(limit, reference.size()) << "the entries alone never need the directory's room";
        try {
            kfxtest::TFileSizeLimit cap(limit);
            a->Save();
            break;
        } catch (const std::exception&) {
        }
        // The file and the items as they were: the next attempt starts afresh.
        ASSERT_EQ(ReadFileBytes(name), before);
        ASSERT_EQ(a->GetItemCount(), 3);
        ASSERT_TRUE(a->GetModified());
    }
    a->CompleteDirectory();
    EXPECT_EQ(ReadFileBytes(name), reference);
}

TEST_F(ZipDeferredDirectory, AnAbortDuringCompressionLeavesTheEntriesWrittenBefore) {
    const std::string name = dir / "x.zip";
    auto a = Open(name, dir.Path(), true, {smDeflated, false});
    a->AddFiles("a.txt", 0);
    const Bytes before = ReadFileBytes(name);
    int reports = 0;
    a->OnArchiveItemProgress = [&](TObject*, TAbArchiveItem*, uint8_t, bool& Abort) {
        Abort = ++reports == 3;
    };
    EXPECT_THROW(a->AddFiles("large.bin", 0), EAbUserAbort);
    EXPECT_EQ(ReadFileBytes(name), before);
    EXPECT_EQ(a->GetItemCount(), 1);
    a->OnArchiveItemProgress = nullptr;
    a->AddFiles("b.bin", 0);
    a->CompleteDirectory();
    EXPECT_EQ(ReadFileBytes(name), SavedOneByOne(dir, {"a.txt", "b.bin"}, {smDeflated, false}));
}

TEST_F(ZipDeferredDirectory, AFailingCompletionKeepsTheEntriesAndTheDirectoryOwed) {
    for (const bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "zip64" : "classic");
        const Bytes reference = SavedOneByOne(dir, kNames, {smBestMethod, zip64});
        const std::string name = dir / "x.zip";
        ::unlink(name.c_str());
        auto a = Open(name, dir.Path(), true, {smBestMethod, zip64});
        for (const auto& n : kNames) a->AddFiles(n, 0);
        const Bytes entries = ReadFileBytes(name);
        for (uint64_t limit = entries.size(); limit < reference.size(); ++limit) {
            SCOPED_TRACE(limit);
            {
                kfxtest::TFileSizeLimit cap(limit);
                EXPECT_ANY_THROW(a->CompleteDirectory());
            }
            ASSERT_EQ(ReadFileBytes(name), entries);
        }
        a->CompleteDirectory();
        EXPECT_EQ(ReadFileBytes(name), reference);
    }
}

TEST_F(ZipDeferredDirectory, ARewriteWhileDeferredWritesACompleteArchive) {
    // The reference: the same changes with a directory after every save.
    Bytes reference;
    for (const bool deferred : {false, true}) {
        const std::string name = dir / (deferred ? "deferred.zip" : "plain.zip");
        auto a = Open(name, dir.Path(), deferred);
        for (const auto& n : kNames) a->AddFiles(n, 0);
        // Deleting an entry rebuilds the archive: its directory comes with it.
        a->DeleteAt(1);
        if (!deferred) {
            reference = ReadFileBytes(name);
            continue;
        }
        EXPECT_EQ(ReadFileBytes(name), reference);
        a->CompleteDirectory();
        EXPECT_EQ(ReadFileBytes(name), reference) << "nothing was owed";
        // Adds after the rebuild are deferred again.
        kfxtest::WriteFileText(dir / "late.txt", "after the rebuild");
        a->AddFiles("late.txt", 0);
        EXPECT_FALSE(kfxpeers::Run("unzip -tqq '" + name + "' >/dev/null 2>&1"));
        a->CompleteDirectory();
        a.reset();
        auto check = OpenArchive(name, true);
        ASSERT_EQ(check->GetItemCount(), static_cast<int32_t>(kNames.size()));
        EXPECT_EQ(check->GetItem(check->GetItemCount() - 1)->GetFileName(), "late.txt");
    }
}

TEST_F(ZipDeferredDirectory, PendingChangesAndALaterPlainSaveWriteTheDirectory) {
    const Bytes reference = SavedOneByOne(dir, {"a.txt", "b.bin", "c.txt"});
    // CompleteDirectory saves what is pending with the directory.
    {
        const std::string name = dir / "pending.zip";
        auto a = Open(name, dir.Path(), true);
        a->AddFiles("a.txt", 0);
        a->SetAutoSave(false);
        a->AddFiles("b.bin", 0);
        a->AddFiles("c.txt", 0);
        a->CompleteDirectory();
        EXPECT_FALSE(a->GetModified());
        EXPECT_TRUE(a->GetDirectoryDeferred());
        EXPECT_EQ(ReadFileBytes(name), reference);
    }
    // A save that no longer defers writes the whole directory once.
    {
        const std::string name = dir / "undeferred.zip";
        auto a = Open(name, dir.Path(), true);
        a->AddFiles("a.txt", 0);
        a->AddFiles("b.bin", 0);
        a->SetDirectoryDeferred(false);
        a->AddFiles("c.txt", 0);
        EXPECT_EQ(ReadFileBytes(name), reference);
    }
    // Closing with the directory owed does not write it.
    {
        const std::string name = dir / "closed.zip";
        {
            auto a = Open(name, dir.Path(), true);
            for (const auto& n : {"a.txt", "b.bin", "c.txt"}) a->AddFiles(n, 0);
        }
        const Bytes left = ReadFileBytes(name);
        ASSERT_LT(left.size(), reference.size());
        EXPECT_TRUE(std::equal(left.begin(), left.end(), reference.begin()));
        EXPECT_ANY_THROW(OpenArchive(name, true));
    }
}

// Past 65,535 entries the end of the archive takes the Zip64 form. Entries
// without data keep this fast: the hook writes none and reads no file.
TEST_F(ZipDeferredDirectory, MoreEntriesThanTheClassicEndRecordCounts) {
    constexpr int kCount = 65600;
    const auto emptyEntry = [](TAbZipItem& item, TStream&) {
        item.SetCompressionMethod(cmStored);
        item.SetVersionNeededToExtract(10);
        item.SetLastModFileDate(0x5A21);
        item.SetLastModFileTime(0x6000);
        item.SetExternalFileAttributes(0x81A40020);
    };
    Bytes reference;
    for (const bool deferred : {false, true}) {
        const std::string name = dir / (deferred ? "deferred.zip" : "once.zip");
        auto a = std::make_unique<TAbZipArchive>(name, fmCreate);
        a->SetEntryCompressor(std::make_shared<kfxtest::TCompressWith>(emptyEntry));
        a->SetBaseDirectory(dir.Path());
        a->SetDirectoryDeferred(deferred);
        // Deferred: a save per entry. The reference saves once, which gives
        // the bytes of saves after every entry without their square cost.
        a->SetAutoSave(deferred);
        for (int i = 0; i < kCount; ++i) a->AddFiles(kfxtest::Numbered("e", i), 0);
        if (deferred) {
            a->CompleteDirectory();
        } else {
            a->Save();
        }
        a.reset();
        if (!deferred) {
            reference = ReadFileBytes(name);
            continue;
        }
        EXPECT_EQ(ReadFileBytes(name), reference);
        // The small archives above meet all four peers; here two of them
        // (the others take seconds over 65,600 entries): unzip tests every
        // entry, zipfile counts what the directory holds.
        EXPECT_TRUE(kfxpeers::Run("unzip -tqq '" + name + "' >/dev/null"));
        EXPECT_TRUE(kfxpeers::Run(kfxpeers::Python() +
                                  " -c 'import sys, zipfile; "
                                  "sys.exit(len(zipfile.ZipFile(sys.argv[1]).infolist()) != " +
                                  std::to_string(kCount) + ")' '" + name + "'"));
    }
}
