// The four ZIP records: reading through the look-ahead reader, writing
// through a record built in memory, and the properties derived from the
// flag and method.
//
// Reading order matters: every record reads its fixed part and all of its
// variable parts before it checks the signature, so a record with a wrong
// signature still leaves the stream after the lengths it announced.
#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "crypt/AbZipCry.h"
#include "errors/AbExcept.h"
#include "platform/Exceptions.h"
#include "zip/AbZipReader.h"
#include "zip/Abziptyp.h"

namespace {

constexpr size_t kMaxPartLength = 0xFFFF;

// The bytes of T before its first zero byte, as a zero-terminated text is read.
std::string UpToZero(const std::string& T) { return T.substr(0, T.find('\0')); }

// A static empty string, so the part getters can return a reference when a part is absent without
// a temporary that would dangle.
const std::string& EmptyPart() {
    static const std::string kEmpty;
    return kEmpty;
}

// Sets Part to Bytes (absent when empty, unless KeepEmpty). A length field has
// 16 bits: a longer part is refused, never written with a wrapped length.
void AssignPart(std::optional<std::string>& Part, const std::string& Bytes, bool KeepEmpty) {
    // The length check comes before any assignment, so a refused part leaves Part as it was.
    if (Bytes.size() > kMaxPartLength) {
        throw EAbException("A ZIP header field cannot be longer than 65535 bytes");
    }
    // KeepEmpty keeps an empty part present instead of absent, so an empty name set through
    // SetFileName stays a present, zero-length name.
    if (Bytes.empty() && !KeepEmpty) {
        Part.reset();
    } else {
        Part = Bytes;
    }
}

// Always present, even for length 0: a name read from a header is never absent, while callers read
// the extra field and comment only when their length is above zero.
std::optional<std::string> ReadPart(TRecordReader& Reader, uint16_t Length) {
    std::string part;
    Reader.ReadString(part, Length);
    return part;
}

}  // namespace

// ---------------------------------------------------------------- reader

TRecordReader::TRecordReader(TStream& Stream, size_t ReadAhead)
    : FStream(Stream),
      FHeap(ReadAhead > kRecordLookAhead ? std::make_unique_for_overwrite<uint8_t[]>(ReadAhead)
                                         : nullptr),
      FBuffer(FHeap != nullptr ? FHeap.get() : FInline.data()),
      FBufferSize(ReadAhead),
      FBase(Stream.GetPosition()) {}

// A short read is taken as it is and Read loops for the rest; only a read that yields nothing (or
// a negative count) is an error.
void TRecordReader::Refill() {
    const int32_t got = FStream.Read(FBuffer, static_cast<int32_t>(FBufferSize));
    if (got <= 0) throw EReadError(SReadError);
    FHead = 0;
    FTail = static_cast<size_t>(got);
}

// FTaken counts every byte handed out, so GetPosition stays right across refills: with FBase 100,
// taking 30 bytes and then 12 gives 142, however many stream reads that took.
void TRecordReader::Read(void* Dest, size_t Count) {
    auto* out = static_cast<uint8_t*>(Dest);
    while (Count > 0) {
        if (FHead == FTail) Refill();
        const size_t n = std::min(Count, FTail - FHead);
        std::memcpy(out, FBuffer + FHead, n);
        out += n;
        FHead += n;
        FTaken += n;
        Count -= n;
    }
}

void TRecordReader::ReadString(std::string& Dest, size_t Count) {
    Dest.resize(Count);
    if (Count > 0) Read(Dest.data(), Count);
}

// Seeks back over what was fetched but not handed out: after one refill of 4096 bytes with 58
// taken, the stream moves back 4038 and stands at FBase + 58. Emptying the buffer keeps a second
// Finish from seeking again.
void TRecordReader::Finish() {
    const size_t unread = FTail - FHead;
    if (unread > 0) FStream.Seek(-static_cast<int32_t>(unread), soFromCurrent);
    FHead = FTail;
}

// ---------------------------------------------------------------- file header

const std::string& TAbZipFileHeader::Bytes(const std::optional<std::string>& Part) {
    return Part ? *Part : EmptyPart();
}

void TAbZipFileHeader::SetFileName(const std::string& T) {
    // Cut at the first zero byte as a text is read, and an empty result still leaves a present,
    // empty name; SetFileNameBytes keeps every byte and makes an empty name absent.
    AssignPart(FFileName, UpToZero(T), true);
}

void TAbZipFileHeader::SetExtraField(const std::string& T) {
    AssignPart(FExtraField, UpToZero(T), false);
}

void TAbZipFileHeader::SetFileNameBytes(const std::string& Bytes) {
    AssignPart(FFileName, Bytes, false);
}

void TAbZipFileHeader::SetExtraFieldBytes(const std::string& Bytes) {
    AssignPart(FExtraField, Bytes, false);
}

bool TAbZipFileHeader::GetDataDescriptor() const {
    // The descriptor bit counts only for deflated entries; with any other method it is ignored
    // here.
    return GetCompressionMethod() == cmDeflated &&
           (FGeneralPurposeBitFlag & kZipFlagDataDescriptor) != 0;
}

double TAbZipFileHeader::GetCompressionRatio() const {
    // Zero or negative uncompressed size gives 0 instead of dividing by it. Otherwise it is the
    // percent saved, with the encryption header taken out of an encrypted entry's compressed size:
    // 100 bytes stored as 60 unencrypted gives 40.
    if (FUncompressedSize <= 0) return 0.0;
    const double compressed =
        static_cast<double>(FCompressedSize) - (GetEncrypted() ? kEncryptionHeaderSize : 0);
    return (1.0 - compressed / FUncompressedSize) * 100.0;
}

TAbZipDeflationOption TAbZipFileHeader::GetDeflationOption() const {
    if (GetCompressionMethod() != cmDeflated) return doInvalid;
    static constexpr std::array<TAbZipDeflationOption, 4> kByBits = {doNormal, doMaximum, doFast,
                                                                     doSuperFast};
    // Bits 1 and 2 of the flag pick the option: flag 0x0004 gives (4 >> 1) & 3 = 2, which is
    // doFast, and no bits set give doNormal.
    return kByBits[(FGeneralPurposeBitFlag >> 1) & 3];
}

TAbZipDictionarySize TAbZipFileHeader::GetDictionarySize() const {
    if (GetCompressionMethod() != cmImploded) return dsInvalid;
    // For imploded entries only, bit 1 picks the 8K dictionary and, below, bit 2 picks three
    // Shannon-Fano trees instead of two.
    return (FGeneralPurposeBitFlag & 0x02) != 0 ? ds8K : ds4K;
}

uint8_t TAbZipFileHeader::GetShannonFanoTreeCount() const {
    if (GetCompressionMethod() != cmImploded) return 0;
    return (FGeneralPurposeBitFlag & 0x04) != 0 ? 3 : 2;
}

// Reads the fields both headers share, in their common order, after the caller took the ones
// before them. FZip64 is cleared so a reused header does not keep the last record's form;
// TakeZip64Field sets it again.
void TAbZipFileHeader::ReadSharedFields(TFieldCursor& C, uint16_t& NameLength,
                                        uint16_t& ExtraLength) {
    FVersionNeededToExtract = C.U16();
    FGeneralPurposeBitFlag = C.U16();
    FCompressionMethod = C.U16();
    FLastModFileTime = C.U16();
    FLastModFileDate = C.U16();
    FCRC32 = C.U32();
    FCompressedSize = C.U32();
    FUncompressedSize = C.U32();
    FZip64 = false;
    NameLength = C.U16();
    ExtraLength = C.U16();
}

void TAbZipFileHeader::TakeZip64Field(bool Uncompressed, bool Compressed, int64_t* Offset,
                                      uint32_t* Disk) {
    // Each true flag or non-null pointer means the fixed field held the mark, so its real value
    // must come from the Zip64 field, in the order uncompressed, compressed, offset, disk.
    FZip64Problem.clear();
    if (!FExtraField) return;
    std::string& extra = *FExtraField;
    // Fields are id, length, data; a list that breaks off (some tools pad
    // the extra field) has nothing more to find. Every Zip64 field goes; the
    // first one's data are kept to be read.
    std::string field;
    int32_t found = 0;
    size_t pos = 0;
    // Stops at a field whose length runs past the end. Each Zip64 field is erased in place, and
    // pos stays put after an erase because the next field has moved down to it.
    while (pos + 4 <= extra.size()) {
        const auto* at = reinterpret_cast<const uint8_t*>(extra.data()) + pos;
        const size_t length = GetLE16(at + 2);
        if (length > extra.size() - pos - 4) break;
        if (GetLE16(at) != kZip64ExtraId) {
            pos += 4 + length;
            continue;
        }
        // Only the first field's data are kept; later ones are only counted, so that a duplicate
        // can be refused below.
        if (found++ == 0) field.assign(extra, pos + 4, length);
        extra.erase(pos, 4 + length);
    }
    // An extra field that held only Zip64 data becomes absent, not an empty part.
    if (extra.empty()) FExtraField.reset();
    if (found == 0) return;
    // Any Zip64 field, marked or not, puts the header in the Zip64 form, so it is written that way
    // again.
    FZip64 = true;
    const bool marked = Uncompressed || Compressed || Offset != nullptr || Disk != nullptr;
    // With nothing marked the values are not needed, and the field is dropped unread.
    if (!marked) return;
    // Two fields could give two values for one size: neither is believed.
    if (found > 1) {
        FZip64Problem = "the header has " + std::to_string(found) + " Zip64 extra fields";
        return;
    }
    // The values of the marked fields, in their order, all or none.
    const auto* data = reinterpret_cast<const uint8_t*>(field.data());
    size_t used = 0;
    // Reads the next 8 bytes of the field and refuses a value above kZip64MaxValue, because the
    // sizes and offset are signed 64-bit.
    const auto take = [&](const char* What, int64_t& Value) {
        if (field.size() - used < 8) {
            FZip64Problem = std::string("the Zip64 extra field has no ") + What;
            return false;
        }
        const uint64_t v = GetLE32(data + used) | uint64_t{GetLE32(data + used + 4)} << 32;
        used += 8;
        if (v > kZip64MaxValue) {
            FZip64Problem = std::string("the Zip64 extra field's ") + What + ", " +
                            std::to_string(v) + ", passes 2^63 - 1";
            return false;
        }
        Value = static_cast<int64_t>(v);
        return true;
    };
    // Values go to locals and are stored only once every marked one was found. A field that runs
    // short leaves the sizes and offset as the fixed part gave them, with the problem recorded.
    // With only the offset marked, the first 8 bytes are the offset.
    int64_t uncompressed = FUncompressedSize;
    int64_t compressed = FCompressedSize;
    int64_t offset = Offset != nullptr ? *Offset : 0;
    if (Uncompressed && !take("uncompressed size", uncompressed)) return;
    if (Compressed && !take("compressed size", compressed)) return;
    if (Offset != nullptr && !take("local header offset", offset)) return;
    if (Disk != nullptr) {
        if (field.size() - used < 4) {
            FZip64Problem = "the Zip64 extra field has no disk number";
            return;
        }
        *Disk = GetLE32(data + used);
    }
    FUncompressedSize = uncompressed;
    FCompressedSize = compressed;
    if (Offset != nullptr) *Offset = offset;
}

std::string TAbZipFileHeader::ExtraWithZip64(const std::vector<uint64_t>& Values) const {
    // The Zip64 field goes in front of the other extra fields and takes 4 bytes of id and length
    // plus 8 per value, so two values make 20. The record is built in memory, so a total past
    // 65535 throws before anything is written.
    if (Values.empty()) return GetExtraField();
    TRecordWriter w(4 + 8 * Values.size());
    w.U16(kZip64ExtraId);
    w.U16(static_cast<uint16_t>(8 * Values.size()));
    for (const uint64_t v : Values) w.U64(v);
    std::string extra = w.Str() + GetExtraField();
    if (extra.size() > kMaxPartLength) {
        throw EAbException("A ZIP header field cannot be longer than 65535 bytes");
    }
    return extra;
}

uint16_t TAbZipFileHeader::VersionToWrite(bool Zip64Form) const {
    // Without the Zip64 form, or with a version already at kZipVersionZip64 or above, the stored
    // version is written unchanged; otherwise only the low byte is raised and the host byte is
    // kept.
    if (!Zip64Form || (FVersionNeededToExtract & 0xFF) >= kZipVersionZip64) {
        return FVersionNeededToExtract;
    }
    return static_cast<uint16_t>((FVersionNeededToExtract & 0xFF00) | kZipVersionZip64);
}

void TAbZipFileHeader::ReadNameAndExtra(TRecordReader& Reader, uint16_t NameLength,
                                        uint16_t ExtraLength) {
    FFileName = ReadPart(Reader, NameLength);
    // A zero extra length leaves the field absent, so a header read with none writes none.
    FExtraField.reset();
    if (ExtraLength > 0) FExtraField = ReadPart(Reader, ExtraLength);
}

void TAbZipFileHeader::CheckSignature() const {
    // Called only after the whole record was read, so a wrong signature still leaves the reader
    // past the record's variable parts.
    if (!GetValid()) throw EAbZipInvalid();
}

// ExtraLength is the length of the extra field as written, Zip64 field included, not the stored
// one.
void TAbZipFileHeader::WriteSharedFields(TRecordWriter& W, bool Zip64Form, bool CompressedMarked,
                                         bool UncompressedMarked, size_t ExtraLength) const {
    W.U16(VersionToWrite(Zip64Form));
    W.U16(FGeneralPurposeBitFlag);
    W.U16(FCompressionMethod);
    W.U16(FLastModFileTime);
    W.U16(FLastModFileDate);
    W.U32(FCRC32);
    // A classic size is written as the 32 bits it always was.
    W.U32(CompressedMarked ? kZip64Mark32 : static_cast<uint32_t>(FCompressedSize));
    W.U32(UncompressedMarked ? kZip64Mark32 : static_cast<uint32_t>(FUncompressedSize));
    W.U16(GetNameLength());
    W.U16(static_cast<uint16_t>(ExtraLength));
}

// ---------------------------------------------------------------- local header

void TAbZipLocalFileHeader::LoadFromStream(TStream& Stream) {
    TRecordReader reader(Stream, kRecordLookAhead);
    Parse(reader);
    // Finish runs before the signature check, so the stream stands right after the record even
    // when it is refused.
    reader.Finish();
    CheckSignature();
}

void TAbZipLocalFileHeader::LoadFromReader(TRecordReader& Reader) {
    // With a caller's reader the stream is not moved back here; calling Finish is left to that
    // caller.
    Parse(Reader);
    CheckSignature();
}

void TAbZipLocalFileHeader::Parse(TRecordReader& Reader) {
    std::array<uint8_t, kFixedSize> fixed;
    Reader.Read(fixed.data(), fixed.size());
    TFieldCursor c(fixed.data(), fixed.size());
    FSignature = c.U32();
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    ReadSharedFields(c, nameLength, extraLength);

    ReadNameAndExtra(Reader, nameLength, extraLength);
    // A local header has no offset or disk field, so only the two sizes can be marked.
    TakeZip64Field(FUncompressedSize == kZip64Mark32, FCompressedSize == kZip64Mark32, nullptr,
                   nullptr);
}

void TAbZipLocalFileHeader::SaveToStream(TStream& Stream) const {
    // In the Zip64 form the local header carries both sizes.
    const bool zip64 = FZip64 || Over32(FUncompressedSize) || Over32(FCompressedSize);
    std::vector<uint64_t> values;
    // Both sizes go into the Zip64 field, uncompressed first, and both fixed size fields then
    // carry the mark.
    if (zip64) {
        values = {static_cast<uint64_t>(FUncompressedSize), static_cast<uint64_t>(FCompressedSize)};
    }
    const std::string extra = ExtraWithZip64(values);
    TRecordWriter w(kFixedSize + GetNameLength() + extra.size());
    w.U32(FExpectedSignature);
    WriteSharedFields(w, zip64, zip64, zip64, extra.size());
    w.Bytes(GetFileName());
    w.Bytes(extra);
    w.WriteTo(Stream);
}

int32_t TAbZipLocalFileHeader::GetSavedSize() const {
    const bool zip64 = FZip64 || Over32(FUncompressedSize) || Over32(FCompressedSize);
    // Matches what SaveToStream writes: the 20 bytes are the Zip64 field, 4 of id and length plus
    // two 8-byte sizes.
    return kFixedSize + GetNameLength() + GetExtraLength() + (zip64 ? 20 : 0);
}

// ---------------------------------------------------------------- central header

void TAbZipDirectoryFileHeader::LoadFromStream(TStream& Stream) {
    TRecordReader reader(Stream, kRecordLookAhead);
    Parse(reader);
    reader.Finish();
    CheckSignature();
}

void TAbZipDirectoryFileHeader::LoadFromReader(TRecordReader& Reader) {
    Parse(Reader);
    CheckSignature();
}

void TAbZipDirectoryFileHeader::Parse(TRecordReader& Reader) {
    std::array<uint8_t, kFixedSize> fixed;
    Reader.Read(fixed.data(), fixed.size());
    TFieldCursor c(fixed.data(), fixed.size());
    FSignature = c.U32();
    // The central header has the host version before the shared fields, and the comment length,
    // disk, attributes and offset after them.
    FVersionMadeBy = c.U16();
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    ReadSharedFields(c, nameLength, extraLength);
    const uint16_t commentLength = c.U16();
    FDiskNumberStart = c.U16();
    FInternalFileAttributes = c.U16();
    FExternalFileAttributes = c.U32();
    FRelativeOffset = c.U32();

    ReadNameAndExtra(Reader, nameLength, extraLength);
    FFileComment.reset();
    if (commentLength > 0) FFileComment = ReadPart(Reader, commentLength);
    uint32_t disk = 0;
    // Only fields whose fixed value is the mark are looked for. The offset is filled in place,
    // while the disk number goes to a local first.
    TakeZip64Field(FUncompressedSize == kZip64Mark32, FCompressedSize == kZip64Mark32,
                   FRelativeOffset == kZip64Mark32 ? &FRelativeOffset : nullptr,
                   FDiskNumberStart == kZip64Mark16 ? &disk : nullptr);
    // A disk number from the Zip64 field replaces the 16-bit mark only when it fits below the
    // mark; otherwise the mark stays.
    if (FDiskNumberStart == kZip64Mark16 && disk < kZip64Mark16) {
        FDiskNumberStart = static_cast<uint16_t>(disk);
    }
}

void TAbZipDirectoryFileHeader::SaveToStream(TStream& Stream) const {
    // Only the values that are marked go to the Zip64 field, in this order.
    const bool uncompressed = FZip64 || Over32(FUncompressedSize);
    const bool compressed = FZip64 || Over32(FCompressedSize);
    // With FZip64 set all three go to the field even when small, so an entry read as Zip64 keeps
    // that form. A 5 GiB uncompressed size with a small compressed size and offset gives a
    // one-value field, and the version is still raised because values is not empty.
    const bool offset = FZip64 || Over32(FRelativeOffset);
    std::vector<uint64_t> values;
    if (uncompressed) values.push_back(static_cast<uint64_t>(FUncompressedSize));
    if (compressed) values.push_back(static_cast<uint64_t>(FCompressedSize));
    if (offset) values.push_back(static_cast<uint64_t>(FRelativeOffset));
    const std::string extra = ExtraWithZip64(values);
    TRecordWriter w(kFixedSize + GetNameLength() + extra.size() + GetCommentLength());
    w.U32(FExpectedSignature);
    w.U16(FVersionMadeBy);
    WriteSharedFields(w, !values.empty(), compressed, uncompressed, extra.size());
    w.U16(GetCommentLength());
    w.U16(FDiskNumberStart);
    w.U16(FInternalFileAttributes);
    w.U32(FExternalFileAttributes);
    w.U32(offset ? kZip64Mark32 : static_cast<uint32_t>(FRelativeOffset));
    w.Bytes(GetFileName());
    w.Bytes(extra);
    w.Bytes(GetFileComment());
    w.WriteTo(Stream);
}

void TAbZipDirectoryFileHeader::SetFileCommentBytes(const std::string& Bytes) {
    AssignPart(FFileComment, Bytes, false);
}

// ---------------------------------------------------------------- end record

void TAbZipDirectoryFileFooter::LoadFromStream(TStream& Stream) {
    TRecordReader reader(Stream, kRecordLookAhead);
    std::array<uint8_t, kFixedSize> fixed;
    reader.Read(fixed.data(), fixed.size());
    TFieldCursor c(fixed.data(), fixed.size());
    FSignature = c.U32();
    FThisDisk = c.U16();
    FDirectoryStartDisk = c.U16();
    FEntriesThisDisk = c.U16();
    FEntriesTotal = c.U16();
    FCentralSize = c.U32();
    FCentralOffset = c.U32();
    FZip64 = false;
    const uint16_t commentLength = c.U16();
    // A comment that runs past the end of the stream is cut there, as the
    // peers read it: the archive is whole without it, and a comment is only
    // ever shown.
    const int64_t left = std::max<int64_t>(0, int64_t{Stream.GetSize()} - reader.GetPosition());
    // With 10 bytes left in the stream and a comment length of 30, 10 bytes are read; a negative
    // remainder is clamped to 0, so nothing is read.
    FZipFileComment =
        ReadPart(reader, static_cast<uint16_t>(std::min<int64_t>(commentLength, left)));
    reader.Finish();
    // The signature is checked only after Finish has put the stream right after the bytes taken.
    if (!GetValid()) throw EAbZipInvalid();
}

bool TAbZipDirectoryFileFooter::NeedsZip64() const {
    // A negative offset also needs the Zip64 form, because it cannot be written as an unsigned
    // 32-bit value.
    return FZip64 || FEntriesThisDisk > kZip64Mark16 || FEntriesTotal > kZip64Mark16 ||
           FCentralSize >= kZip64Mark32 || FCentralOffset < 0 || FCentralOffset >= kZip64Mark32;
}

void TAbZipDirectoryFileFooter::SaveToStream(TStream& Stream) const {
    // Each count or field is written as the mark when the Zip64 form is set or the value does not
    // fit, so a reader takes it from the Zip64 end record.
    const auto count = [this](uint64_t Value) {
        return FZip64 || Value > kZip64Mark16 ? kZip64Mark16 : static_cast<uint16_t>(Value);
    };
    const auto field = [this](uint64_t Value) {
        return FZip64 || Value >= kZip64Mark32 ? kZip64Mark32 : static_cast<uint32_t>(Value);
    };
    TRecordWriter w(kFixedSize + GetCommentLength());
    w.U32(Ab_ZipEndCentralDirectorySignature);
    w.U16(FThisDisk);
    w.U16(FDirectoryStartDisk);
    w.U16(count(FEntriesThisDisk));
    w.U16(count(FEntriesTotal));
    w.U32(field(FCentralSize));
    w.U32(field(static_cast<uint64_t>(FCentralOffset)));
    w.U16(GetCommentLength());
    w.Bytes(GetZipFileComment());
    w.WriteTo(Stream);
}

const std::string& TAbZipDirectoryFileFooter::GetZipFileComment() const {
    return FZipFileComment ? *FZipFileComment : EmptyPart();
}

void TAbZipDirectoryFileFooter::SetZipFileCommentBytes(const std::string& Bytes) {
    AssignPart(FZipFileComment, Bytes, false);
}

// ---------------------------------------------------------------- Zip64 end record

void TAbZip64EndRecord::LoadFromStream(TStream& Stream) {
    // The read-ahead is exactly the fixed size, so the reader asks for nothing past the record.
    TRecordReader reader(Stream, kFixedSize);
    std::array<uint8_t, kFixedSize> fixed;
    reader.Read(fixed.data(), fixed.size());
    reader.Finish();
    TFieldCursor c(fixed.data(), fixed.size());
    if (c.U32() != Ab_Zip64EndCentralDirectorySignature) throw EAbZipInvalid();
    // Fields this code does not keep are stepped over so the cursor reaches the counts.
    c.U64();  // size of the rest of the record
    c.U16();  // version made by
    c.U16();  // version needed
    c.U32();  // this disk
    c.U32();  // disk where the directory starts
    EntriesThisDisk = c.U64();
    EntriesTotal = c.U64();
    CentralSize = c.U64();
    const uint64_t offset = c.U64();
    // A value above kZip64MaxValue makes the record invalid instead of wrapping negative in the
    // signed fields.
    if (CentralSize > kZip64MaxValue || offset > kZip64MaxValue || EntriesTotal > kZip64MaxValue ||
        EntriesThisDisk > kZip64MaxValue) {
        throw EAbZipInvalid();
    }
    CentralOffset = static_cast<int64_t>(offset);
}

// Writes the Zip64 end record and its locator with one stream call; Position is where this record
// starts, which the locator points back to.
void TAbZip64EndRecord::SaveToStream(TStream& Stream, int64_t Position) const {
    TRecordWriter w(kFixedSize + kLocatorSize);
    w.U32(Ab_Zip64EndCentralDirectorySignature);
    // The size counts the record after its 4-byte signature and the 8-byte size field itself,
    // hence kFixedSize minus 12.
    w.U64(kFixedSize - 12);
    w.U16((kZipVersionMadeByUnix & 0xFF00) | kZipVersionZip64);
    w.U16(kZipVersionZip64);
    w.U32(0);
    w.U32(0);
    w.U64(EntriesThisDisk);
    w.U64(EntriesTotal);
    w.U64(CentralSize);
    w.U64(static_cast<uint64_t>(CentralOffset));
    // The locator: its signature, disk 0 holding the record, the record's position, and a total of
    // one disk.
    w.U32(Ab_Zip64EndCentralDirectoryLocatorSignature);
    w.U32(0);
    w.U64(static_cast<uint64_t>(Position));
    w.U32(1);
    w.WriteTo(Stream);
}

// ---------------------------------------------------------------- data descriptor

void TAbZipDataDescriptor::LoadFromStream(TStream& Stream) {
    // Reads from the CRC on, with no signature looked for; a field whose read comes short keeps
    // its previous value instead of taking partial bytes.
    const auto readField = [&Stream](auto& Field, int32_t Width) {
        uint8_t b[8];
        if (Stream.Read(b, Width) != Width) return;
        uint64_t v = GetLE32(b);
        if (Width == 8) v |= uint64_t{GetLE32(b + 4)} << 32;
        Field = static_cast<std::remove_reference_t<decltype(Field)>>(v);
    };
    const int32_t width = FZip64 ? 8 : 4;
    readField(FCRC32, 4);
    readField(FCompressedSize, width);
    readField(FUncompressedSize, width);
    // Only an 8-byte size above 2^63 - 1 can come out negative after the cast, and such a
    // descriptor is refused.
    if (FCompressedSize < 0 || FUncompressedSize < 0) throw EAbZipInvalid();
}

void TAbZipDataDescriptor::SaveToStream(TStream& Stream) const {
    TRecordWriter w(kZip64Size);
    w.U32(FCRC32);
    // FZip64 alone picks the width; without it the sizes are written as their low 32 bits.
    if (FZip64) {
        w.U64(static_cast<uint64_t>(FCompressedSize));
        w.U64(static_cast<uint64_t>(FUncompressedSize));
    } else {
        w.U32(static_cast<uint32_t>(FCompressedSize));
        w.U32(static_cast<uint32_t>(FUncompressedSize));
    }
    w.WriteTo(Stream);
}
