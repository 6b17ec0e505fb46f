// Archives whose sizes, offsets and Zip64 fields lie, run through the real
// program: every size problem is reported and makes the job fail (status 1),
// each failing entry is named with a message that says what is wrong, the
// sound entries still list, test and extract (as unzip extracts them), and
// -l's totals are exact however large the sizes an archive declares.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "KofferixRun.h"
#include "RawZipRecords.h"
#include "support/TestSupport.h"

using kfxapp::RunKofferix;
using kfxapp::TRun;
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
using kfxtest::TempDir;

namespace {

std::string ReadText(const std::string& Path) {
    const auto bytes = kfxtest::ReadFileBytes(Path);
    return {bytes.begin(), bytes.end()};
}

// A directory with the archive a.zip and an empty out/.
struct TArchiveDir {
    explicit TArchiveDir(const std::string& Bytes) {
        kfxtest::WriteFileText(Dir / "a.zip", Bytes);
        ::mkdir((Dir / "out").c_str(), 0755);
    }
    TempDir Dir;
};

// What unzip extracts of Name from the archive in Dir (status 1 is a warning
// about another entry); empty when it extracts nothing.
std::string UnzipOracle(const TempDir& Dir, const std::string& Name) {
    if (kfxapp::Shell("cd '" + Dir.Path() + "' && { unzip -p a.zip '" + Name +
                      "' > unzip.out 2>/dev/null; test $? -le 1; }") != 0) {
        return {};
    }
    const std::string out = ReadText(Dir / "unzip.out");
    ::unlink((Dir / "unzip.out").c_str());
    return out;
}

const std::string kOverlap =
    ": Cannot extract file - its data overlaps another entry's (possible zip bomb).\n";

}  // namespace

// Fifty central headers on one local header, each with a Zip64 compressed
// size of 2^63 - 1, once extracted all fifty (50 MiB from 4 KB, status 0).
// Now the first fails because its data pass the end of the archive, the
// others because their bytes are the first one's; nothing is written.
TEST(HostileRead, FiftyHeadersOnOneLocalHeaderExtractNothing) {
    std::string failures =
        "kofferix: f0: Error reading archive (the entry at offset 0 runs past the end of the "
        "archive).\n";
    for (int i = 1; i < 50; ++i) failures += "kofferix: " + kfxtest::Numbered("f", i) + kOverlap;
    TArchiveDir a(HeadersOnOneLocalHeader(50));

    const TRun x = RunKofferix({"-x", "out/", "*", "a.zip"}, a.Dir.Path());
    EXPECT_EQ(x.Exit, 1);
    EXPECT_EQ(x.Out, "");
    EXPECT_EQ(x.Err, failures);
    EXPECT_EQ(kfxtest::ListFiles(a.Dir / "out"), std::vector<std::string>{});

    const TRun t = RunKofferix({"-t", "a.zip"}, a.Dir.Path());
    EXPECT_EQ(t.Exit, 1);
    EXPECT_EQ(t.Err, failures);
    EXPECT_EQ(t.Out, "a.zip: 50 entries tested, 50 failed.\n");
}

// An entry that declares 2^63 - 1 bytes and decodes to 1 MiB was "sound" to
// -t and extracted with status 0. Now -t and -x fail it and say by how much.
TEST(HostileRead, AnEntryDeclaringMoreThanItsDataHoldFails) {
    const std::string data = LineText(1 << 20, 3);
    const std::string deflated = RawDeflate(data);
    const THeader h{.Name = "big.txt",
                    .Method = 8,
                    .CRC = kfxtest::ZipCrc32(data),
                    .Compressed = static_cast<uint32_t>(deflated.size()),
                    .Uncompressed = kMark,
                    .Extra = Zip64Field({kLargest})};
    TArchiveDir a(Assemble(LocalHeader(h) + deflated, {CentralHeader(h)}));
    const std::string failure =
        "kofferix: big.txt: Cannot extract file - less data than its declared size (1048576 of "
        "9223372036854775807 bytes).\n";

    const TRun t = RunKofferix({"-t", "a.zip"}, a.Dir.Path());
    EXPECT_EQ(t.Exit, 1);
    EXPECT_EQ(t.Err, failure);
    EXPECT_EQ(t.Out, "a.zip: 1 entry tested, 1 failed.\n");

    const TRun x = RunKofferix({"-x", "out/", "*", "a.zip"}, a.Dir.Path());
    EXPECT_EQ(x.Exit, 1);
    EXPECT_EQ(x.Out, "");
    EXPECT_EQ(x.Err, failure);
    EXPECT_EQ(kfxtest::ListFiles(a.Dir / "out"), std::vector<std::string>{});
}

// The older cases again: data shorter than their declared size, stored and
// deflated, each beside a sound entry. Both fail in -t and -x; the sound one
// extracts.
TEST(HostileRead, DataShorterThanDeclaredFailTheirEntry) {
    const std::string data = LineText(13000, 4);
    for (const uint16_t method : {0, 8}) {
        SCOPED_TRACE(method);
        TEntry shortEntry = Entry("short.txt", data, method, 0);
        THeader declared = shortEntry.Central;
        declared.Uncompressed += 1000;
        const std::string local = LocalHeader(declared) + shortEntry.Local.substr(30 + 9);
        const TEntry other = Entry("other.txt", "the other entry\n", 0, local.size());
        TArchiveDir a(
            Assemble(local + other.Local, {CentralHeader(declared), CentralHeader(other.Central)}));
        const std::string failure =
            "kofferix: short.txt: Cannot extract file - less data than its declared size (13000 "
            "of 14000 bytes).\n";

        const TRun t = RunKofferix({"-t", "a.zip"}, a.Dir.Path());
        EXPECT_EQ(t.Exit, 1);
        EXPECT_EQ(t.Err, failure);
        EXPECT_EQ(t.Out, "a.zip: 2 entries tested, 1 failed.\n");

        const TRun x = RunKofferix({"-x", "out/", "*", "a.zip"}, a.Dir.Path());
        EXPECT_EQ(x.Exit, 1);
        EXPECT_EQ(x.Err, failure);
        EXPECT_EQ(kfxtest::ListFiles(a.Dir / "out"), std::vector<std::string>{"other.txt"});
        EXPECT_EQ(ReadText(a.Dir / "out/other.txt"), "the other entry\n");
    }
}

// An entry whose central sizes hold the Zip64 mark without a Zip64 field, or
// that has two Zip64 fields, claims bytes past the end of the archive; the
// sound entry behind it was refused as a possible zip bomb, where unzip
// extracts it. Now the broken entry fails alone, saying why, and the sound one
// extracts.
TEST(HostileRead, ABrokenEntryNeverTakesASoundOneAlong) {
    const std::string brokenData = LineText(5000, 5);
    const std::string soundData = LineText(3000, 6);
    struct TCase {
        const char* Scenario;
        uint16_t Method;
        std::string Extra;
        std::string Failure;
    };
    const std::string marked =
        "kofferix: broken.txt: Error reading archive (the entry at offset 0 runs past the end of "
        "the archive; its header holds the Zip64 mark 0xFFFFFFFF but no Zip64 extra field).\n";
    const std::string twoFields =
        "kofferix: broken.txt: Cannot extract file - its central directory header is damaged "
        "(the header has 2 Zip64 extra fields).\n";
    const std::vector<TCase> cases = {
        {"stored, no Zip64 field", 0, "", marked},
        {"deflated, no Zip64 field", 8, "", marked},
        {"stored, two Zip64 fields", 0, Zip64Field({5000, 5000}) + Zip64Field({kLargest, kLargest}),
         twoFields},
        {"deflated, two Zip64 fields", 8, Zip64Field({5000, 1 << 30}) + Zip64Field({5000, 9}),
         twoFields},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Scenario);
        const TEntry broken = Entry("broken.txt", brokenData, c.Method, 0);
        const TEntry sound = Entry("sound.txt", soundData, 0, broken.Local.size());
        THeader bent = broken.Central;
        bent.Compressed = bent.Uncompressed = kMark;
        bent.Extra = c.Extra;
        TArchiveDir a(Assemble(broken.Local + sound.Local,
                               {CentralHeader(bent), CentralHeader(sound.Central)}));

        const TRun x = RunKofferix({"-x", "out/", "*", "a.zip"}, a.Dir.Path());
        EXPECT_EQ(x.Exit, 1);
        EXPECT_EQ(x.Out, "");
        EXPECT_EQ(x.Err, c.Failure);
        EXPECT_EQ(kfxtest::ListFiles(a.Dir / "out"), std::vector<std::string>{"sound.txt"});
        EXPECT_EQ(ReadText(a.Dir / "out/sound.txt"), soundData);
        if (kfxapp::Shell("command -v unzip >/dev/null") == 0) {
            EXPECT_EQ(UnzipOracle(a.Dir, "sound.txt"), soundData);
        }

        const TRun t = RunKofferix({"-t", "a.zip"}, a.Dir.Path());
        EXPECT_EQ(t.Exit, 1);
        EXPECT_EQ(t.Err, c.Failure);
        EXPECT_EQ(t.Out, "a.zip: 2 entries tested, 1 failed.\n");
    }
}

// A malformed Zip64 field refused the whole archive as "not a PKZip file".
// Now the archive lists, the entry with the bad field fails in -t and -x with
// a message naming the field, and the other entries pass and extract.
TEST(HostileRead, AMalformedZip64FieldFailsItsEntryAlone) {
    const std::string badData = "the entry with the bad field\n";
    const std::string goodData = "a good entry\n";
    const TEntry first = Entry("first.txt", goodData, 0, 0);
    const TEntry bad = Entry("bad.txt", badData, 0, first.Local.size());
    const TEntry last = Entry("last.txt", goodData, 8, first.Local.size() + bad.Local.size());
    THeader bent = bad.Central;
    bent.Extra = Zip64Field({bent.Uncompressed});
    bent.Compressed = bent.Uncompressed = kMark;
    TArchiveDir a(
        Assemble(first.Local + bad.Local + last.Local,
                 {CentralHeader(first.Central), CentralHeader(bent), CentralHeader(last.Central)}));
    const std::string failure =
        "kofferix: bad.txt: Cannot extract file - its central directory header is damaged (the "
        "Zip64 extra field has no compressed size).\n";

    const TRun l = RunKofferix({"-l", "a.zip"}, a.Dir.Path());
    EXPECT_EQ(l.Exit, 0) << l.Err;
    EXPECT_EQ(l.Err, "");
    EXPECT_NE(l.Out.find("  bad.txt\n"), std::string::npos) << l.Out;
    EXPECT_NE(l.Out.find("3 entries\n"), std::string::npos) << l.Out;

    const TRun t = RunKofferix({"-t", "a.zip"}, a.Dir.Path());
    EXPECT_EQ(t.Exit, 1);
    EXPECT_EQ(t.Err, failure);
    EXPECT_EQ(t.Out, "a.zip: 3 entries tested, 1 failed.\n");

    const TRun x = RunKofferix({"-x", "out/", "*", "a.zip"}, a.Dir.Path());
    EXPECT_EQ(x.Exit, 1);
    EXPECT_EQ(x.Err, failure);
    EXPECT_EQ(kfxtest::ListFiles(a.Dir / "out"),
              (std::vector<std::string>{"first.txt", "last.txt"}));
    EXPECT_EQ(ReadText(a.Dir / "out/last.txt"), goodData);
    if (kfxapp::Shell("command -v unzip >/dev/null") == 0) {
        EXPECT_EQ(UnzipOracle(a.Dir, "last.txt"), goodData);
    }
}

// -l sums the sizes an archive declares: two entries of 2^63 - 1 bytes each
// printed a total of 7 or less (a signed overflow). The totals are exact.
TEST(HostileRead, ListTotalsNeverOverflow) {
    std::string locals;
    std::vector<std::string> centrals;
    for (const char* name : {"x", "y"}) {
        const THeader h{.Name = name,
                        .Compressed = kMark,
                        .Uncompressed = kMark,
                        .Offset = static_cast<uint32_t>(locals.size()),
                        .Extra = Zip64Field({kLargest, kLargest})};
        locals += LocalHeader(h);
        centrals.push_back(CentralHeader(h));
    }
    TArchiveDir a(Assemble(locals, centrals));
    const TRun l = RunKofferix({"-l", "a.zip"}, a.Dir.Path());
    EXPECT_EQ(l.Exit, 0);
    EXPECT_EQ(l.Err, "");
    EXPECT_EQ(l.Out,
              "    Length      Packed  Method     Date       Time      CRC-32    Enc  Name\n"
              "----------  ----------  ---------  -------------------  --------  ---  ----\n"
              "9223372036854775807  9223372036854775807  Stored     2025-01-01 12:00:00  "
              "00000000  no   x\n"
              "9223372036854775807  9223372036854775807  Stored     2025-01-01 12:00:00  "
              "00000000  no   y\n"
              "----------  ----------                                                 ----\n"
              "18446744073709551614  18446744073709551614  2 entries\n");
    // The progress of -t and -x sums the same sizes (the sanitizers' build
    // catches a wrap); both entries fail, as their data run past the end.
    for (const char* mode : {"-t", "-x"}) {
        SCOPED_TRACE(mode);
        const TRun r = std::string(mode) == "-t"
                           ? RunKofferix({"-t", "a.zip"}, a.Dir.Path())
                           : RunKofferix({"-x", "./", "*", "a.zip"}, a.Dir.Path());
        EXPECT_EQ(r.Exit, 1);
        EXPECT_EQ(r.Signal, 0);
        EXPECT_NE(r.Err.find("x: "), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("y: "), std::string::npos) << r.Err;
    }
}
