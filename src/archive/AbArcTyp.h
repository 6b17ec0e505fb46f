// The format-neutral archive model: items, the hashed item list, and the
// archive with its deferred changes, events and log.
//
// Changes are deferred: operations only mark items with a pending action and
// set Modified; Save hands the whole table to the format's SaveArchive, which
// writes a new archive carrying out every action in one pass. The format class
// (the ZIP archive) supplies the six operations this class leaves abstract.
//
// Events follow the template-method pattern: an operation does its
// bookkeeping and calls the protected virtual DoXxx at fixed points; DoXxx
// resets the in-out flag and fires the handler, if one is set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/AbExcept.h"
#include "platform/Classes.h"
#include "util/AbUtils.h"

enum class TAbArchiveAction : uint8_t {
    aaFailed,
    aaNone,
    aaAdd,
    aaDelete,
    aaFreshen,
    aaMove,
    aaReplace
};
enum class TAbArchiveStatus : uint8_t { asInvalid, asIdle, asBusy };
enum class TAbProcessType : uint8_t { ptAdd, ptDelete, ptExtract, ptFreshen, ptMove, ptReplace };
enum class TAbLogType : uint8_t {
    ltAdd,
    ltDelete,
    ltExtract,
    ltFreshen,
    ltMove,
    ltReplace,
    ltStart
};
using enum TAbArchiveAction;
using enum TAbArchiveStatus;
using enum TAbProcessType;
using enum TAbLogType;

class TAbArchiveItem;

// Event types. Confirmation flags are true and abort flags false on entry;
// what the handler leaves in them is its answer.
using TAbArchiveEvent = std::function<void(TObject* Sender)>;
using TAbArchiveConfirmEvent = std::function<void(TObject* Sender, bool& Confirm)>;
using TAbArchiveProgressEvent = std::function<void(TObject* Sender, uint8_t Progress, bool& Abort)>;
using TAbArchiveItemEvent = std::function<void(TObject* Sender, TAbArchiveItem* Item)>;
using TAbArchiveItemConfirmEvent = std::function<void(TObject* Sender, TAbArchiveItem* Item,
                                                      TAbProcessType ProcessType, bool& Confirm)>;
using TAbArchiveItemFailureEvent =
    std::function<void(TObject* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType,
                       TAbErrorClass ErrorClass, int32_t ErrorCode)>;
using TAbArchiveItemProgressEvent =
    std::function<void(TObject* Sender, TAbArchiveItem* Item, uint8_t Progress, bool& Abort)>;
using TAbArchiveItemExtractEvent =
    std::function<void(TObject* Sender, TAbArchiveItem* Item, const std::string& NewName)>;
using TAbArchiveItemTestEvent = std::function<void(TObject* Sender, TAbArchiveItem* Item)>;
using TAbArchiveItemInsertEvent =
    std::function<void(TObject* Sender, TAbArchiveItem* Item, TStream& OutStream)>;
using TAbConfirmOverwriteEvent = std::function<void(std::string& Name, bool& Confirm)>;
using TAbProgressEvent = std::function<void(uint8_t Progress, bool& Abort)>;

// ---------------------------------------------------------------- item

class TAbArchiveList;

class TAbArchiveItem : public TObject {
public:
    TAbArchiveItem() = default;
    TAbArchiveItem(const TAbArchiveItem&) = delete;
    TAbArchiveItem& operator=(const TAbArchiveItem&) = delete;
    ~TAbArchiveItem() override = default;

    virtual int32_t GetCompressedSize() const { return FCompressedSize; }
    virtual uint32_t GetCRC32() const { return FCRC32; }
    virtual uint32_t GetExternalFileAttributes() const { return FExternalFileAttributes; }
    // The item's name; everywhere in the archive model "the name" means this.
    // A reference, so that the name index compares without copying; it
    // stands until the item's name changes.
    virtual const std::string& GetFileName() const { return FFileName; }
    virtual bool GetIsEncrypted() const { return FIsEncrypted; }
    virtual uint16_t GetLastModFileDate() const { return FLastModFileDate; }
    virtual uint16_t GetLastModFileTime() const { return FLastModFileTime; }
    virtual int32_t GetUncompressedSize() const { return FUncompressedSize; }
    virtual void SetCompressedSize(int32_t Value) { FCompressedSize = Value; }
    virtual void SetCRC32(uint32_t Value) { FCRC32 = Value; }
    virtual void SetExternalFileAttributes(uint32_t Value) { FExternalFileAttributes = Value; }
    virtual void SetFileName(const std::string& Value) { FFileName = Value; }
    virtual void SetIsEncrypted(bool Value) { FIsEncrypted = Value; }
    virtual void SetLastModFileDate(uint16_t Value) { FLastModFileDate = Value; }
    virtual void SetLastModFileTime(uint16_t Value) { FLastModFileTime = Value; }
    virtual void SetUncompressedSize(int32_t Value) { FUncompressedSize = Value; }

    TAbArchiveAction GetPendingAction() const { return FPendingAction; }
    void SetPendingAction(TAbArchiveAction Value) {
        if (Value == FPendingAction) return;
        FPendingAction = Value;
        NoteChange();
    }
    bool GetIsTagged() const { return FIsTagged; }
    void SetIsTagged(bool Value) { FIsTagged = Value; }
    const std::string& GetDiskName() const { return FDiskName; }
    void SetDiskName(const std::string& Value) { FDiskName = Value; }

    // Directory part (up to and including the last "/") of DiskName and of the name.
    std::string GetDiskPath() const;
    std::string GetStoredPath() const;
    // Case-insensitive wildcard match of the name ("\" read as "/") against a mask
    // whose directory part, when it has one, must match too.
    bool MatchesStoredName(const std::string& FileMask) const;
    bool MatchesDiskName(const std::string& FileMask) const;

protected:
    // Tells the list that holds the item that it changed: a format that keeps
    // what it wrote calls this for every change of what it writes.
    void NoteChange() const;

    // The base members; the ZIP item answers most getters from its own header.
    TAbArchiveAction FPendingAction = aaNone;
    int32_t FCompressedSize = 0;
    uint32_t FCRC32 = 0;
    std::string FDiskName;
    uint32_t FExternalFileAttributes = 0;
    std::string FFileName;
    bool FIsEncrypted = false;
    uint16_t FLastModFileTime = 0;
    uint16_t FLastModFileDate = 0;
    bool FIsTagged = false;
    int32_t FUncompressedSize = 0;

private:
    friend class TAbArchiveList;
    TAbArchiveList* FOwner = nullptr;
    TAbArchiveItem* HashNext = nullptr;
    // Position in the owning list, kept by the list so that Find needs no scan.
    int32_t FListIndex = -1;
    // The bucket the item is filed under; its name may have changed since.
    int FHashBucket = -1;
    // The full hash of the name it was filed under, for moving it to a larger table.
    uint32_t FHashValue = 0;
};

// ---------------------------------------------------------------- item list

// The items in archive order, owned, indexed by name in a hash table of 1021
// chains (most recently linked first). The table doubles whenever the items
// outnumber its chains, so that a lookup stays O(1) in archives of many
// thousand entries. Names compare without the case of the 26 ASCII letters.
class TAbArchiveList {
public:
    static constexpr int kBucketCount = 1021;

    TAbArchiveList() : FBuckets(kBucketCount, nullptr) {}
    TAbArchiveList(const TAbArchiveList&) = delete;
    TAbArchiveList& operator=(const TAbArchiveList&) = delete;

    // Appends the item and returns its index.
    int32_t Add(std::unique_ptr<TAbArchiveItem> Item);
    // Makes room in the name index for Count items in all, so that filling a
    // list of known size does not re-file its items as it grows.
    void Reserve(int32_t Count);
    // Frees the item at Index; the items behind it move down. EListError when out of range.
    void Delete(int32_t Index);
    // Index of the most recently linked item of that name, or -1.
    int32_t Find(const std::string& FileName) const;
    // Whether an item of that name exists whose action is not aaDelete.
    bool IsActiveDupe(const std::string& FileName) const;
    TAbArchiveItem* Get(int32_t Index) const;
    // Frees the item at Index and stores Item there.
    void Put(int32_t Index, std::unique_ptr<TAbArchiveItem> Item);
    int32_t Count() const { return static_cast<int32_t>(FOrderList.size()); }
    // Empties the list and hands the items, in order, to the caller.
    std::vector<std::unique_ptr<TAbArchiveItem>> Clear();
    // Takes the item at Index out of the name index and files it again under
    // its current name; for an item that was renamed.
    void Rehash(int32_t Index);
    // Position of an item of this list, or -1.
    int32_t IndexOf(const TAbArchiveItem* Item) const;

    // How many leading items have not changed since the last MarkUnchanged:
    // neither their pending action, nor what their format says they changed,
    // nor their place in the list. A saver that runs after every added file
    // skips those instead of visiting every item each time.
    int32_t UnchangedCount() const { return FUnchanged; }
    // Declares the first Count items unchanged as of now.
    void MarkUnchanged(int32_t Count) { FUnchanged = Count; }
    void NoteChange(int32_t Index) {
        if (Index < FUnchanged) FUnchanged = Index;
    }

    // The chain of a name in the first table (of kBucketCount chains).
    static int GenerateHash(const std::string& FileName);
    static bool SameName(const std::string& A, const std::string& B) { return SameText(A, B); }

private:
    void CheckIndex(int32_t Index) const;
    // The ELF hash of the upper-cased name.
    static uint32_t NameHash(const std::string& FileName);
    // The chain for a name hash: the hash modulo 1021 in the first table; a
    // grown table first spreads it, since the ELF hash of similar names
    // differs mostly in a few low bits.
    size_t BucketOf(uint32_t Hash) const;
    // Doubles the table; each chain keeps its order.
    void Grow();
    void Link(TAbArchiveItem* Item);
    // Unlinks Item from the chain of the bucket it was filed under.
    void Unlink(TAbArchiveItem* Item);

    std::vector<std::unique_ptr<TAbArchiveItem>> FOrderList;
    std::vector<TAbArchiveItem*> FBuckets;
    int32_t FUnchanged = 0;
};

inline void TAbArchiveItem::NoteChange() const {
    if (FOwner != nullptr) FOwner->NoteChange(FListIndex);
}

// ---------------------------------------------------------------- archive

class TAbArchive : public TObject {
public:
    // Opens (or, with fmCreate, creates) the archive file. EFOpenError or
    // EFCreateError when that fails.
    TAbArchive(const std::string& FileName, uint16_t Mode);
    // Works on a stream that stays the caller's.
    TAbArchive(TStream* Stream, const std::string& ArchiveName);
    ~TAbArchive() override;
    TAbArchive(const TAbArchive&) = delete;
    TAbArchive& operator=(const TAbArchive&) = delete;

    // Loading and saving.
    virtual void Load();
    virtual void Save();
    void SaveIfNeeded(TAbArchiveItem* Item);
    void CheckValid() const;
    void Lock();
    void Unlock();

    // Adding, deleting and tagging.
    virtual void Add(std::unique_ptr<TAbArchiveItem> Item);
    void AddFiles(const std::string& FileMask, uint32_t SearchAttr);
    void AddFilesEx(const std::string& FileMask, const std::string& ExclusionMask,
                    uint32_t SearchAttr);
    void Delete(TAbArchiveItem* Item);
    void DeleteAt(int32_t Index);
    void DeleteFiles(const std::string& FileMask);
    void DeleteFilesEx(const std::string& FileMask, const std::string& ExclusionMask);
    void DeleteTaggedItems();
    void TagItems(const std::string& FileMask);
    void UnTagItems(const std::string& FileMask);
    void ClearTags();

    // Extracting and testing, at once through the format's operations; an
    // item's failure is reported through OnProcessItemFailure, not thrown.
    void Extract(TAbArchiveItem* Item, const std::string& NewName);
    void ExtractAt(int32_t Index, const std::string& NewName);
    void ExtractToStream(const std::string& FileName, TStream& Stream);
    void ExtractFiles(const std::string& FileMask);
    void ExtractFilesEx(const std::string& FileMask, const std::string& ExclusionMask);
    void ExtractTaggedItems();
    void TestTaggedItems();

    // Freshen, replace and move only mark items for the next save.
    void Freshen(TAbArchiveItem* Item);
    void FreshenAt(int32_t Index);
    void FreshenFiles(const std::string& FileMask);
    void FreshenFilesEx(const std::string& FileMask, const std::string& ExclusionMask);
    void FreshenTaggedItems();
    bool FreshenRequired(TAbArchiveItem* Item);
    void GetFreshenTarget(TAbArchiveItem* Item);
    void Replace(TAbArchiveItem* Item);
    void ReplaceAt(int32_t Index);
    virtual void Move(TAbArchiveItem* Item, const std::string& NewStoredPath);

    int32_t FindFile(const std::string& FileName) const;
    int32_t FindItem(const TAbArchiveItem* Item) const;
    int32_t GetItemCount() const { return FItemTable.Count(); }
    TAbArchiveItem* GetItem(int32_t Index) const { return FItemTable.Get(Index); }

    // Stored name for a file specification, shaped by the store options.
    virtual std::string FixName(const std::string& FileSpec);

    // Properties.
    const std::string& GetArchivePath() const { return FArchivePath; }
    bool GetAutoSave() const { return FAutoSave; }
    void SetAutoSave(bool Value) { FAutoSave = Value; }
    const std::string& GetBaseDirectory() const { return FBaseDirectory; }
    // Drops one trailing "/" (not from "/" itself); EAbNoSuchDirectory, keeping
    // the old value, when a non-empty value names no existing directory.
    void SetBaseDirectory(const std::string& Value);
    TAbArchiveItem* GetActiveItem() const { return FActiveItem; }
    bool GetDOSMode() const { return FDOSMode; }
    void SetDOSMode(bool Value) { FDOSMode = Value; }
    TAbExtractOptions GetExtractOptions() const { return FExtractOptions; }
    void SetExtractOptions(TAbExtractOptions Value) { FExtractOptions = Value; }
    TAbStoreOptions GetStoreOptions() const { return FStoreOptions; }
    void SetStoreOptions(TAbStoreOptions Value) { FStoreOptions = Value; }
    bool GetModified() const { return FModified; }
    uint16_t GetOpenMode() const { return FOpenMode; }
    TAbArchiveStatus GetStatus() const { return FStatus; }
    // The extraction driver marks an archive invalid after a user abort.
    void SetStatus(TAbArchiveStatus Value) { FStatus = Value; }
    TStream* GetArchiveStream() const { return FArchiveStream; }
    const std::string& GetScratchDirectory() const { return FScratchDirectory; }
    void SetScratchDirectory(const std::string& Value) { FScratchDirectory = Value; }

    // The log: a line per confirmed operation, when a sink is attached and
    // logging is on. Lines are cut to 255 bytes, line break included.
    void SetLogSink(std::unique_ptr<TStream> Sink) { FLogSink = std::move(Sink); }
    void SetLogEnabled(bool Value) { FLogEnabled = Value; }
    bool GetLogEnabled() const { return FLogEnabled; }
    void MakeLogEntry(const std::string& FileName, TAbLogType LogType);

    // Handlers; each may be unset. OnProgress is set by the file constructor to
    // this archive's own DoProgress, so that item workers reach item progress.
    TAbArchiveItemFailureEvent OnProcessItemFailure;
    TAbArchiveProgressEvent OnArchiveProgress;
    TAbArchiveItemProgressEvent OnArchiveItemProgress;
    TAbArchiveItemConfirmEvent OnConfirmProcessItem;
    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbArchiveConfirmEvent OnConfirmSave;
    TAbArchiveEvent OnLoad;
    TAbProgressEvent OnProgress;
    TAbArchiveEvent OnSave;

    // Event dispatchers. Sender is always the archive.
    virtual void DoProcessItemFailure(TAbArchiveItem* Item, TAbProcessType ProcessType,
                                      TAbErrorClass ErrorClass, int32_t ErrorCode);
    virtual void DoArchiveProgress(uint8_t Progress, bool& Abort);
    virtual void DoArchiveItemProgress(TAbArchiveItem* Item, uint8_t Progress, bool& Abort);
    virtual void DoConfirmProcessItem(TAbArchiveItem* Item, TAbProcessType ProcessType,
                                      bool& Confirm);
    virtual void DoConfirmSave(bool& Confirm);
    virtual void DoLoad();
    virtual void DoProgress(uint8_t Progress, bool& Abort);
    virtual void DoSave();

protected:
    // The format's operations; the base versions raise EAbstractError.
    virtual std::unique_ptr<TAbArchiveItem> CreateItem(const std::string& FileSpec);
    virtual void ExtractItemAt(int32_t Index, const std::string& NewName);
    virtual void ExtractItemToStreamAt(int32_t Index, TStream& OutStream);
    virtual void LoadArchive();
    virtual void SaveArchive();
    virtual void TestItemAt(int32_t Index);

    // Gives Item the stored form of the presentation name NewName; the ZIP
    // archive chooses the name's encoding here.
    virtual void RenameItem(TAbArchiveItem* Item, const std::string& NewName);

    // Shared by both versions of FixName: the steps before and after the
    // format's own drive handling.
    std::string FixNameDOSForm(const std::string& FileSpec) const;
    std::string FixNameTail(std::string Name) const;

    TAbArchiveList& ItemTable() { return FItemTable; }
    // The archive file's absolute name (empty for an archive on a caller's stream
    // without a name); a save in the middle of a search, with another current
    // directory, still finds the file by it.
    const std::string& GetArchiveFullPath() const { return FArchiveFullPath; }
    // Whether the archive owns its stream (it was made from a file name).
    bool GetStreamOwned() const { return FOwnedStream != nullptr; }
    // Replaces the stream the archive owns, after its file was replaced on disk.
    void ReplaceArchiveStream(std::unique_ptr<TStream> Stream) {
        FOwnedStream = std::move(Stream);
        FArchiveStream = FOwnedStream.get();
    }
    void SetModified(bool Value) { FModified = Value; }
    void SetActiveItem(TAbArchiveItem* Item) { FActiveItem = Item; }

private:
    void Init();
    // Reports an exception of one item through the failure event.
    void ReportItemFailure(TAbArchiveItem* Item, TAbProcessType ProcessType);
    void AddFoundFiles(const std::string& Mask, const std::string& Excl, bool Wild,
                       bool Recurse, uint32_t SearchAttr);
    bool IsArchiveItself(const std::string& Name, bool Wild) const;
    // Fires the progress of a batch extraction after index Index; an abort throws.
    void ExtractLoopProgress(int32_t Index);
    // Saves first when the item at Index still waits for an action. Returns the
    // item and its index after the save, or nullptr when the save removed it.
    TAbArchiveItem* SaveIfNeededAt(int32_t& Index);

    std::string FArchivePath;
    // The archive's absolute name, so that a search never adds the archive to itself.
    std::string FArchiveFullPath;
    bool FAutoSave = false;
    std::string FBaseDirectory;
    TAbArchiveItem* FActiveItem = nullptr;
    bool FDOSMode = false;
    TAbExtractOptions FExtractOptions;
    bool FModified = false;
    TAbArchiveList FItemTable;
    bool FLogEnabled = false;
    std::unique_ptr<TStream> FLogSink;
    uint16_t FOpenMode = 0;
    std::unique_ptr<TStream> FOwnedStream;
    TAbPadLock FGuard;
    TAbArchiveStatus FStatus = asInvalid;
    TAbStoreOptions FStoreOptions;
    TStream* FArchiveStream = nullptr;
    std::string FScratchDirectory;
};

// Holds an archive's lock for a scope.
class TAbArchiveLock {
public:
    explicit TAbArchiveLock(TAbArchive& A) : FArchive(A) { FArchive.Lock(); }
    ~TAbArchiveLock() { FArchive.Unlock(); }
    TAbArchiveLock(const TAbArchiveLock&) = delete;
    TAbArchiveLock& operator=(const TAbArchiveLock&) = delete;

private:
    TAbArchive& FArchive;
};
