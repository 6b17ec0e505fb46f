// Saving a ZIP archive: every pending action becomes bytes in one pass.
//
// Two ways, one result. When the only pending changes are new entries at the
// end of the item table (every save the kofferix command makes, one per file),
// the new entries are written where the old central directory began, then the
// whole central directory and the end record, and the file is cut there: the
// old entries are not touched, so a save costs the new data plus one central
// directory, not a copy of the archive. Every other save rebuilds the archive
// entry by entry: unchanged and moved entries are copied as raw bytes behind a
// rebuilt local header, added, freshened and replaced ones are compressed
// afresh, deleted ones are left out. For an archive Kofferix wrote, both ways
// give the same bytes.
//
// With the directory deferred, an append writes the new entries and stops:
// the directory and end record are owed, and the one save that writes them
// (CompleteDirectory, or any save that does not defer) serializes every item
// once. The entries already written are where a directory would begin, so the
// bytes are those the saves one by one would have left.
//
// The built-in compressor (an in-place insert hook) writes new data straight
// into its final place behind a provisional local header, which is written
// again, complete, once the sizes are known (same length: name and extra field
// do not change). Any other insert hook fills an empty stream of its own,
// which is copied behind the header.
//
// Nothing is lost on failure. A rebuild goes into a new file beside the
// archive that is renamed over it only when complete. An append keeps the old
// central directory and end record in memory and, on any failure or abort,
// puts them back and cuts the file to its old length. Either way the items in
// memory are put back to describe the file on disk.
#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "errors/AbExcept.h"
#include "platform/ScratchFile.h"
#include "platform/SysUtils.h"
#include "streams/AbBufStm.h"
#include "streams/AbVMStrm.h"
#include "util/AbUtils.h"
#include "zip/Abziptyp.h"
#include "zip/SavedDirectory.h"

namespace {

// A new entry whose source is at least this large gets the Zip64 form from
// its provisional local header on, with room for sizes that may pass 4 GiB
// once compressed (deflate's worst case adds a few percent; encryption 12
// bytes). A smaller source that still ends up past 4 GiB is written again.
constexpr int64_t kZip64ReserveFrom = 0xE0000000;
// What an append collects before it writes: a small file's local header,
// data and the new part of the directory leave in one write.
constexpr uint32_t kAppendBufferSize = 64 * 1024;

// The file that becomes the archive: deleted unless committed.
class TScratchArchive {
public:
    explicit TScratchArchive(const std::string& ArchivePath)
        : FScratch(ExtractFilePath(ArchivePath)) {}

    THandleStream& Stream() { return FScratch.Stream(); }
    // Makes the file durable, gives it the old archive's owner and
    // permissions, and renames it over the archive.
    void Commit(const std::string& ArchivePath) {
        FScratch.Stream().Flush();
        FScratch.Close();
        CopyOwnerAndMode(ArchivePath, FScratch.Name());
        FScratch.Commit(ArchivePath);
    }

private:
    TScratchFile FScratch;
};

std::string SwapDirectory(const std::string& ScratchDirectory) {
    return AbDirectoryExists(ScratchDirectory) ? ScratchDirectory : GetTempDir();
}

// Refuses a size that does not fit the free space (a negative space means no
// limit). Held: the bytes of the file that the save writes over, which need
// no new room.
void CheckRoom(int64_t End, int64_t Space, int64_t Held = 0) {
    if (Space >= 0 && End - Held >= Space) throw Exception(SArchiveTooLarge);
}

bool Over32(int64_t Value) { return Value >= int64_t{kZip64Mark32}; }

// A block of any length, in writes a stream call can take.
void WriteAll(TStream& Out, const char* Data, size_t Length) {
    constexpr size_t kPiece = size_t{1} << 30;
    while (Length > 0) {
        const size_t n = std::min(Length, kPiece);
        Out.WriteBuffer(Data, static_cast<int32_t>(n));
        Data += n;
        Length -= n;
    }
}

// The local header of a copied entry: the item's (a moved entry carries its
// new name) with the extra field the entry's old local header had, whole.
// Local and central extra fields differ (Info-ZIP's time stamp holds more
// times locally), and the item's own local form stops at the field's first
// zero byte, which leaves a field too short for its header: bsdtar then
// refuses the whole archive.
void SaveCopiedLocalHeader(const TAbZipItem& Item, const TAbZipLocalFileHeader& Old, TStream& Out) {
    TMemoryStream built;
    Item.SaveLFHToStream(built);
    built.SetPosition(0);
    TAbZipLocalFileHeader local;
    local.LoadFromStream(built);
    local.SetExtraFieldBytes(Old.GetExtraField());
    local.SaveToStream(Out);
}

// An entry compressed afresh is made anew, here: it carries no extra field
// (the old ones describe the old data and file; an Info-ZIP time stamp would
// show every peer the old time), and its name is stored as new names are:
// bit 11 for UTF-8 outside ASCII, none for bytes that are not UTF-8. The compressor gives it the
// Unix host byte, under which a name stored in CP437 by a DOS-family host would read otherwise.
// Done before the provisional local header, whose length must not change afterwards; the name the
// item presents stays the same.
void PrepareFreshEntry(TAbZipItem& Item) {
    if (!Item.GetZip64Problem().empty()) Item.ClearZip64Problem();
    const std::string name = Item.GetFileName();
    if (!Item.GetCentralHeader().GetExtraField().empty()) Item.SetExtraField({});
    if (Item.GetStoredName() != name) Item.SetFileName(name);
    const uint16_t flag = FlagForNewName(Item.GetGeneralPurposeBitFlag(), name);
    if (flag != Item.GetGeneralPurposeBitFlag()) Item.SetGeneralPurposeBitFlag(flag);
}

}  // namespace

// Writes item Index at Out's position: a copy of its stored data (copy = true)
// or its source compressed through the insert hook, behind its local header,
// and the data descriptor a taken-over entry carried.
void TAbZipArchive::WriteEntry(int32_t Index, TStream& Out, bool Copy) {
    TAbZipItem* item = GetItem(Index);
    TStream& archive = *GetArchiveStream();
    const int64_t offset = Out.GetPosition();
    if (Copy) {
        // An entry whose sizes or offset are unknown cannot be copied; one
        // whose stored bytes, as declared, pass the end of the archive would
        // be copied short under a header that says otherwise.
        if (!item->GetZip64Problem().empty()) throw EAbZipInvalid();
        const int64_t size = archive.GetSize();
        if (item->GetRelativeOffset() < 0 || item->GetRelativeOffset() > size ||
            archive.Seek(item->GetRelativeOffset(), soFromBeginning) != item->GetRelativeOffset()) {
            throw EAbReadError();
        }
        TAbZipLocalFileHeader old;
        old.LoadFromStream(archive);  // checks the signature, steps over name and extra
        if (item->GetCompressedSize() < 0 ||
            item->GetCompressedSize() > size - archive.GetPosition()) {
            throw EAbReadError();
        }
        item->SetDiskNumberStart(0);
        item->SetRelativeOffset(offset);
        if (FForceZip64 || Over32(offset) || item->GetLocalZip64()) item->SetZip64(true);
        SaveCopiedLocalHeader(*item, old, Out);
        if (item->GetCompressedSize() > 0) Out.CopyFrom(archive, item->GetCompressedSize());
    } else {
        PrepareFreshEntry(*item);
        if (FStoreUtcTimes) ReserveExtendedTimestamp(*item);
        item->SetDiskNumberStart(0);
        item->SetRelativeOffset(offset);
        const int64_t hint = SourceSizeHint(*item);
        item->SetZip64(FForceZip64 || Over32(offset) || hint >= kZip64ReserveFrom);
        if (!InsertEntry(Index, Out, offset)) {
            // The provisional header had no room for the Zip64 field: the
            // entry is written again, from its offset, in the Zip64 form.
            Out.Seek(offset, soFromBeginning);
            item->SetZip64(true);
            if (!InsertEntry(Index, Out, offset)) throw EAbZipInvalid();
        }
    }
    // A descriptor that followed the data in the old archive is not part of
    // the copied bytes: it is written anew, whatever the method. Readers look
    // for it behind every entry with bit 3 (unzip refuses the whole archive as
    // overlapping when a stored entry's descriptor is missing).
    if ((item->GetGeneralPurposeBitFlag() & kZipFlagDataDescriptor) != 0) {
        item->SaveDDToStream(Out);
    }
}

bool TAbZipArchive::InsertEntry(int32_t Index, TStream& Out, int64_t Offset) {
    TAbZipItem* item = GetItem(Index);
    const bool reserved = item->GetZip64();
    item->SaveLFHToStream(Out);  // provisional: sizes and CRC follow
    if (InsertHelper.target<TAbInPlaceInsertHelper>() != nullptr) {
        DoInsertHelper(Index, Out);
    } else {
        // A hook of the caller's own gets an empty stream of its own: it
        // may take the entry's size from the stream's.
        TAbVirtualMemoryStream data;
        data.SetSwapDirectory(SwapDirectory(GetScratchDirectory()));
        DoInsertHelper(Index, data);
        Out.CopyFrom(data, 0);
    }
    if (!reserved && item->GetLocalZip64()) return false;
    // Both headers say 4.5 once the entry is in the Zip64 form (the
    // compressor sets the version needed of its method).
    if (reserved) item->SetZip64(true);
    const int64_t end = Out.GetPosition();
    Out.Seek(Offset, soFromBeginning);
    item->SaveLFHToStream(Out);
    Out.Seek(end, soFromBeginning);
    return true;
}

int64_t TAbZipArchive::SourceSizeHint(const TAbZipItem& Item) {
    const std::string& name = Item.GetDiskName();
    if (name.empty()) return -1;
    std::string path = name;
    if (name[0] != '/') {
        std::string base = GetBasePath();
        if (!base.empty() && base.back() != '/') base += '/';
        path = base + name;
    }
    return FileSize(path);
}

// Appends the central directory of every item that stays and the end record,
// and describes in Written what it wrote beyond the leading headers that the
// last save wrote and that have not changed since: those are written from its
// copy, neither serialized nor copied again.
void TAbZipArchive::WriteCentralDirectory(TStream& Out, int64_t Space, int64_t Held,
                                          TSavedDirectory& Written) {
    Written = {};
    const int32_t count = GetItemCount();
    // Items the list reports unchanged since the last save are, one for one,
    // the leading items of its copy (it left no item skipped before them):
    // they are taken without a look.
    const int32_t trusted = std::min(
        {ItemTable().UnchangedCount(), count, static_cast<int32_t>(FSavedDirectory->Items.size())});
    size_t kept = static_cast<size_t>(trusted);  // leading headers taken from the last save's copy
    size_t entries = kept;
    TMemoryStream header;
    for (int32_t i = trusted; i < count; ++i) {
        // Items of a ZIP archive are ZIP items; the hot loop skips the checked cast.
        const auto* item = static_cast<const TAbZipItem*>(TAbArchive::GetItem(i));
        const TAbArchiveAction action = item->GetPendingAction();
        if (action == aaDelete || action == aaFailed) continue;
        ++entries;
        if (entries - 1 == kept && kept < FSavedDirectory->Items.size() &&
            FSavedDirectory->Items[kept].Item == item &&
            FSavedDirectory->Items[kept].Revision == item->GetRevision()) {
            ++kept;
            continue;
        }
        // A header whose sizes or offset its Zip64 field could not give
        // would be written back with the wrong ones, as if they were sound.
        if (!item->GetZip64Problem().empty()) throw EAbZipInvalid();
        header.SetSize(0);
        item->SaveCDHToStream(header);
        Written.Directory.append(reinterpret_cast<const char*>(header.Memory()),
                                 static_cast<size_t>(header.GetSize()));
        Written.Items.push_back({item, item->GetRevision(), Written.Directory.size()});
    }
    const size_t keptBytes = kept == 0 ? 0 : FSavedDirectory->Items[kept - 1].End;
    for (auto& e : Written.Items) e.End += keptBytes;
    Written.Kept = kept;

    const int64_t start = Out.GetPosition();
    const size_t size = keptBytes + Written.Directory.size();
    FEndRecord.SetThisDisk(0);
    FEndRecord.SetDirectoryStartDisk(0);
    FEndRecord.SetEntriesThisDisk(entries);
    FEndRecord.SetEntriesTotal(entries);
    FEndRecord.SetCentralOffset(start);
    FEndRecord.SetCentralSize(size);
    FEndRecord.SetZip64(FForceZip64);
    const bool zip64 = FEndRecord.NeedsZip64();
    const int64_t zip64Size =
        zip64 ? TAbZip64EndRecord::kFixedSize + TAbZip64EndRecord::kLocatorSize : 0;
    CheckRoom(start + static_cast<int64_t>(size) + zip64Size + 22 + FEndRecord.GetCommentLength(),
              Space, Held);
    TMemoryStream end;
    if (zip64) {
        TAbZip64EndRecord record;
        record.EntriesThisDisk = entries;
        record.EntriesTotal = entries;
        record.CentralSize = size;
        record.CentralOffset = start;
        record.SaveToStream(end, start + static_cast<int64_t>(size));
    }
    FEndRecord.SaveToStream(end);
    Written.End.assign(reinterpret_cast<const char*>(end.Memory()),
                       static_cast<size_t>(end.GetSize()));
    Written.Position = start;
    WriteAll(Out, FSavedDirectory->Directory.data(), keptBytes);
    WriteAll(Out, Written.Directory.data(), Written.Directory.size());
    WriteAll(Out, Written.End.data(), Written.End.size());
}

// Whether the last save's copy of the directory and end record is what the
// file holds behind its entries (nothing else writes an archive we hold).
bool TAbZipArchive::CacheDescribesFile(int64_t FileSize) const {
    return FSavedDirectory->Position >= 0 &&
           FSavedDirectory->Position + static_cast<int64_t>(FSavedDirectory->Directory.size()) +
                   static_cast<int64_t>(FSavedDirectory->End.size()) ==
               FileSize;
}

// Where new entries can go when only they are pending: the first new item's
// index, and the file position where the old central directory begins.
bool TAbZipArchive::CanAppend(int32_t& FirstNew, int64_t& Position, int64_t& FileSize) {
    if (!FAppendSaves || !GetStreamOwned() ||
        dynamic_cast<TFileStream*>(GetArchiveStream()) == nullptr) {
        return false;
    }
    const int32_t count = GetItemCount();
    FirstNew = count;
    while (FirstNew > 0 && TAbArchive::GetItem(FirstNew - 1)->GetPendingAction() == aaAdd)
        --FirstNew;
    if (FirstNew == count) return false;
    // The last save left every item it declared unchanged with no pending action.
    for (int32_t i = std::min(ItemTable().UnchangedCount(), FirstNew); i < FirstNew; ++i) {
        if (TAbArchive::GetItem(i)->GetPendingAction() != aaNone) return false;
    }
    const int64_t size = GetArchiveStream()->GetSize();
    FileSize = size;
    // Entries only: the directory goes where they end. The file's tail is
    // entry data, where a search for an end record could find a false one.
    if (FDirectoryOwed) {
        Position = FSavedDirectory->Position;
        return true;
    }
    if (size == 0 && FirstNew == 0) {
        Position = 0;
        return true;
    }
    if (CacheDescribesFile(size)) {
        Position = FSavedDirectory->Position;
        return true;
    }
    // The old directory ends where its end record starts, or its Zip64 end
    // record when it has one.
    const int64_t tail = FindCDTail();
    if (tail < 0) return false;
    const int64_t directoryEnd = DirectoryEnd(tail, nullptr);
    if (FEndRecord.GetCentralSize() > static_cast<uint64_t>(directoryEnd)) return false;
    Position = directoryEnd - static_cast<int64_t>(FEndRecord.GetCentralSize());
    return true;
}

void TAbZipArchive::SaveArchive() {
    // A load that failed part way (a damaged central header, a read error)
    // leaves the entries read so far to look at and extract; writing the
    // archive from them would lose every entry behind the damage.
    if (FLoadIncomplete) throw EAbZipInvalid();
    const int32_t count = GetItemCount();
    if (count == 0) return;
    const std::string& path = GetArchiveFullPath();
    const int64_t space = AbGetDriveFreeSpace(path.empty() ? GetArchivePath() : path);

    // The headers the save will change, to put back if it fails: only the
    // new entries' when appending, every entry's when rewriting.
    int32_t firstNew = 0;
    int64_t position = 0, oldSize = 0;
    const bool append = CanAppend(firstNew, position, oldSize);
    const int32_t firstChanged = append ? firstNew : 0;
    std::vector<TAbZipDirectoryFileHeader> saved;
    saved.reserve(static_cast<size_t>(count - firstChanged));
    for (int32_t i = firstChanged; i < count; ++i) saved.push_back(GetItem(i)->GetCentralHeader());
    const TAbZipDirectoryFileFooter savedEnd = FEndRecord;
    const bool wasOwed = FDirectoryOwed;
    const int64_t entriesEnd = FSavedDirectory->Position;
    TSavedDirectory written;
    try {
        if (append) {
            SaveByAppending(firstNew, position, oldSize, space, written);
        } else {
            SaveByRewriting(space, written);
        }
    } catch (...) {
        // The archive file is as it was; so must the items be.
        for (int32_t i = firstChanged; i < count; ++i) {
            GetItem(i)->SetCentralHeader(saved[static_cast<size_t>(i - firstChanged)]);
        }
        FEndRecord = savedEnd;
        *FSavedDirectory = {};
        // A failed append cut the file back to where its entries end (the
        // next append writes there whatever the cut left); a failed rewrite
        // left the file alone: either way the directory is still owed.
        if (wasOwed) FSavedDirectory->Position = entriesEnd;
        throw;
    }
    FDirectoryOwed = append && FDirectoryDeferred;
    // What is on disk now: the kept part of the last copy and what was added.
    const size_t keptBytes = written.Kept == 0 ? 0 : FSavedDirectory->Items[written.Kept - 1].End;
    FSavedDirectory->Directory.resize(keptBytes);
    FSavedDirectory->Directory += written.Directory;
    FSavedDirectory->Items.resize(written.Kept);
    FSavedDirectory->Items.insert(FSavedDirectory->Items.end(), written.Items.begin(),
                                  written.Items.end());
    FSavedDirectory->End = std::move(written.End);
    FSavedDirectory->Position = written.Position;
    // Entries may have moved; what was extracted says nothing of the new file.
    FClaims.clear();

    // An append left the items before the new ones as they were: nothing pending.
    for (int32_t i = count - 1; i >= firstChanged; --i) {
        TAbArchiveItem* item = TAbArchive::GetItem(i);
        if (item->GetPendingAction() == aaDelete) {
            ItemTable().Delete(i);
        } else if (item->GetPendingAction() != aaFailed) {
            item->SetPendingAction(aaNone);
        }
    }
    // What the next save may take as written: the items before the first one
    // left out of the directory, which are those of the copy, in its order.
    int32_t clean = firstChanged;
    while (clean < GetItemCount() && TAbArchive::GetItem(clean)->GetPendingAction() == aaNone)
        ++clean;
    ItemTable().MarkUnchanged(clean);
    bool ignored = false;
    DoArchiveProgress(100, ignored);
}

void TAbZipArchive::SaveByAppending(int32_t FirstNew, int64_t Position, int64_t OldSize,
                                    int64_t Space, TSavedDirectory& Written) {
    TStream& archive = *GetArchiveStream();
    const int64_t oldSize = OldSize;
    // The old central directory and end record, to put back on failure: the
    // copy the last save kept, or the file's own bytes.
    std::string fromFile;
    const bool copyKept = CacheDescribesFile(oldSize) && FSavedDirectory->Position == Position;
    if (!copyKept) {
        fromFile.resize(static_cast<size_t>(oldSize - Position));
        archive.Seek(Position, soFromBeginning);
        if (!fromFile.empty())
            archive.ReadBuffer(fromFile.data(), static_cast<int32_t>(fromFile.size()));
    }
    const auto putBack = [&](const std::string& Bytes) {
        WriteAll(archive, Bytes.data(), Bytes.size());
    };
    archive.Seek(Position, soFromBeginning);
    // The provisional local header is written again while still in the
    // buffer, so a small entry costs one write with the directory behind it.
    TAbBufferedStream out(archive, kAppendBufferSize);
    try {
        const int32_t count = GetItemCount();
        for (int32_t i = FirstNew; i < count; ++i) {
            SetActiveItem(TAbArchive::GetItem(i));
            WriteEntry(i, out, false);
            // An append needs room only for what the file grows by.
            CheckRoom(out.GetPosition(), Space, oldSize);
            bool ignored = false;
            DoArchiveProgress(AbPercentage(9 * (i + 1), 10 * count), ignored);
        }
        if (FDirectoryDeferred) {
            Written = {};
            Written.Position = out.GetPosition();
        } else {
            WriteCentralDirectory(out, Space, oldSize, Written);
        }
        out.Flush();
        // Old bytes are left behind the new end only when the archive shrank,
        // which an append does not do unless the file carried trailing bytes,
        // an entry was written twice (see WriteEntry), or the old directory
        // is longer than the entries written over it in a deferred save.
        if (out.GetPosition() < archive.GetSize()) archive.SetSize(out.GetPosition());
        bool ignored = false;
        DoArchiveProgress(100, ignored);
    } catch (...) {
        out.Discard();
        try {
            archive.Seek(Position, soFromBeginning);
            if (copyKept) {
                putBack(FSavedDirectory->Directory);
                putBack(FSavedDirectory->End);
            } else {
                putBack(fromFile);
            }
            archive.SetSize(oldSize);
        } catch (...) {
            // Nothing more can be done; the first failure is the one to report.
        }
        throw;
    }
}

void TAbZipArchive::CompleteDirectory() {
    if (!FDirectoryOwed) return;
    if (GetModified()) {
        // The pending changes and the directory go out in one save.
        struct TRestore {
            bool& Flag;
            bool Value;
            ~TRestore() { Flag = Value; }
        } restore{FDirectoryDeferred, FDirectoryDeferred};
        FDirectoryDeferred = false;
        Save();
        // A save the confirm-save event declined leaves the changes pending,
        // and the directory owed: it cannot describe entries not written.
        return;
    }
    TArchiveLock lock(*this);
    const std::string& path = GetArchiveFullPath();
    const int64_t space = AbGetDriveFreeSpace(path.empty() ? GetArchivePath() : path);
    TStream& archive = *GetArchiveStream();
    const int64_t position = FSavedDirectory->Position;
    const int64_t oldSize = archive.GetSize();
    const TAbZipDirectoryFileFooter savedEnd = FEndRecord;
    TSavedDirectory written;
    archive.Seek(position, soFromBeginning);
    TAbBufferedStream out(archive, kAppendBufferSize);
    try {
        WriteCentralDirectory(out, space, oldSize, written);
        out.Flush();
        if (out.GetPosition() < archive.GetSize()) archive.SetSize(out.GetPosition());
    } catch (...) {
        out.Discard();
        FEndRecord = savedEnd;
        try {
            archive.SetSize(position);
        } catch (...) {
            // The next attempt writes from the entries' end and cuts there.
        }
        throw;
    }
    *FSavedDirectory = std::move(written);
    FSavedDirectory->Kept = 0;
    FDirectoryOwed = false;
    bool ignored = false;
    DoArchiveProgress(100, ignored);
}

void TAbZipArchive::SaveByRewriting(int64_t Space, TSavedDirectory& Written) {
    // The file itself, not a link to it: renaming over a link would replace
    // the link and leave the archive it points to as it was.
    const std::string path = ResolveLinks(GetArchiveFullPath());
    TStream& archive = *GetArchiveStream();
    // A file the archive owns is replaced by a new file; any other stream
    // receives the new archive only when it is complete.
    const bool toFile = GetStreamOwned() && dynamic_cast<TFileStream*>(&archive) != nullptr;
    std::unique_ptr<TScratchArchive> scratch;
    std::unique_ptr<TAbVirtualMemoryStream> image;
    if (toFile) {
        scratch = std::make_unique<TScratchArchive>(path);
    } else {
        image = std::make_unique<TAbVirtualMemoryStream>();
        image->SetSwapDirectory(SwapDirectory(GetScratchDirectory()));
    }
    TStream& out = toFile ? static_cast<TStream&>(scratch->Stream()) : *image;

    if (FHasStub && FStubLength > 0) {
        archive.SetPosition(0);
        out.CopyFrom(archive, FStubLength);
    }
    const int32_t count = GetItemCount();
    for (int32_t i = 0; i < count; ++i) {
        TAbArchiveItem* item = TAbArchive::GetItem(i);
        SetActiveItem(item);
        switch (item->GetPendingAction()) {
            case aaNone:
            case aaMove:
                WriteEntry(i, out, true);
                break;
            case aaAdd:
            case aaFreshen:
            case aaReplace:
                WriteEntry(i, out, false);
                break;
            case aaDelete:
            case aaFailed:
                break;
        }
        CheckRoom(out.GetPosition(), Space);
        bool ignored = false;
        DoArchiveProgress(AbPercentage(9 * (i + 1), 10 * count), ignored);
    }
    WriteCentralDirectory(out, Space, 0, Written);
    // An entry written twice (see WriteEntry) may leave bytes behind the end.
    if (out.GetSize() > out.GetPosition()) out.SetSize(out.GetPosition());

    // Put the new archive in place of the old one.
    if (toFile) {
        scratch->Commit(path);
        // Reopened as it was opened, except that "create" would empty it.
        const uint16_t mode = GetOpenMode() == fmCreate
                                  ? uint16_t{fmOpenReadWrite | fmShareDenyWrite}
                                  : GetOpenMode();
        ReplaceArchiveStream(std::make_unique<TFileStream>(path, mode));
    } else if (auto* memory = dynamic_cast<TMemoryStream*>(&archive)) {
        memory->LoadFromStream(*image);
    } else {
        // A caller's stream can only be written over in place. Should that
        // fail (a full device), its old bytes go back: they fitted before.
        TAbVirtualMemoryStream old;
        old.SetSwapDirectory(SwapDirectory(GetScratchDirectory()));
        old.CopyFrom(archive, 0);
        try {
            archive.SetPosition(0);
            archive.CopyFrom(*image, 0);
            archive.SetSize(image->GetSize());
        } catch (...) {
            try {
                archive.SetPosition(0);
                archive.CopyFrom(old, 0);
                archive.SetSize(old.GetSize());
            } catch (...) {
                // Nothing more can be done; the first failure is the one to report.
            }
            throw;
        }
    }
    bool ignored = false;
    DoArchiveProgress(100, ignored);
}
