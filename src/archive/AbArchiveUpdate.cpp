// Freshen, replace and move: they only mark items for the next save.
#include "archive/AbArchive.h"
#include "archive/NameForms.h"
#include "platform/SysUtils.h"

// ---------------------------------------------------------------- archive: freshen, replace, move

void TAbArchive::GetFreshenTarget(TAbArchiveItem* Item) {
    // Works out which disk file the item is compared with: under soRecurse a name of path type
    // ptNone is searched for below the base path and the first match is taken, and any other name
    // is joined to the base path.
    const std::string name = SlashForm(Item->GetFileName());
    if (FStoreOptions.Contains(soRecurse) && AbGetPathType(name) == ptNone) {
        // AbFindFiles is given a bare name, so the base path is made the current directory for the
        // search.
        TCurrentDirGuard cwd(FBasePath);
        TStringList found;
        AbFindFiles(name, faReadOnly | faHidden | faSysFile | faVolumeID | faArchive, found, true);
        // With no match the disk name is empty.
        Item->SetDiskName(found.empty() ? std::string() : FBasePath + "/" + found.front());
    } else {
        Item->SetDiskName(FBasePath + "/" + name);
    }
}

bool TAbArchive::FreshenRequired(TAbArchiveItem* Item) {
    // Compares the disk file's DOS date and time with the item's and counts any other difference
    // as a change.
    TCurrentDirGuard cwd(FBasePath);
    TFileStream file(Item->GetDiskName(), fmOpenSource);
    const int64_t date = FileGetDate(file.GetHandle());
    // A negative date means the file's date could not be read, and such a file counts as changed.
    if (date < 0) return true;
    // The stamp packs the date into the high 16 bits and the time into the low 16, which is the
    // layout of the disk value; for example, date 0x5A21 and time 0x6000 give 0x5A216000.
    const uint32_t stamp =
        (uint32_t{Item->GetLastModFileDate()} << 16) | Item->GetLastModFileTime();
    if (static_cast<uint32_t>(date) == stamp) return false;
    // A DOS time holds even seconds: we round an odd second down, Info-ZIP
    // rounds it up, so its stamp of an unchanged file can be 2 seconds later
    // than ours. (A file set back by exactly that much goes unnoticed.)
    const int64_t later = LocalToUnix(FileDateToDateTime(static_cast<uint32_t>(date))) + 2;
    return DateTimeToFileDate(UnixToLocal(later)) != stamp;
}

void TAbArchive::Freshen(TAbArchiveItem* Item) {
    CheckValid();
    const int32_t index = FindItem(Item);
    if (index != -1) FreshenAt(index);
}

void TAbArchive::FreshenAt(int32_t Index) {
    CheckValid();
    TAbArchiveItem* item = SaveIfNeededAt(Index);
    if (item == nullptr) return;
    TArchiveLock lock(*this);
    GetFreshenTarget(item);
    // If the check fails, the failure is reported and required stays false, so the item is not
    // marked.
    bool required = false;
    try {
        required = FreshenRequired(item);
    } catch (const std::exception&) {
        ReportItemFailure(item, ptFreshen);
    }
    if (!required) return;
    if (!ConfirmItem(item, ptFreshen)) return;
    MarkPending(item, aaFreshen);
}

void TAbArchive::FreshenFiles(const std::string& FileMask) { FreshenFilesEx(FileMask, {}); }

void TAbArchive::FreshenFilesEx(const std::string& FileMask, const std::string& ExclusionMask) {
    CheckValid();
    // The loop runs from the end, and the guard skips any index that is no longer inside the list.
    for (int32_t i = GetItemCount() - 1; i >= 0; --i) {
        if (i >= GetItemCount()) continue;
        if (MatchesMasks(*FItemTable.Get(i), FileMask, ExclusionMask)) FreshenAt(i);
    }
}

void TAbArchive::FreshenTaggedItems() {
    CheckValid();
    for (int32_t i = GetItemCount() - 1; i >= 0; --i) {
        if (i >= GetItemCount()) continue;
        if (FItemTable.Get(i)->GetIsTagged()) FreshenAt(i);
    }
}

void TAbArchive::Replace(TAbArchiveItem* Item) {
    CheckValid();
    const int32_t index = FindItem(Item);
    if (index != -1) ReplaceAt(index);
}

void TAbArchive::ReplaceAt(int32_t Index) {
    CheckValid();
    TAbArchiveItem* item = SaveIfNeededAt(Index);
    if (item == nullptr) return;
    TArchiveLock lock(*this);
    GetFreshenTarget(item);
    // Unlike freshening, replacing marks the item without comparing dates.
    if (!ConfirmItem(item, ptReplace)) return;
    MarkPending(item, aaReplace);
}

void TAbArchive::RenameItem(TAbArchiveItem* Item, const std::string& NewName) {
    Item->SetFileName(NewName);
}

void TAbArchive::Move(TAbArchiveItem* Item, const std::string& NewStoredPath) {
    CheckValid();
    const std::string newName = FixName(NewStoredPath);
    // The scan includes the moved item itself, so a new name equal to its current name is reported
    // as a duplicate.
    for (int32_t i = 0; i < GetItemCount(); ++i) {
        const TAbArchiveItem* other = FItemTable.Get(i);
        if (TAbArchiveList::SameName(other->GetFileName(), newName) &&
            other->GetPendingAction() != aaDelete) {
            DoProcessItemFailure(Item, ptMove, ecRedavure, kErrDuplicateName);
            return;
        }
    }
    // IndexOf compares pointers, so an item from another list does nothing.
    int32_t index = FItemTable.IndexOf(Item);
    if (index < 0) return;
    if (SaveIfNeededAt(index) == nullptr) return;
    TArchiveLock lock(*this);
    if (!ConfirmItem(Item, ptMove)) return;
    RenameItem(Item, newName);
    // The name index still files the item under its old name, and until Rehash, Find would miss
    // the new one.
    FItemTable.Rehash(index);
    MarkPending(Item, aaMove);
}
