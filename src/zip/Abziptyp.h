// The ZIP format: the on-disk records, the ZIP entry, and the ZIP archive
// with the loading of an existing archive.
//
// The records are plain value classes with LoadFromStream/SaveToStream. They
// parse through a bounds-checked little-endian reader (AbZipReader.h), never
// through struct overlays, and own their variable parts as std::string. A part
// can be "absent" as well as empty; the difference is visible on the API
// because callers (and the save) rely on it.
//
// Names. An entry has three: the stored bytes of the central header; the
// presentation name (UTF-8), which is what GetFileName answers and what the
// item list indexes; and DiskName, the path on disk. Stored bytes are taken as
// UTF-8 when flag bit 11 is set or the entry was made on a host outside the DOS
// family, else as CP437. An Info-ZIP Unicode Path extra field whose CRC-32
// matches the stored bytes overrides both. New names that are pure ASCII are
// stored as they are; others as UTF-8 with bit 11 set.
//
// Loading reads only the tail of the stream and the central directory; entry
// data is touched by the extraction and save workers, reached through hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "util/AbZipTypes.h"

class TAbZipFieldCursor;
class TAbZipRecordReader;
class TAbZipRecordWriter;

// ---------------------------------------------------------------- signatures

inline constexpr uint32_t Ab_ZipLocalFileHeaderSignature = 0x04034B50;
inline constexpr uint32_t Ab_ZipCentralDirectoryFileHeaderSignature = 0x02014B50;
inline constexpr uint32_t Ab_ZipEndCentralDirectorySignature = 0x06054B50;
// First four bytes of the first disk of a spanned set.
inline constexpr uint32_t Ab_ZipSpannedSetSignature = 0x08074B50;
// "PK00": written by some spanning tools before a single-disk archive; an
// archive that begins with it opens like any other.
inline constexpr uint32_t Ab_ZipPossiblySpannedSignature = 0x30304B50;

// General-purpose flag bits this engine interprets.
inline constexpr uint16_t AbZipFlagEncrypted = 0x0001;
inline constexpr uint16_t AbZipFlagDataDescriptor = 0x0008;
inline constexpr uint16_t AbZipFlagUtf8 = 0x0800;

// Header id of the Info-ZIP Unicode Path extra field.
inline constexpr uint16_t AbZipUnicodePathExtraId = 0x7075;

// Message of the general exception for an archive that looks like one disk of
// a spanned set.
inline constexpr const char* SAbSpanningNotImplemented = "Multiple disk spanning not implemented";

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
    bool GetEncrypted() const { return (FGeneralPurposeBitFlag & AbZipFlagEncrypted) != 0; }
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
    void ReadSharedFields(TAbZipFieldCursor& C, uint16_t& NameLength, uint16_t& ExtraLength);
    void WriteSharedFields(TAbZipRecordWriter& W) const;
    // The name (present even when empty) and the extra field (only when its
    // length is not 0), which follow the fixed part in both headers.
    void ReadNameAndExtra(TAbZipRecordReader& Reader, uint16_t NameLength, uint16_t ExtraLength);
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
    void LoadFromReader(TAbZipRecordReader& Reader);
    // Writes ExpectedSignature, never the signature that was read.
    void SaveToStream(TStream& Stream) const;

private:
    // Every field and part, without judging the signature.
    void Parse(TAbZipRecordReader& Reader);
};

// One entry of the central directory (46 bytes, name, extra field, comment).
class TAbZipDirectoryFileHeader : public TAbZipFileHeader {
public:
    static constexpr int32_t kFixedSize = 46;

    TAbZipDirectoryFileHeader() : TAbZipFileHeader(Ab_ZipCentralDirectoryFileHeaderSignature) {}

    void LoadFromStream(TStream& Stream);
    void LoadFromReader(TAbZipRecordReader& Reader);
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
    void Parse(TAbZipRecordReader& Reader);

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

    // Same look-ahead, positioning and failures as the file headers. The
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

// ---------------------------------------------------------------- names

// Whether stored name bytes are UTF-8 (flag bit 11, or a host outside the DOS
// family: DOS 0, OS/2 6, NTFS 10, VFAT 11) rather than CP437.
bool AbZipNameIsUtf8(uint16_t GeneralPurposeBitFlag, uint16_t VersionMadeBy);
// The UTF-8 name of an entry from its stored bytes, flag, version-made-by and
// extra field (whose Unicode Path field wins when its CRC-32 matches).
std::string AbZipPresentationName(const std::string& StoredName, uint16_t GeneralPurposeBitFlag,
                                  uint16_t VersionMadeBy, const std::string& ExtraField);

// ---------------------------------------------------------------- item

// A ZIP entry: an archive item whose metadata lives in the central header it
// owns. Getters and setters of the item work on that header.
class TAbZipItem : public TAbArchiveItem {
public:
    TAbZipItem();
    ~TAbZipItem() override;

    int32_t GetCompressedSize() const override { return FCentralHeader.GetCompressedSize(); }
    uint32_t GetCRC32() const override { return FCentralHeader.GetCRC32(); }
    uint32_t GetExternalFileAttributes() const override {
        return FCentralHeader.GetExternalFileAttributes();
    }
    // The presentation name (UTF-8); empty when the header has no name.
    const std::string& GetFileName() const override { return GetPresentationName(); }
    // Bit 0 of the flag; SetIsEncrypted does not change it.
    bool GetIsEncrypted() const override { return FCentralHeader.GetEncrypted(); }
    uint16_t GetLastModFileDate() const override { return FCentralHeader.GetLastModFileDate(); }
    uint16_t GetLastModFileTime() const override { return FCentralHeader.GetLastModFileTime(); }
    int32_t GetUncompressedSize() const override { return FCentralHeader.GetUncompressedSize(); }
    void SetCompressedSize(int32_t Value) override { Mutable().SetCompressedSize(Value); }
    void SetCRC32(uint32_t Value) override { Mutable().SetCRC32(Value); }
    void SetExternalFileAttributes(uint32_t Value) override {
        Mutable().SetExternalFileAttributes(Value);
    }
    // Stores the bytes of Value as they are (the caller chose the encoding and
    // flag bit 11); empty leaves the header without a name.
    void SetFileName(const std::string& Value) override;
    void SetLastModFileDate(uint16_t Value) override { Mutable().SetLastModFileDate(Value); }
    void SetLastModFileTime(uint16_t Value) override { Mutable().SetLastModFileTime(Value); }
    void SetUncompressedSize(int32_t Value) override;

    // The stored name: the central header's name bytes. (The base class's
    // name member is not used: the header holds the stored bytes.)
    const std::string& GetStoredName() const { return FCentralHeader.GetFileName(); }
    const std::string& GetPresentationName() const {
        return FPresentationDiffers ? FPresentationName : FCentralHeader.GetFileName();
    }

    // Reads one central header into the item; see the header's LoadFromStream.
    void LoadFromStream(TStream& Stream);
    void LoadFromReader(TAbZipRecordReader& Reader);
    // A local header built from the item: the central header's versions,
    // flag and method, the item's time, CRC and sizes, the stored name, and
    // the extra field up to its first zero byte.
    void SaveLFHToStream(TStream& Stream) const;
    void SaveCDHToStream(TStream& Stream) const { FCentralHeader.SaveToStream(Stream); }
    void SaveDDToStream(TStream& Stream) const;

    const TAbZipDirectoryFileHeader& GetCentralHeader() const { return FCentralHeader; }
    // Changes with every change of the central header, so that a saver can
    // tell whether the header it wrote last time still stands.
    uint64_t GetRevision() const { return FRevision; }
    // Puts back a header taken earlier with GetCentralHeader (a save that
    // failed restores what its items described before it began).
    void SetCentralHeader(const TAbZipDirectoryFileHeader& Header);

    TAbZipCompressionMethod GetCompressionMethod() const {
        return FCentralHeader.GetCompressionMethod();
    }
    double GetCompressionRatio() const { return FCentralHeader.GetCompressionRatio(); }
    TAbZipDeflationOption GetDeflationOption() const { return FCentralHeader.GetDeflationOption(); }
    TAbZipDictionarySize GetDictionarySize() const { return FCentralHeader.GetDictionarySize(); }
    uint8_t GetShannonFanoTreeCount() const { return FCentralHeader.GetShannonFanoTreeCount(); }
    uint16_t GetGeneralPurposeBitFlag() const { return FCentralHeader.GetGeneralPurposeBitFlag(); }
    uint16_t GetDiskNumberStart() const { return FCentralHeader.GetDiskNumberStart(); }
    uint16_t GetInternalFileAttributes() const {
        return FCentralHeader.GetInternalFileAttributes();
    }
    int32_t GetRelativeOffset() const { return FCentralHeader.GetRelativeOffset(); }
    uint16_t GetVersionMadeBy() const { return FCentralHeader.GetVersionMadeBy(); }
    uint16_t GetVersionNeededToExtract() const {
        return FCentralHeader.GetVersionNeededToExtract();
    }
    // Up to the first zero byte; empty when absent.
    std::string GetExtraField() const;
    std::string GetFileComment() const;

    void SetCompressionMethod(TAbZipCompressionMethod Value) {
        Mutable().SetCompressionMethod(Value);
    }
    void SetDiskNumberStart(uint16_t Value) { Mutable().SetDiskNumberStart(Value); }
    // Bit 11 takes part in the presentation name; a caller that changes it on
    // an item already in an archive's list must re-file the item there.
    void SetGeneralPurposeBitFlag(uint16_t Value);
    void SetInternalFileAttributes(uint16_t Value) {
        Mutable().SetInternalFileAttributes(Value);
    }
    void SetRelativeOffset(int32_t Value) { Mutable().SetRelativeOffset(Value); }
    void SetVersionMadeBy(uint16_t Value);
    void SetVersionNeededToExtract(uint16_t Value) {
        Mutable().SetVersionNeededToExtract(Value);
    }
    // All of Value, zero bytes included; absent when empty.
    void SetExtraField(const std::string& Value);
    void SetFileComment(const std::string& Value);

    // The traditional-cipher coder attached while the entry is encrypted,
    // decrypted or tested; owned, freed with the item. Its concrete type comes
    // with the cipher.
    TObject* GetCoder() const { return FCoder.get(); }
    void SetCoder(std::unique_ptr<TObject> Value) { FCoder = std::move(Value); }

private:
    // Recomputes the cached presentation name after anything it depends on
    // (name bytes, flag, host, extra field) changed; the item list asks for
    // the name on every lookup, so it is not worked out per call.
    void UpdatePresentationName();
    // The item's own state after its central header was read.
    void TakeLoadedHeader();

    TAbZipDirectoryFileHeader FCentralHeader;
    // Drawn from one clock for all items, so that no two states of any two
    // items share a revision.
    uint64_t FRevision = NextRevision();
    static uint64_t NextRevision();
    // The header, for a change: every change goes through here.
    TAbZipDirectoryFileHeader& Mutable() {
        FRevision = NextRevision();
        NoteChange();
        return FCentralHeader;
    }
    std::unique_ptr<TObject> FCoder;
    // Kept only when it differs from the stored bytes.
    bool FPresentationDiffers = false;
    std::string FPresentationName;
};

// ---------------------------------------------------------------- archive

// Extracting one entry into a caller's stream.
using TAbArchiveItemExtractToStreamEvent =
    std::function<void(TObject* Sender, TAbArchiveItem* Item, TStream& OutStream)>;

class TAbZipArchive : public TAbArchive {
public:
    // Opens the file; new entries default to smBestMethod and doNormal, and
    // stored names never carry a leading "/" (soStripDrive).
    TAbZipArchive(const std::string& FileName, uint16_t Mode);
    // Works on a stream that stays the caller's; settings start at their zero
    // values (smStored, doInvalid, no store options).
    TAbZipArchive(TStream* Stream, const std::string& ArchiveName);
    ~TAbZipArchive() override;

    // Stream position of the end record's signature, found by a backward
    // search as far as the longest archive comment reaches (65,557 bytes);
    // -1 when there is none. The
    // stream is left on the signature.
    int32_t FindCDTail();

    // Records that Item's bytes (local header to end of data) are
    // [Start, End) of the archive, before they are extracted or tested.
    // EAbZipOverlappingEntry when they overlap another entry's recorded
    // bytes: entries that share their data make a tiny archive unpack to
    // gigabytes. An entry may be handled any number of times.
    void ClaimEntryBytes(const TAbZipItem& Item, int64_t Start, int64_t End);

    // The archive comment up to its first zero byte.
    std::string GetZipFileComment() const;
    // Marks the archive modified only when the new comment is not empty.
    void SetZipFileComment(const std::string& Value);

    // The item at Index as a ZIP item (nullptr for an item of another kind);
    // EListError when out of range.
    TAbZipItem* GetItem(int32_t Index) const;
    void PutItem(int32_t Index, std::unique_ptr<TAbZipItem> Item);

    // Stored (presentation) form of a file specification: relative, no
    // leading "/", shaped by the store options.
    std::string FixName(const std::string& FileSpec) override;

    TAbZipSupportedMethod GetCompressionMethodToUse() const { return FCompressionMethodToUse; }
    void SetCompressionMethodToUse(TAbZipSupportedMethod Value) { FCompressionMethodToUse = Value; }
    TAbZipDeflationOption GetDeflationOption() const { return FDeflationOption; }
    void SetDeflationOption(TAbZipDeflationOption Value) { FDeflationOption = Value; }
    uint16_t GetLoadedDisk() const { return FLoadedDisk; }
    const TAbZipDirectoryFileFooter& GetEndRecord() const { return FEndRecord; }
    TAbZipDirectoryFileFooter& GetEndRecord() { return FEndRecord; }
    // The file begins with "MZ": an executable stub precedes the entries.
    bool GetHasStub() const { return FHasStub; }
    // Length of that stub: the lowest entry offset, or where the central
    // directory starts when there are no entries; 0 without a stub.
    int32_t GetStubLength() const { return FStubLength; }
    const std::string& GetPassword() const { return FPassword; }
    void SetPassword(const std::string& Value) { FPassword = Value; }
    uint8_t GetPasswordRetries() const { return FPasswordRetries; }
    void SetPasswordRetries(uint8_t Value) { FPasswordRetries = Value; }
    // Whether a save whose only changes are new entries at the end appends
    // them instead of rewriting the archive (on by default; tests compare the
    // two ways).
    void SetAppendSaves(bool Value) { FAppendSaves = Value; }

    // The per-entry workers, set by the components. Each call passes the
    // archive as Sender.
    TAbArchiveItemExtractEvent ExtractHelper;
    TAbArchiveItemExtractToStreamEvent ExtractToStreamHelper;
    TAbArchiveItemTestEvent TestHelper;
    TAbArchiveItemInsertEvent InsertHelper;
    // Asks for a password (the cipher's TAbNeedPasswordEvent).
    std::function<void(TObject* Sender, std::string& NewPassword)> OnNeedPassword;

    // Call the hooks; EAbZipNoExtraction (extract, test) or EAbZipNoInsertion
    // (insert) when the hook is not set.
    void DoExtractHelper(int32_t Index, const std::string& NewName);
    void DoExtractToStreamHelper(int32_t Index, TStream& OutStream);
    void DoTestHelper(int32_t Index);
    void DoInsertHelper(int32_t Index, TStream& OutStream);

protected:
    std::unique_ptr<TAbArchiveItem> CreateItem(const std::string& FileSpec) override;
    void ExtractItemAt(int32_t Index, const std::string& NewName) override;
    void ExtractItemToStreamAt(int32_t Index, TStream& OutStream) override;
    void LoadArchive() override;
    void SaveArchive() override;
    void TestItemAt(int32_t Index) override;
    void RenameItem(TAbArchiveItem* Item, const std::string& NewName) override;

private:
    // Saving (AbZipSave.cpp).
    struct TCentralCache;
    void WriteEntry(int32_t Index, TStream& Out, bool Copy);
    void WriteCentralDirectory(TStream& Out, int32_t Space, int32_t Held, TCentralCache& Written);
    bool CanAppend(int32_t& FirstNew, int32_t& Position, int32_t& FileSize);
    bool CacheDescribesFile(int32_t FileSize) const;
    void SaveByAppending(int32_t FirstNew, int32_t Position, int32_t OldSize, int32_t Space,
                         TCentralCache& Written);
    void SaveByRewriting(int32_t Space, TCentralCache& Written);

    // Whether the whole stream is one end record of an empty archive.
    bool IsEmptyEndRecordOnly();
    // Where the central directory ends: the end record, or a Zip64 end
    // record with its locator right in front of it.
    int32_t DirectoryEnd(int32_t Tail);
    // Where the central directory really starts; Delta is what the entries'
    // offsets lack when the archive sits behind bytes it does not count.
    int32_t LocateCentralDirectory(int32_t Tail, int32_t& Delta);
    // Whether a directory at Start holds a first header whose entry, moved by
    // Delta, begins with a local header.
    bool FirstLocalHeaderFits(int32_t Start, int32_t Delta);
    void ReadCentralDirectory(int32_t Start, int32_t Tail, int32_t Delta);
    uint32_t SignatureAt(int32_t Position);

    TAbZipSupportedMethod FCompressionMethodToUse = smStored;
    uint16_t FLoadedDisk = 0;
    TAbZipDeflationOption FDeflationOption = doInvalid;
    TAbZipDirectoryFileFooter FEndRecord;
    bool FHasStub = false;
    std::string FPassword;
    uint8_t FPasswordRetries = 3;
    int32_t FStubLength = 0;
    bool FAppendSaves = true;
    // Set while a load is under way and left set when it fails: the items
    // then describe only part of the file, and a save would drop the rest.
    bool FLoadIncomplete = false;
    // The bytes of each entry extracted or tested since the archive was
    // loaded or saved, by start: end and entry.
    struct TClaim {
        int64_t End;
        const TAbZipItem* Item;
    };
    std::map<int64_t, TClaim> FClaims;

    // What the last save left on disk behind the entries: the central
    // directory and the end record, with the items the directory holds (and
    // their revisions then). An append reuses the part that still stands
    // instead of serializing every header again, and keeps it as the copy to
    // put back on failure instead of reading it from the file.
    struct TCentralCache {
        int32_t Position = -1;  // where the directory starts; -1: nothing known
        std::string Directory;
        std::string End;
        struct TEntry {
            const TAbZipItem* Item;
            uint64_t Revision;
            size_t End;  // offset in Directory after this item's header
        };
        std::vector<TEntry> Items;
        // For what a save wrote: how many leading headers it took from the
        // last copy (Directory and Items then hold only the rest).
        size_t Kept = 0;
    };
    TCentralCache FCentralCache;
};
