// The ZIP records: local header, central header, end record and data
// descriptor, with the signatures and flag bits the engine interprets.
//
// The records are plain value classes with LoadFromStream/SaveToStream. They
// parse through a bounds-checked little-endian reader (AbZipReader.h), never
// through struct overlays, and own their variable parts as std::string. A part
// can be "absent" as well as empty; the difference is visible on the API
// because callers (and the save) rely on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Classes.h"
#include "util/AbZipTypes.h"

class TFieldCursor;
class TRecordReader;
class TRecordWriter;

inline constexpr uint32_t Ab_ZipLocalFileHeaderSignature = 0x04034B50;
inline constexpr uint32_t Ab_ZipCentralDirectoryFileHeaderSignature = 0x02014B50;
inline constexpr uint32_t Ab_ZipEndCentralDirectorySignature = 0x06054B50;
// First four bytes of the first disk of a spanned set.
inline constexpr uint32_t Ab_ZipSpannedSetSignature = 0x08074B50;
// "PK00": written by some spanning tools before a single-disk archive; an
// archive that begins with it opens like any other.
inline constexpr uint32_t Ab_ZipPossiblySpannedSignature = 0x30304B50;

// General-purpose flag bits this engine interprets.
inline constexpr uint16_t kZipFlagEncrypted = 0x0001;
inline constexpr uint16_t kZipFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kZipFlagUtf8 = 0x0800;

// Version made by of the entries this engine makes: host 3 (Unix), version 2.0.
inline constexpr uint16_t kZipVersionMadeByUnix = 0x0314;

// Header id of the Info-ZIP Unicode Path extra field.
inline constexpr uint16_t kZipUnicodePathExtraId = 0x7075;

// Message of the general exception for an archive that looks like one disk of
// a spanned set.
inline constexpr const char* SSpanningNotImplemented = "Multiple disk spanning not implemented";

// ---------------------------------------------------------------- records

// Common part of the local and the central file header. Lengths are not
// stored separately: a length is the size of its part (0 when absent), so the
// two can never disagree. Setting a part longer than 65,535 bytes throws
// EAbException rather than writing a wrapped length.
class TAbZipFileHeader {
public:
    uint32_t GetExpectedSignature() const { return FExpectedSignature; }
    uint32_t GetSignature() const { return FSignature; }
    uint16_t GetVersionNeededToExtract() const { return FVersionNeededToExtract; }
    void SetVersionNeededToExtract(uint16_t Value) { FVersionNeededToExtract = Value; }
    uint16_t GetGeneralPurposeBitFlag() const { return FGeneralPurposeBitFlag; }
    void SetGeneralPurposeBitFlag(uint16_t Value) { FGeneralPurposeBitFlag = Value; }
    // The method is the low byte of a 16-bit field; values outside the
    // enumeration pass through unchanged.
    TAbZipCompressionMethod GetCompressionMethod() const {
        return static_cast<TAbZipCompressionMethod>(FCompressionMethod & 0xFF);
    }
    // The whole 16-bit field as read.
    uint16_t GetCompressionMethodField() const { return FCompressionMethod; }
    // Stores the method AND 0x7F.
    void SetCompressionMethod(TAbZipCompressionMethod Value) {
        FCompressionMethod = static_cast<uint16_t>(static_cast<uint8_t>(Value) & 0x7F);
    }
    void SetCompressionMethodField(uint16_t Value) { FCompressionMethod = Value; }
    uint16_t GetLastModFileTime() const { return FLastModFileTime; }
    void SetLastModFileTime(uint16_t Value) { FLastModFileTime = Value; }
    uint16_t GetLastModFileDate() const { return FLastModFileDate; }
    void SetLastModFileDate(uint16_t Value) { FLastModFileDate = Value; }
    uint32_t GetCRC32() const { return FCRC32; }
    void SetCRC32(uint32_t Value) { FCRC32 = Value; }
    int32_t GetCompressedSize() const { return FCompressedSize; }
    void SetCompressedSize(int32_t Value) { FCompressedSize = Value; }
    int32_t GetUncompressedSize() const { return FUncompressedSize; }
    void SetUncompressedSize(int32_t Value) { FUncompressedSize = Value; }

    uint16_t GetNameLength() const { return Length(FFileName); }
    uint16_t GetExtraLength() const { return Length(FExtraField); }
    bool HasFileName() const { return FFileName.has_value(); }
    bool HasExtraField() const { return FExtraField.has_value(); }
    // The part's bytes, whole (zero bytes included); empty when absent.
    const std::string& GetFileName() const { return Bytes(FFileName); }
    const std::string& GetExtraField() const { return Bytes(FExtraField); }
    // The bytes of T before its first zero byte; the name is present even when
    // that is empty.
    void SetFileName(const std::string& T);
    // The bytes of T before its first zero byte; absent when that is empty.
    void SetExtraField(const std::string& T);
    // All of Bytes, zero bytes included; absent when Bytes is empty.
    void SetFileNameBytes(const std::string& Bytes);
    void SetExtraFieldBytes(const std::string& Bytes);

    // Derived properties.
    bool GetValid() const { return FSignature == FExpectedSignature; }
    bool GetEncrypted() const { return (FGeneralPurposeBitFlag & kZipFlagEncrypted) != 0; }
    // Honoured for deflated entries only.
    bool GetDataDescriptor() const;
    // Percent saved; the 12-byte encryption header is not counted. 0 when the
    // uncompressed size is 0 or less; negative when the data grew.
    double GetCompressionRatio() const;
    TAbZipDeflationOption GetDeflationOption() const;
    TAbZipDictionarySize GetDictionarySize() const;
    uint8_t GetShannonFanoTreeCount() const;

protected:
    explicit TAbZipFileHeader(uint32_t ExpectedSignature) : FExpectedSignature(ExpectedSignature) {}
    ~TAbZipFileHeader() = default;
    TAbZipFileHeader(const TAbZipFileHeader&) = default;
    TAbZipFileHeader& operator=(const TAbZipFileHeader&) = default;

    static uint16_t Length(const std::optional<std::string>& Part) {
        return Part ? static_cast<uint16_t>(Part->size()) : 0;
    }
    static const std::string& Bytes(const std::optional<std::string>& Part);
    // The fields both headers share, from the version needed to extract to
    // the extra field's length, in their order on disk.
    void ReadSharedFields(TFieldCursor& C, uint16_t& NameLength, uint16_t& ExtraLength);
    void WriteSharedFields(TRecordWriter& W) const;
    // The name (present even when empty) and the extra field (only when its
    // length is not 0), which follow the fixed part in both headers.
    void ReadNameAndExtra(TRecordReader& Reader, uint16_t NameLength, uint16_t ExtraLength);
    // EAbZipInvalid unless the signature read is the expected one.
    void CheckSignature() const;

    uint32_t FExpectedSignature;
    uint32_t FSignature = 0;
    uint16_t FVersionNeededToExtract = 0;
    uint16_t FGeneralPurposeBitFlag = 0;
    uint16_t FCompressionMethod = 0;
    uint16_t FLastModFileTime = 0;
    uint16_t FLastModFileDate = 0;
    uint32_t FCRC32 = 0;
    int32_t FCompressedSize = 0;
    int32_t FUncompressedSize = 0;
    std::optional<std::string> FFileName;
    std::optional<std::string> FExtraField;
};

// The header in front of each entry's data (30 bytes, name, extra field).
class TAbZipLocalFileHeader : public TAbZipFileHeader {
public:
    static constexpr int32_t kFixedSize = 30;

    TAbZipLocalFileHeader() : TAbZipFileHeader(Ab_ZipLocalFileHeaderSignature) {}

    // Reads one record at the stream's position through a 4096-byte
    // look-ahead and leaves the stream right after it. EReadError when the
    // stream ends inside the record; EAbZipInvalid for a wrong signature, but
    // only after the whole record (variable parts included) has been read.
    void LoadFromStream(TStream& Stream);
    void LoadFromReader(TRecordReader& Reader);
    // Writes ExpectedSignature, never the signature that was read.
    void SaveToStream(TStream& Stream) const;

private:
    // Every field and part, without judging the signature.
    void Parse(TRecordReader& Reader);
};

// One entry of the central directory (46 bytes, name, extra field, comment).
class TAbZipDirectoryFileHeader : public TAbZipFileHeader {
public:
    static constexpr int32_t kFixedSize = 46;

    TAbZipDirectoryFileHeader() : TAbZipFileHeader(Ab_ZipCentralDirectoryFileHeaderSignature) {}

    void LoadFromStream(TStream& Stream);
    void LoadFromReader(TRecordReader& Reader);
    void SaveToStream(TStream& Stream) const;

    uint16_t GetVersionMadeBy() const { return FVersionMadeBy; }
    void SetVersionMadeBy(uint16_t Value) { FVersionMadeBy = Value; }
    uint16_t GetCommentLength() const { return Length(FFileComment); }
    uint16_t GetDiskNumberStart() const { return FDiskNumberStart; }
    void SetDiskNumberStart(uint16_t Value) { FDiskNumberStart = Value; }
    uint16_t GetInternalFileAttributes() const { return FInternalFileAttributes; }
    void SetInternalFileAttributes(uint16_t Value) { FInternalFileAttributes = Value; }
    uint32_t GetExternalFileAttributes() const { return FExternalFileAttributes; }
    void SetExternalFileAttributes(uint32_t Value) { FExternalFileAttributes = Value; }
    // Offset of the entry's local header from the start of the archive file.
    int32_t GetRelativeOffset() const { return FRelativeOffset; }
    void SetRelativeOffset(int32_t Value) { FRelativeOffset = Value; }
    bool HasFileComment() const { return FFileComment.has_value(); }
    const std::string& GetFileComment() const { return Bytes(FFileComment); }
    // All of Bytes; absent when empty.
    void SetFileCommentBytes(const std::string& Bytes);

private:
    void Parse(TRecordReader& Reader);

    uint16_t FVersionMadeBy = 0;
    uint16_t FDiskNumberStart = 0;
    uint16_t FInternalFileAttributes = 0;
    uint32_t FExternalFileAttributes = 0;
    int32_t FRelativeOffset = 0;
    std::optional<std::string> FFileComment;
};

// The end-of-central-directory record (22 bytes and the archive comment).
class TAbZipDirectoryFileFooter {
public:
    static constexpr int32_t kFixedSize = 22;

    // Same look-ahead, positioning and failures as the file headers, except
    // that a comment running past the end of the stream is cut there. The
    // comment is present after loading even when its length is 0.
    void LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream) const;

    uint32_t GetExpectedSignature() const { return Ab_ZipEndCentralDirectorySignature; }
    uint32_t GetSignature() const { return FSignature; }
    bool GetValid() const { return FSignature == Ab_ZipEndCentralDirectorySignature; }
    uint16_t GetThisDisk() const { return FThisDisk; }
    void SetThisDisk(uint16_t Value) { FThisDisk = Value; }
    uint16_t GetDirectoryStartDisk() const { return FDirectoryStartDisk; }
    void SetDirectoryStartDisk(uint16_t Value) { FDirectoryStartDisk = Value; }
    uint16_t GetEntriesThisDisk() const { return FEntriesThisDisk; }
    void SetEntriesThisDisk(uint16_t Value) { FEntriesThisDisk = Value; }
    uint16_t GetEntriesTotal() const { return FEntriesTotal; }
    void SetEntriesTotal(uint16_t Value) { FEntriesTotal = Value; }
    // Byte size of the central directory.
    uint32_t GetCentralSize() const { return FCentralSize; }
    void SetCentralSize(uint32_t Value) { FCentralSize = Value; }
    // Where the central directory starts, as a signed stream offset.
    int32_t GetCentralOffset() const { return FCentralOffset; }
    void SetCentralOffset(int32_t Value) { FCentralOffset = Value; }
    uint16_t GetCommentLength() const {
        return FZipFileComment ? static_cast<uint16_t>(FZipFileComment->size()) : 0;
    }
    bool HasZipFileComment() const { return FZipFileComment.has_value(); }
    // The comment's bytes, whole; empty when absent.
    const std::string& GetZipFileComment() const;
    // All of Bytes; absent when empty. EAbException past 65,535 bytes.
    void SetZipFileCommentBytes(const std::string& Bytes);

private:
    uint32_t FSignature = 0;
    uint16_t FThisDisk = 0;
    uint16_t FDirectoryStartDisk = 0;
    uint16_t FEntriesThisDisk = 0;
    uint16_t FEntriesTotal = 0;
    uint32_t FCentralSize = 0;
    int32_t FCentralOffset = 0;
    std::optional<std::string> FZipFileComment;
};

// The 12 bytes that may follow an entry's data (no signature is written).
class TAbZipDataDescriptor {
public:
    static constexpr int32_t kSize = 12;

    // Reads the three fields straight from the stream; a field the stream
    // cannot fill completely is left as it was.
    void LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream) const;

    uint32_t GetCRC32() const { return FCRC32; }
    void SetCRC32(uint32_t Value) { FCRC32 = Value; }
    int32_t GetCompressedSize() const { return FCompressedSize; }
    void SetCompressedSize(int32_t Value) { FCompressedSize = Value; }
    int32_t GetUncompressedSize() const { return FUncompressedSize; }
    void SetUncompressedSize(int32_t Value) { FUncompressedSize = Value; }

private:
    uint32_t FCRC32 = 0;
    int32_t FCompressedSize = 0;
    int32_t FUncompressedSize = 0;
};
