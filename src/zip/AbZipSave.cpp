// Saving a ZIP archive: every pending action becomes bytes in one pass.
//
// The new archive is built entry by entry in item order: unchanged and moved
// entries are copied as raw bytes behind a rebuilt local header, added,
// freshened and replaced ones are compressed afresh through the insert hook
// into a scratch stream and copied behind their (complete) local header,
// deleted ones are left out; the central directory and the end record follow.
//
// An archive file is never overwritten in place: the new archive is written
// to a new file beside it, made durable, and renamed over the old one only
// when complete, so a save that fails or is aborted at any point leaves the
// old file as it was. Until the rename, the items keep describing the old
// file: a failure puts back every header the save had changed.
#include <climits>
#include <memory>
#include <vector>

#include "errors/AbExcept.h"
#include "platform/SysUtils.h"
#include "streams/AbVMStrm.h"
#include "util/AbUtils.h"
#include "zip/Abziptyp.h"

namespace {

constexpr const char* kScratchPrefix = ".kofferix-";
constexpr const char* SArchiveTooLarge = "Archive is too large";
constexpr const char* STooManyEntries = "Archive would have more than 65,535 entries";
// The end record counts entries in 16 bits.
constexpr int32_t kMaxEntries = 0xFFFF;
constexpr int32_t kLocalHeaderSize = 30;
constexpr int32_t kEndRecordSize = 22;

// The file that becomes the archive: deleted unless committed.
class TScratchArchive {
public:
    explicit TScratchArchive(const std::string& ArchivePath)
        : FName(CreateTempFileName(ExtractFilePath(ArchivePath).empty() ? std::string(".")
                                                                        : ExtractFilePath(ArchivePath),
                                   kScratchPrefix)) {
        FStream = std::make_unique<TFileStream>(FName, fmOpenReadWrite | fmShareDenyNone);
    }
    ~TScratchArchive() {
        FStream.reset();
        if (!FCommitted) DeleteFile(FName);
    }
    TScratchArchive(const TScratchArchive&) = delete;
    TScratchArchive& operator=(const TScratchArchive&) = delete;

    TFileStream& Stream() { return *FStream; }
    // Makes the file durable, gives it the old archive's permissions, and
    // renames it over the archive.
    void Commit(const std::string& ArchivePath) {
        FStream->Flush();
        FStream.reset();
        const int64_t attr = FileGetAttr(ArchivePath);
        if (attr >= 0) FileSetAttr(FName, static_cast<uint32_t>(attr));
        if (!RenameFile(FName, ArchivePath)) RaiseLastOSError();
        FCommitted = true;
    }

private:
    std::string FName;
    std::unique_ptr<TFileStream> FStream;
    bool FCommitted = false;
};

std::string SwapDirectory(const std::string& ScratchDirectory) {
    return AbDirectoryExists(ScratchDirectory) ? ScratchDirectory : GetTempDir();
}

// Refuses a size the format's signed 32-bit offsets cannot reach, and one
// that does not fit the free space, before it is written.
void CheckRoom(int64_t End, int32_t Space) {
    if (End > INT32_MAX || (Space >= 0 && End >= Space)) throw Exception(SArchiveTooLarge);
}

}  // namespace

void TAbZipArchive::SaveArchive() {
    const int32_t count = GetItemCount();
    if (count == 0) return;
    const std::string& path = GetArchiveFullPath();
    const int32_t space = AbGetDriveFreeSpace(path.empty() ? GetArchivePath() : path);
    const std::string swap = SwapDirectory(GetScratchDirectory());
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
        image->SetSwapDirectory(swap);
    }
    TStream& out = toFile ? static_cast<TStream&>(scratch->Stream()) : *image;

    std::vector<TAbZipDirectoryFileHeader> saved;
    saved.reserve(static_cast<size_t>(count));
    try {
        if (FHasStub && FStubLength > 0) {
            archive.SetPosition(0);
            out.CopyFrom(archive, FStubLength);
        }
        TMemoryStream central;
        int32_t entries = 0;
        for (int32_t i = 0; i < count; ++i) {
            TAbZipItem* item = GetItem(i);
            SetActiveItem(item);
            saved.push_back(item->GetCentralHeader());
            const TAbArchiveAction action = item->GetPendingAction();
            const int32_t offset = out.GetPosition();
            switch (action) {
                case aaNone:
                case aaMove: {
                    if (archive.Seek(item->GetRelativeOffset(), soFromBeginning) !=
                        item->GetRelativeOffset()) {
                        throw EAbReadError();
                    }
                    TAbZipLocalFileHeader old;
                    old.LoadFromStream(archive);
                    CheckRoom(int64_t{offset} + kLocalHeaderSize + item->GetStoredName().size() +
                                  item->GetExtraField().size() + item->GetCompressedSize(),
                              space);
                    item->SetDiskNumberStart(0);
                    item->SetRelativeOffset(offset);
                    item->SaveLFHToStream(out);
                    if (item->GetCompressedSize() > 0) out.CopyFrom(archive, item->GetCompressedSize());
                    break;
                }
                case aaAdd:
                case aaFreshen:
                case aaReplace: {
                    TAbVirtualMemoryStream data;
                    data.SetSwapDirectory(swap);
                    item->SetDiskNumberStart(0);
                    item->SetRelativeOffset(offset);
                    DoInsertHelper(i, data);
                    CheckRoom(int64_t{offset} + kLocalHeaderSize + item->GetStoredName().size() +
                                  item->GetExtraField().size() + data.GetSize(),
                              space);
                    item->SaveLFHToStream(out);
                    if (data.GetSize() > 0) out.CopyFrom(data, 0);
                    break;
                }
                case aaDelete:
                case aaFailed:
                    break;
            }
            if (action != aaDelete && action != aaFailed) {
                if (++entries > kMaxEntries) throw Exception(STooManyEntries);
                item->SaveCDHToStream(central);
                // A descriptor that followed the data in the old archive is not
                // part of the copied bytes: it is written anew.
                if (item->GetCompressionMethod() == cmDeflated &&
                    (item->GetGeneralPurposeBitFlag() & AbZipFlagDataDescriptor) != 0) {
                    item->SaveDDToStream(out);
                }
            }
            bool ignored = false;
            DoArchiveProgress(AbPercentage(9 * (i + 1), 10 * count), ignored);
        }

        CheckRoom(int64_t{out.GetPosition()} + central.GetSize() + kEndRecordSize +
                      FEndRecord.GetCommentLength(),
                  space);
        FEndRecord.SetThisDisk(0);
        FEndRecord.SetDirectoryStartDisk(0);
        FEndRecord.SetEntriesThisDisk(static_cast<uint16_t>(entries));
        FEndRecord.SetEntriesTotal(static_cast<uint16_t>(entries));
        FEndRecord.SetCentralOffset(out.GetPosition());
        FEndRecord.SetCentralSize(static_cast<uint32_t>(central.GetSize()));
        if (central.GetSize() > 0) out.CopyFrom(central, 0);
        FEndRecord.SaveToStream(out);

        // Put the new archive in place of the old one.
        bool ignored = false;
        if (toFile) {
            scratch->Commit(path);
            // Reopened as it was opened, except that "create" would empty it.
            const uint16_t mode = GetOpenMode() == fmCreate ? uint16_t{fmOpenReadWrite | fmShareDenyWrite}
                                                            : GetOpenMode();
            ReplaceArchiveStream(std::make_unique<TFileStream>(path, mode));
        } else if (auto* memory = dynamic_cast<TMemoryStream*>(&archive)) {
            memory->LoadFromStream(*image);
        } else {
            archive.SetPosition(0);
            archive.CopyFrom(*image, 0);
            archive.SetSize(image->GetSize());
        }
        DoArchiveProgress(100, ignored);
    } catch (...) {
        // The archive file is as it was; so must the items be.
        for (size_t i = 0; i < saved.size(); ++i) GetItem(static_cast<int32_t>(i))->SetCentralHeader(saved[i]);
        throw;
    }

    for (int32_t i = count - 1; i >= 0; --i) {
        TAbArchiveItem* item = TAbArchive::GetItem(i);
        if (item->GetPendingAction() == aaDelete) {
            ItemTable().Delete(i);
        } else if (item->GetPendingAction() != aaFailed) {
            item->SetPendingAction(aaNone);
        }
    }
    bool ignored = false;
    DoArchiveProgress(100, ignored);
}
