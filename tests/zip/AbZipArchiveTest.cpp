// Loading ZIP archives: finding the end record, stubs and prefixes, spanned
// sets, progress and abort, bad input of every kind, and the worker hooks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZipTestSupport.h"
#include "errors/AbExcept.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"
#include "zip/Abziptyp.h"

using kfxziptest::BuildZip;
using kfxziptest::EndRecordOnly;
using kfxziptest::LoadZip;
using kfxziptest::OpenZip;
using kfxziptest::Put16;
using kfxziptest::Put32;
using kfxziptest::TEndSpec;
using kfxziptest::TEntrySpec;

namespace {

// Three entries that fix the offsets the tests check. The local header is 30 bytes, "a.txt" is 5
// and "alpha" is 5, so "dir/" starts at 40. Its header and 4-byte name bring "dir/b.txt" to 30 + 5
// + 5 + 30 + 4 = 74. The 0x10 attribute and the entry comment come back through the loaded items.
const std::vector<TEntrySpec> kThree = {
    {.Name = "a.txt", .Data = "alpha"},
    {.Name = "dir/", .ExternalAttributes = 0x10},
    {.Name = "dir/b.txt", .Data = "bravo!", .Comment = "second file"},
};

// Returns a copy of Bytes with the four bytes at At replaced by what Put32 writes for V; the
// caller's string is left alone. At must lie inside Bytes or replace throws std::out_of_range, and
// fewer than four bytes left at At would change the length.
std::string Patch32(std::string Bytes, size_t At, uint32_t V) {
    std::string le;
    Put32(le, V);
    return Bytes.replace(At, 4, le);
}

// Same as Patch32 for a two-byte field, used for the end record's counts and disk number and for
// the central header's length fields.
std::string Patch16(std::string Bytes, size_t At, uint32_t V) {
    std::string le;
    Put16(le, V);
    return Bytes.replace(At, 2, le);
}

// Offsets of the end record's fields in an archive without comment.
size_t EndAt(const std::string& Zip) { return Zip.size() - 22; }

// The four ways a load can end that the tests tell apart. Spanning is the refusal raised as a
// plain Exception, not as one of the archive's own exception types.
enum class TOutcome { Loads, ZipInvalid, ReadError, Spanning };

// Loads Bytes and tells how it went; any other exception fails the test.
TOutcome TryLoad(const std::string& Bytes, int32_t* Items = nullptr) {
    // OpenZip wraps the bytes in a stream and an archive that is not yet loaded, so Load runs here
    // where its exception can be sorted.
    auto zip = OpenZip(Bytes);
    try {
        zip->Archive->Load();
    } catch (const EAbZipInvalid&) {
        // The two expected failures are caught by their own types before the general archive
        // exception below.
        return TOutcome::ZipInvalid;
    } catch (const EReadError&) {
        return TOutcome::ReadError;
    } catch (const EAbException& e) {
        // Any other archive exception is unexpected: the test is failed, and ZipInvalid is still
        // returned so the caller's comparison reports as well.
        ADD_FAILURE() << "unexpected " << e.what();
        return TOutcome::ZipInvalid;
    } catch (const Exception& e) {
        // Only the spanning refusal is expected to arrive as a bare Exception; its text is checked
        // so another Exception shows up as a mismatch.
        EXPECT_STREQ(e.what(), SSpanningNotImplemented);
        return TOutcome::Spanning;
    }
    // Items is written only after a successful load; on failure the caller's value stays, for
    // example the -1 set in the bad-input test.
    if (Items != nullptr) *Items = zip->Archive->GetItemCount();
    return TOutcome::Loads;
}

// Gives each outcome a name so EXPECT_STREQ prints readable names, not enum numbers, when outcomes
// differ.
const char* Name(TOutcome O) {
    switch (O) {
        case TOutcome::Loads:
            return "loads";
        case TOutcome::ZipInvalid:
            return "EAbZipInvalid";
        case TOutcome::ReadError:
            return "EReadError";
        case TOutcome::Spanning:
            return "spanning refused";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

}  // namespace

// ---------------------------------------------------------------- construction

TEST(ZipArchive, FileConstructorSetsTheDefaultsForNewEntries) {
    // A fresh temporary directory, so fmCreate below makes a new, empty file.
    kfxtest::TempDir dir;
    TAbZipArchive archive(dir / "new.zip", fmCreate);
    EXPECT_EQ(archive.GetCompressionMethodToUse(), smBestMethod);
    EXPECT_EQ(archive.GetDeflationOption(), doNormal);
    EXPECT_TRUE(archive.GetStoreOptions().Contains(soStripDrive));
    EXPECT_EQ(archive.GetPasswordRetries(), 3);
    EXPECT_EQ(archive.GetScratchDirectory(), "");
    EXPECT_FALSE(archive.GetHasStub());
    EXPECT_EQ(archive.GetStubLength(), 0);
    // Loading the empty file just created gives an idle archive with no items, not an error.
    archive.Load();  // the new, empty file
    EXPECT_EQ(archive.GetItemCount(), 0);
    EXPECT_EQ(archive.GetStatus(), asIdle);
}

// Built on a caller's stream, the archive leaves method, deflation and store options at their zero
// values; only the password retries match the file constructor's 3.
TEST(ZipArchive, StreamConstructorLeavesSettingsAtZero) {
    TMemoryStream stream;
    TAbZipArchive archive(&stream, "mem.zip");
    EXPECT_EQ(archive.GetCompressionMethodToUse(), smStored);
    EXPECT_EQ(archive.GetDeflationOption(), doInvalid);
    EXPECT_EQ(archive.GetStoreOptions().Bits(), 0);
    EXPECT_EQ(archive.GetPasswordRetries(), 3);
}

// ---------------------------------------------------------------- the end record

TEST(ZipArchive, FindCDTailSearchesAsFarAsTheLongestCommentInOverlappingWindows) {
    // Size is the length of a stream of 'x' bytes, SignaturesAt where the end-record signature is
    // written, and Expected the offset FindCDTail should return, or -1.
    struct TCase {
        const char* Scenario;
        size_t Size;
        std::vector<size_t> SignaturesAt;
        int32_t Expected;
    };
    // An end record is 22 bytes, so with a 65,535-byte comment it starts 65,557 bytes before the
    // end. The search reaches 19 bytes farther, to 65,576, and a signature at 65,577 is not found.
    const std::vector<TCase> cases = {
        {"40 bytes, signature at 18: the first window", 40, {18}, 18},
        {"signature at the very start of a 40-byte stream", 40, {0}, 0},
        {"last four bytes", 100, {96}, 96},
        {"across the border of the first two windows", 200, {170}, 170},
        {"nearer the end wins", 500, {100, 400}, 400},
        {"earliest in its window wins", 500, {476, 480}, 476},
        {"2100 bytes before the end (a comment of about 2 KB)", 3000, {3000 - 2100}, 3000 - 2100},
        {"the record of a 65,535-byte comment", 70000, {70000 - 65557}, 70000 - 65557},
        {"65,576 bytes before the end: the farthest window", 70000, {70000 - 65576}, 70000 - 65576},
        {"65,577 bytes before the end: out of reach", 70000, {70000 - 65577}, -1},
        {"no signature", 70000, {}, -1},
        {"empty stream", 0, {}, -1},
        {"three bytes", 3, {}, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Scenario);
        // Filler of 'x' holds no signature, so only the patched offsets can match.
        std::string bytes(c.Size, 'x');
        for (size_t at : c.SignaturesAt)
            bytes = Patch32(bytes, at, Ab_ZipEndCentralDirectorySignature);
        auto zip = OpenZip(bytes);
        // FindCDTail gives the signature's offset and, when one is found, leaves the stream
        // standing on it.
        EXPECT_EQ(zip->Archive->FindCDTail(), c.Expected);
        if (c.Expected >= 0) {
            EXPECT_EQ(zip->Stream.GetPosition(), c.Expected);
        }
    }
}

TEST(ZipArchive, ArchiveCommentsUpToTheLongestLoad) {
    // 65,535 is the largest comment the end record's 16-bit length field can state.
    for (const size_t length : {2000u, 2100u, 65535u}) {
        auto zip = LoadZip(BuildZip(kThree, {.Comment = std::string(length, 'c')}));
        EXPECT_EQ(zip->Archive->GetItemCount(), 3);
        EXPECT_EQ(zip->Archive->GetZipFileComment(), std::string(length, 'c'));
    }
}

// 66,000 bytes behind the end record is beyond the 65,576-byte reach.
TEST(ZipArchive, EndRecordTooFarFromTheEndMakesTheArchiveInvalid) {
    // More bytes behind the end record than the longest comment explains.
    auto zip = OpenZip(BuildZip(kThree, {}) + std::string(66000, 'x'));
    // The failed load leaves the archive invalid, and CheckValid then refuses it with a different
    // exception type.
    EXPECT_THROW(zip->Archive->Load(), EAbZipInvalid);
    EXPECT_EQ(zip->Archive->GetStatus(), asInvalid);
    EXPECT_THROW(zip->Archive->CheckValid(), EAbNoArchive);
}

// ---------------------------------------------------------------- loading

TEST(ZipArchive, LoadsEveryCentralHeaderIntoAnItem) {
    // LoadZip opens and loads in one step, unlike OpenZip.
    auto zip = LoadZip(BuildZip(kThree, {.Comment = "the comment"}));
    TAbZipArchive& a = *zip->Archive;
    ASSERT_EQ(a.GetItemCount(), 3);
    EXPECT_EQ(a.GetItem(0)->GetFileName(), "a.txt");
    EXPECT_EQ(a.GetItem(1)->GetExternalFileAttributes(), 0x10u);
    EXPECT_EQ(a.GetItem(2)->GetFileComment(), "second file");
    EXPECT_EQ(a.GetItem(2)->GetUncompressedSize(), 6);
    // The third entry's local header is at 74, as traced in kThree.
    EXPECT_EQ(a.GetItem(2)->GetRelativeOffset(), 30 + 5 + 5 + 30 + 4);
    // FindFile matches names without regard to case: "DIR/B.TXT" finds index 2.
    EXPECT_EQ(a.FindFile("DIR/B.TXT"), 2);
    EXPECT_EQ(a.GetZipFileComment(), "the comment");
    EXPECT_EQ(a.GetEndRecord().GetEntriesTotal(), 3);
    EXPECT_EQ(a.GetLoadedDisk(), 0);
    EXPECT_FALSE(a.GetModified());
    // The position checked next is the file size less the 22-byte end record and the 11 bytes of
    // "the comment", that is, the start of the end record.
    EXPECT_EQ(a.GetStatus(), asIdle);
    // The stream stands at the end record, after the last central header.
    EXPECT_EQ(zip->Stream.GetPosition(), zip->Stream.GetSize() - 22 - 11);
}

TEST(ZipArchive, LoadingAgainReadsTheArchiveAfresh) {
    // A second Load replaces the items instead of adding to them: the count stays 3, not 6.
    auto zip = LoadZip(BuildZip(kThree, {.Comment = "first"}));
    zip->Archive->Load();
    EXPECT_EQ(zip->Archive->GetItemCount(), 3);
    EXPECT_EQ(zip->Archive->FindFile("dir/b.txt"), 2);
    EXPECT_EQ(zip->Archive->GetZipFileComment(), "first");
}

TEST(ZipArchive, ZeroByteFileLoadsAsAnEmptyArchive) {
    int events = 0;
    auto zip = OpenZip("");
    // An empty stream loads without reading any entry, so no progress is reported.
    zip->Archive->OnArchiveProgress = [&](TObject*, uint8_t, bool&) { ++events; };
    zip->Archive->Load();
    EXPECT_EQ(zip->Archive->GetItemCount(), 0);
    EXPECT_EQ(zip->Archive->GetStatus(), asIdle);
    EXPECT_EQ(events, 0);
}

// An empty file is a new archive only where it is to be written: opened to be
// read (to extract or list), it is no ZIP archive, and the caller hears so.
TEST(ZipArchive, ZeroByteFileIsAnArchiveOnlyWhenOpenedForWriting) {
    // Mode holds the open flags handed to the file constructor; Loads says whether an empty file
    // under that mode is taken as a new archive.
    struct TCase {
        const char* Scenario;
        uint16_t Mode;
        bool Loads;
    };
    const TCase cases[] = {
        {"read-only", fmOpenRead | fmShareDenyNone, false},
        {"read-only, deny write", fmOpenRead | fmShareDenyWrite, false},
        {"read-write", fmOpenReadWrite | fmShareDenyWrite, true},
        {"created", fmCreate, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Scenario);
        // Each case gets its own directory and empty file, so no case sees another's file.
        kfxtest::TempDir dir;
        kfxtest::WriteFileText(dir / "empty.zip", "");
        TAbZipArchive archive(dir / "empty.zip", c.Mode);
        if (c.Loads) {
            archive.Load();
            EXPECT_EQ(archive.GetItemCount(), 0);
            EXPECT_EQ(archive.GetStatus(), asIdle);
        } else {
            EXPECT_THROW(archive.Load(), EAbZipInvalid);
            EXPECT_EQ(archive.GetStatus(), asInvalid);
        }
    }
}

// The format's own empty archive (what deleting the last entry leaves behind)
// is not taken for a disk of a spanned set.
TEST(ZipArchive, EndRecordAloneLoadsAsAnEmptyArchive) {
    // The lone end record loads with and without a comment; the comment is read back as written.
    for (const std::string& comment : {std::string(), std::string("empty but commented")}) {
        SCOPED_TRACE(comment);
        auto zip = LoadZip(EndRecordOnly(comment));
        EXPECT_EQ(zip->Archive->GetItemCount(), 0);
        EXPECT_EQ(zip->Archive->GetZipFileComment(), comment);
        EXPECT_EQ(zip->Archive->GetStatus(), asIdle);
    }
}

TEST(ZipArchive, FilesThatBeginLikeADiskOfASpannedSetAreRefused) {
    // The bytes from the first central header on: a file that starts with the central directory.
    const std::string central =
        BuildZip(kThree).substr(static_cast<size_t>(BuildZip(kThree).find("PK\x01\x02")));
    struct TCase {
        const char* Scenario;
        std::string Bytes;
    };
    // In the standard end record, offset 10 holds the total entry count and offset 4 the disk
    // number. The last two cases make a lone end record claim 3 entries or sit on disk 1.
    const std::vector<TCase> cases = {
        {"spanning marker", "PK\x07\x08" + BuildZip(kThree)},
        {"central directory first", central},
        {"end record that claims entries", Patch16(EndRecordOnly(), 10, 3)},
        {"end record of another disk", Patch16(EndRecordOnly(), 4, 1)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Scenario);
        auto zip = OpenZip(c.Bytes);
        // The refusal must be a plain Exception with the spanning text; loading, or any archive
        // exception, fails the case.
        try {
            zip->Archive->Load();
            ADD_FAILURE() << "loaded";
        } catch (const EAbException&) {
            ADD_FAILURE() << "not the general exception";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), SSpanningNotImplemented);
        }
        // Unlike an invalid archive, a refused spanned disk leaves the status idle.
        EXPECT_EQ(zip->Archive->GetStatus(), asIdle);
    }
}

TEST(ZipArchive, ArchiveThatBeginsWithPK00Loads) {
    // Four bytes of prefix move the first local header to offset 4; without the "MZ" start they
    // are not counted as a stub.
    std::string zip = BuildZip(kThree, {.Prefix = "PK00"});
    auto loaded = LoadZip(zip);
    EXPECT_EQ(loaded->Archive->GetItemCount(), 3);
    EXPECT_EQ(loaded->Archive->GetItem(0)->GetRelativeOffset(), 4);
    EXPECT_FALSE(loaded->Archive->GetHasStub());
}

TEST(ZipArchive, SelfExtractingArchiveLoadsWithItsStubLength) {
    // A stub of 12,288 bytes starting with "MZ"; its length is taken from where the first entry
    // begins.
    const std::string stub = "MZ" + std::string(12288 - 2, '\x90');
    auto zip = LoadZip(BuildZip(kThree, {.Prefix = stub}));
    EXPECT_TRUE(zip->Archive->GetHasStub());
    EXPECT_EQ(zip->Archive->GetStubLength(), 12288);
    EXPECT_EQ(zip->Archive->GetItem(0)->GetRelativeOffset(), 12288);
}

TEST(ZipArchive, StubWithoutEntriesEndsWhereTheDirectoryBegins) {
    // "MZ" plus 998 bytes makes a 1,000-byte stub; with no entry, the stub length comes from the
    // directory offset of 1,000.
    const std::string stub = "MZ" + std::string(998, '\x90');
    auto zip = LoadZip(BuildZip({}, {.CentralOffset = 1000, .Prefix = stub}));
    EXPECT_TRUE(zip->Archive->GetHasStub());
    EXPECT_EQ(zip->Archive->GetStubLength(), 1000);
}

// Bytes put in front of a finished archive (a stub added with cat, junk)
// shift everything while the offsets stay as written: the directory is found
// CentralSize bytes before the end record and every offset moves with it.
TEST(ZipArchive, PrefixTheOffsetsDoNotCountIsAccountedFor) {
    const std::string plain = BuildZip(kThree);
    // A 1,024-byte prefix of junk and a 512-byte one starting with "MZ".
    for (const std::string& prefix : {std::string(1024, 'j'), "MZ" + std::string(510, 'z')}) {
        SCOPED_TRACE(prefix.size());
        auto zip = LoadZip(prefix + plain);
        TAbZipArchive& a = *zip->Archive;
        ASSERT_EQ(a.GetItemCount(), 3);
        // Every offset is moved by the prefix length: 1,024 or 512 for the first entry, and that
        // plus 74 for the third.
        EXPECT_EQ(a.GetItem(0)->GetRelativeOffset(), static_cast<int32_t>(prefix.size()));
        EXPECT_EQ(a.GetItem(2)->GetRelativeOffset(),
                  static_cast<int32_t>(prefix.size()) + 30 + 5 + 5 + 30 + 4);
        // Only the prefix starting with "MZ" counts as a stub; the junk prefix leaves the stub
        // length 0.
        EXPECT_EQ(a.GetStubLength(), prefix[0] == 'M' ? static_cast<int32_t>(prefix.size()) : 0);
        // Adjusting the offsets while loading does not mark the archive modified.
        EXPECT_FALSE(a.GetModified());
    }
    // An empty archive behind a prefix.
    auto empty = LoadZip(std::string(100, 'j') + EndRecordOnly());
    // The prefix is found even with no central headers to anchor it: 100 bytes in front of a lone
    // end record still load as empty.
    EXPECT_EQ(empty->Archive->GetItemCount(), 0);
}

// A Zip64 end record of RecordSize bytes after its first 12 and its locator,
// for an archive whose values all fit 32 bits.
std::string Zip64Trailer(uint32_t RecordAt, uint32_t CentralSize, uint32_t CentralOffset,
                         uint32_t RecordSize = 44) {
    // A 56-byte record (12 bytes plus a 44-byte body) followed by a 20-byte locator. The entry
    // counts are fixed at 3 to match kThree.
    std::string r;
    Put32(r, 0x06064B50);
    // The declared size is written as given while the body stays 44 bytes, so any other value no
    // longer ends where the locator begins.
    Put32(r, RecordSize);
    Put32(r, 0);
    Put16(r, 0x031E);
    Put16(r, 45);
    Put32(r, 0);  // this disk
    Put32(r, 0);  // directory's disk
    // Entries on this disk and in total, each as a 64-bit value written low half first.
    for (int i = 0; i < 2; ++i) {
        Put32(r, 3);  // entries
        Put32(r, 0);
    }
    // Directory size and offset, each as a 64-bit value with a zero high half.
    Put32(r, CentralSize);
    Put32(r, 0);
    Put32(r, CentralOffset);
    Put32(r, 0);
    // The locator: its signature, the disk holding the Zip64 record, the record's offset as
    // RecordAt (64 bits), then the total of disks.
    Put32(r, 0x07064B50);
    Put32(r, 0);
    Put32(r, RecordAt);
    Put32(r, 0);
    Put32(r, 1);
    return r;
}

// Streaming writers put a Zip64 end record and locator in front of the end
// record even when no value needs them; the directory ends where they begin.
TEST(ZipArchive, Zip64EndRecordInFrontOfTheEndRecordIsSteppedOver) {
    const std::string plain = BuildZip(kThree);
    // Offset of the first central header, which is the directory offset the Zip64 record repeats.
    const auto central = static_cast<uint32_t>(plain.find("PK\x01\x02"));
    // The inserted trailer sits where the plain archive's end record was, so its record begins at
    // that offset.
    const auto recordAt = static_cast<uint32_t>(EndAt(plain));
    // The directory runs from the first central header up to the end record, so this is its byte
    // count.
    const uint32_t size = recordAt - central;
    struct TCase {
        const char* Scenario;
        std::string Bytes;
        TOutcome Expected;
        int32_t FirstOffset;
    };
    // The third case states RecordAt as 7, yet the record still loads, because a 44-byte record
    // ends right at the locator. The fourth declares 40 bytes, which ends short of the locator,
    // and is invalid.
    const std::vector<TCase> cases = {
        {"as written",
         BuildZip(kThree, {.BetweenCentralAndEnd = Zip64Trailer(recordAt, size, central)}),
         TOutcome::Loads, 0},
        {"behind a prefix the offsets do not count",
         "junk" + BuildZip(kThree, {.BetweenCentralAndEnd = Zip64Trailer(recordAt, size, central)}),
         TOutcome::Loads, 4},
        {"locator pointing elsewhere, record of the usual size",
         BuildZip(kThree, {.BetweenCentralAndEnd = Zip64Trailer(7, size, central)}),
         TOutcome::Loads, 0},
        {"record whose size does not end at the locator",
         BuildZip(kThree, {.BetweenCentralAndEnd = Zip64Trailer(recordAt, size, central, 40)}),
         TOutcome::ZipInvalid, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Scenario);
        // TryLoad only names the outcome; a second load below gives an archive whose items can be
        // checked.
        EXPECT_STREQ(Name(TryLoad(c.Bytes)), Name(c.Expected));
        if (c.Expected == TOutcome::Loads) {
            auto zip = LoadZip(c.Bytes);
            ASSERT_EQ(zip->Archive->GetItemCount(), 3);
            EXPECT_EQ(zip->Archive->GetItem(0)->GetRelativeOffset(), c.FirstOffset);
        }
    }
}

// ---------------------------------------------------------------- progress

TEST(ZipArchive, ProgressRisesPerEntryThenRepeats100) {
    // Three entries give one report per entry and a final 100: 1 × 100 / 3 = 33, 2 × 100 / 3 = 66,
    // 3 × 100 / 3 = 100, then 100 again.
    auto zip = OpenZip(BuildZip(kThree));
    std::vector<int> seen;
    zip->Archive->OnArchiveProgress = [&](TObject* Sender, uint8_t Progress, bool& Abort) {
        // Every report comes from the archive itself, with Abort starting false.
        EXPECT_EQ(Sender, zip->Archive.get());
        EXPECT_FALSE(Abort);
        seen.push_back(Progress);
    };
    zip->Archive->Load();
    EXPECT_EQ(seen, (std::vector<int>{33, 66, 100, 100}));
}

// The end record's count only scales the figure; a count of 0 or one below the
// entries found gives 100, never a division by zero or a figure past 100.
TEST(ZipArchive, ProgressStaysWithin100WhenTheEntryCountIsWrong) {
    struct TCase {
        uint16_t Claimed;
        std::vector<int> Expected;
    };
    // With 2 claimed: 1 × 100 / 2 = 50, then 100 for the second and for the third. With 6: 16, 33
    // and 50, the fractions cut down, then the final 100. With 0, every report is 100.
    const TCase cases[] = {
        {0, {100, 100, 100, 100}},
        {2, {50, 100, 100, 100}},
        {6, {16, 33, 50, 100}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Claimed);
        auto zip = OpenZip(BuildZip(kThree, {.EntriesTotal = c.Claimed}));
        std::vector<int> seen;
        zip->Archive->OnArchiveProgress = [&](TObject*, uint8_t P, bool&) { seen.push_back(P); };
        zip->Archive->Load();
        EXPECT_EQ(seen, c.Expected);
        EXPECT_EQ(zip->Archive->GetItemCount(), 3);
    }
}

// Aborting at the first report stops the load after one item has been read.
TEST(ZipArchive, AbortAtTheFirstReportLeavesAnInvalidArchiveWithOneItem) {
    auto zip = OpenZip(BuildZip(kThree));
    int loadEvents = 0;
    zip->Archive->OnArchiveProgress = [](TObject*, uint8_t, bool& Abort) { Abort = true; };
    zip->Archive->OnLoad = [&](TObject*) { ++loadEvents; };
    // The abort is thrown as EAbUserAbort, the archive is left invalid with its one item, and
    // OnLoad has still been called once.
    EXPECT_THROW(zip->Archive->Load(), EAbUserAbort);
    EXPECT_EQ(zip->Archive->GetStatus(), asInvalid);
    EXPECT_EQ(zip->Archive->GetItemCount(), 1);
    EXPECT_EQ(loadEvents, 1);
}

TEST(ZipArchive, AbortAtTheFinalReportIsIgnored) {
    auto zip = OpenZip(BuildZip(kThree));
    int reports = 0;
    zip->Archive->OnArchiveProgress = [&](TObject*, uint8_t, bool& Abort) {
        // Abort is set only on the fourth report, the final 100, which comes after every entry is
        // read.
        Abort = ++reports == 4;
    };
    zip->Archive->Load();
    EXPECT_EQ(zip->Archive->GetStatus(), asIdle);
}

// ---------------------------------------------------------------- bad input

// Every malformed archive ends in one of the expected failures: quickly, with
// no read outside the data and no allocation sized by a claimed count.
TEST(ZipArchiveBadInput, EachMalformedArchiveFailsAsExpected) {
    const std::string good = BuildZip(kThree);
    const size_t end = EndAt(good);
    const size_t central = good.find("PK\x01\x02");
    // Searching from four bytes past the first central header finds the second.
    const size_t secondCentral = good.find("PK\x01\x02", central + 4);
    // The last central header is the one for "dir/b.txt", whose 11-byte comment "second file" sits
    // just before the end record.
    const size_t lastCentral = good.rfind("PK\x01\x02");
    // A 200-byte archive whose end record claims 65,535 entries.
    const std::string small = BuildZip({{.Name = "x", .Data = std::string(80, 'x')}});
    struct TCase {
        const char* Scenario;
        std::string Bytes;
        TOutcome Expected;
        int32_t Items;  // when it loads
    };
    // End-record offsets follow the standard layout: 8 and 10 are the entry counts, 12 the
    // directory size, 16 its offset and 20 the comment length. In a central header, 28, 30 and 32
    // are the name, extra and comment lengths.
    const std::vector<TCase> cases = {
        {"text file", "This is not a ZIP archive at all.\n", TOutcome::ZipInvalid, 0},
        {"11 bytes", "PK\x03\x04garbage", TOutcome::ZipInvalid, 0},
        {"one byte", "P", TOutcome::ZipInvalid, 0},
        {"end record only, cut short", EndRecordOnly().substr(0, 21), TOutcome::Spanning, 0},
        {"directory offset past the end record", Patch32(good, end + 16, 0x7FFFFFF0),
         TOutcome::ZipInvalid, 0},
        {"directory offset negative", Patch32(good, end + 16, 0xFFFFFFF0), TOutcome::ZipInvalid, 0},
        {"directory offset into the data (lengths read from data)", Patch32(good, end + 16, 10),
         TOutcome::ReadError, 0},
        {"directory offset into the data, size wrong as well (lengths read from data)",
         Patch32(Patch32(good, end + 16, 10), end + 12, 7), TOutcome::ReadError, 0},
        {"65,535 entries claimed in a 200-byte file",
         Patch16(Patch16(small, EndAt(small) + 8, 65535), EndAt(small) + 10, 65535),
         TOutcome::Loads, 1},
        {"name length past the end", Patch16(good, central + 28, 0xFFFF), TOutcome::ReadError, 0},
        {"extra length past the end", Patch16(good, central + 30, 0xF000), TOutcome::ReadError, 0},
        {"comment length past the end (read up to the end)", Patch16(good, end + 20, 500),
         TOutcome::Loads, 3},
        {"end record 66,000 bytes before the end", BuildZip(kThree, {}) + std::string(66000, 'x'),
         TOutcome::ZipInvalid, 0},
        {"zero bytes between directory and end record",
         BuildZip(kThree, {.BetweenCentralAndEnd = std::string(60, '\0')}), TOutcome::ZipInvalid,
         0},
        {"text between directory and end record (lengths read from it)",
         BuildZip(kThree, {.BetweenCentralAndEnd = std::string(60, 's')}), TOutcome::ReadError, 0},
        {"last central header reaching into the end record",
         Patch16(good, lastCentral + 32, 11 + 10), TOutcome::ReadError, 0},
        {"second central header with a broken signature", Patch32(good, secondCentral, 0x02014B51),
         TOutcome::ZipInvalid, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Scenario);
        // Starts at -1 so that a Loads case which never writes the count shows up as a mismatch.
        int32_t items = -1;
        const TOutcome outcome = TryLoad(c.Bytes, &items);
        EXPECT_STREQ(Name(outcome), Name(c.Expected));
        if (c.Expected == TOutcome::Loads) {
            EXPECT_EQ(items, c.Items);
        }
    }
}

// An end record that counts more entries than the directory holds: the
// entries that are there load, and the archive tells how many are missing.
// Counting fewer is harmless (the directory decides what loads).
TEST(ZipArchiveBadInput, EntryCountBeyondTheDirectoryIsReported) {
    // Missing is the claimed count minus the entries found, or 0 when the claim is not larger: 5 −
    // 3 = 2, and 65,535 − 1 = 65,534.
    struct TCase {
        const char* Scenario;
        std::string Bytes;
        int32_t Items;
        int32_t Missing;
    };
    const std::vector<TCase> cases = {
        {"count agrees", BuildZip(kThree), 3, 0},
        {"two more counted", BuildZip(kThree, {.EntriesTotal = 5}), 3, 2},
        {"fewer counted", BuildZip(kThree, {.EntriesTotal = 1}), 3, 0},
        {"65,535 counted for one", BuildZip({{.Name = "x", .Data = "x"}}, {.EntriesTotal = 65535}),
         1, 65534},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Scenario);
        auto zip = LoadZip(c.Bytes);
        EXPECT_EQ(zip->Archive->GetItemCount(), c.Items);
        EXPECT_EQ(zip->Archive->GetMissingEntries(), c.Missing);
    }
    // A later load of the same archive says the same, not more.
    auto zip = LoadZip(BuildZip(kThree, {.EntriesTotal = 5}));
    // A second load of the same archive gives the same missing count, not one added onto the
    // first.
    zip->Archive->Load();
    EXPECT_EQ(zip->Archive->GetMissingEntries(), 2);
}

// An archive cut at any length fails cleanly: never a crash or hang. Cut
// inside its comment only, it loads whole with the comment cut there.
TEST(ZipArchiveBadInput, ArchiveTruncatedAnywhereFailsCleanly) {
    const std::string comment = "comment";
    const std::string good = BuildZip(kThree, {.Comment = comment});
    // The comment is the last 7 bytes, so a cut at commentStart keeps an empty comment and each
    // later cut keeps one more character.
    const size_t commentStart = good.size() - comment.size();
    for (size_t cut = 1; cut < good.size(); ++cut) {
        SCOPED_TRACE(cut);
        if (cut >= commentStart) {
            auto zip = LoadZip(good.substr(0, cut));
            EXPECT_EQ(zip->Archive->GetItemCount(), 3);
            EXPECT_EQ(zip->Archive->GetZipFileComment(), comment.substr(0, cut - commentStart));
            continue;
        }
        // Cut before the comment, the archive must fail, and never as a spanned disk.
        const TOutcome outcome = TryLoad(good.substr(0, cut));
        EXPECT_NE(outcome, TOutcome::Loads);
        EXPECT_NE(outcome, TOutcome::Spanning);
    }
}

// ---------------------------------------------------------------- comment

TEST(ZipArchive, SettingACommentMarksTheArchiveModifiedClearingItDoesNot) {
    auto zip = LoadZip(BuildZip(kThree, {.Comment = "old"}));
    TAbZipArchive& a = *zip->Archive;
    // Clearing "old" empties the comment but leaves the archive unmodified.
    a.SetZipFileComment("");
    EXPECT_EQ(a.GetZipFileComment(), "");
    EXPECT_FALSE(a.GetEndRecord().HasZipFileComment());
    EXPECT_FALSE(a.GetModified());
    // A non-empty comment sets the end record's length to 11, the length of "new comment", and
    // marks the archive modified.
    a.SetZipFileComment("new comment");
    EXPECT_EQ(a.GetEndRecord().GetCommentLength(), 11);
    EXPECT_TRUE(a.GetModified());
    // The comment is kept only up to an embedded NUL, so 8 bytes give "cut".
    a.SetZipFileComment(std::string("cut\0here", 8));
    EXPECT_EQ(a.GetZipFileComment(), "cut");
}

// ---------------------------------------------------------------- hooks

TEST(ZipArchiveHooks, ExtractAndTestGoThroughTheirHooks) {
    auto zip = LoadZip(BuildZip(kThree));
    TAbZipArchive& a = *zip->Archive;
    std::vector<std::string> calls;
    // Each hook records its call; Sender must be the archive itself.
    a.ExtractHelper = [&](TObject* Sender, TAbArchiveItem* Item, const std::string& NewName) {
        EXPECT_EQ(Sender, &a);
        calls.push_back("extract " + Item->GetFileName() + " to " + NewName);
    };
    a.TestHelper = [&](TObject*, TAbArchiveItem* Item) {
        calls.push_back("test " + Item->GetFileName());
    };
    a.ExtractToStreamHelper = [&](TObject*, TAbArchiveItem* Item, TStream& Out) {
        calls.push_back("stream " + Item->GetFileName());
        // The stream hook's four bytes are what the size check below sees in out.
        Out.WriteBuffer("data", 4);
    };
    a.ExtractAt(2, "/tmp/elsewhere.txt");
    // An empty new name makes the extract hook get the item's own name, "a.txt".
    a.ExtractAt(0, "");
    // Of the tagged items, only "dir/b.txt" reaches the test hook, as the expected calls show.
    a.TagItems("dir/*");
    a.TestTaggedItems();
    TMemoryStream out;
    a.ExtractToStream("a.txt", out);
    EXPECT_EQ(out.GetSize(), 4);
    EXPECT_EQ(calls, (std::vector<std::string>{"extract dir/b.txt to /tmp/elsewhere.txt",
                                               "extract a.txt to a.txt", "test dir/b.txt",
                                               "stream a.txt"}));
}

// A codec that records what the archive asks of it.
class TRecordingCodec final : public TAbZipEntryCodec {
public:
    // Records the stream position it was given, writes four bytes and sets the item as stored with
    // sizes of 4 and that data's CRC.
    void Compress(TAbZipArchive&, TAbZipItem& Item, TStream& Out) override {
        Calls.push_back("compress " + Item.GetFileName() + " at " +
                        std::to_string(Out.GetPosition()));
        Out.WriteBuffer("data", 4);
        Item.SetCompressionMethod(cmStored);
        Item.SetCompressedSize(4);
        Item.SetUncompressedSize(4);
        Item.SetCRC32(0xADF3F363);  // of "data"
    }
    // The extract, stream and test calls only record the item, the new name where one is given,
    // and the call made.
    void Extract(TAbZipArchive&, TAbZipItem& Item, const std::string& NewName) override {
        Calls.push_back("extract " + Item.GetFileName() + " to " + NewName);
    }
    void ExtractToStream(TAbZipArchive&, TAbZipItem& Item, TStream&) override {
        Calls.push_back("stream " + Item.GetFileName());
    }
    void Test(TAbZipArchive&, TAbZipItem& Item) override {
        Calls.push_back("test " + Item.GetFileName());
    }
    std::vector<std::string> Calls;
};

// The components' codecs do the work; a hook a caller sets is called
// instead. The compressor writes in place behind the local header; a hook
// gets an empty stream of its own.
TEST(ZipArchiveHooks, CodecsWorkUnlessAHookIsSet) {
    auto zip = LoadZip(BuildZip(kThree));
    TAbZipArchive& a = *zip->Archive;
    // One codec for extracting, testing and streaming; each call it gets is recorded.
    const auto codec = std::make_shared<TRecordingCodec>();
    a.SetEntryExtractor(codec);
    a.ExtractAt(0, "x");
    a.TestAt(2);
    TMemoryStream out;
    a.ExtractToStream("a.txt", out);
    std::vector<std::string> hooked;
    // Once a test hook is set, the following TestAt goes to the hook and not to the codec, so the
    // codec keeps three calls.
    a.TestHelper = [&](TObject*, TAbArchiveItem* Item) {
        hooked.push_back("test " + Item->GetFileName());
    };
    a.TestAt(2);
    EXPECT_EQ(codec->Calls,
              (std::vector<std::string>{"extract a.txt to x", "test dir/b.txt", "stream a.txt"}));
    EXPECT_EQ(hooked, std::vector<std::string>{"test dir/b.txt"});

    kfxtest::TempDir dir;
    kfxtest::WriteFileText(dir / "n.txt", "x");
    // The same single-file archive is written twice: once with the compressor alone, once with an
    // InsertHelper that passes the work to it.
    for (const bool hook : {false, true}) {
        const std::string name = dir / (hook ? "hook.zip" : "codec.zip");
        TAbZipArchive w(name, fmCreate);
        w.SetBaseDirectory(dir.Path());
        const auto compressor = std::make_shared<TRecordingCodec>();
        w.SetEntryCompressor(compressor);
        if (hook) {
            // The hook forwards to the compressor with the stream it was given, so the recorded
            // position tells which stream the data went to.
            w.InsertHelper = [&](TObject* Sender, TAbArchiveItem* Item, TStream& Out) {
                compressor->Compress(*static_cast<TAbZipArchive*>(Sender),
                                     *static_cast<TAbZipItem*>(Item), Out);
            };
        }
        // The name is taken relative to the base directory set above.
        w.AddFiles("n.txt", 0);
        w.Save();
        // A local header of 30 bytes and the name before the data in place.
        EXPECT_EQ(compressor->Calls,
                  std::vector<std::string>{hook ? "compress n.txt at 0" : "compress n.txt at 35"});
    }
}

TEST(ZipArchiveHooks, MissingHooksFailWithTheirOwnErrors) {
    auto zip = LoadZip(BuildZip(kThree));
    TAbZipArchive& a = *zip->Archive;
    std::vector<int32_t> codes;
    a.OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass,
                                 int32_t Code) { codes.push_back(Code); };
    // With no hook and no codec, extracting to a file and to a stream each report
    // kErrNoExtractionMethod to OnProcessItemFailure instead of throwing.
    a.ExtractAt(0, "x");
    TMemoryStream out;
    a.ExtractToStream("a.txt", out);  // no silent empty result
    EXPECT_EQ(codes, (std::vector<int32_t>{kErrNoExtractionMethod, kErrNoExtractionMethod}));
    a.TagItems("*");
    // Testing tagged items with no way to extract throws EAbZipNoExtraction.
    EXPECT_THROW(a.TestTaggedItems(), EAbZipNoExtraction);
    // Inserting with no hook and no compressor throws EAbZipNoInsertion.
    EXPECT_THROW(a.DoInsertHelper(0, out), EAbZipNoInsertion);
}
