/*
 * Keeps an archive's entries and applies changes to them in two stages. TAbArchiveList owns the
 * items in order and also chains them by a case-insensitive name hash for lookup, keeping each
 * item's list index, bucket and chain link in step with both. TAbArchive marks items with pending
 * actions (add, delete, freshen, replace, move) and sets FModified; Save then passes them to
 * SaveArchive, at once when FAutoSave is set. Every per-item operation whose target still has a
 * pending action saves first, so indices can shift under it. The format's reading and writing is
 * left to subclasses; the base raises AbstractError.
 */
#include "archive/AbArcTyp.h"

#include <algorithm>
#include <cerrno>

#include "errors/AbSrMgr.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace {

// Names from some Windows tools use "\" as a separator; the model reads it as "/".
std::string SlashForm(std::string Name) {
    std::replace(Name.begin(), Name.end(), '\\', '/');
    return Name;
}

// Keeps everything up to and including the last "/" or "\", so "a/b\c.txt" gives "a/b\"; a name
// with no separator gives an empty string.
std::string DirectoryPart(const std::string& Name) {
    const size_t p = Name.find_last_of("/\\");
    return p == std::string::npos ? std::string() : Name.substr(0, p + 1);
}


// An item matches when its stored name fits the mask and does not fit the exclusion mask; an empty
// exclusion mask excludes nothing.
bool MatchesMasks(const TAbArchiveItem& Item, const std::string& Mask, const std::string& Excl) {
    return Item.MatchesStoredName(Mask) && (Excl.empty() || !Item.MatchesStoredName(Excl));
}

}  // namespace

// ---------------------------------------------------------------- item

std::string TAbArchiveItem::GetDiskPath() const { return DirectoryPart(FDiskName); }

std::string TAbArchiveItem::GetStoredPath() const { return DirectoryPart(GetFileName()); }

bool TAbArchiveItem::MatchesStoredName(const std::string& FileMask) const {
    // The mask's "drive" (a leading "/") is dropped: stored names are relative.
    std::string mask = FileMask;
    AbStripDrive(mask);
    return AbFileMatch(SlashForm(GetFileName()), mask);
}

bool TAbArchiveItem::MatchesDiskName(const std::string& FileMask) const {
    return AbFileMatch(FDiskName, FileMask);
}

// ---------------------------------------------------------------- item list

uint32_t TAbArchiveList::NameHash(const std::string& FileName) {
    // ASCII letters are upper-cased before mixing, so "a.txt" and "A.TXT" hash alike. Each byte
    // shifts in four bits; a set top nibble is folded back into bits 4 to 7 and then cleared, so
    // the result always stays below 2^28.
    uint32_t h = 0;
    for (const char ch : FileName) {
        uint8_t c = static_cast<uint8_t>(ch);
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        h = (h << 4) + c;
        const uint32_t g = h & 0xF0000000u;
        if (g != 0) h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

// Gives the bucket for the starting table size, not for the current one; BucketOf gives the bucket
// an item is actually linked in.
int TAbArchiveList::GenerateHash(const std::string& FileName) {
    return static_cast<int>(NameHash(FileName) % kBucketCount);
}

size_t TAbArchiveList::BucketOf(uint32_t Hash) const {
    // Only a grown table mixes the hash before taking the remainder; at the starting size the
    // bucket is the plain remainder, the same one GenerateHash gives.
    if (FBuckets.size() > kBucketCount) {
        // The finalizer of MurmurHash3.
        Hash ^= Hash >> 16;
        Hash *= 0x85EBCA6Bu;
        Hash ^= Hash >> 13;
        Hash *= 0xC2B2AE35u;
        Hash ^= Hash >> 16;
    }
    return Hash % FBuckets.size();
}

// Doubles the bucket count and relinks every item for the new size. Each item's stored hash value
// is reused, so no name is fetched or hashed again.
void TAbArchiveList::Grow() {
    std::vector<TAbArchiveItem*> buckets(FBuckets.size() * 2, nullptr);
    buckets.swap(FBuckets);
    std::vector<TAbArchiveItem*> chain;
    for (TAbArchiveItem* head : buckets) {
        chain.clear();
        for (TAbArchiveItem* item = head; item != nullptr; item = item->HashNext) {
            chain.push_back(item);
        }
        // Oldest first, so that the most recently linked item stays in front.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            TAbArchiveItem* item = *it;
            const size_t bucket = BucketOf(item->FHashValue);
            item->FHashBucket = static_cast<int>(bucket);
            item->HashNext = FBuckets[bucket];
            FBuckets[bucket] = item;
        }
    }
}

void TAbArchiveList::CheckIndex(int32_t Index) const {
    if (Index < 0 || Index >= Count()) throw EListError(Format(SListIndexError, {int64_t{Index}}));
}

// The item goes to the head of its chain, so Find returns the most recently linked item when two
// share a name.
void TAbArchiveList::Link(TAbArchiveItem* Item) {
    Item->FHashValue = NameHash(Item->GetFileName());
    const auto bucket = static_cast<int>(BucketOf(Item->FHashValue));
    Item->FHashBucket = bucket;
    Item->HashNext = FBuckets[static_cast<size_t>(bucket)];
    FBuckets[static_cast<size_t>(bucket)] = Item;
}

// A negative bucket marks an unlinked item. The walk holds a pointer to the link that points at
// the item, so a chain head and an inner item are removed the same way; an item missing from its
// chain is only marked unlinked.
void TAbArchiveList::Unlink(TAbArchiveItem* Item) {
    if (Item->FHashBucket < 0) return;
    TAbArchiveItem** link = &FBuckets[static_cast<size_t>(Item->FHashBucket)];
    while (*link != nullptr && *link != Item) link = &(*link)->HashNext;
    if (*link == Item) *link = Item->HashNext;
    Item->HashNext = nullptr;
    Item->FHashBucket = -1;
}

// Doubles the buckets until there are at least Count of them, so the expected items fit at one per
// bucket or fewer; a negative Count reserves nothing.
void TAbArchiveList::Reserve(int32_t Count) {
    while (static_cast<size_t>(std::max(Count, 0)) > FBuckets.size()) Grow();
    FOrderList.reserve(static_cast<size_t>(std::max(Count, 0)));
}

int32_t TAbArchiveList::Add(std::unique_ptr<TAbArchiveItem> Item) {
    // Keeps the item count at or below the bucket count: the table doubles before the add that
    // would exceed it.
    if (FOrderList.size() >= FBuckets.size()) Grow();
    Link(Item.get());
    // The index is set before the push, while Count() still equals the new item's position.
    Item->FListIndex = Count();
    Item->FOwner = this;
    NoteChange(Item->FListIndex);
    FOrderList.push_back(std::move(Item));
    return Count() - 1;
}

// Erasing shifts every later item down one place, so their cached list indices are renumbered from
// Index onward; IndexOf depends on them being right.
void TAbArchiveList::Delete(int32_t Index) {
    CheckIndex(Index);
    Unlink(FOrderList[static_cast<size_t>(Index)].get());
    FOrderList.erase(FOrderList.begin() + Index);
    NoteChange(Index);
    for (int32_t i = Index; i < Count(); ++i) FOrderList[static_cast<size_t>(i)]->FListIndex = i;
}

// Returns the list index of the first name match in the chain, or -1. Items pending deletion are
// found as well.
int32_t TAbArchiveList::Find(const std::string& FileName) const {
    const uint32_t hash = NameHash(FileName);
    for (const TAbArchiveItem* item = FBuckets[BucketOf(hash)]; item != nullptr;
         item = item->HashNext) {
        // Names of another hash differ; skipping them spares fetching the name.
        if (item->FHashValue == hash && SameName(item->GetFileName(), FileName)) {
            return item->FListIndex;
        }
    }
    return -1;
}

// Unlike Find, this ignores items pending deletion, so a name that is being deleted does not block
// adding it again.
bool TAbArchiveList::IsActiveDupe(const std::string& FileName) const {
    const uint32_t hash = NameHash(FileName);
    for (const TAbArchiveItem* item = FBuckets[BucketOf(hash)]; item != nullptr;
         item = item->HashNext) {
        if (item->FHashValue == hash && SameName(item->GetFileName(), FileName) &&
            item->GetPendingAction() != aaDelete) {
            return true;
        }
    }
    return false;
}

TAbArchiveItem* TAbArchiveList::Get(int32_t Index) const {
    CheckIndex(Index);
    return FOrderList[static_cast<size_t>(Index)].get();
}

// Replaces the item in place: the old item is unlinked, then freed when the slot is overwritten,
// and the new one takes its index.
void TAbArchiveList::Put(int32_t Index, std::unique_ptr<TAbArchiveItem> Item) {
    CheckIndex(Index);
    auto& slot = FOrderList[static_cast<size_t>(Index)];
    Unlink(slot.get());
    Link(Item.get());
    Item->FListIndex = Index;
    Item->FOwner = this;
    NoteChange(Index);
    slot = std::move(Item);
}

std::vector<std::unique_ptr<TAbArchiveItem>> TAbArchiveList::Clear() {
    std::vector<std::unique_ptr<TAbArchiveItem>> items = std::move(FOrderList);
    // A moved-from vector is left in a valid but unspecified state, so it is emptied explicitly.
    FOrderList.clear();
    FBuckets.assign(kBucketCount, nullptr);
    FUnchanged = 0;
    // The items go back to the caller detached, with no owner, chain or index; the table is back
    // to its starting bucket count.
    for (auto& item : items) {
        item->FOwner = nullptr;
        item->HashNext = nullptr;
        item->FHashBucket = -1;
        item->FListIndex = -1;
    }
    return items;
}

// Needed after an item's name changes, because its chain is chosen by the name's hash.
void TAbArchiveList::Rehash(int32_t Index) {
    TAbArchiveItem* item = Get(Index);
    Unlink(item);
    Link(item);
}

// Constant time through the cached index; the pointer check gives -1 for an item that is not in
// this list at that place.
int32_t TAbArchiveList::IndexOf(const TAbArchiveItem* Item) const {
    const int32_t i = Item->FListIndex;
    return i >= 0 && i < Count() && FOrderList[static_cast<size_t>(i)].get() == Item ? i : -1;
}

// ---------------------------------------------------------------- archive: life cycle

TAbArchive::TAbArchive(const std::string& FileName, uint16_t Mode) {
    // The archive owns its file stream here. Progress the stream reports goes through DoProgress
    // to the active item, and the base directory starts as the program's directory, which must
    // exist.
    FStatus = asInvalid;
    FOwnedStream = std::make_unique<TFileStream>(FileName, Mode);
    FArchiveStream = FOwnedStream.get();
    FArchivePath = FileName;
    FArchiveFullPath = ExpandFileName(FileName);
    OnProgress = [this](uint8_t Progress, bool& Abort) { DoProgress(Progress, Abort); };
    FOpenMode = Mode;
    SetBaseDirectory(ExtractFilePath(ProgramFileName()));
    Init();
}

// The stream is not owned. With an empty name the full path stays empty, which IsArchiveItself
// takes to mean there is no file to compare against.
TAbArchive::TAbArchive(TStream* Stream, const std::string& ArchiveName) {
    FStatus = asInvalid;
    FArchivePath = ArchiveName;
    FArchiveFullPath = ArchiveName.empty() ? std::string() : ExpandFileName(ArchiveName);
    FArchiveStream = Stream;
    FOpenMode = 0;
    Init();
}

TAbArchive::~TAbArchive() {
    // Items go from the last to the first.
    auto items = FItemTable.Clear();
    while (!items.empty()) items.pop_back();
}

// Each constructor ends here: until Init runs, the status is asInvalid and CheckValid refuses
// every operation.
void TAbArchive::Init() {
    FModified = false;
    FAutoSave = false;
    FStoreOptions = {};
    FExtractOptions = {};
    FStatus = asIdle;
}

void TAbArchive::CheckValid() const {
    if (FStatus == asInvalid) throw EAbNoArchive();
}

void TAbArchive::Lock() {
    FGuard.SetLocked(true);
    FStatus = asBusy;
}

// Idle is restored only from busy, so a status set while locked, such as asInvalid, survives the
// unlock.
void TAbArchive::Unlock() {
    if (FStatus == asBusy) FStatus = asIdle;
    FGuard.SetLocked(false);
}

void TAbArchive::Load() {
    Lock();
    FActiveItem = nullptr;  // loading frees the items there were
    try {
        LoadArchive();
        FStatus = asIdle;
    } catch (...) {
        // The load event fires after a failed load as well.
        DoLoad();
        Unlock();
        throw;
    }
    DoLoad();
    Unlock();
}

void TAbArchive::Save() {
    // An invalid or unmodified archive is not saved, and neither is one whose confirm handler
    // declines.
    if (FStatus == asInvalid || !FModified) return;
    TAbArchiveLock lock(*this);
    bool confirm = true;
    DoConfirmSave(confirm);
    if (!confirm) return;
    SaveArchive();
    // The item the save handled last may be one it removed and freed; item
    // progress reported later must not name it.
    FActiveItem = nullptr;
    // FModified is cleared only after SaveArchive returns, so a save that throws leaves the
    // archive marked modified.
    FModified = false;
    DoSave();
}

void TAbArchive::SaveIfNeeded(TAbArchiveItem* Item) {
    if (Item->GetPendingAction() != aaNone) Save();
}

// Saves pending changes before an operation on the item at Index. It returns the item and sets
// Index to the item's place after the save, or returns null when the item is gone. For example,
// with items 0 to 4 and item 1 pending deletion, a save before an operation on item 3 removes item
// 1 and Index becomes 2. A declined save leaves the item where it was.
TAbArchiveItem* TAbArchive::SaveIfNeededAt(int32_t& Index) {
    TAbArchiveItem* item = FItemTable.Get(Index);
    if (item->GetPendingAction() == aaNone) return item;
    const bool deleting = item->GetPendingAction() == aaDelete;
    Save();
    // A save that went through removed an item marked for deletion (and freed
    // it); other items survive, possibly at a lower index.
    if (deleting && !FModified) return nullptr;
    Index = FItemTable.IndexOf(item);
    return Index < 0 ? nullptr : item;
}

// ---------------------------------------------------------------- archive: adding

void TAbArchive::Add(std::unique_ptr<TAbArchiveItem> Item) {
    CheckValid();
    // A name held by a live item is never added twice. Depending on the options, the existing item
    // is freshened or replaced, or the failure is reported; the new item is freed on return.
    if (FItemTable.IsActiveDupe(Item->GetFileName())) {
        if (FStoreOptions.Contains(soFreshen)) {
            Freshen(Item.get());
        } else if (FStoreOptions.Contains(soReplace)) {
            Replace(Item.get());
        } else {
            DoProcessItemFailure(Item.get(), ptAdd, ecRedavure, AbDuplicateName);
        }
        return;
    }
    bool confirm = true;
    DoConfirmProcessItem(Item.get(), ptAdd, confirm);
    if (!confirm) return;
    TAbArchiveLock lock(*this);
    Item->SetPendingAction(aaAdd);
    TAbArchiveItem* added = Item.get();
    // Remembered so that the rollback below leaves FModified as it was before the add.
    const bool wasModified = FModified;
    FItemTable.Add(std::move(Item));
    FModified = true;
    if (!FAutoSave) return;
    try {
        Save();
    } catch (...) {
        // The failed save put the file back; the item goes too, so that the
        // archive is as it was before the add. Left pending, it would fail
        // every later save (and deleting it saves first, failing again).
        if (FActiveItem == added) FActiveItem = nullptr;
        const int32_t index = FItemTable.IndexOf(added);
        if (index >= 0) FItemTable.Delete(index);
        FModified = wasModified;
        throw;
    }
}

void TAbArchive::AddFiles(const std::string& FileMask, uint32_t SearchAttr) {
    AddFilesEx(FileMask, std::string(), SearchAttr);
}

void TAbArchive::AddFilesEx(const std::string& FileMask, const std::string& ExclusionMask,
                            uint32_t SearchAttr) {
    CheckValid();
    // A mask with "*" or "?" is searched for. Without either, the name is added as it stands
    // unless recursion asks for a search.
    const bool wild = FileMask.find_first_of("*?") != std::string::npos;
    const TAbPathType kind = AbGetPathType(FileMask);
    // Absolute masks are searched as given and never recursively. Relative ones are searched from
    // the base directory, and only a bare name (ptNone) recurses, when soRecurse is set.
    if (kind == ptAbsolute) {
        AddFoundFiles(FileMask, ExclusionMask, wild, false, SearchAttr);
        return;
    }
    TCurrentDirGuard cwd(FBaseDirectory);
    const bool recurse = kind == ptNone && FStoreOptions.Contains(soRecurse);
    AddFoundFiles(FileMask, ExclusionMask, wild, recurse, SearchAttr);
}

void TAbArchive::AddFoundFiles(const std::string& Mask, const std::string& Excl, bool Wild,
                               bool Recurse, uint32_t SearchAttr) {
    // The directory attribute is removed from the search for both the files and the exclusions.
    const uint32_t attr = SearchAttr & ~faDirectory;
    TStringList excluded;
    if (!Excl.empty()) AbFindFiles(Excl, attr, excluded, Recurse);
    // A linear scan, compared case-insensitively, so an excluded "A.TXT" drops a found "a.txt".
    const auto isExcluded = [&](const std::string& Name) {
        return std::any_of(excluded.begin(), excluded.end(),
                           [&](const std::string& E) { return SameText(E, Name); });
    };
    if (Wild || Recurse) {
        TStringList found;
        AbFindFiles(Mask, attr, found, Recurse);
        for (const std::string& name : found) {
            if (isExcluded(name) || IsArchiveItself(name, Wild)) continue;
            Add(CreateItem(name));
        }
    } else if (!isExcluded(Mask) && !IsArchiveItself(Mask, false)) {
        Add(CreateItem(Mask));
    }
}

bool TAbArchive::IsArchiveItself(const std::string& Name, bool Wild) const {
    // Names found by a wildcard search are relative to the base directory, so they are prefixed
    // before the plain comparison with the archive's path as given.
    const std::string spelled = Wild ? AbAddBackSlash(FBaseDirectory) + Name : Name;
    if (spelled == FArchivePath) return true;
    // However the archive's name was spelled, the file found may be the archive
    // being written; packing it into itself would read a file while it grows.
    return !FArchiveFullPath.empty() && SameFile(Name, FArchiveFullPath);
}

// ---------------------------------------------------------------- archive: deleting, tags

void TAbArchive::Delete(TAbArchiveItem* Item) {
    CheckValid();
    const int32_t index = FindItem(Item);
    if (index != -1) DeleteAt(index);
}

// Only marks the item; the item leaves the list when a save applies the pending deletion.
void TAbArchive::DeleteAt(int32_t Index) {
    CheckValid();
    TAbArchiveItem* item = SaveIfNeededAt(Index);
    if (item == nullptr) return;
    TAbArchiveLock lock(*this);
    bool confirm = true;
    DoConfirmProcessItem(item, ptDelete, confirm);
    if (!confirm) return;
    item->SetPendingAction(aaDelete);
    FModified = true;
    if (FAutoSave) Save();
}

void TAbArchive::DeleteFiles(const std::string& FileMask) { DeleteFilesEx(FileMask, {}); }

void TAbArchive::DeleteFilesEx(const std::string& FileMask, const std::string& ExclusionMask) {
    CheckValid();
    // Walks from the last item down, so an auto-save that removes items shifts only items the loop
    // has already visited.
    for (int32_t i = GetItemCount() - 1; i >= 0; --i) {
        if (i >= GetItemCount()) continue;  // an auto-save removed items behind us
        if (MatchesMasks(*FItemTable.Get(i), FileMask, ExclusionMask)) DeleteAt(i);
    }
}

void TAbArchive::DeleteTaggedItems() {
    CheckValid();
    for (int32_t i = GetItemCount() - 1; i >= 0; --i) {
        if (i >= GetItemCount()) continue;
        if (FItemTable.Get(i)->GetIsTagged()) DeleteAt(i);
    }
}

// Adds tags without clearing any, so tags pile up across calls until ClearTags or UnTagItems.
void TAbArchive::TagItems(const std::string& FileMask) {
    for (int32_t i = 0; i < GetItemCount(); ++i) {
        TAbArchiveItem* item = FItemTable.Get(i);
        if (item->MatchesStoredName(FileMask)) item->SetIsTagged(true);
    }
}

void TAbArchive::UnTagItems(const std::string& FileMask) {
    for (int32_t i = 0; i < GetItemCount(); ++i) {
        TAbArchiveItem* item = FItemTable.Get(i);
        if (item->MatchesStoredName(FileMask)) item->SetIsTagged(false);
    }
}

void TAbArchive::ClearTags() {
    for (int32_t i = 0; i < GetItemCount(); ++i) FItemTable.Get(i)->SetIsTagged(false);
}

int32_t TAbArchive::FindFile(const std::string& FileName) const { return FItemTable.Find(FileName); }

int32_t TAbArchive::FindItem(const TAbArchiveItem* Item) const {
    return FItemTable.Find(Item->GetFileName());
}

// ---------------------------------------------------------------- archive: extracting

void TAbArchive::ReportItemFailure(TAbArchiveItem* Item, TAbProcessType ProcessType) {
    TAbErrorClass cls = ecOther;
    int32_t code = 0;
    try {
        throw;
    } catch (const std::exception& e) {
        AbConvertException(e, cls, code);
    }
    DoProcessItemFailure(Item, ProcessType, cls, code);
}

void TAbArchive::Extract(TAbArchiveItem* Item, const std::string& NewName) {
    CheckValid();
    const int32_t index = FindItem(Item);
    if (index != -1) ExtractAt(index, NewName);
}

void TAbArchive::ExtractAt(int32_t Index, const std::string& NewName) {
    CheckValid();
    TAbArchiveItem* item = SaveIfNeededAt(Index);
    if (item == nullptr) return;
    TAbArchiveLock lock(*this);
    bool confirm = true;
    DoConfirmProcessItem(item, ptExtract, confirm);
    if (!confirm) return;
    // An empty NewName extracts under the item's stored name.
    const std::string name = NewName.empty() ? item->GetFileName() : NewName;
    FActiveItem = item;
    try {
        // An extraction error is passed to the failure event and the call returns normally, so a
        // loop over many items goes on to the next.
        ExtractItemAt(Index, name);
    } catch (const std::exception&) {
        ReportItemFailure(item, ptExtract);
    }
}

void TAbArchive::ExtractToStream(const std::string& FileName, TStream& Stream) {
    CheckValid();
    int32_t index = FindFile(FileName);
    if (index == -1) return;
    TAbArchiveItem* item = SaveIfNeededAt(index);
    if (item == nullptr) return;
    TAbArchiveLock lock(*this);
    bool confirm = true;
    DoConfirmProcessItem(item, ptExtract, confirm);
    if (!confirm) return;
    FActiveItem = item;
    try {
        ExtractItemToStreamAt(index, Stream);
    } catch (const std::exception&) {
        ReportItemFailure(item, ptExtract);
    }
}

void TAbArchive::ExtractFiles(const std::string& FileMask) { ExtractFilesEx(FileMask, {}); }

// Reports (Index + 1) of the item count, so index 4 of 10 gives AbPercentage(5, 10). A handler
// that sets the abort flag ends the loop with EAbUserAbort.
void TAbArchive::ExtractLoopProgress(int32_t Index) {
    bool abort = false;
    DoArchiveProgress(AbPercentage(Index + 1, GetItemCount()), abort);
    if (abort) throw EAbUserAbort();
}

void TAbArchive::ExtractFilesEx(const std::string& FileMask, const std::string& ExclusionMask) {
    // The base directory is checked again: it may have gone since it was set.
    SetBaseDirectory(FBaseDirectory);
    CheckValid();
    const int32_t count = GetItemCount();
    if (count == 0) return;
    for (int32_t i = 0; i < count; ++i) {
        // A save before an extraction may have removed deleted items; the loop
        // then stops at the new end.
        if (i < GetItemCount() && MatchesMasks(*FItemTable.Get(i), FileMask, ExclusionMask)) {
            ExtractAt(i, {});
        }
        ExtractLoopProgress(i);
    }
    // The final 100 is reported even if the handler asks to abort; the flag is ignored here.
    bool ignored = false;
    DoArchiveProgress(100, ignored);
}

void TAbArchive::ExtractTaggedItems() {
    CheckValid();
    const int32_t count = GetItemCount();
    if (count == 0) return;
    for (int32_t i = 0; i < count; ++i) {
        if (i < GetItemCount() && FItemTable.Get(i)->GetIsTagged()) ExtractAt(i, {});
        ExtractLoopProgress(i);
    }
    bool ignored = false;
    DoArchiveProgress(100, ignored);
}

// Unlike extraction, no save comes first and no error is caught: a failing test leaves this loop.
void TAbArchive::TestTaggedItems() {
    CheckValid();
    for (int32_t i = 0; i < GetItemCount(); ++i) {
        TAbArchiveItem* item = FItemTable.Get(i);
        if (!item->GetIsTagged()) continue;
        // The test's progress reports name the item tested.
        FActiveItem = item;
        TestItemAt(i);
    }
}

// ---------------------------------------------------------------- archive: freshen, replace, move

void TAbArchive::GetFreshenTarget(TAbArchiveItem* Item) {
    const std::string name = SlashForm(Item->GetFileName());
    if (FStoreOptions.Contains(soRecurse) && AbGetPathType(name) == ptNone) {
        TCurrentDirGuard cwd(FBaseDirectory);
        TStringList found;
        AbFindFiles(name, faReadOnly | faHidden | faSysFile | faVolumeID | faArchive, found, true);
        Item->SetDiskName(found.empty() ? std::string() : FBaseDirectory + "/" + found.front());
    } else {
        Item->SetDiskName(FBaseDirectory + "/" + name);
    }
}

bool TAbArchive::FreshenRequired(TAbArchiveItem* Item) {
    TCurrentDirGuard cwd(FBaseDirectory);
    TFileStream file(Item->GetDiskName(), fmOpenRead | fmShareDenyNone);
    const int64_t date = FileGetDate(file.GetHandle());
    // A disk date that cannot be read counts as changed.
    if (date < 0) return true;
    // The stored DOS date goes in the high half and the time in the low half, the same layout
    // FileGetDate returns.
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
    TAbArchiveLock lock(*this);
    GetFreshenTarget(item);
    bool required = false;
    // An error while checking, such as an unreadable disk file, is reported and leaves required
    // false, so the item is not freshened.
    try {
        required = FreshenRequired(item);
    } catch (const std::exception&) {
        ReportItemFailure(item, ptFreshen);
    }
    if (!required) return;
    bool confirm = true;
    DoConfirmProcessItem(item, ptFreshen, confirm);
    if (!confirm) return;
    item->SetPendingAction(aaFreshen);
    FModified = true;
    if (FAutoSave) Save();
}

void TAbArchive::FreshenFiles(const std::string& FileMask) { FreshenFilesEx(FileMask, {}); }

void TAbArchive::FreshenFilesEx(const std::string& FileMask, const std::string& ExclusionMask) {
    CheckValid();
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

// Unlike freshening, the item is marked whatever the disk file's date.
void TAbArchive::ReplaceAt(int32_t Index) {
    CheckValid();
    TAbArchiveItem* item = SaveIfNeededAt(Index);
    if (item == nullptr) return;
    TAbArchiveLock lock(*this);
    GetFreshenTarget(item);
    bool confirm = true;
    DoConfirmProcessItem(item, ptReplace, confirm);
    if (!confirm) return;
    item->SetPendingAction(aaReplace);
    FModified = true;
    if (FAutoSave) Save();
}

void TAbArchive::RenameItem(TAbArchiveItem* Item, const std::string& NewName) {
    Item->SetFileName(NewName);
}

void TAbArchive::Move(TAbArchiveItem* Item, const std::string& NewStoredPath) {
    CheckValid();
    // Every live item holding the new name is checked, Item itself included, so a move to its
    // current name is reported as a duplicate; items pending deletion do not count.
    const std::string newName = FixName(NewStoredPath);
    for (int32_t i = 0; i < GetItemCount(); ++i) {
        const TAbArchiveItem* other = FItemTable.Get(i);
        if (TAbArchiveList::SameName(other->GetFileName(), newName) &&
            other->GetPendingAction() != aaDelete) {
            DoProcessItemFailure(Item, ptMove, ecRedavure, AbDuplicateName);
            return;
        }
    }
    int32_t index = FItemTable.IndexOf(Item);
    if (index < 0) return;
    if (SaveIfNeededAt(index) == nullptr) return;
    TAbArchiveLock lock(*this);
    bool confirm = true;
    DoConfirmProcessItem(Item, ptMove, confirm);
    if (!confirm) return;
    RenameItem(Item, newName);
    // The item's chain depends on its name's hash, so the renamed item must be relinked before
    // Find can see it under the new name.
    FItemTable.Rehash(index);
    Item->SetPendingAction(aaMove);
    FModified = true;
    if (FAutoSave) Save();
}

// ---------------------------------------------------------------- archive: names

std::string TAbArchive::FixNameDOSForm(const std::string& FileSpec) const {
    std::string name = FileSpec;
    // In DOS mode a relative spec is first placed under the base directory, so the short-name
    // lookup sees a full path.
    if (FDOSMode) {
        if (!FBaseDirectory.empty() && (name.empty() || name[0] != '/')) {
            name = FBaseDirectory + "/" + name;
        }
        name = AbGetShortFileSpec(name);
    }
    return name;
}

std::string TAbArchive::FixNameTail(std::string Name) const {
    // Steps run in order: the leading "/" goes first, then the directories if soStripPath is set,
    // then dots if soRemoveDots is set.
    if (!Name.empty() && Name[0] == '/') Name.erase(0, 1);
    if (FStoreOptions.Contains(soStripPath)) Name = ExtractFileName(Name);
    if (FStoreOptions.Contains(soRemoveDots)) AbStripDots(Name);
    return Name;
}

std::string TAbArchive::FixName(const std::string& FileSpec) {
    std::string name = FixNameDOSForm(FileSpec);
    // The drive is stripped after the DOS form is built and before the tail rules apply.
    if (FStoreOptions.Contains(soStripDrive)) AbStripDrive(name);
    return FixNameTail(name);
}

void TAbArchive::SetBaseDirectory(const std::string& Value) {
    std::string dir = Value;
    // A trailing "/" is dropped except from the root "/" itself. An empty value is accepted; a
    // name that does not exist raises EAbNoSuchDirectory.
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!dir.empty() && !AbDirectoryExists(dir)) throw EAbNoSuchDirectory();
    // Kept absolute: operations enter it while another one already has (a save
    // inside a search), and a relative name would then lead elsewhere.
    if (!dir.empty() && dir[0] != '/') {
        // For example "data/" becomes "data" and then the absolute path, trimmed of a trailing "/"
        // once more.
        dir = ExpandFileName(dir);
        if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    }
    FBaseDirectory = dir;
}

// ---------------------------------------------------------------- archive: format operations

std::unique_ptr<TAbArchiveItem> TAbArchive::CreateItem(const std::string&) { AbstractError(); }
// Format subclasses override these; the base calls AbstractError.
void TAbArchive::ExtractItemAt(int32_t, const std::string&) { AbstractError(); }
void TAbArchive::ExtractItemToStreamAt(int32_t, TStream&) { AbstractError(); }
void TAbArchive::LoadArchive() { AbstractError(); }
void TAbArchive::SaveArchive() { AbstractError(); }
void TAbArchive::TestItemAt(int32_t) { AbstractError(); }

// ---------------------------------------------------------------- archive: events and log

void TAbArchive::DoProcessItemFailure(TAbArchiveItem* Item, TAbProcessType ProcessType,
                                      TAbErrorClass ErrorClass, int32_t ErrorCode) {
    // Every event is optional; with no handler the failure goes unreported.
    if (OnProcessItemFailure) OnProcessItemFailure(this, Item, ProcessType, ErrorClass, ErrorCode);
}

void TAbArchive::DoArchiveProgress(uint8_t Progress, bool& Abort) {
    // Each Do method sets the flag to its default (no abort, confirm) before the handler runs, so
    // a handler that leaves it alone lets the operation go on.
    Abort = false;
    if (OnArchiveProgress) OnArchiveProgress(this, Progress, Abort);
}

void TAbArchive::DoArchiveItemProgress(TAbArchiveItem* Item, uint8_t Progress, bool& Abort) {
    Abort = false;
    if (OnArchiveItemProgress) OnArchiveItemProgress(this, Item, Progress, Abort);
}

void TAbArchive::DoConfirmProcessItem(TAbArchiveItem* Item, TAbProcessType ProcessType,
                                      bool& Confirm) {
    Confirm = true;
    if (OnConfirmProcessItem) OnConfirmProcessItem(this, Item, ProcessType, Confirm);
    // Only confirmed operations are logged, and the process type is used directly as the log type.
    if (Confirm && FLogEnabled) {
        MakeLogEntry(Item->GetFileName(), static_cast<TAbLogType>(ProcessType));
    }
}

void TAbArchive::DoConfirmSave(bool& Confirm) {
    Confirm = true;
    if (OnConfirmSave) OnConfirmSave(this, Confirm);
}

void TAbArchive::DoLoad() {
    if (OnLoad) OnLoad(this);
}

void TAbArchive::DoProgress(uint8_t Progress, bool& Abort) {
    Abort = false;
    // FActiveItem may be null, for example after a save or a load.
    DoArchiveItemProgress(FActiveItem, Progress, Abort);
}

void TAbArchive::DoSave() {
    if (OnSave) OnSave(this);
}

void TAbArchive::MakeLogEntry(const std::string& FileName, TAbLogType LogType) {
    // A line holds the file name, the message for the log type (offset from AbLogAdd), then the
    // date and time. It is cut to 253 characters, so with CRLF a 300-character line is written as
    // 255 bytes.
    constexpr size_t kMaxLine = 255;
    if (!FLogSink) return;
    const TDateTime now = Now();
    std::string line = FileName + AbStrRes().GetString(AbLogAdd + static_cast<int32_t>(LogType)) +
                       DateToStr(now) + " " + TimeToStr(now);
    if (line.size() > kMaxLine - 2) line.resize(kMaxLine - 2);
    line += "\r\n";
    FLogSink->WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
}
