// The ZIP entry: its three names, the headers it writes, and the items the
// ZIP archive makes for files on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZipTestSupport.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"
#include "util/AbUtils.h"
#include "zip/Abziptyp.h"

using kfxziptest::Contents;
using kfxziptest::Hex;
using kfxziptest::Put16;
using kfxziptest::Put32;

namespace {

// An Info-ZIP Unicode Path extra field naming Name, for stored bytes Stored.
std::string UnicodePathField(const std::string& Name, const std::string& Stored,
                             uint8_t Version = 1) {
    // Builds the field as a header id, a data size, a version byte, the CRC-32 of the stored name
    // bytes and then the UTF-8 name itself, so its length is always 9 plus the name.
    std::string f;
    Put16(f, kZipUnicodePathExtraId);
    // The data size counts the version byte and the four CRC bytes ahead of the name, so the name
    // "x" gives a size of 6.
    Put16(f, static_cast<uint32_t>(5 + Name.size()));
    f.push_back(static_cast<char>(Version));
    // The CRC is taken over Stored, not Name; a reader uses it to tell whether the field still
    // belongs to the header's own name, which is how the stale-CRC case below is built.
    Put32(f, Crc32Of(Stored.data(), Stored.size()));
    return f + Name;
}

// Writes the 46 fixed bytes of a central directory record, little-endian, followed by the name and
// the extra field; the fixed values after the flag are the ones the load test reads back.
std::string CentralHeader(const std::string& Name, uint16_t Flag, uint16_t VersionMadeBy,
                          const std::string& Extra) {
    std::string b;
    Put32(b, Ab_ZipCentralDirectoryFileHeaderSignature);
    Put16(b, VersionMadeBy);
    // Version needed to extract is 20, which the local header test expects to see copied as
    // "1400".
    Put16(b, 20);
    Put16(b, Flag);
    Put16(b, 0);
    Put16(b, 0x6000);
    Put16(b, 0x5A21);
    Put32(b, 0x12345678);
    Put32(b, 3);
    Put32(b, 3);
    Put16(b, static_cast<uint32_t>(Name.size()));
    Put16(b, static_cast<uint32_t>(Extra.size()));
    // Comment length, disk number start and internal attributes are all zero, so no comment bytes
    // follow Extra.
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, 0);
    Put32(b, 0x20);
    Put32(b, 77);
    // The name starts at offset 46, which is where the local-header test looks for it in a saved
    // central header.
    return b + Name + Extra;
}

// The bytes are read as a central header by the item itself, so every case exercises the same
// parsing the archive uses.
void LoadItem(TAbZipItem& Item, const std::string& Bytes) {
    kfxziptest::TBytesStream s(Bytes);
    Item.LoadFromStream(s);
}

}  // namespace

// ---------------------------------------------------------------- names

TEST(ZipItem, PresentationNameFollowsFlagHostAndUnicodePath) {
    const std::string cp437U = "\x81";     // u with diaeresis in CP437
    const std::string utf8U = "\xC3\xBC";  // the same letter in UTF-8
    const std::string cp437Name = "gr" + cp437U + "n.txt";
    struct TCase {
        const char* Scenario;
        std::string Stored;
        uint16_t Flag;
        uint16_t VersionMadeBy;
        std::string Extra;
        std::string Expected;
    };
    // The host is the high byte of VersionMadeBy: 0x0A14 gives 0x0A, an NTFS host, so the CP437
    // byte 0x81 is presented as the UTF-8 pair C3 BC, while 0x031E gives a Unix host and the bytes
    // pass through as UTF-8.
    const std::vector<TCase> cases = {
        {"DOS host, no flag: CP437", cp437Name, 0, 0x0014, "", "gr" + utf8U + "n.txt"},
        {"NTFS host: CP437", cp437U, 0, 0x0A14, "", utf8U},
        {"OS/2 host: CP437", cp437U, 0, 0x0614, "", utf8U},
        {"VFAT host: CP437", cp437U, 0, 0x0B14, "", utf8U},
        {"bit 11: UTF-8", utf8U + ".txt", kZipFlagUtf8, 0x0014, "", utf8U + ".txt"},
        {"Unix host: UTF-8", utf8U, 0, 0x031E, "", utf8U},
        {"macOS host: UTF-8", utf8U, 0, 0x133F, "", utf8U},
        {"ASCII is ASCII everywhere", "docs/a.txt", 0, 0x0014, "", "docs/a.txt"},
        {"Unicode Path with matching CRC wins", cp437Name, 0, 0x0014,
         UnicodePathField("\xC3\x96l.txt", cp437Name), "\xC3\x96l.txt"},
        {"Unicode Path after another extra block", cp437Name, 0, 0x0014,
         std::string("UT\x05\x00\x01\x02\x03\x04\x05", 9) + UnicodePathField("x", cp437Name), "x"},
        {"Unicode Path with a stale CRC is ignored", cp437Name, 0, 0x0014,
         UnicodePathField("renamed.txt", "other"), "gr" + utf8U + "n.txt"},
        {"Unicode Path of an unknown version is ignored", cp437Name, 0, 0x0014,
         UnicodePathField("v2.txt", cp437Name, 2), "gr" + utf8U + "n.txt"},
        {"Unicode Path cut short is ignored", cp437Name, 0, 0x0014,
         UnicodePathField("cut.txt", cp437Name).substr(0, 12), "gr" + utf8U + "n.txt"},
        {"Unicode Path that is not UTF-8 is ignored", cp437Name, 0, 0x0014,
         UnicodePathField("\xFF\xFE", cp437Name), "gr" + utf8U + "n.txt"},
    };
    // Each case is checked twice, once through the free function and once through a loaded item,
    // so both paths must choose the name the same way.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Scenario);
        EXPECT_EQ(ZipPresentationName(c.Stored, c.Flag, c.VersionMadeBy, c.Extra), c.Expected);
        TAbZipItem item;
        LoadItem(item, CentralHeader(c.Stored, c.Flag, c.VersionMadeBy, c.Extra));
        EXPECT_EQ(item.GetFileName(), c.Expected);
        // The stored name always keeps the raw bytes; only the file and disk names are the
        // presented form.
        EXPECT_EQ(item.GetStoredName(), c.Stored);
        EXPECT_EQ(item.GetDiskName(), c.Expected);
    }
}

TEST(ZipItem, LoadedItemTakesEveryFieldFromItsCentralHeader) {
    TAbZipItem item;
    // The pending action and tag are set first so the checks show that loading overwrites them
    // rather than leaving earlier state behind.
    item.SetPendingAction(aaDelete);
    item.SetIsTagged(true);
    // Flag 0x0009 has bit 0 set, which is what makes GetIsEncrypted report true below; "EX" is a
    // two-byte extra field kept as it is.
    LoadItem(item, CentralHeader("docs/a.txt", 0x0009, 0x0014, "EX"));
    EXPECT_EQ(item.GetFileName(), "docs/a.txt");
    EXPECT_EQ(item.GetDiskName(), "docs/a.txt");
    EXPECT_EQ(item.GetPendingAction(), aaNone);
    EXPECT_FALSE(item.GetIsTagged());
    EXPECT_EQ(item.GetCRC32(), 0x12345678u);
    EXPECT_EQ(item.GetCompressedSize(), 3);
    EXPECT_EQ(item.GetUncompressedSize(), 3);
    EXPECT_EQ(item.GetLastModFileTime(), 0x6000);
    EXPECT_EQ(item.GetLastModFileDate(), 0x5A21);
    EXPECT_EQ(item.GetExternalFileAttributes(), 0x20u);
    EXPECT_EQ(item.GetRelativeOffset(), 77);
    EXPECT_EQ(item.GetExtraField(), "EX");
    EXPECT_TRUE(item.GetIsEncrypted());
    item.SetIsEncrypted(false);  // the flag decides, not the base member
    EXPECT_TRUE(item.GetIsEncrypted());
}

TEST(ZipItem, WrongCentralSignatureFailsTheItem) {
    TAbZipItem item;
    std::string bytes = CentralHeader("a", 0, 0, "");
    // Changing the third signature byte leaves a record the loader no longer accepts as a central
    // header.
    bytes[2] = 3;
    EXPECT_THROW(LoadItem(item, bytes), EAbZipInvalid);
}

// ---------------------------------------------------------------- headers written

TEST(ZipItem, LocalHeaderCarriesTheStoredNameBytesLikeTheCentralHeader) {
    // A CP437 name is presented as UTF-8, but both headers keep the stored
    // byte: with the same flag, every reader then names the entry alike.
    TAbZipItem item;
    // A DOS host with no flag, so the byte 0x81 is read as CP437.
    LoadItem(item, CentralHeader("\x81.txt", 0, 0x0014, ""));
    EXPECT_EQ(item.GetFileName(), "\xC3\xBC.txt");
    TMemoryStream local;
    item.SaveLFHToStream(local);
    TMemoryStream central;
    item.SaveCDHToStream(central);
    // The local header's fixed part is 30 bytes and the central header's is 46, so these offsets
    // land on the first name byte of each.
    EXPECT_EQ(Contents(local).substr(30), "\x81.txt");
    EXPECT_EQ(Contents(central).substr(46), "\x81.txt");
}

TEST(ZipItem, LocalHeaderIsBuiltFromTheItem) {
    TAbZipItem item;
    // Flag 0x0808 has bit 3 and bit 11 set; it is written back unchanged in the local header.
    LoadItem(item, CentralHeader("n.bin", 0x0808, 0x031E, ""));
    // The setters change the item after loading, and the local header must reflect these new
    // values rather than the loaded ones; the version needed still comes from the loaded header.
    item.SetCompressionMethod(cmDeflated);
    item.SetCRC32(0xA1B2C3D4);
    item.SetCompressedSize(10);
    item.SetUncompressedSize(20);
    item.SetLastModFileTime(0x1111);
    item.SetLastModFileDate(0x2222);
    TMemoryStream local;
    item.SaveLFHToStream(local);
    EXPECT_EQ(Hex(Contents(local)),
              "504b0304"
              "1400"  // version needed, from the central header
              "0808"  // flag
              "0800"  // method
              "1111"
              "2222"
              "d4c3b2a1"
              "0a000000"
              "14000000"
              "0500"
              "0000" +
                  Hex("n.bin"));
    // The expected data descriptor is only CRC, compressed size and uncompressed size, twelve
    // bytes with no signature.
    TMemoryStream dd;
    item.SaveDDToStream(dd);
    EXPECT_EQ(Hex(Contents(dd)),
              "d4c3b2a1"
              "0a000000"
              "14000000");
}

TEST(ZipItem, ExtraFieldWithAZeroByteIsCutInTheLocalHeaderOnly) {
    // Nine bytes with a zero byte at index 4.
    const std::string extra("ABCD\0EFGH", 9);
    TAbZipItem item;
    LoadItem(item, CentralHeader("x", 0, 0x031E, extra));
    TMemoryStream central;
    item.SaveCDHToStream(central);
    // The central header is written back byte for byte, zero byte and all.
    EXPECT_EQ(Contents(central), CentralHeader("x", 0, 0x031E, extra));
    TMemoryStream local;
    item.SaveLFHToStream(local);
    // Offset 28 is the local header's extra length, and it reads 4, so the local copy stops at the
    // zero byte; after the one-byte name at offset 30 the extra field starts at 31.
    EXPECT_EQ(Hex(Contents(local).substr(28, 2)), "0400");
    EXPECT_EQ(Contents(local).substr(31), "ABCD");
}

TEST(ZipItem, EmptyNameLeavesTheHeadersWithoutOne) {
    TAbZipItem item;
    LoadItem(item, CentralHeader("old", 0, 0, ""));
    // Clearing the name also clears the header's name flag and length.
    item.SetFileName("");
    EXPECT_FALSE(item.GetCentralHeader().HasFileName());
    EXPECT_EQ(item.GetCentralHeader().GetNameLength(), 0);
    EXPECT_EQ(item.GetFileName(), "");
    TMemoryStream local;
    item.SaveLFHToStream(local);
    // 30 bytes is the fixed local header alone, with no name and no extra field.
    EXPECT_EQ(local.GetSize(), 30);
}

TEST(ZipItem, SettersReachTheCentralHeader) {
    TAbZipItem item;
    item.SetUncompressedSize(99);
    // Three bytes including a zero byte in the middle.
    item.SetExtraField(std::string("a\0b", 3));
    item.SetFileComment("note");
    item.SetRelativeOffset(1234);
    item.SetDiskNumberStart(2);
    item.SetInternalFileAttributes(1);
    item.SetVersionNeededToExtract(20);
    const TAbZipDirectoryFileHeader& h = item.GetCentralHeader();
    EXPECT_EQ(h.GetUncompressedSize(), 99);
    EXPECT_EQ(h.GetExtraLength(), 3);  // whole, zero byte included
    // The item's getter stops at the zero byte even though the header keeps all three bytes.
    EXPECT_EQ(item.GetExtraField(), "a");
    EXPECT_EQ(item.GetFileComment(), "note");
    EXPECT_EQ(h.GetRelativeOffset(), 1234);
    EXPECT_EQ(h.GetDiskNumberStart(), 2);
    EXPECT_EQ(h.GetInternalFileAttributes(), 1);
    EXPECT_EQ(h.GetVersionNeededToExtract(), 20);
    // Setting empty strings clears the header's has-field flags rather than storing empty values.
    item.SetExtraField("");
    item.SetFileComment("");
    EXPECT_FALSE(h.HasExtraField());
    EXPECT_FALSE(h.HasFileComment());
}

TEST(ZipItem, ChangingFlagOrHostRereadsTheName) {
    TAbZipItem item;
    item.SetFileName("\xC3\xBC");
    // A new item has flag 0 and a DOS host, so the two UTF-8 bytes are presented as two CP437
    // characters.
    EXPECT_EQ(item.GetFileName(), "\xE2\x94\x9C\xE2\x95\x9D");  // read as CP437 by a DOS host
    // Each setter makes the item reread its stored bytes, so the presented name follows at once.
    item.SetGeneralPurposeBitFlag(kZipFlagUtf8);
    EXPECT_EQ(item.GetFileName(), "\xC3\xBC");
    item.SetGeneralPurposeBitFlag(0);
    // 0x0314 has host byte 3, a Unix host, so the bytes are read as UTF-8 even without bit 11.
    item.SetVersionMadeBy(0x0314);
    EXPECT_EQ(item.GetFileName(), "\xC3\xBC");
}

// ---------------------------------------------------------------- items for files

class ZipArchiveNames : public ::testing::Test {
protected:
    TMemoryStream Stream;
    // The archive works over an in-memory stream, so these tests never touch a file.
    TAbZipArchive Archive{&Stream, "names.zip"};
};

TEST_F(ZipArchiveNames, FixNameMakesRelativeStoredNames) {
    struct TCase {
        TAbStoreOptions Options;
        const char* FileSpec;
        const char* Expected;
    };
    // With no options, leading slashes are still removed ("//twice" loses both); leading ".."
    // segments go only with soRemoveDots.
    const TCase cases[] = {
        {{soStripDrive, soRemoveDots}, "/data/report.txt", "data/report.txt"},
        {{soStripDrive, soRemoveDots, soStripPath}, "/data/report.txt", "report.txt"},
        {{}, "/top/x.dat", "top/x.dat"},
        {{}, "//twice/x.dat", "twice/x.dat"},
        {{soRemoveDots}, "../../up/x.dat", "up/x.dat"},
        {{}, "../up/x.dat", "../up/x.dat"},
        {{}, "plain.txt", "plain.txt"},
        {{}, "a\\b.txt", "a\\b.txt"},  // a backslash is a character of a Linux name
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.FileSpec);
        Archive.SetStoreOptions(c.Options);
        EXPECT_EQ(Archive.FixName(c.FileSpec), c.Expected);
        // A ZIP stored name never carries a root, whatever the options were.
        EXPECT_TRUE(Archive.GetStoreOptions().Contains(soStripDrive));
    }
}

// CreateItem is protected; the archive subclass here only opens it up.
class TNamingArchive : public TAbZipArchive {
public:
    using TAbZipArchive::CreateItem;
    using TAbZipArchive::TAbZipArchive;
};

// CreateItem returns the base item type, so it is cast to reach the ZIP-specific getters.
TEST(ZipArchiveCreateItem, NewItemIsReadyForCompression) {
    TMemoryStream stream;
    TNamingArchive archive(&stream, "new.zip");
    archive.SetStoreOptions({soStripDrive, soRemoveDots});
    auto created = archive.CreateItem("/data/report.txt");
    auto* item = dynamic_cast<TAbZipItem*>(created.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetStoredName(), "data/report.txt");
    EXPECT_EQ(item->GetFileName(), "data/report.txt");
    // The disk name keeps the full path the item was created from, while the stored and presented
    // names are made relative.
    EXPECT_EQ(item->GetDiskName(), "/data/report.txt");
    EXPECT_EQ(item->GetCompressionMethod(), cmDeflated);
    EXPECT_EQ(item->GetGeneralPurposeBitFlag(), 0);
    EXPECT_EQ(item->GetRelativeOffset(), 0);
    EXPECT_EQ(item->GetCompressedSize(), 0);
    EXPECT_EQ(item->GetUncompressedSize(), 0);
    EXPECT_EQ(item->GetCRC32(), 0u);
    EXPECT_FALSE(item->GetCentralHeader().HasExtraField());
    EXPECT_EQ(item->GetCoder(), nullptr);

    // Store options are read at each CreateItem call, so changing them affects only items created
    // afterwards.
    archive.SetStoreOptions({soStripPath});
    created = archive.CreateItem("/data/report.txt");
    EXPECT_EQ(created->GetFileName(), "report.txt");
}

TEST(ZipArchiveCreateItem, RelativeFileGetsItsFullPathAsDiskName) {
    TMemoryStream stream;
    TNamingArchive archive(&stream, "new.zip");
    const auto item = archive.CreateItem("sub/file.txt");
    EXPECT_EQ(item->GetFileName(), "sub/file.txt");
    // A relative spec is resolved against the current directory to build its disk name.
    EXPECT_EQ(item->GetDiskName(), AbAddBackSlash(GetCurrentDir()) + "sub/file.txt");
}

TEST(ZipArchiveCreateItem, NonAsciiNameIsStoredAsUtf8WithBit11) {
    TMemoryStream stream;
    TNamingArchive archive(&stream, "new.zip");
    // A leading slash plus UTF-8 multibyte names for a folder and a file.
    const std::string name = "/m\xC3\xBCsli/\xE4\xB8\x96.txt";
    auto created = archive.CreateItem(name);
    auto* item = dynamic_cast<TAbZipItem*>(created.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetStoredName(), name.substr(1));
    EXPECT_EQ(item->GetFileName(), name.substr(1));
    // A non-ASCII name sets exactly bit 11 and no other flag bit.
    EXPECT_EQ(item->GetGeneralPurposeBitFlag(), kZipFlagUtf8);
    // Still UTF-8 once compression records a DOS or Unix host.
    item->SetVersionMadeBy(0x0014);
    EXPECT_EQ(item->GetFileName(), name.substr(1));
}

TEST(ZipArchiveMove, RenamedEntryGetsAUtf8NameAndIsFoundByIt) {
    // The entry is stored under a CP437 byte from a DOS host, so before the move it is presented
    // as "old" plus the UTF-8 form of that letter.
    auto zip = kfxziptest::LoadZip(
        kfxziptest::BuildZip({{.Name = "old\x81.txt", .Data = "abc", .VersionMadeBy = 0x0014}}));
    TAbZipArchive& archive = *zip->Archive;
    TAbZipItem* item = archive.GetItem(0);
    // Moving sets a UTF-8 stored name with bit 11 and marks the item as moved.
    archive.Move(item, "new/\xC3\xA4.txt");
    EXPECT_EQ(item->GetStoredName(), "new/\xC3\xA4.txt");
    EXPECT_EQ(item->GetGeneralPurposeBitFlag() & kZipFlagUtf8, kZipFlagUtf8);
    EXPECT_EQ(item->GetFileName(), "new/\xC3\xA4.txt");
    EXPECT_EQ(item->GetPendingAction(), aaMove);
    EXPECT_EQ(archive.FindFile("new/\xC3\xA4.txt"), 0);
    // FindFile matches presented names, and the old name no longer matches any item after the
    // move.
    EXPECT_EQ(archive.FindFile("old\xC3\xBC.txt"), -1);

    archive.Move(item, "plain.txt");  // an ASCII name is stored as it is
    EXPECT_EQ(item->GetStoredName(), "plain.txt");
}
