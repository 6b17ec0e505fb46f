// The four ZIP records: exact bytes written, positioning after reading,
// failures of short and wrongly signed records, derived properties.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ZipTestSupport.h"
#include "errors/AbExcept.h"
#include "platform/Exceptions.h"
#include "zip/Abziptyp.h"

using kfxziptest::Contents;
using kfxziptest::Hex;
using kfxziptest::Put16;
using kfxziptest::Put32;
using kfxziptest::TBytesStream;

namespace {

// Builds a local header by hand with the same field values the writing test sets, so a loaded
// record can be compared with a saved one. Signature is a parameter so that wrongly signed records
// can be built. The two length fields come from the sizes of Name and Extra, which follow the
// 30-byte fixed part.
std::string LocalHeaderBytes(uint32_t Signature, const std::string& Name,
                             const std::string& Extra) {
    std::string b;
    Put32(b, Signature);
    Put16(b, 20);      // version needed
    Put16(b, 0x0008);  // flag
    Put16(b, 8);       // deflated
    Put16(b, 0x7D1C);  // time
    Put16(b, 0x5A21);  // date
    Put32(b, 0xCAFEBABE);
    Put32(b, 1234);
    Put32(b, 5678);
    Put16(b, static_cast<uint32_t>(Name.size()));
    Put16(b, static_cast<uint32_t>(Extra.size()));
    return b + Name + Extra;
}

// Builds a central header by hand with the field values the central writing test sets. The three
// lengths come from Name, Extra and Comment, which follow the 46-byte fixed part in that order.
std::string CentralHeaderBytes(uint32_t Signature, const std::string& Name,
                               const std::string& Extra, const std::string& Comment) {
    std::string b;
    Put32(b, Signature);
    Put16(b, 0x031E);  // made by
    Put16(b, 20);
    Put16(b, 0x0801);
    Put16(b, 8);
    Put16(b, 0x7D1C);
    Put16(b, 0x5A21);
    Put32(b, 0xCAFEBABE);
    Put32(b, 1234);
    Put32(b, 5678);
    Put16(b, static_cast<uint32_t>(Name.size()));
    Put16(b, static_cast<uint32_t>(Extra.size()));
    Put16(b, static_cast<uint32_t>(Comment.size()));
    Put16(b, 0);  // disk
    Put16(b, 1);  // internal attributes
    Put32(b, 0x81A40020);
    Put32(b, 0x00012345);
    return b + Name + Extra + Comment;
}

// Builds an end record: disk numbers 0, three entries on this disk and in all, a 150-byte central
// directory at offset 1000, then the comment length, with the comment after the 22-byte fixed
// part.
std::string EndRecordBytes(uint32_t Signature, const std::string& Comment) {
    std::string b;
    Put32(b, Signature);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, 3);
    Put16(b, 3);
    Put32(b, 150);
    Put32(b, 1000);
    Put16(b, static_cast<uint32_t>(Comment.size()));
    return b + Comment;
}

}  // namespace

// ---------------------------------------------------------------- writing

TEST(ZipRecords, LocalHeaderWritesItsFieldsInLayoutOrder) {
    TAbZipLocalFileHeader h;
    h.SetVersionNeededToExtract(20);
    h.SetGeneralPurposeBitFlag(0x0008);
    h.SetCompressionMethod(cmDeflated);
    h.SetLastModFileTime(0x7D1C);
    h.SetLastModFileDate(0x5A21);
    h.SetCRC32(0xCAFEBABE);
    h.SetCompressedSize(1234);
    h.SetUncompressedSize(5678);
    h.SetFileName("a.txt");
    h.SetExtraField("XY");
    TMemoryStream out;
    h.SaveToStream(out);
    // Every field is little-endian: 20 becomes 1400, 1234 (0x04D2) becomes d2040000 and 5678
    // (0x162E) becomes 2e160000. The name and extra follow their lengths with no terminator.
    EXPECT_EQ(Hex(Contents(out)),
              "504b0304"  // signature
              "1400"
              "0800"
              "0800"
              "1c7d"
              "215a"
              "bebafeca"
              "d2040000"
              "2e160000"
              "0500"
              "0200"
              "612e747874"
              "5859");
    // The stream is left at its end: the 30-byte fixed part plus five name bytes and two extra
    // bytes.
    EXPECT_EQ(out.GetPosition(), 30 + 5 + 2);
}

TEST(ZipRecords, CentralHeaderWritesItsFieldsInLayoutOrder) {
    TAbZipDirectoryFileHeader h;
    h.SetVersionMadeBy(0x031E);
    h.SetVersionNeededToExtract(20);
    h.SetGeneralPurposeBitFlag(0x0801);
    h.SetCompressionMethod(cmDeflated);
    h.SetLastModFileTime(0x7D1C);
    h.SetLastModFileDate(0x5A21);
    h.SetCRC32(0xCAFEBABE);
    h.SetCompressedSize(1234);
    h.SetUncompressedSize(5678);
    h.SetFileName("n");
    // The extra holds a zero byte. The Bytes setter keeps it, whereas SetExtraField would cut the
    // text there, so the comparison proves both bytes are written.
    h.SetExtraFieldBytes(std::string("E\0", 2));
    h.SetFileCommentBytes("cm");
    h.SetInternalFileAttributes(1);
    h.SetExternalFileAttributes(0x81A40020);
    h.SetRelativeOffset(0x12345);
    TMemoryStream out;
    h.SaveToStream(out);
    EXPECT_EQ(Contents(out), CentralHeaderBytes(Ab_ZipCentralDirectoryFileHeaderSignature, "n",
                                                std::string("E\0", 2), "cm"));
}

TEST(ZipRecords, EndRecordAndDataDescriptorWriteTheirFields) {
    TAbZipDirectoryFileFooter end;
    end.SetEntriesThisDisk(3);
    end.SetEntriesTotal(3);
    end.SetCentralSize(150);
    end.SetCentralOffset(1000);
    end.SetZipFileCommentBytes("hi");
    TMemoryStream out;
    end.SaveToStream(out);
    EXPECT_EQ(Contents(out), EndRecordBytes(Ab_ZipEndCentralDirectorySignature, "hi"));

    // Only the CRC and the two sizes are written, twelve bytes with no signature in front. A size
    // of -1 comes out as its 32-bit two's complement, ffffffff.
    TAbZipDataDescriptor dd;
    dd.SetCRC32(0x11223344);
    dd.SetCompressedSize(5);
    dd.SetUncompressedSize(-1);
    TMemoryStream ddOut;
    dd.SaveToStream(ddOut);
    EXPECT_EQ(Hex(Contents(ddOut)),
              "44332211"
              "05000000"
              "ffffffff");
}

// A failed load still keeps the signature it read and marks the record invalid. SaveToStream
// nevertheless writes the local-header constant, so the output equals the same record built with
// the right signature.
TEST(ZipRecords, LocalHeaderWrittenAfterLoadingAWrongSignatureCarriesTheRightOne) {
    TBytesStream in(LocalHeaderBytes(0x12345678, "abc", ""));
    TAbZipLocalFileHeader h;
    EXPECT_THROW(h.LoadFromStream(in), EAbZipInvalid);
    EXPECT_EQ(h.GetSignature(), 0x12345678u);
    EXPECT_FALSE(h.GetValid());
    TMemoryStream out;
    h.SaveToStream(out);
    EXPECT_EQ(Contents(out), LocalHeaderBytes(Ab_ZipLocalFileHeaderSignature, "abc", ""));
}

// ---------------------------------------------------------------- reading

TEST(ZipRecords, LocalHeaderLoadsNameWithoutExtraAndStopsRightAfterIt) {
    // Data after the record must not be taken by the look-ahead.
    TBytesStream in(LocalHeaderBytes(Ab_ZipLocalFileHeaderSignature, "hello", "") +
                    std::string(5000, 'D'));
    TAbZipLocalFileHeader h;
    h.LoadFromStream(in);
    // 35 is the 30-byte fixed part plus the five name bytes; none of the 5000 trailing bytes may
    // be consumed.
    EXPECT_EQ(in.GetPosition(), 35);
    EXPECT_TRUE(h.HasFileName());
    EXPECT_EQ(h.GetFileName(), "hello");
    EXPECT_EQ(h.GetNameLength(), 5);
    EXPECT_FALSE(h.HasExtraField());
    EXPECT_EQ(h.GetCompressionMethod(), cmDeflated);
    EXPECT_EQ(h.GetCRC32(), 0xCAFEBABEu);
    EXPECT_EQ(h.GetCompressedSize(), 1234);
    EXPECT_EQ(h.GetUncompressedSize(), 5678);
}

// Variable parts of 5000, 60000 and 9000 bytes, each still under the 65535 a length field holds,
// must all come back whole, and the four bytes of tail must stay unread.
TEST(ZipRecords, RecordsLongerThanTheLookAheadLoadWhole) {
    const std::string name(5000, 'n');
    const std::string extra(60000, 'x');
    const std::string comment(9000, 'c');
    TBytesStream in(
        CentralHeaderBytes(Ab_ZipCentralDirectoryFileHeaderSignature, name, extra, comment) +
        "tail");
    TAbZipDirectoryFileHeader h;
    h.LoadFromStream(in);
    EXPECT_EQ(h.GetFileName(), name);
    EXPECT_EQ(h.GetExtraField(), extra);
    EXPECT_EQ(h.GetFileComment(), comment);
    EXPECT_EQ(in.GetPosition(), 46 + 5000 + 60000 + 9000);
}

TEST(ZipRecords, CentralHeaderWithoutCommentWritesBackTheBytesItWasReadFrom) {
    const std::string bytes =
        CentralHeaderBytes(Ab_ZipCentralDirectoryFileHeaderSignature, "dir/file.txt", "EXTRA", "");
    TBytesStream in(bytes);
    TAbZipDirectoryFileHeader h;
    h.LoadFromStream(in);
    EXPECT_FALSE(h.HasFileComment());
    EXPECT_EQ(h.GetVersionMadeBy(), 0x031E);
    EXPECT_EQ(h.GetExternalFileAttributes(), 0x81A40020u);
    EXPECT_EQ(h.GetRelativeOffset(), 0x12345);
    TMemoryStream out;
    h.SaveToStream(out);
    // 63 bytes: the 46-byte fixed part, the 12-byte name and the 5-byte extra. No bytes are added
    // for the absent comment.
    EXPECT_EQ(out.GetSize(), 46 + 12 + 5);
    EXPECT_EQ(Contents(out), bytes);
}

TEST(ZipRecords, EndRecordWithoutCommentStillOwnsAnEmptyComment) {
    TBytesStream in(EndRecordBytes(Ab_ZipEndCentralDirectorySignature, ""));
    TAbZipDirectoryFileFooter end;
    end.LoadFromStream(in);
    // The end record reports a comment even when its length field is zero, unlike the central
    // header above, which reports none.
    EXPECT_TRUE(end.HasZipFileComment());
    EXPECT_EQ(end.GetZipFileComment(), "");
    EXPECT_EQ(end.GetEntriesTotal(), 3);
    EXPECT_EQ(end.GetCentralSize(), 150u);
    EXPECT_EQ(end.GetCentralOffset(), 1000);
    EXPECT_EQ(in.GetPosition(), 22);
}

// A record with a wrong signature is read whole (the stream moves past every
// length it announced) before EAbZipInvalid, and keeps what it read.
TEST(ZipRecords, WrongSignatureIsReportedAfterTheWholeRecord) {
    struct TCase {
        const char* Record;
        std::string Bytes;
        std::function<void(TStream&)> Load;
    };
    // Each record carries a signature that is not its own. The local header's is one more than the
    // local constant, the central header carries the local one, and the end record carries the
    // central one.
    const std::vector<TCase> cases = {
        {"local header", LocalHeaderBytes(0x04034B51, "name", "ex"),
         [](TStream& S) { TAbZipLocalFileHeader().LoadFromStream(S); }},
        {"central header", CentralHeaderBytes(Ab_ZipLocalFileHeaderSignature, "name", "ex", "cmt"),
         [](TStream& S) { TAbZipDirectoryFileHeader().LoadFromStream(S); }},
        {"end record", EndRecordBytes(Ab_ZipCentralDirectoryFileHeaderSignature, "comment"),
         [](TStream& S) { TAbZipDirectoryFileFooter().LoadFromStream(S); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Record);
        TBytesStream in(c.Bytes + "after");
        EXPECT_THROW(c.Load(in), EAbZipInvalid);
        // The position must equal the record's full length: every announced length is skipped, and
        // the five bytes of "after" are not read.
        EXPECT_EQ(in.GetPosition(), static_cast<int32_t>(c.Bytes.size()));
    }
}

// Cut anywhere inside, a record fails with the platform's read error (the end
// record: anywhere inside its fixed part; see the next test for its comment).
TEST(ZipRecords, RecordCutShortFailsWithReadError) {
    struct TCase {
        const char* Record;
        std::string Bytes;
        std::function<void(TStream&)> Load;
    };
    const std::vector<TCase> cases = {
        {"local header", LocalHeaderBytes(Ab_ZipLocalFileHeaderSignature, "name", "ex"),
         [](TStream& S) { TAbZipLocalFileHeader().LoadFromStream(S); }},
        {"central header",
         CentralHeaderBytes(Ab_ZipCentralDirectoryFileHeaderSignature, "name", "ex", "cmt"),
         [](TStream& S) { TAbZipDirectoryFileHeader().LoadFromStream(S); }},
        {"end record", EndRecordBytes(Ab_ZipEndCentralDirectorySignature, "comment").substr(0, 22),
         [](TStream& S) { TAbZipDirectoryFileFooter().LoadFromStream(S); }},
    };
    for (const TCase& c : cases) {
        for (size_t cut = 0; cut < c.Bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(c.Record) + " cut at " + std::to_string(cut));
            TBytesStream in(c.Bytes.substr(0, cut));
            EXPECT_THROW(c.Load(in), EReadError);
        }
    }
}

// An archive comment whose length runs past the end of the stream is read as
// far as the stream goes, as the peers read it; the stream ends up at its end.
TEST(ZipRecords, EndRecordCommentCutByTheEndOfTheStreamIsReadAsFarAsItGoes) {
    const std::string whole = EndRecordBytes(Ab_ZipEndCentralDirectorySignature, "comment");
    // Cuts run from 22, where no comment byte is present, to 29, the whole seven-byte comment; at
    // cut 25 the comment read is "com".
    for (size_t cut = 22; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        TBytesStream in(whole.substr(0, cut));
        TAbZipDirectoryFileFooter end;
        end.LoadFromStream(in);
        EXPECT_EQ(end.GetZipFileComment(), std::string("comment").substr(0, cut - 22));
        EXPECT_TRUE(end.HasZipFileComment());
        EXPECT_EQ(in.GetPosition(), static_cast<int32_t>(cut));
    }
}

// The stream holds six bytes. Four fill the CRC, and the two-byte remainder fills neither size, so
// both keep the values set before the load and no error is raised.
TEST(ZipRecords, DataDescriptorLeavesFieldsAShortStreamCannotFill) {
    std::string bytes;
    Put32(bytes, 0xAABBCCDD);
    bytes += "\x07\x00";  // half of the compressed size
    TBytesStream in(bytes);
    TAbZipDataDescriptor dd;
    dd.SetCompressedSize(77);
    dd.SetUncompressedSize(88);
    dd.LoadFromStream(in);
    EXPECT_EQ(dd.GetCRC32(), 0xAABBCCDDu);
    EXPECT_EQ(dd.GetCompressedSize(), 77);
    EXPECT_EQ(dd.GetUncompressedSize(), 88);
}

// ---------------------------------------------------------------- parts and properties

TEST(ZipRecords, TextSettersStopAtTheFirstZeroByte) {
    TAbZipLocalFileHeader h;
    // SetFileName treats its argument as text and keeps only "ab"; SetFileNameBytes below keeps
    // all five bytes, the zero included.
    h.SetFileName(std::string("ab\0cd", 5));
    EXPECT_EQ(h.GetFileName(), "ab");
    h.SetFileName("");
    EXPECT_TRUE(h.HasFileName());  // an empty text still leaves a name
    EXPECT_EQ(h.GetNameLength(), 0);
    h.SetExtraField(std::string("xy\0z", 4));
    EXPECT_EQ(h.GetExtraField(), "xy");
    // A text that starts with a zero byte leaves no extra field at all, while an empty name still
    // counts as a name.
    h.SetExtraField(std::string("\0z", 2));
    EXPECT_FALSE(h.HasExtraField());
    h.SetFileNameBytes(std::string("ab\0cd", 5));
    EXPECT_EQ(h.GetNameLength(), 5);
}

TEST(ZipRecords, PartsLongerThanALengthFieldAreRefused) {
    TAbZipDirectoryFileHeader h;
    // 65535 is the largest value a 16-bit length field holds, so it is the longest part accepted;
    // one byte more throws.
    EXPECT_NO_THROW(h.SetFileNameBytes(std::string(65535, 'a')));
    EXPECT_THROW(h.SetFileNameBytes(std::string(65536, 'a')), EAbException);
    EXPECT_THROW(h.SetFileCommentBytes(std::string(70000, 'a')), EAbException);
    EXPECT_EQ(h.GetNameLength(), 65535);  // unchanged by the refused name
    TAbZipDirectoryFileFooter end;
    EXPECT_THROW(end.SetZipFileCommentBytes(std::string(65536, 'c')), EAbException);
}

TEST(ZipRecords, DerivedPropertiesFollowMethodAndFlag) {
    struct TCase {
        TAbZipCompressionMethod Method;
        uint16_t Flag;
        TAbZipDeflationOption Deflation;
        TAbZipDictionarySize Dictionary;
        uint8_t Trees;
        bool DataDescriptor;
    };
    // Deflate reads flag values 0, 2, 4 and 6 as normal, maximum, fast and super fast, and bit 3
    // as the data-descriptor flag. Implode maps 0x0002 to an 8K dictionary with two trees and
    // 0x0004 to 4K with three. A stored entry gets no option, dictionary or trees.
    const TCase cases[] = {
        {cmStored, 0x000E, doInvalid, dsInvalid, 0, false},  // bit 3 counts for deflate only
        {cmDeflated, 0x0000, doNormal, dsInvalid, 0, false},
        {cmDeflated, 0x0002, doMaximum, dsInvalid, 0, false},
        {cmDeflated, 0x0004, doFast, dsInvalid, 0, false},
        {cmDeflated, 0x0006, doSuperFast, dsInvalid, 0, false},
        {cmDeflated, 0x0008, doNormal, dsInvalid, 0, true},
        {cmImploded, 0x0002, doInvalid, ds8K, 2, false},
        {cmImploded, 0x0004, doInvalid, ds4K, 3, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.Method)) + " flag " +
                     std::to_string(c.Flag));
        TAbZipLocalFileHeader h;
        h.SetCompressionMethod(c.Method);
        h.SetGeneralPurposeBitFlag(c.Flag);
        EXPECT_EQ(h.GetDeflationOption(), c.Deflation);
        EXPECT_EQ(h.GetDictionarySize(), c.Dictionary);
        EXPECT_EQ(h.GetShannonFanoTreeCount(), c.Trees);
        EXPECT_EQ(h.GetDataDescriptor(), c.DataDescriptor);
    }
}

// The ratio is the percentage saved on the uncompressed size after the 12-byte encryption header
// is taken from the compressed size: (1 - (112 - 12) / 200) * 100 = 50.
TEST(ZipRecords, CompressionRatioLeavesOutTheEncryptionHeader) {
    TAbZipDirectoryFileHeader h;
    h.SetGeneralPurposeBitFlag(kZipFlagEncrypted);
    h.SetCompressedSize(112);
    h.SetUncompressedSize(200);
    EXPECT_TRUE(h.GetEncrypted());
    EXPECT_DOUBLE_EQ(h.GetCompressionRatio(), 50.0);
    // A zero uncompressed size gives 0 rather than dividing by zero.
    h.SetUncompressedSize(0);
    EXPECT_DOUBLE_EQ(h.GetCompressionRatio(), 0.0);
    h.SetGeneralPurposeBitFlag(0);
    h.SetCompressedSize(300);
    h.SetUncompressedSize(200);
    // Without the encryption flag nothing is subtracted, and data that grew give a negative ratio:
    // (1 - 300 / 200) * 100 = -50.
    EXPECT_DOUBLE_EQ(h.GetCompressionRatio(), -50.0);
}

TEST(ZipRecords, MethodIsStoredWithoutItsHighBitAndReadAsTheLowByte) {
    TAbZipLocalFileHeader h;
    // 0x88 loses its high bit and is stored as 0x08, deflated.
    h.SetCompressionMethod(static_cast<TAbZipCompressionMethod>(0x88));
    EXPECT_EQ(h.GetCompressionMethod(), cmDeflated);
    h.SetCompressionMethodField(0x010C);  // a method past the enumeration, high byte set
    EXPECT_EQ(static_cast<int>(h.GetCompressionMethod()), 12);
    TMemoryStream out;
    h.SaveToStream(out);
    // The method field sits at offset 8, after the 4-byte signature, the version and the flag. The
    // whole 16-bit value is written back, 0x010C as 0c01, though the getter reports only the low
    // byte.
    EXPECT_EQ(Hex(Contents(out).substr(8, 2)), "0c01");
}
