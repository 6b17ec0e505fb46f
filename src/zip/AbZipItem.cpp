// The ZIP entry and the rules that turn stored name bytes into the UTF-8
// name callers see.
//
// Format notes: the character set of a stored name is not recorded as such.
// Bit 11 of the flag says UTF-8 outright; without it, DOS-family hosts (DOS,
// OS/2, NTFS, VFAT) wrote their OEM code page (CP437 here), while Unix, macOS
// and the rest wrote the bytes of their file system, which today is UTF-8.
// WinZip and others add an Info-ZIP Unicode Path field (0x7075: version 1,
// CRC-32 of the stored name, UTF-8 name); its CRC guards against a field that
// a later tool left behind after renaming the entry.
#include <algorithm>
#include <atomic>

#include "platform/CodePage.h"
#include "util/AbUtils.h"
#include "zip/AbZipReader.h"
#include "zip/Abziptyp.h"

namespace {

constexpr uint8_t kUnicodePathVersion = 1;
// Version (1 byte) and name CRC-32 (4 bytes) come before the name.
constexpr size_t kUnicodePathHead = 5;

bool IsDosFamilyHost(uint8_t Host) {
    return Host == static_cast<uint8_t>(hosDOS) || Host == static_cast<uint8_t>(hosOS2) ||
           Host == static_cast<uint8_t>(hosNTFS) || Host == 11 /* VFAT */;
}

// The UTF-8 name of a Unicode Path field that belongs to StoredName, if the
// extra field has one. Blocks are walked by their lengths; a block that runs
// past the field ends the walk.
bool FindUnicodePath(const std::string& Extra, const std::string& StoredName, std::string& Name) {
    const auto* p = reinterpret_cast<const uint8_t*>(Extra.data());
    size_t left = Extra.size();
    while (left >= 4) {
        const uint16_t id = AbZipGetLE16(p);
        const uint16_t size = AbZipGetLE16(p + 2);
        p += 4;
        left -= 4;
        if (size > left) return false;
        if (id == AbZipUnicodePathExtraId && size >= kUnicodePathHead &&
            p[0] == kUnicodePathVersion &&
            AbZipGetLE32(p + 1) == Crc32Of(StoredName.data(), StoredName.size())) {
            Name.assign(reinterpret_cast<const char*>(p + kUnicodePathHead),
                        size - kUnicodePathHead);
            return IsValidUtf8(Name);
        }
        p += size;
        left -= size;
    }
    return false;
}

// Whether the presentation name differs from the stored bytes, and if so, that
// name in Name. Most names are ASCII or UTF-8 already and need no copy.
bool DistinctPresentationName(const std::string& StoredName, uint16_t GeneralPurposeBitFlag,
                              uint16_t VersionMadeBy, const std::string& ExtraField,
                              std::string& Name) {
    if (!ExtraField.empty() && FindUnicodePath(ExtraField, StoredName, Name)) return true;
    if (AbZipNameIsUtf8(GeneralPurposeBitFlag, VersionMadeBy) || IsAscii(StoredName)) return false;
    Name = OemToAnsi(StoredName);
    return true;
}

}  // namespace

bool AbZipNameIsUtf8(uint16_t GeneralPurposeBitFlag, uint16_t VersionMadeBy) {
    return (GeneralPurposeBitFlag & AbZipFlagUtf8) != 0 ||
           !IsDosFamilyHost(static_cast<uint8_t>(VersionMadeBy >> 8));
}

std::string AbZipPresentationName(const std::string& StoredName, uint16_t GeneralPurposeBitFlag,
                                  uint16_t VersionMadeBy, const std::string& ExtraField) {
    std::string name;
    return DistinctPresentationName(StoredName, GeneralPurposeBitFlag, VersionMadeBy, ExtraField,
                                    name)
               ? name
               : StoredName;
}

// ---------------------------------------------------------------- item

TAbZipItem::TAbZipItem() = default;

TAbZipItem::~TAbZipItem() = default;

void TAbZipItem::UpdatePresentationName() {
    FPresentationDiffers = DistinctPresentationName(
        FCentralHeader.GetFileName(), FCentralHeader.GetGeneralPurposeBitFlag(),
        FCentralHeader.GetVersionMadeBy(), FCentralHeader.GetExtraField(), FPresentationName);
    if (!FPresentationDiffers) std::string().swap(FPresentationName);
}

uint64_t TAbZipItem::NextRevision() {
    static std::atomic<uint64_t> clock{0};
    return ++clock;
}

void TAbZipItem::SetCentralHeader(const TAbZipDirectoryFileHeader& Header) {
    Mutable() = Header;
    UpdatePresentationName();
}

void TAbZipItem::SetFileName(const std::string& Value) {
    Mutable().SetFileNameBytes(Value);
    UpdatePresentationName();
}

void TAbZipItem::SetUncompressedSize(int32_t Value) {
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

void TAbZipItem::SetFileComment(const std::string& Value) {
    Mutable().SetFileCommentBytes(Value);
}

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

void TAbZipItem::LoadFromReader(TAbZipRecordReader& Reader) {
    Mutable().LoadFromReader(Reader);
    TakeLoadedHeader();
}

void TAbZipItem::TakeLoadedHeader() {
    UpdatePresentationName();
    // Disk names use "/" like stored names; a "\" some Windows tools store is
    // left for extraction to interpret.
    FDiskName = GetPresentationName();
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
    // The same bytes as the central header: with the same flag, both headers
    // then name the entry alike for every reader.
    local.SetFileNameBytes(FCentralHeader.GetFileName());
    local.SetExtraField(GetExtraField());
    local.SaveToStream(Stream);
}

void TAbZipItem::SaveDDToStream(TStream& Stream) const {
    TAbZipDataDescriptor descriptor;
    descriptor.SetCRC32(GetCRC32());
    descriptor.SetCompressedSize(GetCompressedSize());
    descriptor.SetUncompressedSize(GetUncompressedSize());
    descriptor.SaveToStream(Stream);
}
