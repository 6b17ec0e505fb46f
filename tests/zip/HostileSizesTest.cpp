// Sizes, offsets and Zip64 fields that lie, in archives assembled record by
// record: every size or offset read from an archive is checked before it is
// added to another (a wrap is damage, never a smaller number); an entry whose
// data decode to another size than it declares fails, whichever way they
// differ; overlap is judged by the bytes each entry really used, so that a
// broken entry fails alone and the sound entries behind it extract; and a
// malformed Zip64 field fails its entry alone, naming the field, where it used
// to refuse the whole archive. Info-ZIP's unzip is the oracle for the sound
// entries: it extracts them from every archive here.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "CompressorHook.h"
#include "RawZipRecords.h"
#include "ZipTestSupport.h"
#include "entries/AbUnZPrc.h"
#include "errors/AbExcept.h"
#include "support/TestSupport.h"
#include "zip/Abziptyp.h"

using kfxraw::Assemble;
using kfxraw::CentralHeader;
using kfxraw::Entry;
using kfxraw::HeadersOnOneLocalHeader;
using kfxraw::kLargest;
using kfxraw::kMark;
using kfxraw::LineText;
using kfxraw::LocalHeader;
using kfxraw::RawDeflate;
using kfxraw::TEntry;
using kfxraw::THeader;
using kfxraw::Zip64Field;

namespace {

std::string Extract(TAbZipArchive& A, int32_t Index) {
    TMemoryStream out;
    AbUnzipToStream(A, *A.GetItem(Index), &out);
    return kfxziptest::Contents(out);
}

// The message of the failure Run throws, which must be of class E.
template <class E, class F>
std::string FailureOf(F&& Run) {
    try {
        Run();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another failure: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no failure";
    return {};
}

// What unzip extracts of entry Name from Bytes (empty when it does not). Its
// status 1 is a warning about another entry ("extra field corrupt").
std::string UnzipOracle(const std::string& Bytes, const std::string& Name) {
    kfxtest::TempDir dir;
    kfxtest::WriteFileText(dir / "a.zip", Bytes);
    if (!kfxziptest::RunShell("cd '" + dir.Path() + "' && { unzip -p a.zip '" + Name +
                              "' > out 2>/dev/null; test $? -le 1; }")) {
        return {};
    }
    const auto out = kfxtest::ReadFileBytes(dir / "out");
    return {out.begin(), out.end()};
}

}  // namespace

// ---------------------------------------------------------------- checked arithmetic

// The hostile case of the report: fifty central headers on one local header,
// each with a Zip64 compressed size of 2^63 - 1. The end of their data wrapped
// to a negative offset, no two claims met, and all fifty extracted (50 MiB
// from 4 KB). Now the first fails because its data, as declared, pass the end
// of the archive, and every other because its local header is the first one's.
TEST(HostileSizes, FiftyRecordsOnOneLocalHeaderWithAHugeSizeYieldNothing) {
    const std::string bytes = HeadersOnOneLocalHeader(50);
    ASSERT_LT(bytes.size(), 5000u);
    for (const bool test : {false, true}) {
        SCOPED_TRACE(test ? "test" : "extract");
        auto zip = kfxziptest::LoadZip(bytes);
        ASSERT_EQ(zip->Archive->GetItemCount(), 50);
        EXPECT_EQ(zip->Archive->GetItem(0)->GetCompressedSize(), int64_t{0x7FFFFFFFFFFFFFFF});
        int64_t produced = 0;
        for (int32_t i = 0; i < 50; ++i) {
            SCOPED_TRACE(i);
            TAbZipItem& item = *zip->Archive->GetItem(i);
            TMemoryStream out;
            const auto run = [&] {
                if (test) {
                    AbTestZipItem(*zip->Archive, item);
                } else {
                    AbUnzipToStream(*zip->Archive, item, &out);
                }
            };
            if (i == 0) {
                EXPECT_THROW(run(), EAbReadError);
            } else {
                EXPECT_THROW(run(), EAbZipOverlappingEntry);
            }
            produced += out.GetSize();
        }
        EXPECT_EQ(produced, 0);
    }
}

// The same fifty headers behind one that tells the truth: that one extracts,
// the others are refused before a byte.
TEST(HostileSizes, OnlyTheTruthfulRecordOnASharedHeaderExtracts) {
    const std::string data = LineText(100000);
    const TEntry truth = Entry("a", data, 8, 0);
    std::vector<std::string> centrals = {CentralHeader(truth.Central)};
    for (int i = 0; i < 50; ++i) {
        THeader c = truth.Central;
        c.Name = kfxtest::Numbered("f", i);
        c.Compressed = kMark;
        c.Extra = Zip64Field({kLargest});
        centrals.push_back(CentralHeader(c));
    }
    auto zip = kfxziptest::LoadZip(Assemble(truth.Local, centrals));
    EXPECT_EQ(Extract(*zip->Archive, 0), data);
    for (int32_t i = 1; i <= 50; ++i) {
        TMemoryStream out;
        EXPECT_THROW(AbUnzipToStream(*zip->Archive, *zip->Archive->GetItem(i), &out),
                     EAbZipOverlappingEntry);
        EXPECT_EQ(out.GetSize(), 0);
    }
}

// Claims at the top of the offset range neither wrap nor meet by accident.
TEST(HostileSizes, ClaimsNearTheLargestOffsetNeverWrap) {
    constexpr int64_t kTop = std::numeric_limits<int64_t>::max();
    TAbZipArchive archive(nullptr, "claims");
    TAbZipItem a, b, c;
    archive.ClaimEntryBytes(a, kTop - 100, kTop);
    EXPECT_EQ(archive.UnclaimedFrom(b, 0), kTop - 100);
    EXPECT_EQ(archive.UnclaimedFrom(b, kTop - 50), 0);
    EXPECT_EQ(archive.UnclaimedFrom(a, kTop - 50), 50) << "its own bytes do not stop an entry";
    EXPECT_THROW(archive.ClaimEntryBytes(b, kTop - 1, kTop), EAbZipOverlappingEntry);
    EXPECT_THROW(archive.ClaimEntryBytes(b, 0, kTop), EAbZipOverlappingEntry);
    archive.ClaimEntryBytes(b, 0, 10);
    EXPECT_EQ(archive.UnclaimedFrom(c, 10), kTop - 110);
    EXPECT_EQ(archive.UnclaimedFrom(c, 5), 0);
    // The same entry from the same start grows, up to the next claim.
    archive.ClaimEntryBytes(b, 0, 30);
    EXPECT_EQ(archive.UnclaimedFrom(c, 10), 0);
    EXPECT_THROW(archive.ClaimEntryBytes(b, 0, kTop - 99), EAbZipOverlappingEntry);
    archive.ClaimEntryBytes(b, 0, kTop - 100);
    EXPECT_THROW(archive.ClaimEntryBytes(c, kTop - 101, kTop - 100), EAbZipOverlappingEntry);
}

// ---------------------------------------------------------------- declared against decoded

// An entry whose data decode to fewer bytes than it declares fails, in a
// test as in an extraction, with a message that says so and gives both sizes;
// the entry beside it extracts. (More bytes fail as before: see the driver's
// tests.)
TEST(HostileSizes, DataShorterThanDeclaredFailTheEntry) {
    const std::string data = LineText(1 << 20);
    const std::string deflated = RawDeflate(data);
    const uint32_t crc = kfxtest::ZipCrc32(data);
    const auto size = static_cast<uint32_t>(data.size());
    const auto packed = static_cast<uint32_t>(deflated.size());
    struct TCase {
        const char* Scenario;
        uint16_t Method;
        THeader Header;  // both headers
        std::string Declared;
    };
    const std::vector<TCase> cases = {
        {"deflated, declaring 2^63 - 1 in a Zip64 field",
         8,
         {.Method = 8,
          .CRC = crc,
          .Compressed = packed,
          .Uncompressed = kMark,
          .Extra = Zip64Field({kLargest})},
         "9223372036854775807"},
        {"deflated, one byte more",
         8,
         {.Method = 8, .CRC = crc, .Compressed = packed, .Uncompressed = size + 1},
         std::to_string(size + 1)},
        {"deflated, 4 GiB - 1 without a Zip64 field",
         8,
         {.Method = 8, .CRC = crc, .Compressed = packed, .Uncompressed = kMark},
         "4294967295"},
        {"stored, more declared than stored",
         0,
         {.CRC = crc, .Compressed = size, .Uncompressed = size + 1000},
         std::to_string(size + 1000)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Scenario);
        THeader h = c.Header;
        h.Name = "short.txt";
        const std::string stored = c.Method == 8 ? deflated : data;
        const std::string first = LocalHeader(h) + stored;
        const TEntry other = Entry("other.txt", "the other entry\n", 0, first.size());
        const std::string bytes =
            Assemble(first + other.Local, {CentralHeader(h), CentralHeader(other.Central)});
        const std::string message = "Cannot extract file - less data than its declared size (" +
                                    std::to_string(size) + " of " + c.Declared + " bytes)";
        auto zip = kfxziptest::LoadZip(bytes);
        TMemoryStream out;
        EXPECT_EQ(FailureOf<EAbZipSizeMismatch>(
                      [&] { AbUnzipToStream(*zip->Archive, *zip->Archive->GetItem(0), &out); }),
                  message);
        EXPECT_EQ(out.GetSize(), int64_t{size}) << "nothing past what the data hold";
        EXPECT_EQ(Extract(*zip->Archive, 1), "the other entry\n");
        auto again = kfxziptest::LoadZip(bytes);
        EXPECT_EQ(FailureOf<EAbZipSizeMismatch>(
                      [&] { AbTestZipItem(*again->Archive, *again->Archive->GetItem(0)); }),
                  message);
        AbTestZipItem(*again->Archive, *again->Archive->GetItem(1));
    }
}

// ---------------------------------------------------------------- broken entries alone

// An entry whose central sizes claim bytes it does not use (the Zip64 mark
// without a Zip64 field, two Zip64 fields, a compressed size past the next
// entry) fails on its own; the sound entry behind it extracts, whichever of
// the two is handled first, as unzip extracts it.
TEST(HostileSizes, ABrokenEntryFailsAloneAndTheSoundOneExtracts) {
    const std::string brokenData = LineText(5000, 1);
    const std::string soundData = LineText(3000, 2);
    struct TCase {
        const char* Scenario;
        uint16_t Method;
        // Bends the broken entry's central header.
        void (*Bend)(THeader& Central);
    };
    const std::vector<TCase> cases = {
        {"stored, both sizes marked, no Zip64 field", 0,
         [](THeader& C) { C.Compressed = C.Uncompressed = kMark; }},
        {"deflated, both sizes marked, no Zip64 field", 8,
         [](THeader& C) { C.Compressed = C.Uncompressed = kMark; }},
        {"stored, both sizes marked, two Zip64 fields", 0,
         [](THeader& C) {
             C.Extra =
                 Zip64Field({C.Uncompressed, C.Compressed}) + Zip64Field({kLargest, kLargest});
             C.Compressed = C.Uncompressed = kMark;
         }},
        {"deflated, both sizes marked, two Zip64 fields", 8,
         [](THeader& C) {
             C.Extra = Zip64Field({C.Uncompressed, 1u << 30}) + Zip64Field({C.Uncompressed, 7});
             C.Compressed = C.Uncompressed = kMark;
         }},
        {"stored, sizes reaching into the next entry", 0,
         [](THeader& C) { C.Compressed = C.Uncompressed = C.Compressed + 100; }},
        {"deflated, compressed size reaching into the next entry", 8,
         [](THeader& C) { C.Compressed += 200; }},
        {"deflated, compressed size past the end of the archive", 8,
         [](THeader& C) { C.Compressed = 1u << 30; }},
        {"stored, offset the Zip64 mark without a Zip64 field", 0,
         [](THeader& C) { C.Offset = kMark; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Scenario);
        const TEntry broken = Entry("broken.txt", brokenData, c.Method, 0);
        const TEntry sound = Entry("sound.txt", soundData, 0, broken.Local.size());
        THeader bent = broken.Central;
        c.Bend(bent);
        const std::string bytes = Assemble(broken.Local + sound.Local,
                                           {CentralHeader(bent), CentralHeader(sound.Central)});
        for (const bool brokenFirst : {true, false}) {
            SCOPED_TRACE(brokenFirst ? "broken entry first" : "sound entry first");
            auto zip = kfxziptest::LoadZip(bytes);
            ASSERT_EQ(zip->Archive->GetItemCount(), 2);
            TAbZipItem& b = *zip->Archive->GetItem(0);
            bool brokenFailed = false;
            const auto tryBroken = [&] {
                TMemoryStream out;
                try {
                    AbUnzipToStream(*zip->Archive, b, &out);
                    // Only data that are whole pass: the right bytes.
                    EXPECT_EQ(kfxziptest::Contents(out), brokenData);
                } catch (const EAbException&) {
                    brokenFailed = true;
                }
            };
            if (brokenFirst) tryBroken();
            EXPECT_EQ(Extract(*zip->Archive, 1), soundData);
            AbTestZipItem(*zip->Archive, *zip->Archive->GetItem(1));
            if (!brokenFirst) tryBroken();
            // A compressed size that alone is too large, within the archive,
            // leaves data that decode whole to the declared size and CRC.
            const bool mayPass = c.Method == 8 &&
                                 bent.Uncompressed == broken.Central.Uncompressed &&
                                 bent.Compressed < bytes.size();
            if (!mayPass) {
                EXPECT_TRUE(brokenFailed);
            }
        }
        if (kfxziptest::HaveTool("unzip")) {
            EXPECT_EQ(UnzipOracle(bytes, "sound.txt"), soundData);
        }
    }
}

// ---------------------------------------------------------------- malformed Zip64 fields

// A central Zip64 field that cannot give a marked value no longer refuses the
// whole archive: the archive loads, the entry says which field is wrong and
// fails where its data are needed, and the other entries list, test and
// extract, as unzip extracts them.
TEST(HostileSizes, AMalformedZip64FieldFailsItsEntryAlone) {
    const std::string badData = "the entry with the bad field\n";
    const std::string goodData = "a good entry\n";
    struct TCase {
        const char* Scenario;
        void (*Bend)(THeader& Central);
        const char* Problem;
    };
    const std::vector<TCase> cases = {
        {"field too short for the compressed size",
         [](THeader& C) {
             C.Extra = Zip64Field({C.Uncompressed});
             C.Compressed = C.Uncompressed = kMark;
         },
         "the Zip64 extra field has no compressed size"},
        {"empty field for a marked offset",
         [](THeader& C) {
             C.Extra = Zip64Field({});
             C.Offset = kMark;
         },
         "the Zip64 extra field has no local header offset"},
        {"uncompressed size past 2^63 - 1",
         [](THeader& C) {
             C.Extra = Zip64Field({0x8000000000000000ull});
             C.Uncompressed = kMark;
         },
         "the Zip64 extra field's uncompressed size, 9223372036854775808, passes 2^63 - 1"},
        {"compressed size of 2^64 - 1",
         [](THeader& C) {
             C.Extra = Zip64Field({C.Uncompressed, ~0ull});
             C.Compressed = C.Uncompressed = kMark;
         },
         "the Zip64 extra field's compressed size, 18446744073709551615, passes 2^63 - 1"},
        {"two Zip64 fields",
         [](THeader& C) {
             C.Extra = Zip64Field({C.Compressed}) + Zip64Field({C.Compressed});
             C.Compressed = kMark;
         },
         "the header has 2 Zip64 extra fields"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Scenario);
        const TEntry bad = Entry("bad.txt", badData, 0, 0);
        const TEntry good = Entry("good.txt", goodData, 0, bad.Local.size());
        THeader bent = bad.Central;
        c.Bend(bent);
        const std::string bytes =
            Assemble(bad.Local + good.Local, {CentralHeader(bent), CentralHeader(good.Central)});
        auto zip = kfxziptest::LoadZip(bytes);
        ASSERT_EQ(zip->Archive->GetItemCount(), 2);
        TAbZipItem& b = *zip->Archive->GetItem(0);
        EXPECT_EQ(b.GetFileName(), "bad.txt");
        EXPECT_EQ(b.GetZip64Problem(), c.Problem);
        EXPECT_EQ(zip->Archive->GetItem(1)->GetZip64Problem(), "");
        TMemoryStream out;
        EXPECT_THROW(AbUnzipToStream(*zip->Archive, b, &out), EAbZipInvalid);
        EXPECT_THROW(AbTestZipItem(*zip->Archive, b), EAbZipInvalid);
        EXPECT_EQ(out.GetSize(), 0);
        EXPECT_EQ(Extract(*zip->Archive, 1), goodData);
        AbTestZipItem(*zip->Archive, *zip->Archive->GetItem(1));
        if (kfxziptest::HaveTool("unzip")) {
            EXPECT_EQ(UnzipOracle(bytes, "good.txt"), goodData);
        }
    }
}

// A local Zip64 field that cannot give the sizes: extraction reads the sizes
// from the central header and goes through; the test, which compares the two
// headers, fails the entry.
TEST(HostileSizes, AMalformedLocalZip64FieldFailsTheTestOnly) {
    const std::string data = "data of the entry\n";
    THeader h{.Name = "a.txt",
              .CRC = kfxtest::ZipCrc32(data),
              .Compressed = static_cast<uint32_t>(data.size()),
              .Uncompressed = static_cast<uint32_t>(data.size())};
    THeader local = h;
    local.Compressed = local.Uncompressed = kMark;
    local.Extra = Zip64Field({data.size()});
    auto zip = kfxziptest::LoadZip(Assemble(LocalHeader(local) + data, {CentralHeader(h)}));
    EXPECT_EQ(Extract(*zip->Archive, 0), data);
    EXPECT_THROW(AbTestZipItem(*zip->Archive, *zip->Archive->GetItem(0)), EAbZipInvalidLFH);
}

// A save never copies an entry whose sizes it does not know, nor one whose
// data, as declared, pass the end of the archive: the save fails and the file
// stays as it was.
TEST(HostileSizes, ASaveRefusesToCopyAnEntryOfUnknownSize) {
    kfxtest::TempDir dir;
    const std::string name = dir / "a.zip";
    for (const bool malformed : {true, false}) {
        SCOPED_TRACE(malformed ? "malformed Zip64 field" : "data past the end");
        const TEntry bad = Entry("bad.txt", LineText(500), 0, 0);
        const TEntry good = Entry("good.txt", LineText(300), 0, bad.Local.size());
        THeader bent = bad.Central;
        if (malformed) {
            bent.Extra = Zip64Field({});
            bent.Compressed = kMark;
        } else {
            bent.Compressed = 1u << 30;
        }
        const std::string bytes =
            Assemble(bad.Local + good.Local, {CentralHeader(bent), CentralHeader(good.Central)});
        kfxtest::WriteFileText(name, bytes);
        {
            auto a = kfxtest::OpenArchive(name, false);
            a->DeleteAt(1);
            EXPECT_ANY_THROW(a->Save());
        }
        const auto after = kfxtest::ReadFileBytes(name);
        EXPECT_EQ(std::string(after.begin(), after.end()), bytes);
    }
    // Nor does an append write the header of such an entry back: its marked
    // sizes would come out of the save as the sizes it has.
    const TEntry bad = Entry("bad.txt", LineText(500), 0, 0);
    THeader bent = bad.Central;
    bent.Extra = Zip64Field({});
    bent.Compressed = kMark;
    const std::string bytes = Assemble(bad.Local, {CentralHeader(bent)});
    kfxtest::WriteFileText(name, bytes);
    kfxtest::WriteFileText(dir / "new.txt", "a new entry\n");
    {
        auto a = kfxtest::OpenArchive(name, true);
        a->SetBaseDirectory(dir.Path());
        a->AddFiles("new.txt", 0);
        EXPECT_ANY_THROW(a->Save());
    }
    const auto after = kfxtest::ReadFileBytes(name);
    EXPECT_EQ(std::string(after.begin(), after.end()), bytes);
}
