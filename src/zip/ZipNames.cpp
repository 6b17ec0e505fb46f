// The rules that turn stored name bytes into the UTF-8 name callers see.
//
// Format notes: the character set of a stored name is not recorded as such.
// Bit 11 of the flag says UTF-8 outright; without it, DOS-family hosts (DOS,
// OS/2, NTFS, VFAT) wrote their OEM code page (CP437 here), while Unix, macOS
// and the rest wrote the bytes of their file system, which today is UTF-8.
// WinZip and others add an Info-ZIP Unicode Path field (0x7075: version 1,
// CRC-32 of the stored name, UTF-8 name); its CRC guards against a field that
// a later tool left behind after renaming the entry.
#include "zip/ZipNames.h"

#include "platform/CodePage.h"
#include "util/AbUtils.h"
#include "util/AbZipTypes.h"
#include "zip/AbZipReader.h"
#include "zip/AbZipRecords.h"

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
        const uint16_t id = GetLE16(p);
        const uint16_t size = GetLE16(p + 2);
        p += 4;
        left -= 4;
        if (size > left) return false;
        if (id == kZipUnicodePathExtraId && size >= kUnicodePathHead &&
            p[0] == kUnicodePathVersion &&
            GetLE32(p + 1) == Crc32Of(StoredName.data(), StoredName.size())) {
            Name.assign(reinterpret_cast<const char*>(p + kUnicodePathHead),
                        size - kUnicodePathHead);
            return IsValidUtf8(Name);
        }
        p += size;
        left -= size;
    }
    return false;
}

}  // namespace

bool ZipNameIsUtf8(uint16_t GeneralPurposeBitFlag, uint16_t VersionMadeBy) {
    return (GeneralPurposeBitFlag & kZipFlagUtf8) != 0 ||
           !IsDosFamilyHost(static_cast<uint8_t>(VersionMadeBy >> 8));
}

bool PresentationNameDiffers(const std::string& StoredName, uint16_t GeneralPurposeBitFlag,
                             uint16_t VersionMadeBy, const std::string& ExtraField,
                             std::string& Name) {
    if (!ExtraField.empty() && FindUnicodePath(ExtraField, StoredName, Name)) return true;
    if (ZipNameIsUtf8(GeneralPurposeBitFlag, VersionMadeBy) || IsAscii(StoredName)) return false;
    Name = OemToAnsi(StoredName);
    return true;
}

uint16_t FlagForNewName(uint16_t Flag, const std::string& Name) {
    if (IsAscii(Name)) return Flag;
    if (IsValidUtf8(Name)) return static_cast<uint16_t>(Flag | kZipFlagUtf8);
    return static_cast<uint16_t>(Flag & ~kZipFlagUtf8);
}

std::string ZipPresentationName(const std::string& StoredName, uint16_t GeneralPurposeBitFlag,
                                uint16_t VersionMadeBy, const std::string& ExtraField) {
    std::string name;
    return PresentationNameDiffers(StoredName, GeneralPurposeBitFlag, VersionMadeBy, ExtraField,
                                   name)
               ? name
               : StoredName;
}
