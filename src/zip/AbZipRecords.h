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
#include <vector>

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

// Zip64: the extended-information extra field, the version needed to read an
// entry that uses it, the records in front of the end record, and the marks a
// classic field holds when its value lives in a Zip64 record instead.
inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint16_t kZipVersionZip64 = 45;
inline constexpr uint32_t Ab_Zip64EndCentralDirectorySignature = 0x06064B50;
inline constexpr uint32_t Ab_Zip64EndCentralDirectoryLocatorSignature = 0x07064B50;
inline constexpr uint32_t kZip64Mark32 = 0xFFFFFFFF;
inline constexpr uint16_t kZip64Mark16 = 0xFFFF;
// Sizes and offsets are signed 64-bit inside: a Zip64 value above this is refused.
inline constexpr uint64_t kZip64MaxValue = 0x7FFFFFFFFFFFFFFF;

// Message of the general exception for an archive that looks like one disk of
// a spanned set.
inline constexpr const char* SSpanningNotImplemented = "Multiple disk spanning not implemented";
// A save that finds the new archive larger than the free space says so
// before it writes a byte.
inline constexpr const char* SArchiveTooLarge = "Archive is too large";

// ---------------------------------------------------------------- records

// Common part of the local and the central file header. Lengths are not
// stored separately: a length is the size of its part (0 when absent), so the
// two can never disagree. Setting a part longer than 65,535 bytes throws
// EAbException rather than writing a wrapped length.
//
// Sizes (and the central header's offset) are held as 64-bit values. The
// Zip64 extra field is not kept among the extra field's bytes: loading reads
// from it the values whose classic field holds the 0xFFFFFFFF mark (in the
// order uncompressed size, compressed size, offset, disk) and takes it out;
// saving writes a fresh one in front of the other fields when a value does
// not fit 32 bits or the header is set to the Zip64 form. An entry in that
// form needs version 4.5 to extract.
//
// A Zip64 field that cannot give a marked value (too short for it, a value
// past 2^63 - 1, two Zip64 fields) does not fail the load: the header keeps
// its classic values and says what is wrong (GetZip64Problem), so that the
// entry alone fails where its data are needed and the others still load.
// A classic field that holds the mark in a header without any Zip64 field is
// taken as the value it says, as Info-ZIP and Python read it.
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
    int64_t GetCompressedSize() const { return FCompressedSize; }
    void SetCompressedSize(int64_t Value) { FCompressedSize = Value; }
    int64_t GetUncompressedSize() const { return FUncompressedSize; }
    void SetUncompressedSize(int64_t Value) { FUncompressedSize = Value; }
    // Whether the header is (or was read) in the Zip64 form: then both sizes
    // go to the Zip64 field even when they fit, and a data descriptor carries
    // 8-byte sizes. Loading sets it when the header had a Zip64 field.
    bool GetZip64() const { return FZip64; }
    void SetZip64(bool Value) { FZip64 = Value; }
    // What kept the last load from reading a marked value from the Zip64
    // field, as a phrase ("the Zip64 extra field has no compressed size");
    // empty when nothing did. The header's sizes and offset are then not to
    // be trusted. Cleared by a load that finds nothing wrong, or by the
    // setter (an entry made afresh).
    const std::string& GetZip64Problem() const { return FZip64Problem; }
    void SetZip64Problem(const std::string& Value) { FZip64Problem = Value; }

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
    // Sizes whose field is marked are written as the mark; ExtraLength is
    // the length of the extra field as written.
    void WriteSharedFields(TRecordWriter& W, bool Zip64Form, bool CompressedMarked,
                           bool UncompressedMarked, size_t ExtraLength) const;
    // The name (present even when empty) and the extra field (only when its
    // length is not 0), which follow the fixed part in both headers.
    void ReadNameAndExtra(TRecordReader& Reader, uint16_t NameLength, uint16_t ExtraLength);
    // Takes the Zip64 fields out of the extra field and reads from the one
    // there is the values whose classic field is marked (null: not marked).
    // When it cannot give them all (too short for them, a value past
    // 2^63 - 1, more than one Zip64 field), nothing is taken from it and
    // Zip64Problem says why; never throws.
    void TakeZip64Field(bool Uncompressed, bool Compressed, int64_t* Offset, uint32_t* Disk);
    // The extra field as written: a Zip64 field of Values (8 bytes each) in
    // front of the other fields; the other fields alone when Values is empty.
    std::string ExtraWithZip64(const std::vector<uint64_t>& Values) const;
    // The version needed as written: at least 4.5 in the Zip64 form.
    uint16_t VersionToWrite(bool Zip64Form) const;
    static bool Over32(int64_t Value) { return Value < 0 || Value >= int64_t{kZip64Mark32}; }
    // EAbZipInvalid unless the signature read is the expected one.
    void CheckSignature() const;

    uint32_t FExpectedSignature;
    uint32_t FSignature = 0;
    uint16_t FVersionNeededToExtract = 0;
    uint16_t FGeneralPurposeBitFlag = 0;
    uint16_t FCompressionMethod = 0;
    uint16_t FLastModFileTime = 0;
    uint16_t FLastModFileDate = 0;
    bool FZip64 = false;
    uint32_t FCRC32 = 0;
    int64_t FCompressedSize = 0;
    int64_t FUncompressedSize = 0;
    std::optional<std::string> FFileName;
    std::optional<std::string> FExtraField;
    std::string FZip64Problem;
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
    // How many bytes SaveToStream writes.
    int32_t GetSavedSize() const;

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
    int64_t GetRelativeOffset() const { return FRelativeOffset; }
    void SetRelativeOffset(int64_t Value) { FRelativeOffset = Value; }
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
    int64_t FRelativeOffset = 0;
    std::optional<std::string> FFileComment;
};

// The end-of-central-directory record (22 bytes and the archive comment).
// Counts, size and offset are held in 64 bits: loading fills them from the
// classic fields (the archive then takes marked ones from the Zip64 end
// record), saving writes the mark for a value that does not fit, or for every
// one of them in the Zip64 form.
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
    uint64_t GetEntriesThisDisk() const { return FEntriesThisDisk; }
    void SetEntriesThisDisk(uint64_t Value) { FEntriesThisDisk = Value; }
    uint64_t GetEntriesTotal() const { return FEntriesTotal; }
    void SetEntriesTotal(uint64_t Value) { FEntriesTotal = Value; }
    // Byte size of the central directory.
    uint64_t GetCentralSize() const { return FCentralSize; }
    void SetCentralSize(uint64_t Value) { FCentralSize = Value; }
    // Where the central directory starts, as a signed stream offset.
    int64_t GetCentralOffset() const { return FCentralOffset; }
    void SetCentralOffset(int64_t Value) { FCentralOffset = Value; }
    // Whether a value does not fit its classic field, so that a Zip64 end
    // record must go in front of this one.
    bool NeedsZip64() const;
    // Writes every count, size and offset as the mark (the forced Zip64 form).
    bool GetZip64() const { return FZip64; }
    void SetZip64(bool Value) { FZip64 = Value; }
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
    uint64_t FEntriesThisDisk = 0;
    uint64_t FEntriesTotal = 0;
    uint64_t FCentralSize = 0;
    int64_t FCentralOffset = 0;
    bool FZip64 = false;
    std::optional<std::string> FZipFileComment;
};

// The Zip64 end record (56 bytes; extensible data is read past, never
// written) followed by its locator (20 bytes), both written in front of the
// end record.
struct TAbZip64EndRecord {
    static constexpr int32_t kFixedSize = 56;
    static constexpr int32_t kLocatorSize = 20;

    uint64_t EntriesThisDisk = 0;
    uint64_t EntriesTotal = 0;
    uint64_t CentralSize = 0;
    int64_t CentralOffset = 0;

    // Reads the fixed part of the record at the stream's position. EReadError
    // when the stream ends inside it; EAbZipInvalid for a wrong signature, or
    // a count, size or offset past 2^63 - 1.
    void LoadFromStream(TStream& Stream);
    // Writes the record and a locator that points to Position, where the
    // record starts.
    void SaveToStream(TStream& Stream, int64_t Position) const;
};

// The 12 bytes that may follow an entry's data (no signature is written);
// 20 bytes, with 8-byte sizes, behind an entry in the Zip64 form.
class TAbZipDataDescriptor {
public:
    static constexpr int32_t kSize = 12;
    static constexpr int32_t kZip64Size = 20;

    // Reads the three fields straight from the stream; a field the stream
    // cannot fill completely is left as it was.
    void LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream) const;

    uint32_t GetCRC32() const { return FCRC32; }
    void SetCRC32(uint32_t Value) { FCRC32 = Value; }
    int64_t GetCompressedSize() const { return FCompressedSize; }
    void SetCompressedSize(int64_t Value) { FCompressedSize = Value; }
    int64_t GetUncompressedSize() const { return FUncompressedSize; }
    void SetUncompressedSize(int64_t Value) { FUncompressedSize = Value; }
    bool GetZip64() const { return FZip64; }
    void SetZip64(bool Value) { FZip64 = Value; }

private:
    uint32_t FCRC32 = 0;
    int64_t FCompressedSize = 0;
    int64_t FUncompressedSize = 0;
    bool FZip64 = false;
};
