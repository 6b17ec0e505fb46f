// Shared helpers of the archive subsystems: the ZIP CRC-32, bit reversal for
// the Huffman coders, percentages, name patterns and file search, path
// splitting on "/" (drives do not exist here: a leading "/" plays the drive
// root), temporary files, drive queries and the archive lock.
//
// Strings are 8-bit; positions given to AbPatternMatch are 1-based.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

enum class TAbPathType : uint8_t { ptNone, ptRelative, ptAbsolute };
using enum TAbPathType;

enum class TAbStoreOption : uint8_t {
    soStripDrive,
    soStripPath,
    soRemoveDots,
    soRecurse,
    soFreshen,
    soReplace
};
enum class TAbExtractOption : uint8_t { eoCreateDirs, eoRestorePath };
using enum TAbStoreOption;
using enum TAbExtractOption;

// A set of enumeration values, one bit per value (bit n stands for value n).
template <typename E>
class TAbSet {
public:
    constexpr TAbSet() = default;
    constexpr TAbSet(std::initializer_list<E> Values) {
        for (E v : Values) Include(v);
    }
    constexpr bool Contains(E V) const { return (FBits >> static_cast<unsigned>(V)) & 1u; }
    constexpr void Include(E V) { FBits = static_cast<uint8_t>(FBits | 1u << static_cast<unsigned>(V)); }
    constexpr void Exclude(E V) { FBits = static_cast<uint8_t>(FBits & ~(1u << static_cast<unsigned>(V))); }
    constexpr uint8_t Bits() const { return FBits; }
    constexpr bool operator==(const TAbSet&) const = default;

private:
    uint8_t FBits = 0;
};
using TAbStoreOptions = TAbSet<TAbStoreOption>;
using TAbExtractOptions = TAbSet<TAbExtractOption>;

// ---------------------------------------------------------------- CRC and bits

// Entry i is the CRC-32 remainder of byte i for the reflected polynomial 0xEDB88320.
extern const uint32_t AbCrc32Table[256];

// Steps a running CRC (start 0xFFFFFFFF, complement at the end) over Len bytes.
// Fast (sliced), and gives exactly the values of the byte-wise step.
void AbUpdateCRC(uint32_t& Crc, const void* Buffer, uint32_t Len);
// One byte-wise step: AbCrc32Table[(Crc ^ B) & 0xFF] ^ (Crc >> 8).
uint32_t AbUpdateCRC32(uint8_t B, uint32_t Crc);
// Convenience: the finished CRC-32 of a whole buffer.
uint32_t AbCRC32Of(const void* Buffer, size_t Len);

void AbReverseBits(uint16_t& W);
uint16_t AbdBitReverse(uint16_t Code, int Len);
int32_t AbdMax(int32_t A, int32_t B);
uint32_t AbdMin(uint32_t A, uint32_t B);
uint8_t AbPercentage(int32_t Part, int32_t Whole);

// ---------------------------------------------------------------- names and paths

bool AbPatternMatch(const std::string& Source, size_t SourcePos, const std::string& Pattern,
                    size_t PatternPos);
bool AbFileMatch(const std::string& FileName, const std::string& FileMask);
void AbFindFiles(const std::string& FileMask, uint32_t SearchAttr, TStringList& FileList,
                 bool Recurse);
std::string AbAddBackSlash(const std::string& Dir);
size_t AbFindNthSlash(const std::string& Path, size_t N);
TAbPathType AbGetPathType(const std::string& Value);
void AbParseFileName(const std::string& FileSpec, std::string& Drive, std::string& Path,
                     std::string& FileName);
void AbParsePath(const std::string& Path, TStringList& SubPaths);
std::string AbGetShortFileSpec(const std::string& Name);
void AbStripDots(std::string& Name);
void AbStripDrive(std::string& Name);
void AbUnfixName(std::string& Name);
void AbIncFilename(std::string& FileName, uint16_t Value);

// ---------------------------------------------------------------- files and drives

bool AbDirectoryExists(const std::string& Dir);
// Creates Path and every missing directory above it; EInOutError on failure.
void AbCreateDirectory(const std::string& Path);
// With Create: a new, empty, unique file "VMS*" in Dir (or the temporary
// directory when Dir is no directory). Without: the fixed name VMS1.TMP there.
std::string AbGetTempFile(const std::string& Dir, bool Create);
std::string AbCreateTempFile(const std::string& Dir);
int32_t AbGetDriveFreeSpace(const std::string& Path);
bool AbDriveIsRemovable(const std::string& Path);
uint32_t AbWriteVolumeLabel(const std::string& Label, char Drive);
void AbSetHandleStreamSize(THandleStream& F, int32_t NewSize);

// ---------------------------------------------------------------- lock

// The lock of an archive: nests, and is a no-op while the process has one thread.
class TAbPadLock {
public:
    TAbPadLock() = default;
    TAbPadLock(const TAbPadLock&) = delete;
    TAbPadLock& operator=(const TAbPadLock&) = delete;
    bool GetLocked() const { return FCount > 0; }
    void SetLocked(bool Value);

private:
    int32_t FCount = 0;
    std::recursive_mutex FCriticalSection;
};
