// The component surface: defaults, the browser's open/close life cycle, the
// base-directory rule, relays, and the zipper's file handling.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "components/AbUnZper.h"
#include "components/AbZBrows.h"
#include "components/AbZipKit.h"
#include "components/AbZipper.h"
#include "support/TestSupport.h"

using kfxtest::TempDir;

namespace {

// Packs the named files of Dir into Archive with the zipper; returns nothing.
void Pack(const std::string& Archive, const std::string& Dir,
          const std::vector<std::string>& Names) {
    // The file name comes first: with no archive open, AddFiles raises EAbNoArchive, and a new
    // name makes the archive file at once.
    TAbZipper zipper(nullptr);
    zipper.SetFileName(Archive);
    zipper.SetBaseDirectory(Dir);
    // Each name is taken relative to the base directory Dir, so the entries are stored without
    // Dir's path.
    for (const auto& n : Names) zipper.AddFiles(n, 0);
    // Save writes the pending adds. When Archive already exists it is opened and these names are
    // added to its entries.
    zipper.Save();
}

}  // namespace

// All four components are checked through their shared TAbBaseBrowser base, before any archive is
// opened.
TEST(ComponentSurface, FreshComponentsHaveTheirDefaults) {
    TAbZipBrowser browser(nullptr);
    TAbZipper zipper(nullptr);
    TAbUnZipper unzipper(nullptr);
    TAbZipKit kit(nullptr);
    for (TAbBaseBrowser* c :
         std::initializer_list<TAbBaseBrowser*>{&browser, &zipper, &unzipper, &kit}) {
        EXPECT_EQ(c->GetVersion(), "2.01");
        // The version is read-only: the setter is accepted, and the getter still returns "2.01".
        c->SetVersion("9.99");
        EXPECT_EQ(c->GetVersion(), "2.01");
        EXPECT_EQ(c->GetCount(), 0);
        EXPECT_EQ(c->GetStatus(), asInvalid);
        EXPECT_EQ(c->GetFileName(), "");
        EXPECT_EQ(c->FindFile("x"), -1);
    }
    EXPECT_EQ(zipper.GetStoreOptions(), (TAbStoreOptions{soStripDrive, soRemoveDots}));
    EXPECT_EQ(zipper.GetStoreOptions().Bits(), 5);
    EXPECT_EQ(zipper.GetCompressionMethodToUse(), smBestMethod);
    EXPECT_EQ(zipper.GetDeflationOption(), doNormal);
    EXPECT_FALSE(zipper.GetAutoSave());
    EXPECT_FALSE(zipper.GetDOSMode());
    EXPECT_EQ(unzipper.GetExtractOptions(), (TAbExtractOptions{eoCreateDirs}));
    EXPECT_EQ(unzipper.GetPasswordRetries(), 3);
    EXPECT_EQ(kit.GetExtractOptions(), (TAbExtractOptions{eoCreateDirs}));
    EXPECT_EQ(kit.GetPasswordRetries(), 3);
    EXPECT_EQ(kit.GetStoreOptions(), (TAbStoreOptions{soStripDrive, soRemoveDots}));
}

TEST(ZipBrowser, MissingFileLeavesNoArchiveAndStillFiresChange) {
    TempDir dir;
    TAbZipBrowser browser(nullptr);
    int changes = 0;
    // OnChange fires on every SetFileName, even one that opens nothing, and the component itself
    // is passed as Sender.
    browser.OnChange = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &browser);
        ++changes;
    };
    browser.SetFileName(dir / "missing.zip");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(browser.GetCount(), 0);
    EXPECT_EQ(browser.GetStatus(), asInvalid);
    EXPECT_EQ(browser.GetZipfileComment(), "");
    EXPECT_EQ(browser.GetZipArchive(), nullptr);
    EXPECT_THROW(browser.TagItems("*"), EAbNoArchive);
    EXPECT_THROW(browser.ClearTags(), EAbNoArchive);
    EXPECT_FALSE(FileExists(dir / "missing.zip")) << "a browser never creates a file";

    // Clearing the name fires OnChange again, so the count goes from 1 to 2.
    browser.SetFileName("");
    EXPECT_EQ(changes, 2);
    browser.CloseArchive();
    EXPECT_EQ(changes, 2) << "closing with no name does nothing";
}

TEST(ZipBrowser, OpensReadOnlyListsAndReloadsAfresh) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "a.txt", "alpha");
    kfxtest::WriteFileText(dir / "b.txt", "beta");
    Pack(dir / "x.zip", dir.Path(), {"a.txt", "b.txt"});

    TAbZipBrowser browser(nullptr);
    int loads = 0;
    browser.OnLoad = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &browser);
        ++loads;
    };
    // Opening an existing archive fires OnLoad once and leaves the status idle.
    browser.SetFileName(dir / "x.zip");
    ASSERT_EQ(browser.GetCount(), 2);
    EXPECT_EQ(browser.GetStatus(), asIdle);
    EXPECT_EQ(browser.GetItem(1)->GetFileName(), "b.txt");
    // The lookup ignores case: "A.TXT" finds the entry "a.txt" at index 0.
    EXPECT_EQ(browser.FindFile("A.TXT"), 0);
    EXPECT_EQ(browser.FindItem(browser.GetItem(1)), 1);
    // With a count of 2, index 2 is past the end and raises EListError rather than returning null.
    EXPECT_THROW(browser.GetItem(2), EListError);
    // The browser does not write a comment to its archive, so the comment reads back empty.
    browser.SetZipfileComment("ignored");
    EXPECT_EQ(browser.GetZipfileComment(), "");

    // Another writer changes the file; writing the same name loads it afresh.
    kfxtest::WriteFileText(dir / "c.txt", "gamma");
    // This packs into the existing x.zip, which adds c.txt to a.txt and b.txt. That is why the
    // reload below counts 3.
    Pack(dir / "x.zip", dir.Path(), {"c.txt"});
    // The name is unchanged, yet setting it reloads the file: count 3 and a second OnLoad.
    browser.SetFileName(dir / "x.zip");
    EXPECT_EQ(browser.GetCount(), 3);
    EXPECT_EQ(loads, 2);

    // A file that is not a zip raises EAbZipInvalid on open.
    EXPECT_THROW(TAbZipBrowser(nullptr).SetFileName(dir / "a.txt"), EAbZipInvalid);
}

// A browser or an unzipper opens its archive only to read it: a change made
// on that archive is refused when a save is asked for and dropped when the
// archive closes, and the file keeps its bytes throughout.
TEST(ZipBrowser, AnArchiveOpenedForReadingIsNeverWritten) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "a.txt", "alpha");
    kfxtest::WriteFileText(dir / "b.txt", "beta");
    Pack(dir / "x.zip", dir.Path(), {"a.txt", "b.txt"});
    const std::vector<uint8_t> before = kfxtest::ReadFileBytes(dir / "x.zip");

    // Each case pairs a trace label with a change made directly on the opened archive.
    struct Change {
        const char* Name;
        std::function<void(TAbZipArchive&)> Make;
    };
    const std::vector<Change> changes = {
        {"comment", [](TAbZipArchive& A) { A.SetZipFileComment("new comment"); }},
        {"delete", [](TAbZipArchive& A) { A.DeleteAt(0); }},
        {"move", [](TAbZipArchive& A) { A.Move(A.GetItem(1), "moved.txt"); }},
    };
    TAbZipBrowser browser(nullptr);
    TAbUnZipper unzipper(nullptr);
    // Both components run through their common TAbCustomZipBrowser base.
    for (TAbCustomZipBrowser* component : {static_cast<TAbCustomZipBrowser*>(&browser),
                                           static_cast<TAbCustomZipBrowser*>(&unzipper)}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(change.Name);
            // Each round reopens the file, so the previous round's change is not carried into this
            // one.
            component->SetFileName(dir / "x.zip");
            int saves = 0;
            // The handler is set on the archive object this open returns, so it counts only saves
            // of this round.
            component->GetZipArchive()->OnSave = [&](TObject*) { ++saves; };
            change.Make(*component->GetZipArchive());
            ASSERT_TRUE(component->GetZipArchive()->GetModified());
            // The save is refused with EWriteError, and the archive stays marked as modified.
            EXPECT_THROW(component->GetZipArchive()->Save(), EWriteError);
            EXPECT_TRUE(component->GetZipArchive()->GetModified());
            EXPECT_EQ(kfxtest::ReadFileBytes(dir / "x.zip"), before);
            // Closing drops the unsaved change: OnSave never fires, and the file's bytes are
            // unchanged.
            component->CloseArchive();
            EXPECT_EQ(saves, 0);
            EXPECT_EQ(kfxtest::ReadFileBytes(dir / "x.zip"), before);
        }
    }
    EXPECT_EQ(kfxtest::ReadFileBytes(dir / "x.zip"), before);
}

TEST(ZipBrowser, BaseDirectoryIsNormalisedOnlyWithAnArchiveOpen) {
    TempDir dir;
    ::mkdir((dir / "data").c_str(), 0755);
    kfxtest::WriteFileText(dir / "a.txt", "alpha");
    Pack(dir / "x.zip", dir.Path(), {"a.txt"});

    TAbZipBrowser browser(nullptr);
    browser.SetBaseDirectory(dir / "data/");
    EXPECT_EQ(browser.GetBaseDirectory(), dir / "data/") << "kept as given without an archive";
    browser.SetBaseDirectory(dir / "nowhere/");
    EXPECT_EQ(browser.GetBaseDirectory(), dir / "nowhere/") << "and not checked";
    // The directory is checked only when an archive takes it, so the open fails here.
    EXPECT_THROW(browser.SetFileName(dir / "x.zip"), EAbNoSuchDirectory);

    browser.SetBaseDirectory(dir / "data/");
    browser.SetFileName(dir / "x.zip");
    // The open archive stores the directory without its trailing "/".
    EXPECT_EQ(browser.GetBaseDirectory(), dir / "data") << "the archive normalised it";
    // With an archive open, a missing directory is refused, and the previous value stays.
    EXPECT_THROW(browser.SetBaseDirectory(dir / "nowhere"), EAbNoSuchDirectory);
    EXPECT_EQ(browser.GetBaseDirectory(), dir / "data");
}

// A relative base directory reads back as it was set (less its final "/" once
// an archive has it), never made absolute; extraction goes below it.
TEST(ZipBrowser, ARelativeBaseDirectoryReadsBackAsSet) {
    TempDir dir;
    ::mkdir((dir / "data").c_str(), 0755);
    kfxtest::WriteFileText(dir / "a.txt", "alpha");
    Pack(dir / "x.zip", dir.Path(), {"a.txt"});
    // The guard switches the working directory to dir, so "data/" and "x.zip" resolve inside it.
    TCurrentDirGuard cwd(dir.Path());

    TAbUnZipper unzipper(nullptr);
    unzipper.SetBaseDirectory("data/");
    EXPECT_EQ(unzipper.GetBaseDirectory(), "data/");
    unzipper.SetFileName("x.zip");
    EXPECT_EQ(unzipper.GetBaseDirectory(), "data");
    EXPECT_EQ(unzipper.GetZipArchive()->GetBaseDirectory(), "data");
    // "./" is kept; only the trailing "/" is removed.
    unzipper.SetBaseDirectory("./data/");
    EXPECT_EQ(unzipper.GetBaseDirectory(), "./data");
    // Extraction goes below the relative base, so a.txt lands in dir/data.
    unzipper.ExtractFiles("*");
    EXPECT_TRUE(FileExists(dir / "data/a.txt"));
}

TEST(ZipBrowser, RelaysPassTheComponentAndDefaultAnswers) {
    TAbZipBrowser browser(nullptr);
    // Each flag starts opposite to its default, so the checks show that the relay wrote it.
    bool abort = true, confirm = false;
    // With no handler, the relay answers "don't abort" and "confirm".
    browser.DoArchiveProgress(nullptr, 50, abort);
    EXPECT_FALSE(abort);
    browser.DoConfirmProcessItem(nullptr, nullptr, ptExtract, confirm);
    EXPECT_TRUE(confirm);

    TObject* seen = nullptr;
    // The relay was given a null sender, yet the handler receives the browser: the component puts
    // itself in as Sender.
    browser.OnArchiveProgress = [&](TObject* Sender, uint8_t, bool& Abort) {
        seen = Sender;
        Abort = true;
    };
    browser.OnConfirmProcessItem = [](TObject*, TAbArchiveItem*, TAbProcessType, bool& C) {
        C = false;
    };
    browser.DoArchiveProgress(nullptr, 50, abort);
    EXPECT_TRUE(abort);
    EXPECT_EQ(seen, &browser);
    browser.DoConfirmProcessItem(nullptr, nullptr, ptExtract, confirm);
    EXPECT_FALSE(confirm);
}

TEST(Zipper, WithoutAnArchiveModifyingRaisesAndSaveDoesNothing) {
    TAbZipper zipper(nullptr);
    // Every change needs an open archive. Save, shown last, is the only call that quietly does
    // nothing without one.
    EXPECT_THROW(zipper.AddFiles("*", 0), EAbNoArchive);
    EXPECT_THROW(zipper.DeleteFiles("*"), EAbNoArchive);
    EXPECT_THROW(zipper.SetZipfileComment("c"), EAbNoArchive);
    EXPECT_NO_THROW(zipper.Save());
}

TEST(Zipper, NewNameCreatesAnEmptyFileAtOnce) {
    TempDir dir;
    TAbZipper zipper(nullptr);
    // A name that does not exist yet makes a zero-byte file straight away and opens it as an idle,
    // empty archive.
    zipper.SetFileName(dir / "new.zip");
    EXPECT_TRUE(FileExists(dir / "new.zip"));
    EXPECT_EQ(FileSize(dir / "new.zip"), 0);
    EXPECT_EQ(zipper.GetCount(), 0);
    EXPECT_EQ(zipper.GetStatus(), asIdle);
    zipper.CloseArchive();
    // Closing with nothing added leaves the file at zero bytes.
    EXPECT_EQ(FileSize(dir / "new.zip"), 0) << "nothing added, nothing written";

    kfxtest::WriteFileText(dir / "notzip.zip", "definitely not a zip archive, but long enough");
    // An existing file that is not a zip raises EAbZipInvalid rather than being replaced.
    EXPECT_THROW(zipper.SetFileName(dir / "notzip.zip"), EAbZipInvalid);
}

TEST(Zipper, RefusedSaveKeepsChangesAndSettingsReachTheArchive) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "a.txt", std::string(5000, 'a'));
    TAbZipper zipper(nullptr);
    zipper.SetFileName(dir / "x.zip");
    // The base directory is set after the archive is open, so it is checked and stored in the
    // archive.
    zipper.SetBaseDirectory(dir.Path());
    zipper.SetDeflationOption(doMaximum);
    zipper.SetCompressionMethodToUse(smStored);
    // The zipper passes these settings straight on to its open archive.
    EXPECT_EQ(zipper.GetZipArchive()->GetDeflationOption(), doMaximum);
    EXPECT_EQ(zipper.GetZipArchive()->GetCompressionMethodToUse(), smStored);

    bool asked = false;
    zipper.OnConfirmSave = [&](TObject* Sender, bool& Confirm) {
        EXPECT_EQ(Sender, &zipper);
        asked = true;
        // Refusing the save here leaves the file at 0 bytes and keeps the added entry pending.
        Confirm = false;
    };
    zipper.AddFiles("a.txt", 0);
    zipper.Save();
    EXPECT_TRUE(asked);
    EXPECT_EQ(FileSize(dir / "x.zip"), 0);
    EXPECT_TRUE(zipper.GetZipArchive()->GetModified());

    int saves = 0;
    // With no confirmation handler, the next Save goes ahead and fires OnSave once.
    zipper.OnConfirmSave = nullptr;
    zipper.OnSave = [&](TObject*) { ++saves; };
    zipper.SetZipfileComment("packed by a test");
    zipper.Save();
    EXPECT_EQ(saves, 1);
    TAbZipBrowser browser(nullptr);
    browser.SetFileName(dir / "x.zip");
    ASSERT_EQ(browser.GetCount(), 1);
    // smStored takes precedence over doMaximum: the entry is stored uncompressed.
    EXPECT_EQ(browser.GetItem(0)->GetCompressionMethod(), cmStored);
    EXPECT_EQ(browser.GetZipfileComment(), "packed by a test");
}

TEST(Zipper, ClosingSavesPendingChanges) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "a.txt", "alpha");
    {
        TAbZipper zipper(nullptr);
        zipper.SetFileName(dir / "x.zip");
        zipper.SetBaseDirectory(dir.Path());
        zipper.AddFiles("a.txt", 0);
        // Closing writes the pending add, so a browser opened afterwards finds one entry.
        zipper.CloseArchive();
    }
    TAbZipBrowser browser(nullptr);
    browser.SetFileName(dir / "x.zip");
    EXPECT_EQ(browser.GetCount(), 1);
}
