// Writing one entry of a save: an entry taken over from the old archive is
// copied as raw bytes behind a rebuilt local header; a new, freshened or
// replaced one is compressed afresh.
//
// The compressor (the entry codec the components hand in) writes new data
// straight into its final place behind a provisional local header, which is
// written again, complete, once the sizes are known (same length: name and
// extra field do not change). An insert hook a caller sets fills an empty
// stream of its own, which is copied behind the header.
#include "errors/AbExcept.h"
#include "platform/SysUtils.h"
#include "streams/AbVMStrm.h"
#include "util/AbUtils.h"
#include "zip/Abziptyp.h"

namespace {

// A new entry whose source is at least this large gets the Zip64 form from
// its provisional local header on, with room for sizes that may pass 4 GiB
// once compressed (deflate's worst case adds a few percent; encryption 12
// bytes). A smaller source that still ends up past 4 GiB is written again.
constexpr int64_t kZip64ReserveFrom = 0xE0000000;
bool Over32(int64_t Value) { return Value >= int64_t{kZip64Mark32}; }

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

std::string TAbZipArchive::SwapDirectory() const {
    return AbDirectoryExists(GetScratchDirectory()) ? GetScratchDirectory() : GetTempDir();
}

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
        if (FStoreUtcTimes) ReserveExtendedTimestamp(*item, !FEntrySources.Reproducible);
        if (GetEncryptsAes()) ReserveAesField(*item);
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
    // Failures to write the headers are the archive's, as are the codec's
    // failures to write its data: the caller tells them from the source's.
    AbWriteEntryOutput([&] { item->SaveLFHToStream(Out); });  // provisional: sizes and CRC follow
    if (InsertHelper || FCompressor == nullptr) {
        // A hook of the caller's own gets an empty stream of its own: it
        // may take the entry's size from the stream's.
        TAbVirtualMemoryStream data;
        data.SetSwapDirectory(SwapDirectory());
        DoInsertHelper(Index, data);
        AbWriteEntryOutput([&] { Out.CopyFrom(data, 0); });
    } else {
        // The codec writes the data behind the header, in the archive itself.
        FCompressor->Compress(*this, *item, Out);
    }
    if (!reserved && item->GetLocalZip64()) return false;
    // Both headers say 4.5 once the entry is in the Zip64 form (the
    // compressor sets the version needed of its method).
    if (reserved) item->SetZip64(true);
    AbWriteEntryOutput([&] {
        const int64_t end = Out.GetPosition();
        Out.Seek(Offset, soFromBeginning);
        item->SaveLFHToStream(Out);
        Out.Seek(end, soFromBeginning);
    });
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
