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

const std::string& EmptyPart() {
    static const std::string kEmpty;
    return kEmpty;
}

// Sets Part to Bytes (absent when empty, unless KeepEmpty). A length field has
// 16 bits: a longer part is refused, never written with a wrapped length.
void AssignPart(std::optional<std::string>& Part, const std::string& Bytes, bool KeepEmpty) {
    if (Bytes.size() > kMaxPartLength) {
        throw EAbException("A ZIP header field cannot be longer than 65535 bytes");
    }
    if (Bytes.empty() && !KeepEmpty) {
        Part.reset();
    } else {
        Part = Bytes;
    }
}

std::optional<std::string> ReadPart(TRecordReader& Reader, uint16_t Length) {
    std::string part;
    Reader.ReadString(part, Length);
    return part;
}

}  // namespace

// ---------------------------------------------------------------- reader

TRecordReader::TRecordReader(TStream& Stream, size_t ReadAhead)
    : FStream(Stream), FBuffer(ReadAhead), FBase(Stream.GetPosition()) {}

void TRecordReader::Refill() {
    const int32_t got = FStream.Read(FBuffer.data(), static_cast<int32_t>(FBuffer.size()));
    if (got <= 0) throw EReadError(SReadError);
    FHead = 0;
    FTail = static_cast<size_t>(got);
}

void TRecordReader::Read(void* Dest, size_t Count) {
    auto* out = static_cast<uint8_t*>(Dest);
    while (Count > 0) {
        if (FHead == FTail) Refill();
        const size_t n = std::min(Count, FTail - FHead);
        std::memcpy(out, FBuffer.data() + FHead, n);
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
    return GetCompressionMethod() == cmDeflated &&
           (FGeneralPurposeBitFlag & kZipFlagDataDescriptor) != 0;
}

double TAbZipFileHeader::GetCompressionRatio() const {
    if (FUncompressedSize <= 0) return 0.0;
    const double compressed =
        static_cast<double>(FCompressedSize) - (GetEncrypted() ? kEncryptionHeaderSize : 0);
    return (1.0 - compressed / FUncompressedSize) * 100.0;
}

TAbZipDeflationOption TAbZipFileHeader::GetDeflationOption() const {
    if (GetCompressionMethod() != cmDeflated) return doInvalid;
    static constexpr std::array<TAbZipDeflationOption, 4> kByBits = {doNormal, doMaximum, doFast,
                                                                     doSuperFast};
    return kByBits[(FGeneralPurposeBitFlag >> 1) & 3];
}

TAbZipDictionarySize TAbZipFileHeader::GetDictionarySize() const {
    if (GetCompressionMethod() != cmImploded) return dsInvalid;
    return (FGeneralPurposeBitFlag & 0x02) != 0 ? ds8K : ds4K;
}

uint8_t TAbZipFileHeader::GetShannonFanoTreeCount() const {
    if (GetCompressionMethod() != cmImploded) return 0;
    return (FGeneralPurposeBitFlag & 0x04) != 0 ? 3 : 2;
}

void TAbZipFileHeader::ReadSharedFields(TFieldCursor& C, uint16_t& NameLength,
                                        uint16_t& ExtraLength) {
    FVersionNeededToExtract = C.U16();
    FGeneralPurposeBitFlag = C.U16();
    FCompressionMethod = C.U16();
    FLastModFileTime = C.U16();
    FLastModFileDate = C.U16();
    FCRC32 = C.U32();
    FCompressedSize = C.I32();
    FUncompressedSize = C.I32();
    NameLength = C.U16();
    ExtraLength = C.U16();
}

void TAbZipFileHeader::ReadNameAndExtra(TRecordReader& Reader, uint16_t NameLength,
                                        uint16_t ExtraLength) {
    FFileName = ReadPart(Reader, NameLength);
    FExtraField.reset();
    if (ExtraLength > 0) FExtraField = ReadPart(Reader, ExtraLength);
}

void TAbZipFileHeader::CheckSignature() const {
    if (!GetValid()) throw EAbZipInvalid();
}

void TAbZipFileHeader::WriteSharedFields(TRecordWriter& W) const {
    W.U16(FVersionNeededToExtract);
    W.U16(FGeneralPurposeBitFlag);
    W.U16(FCompressionMethod);
    W.U16(FLastModFileTime);
    W.U16(FLastModFileDate);
    W.U32(FCRC32);
    W.I32(FCompressedSize);
    W.I32(FUncompressedSize);
    W.U16(GetNameLength());
    W.U16(GetExtraLength());
}

// ---------------------------------------------------------------- local header

void TAbZipLocalFileHeader::LoadFromStream(TStream& Stream) {
    TRecordReader reader(Stream, kRecordLookAhead);
    Parse(reader);
    reader.Finish();
    CheckSignature();
}

void TAbZipLocalFileHeader::LoadFromReader(TRecordReader& Reader) {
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
}

void TAbZipLocalFileHeader::SaveToStream(TStream& Stream) const {
    TRecordWriter w(kFixedSize + GetNameLength() + GetExtraLength());
    w.U32(FExpectedSignature);
    WriteSharedFields(w);
    w.Bytes(GetFileName());
    w.Bytes(GetExtraField());
    w.WriteTo(Stream);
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
    FVersionMadeBy = c.U16();
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    ReadSharedFields(c, nameLength, extraLength);
    const uint16_t commentLength = c.U16();
    FDiskNumberStart = c.U16();
    FInternalFileAttributes = c.U16();
    FExternalFileAttributes = c.U32();
    FRelativeOffset = c.I32();

    ReadNameAndExtra(Reader, nameLength, extraLength);
    FFileComment.reset();
    if (commentLength > 0) FFileComment = ReadPart(Reader, commentLength);
}

void TAbZipDirectoryFileHeader::SaveToStream(TStream& Stream) const {
    TRecordWriter w(kFixedSize + GetNameLength() + GetExtraLength() + GetCommentLength());
    w.U32(FExpectedSignature);
    w.U16(FVersionMadeBy);
    WriteSharedFields(w);
    w.U16(GetCommentLength());
    w.U16(FDiskNumberStart);
    w.U16(FInternalFileAttributes);
    w.U32(FExternalFileAttributes);
    w.I32(FRelativeOffset);
    w.Bytes(GetFileName());
    w.Bytes(GetExtraField());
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
    FCentralOffset = c.I32();
    const uint16_t commentLength = c.U16();
    // A comment that runs past the end of the stream is cut there, as the
    // peers read it: the archive is whole without it, and a comment is only
    // ever shown.
    const int64_t left = std::max<int64_t>(0, int64_t{Stream.GetSize()} - reader.GetPosition());
    FZipFileComment =
        ReadPart(reader, static_cast<uint16_t>(std::min<int64_t>(commentLength, left)));
    reader.Finish();
    if (!GetValid()) throw EAbZipInvalid();
}

void TAbZipDirectoryFileFooter::SaveToStream(TStream& Stream) const {
    TRecordWriter w(kFixedSize + GetCommentLength());
    w.U32(Ab_ZipEndCentralDirectorySignature);
    w.U16(FThisDisk);
    w.U16(FDirectoryStartDisk);
    w.U16(FEntriesThisDisk);
    w.U16(FEntriesTotal);
    w.U32(FCentralSize);
    w.I32(FCentralOffset);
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

// ---------------------------------------------------------------- data descriptor

void TAbZipDataDescriptor::LoadFromStream(TStream& Stream) {
    const auto readField = [&Stream](auto& Field) {
        uint8_t b[4];
        if (Stream.Read(b, 4) == 4)
            Field = static_cast<std::remove_reference_t<decltype(Field)>>(GetLE32(b));
    };
    readField(FCRC32);
    readField(FCompressedSize);
    readField(FUncompressedSize);
}

void TAbZipDataDescriptor::SaveToStream(TStream& Stream) const {
    TRecordWriter w(kSize);
    w.U32(FCRC32);
    w.I32(FCompressedSize);
    w.I32(FUncompressedSize);
    w.WriteTo(Stream);
}
