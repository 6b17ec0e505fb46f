#include "archive/AbArchive.h"

#include <algorithm>

#include "archive/NameForms.h"
#include "errors/AbExcept.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

// ---------------------------------------------------------------- archive: life cycle

TAbArchive::TAbArchive(const std::string& FileName, uint16_t Mode) {
    FStatus = asInvalid;
    auto file = std::make_unique<TFileStream>(FileName, Mode);
    FArchiveIdentityKnown = HandleIdentity(file->GetHandle(), FArchiveIdentity);
    FOwnedStream = std::move(file);
    FArchiveStream = FOwnedStream.get();
    FArchivePath = FileName;
    FArchiveFullPath = ExpandFileName(FileName);
    OnProgress = [this](uint8_t Progress, bool& Abort) { DoProgress(Progress, Abort); };
    FOpenMode = Mode;
    // Only a default: a program folder this user cannot look into (behind a
    // folder they may not search, or gone since the start) leaves no base
    // directory rather than failing the open.
    try {
        SetBaseDirectory(ExtractFilePath(ProgramFileName()));
    } catch (const EAbNoSuchDirectory&) {
        FBaseDirectory.clear();
        FBasePath.clear();
    }
    Init();
}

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

void TAbArchive::ReplaceArchiveStream(std::unique_ptr<TStream> Stream) {
    const auto* handle = dynamic_cast<const THandleStream*>(Stream.get());
    FArchiveIdentityKnown =
        handle != nullptr && HandleIdentity(handle->GetHandle(), FArchiveIdentity);
    FOwnedStream = std::move(Stream);
    FArchiveStream = FOwnedStream.get();
}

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
    if (FStatus == asInvalid || !FModified) return;
    // Whoever opened the file only to read it (to list or extract) has not
    // agreed to its being written; the changes stay pending, and closing drops them.
    if (GetOpenedForReading()) {
        throw EWriteError("Archive opened for reading only: " + FArchivePath);
    }
    TArchiveLock lock(*this);
    bool confirm = true;
    DoConfirmSave(confirm);
    if (!confirm) return;
    SaveArchive();
    // The item the save handled last may be one it removed and freed; item
    // progress reported later must not name it.
    FActiveItem = nullptr;
    FModified = false;
    DoSave();
}

void TAbArchive::SaveIfNeeded(TAbArchiveItem* Item) {
    if (Item->GetPendingAction() != aaNone) Save();
}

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

void TAbArchive::MarkPending(TAbArchiveItem* Item, TAbArchiveAction Action) {
    Item->SetPendingAction(Action);
    FModified = true;
    if (FAutoSave) Save();
}

// ---------------------------------------------------------------- archive: adding

void TAbArchive::Add(std::unique_ptr<TAbArchiveItem> Item) {
    CheckValid();
    if (FItemTable.IsActiveDupe(Item->GetFileName())) {
        if (FStoreOptions.Contains(soFreshen)) {
            Freshen(Item.get());
        } else if (FStoreOptions.Contains(soReplace)) {
            Replace(Item.get());
        } else {
            DoProcessItemFailure(Item.get(), ptAdd, ecRedavure, kErrDuplicateName);
        }
        return;
    }
    if (!ConfirmItem(Item.get(), ptAdd)) return;
    TArchiveLock lock(*this);
    TAbArchiveItem* item = Item.get();
    const bool wasModified = FModified;
    FItemTable.Add(std::move(Item));
    try {
        MarkPending(item, aaAdd);
    } catch (...) {
        // The failed save put the file back; the item goes too, so that the
        // archive is as it was before the add. Left pending, it would fail
        // every later save (and deleting it saves first, failing again).
        if (FActiveItem == item) FActiveItem = nullptr;
        const int32_t index = FItemTable.IndexOf(item);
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
    const bool wild = FileMask.find_first_of("*?") != std::string::npos;
    const TAbPathType kind = AbGetPathType(FileMask);
    if (kind == ptAbsolute) {
        AddFoundFiles(FileMask, ExclusionMask, wild, false, SearchAttr);
        return;
    }
    const bool recurse = kind == ptNone && FStoreOptions.Contains(soRecurse);
    if (AddsWithoutSearch(FileMask, ExclusionMask, wild, recurse)) {
        AddOneFromBase(FileMask);
        return;
    }
    TCurrentDirGuard cwd(FBasePath);
    AddFoundFiles(FileMask, ExclusionMask, wild, recurse, SearchAttr);
}

void TAbArchive::AddFoundFile(const std::string& Name) {
    CheckValid();
    if (Name.empty()) return;
    if (AbGetPathType(Name) == ptAbsolute) {
        if (!IsArchiveItself(Name, false, {})) Add(CreateItem(Name));
        return;
    }
    if (AddsWithoutSearch(Name, {}, false, false)) {
        AddOneFromBase(Name);
        return;
    }
    TCurrentDirGuard cwd(FBasePath);
    if (!IsArchiveItself(Name, false, {})) Add(CreateItem(Name));
}

void TAbArchive::AddOneFromBase(const std::string& Name) {
    // Entering the base directory and coming back would cost three system
    // calls a file, and a current directory one more.
    struct TAddDirectory {
        std::string& Dir;
        std::string Before;
        ~TAddDirectory() { Dir = std::move(Before); }
    } scope{FAddDirectory, FAddDirectory};
    FAddDirectory = FBasePath;
    if (!IsArchiveItself(Name, false, FBasePath)) Add(CreateItem(Name));
}

bool TAbArchive::AddsWithoutSearch(const std::string& Mask, const std::string& Excl, bool Wild,
                                   bool Recurse) const {
    if (Wild || Recurse || !Excl.empty() || Mask.empty()) return false;
    // Without a base directory nothing is entered anyway.
    return FBasePath.empty() || FBaseIsResolved;
}

void TAbArchive::AddFoundFiles(const std::string& Mask, const std::string& Excl, bool Wild,
                               bool Recurse, uint32_t SearchAttr) {
    const uint32_t attr = SearchAttr & ~faDirectory;
    TStringList excluded;
    if (!Excl.empty()) AbFindFiles(Excl, attr, excluded, Recurse);
    const auto isExcluded = [&](const std::string& Name) {
        return std::any_of(excluded.begin(), excluded.end(),
                           [&](const std::string& E) { return SameText(E, Name); });
    };
    if (Wild || Recurse) {
        TStringList found;
        AbFindFiles(Mask, attr, found, Recurse);
        for (const std::string& name : found) {
            if (isExcluded(name) || IsArchiveItself(name, Wild, {})) continue;
            Add(CreateItem(name));
        }
    } else if (!isExcluded(Mask) && !IsArchiveItself(Mask, false, {})) {
        Add(CreateItem(Mask));
    }
}

bool TAbArchive::IsArchiveItself(const std::string& Name, bool Wild,
                                 const std::string& Directory) const {
    const std::string spelled = Wild ? AbAddBackSlash(FBasePath) + Name : Name;
    if (spelled == FArchivePath) return true;
    // However the archive's name was spelled, the file found may be the archive
    // being written; packing it into itself would read a file while it grows.
    if (FArchiveFullPath.empty()) return false;
    const std::string found =
        Directory.empty() || Name[0] == '/' ? Name : AbAddBackSlash(Directory) + Name;
    // The archive's own file is known from its handle; a caller's stream is
    // known only by the archive's name.
    if (GetStreamOwned() && FArchiveIdentityKnown) {
        TFileIdentity identity;
        return FileIdentity(found, identity) && identity == FArchiveIdentity;
    }
    return SameFile(found, FArchiveFullPath);
}

std::string TAbArchive::ExpandDiskName(const std::string& FileSpec) const {
    if (FAddDirectory.empty() || (!FileSpec.empty() && FileSpec[0] == '/')) {
        return ExpandFileName(FileSpec);
    }
    return ExpandFileName(AbAddBackSlash(FAddDirectory) + FileSpec);
}

// ---------------------------------------------------------------- archive: deleting, tags

void TAbArchive::Delete(TAbArchiveItem* Item) {
    CheckValid();
    const int32_t index = FindItem(Item);
    if (index != -1) DeleteAt(index);
}

void TAbArchive::DeleteAt(int32_t Index) {
    CheckValid();
    TAbArchiveItem* item = SaveIfNeededAt(Index);
    if (item == nullptr) return;
    TArchiveLock lock(*this);
    if (!ConfirmItem(item, ptDelete)) return;
    MarkPending(item, aaDelete);
}

void TAbArchive::DeleteFiles(const std::string& FileMask) { DeleteFilesEx(FileMask, {}); }

void TAbArchive::DeleteFilesEx(const std::string& FileMask, const std::string& ExclusionMask) {
    CheckValid();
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

int32_t TAbArchive::FindFile(const std::string& FileName) const {
    return FItemTable.Find(FileName);
}

int32_t TAbArchive::FindItem(const TAbArchiveItem* Item) const {
    return FItemTable.Find(Item->GetFileName());
}

// ---------------------------------------------------------------- archive: names

std::string TAbArchive::FixNameDOSForm(const std::string& FileSpec) const {
    std::string name = FileSpec;
    if (FDOSMode) {
        if (!FBasePath.empty() && (name.empty() || name[0] != '/')) {
            name = FBasePath + "/" + name;
        }
        name = AbGetShortFileSpec(name);
    }
    return name;
}

std::string TAbArchive::FixNameTail(std::string Name) const {
    if (!Name.empty() && Name[0] == '/') Name.erase(0, 1);
    if (FStoreOptions.Contains(soStripPath)) Name = ExtractFileName(Name);
    if (FStoreOptions.Contains(soRemoveDots)) AbStripDots(Name);
    return Name;
}

std::string TAbArchive::FixName(const std::string& FileSpec) {
    std::string name = FixNameDOSForm(FileSpec);
    if (FStoreOptions.Contains(soStripDrive)) AbStripDrive(name);
    return FixNameTail(name);
}

void TAbArchive::SetBaseDirectory(const std::string& Value) {
    std::string dir = Value;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!dir.empty() && !AbDirectoryExists(dir)) throw EAbNoSuchDirectory();
    std::string path = dir;
    if (!path.empty() && path[0] != '/') {
        path = ExpandFileName(path);
        if (path.size() > 1 && path.back() == '/') path.pop_back();
    }
    FBaseDirectory = dir;
    FBasePath = path;
    FBaseIsResolved = !path.empty() && ResolveLinks(path) == path;
}

// ---------------------------------------------------------------- archive: format operations

std::unique_ptr<TAbArchiveItem> TAbArchive::CreateItem(const std::string&) { AbstractError(); }
void TAbArchive::ExtractItemAt(int32_t, const std::string&) { AbstractError(); }
void TAbArchive::ExtractItemToStreamAt(int32_t, TStream&) { AbstractError(); }
void TAbArchive::LoadArchive() { AbstractError(); }
void TAbArchive::SaveArchive() { AbstractError(); }
void TAbArchive::TestItemAt(int32_t) { AbstractError(); }
