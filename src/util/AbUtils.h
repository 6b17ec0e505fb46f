// Shared helpers of the archive subsystems: the ZIP CRC-32, bit reversal for
// the Huffman coders, percentages, name patterns and file search, path
// splitting on "/" (drives do not exist here: a leading "/" plays the drive
// root), temporary files, drive queries and the archive lock.
//
// Strings are 8-bit; positions given to AbPatternMatch are 1-based.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

enum TAbPathType : uint8_t { ptNone, ptRelative, ptAbsolute };

enum TAbStoreOption : uint8_t {
    soStripDrive,
    soStripPath,
    soRemoveDots,
    soRecurse,
    soFreshen,
    soReplace
};
enum TAbExtractOption : uint8_t { eoCreateDirs, eoRestorePath };

// A set of enumeration values, one bit per value (bit n stands for value n).
template <typename E>
class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> Values) {
        for (E v : Values) Include(v);
    }
    constexpr bool Contains(E V) const { return (FBits >> static_cast<unsigned>(V)) & 1u; }
    constexpr void Include(E V) {
        FBits = static_cast<uint8_t>(FBits | 1u << static_cast<unsigned>(V));
    }
    constexpr uint8_t Bits() const { return FBits; }
    constexpr bool operator==(const TEnumSet&) const = default;

private:
    uint8_t FBits = 0;
};
using TAbStoreOptions = TEnumSet<TAbStoreOption>;
using TAbExtractOptions = TEnumSet<TAbExtractOption>;

// ---------------------------------------------------------------- CRC and bits

// Entry i is the CRC-32 remainder of byte i for the reflected polynomial 0xEDB88320.
extern const uint32_t AbCrc32Table[256];

// Steps a running CRC (start 0xFFFFFFFF, complement at the end) over Len bytes.
// Fast (sliced), and gives exactly the values of the byte-wise step.
void AbUpdateCRC(uint32_t& Crc, const void* Buffer, uint32_t Len);
// One byte-wise step: AbCrc32Table[(Crc ^ B) & 0xFF] ^ (Crc >> 8).
uint32_t AbUpdateCRC32(uint8_t B, uint32_t Crc);
// Convenience: the finished CRC-32 of a whole buffer.
uint32_t Crc32Of(const void* Buffer, size_t Len);

// W with its 16 bits in reverse order.
void AbReverseBits(uint16_t& W);
// The low Len bits of Code (Len 1 to 16) in reverse order.
uint16_t AbdBitReverse(uint16_t Code, int Len);
int32_t AbdMax(int32_t A, int32_t B);
uint32_t AbdMin(uint32_t A, uint32_t B);
// Part of Whole in percent, 0 to 100, truncated; 0 when Whole <= 0 or Part <= 0.
uint8_t AbPercentage(int64_t Part, int64_t Whole);

// ---------------------------------------------------------------- names and paths

// "*" any run, "?" one character, anything else byte for byte (case-sensitive).
// An empty Source matches only an empty Pattern; "*" and "*.*" match any other.
bool AbPatternMatch(const std::string& Source, size_t SourcePos, const std::string& Pattern,
                    size_t PatternPos);
// ASCII case-insensitive. A mask with a directory part must match the name's
// directory part too; a mask without one matches names in any directory.
bool AbFileMatch(const std::string& FileName, const std::string& FileMask);
// Appends the directory part of FileMask + name for every match (the platform
// search: hidden, system and directory entries only when SearchAttr names
// them). With Recurse, then descends depth first into the subdirectories; the
// descent searches with faDirectory alone, so hidden directories are skipped.
// Raises EAbUserAbort between two entries once the process was asked to end
// (TerminationRequest).
void AbFindFiles(const std::string& FileMask, uint32_t SearchAttr, TStringList& FileList,
                 bool Recurse);
// Dir with "/" appended, unless Dir is empty or already ends with "/".
std::string AbAddBackSlash(const std::string& Dir);
// The number of characters before the N-th "/", or Length(Path) when there are fewer.
size_t AbFindNthSlash(const std::string& Path, size_t N);
// ptAbsolute when Value begins with "/", else ptRelative when it holds a "/", else ptNone.
TAbPathType AbGetPathType(const std::string& Value);
// Splits at the last "/": Path up to and including it, FileName after it.
// Drive is always set empty (there are none), and the leading "/"s of an
// absolute name leave with it: "/a/b/f" gives "", "a/b/", "f".
void AbParseFileName(const std::string& FileSpec, std::string& Drive, std::string& Path,
                     std::string& FileName);
// Appends the directory names of Path ("a/b/c/" gives a, b, c) to SubPaths.
void AbParsePath(const std::string& Path, TStringList& SubPaths);
// Name as the directory search finds it, level by level (no 8.3 aliases here).
// Raises EAbException "Path not found" for a missing directory and
// EAbFileNotFound for a missing file.
std::string AbGetShortFileSpec(const std::string& Name);
// Removes every leading "../".
void AbStripDots(std::string& Name);
// Removes the leading "/"s, so that the name becomes relative.
void AbStripDrive(std::string& Name);
// Turning "/" into the disk separator: a no-op here.
void AbUnfixName(std::string& Name);
// Gives FileName a numbered extension: ARCHIVE.ZIP with 5 becomes ARCHIVE.Z05,
// ARCHIVE with 5 becomes ARCHIVE.05 (Value modulo 100, two digits).
void AbIncFilename(std::string& FileName, uint16_t Value);

// ---------------------------------------------------------------- files and drives

// False for a name with "*" or "?"; else whether it names a directory.
bool AbDirectoryExists(const std::string& Dir);
// Creates Path and every missing directory above it; EInOutError (with errno)
// on failure, the levels made before it staying.
void AbCreateDirectory(const std::string& Path);
// With Create: a new, empty, unique file "VMS*" in Dir (or the temporary
// directory when Dir is no directory). Without: the fixed name VMS1.TMP there.
std::string AbGetTempFile(const std::string& Dir, bool Create);
std::string AbCreateTempFile(const std::string& Dir);
// Free bytes of the file system holding Path (its nearest existing
// directory); INT64_MAX when unknown.
int64_t AbGetDriveFreeSpace(const std::string& Path);
// Always false: there are no drives.
bool AbDriveIsRemovable(const std::string& Path);
// Always fails (ENOTSUP): there are no volume labels.
uint32_t AbWriteVolumeLabel(const std::string& Label, char Drive);
// Moves F to NewSize and cuts the file there.
void AbSetHandleStreamSize(THandleStream& F, int64_t NewSize);

// ---------------------------------------------------------------- lock

// The lock of an archive: nests, and is a no-op while the process has one
// thread (IsMultiThread false; see BeginThread for how it is set).
class TAbPadLock {
public:
    TAbPadLock() = default;
    TAbPadLock(const TAbPadLock&) = delete;
    TAbPadLock& operator=(const TAbPadLock&) = delete;
    bool GetLocked() const { return FCount.load(std::memory_order_relaxed) > 0; }
    // Only the thread that set it true may set it false.
    void SetLocked(bool Value);

private:
    // Atomic so that GetLocked may be asked from any thread.
    std::atomic<int32_t> FCount = 0;
    std::recursive_mutex FCriticalSection;
};
