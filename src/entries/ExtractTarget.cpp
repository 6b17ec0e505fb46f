#include "entries/ExtractTarget.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "errors/AbExcept.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "util/AbUtils.h"

namespace {

// The permission bits of a POSIX mode in the high half of the attributes.
constexpr uint32_t kPermissionAttributes = 0777u << 16;
constexpr uint32_t kTypeMask = 0170000, kSymbolicLink = 0120000, kDirectoryType = 0040000;
// A directory made for an entry always lets its owner in and write: a mode
// without that would fail every entry below it.
constexpr uint32_t kOwnerAccess = 0700;
// Longest link target taken (the system's own limit on a path).
constexpr int32_t kMaxLinkTarget = 4095;

// Whether a name stays below the directory it is extracted to: not absolute,
// no ".." component ("\" counts as a separator, as some Windows tools write).
bool IsSafeRelativeName(const std::string& Name) {
    if (Name.empty() || Name[0] == '/' || Name[0] == '\\') return false;
    size_t start = 0;
    while (start <= Name.size()) {
        size_t end = Name.find_first_of("/\\", start);
        if (end == std::string::npos) end = Name.size();
        if (Name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

bool MadeOnUnix(const TAbZipItem& Item) {
    return (Item.GetVersionMadeBy() >> 8) == static_cast<uint8_t>(hosUnix);
}

uint32_t UnixType(const TAbZipItem& Item) {
    return MadeOnUnix(Item) ? (Item.GetExternalFileAttributes() >> 16 & kTypeMask) : 0;
}

// Hosts whose attribute word is DOS's: MS-DOS, OS/2, NTFS, VFAT.
bool MadeOnDosFamily(const TAbZipItem& Item) {
    const uint8_t host = static_cast<uint8_t>(Item.GetVersionMadeBy() >> 8);
    return host == 0 || host == 6 || host == 10 || host == 11;
}

// As the peers decide: a final "/" (or "\"), else the attributes of a host
// whose attributes mean something here: a Unix mode, or the DOS directory bit
// of a DOS-family host. Junk words (0xFFFF sets every bit, the volume label's
// with the directory's) and entries with data are not directories by their
// attributes alone.
bool IsDirectoryEntry(const TAbZipItem& Item, const std::string& Name) {
    if (!Name.empty() && (Name.back() == '/' || Name.back() == '\\')) return true;
    if (MadeOnUnix(Item) && (Item.GetExternalFileAttributes() >> 16) != 0) {
        return UnixType(Item) == kDirectoryType;
    }
    constexpr uint32_t kVolumeLabel = 0x08;
    const uint32_t dos = Item.GetExternalFileAttributes() & 0xFFFF;
    return MadeOnDosFamily(Item) && (dos & faDirectory) != 0 && (dos & kVolumeLabel) == 0 &&
           Item.GetUncompressedSize() == 0;
}

// The attributes to apply to an extracted file: a POSIX mode only from an
// entry made on a Unix host; from other hosts the DOS bits alone.
uint32_t AttributesToApply(const TAbZipItem& Item) {
    const uint32_t attr = Item.GetExternalFileAttributes();
    return MadeOnUnix(Item) ? attr : attr & 0xFFFF;
}

// The entry's time: its UTC time when an extra field carries one (the same
// instant in every zone), else its DOS time taken as local time. LocalExtra,
// when known, is the local extra field: not read again.
TExtractDirs::TTime EntryTime(TAbZipArchive& Archive, const TAbZipItem& Item,
                              const std::optional<std::string>& LocalExtra = std::nullopt) {
    TExtractDirs::TTime time;
    time.Utc = LocalExtra ? ItemUtcModTime(Item, *LocalExtra) : EntryUtcModTime(Archive, Item);
    time.Dos = uint32_t{Item.GetLastModFileDate()} << 16 | Item.GetLastModFileTime();
    return time;
}

// Gives the open file or directory Handle the time. A failure leaves the
// time the system gave.
void ApplyTime(int Handle, const TExtractDirs::TTime& Time) {
    if (Time.Utc) {
        HandleSetUtcTime(Handle, *Time.Utc);
    } else {
        HandleSetDate(Handle, Time.Dos);
    }
}

// The non-empty components of a relative name; "." ones say nothing.
std::vector<std::string> Components(const std::string& Name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= Name.size()) {
        size_t end = Name.find('/', start);
        if (end == std::string::npos) end = Name.size();
        if (end > start && Name.compare(start, end - start, ".") != 0) {
            parts.push_back(Name.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

[[noreturn]] void FailLinkTarget(const std::string& Why) {
    throw EInOutError(EINVAL, "Invalid symbolic link target (" + Why + ")");
}

// Why a link's declared size can hold no target.
std::string LinkSizeProblem(int64_t Size) {
    if (Size < 1) return "it is empty";
    return "it is " + std::to_string(Size) + " bytes long; at most " +
           std::to_string(kMaxLinkTarget) + " are taken";
}

[[noreturn]] void Fail(int Error) {
    if (Error == ELOOP) throw EAbZipLinkInPath();
    throw EInOutError(Error);
}

// Runs Make, a step that makes the target (its scratch file, the rename that
// puts it in place, a link): failing, it is the file-creation failure, which
// keeps the system's reason as its message.
template <typename TMake>
void Creating(TMake Make) {
    try {
        Make();
    } catch (const EInOutError& e) {
        throw EFCreateError(e.GetMessage(), e.ErrorCode);
    }
}

}  // namespace

void TExtractDirs::Forget() {
    FNames.clear();
    FChain.clear();
    FIds.clear();
}

TExtractTarget::TExtractTarget(TAbZipArchive& Sender, const TAbZipItem& Item,
                               const std::string& Name, TExtractDirs* Dirs)
    : FSender(Sender),
      FItem(Item),
      FDirs(Dirs != nullptr ? *Dirs : FOwnDirs),
      FChain(FDirs.FChain) {
    std::string name = Name;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!IsSafeRelativeName(name)) throw EAbZipUnsafeName();
    FRestorePath = Sender.GetExtractOptions().Contains(eoRestorePath);
    FIsDirectory = IsDirectoryEntry(Item, name);
    FIsLink = !FIsDirectory && UnixType(Item) == kSymbolicLink;
    const std::string relative = FRestorePath ? name : ExtractFileName(name);
    FBase = Sender.GetBasePath();
    FPath = (FBase.empty() ? std::string() : IncludeTrailingPathDelimiter(FBase)) + relative;
    FComponents = Components(relative);
}

void TExtractTarget::Walk(size_t Count) {
    const bool create = FSender.GetExtractOptions().Contains(eoCreateDirs);
    // The directories the last entry reached, as far as this one's way is
    // theirs, are taken as they are; a directory entry walks (and sets the
    // mode of) its own directory anew.
    size_t kept = 0;
    const size_t keepable = FIsDirectory && Count > 0 ? Count - 1 : Count;
    std::vector<TDirId>& ids = FDirs.FIds;
    if (!FChain.empty() && FDirs.FBase == FBase && ids[0].Known() && ids[0] == DirIdAt(FBase)) {
        kept = 1;
        while (kept <= keepable && kept <= FDirs.FNames.size() &&
               FDirs.FNames[kept - 1] == FComponents[kept - 1] && ids[kept].Known() &&
               ids[kept] == DirIdAt(FChain[kept - 1], FComponents[kept - 1])) {
            ++kept;
        }
    }
    FChain.resize(kept);
    ids.resize(kept);
    FDirs.FNames.resize(kept > 0 ? kept - 1 : 0);
    FFreshDir = kept < Count + 1;
    FChain.reserve(Count + 1);
    int err = 0;
    if (kept == 0) {
        FDirs.FBase = FBase;
        TDirHandle base;
        err = DirOpen(FBase, base);
        if (err == ENOENT && !FBase.empty()) {
            if (!create) throw EAbNoSuchDirectory();
            AbCreateDirectory(FBase);
            err = DirOpen(FBase, base);
        }
        if (err != 0) Fail(err);
        ids.push_back(DirIdOf(base));
        FChain.push_back(std::move(base));
    }
    for (size_t i = FChain.size() - 1; i < Count; ++i) {
        const std::string& name = FComponents[i];
        TDirHandle next;
        err = DirOpenAt(FChain.back(), name, next);
        if (err == ENOENT) {
            if (!create) throw EAbNoSuchDirectory();
            // A directory entry's own directory gets its mode; the ones on
            // the way get what new directories get here.
            uint32_t mode = 0777;
            if (FIsDirectory && i + 1 == Count && MadeOnUnix(FItem)) {
                const uint32_t own = FItem.GetExternalFileAttributes() >> 16 & 0777;
                if (own != 0) mode = own | kOwnerAccess;
            }
            err = DirMakeAt(FChain.back(), name, mode);
            // Someone else may have made it meanwhile.
            if (err != 0 && err != EEXIST) Fail(err);
            if (err == 0) FChangedFrom = std::min(FChangedFrom, FChain.size() - 1);
            err = DirOpenAt(FChain.back(), name, next);
        }
        if (err != 0) Fail(err);
        // The entry's own mode, as a file's is restored: the umask applies
        // to what the job makes on its own only. A failure keeps the mode.
        if (FIsDirectory && i + 1 == Count && MadeOnUnix(FItem)) {
            const uint32_t own = FItem.GetExternalFileAttributes() >> 16 & 0777;
            if (own != 0) HandleSetMode(next.Get(), own | kOwnerAccess);
        }
        ids.push_back(DirIdOf(next));
        FChain.push_back(std::move(next));
        FDirs.FNames.push_back(name);
    }
    FDir = &FChain.back();
}

bool TExtractTarget::Prepare() {
    // Without the stored path every entry lands in the base directory itself,
    // so a directory entry has nothing to make.
    if (FIsDirectory && !FRestorePath) return false;
    if (FIsDirectory) {
        // A directory entry makes its directory and is done.
        Walk(FComponents.size());
        const TExtractDirs::TTime own = EntryTime(FSender, FItem);
        if (FChain.size() > 1) ApplyTime(FChain.back().Get(), own);
        // The time the entries below will put back, unless another entry
        // stands for the same directory: not read again.
        std::string name;
        for (const std::string& part : FComponents) name.append(name.empty() ? "" : "/") += part;
        if (!FDirs.FTimes.contains(name)) {
            const int32_t index = FSender.FindFile(name + "/");
            if (index >= 0 && FSender.GetItem(index) == &FItem) FDirs.FTimes.emplace(name, own);
        }
        RestampDirectories(FChangedFrom);
        return false;
    }
    if (FComponents.empty()) throw EAbZipUnsafeName();
    // Held in memory until made: the declared size bounds it.
    if (FIsLink &&
        (FItem.GetUncompressedSize() < 1 || FItem.GetUncompressedSize() > kMaxLinkTarget)) {
        FailLinkTarget(LinkSizeProblem(FItem.GetUncompressedSize()));
    }
    Walk(FComponents.size() - 1);
    FLeaf = FComponents.back();

    const TEntryInfo existing = EntryInfoAt(*FDir, FLeaf);
    if (existing.Kind == TEntryKind::Directory) throw EInOutError(EISDIR);
    bool confirm = true;
    if (existing.Kind != TEntryKind::None && FSender.OnConfirmOverwrite) {
        std::string path = FPath;
        FSender.OnConfirmOverwrite(path, confirm);
        if (confirm && path != FPath) {
            // The handler's own choice of place, reached as it names it.
            const int err = DirOpen(ExtractFilePath(path), FOther);
            if (err != 0) throw EInOutError(err);
            FDir = &FOther;
            FLeaf = ExtractFileName(path);
            FPath = path;
        }
    }
    return confirm;
}

TStream& TExtractTarget::Open() {
    // What an extraction killed here left behind goes before the first
    // scratch file of this job joins it; live jobs' scratch files are held
    // and stay.
    if (FFreshDir || FDir == &FOther) RemoveStaleScratchFilesOnce(FDir->Get());
    // Beside the target: a rename does not cross file systems. Unnamed where
    // it can be, so that a job killed meanwhile leaves nothing behind.
    Creating(
        [this] { FScratch = std::make_unique<TScratchFile>(FDir->Get(), TScratchKind::Unnamed); });
    return FScratch->Stream();
}

std::optional<TAheadTarget> TExtractTarget::AheadTargetOf(TAbZipArchive& Sender,
                                                          const TAbZipItem& Item) {
    try {
        const TExtractTarget target(Sender, Item, Item.GetFileName());
        const uint32_t attributes = AttributesToApply(Item);
        if (target.FIsDirectory || target.FIsLink || target.FComponents.empty() ||
            (attributes & kPermissionAttributes) == 0) {
            return std::nullopt;
        }
        TAheadTarget ahead;
        ahead.Base = target.FBase;
        ahead.Dirs.assign(target.FComponents.begin(), target.FComponents.end() - 1);
        ahead.Leaf = target.FComponents.back();
        // As Commit gives it to a private scratch file.
        ahead.Mode = AttrToMode(attributes, 0600);
        ahead.CentralExtra = Item.GetCentralHeader().GetExtraField();
        ahead.DosStamp = uint32_t{Item.GetLastModFileDate()} << 16 | Item.GetLastModFileTime();
        return ahead;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::shared_ptr<const TAheadDir> TAheadDirs::Find(const TAheadTarget& Target, bool& Whole) {
    Whole = false;
    std::string key = Target.Base;
    const std::lock_guard<std::mutex> lock(FLock);
    std::shared_ptr<TAheadDir> found;
    // Each level by its own key, so that a directory made at its entry's
    // turn is walked into from the last one kept.
    for (size_t level = 0; level <= Target.Dirs.size(); ++level) {
        if (level > 0) key.append(1, '\0').append(Target.Dirs[level - 1]);
        const auto known = FDirs.find(key);
        if (known != FDirs.end()) {
            found = known->second;
            continue;
        }
        // Only what is there: making a directory is its entry's turn's.
        auto dir = std::make_shared<TAheadDir>();
        const int err = level == 0 ? DirOpen(Target.Base, dir->Dir)
                                   : DirOpenAt(found->Dir, Target.Dirs[level - 1], dir->Dir);
        if (err != 0) return found;
        dir->Id = DirIdOf(dir->Dir);
        if (!dir->Id.Known()) return found;
        dir->Inheritance = DirInheritanceOf(dir->Dir);
        // The files written into those dropped keep theirs open.
        if (FDirs.size() >= kKept) FDirs.clear();
        FDirs.emplace(key, dir);
        found = std::move(dir);
    }
    // Swept as a directory written into at the turn is, and only such.
    if (!found->Swept) {
        RemoveStaleScratchFilesOnce(found->Dir.Get());
        found->Swept = true;
    }
    Whole = true;
    return found;
}

std::unique_ptr<TAheadFile> BeginWriteAhead(const TAheadTarget& Target, TAheadDirs& Dirs) {
    try {
        auto file = std::make_unique<TAheadFile>();
        bool whole = false;
        file->Dir = Dirs.Find(Target, whole);
        // Not in or above a set-group-ID directory: the group a file gets
        // there depends on whether a directory entry's turn has taken the
        // bit off its directory yet (its mode never has the bit; a directory
        // made in such a parent inherits it), and only the file's own turn
        // knows. One whose bit was seen is left to its turn even when the
        // bit has gone since; one seen without it cannot gain it from the job.
        if (file->Dir == nullptr || file->Dir->Inheritance.SetGroupId) return nullptr;
        file->Leaf = Target.Leaf;
        // Unnamed where it can be: nothing to sweep if the job is killed, and
        // two system calls to make and place rather than six. Only an unnamed
        // one can wait above a directory still to be made. It is made with its
        // mode, which saves setting it where the umask takes nothing of it
        // (and no default ACL takes its place).
        file->Scratch = std::make_unique<TScratchFile>(
            file->Dir->Dir.Get(), whole ? TScratchKind::Unnamed : TScratchKind::UnnamedOnly,
            Target.Mode & 0777);
        return file;
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool EndWriteAhead(TAheadFile& File, const TAheadTarget& Target, const std::string& LocalExtra,
                   const std::vector<uint8_t>* Data) {
    try {
        THandleStream& stream = File.Scratch->Stream();
        if (Data != nullptr && !Data->empty()) {
            stream.WriteBuffer(Data->data(), static_cast<int32_t>(Data->size()));
        }
        TExtractDirs::TTime time;
        time.Utc = ExtraFieldModTime(LocalExtra, Target.CentralExtra, Target.DosStamp);
        time.Dos = Target.DosStamp;
        ApplyTime(stream.GetHandle(), time);
        if (!File.Scratch->IsUnnamed() || (Target.Mode & 0777 & ProcessUmask()) != 0 ||
            File.Dir->Inheritance.DefaultAcl) {
            HandleSetMode(stream.GetHandle(), Target.Mode);
        }
        File.Scratch->Close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TExtractTarget::Adopt(std::unique_ptr<TAheadFile>& File) {
    if (File == nullptr) return false;
    // An unnamed file is linked wherever the target goes now; a named one
    // can only be renamed within the directory it lies in.
    if (!File->Scratch->IsUnnamed() &&
        (FDir == &FOther || FDir != &FChain.back() || FLeaf != File->Leaf ||
         !FDirs.FIds.back().Known() || FDirs.FIds.back() != File->Dir->Id)) {
        return false;
    }
    FAdopted = std::move(File);
    return true;
}

bool TExtractTarget::Commit() {
    if (FAdopted != nullptr) {
        bool placed = true;
        Creating([this, &placed] {
            if (!FAdopted->Scratch->IsUnnamed()) {
                FAdopted->Scratch->Commit(FLeaf);
                return;
            }
            try {
                FAdopted->Scratch->CommitAt(FDir->Get(), FLeaf);
            } catch (const EInOutError& e) {
                if (e.ErrorCode != EXDEV) throw;
                placed = false;
            }
        });
        if (!placed) return false;
        FAdopted.reset();
        RestampDirectories(ChangedFrom());
        return true;
    }
    const int handle = FScratch->Stream().GetHandle();
    ApplyTime(handle, EntryTime(FSender, FItem, FLocalExtra));
    const uint32_t attributes = AttributesToApply(FItem);
    // The scratch file was made private, so that no one can open it while it
    // holds a private entry.
    uint32_t current = 0600;
    if ((attributes & kPermissionAttributes) == 0) {
        // No mode of its own: the entry keeps the one of the file it
        // replaces, as that file overwritten in place would, and a new file
        // gets what new files get here (0666 less the umask), as with other
        // extractors. A link it replaces says nothing of a mode.
        const TEntryInfo existing = EntryInfoAt(*FDir, FLeaf);
        current = existing.Kind == TEntryKind::File ? existing.Mode & 0777 : NewFileMode();
    }
    HandleSetMode(handle, AttrToMode(attributes, current));
    Creating([this] { FScratch->Commit(FLeaf); });
    RestampDirectories(ChangedFrom());
    return true;
}

void TExtractTarget::CopyAdopted() {
    TStream& out = Open();
    out.CopyFrom(FAdopted->Scratch->Stream(), 0);
    FAdopted.reset();
}

void TExtractTarget::CommitLink(const std::string& LinkTarget) {
    if (LinkTarget.empty() || LinkTarget.size() > static_cast<size_t>(kMaxLinkTarget)) {
        FailLinkTarget(LinkSizeProblem(static_cast<int64_t>(LinkTarget.size())));
    }
    if (LinkTarget.find('\0') != std::string::npos) FailLinkTarget("it holds a NUL byte");
    Creating([&] {
        const int err = SymlinkReplaceAt(LinkTarget, *FDir, FLeaf);
        if (err != 0) throw EInOutError(err);
    });
    RestampDirectories(ChangedFrom());
}

void TExtractTarget::Abandon() {
    // The scratch file goes first: its removal touches the directory's time.
    FScratch.reset();
    FAdopted.reset();
    RestampDirectories();
    // What failed may have been the directories themselves: the next entry
    // walks from the base again.
    FDirs.Forget();
}

size_t TExtractTarget::ChangedFrom() const {
    // The target's directory took a name, unless the overwrite handler sent
    // it elsewhere.
    return FDir == &FChain.back() ? std::min(FChangedFrom, FChain.size() - 1) : FChangedFrom;
}

void TExtractTarget::RestampDirectories(size_t From) {
    if (!FRestorePath) return;
    std::string name;
    // FChain[0] is the base directory, which no entry stands for.
    for (size_t i = 1; i < FChain.size(); ++i) {
        name += FComponents[i - 1];
        if (i < From) {
            name += '/';
            continue;
        }
        auto known = FDirs.FTimes.find(name);
        if (known == FDirs.FTimes.end()) {
            known = FDirs.FTimes.emplace(name, DirectoryEntryTime(name)).first;
        }
        if (known->second) ApplyTime(FChain[i].Get(), *known->second);
        name += '/';
    }
}

std::optional<TExtractDirs::TTime> TExtractTarget::DirectoryEntryTime(const std::string& Name) {
    int32_t index = FSender.FindFile(Name + "/");
    if (index < 0) index = FSender.FindFile(Name);
    if (index < 0) {
        // Stored the way some Windows tools write it.
        std::string windows = Name;
        std::replace(windows.begin(), windows.end(), '/', '\\');
        index = FSender.FindFile(windows + "\\");
    }
    if (index < 0) return std::nullopt;
    const TAbZipItem* item = FSender.GetItem(index);
    if (item == nullptr || !IsDirectoryEntry(*item, item->GetFileName())) return std::nullopt;
    return EntryTime(FSender, *item);
}
