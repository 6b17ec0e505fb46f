// An archive item: one entry of an archive, format-neutral. The format's item
// (the ZIP entry) overrides the getters and setters to work on its own
// header; the pending action, tag and disk name are the model's own.
#pragma once

#include <cstdint>
#include <string>

#include "archive/AbArchiveTypes.h"
#include "platform/Classes.h"

class TAbArchiveList;

class TAbArchiveItem : public TObject {
public:
    TAbArchiveItem() = default;
    TAbArchiveItem(const TAbArchiveItem&) = delete;
    TAbArchiveItem& operator=(const TAbArchiveItem&) = delete;
    ~TAbArchiveItem() override = default;

    virtual int64_t GetCompressedSize() const { return FCompressedSize; }
    virtual uint32_t GetCRC32() const { return FCRC32; }
    virtual uint32_t GetExternalFileAttributes() const { return FExternalFileAttributes; }
    // The item's name; everywhere in the archive model "the name" means this.
    // A reference, so that the name index compares without copying; it
    // stands until the item's name changes.
    virtual const std::string& GetFileName() const { return FFileName; }
    virtual bool GetIsEncrypted() const { return FIsEncrypted; }
    virtual uint16_t GetLastModFileDate() const { return FLastModFileDate; }
    virtual uint16_t GetLastModFileTime() const { return FLastModFileTime; }
    virtual int64_t GetUncompressedSize() const { return FUncompressedSize; }
    virtual void SetCompressedSize(int64_t Value) { FCompressedSize = Value; }
    virtual void SetCRC32(uint32_t Value) { FCRC32 = Value; }
    virtual void SetExternalFileAttributes(uint32_t Value) { FExternalFileAttributes = Value; }
    virtual void SetFileName(const std::string& Value) { FFileName = Value; }
    virtual void SetIsEncrypted(bool Value) { FIsEncrypted = Value; }
    virtual void SetLastModFileDate(uint16_t Value) { FLastModFileDate = Value; }
    virtual void SetLastModFileTime(uint16_t Value) { FLastModFileTime = Value; }
    virtual void SetUncompressedSize(int64_t Value) { FUncompressedSize = Value; }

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
    // The same for a stored name that is no item's (yet): the one rule by which
    // a filter selects names, in an archive and in a tree to be packed.
    static bool StoredNameMatches(const std::string& StoredName, const std::string& FileMask);
    bool MatchesDiskName(const std::string& FileMask) const;

protected:
    // Tells the list that holds the item that it changed: a format that keeps
    // what it wrote calls this for every change of what it writes.
    void NoteChange() const;

    // The base members; the ZIP item answers most getters from its own header.
    // (Ordered by size: an archive holds an item per entry, a million of them
    // in a large one, and padding would be paid for each.)
    int64_t FCompressedSize = 0;
    int64_t FUncompressedSize = 0;
    std::string FDiskName;
    std::string FFileName;
    TAbArchiveAction FPendingAction = aaNone;
    uint32_t FCRC32 = 0;
    uint32_t FExternalFileAttributes = 0;
    uint16_t FLastModFileTime = 0;
    uint16_t FLastModFileDate = 0;
    bool FIsEncrypted = false;
    bool FIsTagged = false;

private:
    friend class TAbArchiveList;
    // Position in the owning list, kept by the list so that Find needs no scan.
    int32_t FListIndex = -1;
    TAbArchiveList* FOwner = nullptr;
    TAbArchiveItem* FHashNext = nullptr;
    // The bucket the item is filed under; its name may have changed since.
    int FHashBucket = -1;
    // The full hash of the name it was filed under, for moving it to a larger table.
    uint32_t FHashValue = 0;
};
