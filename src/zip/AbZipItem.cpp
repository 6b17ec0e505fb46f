// The ZIP entry: its getters and setters work on the central header it owns,
// and its presentation name is worked out whenever what it depends on changes.
#include "zip/AbZipItem.h"

#include <algorithm>
#include <atomic>

#include "util/AbUtils.h"
#include "zip/AbZipReader.h"
#include "zip/ExtraTimes.h"

// ---------------------------------------------------------------- item

TAbZipItem::TAbZipItem() = default;

TAbZipItem::~TAbZipItem() = default;

// When PresentationNameDiffers answers true, the name it filled in is kept; otherwise the cache is
// dropped, so GetPresentationName falls back to the stored bytes and a name cached before a change
// never survives it.
void TAbZipItem::UpdatePresentationName() {
    std::string name;
    if (PresentationNameDiffers(
            FCentralHeader.GetFileName(), FCentralHeader.GetGeneralPurposeBitFlag(),
            FCentralHeader.GetVersionMadeBy(), FCentralHeader.GetExtraField(), name)) {
        FPresentationName = std::make_unique<std::string>(std::move(name));
    } else {
        FPresentationName.reset();
    }
}

// One atomic counter shared by every item, so items changed on different threads never draw the
// same value; the pre-increment makes 1 the first revision handed out.
uint64_t TAbZipItem::NextRevision() {
    static std::atomic<uint64_t> clock{0};
    return ++clock;
}

// Restoring goes through Mutable like any change, so the revision moves on instead of returning to
// the old value, and the name is recomputed because the restored bytes, flag, host or extra field
// may differ.
void TAbZipItem::SetCentralHeader(const TAbZipDirectoryFileHeader& Header) {
    Mutable() = Header;
    UpdatePresentationName();
}

void TAbZipItem::SetFileName(const std::string& Value) {
    Mutable().SetFileNameBytes(Value);
    UpdatePresentationName();
}

// The early return skips Mutable, so a call that changes nothing keeps the revision. Only the low
// byte, the version, is raised and the high byte, the host, stays: 0x0314 with Value true becomes
// 0x0300 | kZipVersionZip64. Clearing Zip64 never lowers the version.
void TAbZipItem::SetZip64(bool Value) {
    const uint16_t version = GetVersionNeededToExtract();
    const bool raise = Value && (version & 0xFF) < kZipVersionZip64;
    if (Value == GetZip64() && !raise) return;
    TAbZipDirectoryFileHeader& header = Mutable();
    header.SetZip64(Value);
    if (raise) {
        header.SetVersionNeededToExtract(
            static_cast<uint16_t>((version & 0xFF00) | kZipVersionZip64));
    }
}

// Greater-or-equal because a size equal to the mark cannot be written as a classic size: a reader
// would take it for the mark.
bool TAbZipItem::GetLocalZip64() const {
    constexpr int64_t kMark = kZip64Mark32;
    return GetZip64() || GetUncompressedSize() >= kMark || GetCompressedSize() >= kMark;
}

// Unlike the other size setters, this one sets the base item's value as well as the header's.
void TAbZipItem::SetUncompressedSize(int64_t Value) {
    TAbArchiveItem::SetUncompressedSize(Value);
    Mutable().SetUncompressedSize(Value);
}

void TAbZipItem::SetGeneralPurposeBitFlag(uint16_t Value) {
    Mutable().SetGeneralPurposeBitFlag(Value);
    UpdatePresentationName();
}

void TAbZipItem::SetVersionMadeBy(uint16_t Value) {
    Mutable().SetVersionMadeBy(Value);
    UpdatePresentationName();
}

void TAbZipItem::SetExtraField(const std::string& Value) {
    Mutable().SetExtraFieldBytes(Value);
    UpdatePresentationName();
}

void TAbZipItem::SetFileComment(const std::string& Value) { Mutable().SetFileCommentBytes(Value); }

// Cut at the first zero byte: stored bytes a, b, zero, c, d read as "ab".
std::string TAbZipItem::GetExtraField() const {
    const std::string& extra = FCentralHeader.GetExtraField();
    return extra.substr(0, extra.find('\0'));
}

std::string TAbZipItem::GetFileComment() const {
    const std::string& comment = FCentralHeader.GetFileComment();
    return comment.substr(0, comment.find('\0'));
}

void TAbZipItem::LoadFromStream(TStream& Stream) {
    Mutable().LoadFromStream(Stream);
    TakeLoadedHeader();
}

void TAbZipItem::LoadFromReader(TRecordReader& Reader) {
    Mutable().LoadFromReader(Reader);
    TakeLoadedHeader();
}

void TAbZipItem::TakeLoadedHeader() {
    // The presentation name is worked out first because the disk name below is copied from it.
    UpdatePresentationName();
    // Disk names use "/" like stored names; a "\" some Windows tools store is
    // left for extraction to interpret.
    FDiskName = GetPresentationName();
    // A freshly loaded entry starts with no pending action and untagged, whatever the item held
    // before.
    FPendingAction = aaNone;
    FIsTagged = false;
}

void TAbZipItem::SaveLFHToStream(TStream& Stream) const {
    TAbZipLocalFileHeader local;
    local.SetVersionNeededToExtract(FCentralHeader.GetVersionNeededToExtract());
    local.SetGeneralPurposeBitFlag(FCentralHeader.GetGeneralPurposeBitFlag());
    local.SetCompressionMethodField(FCentralHeader.GetCompressionMethodField());
    local.SetLastModFileTime(GetLastModFileTime());
    local.SetLastModFileDate(GetLastModFileDate());
    local.SetCRC32(GetCRC32());
    local.SetCompressedSize(GetCompressedSize());
    local.SetUncompressedSize(GetUncompressedSize());
    local.SetZip64(GetZip64());
    // The same bytes as the central header: with the same flag, both headers
    // then name the entry alike for every reader.
    local.SetFileNameBytes(FCentralHeader.GetFileName());
    local.SetExtraFieldBytes(LocalExtraField(FCentralHeader.GetExtraField()));
    local.SaveToStream(Stream);
}

void TAbZipItem::SaveDDToStream(TStream& Stream) const {
    TAbZipDataDescriptor descriptor;
    descriptor.SetCRC32(GetCRC32());
    descriptor.SetCompressedSize(GetCompressedSize());
    descriptor.SetUncompressedSize(GetUncompressedSize());
    // The width follows GetLocalZip64, so Zip64 set or a size at or past the mark gives 8-byte
    // sizes, and anything else gives 4-byte sizes.
    descriptor.SetZip64(GetLocalZip64());
    descriptor.SaveToStream(Stream);
}
