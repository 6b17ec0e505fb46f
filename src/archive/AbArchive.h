// The format-neutral archive with its deferred changes, events and log.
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

#include <cstdint>
#include <memory>
#include <string>

#include "archive/AbArchiveItem.h"
#include "archive/AbArchiveList.h"
#include "archive/AbArchiveTypes.h"
#include "platform/Classes.h"
#include "util/AbUtils.h"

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

    // Loading and saving. Save writes nothing to a file opened only to be
    // read: with changes pending it raises EWriteError, the file untouched.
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
    // Adds the one file Name (relative to the base directory, or absolute)
    // that a search of the caller's found: taken as it is spelled, never as a
    // mask, since a file may be called "*" or "a?" and must not stand for
    // others.
    void AddFoundFile(const std::string& Name);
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
    // Tests the one item at Index, as the active item; its failure passes to
    // the caller, so that a caller testing many goes on past it.
    void TestAt(int32_t Index);
    // The items a caller is about to extract or test one at a time, in its
    // order (see TItemRun): the format may work ahead on them until
    // EndItemRun, giving exactly what it gives without.
    virtual void BeginItemRun(const std::vector<int32_t>& Indices) { (void)Indices; }
    virtual void EndItemRun() {}
    // The indices of the tagged items.
    std::vector<int32_t> TaggedIndices() const;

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
    // As it was set: a relative name stays relative.
    const std::string& GetBaseDirectory() const { return FBaseDirectory; }
    // Drops one trailing "/" (not from "/" itself); EAbNoSuchDirectory, keeping
    // the old value, when a non-empty value names no existing directory.
    void SetBaseDirectory(const std::string& Value);
    // The base directory as an absolute name, taken from the current
    // directory when it was set: what the archive and its entry workers work
    // in. Operations enter it while another one already has (a save inside a
    // search), and a relative name would then lead elsewhere.
    const std::string& GetBasePath() const { return FBasePath; }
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
    // CreateItem takes the disk name of FileSpec from ExpandDiskName: an add
    // of a single name does not enter the base directory.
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
    // Whether its file was opened only to be read (a browser's, an unzipper's).
    bool GetOpenedForReading() const {
        return GetStreamOwned() && FOpenMode != fmCreate && (FOpenMode & 3) == fmOpenRead;
    }
    // Replaces the stream the archive owns, after its file was replaced on disk.
    void ReplaceArchiveStream(std::unique_ptr<TStream> Stream);
    void SetModified(bool Value) { FModified = Value; }
    void SetActiveItem(TAbArchiveItem* Item) { FActiveItem = Item; }
    // The full disk name of a file specification for a new item: a relative
    // one is taken from the directory an add works in (the base directory,
    // whether or not the add entered it), else from the current directory.
    std::string ExpandDiskName(const std::string& FileSpec) const;

private:
    void Init();
    // Reports an exception of one item through the failure event.
    void ReportItemFailure(TAbArchiveItem* Item, TAbProcessType ProcessType);
    void AddFoundFiles(const std::string& Mask, const std::string& Excl, bool Wild, bool Recurse,
                       uint32_t SearchAttr);
    // Directory: where a relative Name is found; empty for the current directory.
    bool IsArchiveItself(const std::string& Name, bool Wild, const std::string& Directory) const;
    // Whether a name given to AddFilesEx can be added from the base directory
    // without entering it: it needs no search, and the name the current
    // directory would give it is the one the base directory gives it.
    bool AddsWithoutSearch(const std::string& Mask, const std::string& Excl, bool Wild,
                           bool Recurse) const;
    // Adds the file of that exact relative name from the base directory.
    void AddOneFromBase(const std::string& Name);
    // Fires the progress of a batch extraction after index Index; an abort throws.
    void ExtractLoopProgress(int32_t Index);
    // Saves first when the item at Index still waits for an action. Returns the
    // item and its index after the save, or nullptr when the save removed it.
    TAbArchiveItem* SaveIfNeededAt(int32_t& Index);
    // Asks the confirmation event whether the operation may go on for Item
    // (and logs it when it may).
    bool ConfirmItem(TAbArchiveItem* Item, TAbProcessType ProcessType);
    // The common end of every changing operation: gives the item its pending
    // action, marks the archive modified, and saves at once under AutoSave.
    void MarkPending(TAbArchiveItem* Item, TAbArchiveAction Action);

    std::string FArchivePath;
    // The archive's absolute name, so that a search never adds the archive to itself.
    std::string FArchiveFullPath;
    // The file of the archive's own stream, taken when the stream is opened,
    // so that adding a file asks only for the identity of that file.
    TFileIdentity FArchiveIdentity;
    bool FArchiveIdentityKnown = false;
    // Whether FBasePath is the name the system gives the directory once
    // entered (no link, no "..": what getcwd would report).
    bool FBaseIsResolved = false;
    // Where relative names of new items are taken from while an add runs
    // without entering the base directory; empty otherwise.
    std::string FAddDirectory;
    bool FAutoSave = false;
    std::string FBaseDirectory;
    std::string FBasePath;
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

// An archive's item run for a scope: the items to be extracted or tested
// one at a time, in the caller's order.
class TItemRun {
public:
    TItemRun(TAbArchive& A, const std::vector<int32_t>& Indices) : FArchive(A) {
        FArchive.BeginItemRun(Indices);
    }
    ~TItemRun() { FArchive.EndItemRun(); }
    TItemRun(const TItemRun&) = delete;
    TItemRun& operator=(const TItemRun&) = delete;

private:
    TAbArchive& FArchive;
};

// Holds an archive's lock for a scope.
class TArchiveLock {
public:
    explicit TArchiveLock(TAbArchive& A) : FArchive(A) { FArchive.Lock(); }
    ~TArchiveLock() { FArchive.Unlock(); }
    TArchiveLock(const TArchiveLock&) = delete;
    TArchiveLock& operator=(const TArchiveLock&) = delete;

private:
    TAbArchive& FArchive;
};
