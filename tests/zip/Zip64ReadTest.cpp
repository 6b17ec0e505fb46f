// Reading the Zip64 extensions from archives assembled byte by byte: the
// extended-information extra field with only the marked values present, in
// their order, in central and local headers; the Zip64 end record and its
// locator; 8-byte sizes in data descriptors; and malformed Zip64 records,
// which must fail cleanly: the whole load for an end record, the entry alone
// for an entry's field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZipTestSupport.h"
#include "entries/AbUnZPrc.h"
#include "errors/AbExcept.h"
#include "platform/Exceptions.h"
#include "zip/Abziptyp.h"

using kfxziptest::OpenZip;
using kfxziptest::Put16;
using kfxziptest::Put32;

namespace {

constexpr uint32_t kMark = 0xFFFFFFFF;

void Put64(std::string& Out, uint64_t V) {
    Put32(Out, static_cast<uint32_t>(V));
    Put32(Out, static_cast<uint32_t>(V >> 32));
}

// One stored entry; each flag marks a classic field of the central header,
// whose value then goes into its Zip64 field.
struct TZip64Entry {
    std::string Name;
    std::string Data;
    bool MarkUncompressed = false;
    bool MarkCompressed = false;
    bool MarkOffset = false;
    bool LocalZip64 = false;  // both local sizes marked, in a local Zip64 field
    // Bytes in place of the central Zip64 field's values (malformed fields).
    std::optional<std::string> CentralField = {};
};

// What the end of the archive says.
struct TZip64End {
    bool MarkCount = true;
    bool MarkSize = true;
    bool MarkOffset = true;
    bool WriteRecord = true;
    std::optional<uint64_t> RecordCount = {};
    std::optional<uint64_t> RecordOffset = {};
    std::optional<uint64_t> LocatorOffset = {};
};

std::string Zip64Field(const std::vector<uint64_t>& Values) {
    std::string f;
    Put16(f, 1);
    Put16(f, static_cast<uint32_t>(8 * Values.size()));
    for (const uint64_t v : Values) Put64(f, v);
    return f;
}

std::string Build(const std::vector<TZip64Entry>& Entries, const TZip64End& End = {}) {
    std::string zip, central;
    for (const auto& e : Entries) {
        const uint32_t crc = kfxtest::ZipCrc32(e.Data);
        const uint64_t offset = zip.size();
        const uint64_t size = e.Data.size();
        const std::string localExtra = e.LocalZip64 ? Zip64Field({size, size}) : "";
        Put32(zip, 0x04034B50);
        Put16(zip, 45);
        Put16(zip, 0);
        Put16(zip, 0);
        Put16(zip, 0);
        Put16(zip, 0x5A21);
        Put32(zip, crc);
        Put32(zip, e.LocalZip64 ? kMark : static_cast<uint32_t>(size));
        Put32(zip, e.LocalZip64 ? kMark : static_cast<uint32_t>(size));
        Put16(zip, static_cast<uint32_t>(e.Name.size()));
        Put16(zip, static_cast<uint32_t>(localExtra.size()));
        zip += e.Name + localExtra + e.Data;

        std::vector<uint64_t> values;
        if (e.MarkUncompressed) values.push_back(size);
        if (e.MarkCompressed) values.push_back(size);
        if (e.MarkOffset) values.push_back(offset);
        std::string extra;
        if (e.CentralField) {
            Put16(extra, 1);
            Put16(extra, static_cast<uint32_t>(e.CentralField->size()));
            extra += *e.CentralField;
        } else if (!values.empty()) {
            extra = Zip64Field(values);
        }
        // Another field behind it, which must survive.
        Put16(extra, 0xCAFE);
        Put16(extra, 2);
        extra += "ok";
        Put32(central, 0x02014B50);
        Put16(central, 0x032D);
        Put16(central, 45);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0x5A21);
        Put32(central, crc);
        Put32(central, e.MarkCompressed ? kMark : static_cast<uint32_t>(size));
        Put32(central, e.MarkUncompressed ? kMark : static_cast<uint32_t>(size));
        Put16(central, static_cast<uint32_t>(e.Name.size()));
        Put16(central, static_cast<uint32_t>(extra.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0100644u << 16);
        Put32(central, e.MarkOffset ? kMark : static_cast<uint32_t>(offset));
        central += e.Name + extra;
    }
    const uint64_t centralOffset = zip.size();
    zip += central;
    const uint64_t recordAt = zip.size();
    if (End.WriteRecord) {
        Put32(zip, 0x06064B50);
        Put64(zip, 44);
        Put16(zip, 0x032D);
        Put16(zip, 45);
        Put32(zip, 0);
        Put32(zip, 0);
        Put64(zip, End.RecordCount.value_or(Entries.size()));
        Put64(zip, End.RecordCount.value_or(Entries.size()));
        Put64(zip, central.size());
        Put64(zip, End.RecordOffset.value_or(centralOffset));
        Put32(zip, 0x07064B50);
        Put32(zip, 0);
        Put64(zip, End.LocatorOffset.value_or(recordAt));
        Put32(zip, 1);
    }
    Put32(zip, 0x06054B50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, End.MarkCount ? 0xFFFF : static_cast<uint32_t>(Entries.size()));
    Put16(zip, End.MarkCount ? 0xFFFF : static_cast<uint32_t>(Entries.size()));
    Put32(zip, End.MarkSize ? kMark : static_cast<uint32_t>(central.size()));
    Put32(zip, End.MarkOffset ? kMark : static_cast<uint32_t>(centralOffset));
    Put16(zip, 0);
    return zip;
}

std::string ExtractText(TAbZipArchive& A, int32_t Index) {
    TMemoryStream out;
    AbUnzipToStream(A, *A.GetItem(Index), &out);
    return std::string(reinterpret_cast<const char*>(out.Memory()),
                       static_cast<size_t>(out.GetSize()));
}

const std::string kFirst = "first entry, stored";
const std::string kSecond = "the second entry's bytes";

}  // namespace

// Every combination of marked central fields reads the values from the Zip64
// field in the note's order (uncompressed, compressed, offset), keeps the other
// extra fields, and extracts; the local header's Zip64 sizes agree.
TEST(Zip64Read, MarkedCentralFieldsComeFromTheZip64FieldInOrder) {
    for (int marks = 0; marks < 8; ++marks) {
        SCOPED_TRACE(marks);
        const bool u = marks & 1, c = marks & 2, o = marks & 4;
        auto zip = OpenZip(Build({{.Name = "a.txt", .Data = kFirst, .LocalZip64 = true},
                                  {.Name = "b.txt",
                                   .Data = kSecond,
                                   .MarkUncompressed = u,
                                   .MarkCompressed = c,
                                   .MarkOffset = o,
                                   .LocalZip64 = (marks & 1) != 0}}));
        zip->Archive->Load();
        ASSERT_EQ(zip->Archive->GetItemCount(), 2);
        TAbZipItem& b = *zip->Archive->GetItem(1);
        EXPECT_EQ(b.GetUncompressedSize(), static_cast<int64_t>(kSecond.size()));
        EXPECT_EQ(b.GetCompressedSize(), static_cast<int64_t>(kSecond.size()));
        EXPECT_EQ(b.GetRelativeOffset(), 30 + 5 + 20 + static_cast<int64_t>(kFirst.size()));
        EXPECT_EQ(b.GetZip64(), marks != 0);
        EXPECT_EQ(b.GetCentralHeader().GetExtraField(), std::string("\xFE\xCA\x02\x00ok", 6));
        EXPECT_EQ(ExtractText(*zip->Archive, 0), kFirst);
        EXPECT_EQ(ExtractText(*zip->Archive, 1), kSecond);
        // The test compares the local header with the central one.
        AbTestZipItem(*zip->Archive, b);
    }
}

// The end record's marked count, size and offset come from the Zip64 end
// record the locator points to; unmarked ones are taken as they are.
TEST(Zip64Read, MarkedEndFieldsComeFromTheZip64EndRecord) {
    const std::vector<TZip64Entry> two = {{.Name = "a.txt", .Data = kFirst},
                                          {.Name = "b.txt", .Data = kSecond}};
    const TZip64End ends[] = {
        {},
        {.MarkCount = false},
        {.MarkSize = false, .MarkOffset = false},
        // A wrong locator: the record is found in front of it all the same.
        {.LocatorOffset = 3},
    };
    for (const auto& end : ends) {
        auto zip = OpenZip(Build(two, end));
        zip->Archive->Load();
        ASSERT_EQ(zip->Archive->GetItemCount(), 2);
        EXPECT_EQ(zip->Archive->GetMissingEntries(), 0);
        EXPECT_EQ(zip->Archive->GetEndRecord().GetEntriesTotal(), 2u);
        EXPECT_EQ(zip->Archive->GetItem(1)->GetFileName(), "b.txt");
    }
}

// A Zip64 end record that claims far more entries than the directory holds
// loads what is there and counts the rest as missing, without a table sized
// from the claim.
TEST(Zip64Read, HugeClaimedCountLoadsWhatIsThere) {
    auto zip = OpenZip(Build({{.Name = "a.txt", .Data = kFirst}}, {.RecordCount = 1ull << 60}));
    zip->Archive->Load();
    EXPECT_EQ(zip->Archive->GetItemCount(), 1);
    EXPECT_GT(zip->Archive->GetMissingEntries(), 0);
}

// Malformed Zip64 end records fail the load with EAbZipInvalid: a marked
// directory offset with no Zip64 end record, and a Zip64 end record whose
// offset is outside the file or past 2^63 - 1. (A malformed Zip64 field of an
// entry fails that entry alone: HostileSizesTest.)
TEST(Zip64Read, MalformedZip64EndRecordsAreRejected) {
    const struct Case {
        const char* What;
        std::vector<TZip64Entry> Entries;
        TZip64End End;
    } cases[] = {
        {"marked offset without a Zip64 end record",
         {{.Name = "a", .Data = "x"}},
         {.WriteRecord = false}},
        {"directory offset outside the file",
         {{.Name = "a", .Data = "x"}},
         {.RecordOffset = 1 << 20}},
        {"directory offset past 2^63 - 1",
         {{.Name = "a", .Data = "x"}},
         {.RecordOffset = 0x8000000000000000ull}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        auto zip = OpenZip(Build(c.Entries, c.End));
        EXPECT_THROW(zip->Archive->Load(), EAbZipInvalid);
    }
}

// The entry-level cases that once refused the whole archive: the archive now
// loads, and the entry with the bad field fails alone, naming it.
TEST(Zip64Read, MalformedZip64FieldsFailTheirEntryAlone) {
    std::string eight;
    Put64(eight, 7);
    std::string huge;
    Put64(huge, 0x8000000000000000ull);
    const struct Case {
        const char* What;
        TZip64Entry Entry;
        const char* Problem;
    } cases[] = {
        {"field shorter than its values",
         {.Name = "a",
          .Data = "x",
          .MarkUncompressed = true,
          .MarkCompressed = true,
          .CentralField = eight},
         "the Zip64 extra field has no compressed size"},
        {"empty field",
         {.Name = "a", .Data = "x", .MarkOffset = true, .CentralField = ""},
         "the Zip64 extra field has no local header offset"},
        {"size past 2^63 - 1",
         {.Name = "a", .Data = "x", .MarkUncompressed = true, .CentralField = huge},
         "the Zip64 extra field's uncompressed size, 9223372036854775808, passes 2^63 - 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        auto zip = OpenZip(Build({c.Entry, {.Name = "b.txt", .Data = kSecond}}));
        zip->Archive->Load();
        ASSERT_EQ(zip->Archive->GetItemCount(), 2);
        EXPECT_EQ(zip->Archive->GetItem(0)->GetZip64Problem(), c.Problem);
        EXPECT_THROW(ExtractText(*zip->Archive, 0), EAbZipInvalid);
        EXPECT_EQ(ExtractText(*zip->Archive, 1), kSecond);
    }
}

// A data descriptor behind an entry in the Zip64 form has 8-byte sizes.
TEST(Zip64Read, DataDescriptorOfAZip64EntryHasEightByteSizes) {
    std::string bytes;
    Put32(bytes, 0x12345678);
    Put64(bytes, 0x100000002ull);
    Put64(bytes, 0x300000004ull);
    kfxziptest::TBytesStream in(bytes);
    TAbZipDataDescriptor d;
    d.SetZip64(true);
    d.LoadFromStream(in);
    EXPECT_EQ(d.GetCRC32(), 0x12345678u);
    EXPECT_EQ(d.GetCompressedSize(), 0x100000002);
    EXPECT_EQ(d.GetUncompressedSize(), 0x300000004);
    EXPECT_EQ(in.GetPosition(), 20);

    TMemoryStream out;
    d.SaveToStream(out);
    EXPECT_EQ(kfxziptest::Contents(out), bytes);
    d.SetZip64(false);
    d.SetCompressedSize(9);
    d.SetUncompressedSize(10);
    out.SetSize(0);
    d.SaveToStream(out);
    EXPECT_EQ(out.GetSize(), 12);
}

// Headers with sizes or an offset past 4 GiB write the Zip64 field with only
// those values marked, and read back the same.
TEST(Zip64Read, HeadersPastFourGiBWriteOnlyTheValuesThatNeedIt) {
    TAbZipDirectoryFileHeader h;
    h.SetFileName("big");
    h.SetVersionNeededToExtract(20);
    h.SetUncompressedSize(0x140000000);
    h.SetCompressedSize(0x1000);
    h.SetRelativeOffset(0x200000000);
    h.SetExtraFieldBytes(std::string("\xFE\xCA\x02\x00ok", 6));
    TMemoryStream s;
    h.SaveToStream(s);
    const std::string bytes = kfxziptest::Contents(s);
    std::string field = Zip64Field({0x140000000, 0x200000000});
    EXPECT_EQ(bytes.substr(46 + 3, field.size()), field);
    EXPECT_EQ(bytes.substr(6, 2), std::string("\x2D\x00", 2)) << "version needed 4.5";
    s.SetPosition(0);
    TAbZipDirectoryFileHeader back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.GetUncompressedSize(), 0x140000000);
    EXPECT_EQ(back.GetCompressedSize(), 0x1000);
    EXPECT_EQ(back.GetRelativeOffset(), 0x200000000);
    EXPECT_EQ(back.GetExtraField(), std::string("\xFE\xCA\x02\x00ok", 6));

    TAbZipLocalFileHeader local;
    local.SetFileName("big");
    local.SetUncompressedSize(0x140000000);
    local.SetCompressedSize(0x1000);
    TMemoryStream ls;
    local.SaveToStream(ls);
    EXPECT_EQ(kfxziptest::Contents(ls).substr(30 + 3), Zip64Field({0x140000000, 0x1000}))
        << "a local header carries both sizes";
    EXPECT_EQ(ls.GetSize(), local.GetSavedSize());
}
