// The format-neutral archive model, exercised through a small test-only format
// whose "archive" is a list of names and whose save carries out the actions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "archive/AbArcTyp.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"

using kfxtest::TempDir;

namespace {

// Builds a bare item carrying only a stored name; the disk name stays empty unless the caller sets
// one, as CreateItem below does.
std::unique_ptr<TAbArchiveItem> NamedItem(const std::string& Name) {
    auto item = std::make_unique<TAbArchiveItem>();
    item->SetFileName(Name);
    return item;
}

// A format that stores one name per line and records what the model asks of it.
class TTestArchive : public TAbArchive {
public:
    using TAbArchive::TAbArchive;

    // New names handed to ExtractItemAt, in call order, so tests can check which items were
    // extracted and in what order.
    std::vector<std::string> Extracted;
    // Stored names of the items TestItemAt was asked to test, in call order.
    std::vector<std::string> Tested;
    // Counts SaveArchive calls; the base class may decline to call it (no changes, refused
    // confirmation, invalid archive), which is what several tests check.
    int Saves = 0;
    // When set, extracting or testing the item of that name throws it.
    std::string FailingName;
    // Run by MaybeFail in place of the real work; it is expected to throw, so the item's record is
    // never pushed.
    std::function<void()> Failure;

protected:
    // Turns a file spec into an item: the stored name follows the store options through FixName,
    // and the disk name is the spec expanded against the archive's directory rules.
    std::unique_ptr<TAbArchiveItem> CreateItem(const std::string& FileSpec) override {
        auto item = NamedItem(FixName(FileSpec));
        item->SetDiskName(ExpandDiskName(FileSpec));
        return item;
    }
    // MaybeFail comes first so a throwing Failure leaves Extracted without the failed item.
    void ExtractItemAt(int32_t Index, const std::string& NewName) override {
        MaybeFail(Index);
        Extracted.push_back(NewName);
    }
    // Writes the stored name itself as the item's contents, so extracting "a" gives a one-byte
    // stream.
    void ExtractItemToStreamAt(int32_t Index, TStream& OutStream) override {
        MaybeFail(Index);
        const std::string name = GetItem(Index)->GetFileName();
        OutStream.WriteBuffer(name.data(), static_cast<int32_t>(name.size()));
    }
    void TestItemAt(int32_t Index) override {
        MaybeFail(Index);
        Tested.push_back(GetItem(Index)->GetFileName());
    }
    // Reads the whole stream and adds one item per line; a last line with no "\n" still counts,
    // because find returns npos and min clamps it to the text size. A trailing "\n" leaves start
    // equal to the size, so no empty item is added.
    void LoadArchive() override {
        TStream& s = *GetArchiveStream();
        // WriteBuffer in LoadedArchive left the position at the end, so reading must start from
        // zero.
        s.SetPosition(0);
        std::string text(static_cast<size_t>(s.GetSize()), '\0');
        s.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = std::min(text.find('\n', start), text.size());
            ItemTable().Add(NamedItem(text.substr(start, end - start)));
            bool abort = false;
            // Reports a fixed 50 after each line; a handler setting abort makes the archive
            // invalid and stops the load with only the lines read so far kept.
            DoArchiveProgress(50, abort);
            if (abort) {
                SetStatus(asInvalid);
                throw EAbUserAbort();
            }
            start = end + 1;
        }
        // The "bad" line has already been added as an item, so a failed load still leaves one item
        // behind.
        if (text == "bad") throw EAbZipInvalid();
    }
    // Carries out the pending actions, then rewrites the whole stream from the surviving names.
    void SaveArchive() override {
        ++Saves;
        // Walks backwards so deleting item i shifts only items already visited; every survivor has
        // its action reset to aaNone.
        for (int32_t i = GetItemCount() - 1; i >= 0; --i) {
            if (GetItem(i)->GetPendingAction() == aaDelete) {
                ItemTable().Delete(i);
            } else {
                GetItem(i)->SetPendingAction(aaNone);
            }
        }
        std::string text;
        for (int32_t i = 0; i < GetItemCount(); ++i) text += GetItem(i)->GetFileName() + "\n";
        TStream& s = *GetArchiveStream();
        // Truncates first, so a list that shrank leaves no old bytes after the new text.
        s.SetSize(0);
        s.SetPosition(0);
        s.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    }

private:
    // Fails only when a Failure is set and the item's stored name equals FailingName exactly.
    void MaybeFail(int32_t Index) {
        if (Failure && GetItem(Index)->GetFileName() == FailingName) Failure();
    }
};

// One call of OnProcessItemFailure: the item's stored name, the operation, and the error class and
// code the archive reported.
struct FailureRecord {
    std::string Name;
    TAbProcessType Type;
    TAbErrorClass Class;
    int32_t Code;
};

// Wires the failure and progress events of an archive into vectors.
struct EventLog {
    std::vector<FailureRecord> Failures;
    std::vector<int> Progress;
    // Both lambdas capture this, so the log must stay alive for as long as the archive can fire
    // these events.
    void Attach(TAbArchive& A) {
        // Replaces any handler already set on the archive.
        A.OnProcessItemFailure = [this](TObject*, TAbArchiveItem* Item, TAbProcessType T,
                                        TAbErrorClass C, int32_t Code) {
            Failures.push_back({Item->GetFileName(), T, C, Code});
        };
        A.OnArchiveProgress = [this](TObject*, uint8_t P, bool&) { Progress.push_back(P); };
    }
};

// An archive over a memory stream holding the given names, loaded.
struct LoadedArchive {
    // Declared before Archive so it is destroyed after it; the archive holds a pointer to this
    // stream.
    TMemoryStream Stream;
    std::unique_ptr<TTestArchive> Archive;
    // Writes each name followed by "\n", then loads, so the archive starts with one unchanged item
    // per name.
    explicit LoadedArchive(const std::vector<std::string>& Names) {
        std::string text;
        for (const auto& n : Names) text += n + "\n";
        Stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
        Archive = std::make_unique<TTestArchive>(&Stream, "test.arc");
        Archive->Load();
    }
    // Lets tests write a->Member for the archive.
    TTestArchive* operator->() { return Archive.get(); }
};

}  // namespace

// ---------------------------------------------------------------- item list

TEST(ArchiveList, HashesAreTheElfHashOfTheUpperCasedName) {
    // An empty name hashes to zero.
    EXPECT_EQ(TAbArchiveList::GenerateHash(""), 0);
    EXPECT_EQ(TAbArchiveList::GenerateHash("a"), 65);
    // Equal results for "a" and "A", and below for the two spellings of readme.txt, show the name
    // is upper-cased before hashing.
    EXPECT_EQ(TAbArchiveList::GenerateHash("A"), 65);
    EXPECT_EQ(TAbArchiveList::GenerateHash("readme.txt"), 31);
    EXPECT_EQ(TAbArchiveList::GenerateHash("README.TXT"), 31);
    // Long names exercise the high-nibble folding; the result stays in range.
    const std::string longName(300, '\xFF');
    const int h = TAbArchiveList::GenerateHash(longName);
    EXPECT_GE(h, 0);
    EXPECT_LT(h, TAbArchiveList::kBucketCount);
}

TEST(ArchiveList, FindIgnoresAsciiCaseAndPrefersTheLatestOfEqualNames) {
    TAbArchiveList list;
    // Every query on an empty list reports absence rather than throwing.
    EXPECT_EQ(list.Find("x"), -1);
    EXPECT_FALSE(list.IsActiveDupe("x"));
    EXPECT_EQ(list.Count(), 0);

    list.Add(NamedItem("Readme.TXT"));
    list.Add(NamedItem("a.txt"));
    list.Add(NamedItem("A.TXT"));
    list.Add(NamedItem("\xC3\xA4.txt"));  // ä
    EXPECT_EQ(list.Find("README.txt"), 0);
    // "a.txt" and "A.TXT" are the same name once folded; Find returns 2, the later of the two.
    EXPECT_EQ(list.Find("a.txt"), 2);
    // The ASCII upper-casing leaves the multi-byte letter as it is, so the two spellings differ.
    EXPECT_EQ(list.Find("\xC3\x84.txt"), -1) << "only ASCII letters fold";
    // Valid indices are 0 to 3, so 4 and -1 are both out of range.
    EXPECT_THROW(list.Get(4), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
}

// Names anyone can make share one ELF hash: "AP", "B@" and "C0" add the same
// to it in any place, so 3^10 names of ten such pairs all collide. The index
// must neither lose them nor file them in one chain (which made loading an
// archive of such names, or packing a folder of them, quadratic).
TEST(ArchiveList, NamesMadeToCollideStillSpreadAndAreFound) {
    const char* const pairs[] = {"AP", "B@", "C0"};
    std::vector<std::string> names;
    for (int n = 0; n < 59049; ++n) {
        std::string name;
        // Writes n in base 3 with ten digits, each digit choosing a pair, so each n from 0 to
        // 59048 gives its own twenty-character name.
        for (int k = 0, rest = n; k < 10; ++k, rest /= 3) name += pairs[rest % 3];
        names.push_back(name);
    }
    const int shared = TAbArchiveList::GenerateHash(names.front());
    EXPECT_EQ(TAbArchiveList::GenerateHash(names.back()), shared) << "the names must collide";
    TAbArchiveList list;
    for (const std::string& name : names) list.Add(NamedItem(name));
    // A chain bound of 16 among 59049 colliding names only holds if the index does not rely on the
    // shared hash alone.
    EXPECT_LT(list.LongestChain(), 16);
    // Samples every 97th name and looks it up in lower case, so case folding is checked along with
    // placement.
    for (size_t i = 0; i < names.size(); i += 97) {
        std::string lower = names[i];
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(list.Find(lower), static_cast<int32_t>(i)) << names[i];
    }
    // The last pair "A@" is not one of the three, so this name was never added.
    EXPECT_EQ(list.Find("APAPAPAPAPAPAPAPAPA@"), -1);
}

TEST(ArchiveList, ItemsMarkedForDeletionAreNoActiveDupes) {
    TAbArchiveList list;
    list.Add(NamedItem("x"));
    // Marking for deletion leaves the item in the list and findable; it only stops counting as an
    // active holder of the name.
    list.Get(0)->SetPendingAction(aaDelete);
    EXPECT_FALSE(list.IsActiveDupe("X"));
    EXPECT_EQ(list.Find("x"), 0);
    list.Add(NamedItem("x"));
    // The new unmarked "x" is an active holder even though the marked one is still listed.
    EXPECT_TRUE(list.IsActiveDupe("x"));
}

TEST(ArchiveList, DeleteUnlinksTheVeryItemAndRenumbers) {
    TAbArchiveList list;
    list.Add(NamedItem("same"));
    list.Add(NamedItem("other"));
    list.Add(NamedItem("SAME"));
    // Removing index 0 renumbers the rest: "other" moves to 0 and "SAME" to 1, and the remaining
    // holder of the name is still found.
    list.Delete(0);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Find("other"), 0);
    EXPECT_EQ(list.Find("same"), 1);
    list.Delete(1);
    EXPECT_EQ(list.Find("same"), -1) << "both holders of the name are gone";
}

TEST(ArchiveList, PutReplacesAndClearHandsTheItemsBack) {
    TAbArchiveList list;
    list.Add(NamedItem("a"));
    list.Add(NamedItem("b"));
    // Put drops the old item's name from the index and files the new one at the same position.
    list.Put(1, NamedItem("c"));
    EXPECT_EQ(list.Find("b"), -1);
    EXPECT_EQ(list.Find("c"), 1);

    // Clear empties the index and returns ownership of the items in list order.
    auto items = list.Clear();
    EXPECT_EQ(list.Find("a"), -1);
    EXPECT_EQ(list.Count(), 0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1]->GetFileName(), "c");
}

TEST(ArchiveList, TheUnchangedCountFallsToTheFirstItemThatChanged) {
    TAbArchiveList list;
    for (int i = 0; i < 6; ++i) list.Add(NamedItem(kfxtest::Numbered("f", i)));
    // The count only grows through MarkUnchanged.
    EXPECT_EQ(list.UnchangedCount(), 0) << "nothing declared yet";
    list.MarkUnchanged(6);
    list.Add(NamedItem("new"));
    // Items 0 to 5 are still unchanged after the append at index 6.
    EXPECT_EQ(list.UnchangedCount(), 6) << "an item behind the others changes none of them";
    list.Get(4)->SetPendingAction(aaNone);
    EXPECT_EQ(list.UnchangedCount(), 6) << "setting what is already set is no change";
    list.Get(4)->SetPendingAction(aaFreshen);
    // A real change at index 4 lowers the count to 4; the change at 1 below lowers it to 1, so the
    // count is the index of the first changed item.
    EXPECT_EQ(list.UnchangedCount(), 4);
    list.Get(1)->SetPendingAction(aaDelete);
    EXPECT_EQ(list.UnchangedCount(), 1);

    list.MarkUnchanged(7);
    // MarkUnchanged(7) raises the count to 7; deleting index 3 leaves only 0 to 2 in their old
    // places, so the count falls to 3.
    list.Delete(3);
    EXPECT_EQ(list.UnchangedCount(), 3) << "the items behind moved";
    list.MarkUnchanged(6);
    // Putting at index 2 after MarkUnchanged(6) lowers the count to 2.
    list.Put(2, NamedItem("other"));
    EXPECT_EQ(list.UnchangedCount(), 2);

    auto items = list.Clear();
    EXPECT_EQ(list.UnchangedCount(), 0);
    // The returned item is detached, so changing it must not touch the empty list's count.
    items[0]->SetPendingAction(aaDelete);  // no longer in the list: reaches nothing
    list.Add(NamedItem("again"));
    EXPECT_EQ(list.UnchangedCount(), 0);
}

TEST(ArchiveList, RehashFilesARenamedItemUnderItsNewName) {
    TAbArchiveList list;
    for (int i = 0; i < 50; ++i) list.Add(NamedItem(kfxtest::Numbered("f", i)));
    // Renaming an item does not refile it; Rehash must be called so Find sees the new name and
    // forgets "f7".
    list.Get(7)->SetFileName("renamed");
    list.Rehash(7);
    EXPECT_EQ(list.Find("renamed"), 7);
    EXPECT_EQ(list.Find("f7"), -1);
    // Deleting index 3 moves the renamed item from 7 to 6, and both Find and IndexOf follow.
    list.Delete(3);
    EXPECT_EQ(list.Find("renamed"), 6);
    EXPECT_EQ(list.IndexOf(list.Get(6)), 6);
}

// ---------------------------------------------------------------- item

TEST(ArchiveItem, PathsAndMaskMatching) {
    auto item = NamedItem("docs/a.txt");
    item->SetDiskName("/home/u/docs/a.txt");
    // The stored path is everything up to and including the last separator, or empty when there is
    // none; "\" counts as a separator.
    EXPECT_EQ(item->GetStoredPath(), "docs/");
    EXPECT_EQ(item->GetDiskPath(), "/home/u/docs/");
    EXPECT_EQ(NamedItem("f.dat")->GetStoredPath(), "");
    EXPECT_EQ(NamedItem("dir\\sub\\f.dat")->GetStoredPath(), "dir\\sub\\");

    struct Case {
        const char* Name;
        const char* Mask;
        bool Matches;
    };
    const Case cases[] = {
        {"docs/a.txt", "/docs/*.txt", true},  // the mask's root is dropped
        {"docs/a.txt", "docs/*.TXT", true},   // case-insensitive
        {"a.txt", "docs/*.txt", false},       // the mask's directory must match
        {"docs/a.txt", "*.txt", true},        // a bare mask matches in any directory
        {"docs\\a.txt", "docs/*.txt", true},  // "\" in stored names is a separator
        {"docs/a.txt", "", false},
        {"a.bak", "*.txt", false},
        // A directory entry is matched by its directory's name, as a file.
        {"docs/", "*", true},
        {"docs/sub/", "*", true},
        {"docs/sub/", "docs/*", true},
        {"docs/", "*.txt", false},
        {"docs\\", "docs", true},
        // The masks that take every name: anything with a last part.
        {"noext", "*.*", true},
        {"docs\\", "*.*", true},
        {"/", "*", false},
        {"docs//", "*", false},
    };
    // Matching is done on the stored name, each case naming its mask in the failure message.
    for (const auto& c : cases) {
        EXPECT_EQ(NamedItem(c.Name)->MatchesStoredName(c.Mask), c.Matches)
            << c.Name << " ~ " << c.Mask;
    }
    // The disk-name match is checked against the full disk path, case-insensitively here too.
    EXPECT_TRUE(item->MatchesDiskName("/home/u/docs/*.TXT"));
}

// ---------------------------------------------------------------- archive: state and saving

TEST(Archive, PlainArchiveLeavesTheFormatOperationsAbstract) {
    TMemoryStream s;
    // The base class alone has no format, so Load reaches the abstract LoadArchive.
    TAbArchive plain(&s, "x");
    EXPECT_EQ(plain.GetStatus(), asIdle);
    EXPECT_THROW(plain.Load(), EAbstractError);
    // Status stays asIdle, unlike the abort case further on, which leaves asInvalid.
    EXPECT_EQ(plain.GetStatus(), asIdle)
        << "a failure other than invalid leaves the archive usable";
}

TEST(Archive, SaveWithoutChangesFiresNothingAndRefusedSaveKeepsModified) {
    LoadedArchive a({"one"});
    int confirms = 0, saves = 0;
    // Refuses every save it is asked about.
    a->OnConfirmSave = [&](TObject*, bool& Confirm) {
        ++confirms;
        Confirm = false;
    };
    a->OnSave = [&](TObject*) { ++saves; };
    // Nothing is modified yet, so the archive saves without asking.
    a->Save();
    EXPECT_EQ(confirms, 0);

    a->Add(NamedItem("two"));
    // The refused save fires no OnSave, does not reach SaveArchive and leaves the archive modified
    // and idle.
    a->Save();
    EXPECT_EQ(confirms, 1);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(a->Saves, 0);
    EXPECT_TRUE(a->GetModified());
    EXPECT_EQ(a->GetStatus(), asIdle);

    // Without a confirmation handler the save goes ahead and clears the modified flag.
    a->OnConfirmSave = nullptr;
    a->Save();
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(a->GetModified());
}

TEST(Archive, LoadEventFiresAfterAFailedLoadToo) {
    TMemoryStream s;
    s.WriteBuffer("bad", 3);
    TTestArchive a(&s, "x");
    int loads = 0;
    a.OnLoad = [&](TObject*) { ++loads; };
    // OnLoad fires even though LoadArchive threw.
    EXPECT_THROW(a.Load(), EAbZipInvalid);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(a.GetItemCount(), 1) << "items read before the failure stay";
}

TEST(Archive, AbortedLoadLeavesTheArchiveInvalidAndRefusingWork) {
    LoadedArchive a({});
    TMemoryStream s;
    s.WriteBuffer("a\nb\n", 4);
    TTestArchive arc(&s, "x");
    // Aborts at the first progress report, which comes after the first line is read.
    arc.OnArchiveProgress = [](TObject*, uint8_t, bool& Abort) { Abort = true; };
    EXPECT_THROW(arc.Load(), EAbUserAbort);
    EXPECT_EQ(arc.GetStatus(), asInvalid);
    // Only "a" was added before the abort.
    EXPECT_EQ(arc.GetItemCount(), 1);
    EXPECT_THROW(arc.Add(NamedItem("c")), EAbNoArchive);
    EXPECT_THROW(arc.DeleteAt(0), EAbNoArchive);
    // Tagging is allowed on an invalid archive while changes throw EAbNoArchive, and Save returns
    // without throwing.
    EXPECT_NO_THROW(arc.TagItems("*")) << "tags need no valid archive";
    arc.Save();  // ignored, no throw
}

TEST(Archive, LockNestsAndStatusFollows) {
    LoadedArchive a({});
    // Locking sets asBusy; nested locks are counted and the status returns to asIdle only when the
    // count reaches zero.
    a->Lock();
    EXPECT_EQ(a->GetStatus(), asBusy);
    a->Lock();
    a->Unlock();
    EXPECT_EQ(a->GetStatus(), asIdle);
    a->Unlock();
    a->Unlock();  // more unlocks than locks do nothing
    EXPECT_EQ(a->GetStatus(), asIdle);
}

// ---------------------------------------------------------------- archive: adding

TEST(Archive, DuplicateNamesAreReportedNotAdded) {
    LoadedArchive a({"Report.TXT"});
    EventLog log;
    log.Attach(*a.Archive);
    // The name differs from the stored one only in case, so it is a duplicate: the test expects
    // one ptAdd failure, error class ecRedavure and code 7, with nothing added.
    a->Add(NamedItem("report.txt"));
    ASSERT_EQ(log.Failures.size(), 1u);
    EXPECT_EQ(log.Failures[0].Type, ptAdd);
    EXPECT_EQ(log.Failures[0].Class, ecRedavure);
    EXPECT_EQ(log.Failures[0].Code, 7);
    EXPECT_EQ(a->GetItemCount(), 1);
    EXPECT_FALSE(a->GetModified());

    // A name whose only holder waits for deletion is free.
    a->DeleteAt(0);
    a->Add(NamedItem("report.txt"));
    EXPECT_EQ(a->GetItemCount(), 2);
    EXPECT_EQ(log.Failures.size(), 1u);
}

TEST(Archive, DuplicateWithReplaceMarksTheExistingItem) {
    LoadedArchive a({"r.txt"});
    // With soReplace a duplicate marks the existing item aaReplace instead of being reported, and
    // no second item is added.
    a->SetStoreOptions({soReplace});
    a->Add(NamedItem("R.TXT"));
    EXPECT_EQ(a->GetItemCount(), 1);
    EXPECT_EQ(a->GetItem(0)->GetPendingAction(), aaReplace);
}

TEST(Archive, RefusedConfirmationDisposesTheNewItem) {
    LoadedArchive a({});
    // Refusing the add confirmation drops the new item and leaves the archive unmodified.
    a->OnConfirmProcessItem = [](TObject*, TAbArchiveItem*, TAbProcessType, bool& C) { C = false; };
    a->Add(NamedItem("x"));
    EXPECT_EQ(a->GetItemCount(), 0);
    EXPECT_FALSE(a->GetModified());
}

TEST(Archive, AutoSaveSavesAfterEveryChange) {
    LoadedArchive a({});
    // Each Add saves at once, so two adds give two saves and leave every action reset to aaNone.
    a->SetAutoSave(true);
    a->Add(NamedItem("x"));
    a->Add(NamedItem("y"));
    EXPECT_EQ(a->Saves, 2);
    EXPECT_FALSE(a->GetModified());
    EXPECT_EQ(a->GetItem(1)->GetPendingAction(), aaNone);
}

namespace {
// base/a.txt, base/b.bak, base/c.TXT, base/.hidden.txt, base/sub/d.txt, base/sub/deeper/e.txt
void MakeTree(const TempDir& Dir) {
    ::mkdir((Dir / "base").c_str(), 0755);
    ::mkdir((Dir / "base/sub").c_str(), 0755);
    ::mkdir((Dir / "base/sub/deeper").c_str(), 0755);
    // Each file's contents are its own relative path; the leading dot makes .hidden.txt a hidden
    // file on this platform.
    for (const char* f : {"base/a.txt", "base/b.bak", "base/c.TXT", "base/.hidden.txt",
                          "base/sub/d.txt", "base/sub/deeper/e.txt"}) {
        kfxtest::WriteFileText(Dir / f, f);
    }
}

// Returns the stored names sorted, so the order a directory search returns files in does not
// matter.
std::vector<std::string> Names(TAbArchive& A) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < A.GetItemCount(); ++i) names.push_back(A.GetItem(i)->GetFileName());
    std::sort(names.begin(), names.end());
    return names;
}
}  // namespace

TEST(Archive, AddFilesExSearchesBelowTheBaseDirectoryAndRestoresTheCurrentOne) {
    TempDir dir;
    MakeTree(dir);
    LoadedArchive a({});
    // The trailing "/" is dropped when the base reads back.
    a->SetBaseDirectory(dir / "base/");
    EXPECT_EQ(a->GetBaseDirectory(), dir / "base");
    a->SetStoreOptions({soRecurse});
    const std::string cwd = GetCurrentDir();
    // The empty exclusion mask and attribute 0 leave hidden files out, and the expected list shows
    // c.TXT is not matched by "*.txt" here.
    a->AddFilesEx("*.txt", "", 0);
    EXPECT_EQ(GetCurrentDir(), cwd);
    using V = std::vector<std::string>;
    EXPECT_EQ(Names(*a.Archive), (V{"a.txt", "sub/d.txt", "sub/deeper/e.txt"}));
    // rfind with position 0 tests that the disk name starts with the temporary directory's path.
    EXPECT_EQ(a->GetItem(0)->GetDiskName().rfind(dir.Path(), 0), 0u) << "disk names are full";
}

TEST(Archive, AddFilesExHonoursExclusionsAndDirectoryMasks) {
    TempDir dir;
    MakeTree(dir);
    using V = std::vector<std::string>;
    {
        LoadedArchive a({});
        a->SetBaseDirectory(dir / "base");
        // Without soRecurse only base itself is searched; "*.bak" drops b.bak and the hidden file
        // is left out.
        a->AddFilesEx("*.*", "*.bak", 0);
        EXPECT_EQ(Names(*a.Archive), (V{"a.txt", "c.TXT"}));
    }
    {
        LoadedArchive a({});
        a->SetBaseDirectory(dir / "base");
        a->SetStoreOptions({soRecurse});
        // The mask's directory part picks sub, and recursion is not applied below it, so
        // deeper/e.txt is not added.
        a->AddFilesEx("sub/*.txt", "", 0);
        EXPECT_EQ(Names(*a.Archive), (V{"sub/d.txt"})) << "a mask with a directory never recurses";
    }
    {
        LoadedArchive a({});
        a->SetBaseDirectory(dir / "base");
        // faHidden brings in .hidden.txt; the directory sub is not added as an item.
        a->AddFilesEx("*", "", faHidden);
        EXPECT_EQ(Names(*a.Archive), (V{".hidden.txt", "a.txt", "b.bak", "c.TXT"}));
    }
}

TEST(Archive, AddFilesNeverAddsTheArchiveItself) {
    TempDir dir;
    MakeTree(dir);
    // The archive lives in the directory being packed, named in two spellings.
    for (const std::string& archiveName : {dir / "base/out.arc", dir / "base/./out.arc"}) {
        // fmCreate makes the archive file inside base before the search runs.
        TTestArchive a(archiveName, fmCreate);
        a.SetBaseDirectory(dir / "base");
        a.AddFilesEx("*.*", "", 0);
        for (const auto& n : Names(a)) EXPECT_NE(n, "out.arc") << archiveName;
        // The three are a.txt, b.bak and c.TXT; the hidden file and out.arc are left out.
        EXPECT_EQ(a.GetItemCount(), 3);
        ::unlink(archiveName.c_str());
    }
}

// A single name is added from the base directory without entering it; the
// file it names, and its disk name, must be those that entering the base
// directory gives: never the current directory's file of the same name, and
// ".." taken from where a base reached through a link really is.
TEST(Archive, SingleNamesAreTakenFromTheBaseDirectoryAsIfItWereEntered) {
    TempDir dir;
    MakeTree(dir);
    ::mkdir((dir / "real").c_str(), 0755);
    // Moving base under real and linking to it makes "link/.." name dir while the physical parent
    // is real.
    ASSERT_EQ(::rename((dir / "base").c_str(), (dir / "real/base").c_str()), 0);
    ASSERT_EQ(::symlink("real/base", (dir / "link").c_str()), 0);
    kfxtest::WriteFileText(dir / "real/outside.txt", "beside the base");
    // The two outside.txt files have different contents, so the expected disk name tells which one
    // was taken.
    kfxtest::WriteFileText(dir / "outside.txt", "beside the link");
    // The current directory holds files of the same names.
    TempDir elsewhere;
    kfxtest::WriteFileText(elsewhere / "a.txt", "not this one");
    // The decoy a.txt in the current directory must not be picked up.
    TCurrentDirGuard cwd(elsewhere.Path());
    const std::string physical = dir / "real/base/";
    for (const std::string& base : {dir / "real/base", dir / "link"}) {
        for (const std::string name : {"a.txt", "sub/d.txt", "../outside.txt", "sub/../a.txt"}) {
            SCOPED_TRACE(base + " " + name);
            LoadedArchive a({});
            a->SetBaseDirectory(base);
            a->AddFiles(name, 0);
            ASSERT_EQ(a->GetItemCount(), 1);
            // Every name, including "../outside.txt" through the link, must expand against the
            // physical base.
            EXPECT_EQ(a->GetItem(0)->GetDiskName(), ExpandFileName(physical + name));
            // SameFile compares the directories themselves, so the check holds even if the paths
            // are spelled differently.
            EXPECT_TRUE(SameFile(GetCurrentDir(), elsewhere.Path()));
        }
    }
}

TEST(Archive, BaseDirectoryNormalisationAndRefusal) {
    TempDir dir;
    LoadedArchive a({});
    a->SetBaseDirectory("/");
    // The root keeps its "/", since removing it would leave an empty name.
    EXPECT_EQ(a->GetBaseDirectory(), "/");
    a->SetBaseDirectory(dir.Path());
    // The temporary directory's path ends in "/", which the base drops.
    EXPECT_EQ(a->GetBaseDirectory() + "/", dir.Path());
    // A missing directory throws EAbNoSuchDirectory and leaves the previous base in place.
    EXPECT_THROW(a->SetBaseDirectory(dir / "missing"), EAbNoSuchDirectory);
    EXPECT_EQ(a->GetBaseDirectory() + "/", dir.Path()) << "the old value stays";
    // An empty base is accepted and reads back empty.
    a->SetBaseDirectory("");
    EXPECT_EQ(a->GetBaseDirectory(), "");
}

// A relative base directory reads back as it was set, less its final "/";
// the archive still works in the directory it named then, whatever the
// current directory has become since.
TEST(Archive, ARelativeBaseDirectoryReadsBackAsSetAndKeepsItsDirectory) {
    TempDir dir;
    MakeTree(dir);
    TempDir elsewhere;
    LoadedArchive a({"x"});
    std::string base;
    {
        TCurrentDirGuard cwd(dir.Path());
        a->SetBaseDirectory("base/");
        // GetBasePath holds the absolute path resolved when the base was set.
        base = GetCurrentDir() + "/base";
    }
    EXPECT_EQ(a->GetBaseDirectory(), "base");
    EXPECT_EQ(a->GetBasePath(), base);

    TCurrentDirGuard cwd(elsewhere.Path());
    // Run from another directory, both the single name and the recursive search resolve against
    // the saved absolute base, giving items 1 and 2 after the loaded "x".
    a->AddFiles("a.txt", 0);
    a->SetStoreOptions({soRecurse});
    a->AddFilesEx("d.txt", "", 0);
    ASSERT_EQ(a->GetItemCount(), 3);
    EXPECT_EQ(a->GetItem(1)->GetDiskName(), base + "/a.txt");
    EXPECT_EQ(a->GetItem(2)->GetDiskName(), base + "/sub/d.txt");
    // Extraction checks the absolute base path, not "base" relative to the current directory,
    // which holds no such directory.
    EXPECT_NO_THROW(a->ExtractFiles("x")) << "the base directory is checked where it is";
    EXPECT_EQ(a->Extracted, (std::vector<std::string>{"x"}));
    EXPECT_EQ(a->GetBaseDirectory(), "base");
}

TEST(Archive, FixNameFollowsTheStoreOptions) {
    LoadedArchive a({});
    struct Case {
        TAbStoreOptions Options;
        const char* FileSpec;
        const char* Stored;
    };
    // Default options drop the leading root; soRemoveDots removes only leading ".." parts, keeping
    // the inner "a/../b"; soStripPath keeps only the last part.
    const Case cases[] = {
        {{}, "/data/x.txt", "data/x.txt"},
        {{soStripDrive, soRemoveDots}, "/data/../x.txt", "data/../x.txt"},
        {{soRemoveDots}, "../../a/../b", "a/../b"},
        {{soStripPath}, "/data/sub/x.txt", "x.txt"},
        {{}, "rel/y.txt", "rel/y.txt"},
    };
    for (const auto& c : cases) {
        a->SetStoreOptions(c.Options);
        EXPECT_EQ(a->FixName(c.FileSpec), c.Stored) << c.FileSpec;
    }
}

// ---------------------------------------------------------------- archive: delete and tags

TEST(Archive, DeleteFilesMarksAndTheSaveRemoves) {
    LoadedArchive a({"a.txt", "b.txt", "c.bak"});
    // Every item matches "*" but "*.bak" excludes c.bak; marked items stay listed until the save.
    a->DeleteFilesEx("*", "*.bak");
    EXPECT_EQ(a->GetItemCount(), 3);
    EXPECT_EQ(a->GetItem(0)->GetPendingAction(), aaDelete);
    EXPECT_EQ(a->GetItem(2)->GetPendingAction(), aaNone);
    a->Save();
    EXPECT_EQ(a->GetItemCount(), 1);
}

TEST(Archive, RefusingEveryDeletionLeavesTheArchiveUnmodified) {
    LoadedArchive a({"a", "b"});
    // Refuses only deletions.
    a->OnConfirmProcessItem = [](TObject*, TAbArchiveItem*, TAbProcessType T, bool& C) {
        if (T == ptDelete) C = false;
    };
    // No deletion was confirmed, so the archive stays unmodified and every action stays aaNone.
    a->DeleteFiles("*");
    EXPECT_FALSE(a->GetModified());
    EXPECT_EQ(a->GetItem(0)->GetPendingAction(), aaNone);
}

TEST(Archive, DeletingAnItemAlreadyMarkedSavesFirstAndEndsThere) {
    LoadedArchive a({"a", "b"});
    a->DeleteAt(0);
    // The second call finds item 0 already marked, so it saves, which removes "a", and then stops
    // there, leaving "b" untouched and the archive unmodified.
    a->DeleteAt(0);  // saves (which removes "a"), then has nothing left to delete
    EXPECT_EQ(a->Saves, 1);
    EXPECT_EQ(Names(*a.Archive), (std::vector<std::string>{"b"}));
    EXPECT_FALSE(a->GetModified());
}

TEST(Archive, TaggedItemsAreDeletedExtractedAndTested) {
    LoadedArchive a({"a.txt", "b.dat", "c.txt"});
    // Tags a.txt and c.txt, then UnTagItems("c*") leaves only a.txt tagged for the three batch
    // operations.
    a->TagItems("*.txt");
    a->UnTagItems("c*");
    a->ExtractTaggedItems();
    EXPECT_EQ(a->Extracted, (std::vector<std::string>{"a.txt"}));
    a->TestTaggedItems();
    EXPECT_EQ(a->Tested, (std::vector<std::string>{"a.txt"}));
    a->DeleteTaggedItems();
    EXPECT_EQ(a->GetItem(0)->GetPendingAction(), aaDelete);
    // ClearTags removes every tag, including a.txt's.
    a->ClearTags();
    EXPECT_FALSE(a->GetItem(0)->GetIsTagged());
}

// ---------------------------------------------------------------- archive: extraction

// Testing names no item active: ActiveItem stays the one an extraction (or a
// save) left, or none.
TEST(Archive, TestTaggedItemsLeavesTheActiveItemAsItWas) {
    LoadedArchive a({"a", "b", "c"});
    a->TagItems("*");
    a->TestTaggedItems();
    EXPECT_EQ(a->Tested.size(), 3u);
    // No extraction or save has happened yet, so the active item is still null.
    EXPECT_EQ(a->GetActiveItem(), nullptr);
    // Extracting item 0 makes it the active item; testing b and c afterwards does not change it.
    a->ExtractAt(0, "");
    a->UnTagItems("a");
    a->TestTaggedItems();
    EXPECT_EQ(a->GetActiveItem(), a->GetItem(0));
}

TEST(Archive, ExtractFilesReportsProgressForEveryIndexThenOneHundred) {
    LoadedArchive a({"a.txt", "b.dat", "c.txt", "d.dat"});
    EventLog log;
    log.Attach(*a.Archive);
    // The progress list expects one report per index of the four, matched or not (25, 50, 75, 100
    // for one to four of four), then a final 100.
    a->ExtractFiles("*.txt");
    EXPECT_EQ(a->Extracted, (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(log.Progress, (std::vector<int>{25, 50, 75, 100, 100}));
}

TEST(Archive, AnItemFailureIsReportedAndTheBatchGoesOn) {
    LoadedArchive a({"a", "b", "c"});
    EventLog log;
    log.Attach(*a.Archive);
    a->FailingName = "b";
    // The thrown error is reported for "b" and extraction goes on with "c"; the test expects class
    // ecRedavure and code 23.
    a->Failure = [] { throw EAbZipBadCRC(); };
    a->ExtractFiles("*");
    EXPECT_EQ(a->Extracted, (std::vector<std::string>{"a", "c"}));
    ASSERT_EQ(log.Failures.size(), 1u);
    EXPECT_EQ(log.Failures[0].Name, "b");
    EXPECT_EQ(log.Failures[0].Type, ptExtract);
    EXPECT_EQ(log.Failures[0].Class, ecRedavure);
    EXPECT_EQ(log.Failures[0].Code, 23);
    EXPECT_EQ(a->GetStatus(), asIdle);
}

TEST(Archive, AbortFromBatchProgressStopsExtraction) {
    LoadedArchive a({"a", "b", "c"});
    a->OnArchiveProgress = [](TObject*, uint8_t, bool& Abort) { Abort = true; };
    // The abort comes from the report after the first item, so only "a" is extracted before
    // EAbUserAbort.
    EXPECT_THROW(a->ExtractFiles("*"), EAbUserAbort);
    EXPECT_EQ(a->Extracted.size(), 1u);
}

TEST(Archive, RefusedExtractionIsNeitherDoneNorReported) {
    LoadedArchive a({"a"});
    EventLog log;
    log.Attach(*a.Archive);
    // Refusing the confirmation skips the extraction without reporting a failure.
    a->OnConfirmProcessItem = [](TObject*, TAbArchiveItem*, TAbProcessType, bool& C) { C = false; };
    a->ExtractAt(0, "");
    EXPECT_TRUE(a->Extracted.empty());
    EXPECT_TRUE(log.Failures.empty());
    EXPECT_EQ(a->GetStatus(), asIdle);
}

TEST(Archive, ExtractingAnItemWaitingToBeAddedSavesFirst) {
    LoadedArchive a({"a"});
    // The new item is still only pending, so extracting it first saves the archive.
    a->Add(NamedItem("new"));
    a->ExtractAt(1, "");
    EXPECT_EQ(a->Saves, 1);
    EXPECT_EQ(a->Extracted, (std::vector<std::string>{"new"}));
}

TEST(Archive, ExtractToStreamOfAMissingNameDoesNothing) {
    LoadedArchive a({"a"});
    EventLog log;
    log.Attach(*a.Archive);
    int confirms = 0;
    a->OnConfirmProcessItem = [&](TObject*, TAbArchiveItem*, TAbProcessType, bool&) { ++confirms; };
    TMemoryStream out;
    // A name with no match reaches no confirmation.
    a->ExtractToStream("missing", out);
    EXPECT_EQ(confirms, 0);
    // "A" matches "a" case-insensitively; the test format writes the one-byte name, and the item
    // becomes active.
    a->ExtractToStream("A", out);
    EXPECT_EQ(out.GetSize(), 1);
    EXPECT_EQ(a->GetActiveItem(), a->GetItem(0));
}

TEST(Archive, ExtractFilesRefusesABaseDirectoryThatWentAway) {
    TempDir dir;
    ::mkdir((dir / "gone").c_str(), 0755);
    LoadedArchive a({"a"});
    // The base existed when set and is removed before extraction, which checks it again.
    a->SetBaseDirectory(dir / "gone");
    ::rmdir((dir / "gone").c_str());
    EXPECT_THROW(a->ExtractFiles("*"), EAbNoSuchDirectory);
}

TEST(Archive, ItemProgressThroughOnProgressNamesTheActiveItem) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "f.arc", "a\n");
    // Opened on a disk file rather than a memory stream.
    TTestArchive a(dir / "f.arc", fmOpenReadWrite | fmShareDenyWrite);
    a.Load();
    TAbArchiveItem* seen = nullptr;
    a.OnArchiveItemProgress = [&](TObject*, TAbArchiveItem* Item, uint8_t, bool& Abort) {
        seen = Item;
        Abort = true;
    };
    TMemoryStream out;
    // Extraction leaves item 0 active, and the later OnProgress call reports it as the item.
    a.ExtractToStream("a", out);
    bool abort = false;
    // Called directly, it forwards to OnArchiveItemProgress and passes the handler's abort back
    // through its argument.
    a.OnProgress(40, abort);
    EXPECT_EQ(seen, a.GetItem(0));
    EXPECT_TRUE(abort);
}

// ---------------------------------------------------------------- archive: freshen, replace, move

TEST(Archive, FreshenComparesTheDiskFilesTimeStamp) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "same.txt", "x");
    kfxtest::WriteFileText(dir / "newer.txt", "x");
    // A packed date and time in one word: the high 16 bits are the date, the low 16 the time, as
    // the loop below splits them.
    const uint32_t stamp = DateTimeToFileDate({2010, 5, 6, 7, 8, 10});
    // Only same.txt gets the archived stamp; newer.txt keeps its just-written time, which is
    // later.
    FileSetDate(dir / "same.txt", stamp);
    LoadedArchive a({"same.txt", "newer.txt", "missing.txt"});
    for (int32_t i = 0; i < 3; ++i) {
        a->GetItem(i)->SetLastModFileDate(static_cast<uint16_t>(stamp >> 16));
        a->GetItem(i)->SetLastModFileTime(static_cast<uint16_t>(stamp));
    }
    a->SetBaseDirectory(dir.Path());
    EventLog log;
    log.Attach(*a.Archive);
    int confirms = 0;
    a->OnConfirmProcessItem = [&](TObject*, TAbArchiveItem*, TAbProcessType, bool&) { ++confirms; };
    // Only newer.txt needs freshening; same.txt is left alone, and missing.txt is reported with
    // ptFreshen, ecFileOpenError and code 0 instead of being marked.
    a->FreshenFiles("*");
    EXPECT_EQ(a->GetItem(0)->GetPendingAction(), aaNone);
    EXPECT_EQ(a->GetItem(1)->GetPendingAction(), aaFreshen);
    EXPECT_EQ(a->GetItem(2)->GetPendingAction(), aaNone);
    EXPECT_EQ(confirms, 1) << "only a required freshen asks";
    ASSERT_EQ(log.Failures.size(), 1u);
    EXPECT_EQ(log.Failures[0].Name, "missing.txt");
    EXPECT_EQ(log.Failures[0].Type, ptFreshen);
    EXPECT_EQ(log.Failures[0].Class, ecFileOpenError);
    EXPECT_EQ(log.Failures[0].Code, 0);
}

TEST(Archive, FreshenTargetIsSearchedBelowTheBaseWithRecurse) {
    TempDir dir;
    MakeTree(dir);
    LoadedArchive a({"e.txt", "nowhere.txt", "sub/d.txt"});
    a->SetBaseDirectory(dir / "base");
    a->SetStoreOptions({soRecurse});
    // With soRecurse a bare name is searched for below the base, so e.txt is found two levels
    // down.
    a->GetFreshenTarget(a->GetItem(0));
    EXPECT_EQ(a->GetItem(0)->GetDiskName(), dir / "base/sub/deeper/e.txt");
    a->GetFreshenTarget(a->GetItem(1));
    // A name found nowhere leaves the disk name empty.
    EXPECT_EQ(a->GetItem(1)->GetDiskName(), "");
    a->GetFreshenTarget(a->GetItem(2));
    EXPECT_EQ(a->GetItem(2)->GetDiskName(), dir / "base/sub/d.txt");
}

TEST(Archive, ReplaceMarksEvenAnUnchangedEntry) {
    LoadedArchive a({"x"});
    // ReplaceAt marks the item without checking the disk, so the archive becomes modified.
    a->ReplaceAt(0);
    EXPECT_EQ(a->GetItem(0)->GetPendingAction(), aaReplace);
    EXPECT_TRUE(a->GetModified());
}

TEST(Archive, MoveRenamesAndRefilesTheItem) {
    LoadedArchive a({"old.txt", "Other.txt"});
    EventLog log;
    log.Attach(*a.Archive);
    // Both targets clash case-insensitively, one with the other item and one with the item's own
    // name, so both are reported as ptMove failures; the test expects code 7 for the second.
    a->Move(a->GetItem(0), "other.TXT");
    a->Move(a->GetItem(0), "OLD.txt");  // its own name counts as taken
    ASSERT_EQ(log.Failures.size(), 2u);
    EXPECT_EQ(log.Failures[0].Type, ptMove);
    EXPECT_EQ(log.Failures[1].Code, 7);
    EXPECT_EQ(a->GetItem(0)->GetFileName(), "old.txt");

    // The target goes through FixName, so the leading "/" is dropped, and the item is refiled
    // under the new name while the old name is forgotten.
    a->Move(a->GetItem(0), "/dir/new.txt");
    EXPECT_EQ(a->GetItem(0)->GetFileName(), "dir/new.txt");
    EXPECT_EQ(a->GetItem(0)->GetPendingAction(), aaMove);
    EXPECT_EQ(a->FindFile("dir/new.txt"), 0);
    EXPECT_EQ(a->FindFile("old.txt"), -1);
}

// ---------------------------------------------------------------- log

TEST(ArchiveLog, ConfirmedOperationsWriteOneLineEach) {
    // The 400-character second name forces the delete log line past the length limit.
    LoadedArchive a({"a.txt", std::string(400, 'n')});
    auto sink = std::make_unique<TMemoryStream>();
    TMemoryStream* log = sink.get();
    // The archive takes ownership of the sink; the raw pointer is kept to read what was written.
    a->SetLogSink(std::move(sink));
    a->SetLogEnabled(true);

    a->ExtractAt(0, "");
    std::string text(reinterpret_cast<const char*>(log->Memory()),
                     static_cast<size_t>(log->GetSize()));
    EXPECT_EQ(text.rfind("a.txt extracted ", 0), 0u) << text;
    // The template has the same length as a real date and time, so only the line's length is
    // checked, not the time.
    EXPECT_EQ(text.size(), std::string("a.txt extracted dd.mm.yyyy hh:mm:ss\r\n").size());

    a->OnConfirmProcessItem = [](TObject*, TAbArchiveItem*, TAbProcessType, bool& C) { C = false; };
    a->ExtractAt(0, "");
    EXPECT_EQ(log->GetSize(), static_cast<int32_t>(text.size()))
        << "a refused operation logs nothing";

    a->OnConfirmProcessItem = nullptr;
    a->DeleteAt(1);
    // The delete line is cut to 255 bytes and still ends in "\n".
    EXPECT_EQ(log->GetSize() - static_cast<int32_t>(text.size()), 255) << "long lines are cut";
    EXPECT_EQ(log->Memory()[log->GetSize() - 1], '\n');
}
