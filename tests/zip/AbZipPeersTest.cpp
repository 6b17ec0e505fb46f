// Loading archives other programs wrote: Info-ZIP zip, Python's zipfile,
// 7-Zip and bsdtar make them at test time, and the shared fixtures bring
// archives from many more writers. Python's zipfile, run on the same file,
// says what every entry must look like.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ZipTestSupport.h"
#include "errors/AbExcept.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"
#include "zip/Abziptyp.h"

using kfxziptest::HaveTool;
using kfxziptest::Python;
using kfxziptest::PythonZipInfo;
using kfxziptest::RunShell;
using kfxziptest::TOracleArchive;

namespace fs = std::filesystem;

namespace {

// An extra field's bytes without its Zip64 field (header id 1).
std::string WithoutZip64Field(const std::string& Extra) {
    std::string out;
    for (size_t pos = 0; pos < Extra.size();) {
        if (pos + 4 > Extra.size()) return out + Extra.substr(pos);
        const auto byte = [&](size_t At) { return static_cast<uint8_t>(Extra[At]); };
        const size_t length = byte(pos + 2) | byte(pos + 3) << 8;
        if (pos + 4 + length > Extra.size()) return out + Extra.substr(pos);
        if ((byte(pos) | byte(pos + 1) << 8) != 1) out += Extra.substr(pos, 4 + length);
        pos += 4 + length;
    }
    return out;
}

// Every field zipfile reports must be what the loaded item holds; offsets
// included, which zipfile also corrects for bytes in front of the archive.
void ExpectSameAsOracle(const TAbZipArchive& Archive, const TOracleArchive& Oracle) {
    EXPECT_EQ(Archive.GetEndRecord().GetZipFileComment(), Oracle.Comment);
    ASSERT_EQ(Archive.GetItemCount(), static_cast<int32_t>(Oracle.Entries.size()));
    for (size_t i = 0; i < Oracle.Entries.size(); ++i) {
        const kfxziptest::TOracleEntry& e = Oracle.Entries[i];
        const TAbZipItem& item = *Archive.GetItem(static_cast<int32_t>(i));
        const TAbZipDirectoryFileHeader& h = item.GetCentralHeader();
        SCOPED_TRACE("entry " + std::to_string(i) + " " + item.GetFileName());
        EXPECT_EQ(item.GetStoredName(), e.Name);
        EXPECT_EQ(item.GetGeneralPurposeBitFlag(), e.Flag);
        EXPECT_EQ(h.GetCompressionMethodField(), e.Method);
        EXPECT_EQ(item.GetCRC32(), e.CRC);
        // Zip64 entries included: both read the 64-bit values of marked fields.
        EXPECT_EQ(item.GetCompressedSize(), e.CompressedSize);
        EXPECT_EQ(item.GetUncompressedSize(), e.UncompressedSize);
        EXPECT_EQ(item.GetRelativeOffset(), e.Offset);
        EXPECT_EQ(item.GetExternalFileAttributes(), e.ExternalAttributes);
        EXPECT_EQ(item.GetInternalFileAttributes(), e.InternalAttributes);
        EXPECT_EQ(item.GetVersionMadeBy(), e.VersionMadeBy);
        EXPECT_EQ(item.GetVersionNeededToExtract(), e.VersionNeeded);
        EXPECT_EQ(item.GetDiskNumberStart(), e.DiskNumber);
        EXPECT_EQ(item.GetLastModFileTime(), e.Time);
        EXPECT_EQ(item.GetLastModFileDate(), e.Date);
        // The Zip64 field is read into the values and not kept among the others.
        EXPECT_EQ(h.GetExtraField(), WithoutZip64Field(e.Extra));
        EXPECT_EQ(h.GetFileComment(), e.Comment);
        EXPECT_EQ(item.GetPendingAction(), aaNone);
    }
}

std::unique_ptr<TAbZipArchive> LoadFile(const std::string& FileName) {
    auto archive = std::make_unique<TAbZipArchive>(FileName, fmOpenRead | fmShareDenyNone);
    archive->Load();
    return archive;
}

std::vector<std::string> Names(const TAbZipArchive& Archive) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < Archive.GetItemCount(); ++i) {
        names.push_back(Archive.GetItem(i)->GetFileName());
    }
    return names;
}

const TAbZipItem& ItemNamed(const TAbZipArchive& Archive, const std::string& Name) {
    const int32_t i = Archive.FindFile(Name);
    if (i < 0) throw std::runtime_error("no entry " + Name);
    return *Archive.GetItem(i);
}

// Files the peers pack: text, incompressible bytes, an empty file, a folder.
class ZipPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool(Python())) GTEST_SKIP() << "python3, the oracle, is not installed";
        std::string text;
        for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of some text\n";
        kfxtest::WriteFileText(Dir / "a.txt", text);
        kfxtest::WriteFileBytes(Dir / "b.bin", kfxtest::RandomBytes(20000, 7));
        kfxtest::WriteFileText(Dir / "empty.txt", "");
        fs::create_directories(Dir / "sub/deeper");
        kfxtest::WriteFileText(Dir / "sub/c.txt", "see");
        kfxtest::WriteFileText(Dir / "gr\xC3\xBCn \xE6\x97\xA5.txt", "unicode name");
    }

    // Runs Command in the folder, then loads out.zip and compares it with
    // the oracle.
    std::unique_ptr<TAbZipArchive> Make(const std::string& Tool, const std::string& Command) {
        if (!HaveTool(Tool)) {
            ADD_FAILURE() << Tool << " is not installed";
            return nullptr;
        }
        EXPECT_TRUE(RunShell("cd '" + Dir.Path() + "' && " + Command)) << Command;
        const std::string zip = Dir / "out.zip";
        auto archive = LoadFile(zip);
        ExpectSameAsOracle(*archive, PythonZipInfo(zip));
        return archive;
    }

    kfxtest::TempDir Dir;
};

}  // namespace

TEST_F(ZipPeers, InfoZipArchiveLoadsAsZipfileReadsIt) {
    auto a = Make("zip", "zip -q -r out.zip a.txt b.bin empty.txt sub");
    ASSERT_TRUE(a);
    std::vector<std::string> names = Names(*a);
    std::sort(names.begin(), names.end());  // zip -r lists a folder in directory order
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.bin", "empty.txt", "sub/", "sub/c.txt",
                                               "sub/deeper/"}));
    EXPECT_EQ(ItemNamed(*a, "a.txt").GetCompressionMethod(), cmDeflated);
    EXPECT_EQ(ItemNamed(*a, "b.bin").GetCompressionMethod(), cmStored);  // would not shrink
    EXPECT_EQ(ItemNamed(*a, "b.bin").GetUncompressedSize(), 20000);
    EXPECT_EQ(ItemNamed(*a, "sub/").GetExternalFileAttributes() & 0x10, 0x10u);
    EXPECT_EQ(ItemNamed(*a, "a.txt").GetVersionMadeBy() >> 8, 3);  // Unix
}

TEST_F(ZipPeers, InfoZipStoreAndMaximumLevels) {
    auto stored = Make("zip", "zip -q -0 out.zip a.txt b.bin");
    ASSERT_TRUE(stored);
    for (int32_t i = 0; i < stored->GetItemCount(); ++i) {
        EXPECT_EQ(stored->GetItem(i)->GetCompressionMethod(), cmStored);
    }
    fs::remove(Dir / "out.zip");
    auto best = Make("zip", "zip -q -9 out.zip a.txt");
    ASSERT_TRUE(best);
    EXPECT_EQ(best->GetItem(0)->GetDeflationOption(), doMaximum);
    EXPECT_GT(best->GetItem(0)->GetCompressionRatio(), 50.0);
}

TEST_F(ZipPeers, InfoZipEncryptedEntries) {
    auto a = Make("zip", "zip -q -e -P secret out.zip a.txt empty.txt");
    ASSERT_TRUE(a);
    EXPECT_TRUE(ItemNamed(*a, "a.txt").GetIsEncrypted());
    // The 12-byte encryption header is part of the compressed size.
    EXPECT_GE(ItemNamed(*a, "empty.txt").GetCompressedSize(), 12);
}

TEST_F(ZipPeers, InfoZipArchiveComment) {
    auto a = Make("zip", "printf 'Made by a test.\\nSecond line.' | zip -q -z out.zip a.txt");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetZipFileComment(), "Made by a test.\r\nSecond line.");  // zip writes CRLF
}

// Reading a pipe, zip adds a Zip64 end record and locator; writing to a pipe
// as well, it puts the sizes in a data descriptor after the data.
TEST_F(ZipPeers, InfoZipFromAPipe) {
    auto a = Make("zip", "cat a.txt | zip -q out.zip -");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->GetItemCount(), 1);
    EXPECT_EQ(a->GetItem(0)->GetFileName(), "-");
    fs::remove(Dir / "out.zip");
    a = Make("zip", "cat a.txt | zip -q - - | cat > out.zip");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->GetItemCount(), 1);
    const TAbZipItem& item = *a->GetItem(0);
    EXPECT_TRUE(item.GetCentralHeader().GetDataDescriptor());
    EXPECT_GT(item.GetUncompressedSize(), 0);  // the central header knows the sizes
}

TEST_F(ZipPeers, InfoZipUnicodeName) {
    auto a = Make("zip", "zip -q out.zip 'gr\xC3\xBCn \xE6\x97\xA5.txt'");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetItem(0)->GetFileName(), "gr\xC3\xBCn \xE6\x97\xA5.txt");
}

TEST_F(ZipPeers, PythonStoredDeflatedAndUtf8Names) {
    auto a = Make(Python(), Python() +
                                " -c \"import zipfile\n"
                                "with zipfile.ZipFile('out.zip', 'w') as z:\n"
                                "    z.write('a.txt', compress_type=zipfile.ZIP_STORED)\n"
                                "    z.write('b.bin', compress_type=zipfile.ZIP_DEFLATED)\n"
                                "    z.writestr('m\\u00fcsli/\\u65e5\\u672c.txt', 'utf8')\n"
                                "    z.comment = b'python comment'\n\"");
    ASSERT_TRUE(a);
    EXPECT_EQ(ItemNamed(*a, "a.txt").GetCompressionMethod(), cmStored);
    EXPECT_EQ(ItemNamed(*a, "b.bin").GetCompressionMethod(), cmDeflated);
    const TAbZipItem& utf8 = *a->GetItem(2);
    EXPECT_EQ(utf8.GetFileName(), "m\xC3\xBCsli/\xE6\x97\xA5\xE6\x9C\xAC.txt");
    EXPECT_NE(utf8.GetGeneralPurposeBitFlag() & kZipFlagUtf8, 0);
    EXPECT_EQ(a->GetZipFileComment(), "python comment");
}

TEST_F(ZipPeers, PythonStreamedToAPipeWritesDataDescriptors) {
    auto a = Make(Python(),
                  Python() +
                      " -c \"import sys, zipfile\n"
                      "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                      "    for n in ('s1.txt', 's2.txt'):\n"
                      "        with z.open(n, 'w') as w:\n"
                      "            w.write(b'streamed ' * 500)\n\" | cat > out.zip");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->GetItemCount(), 2);
    EXPECT_TRUE(a->GetItem(1)->GetCentralHeader().GetDataDescriptor());
    EXPECT_EQ(a->GetItem(1)->GetUncompressedSize(), 4500);
}

TEST_F(ZipPeers, SevenZipArchive) {
    auto a = Make("7z", "7z a -tzip -bd out.zip a.txt b.bin empty.txt sub >/dev/null");
    ASSERT_TRUE(a);
    EXPECT_GE(a->GetItemCount(), 5);
    EXPECT_GE(a->FindFile("sub/c.txt"), 0);
}

TEST_F(ZipPeers, BsdtarArchive) {
    auto a = Make("bsdtar", "bsdtar --format zip -cf out.zip a.txt b.bin empty.txt sub");
    ASSERT_TRUE(a);
    EXPECT_GE(a->FindFile("sub/deeper/"), 0);
    // bsdtar streams: sizes follow the data.
    EXPECT_TRUE(ItemNamed(*a, "a.txt").GetCentralHeader().GetDataDescriptor());
}

TEST_F(ZipPeers, SelfExtractingArchiveMadeWithZipA) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    std::vector<uint8_t> stub(12288, 0x90);
    stub[0] = 'M';
    stub[1] = 'Z';
    kfxtest::WriteFileBytes(Dir / "stub.exe", stub);
    ASSERT_TRUE(RunShell("cd '" + Dir.Path() + "' && zip -q plain.zip a.txt sub/c.txt && " +
                         "cat stub.exe plain.zip > sfx.exe && cp sfx.exe fixed.exe && " +
                         "zip -q -A fixed.exe"));
    // With offsets fixed by zip -A, and without (a plain concatenation).
    for (const char* name : {"fixed.exe", "sfx.exe"}) {
        SCOPED_TRACE(name);
        auto a = LoadFile(Dir / name);
        ExpectSameAsOracle(*a, PythonZipInfo(Dir / name));
        EXPECT_TRUE(a->GetHasStub());
        EXPECT_EQ(a->GetStubLength(), 12288);
        EXPECT_EQ(a->GetItem(0)->GetRelativeOffset(), 12288);
    }
}

// ---------------------------------------------------------------- shared fixtures

namespace {

enum class TExpect { Loads, ZipInvalid, ReadError };

// Archives we refuse although zipfile reads them. Each departs from the
// format in a way this loader does not repair.
const std::map<std::string, TExpect> kRefused = {
    // Directory offset 16 bytes short (a descriptor the writer did not count),
    // and no prefix explains it.
    {"malformed/cc_bla-stored-dd.zip", TExpect::ReadError},
    {"malformed/cc_bla-stored-dd-sizes-differ.zip", TExpect::ReadError},
    // Directory offset 2 MB past the end record.
    {"malformed/lz_incons-cdoffset.zip", TExpect::ZipInvalid},
};

// Names as this loader presents them (UTF-8), where they are not ASCII.
const std::map<std::string, std::vector<std::string>> kPresented = {
    // CP437 names with Unicode Path fields (WinZip).
    {"names/cc_utf8-winzip-test.zip",
     {"\xE2\x82\xAC_for_Dollar.txt", "\xC3\x96lf\xC3\xA4sser.txt", "ascii.txt"}},
    {"names/go_utf8-infozip.zip", {"\xE4\xB8\x96\xE7\x95\x8C"}},
    // Bit 11, and the same bytes from a Unix host without it.
    {"names/lz_test-utf8.zip",
     {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC4\x87\xC3\xA7\xC4\x89\xC3\xA9"
      "\xC3\xA8\xC3\xAA\xC3\xAB\xC4\x93"}},
    {"names/lz_test-utf8-unmarked.zip",
     {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC4\x87\xC3\xA7\xC4\x89\xC3\xA9"
      "\xC3\xA8\xC3\xAA\xC3\xAB\xC4\x93"}},
    {"names/dn_backslashes_FromWindows.zip", {"aa\\bb\\cc\\dd"}},
};

std::vector<std::string> FixtureArchives(const std::string& Root) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(Root)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), Root).string();
        if (rel.find(".expected/") != std::string::npos) continue;
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".zip" || ext == ".bin") files.push_back(rel);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// Every archive zipfile can read loads with exactly its metadata, unless it
// is one of the few above; every one it refuses fails here too, with an
// error of the family or the stream read error, never anything else.
TEST(ZipFixtures, EveryArchiveLoadsAsZipfileReadsItOrFailsCleanly) {
    const std::string root = kfxtest::FixturesDir();
    if (root.empty()) GTEST_SKIP() << "shared fixtures not found (KFX_FIXTURES)";
    if (!HaveTool(Python())) GTEST_SKIP() << "python3, the oracle, is not installed";
    const std::vector<std::string> files = FixtureArchives(root);
    EXPECT_GT(files.size(), 80u);
    std::vector<std::string> paths;
    for (const std::string& rel : files) paths.push_back(root + rel);
    auto oracles = PythonZipInfo(paths);
    for (const std::string& rel : files) {
        SCOPED_TRACE(rel);
        const TOracleArchive& oracle = oracles[root + rel];
        const auto refused = kRefused.find(rel);
        const bool mustLoad = oracle.Opened && refused == kRefused.end();
        TExpect outcome = TExpect::Loads;
        std::unique_ptr<TAbZipArchive> archive;
        try {
            archive = LoadFile(root + rel);
        } catch (const EAbZipInvalid&) {
            outcome = TExpect::ZipInvalid;
        } catch (const EReadError&) {
            outcome = TExpect::ReadError;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "failed with " << e.what();
            continue;
        }
        if (mustLoad) {
            ASSERT_EQ(outcome, TExpect::Loads);
            ExpectSameAsOracle(*archive, oracle);
            const auto names = kPresented.find(rel);
            if (names != kPresented.end()) {
                EXPECT_EQ(Names(*archive), names->second);
            }
        } else if (refused != kRefused.end()) {
            EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(refused->second));
        } else {
            EXPECT_NE(outcome, TExpect::Loads) << "zipfile refused it: " << oracle.Error;
        }
    }
}

// The self-extracting fixtures carry prefixes their offsets do not count.
TEST(ZipFixtures, PrefixedArchivesLoadWithCorrectedOffsets) {
    const std::string root = kfxtest::FixturesDir();
    if (root.empty()) GTEST_SKIP() << "shared fixtures not found (KFX_FIXTURES)";
    const std::pair<const char*, int32_t> cases[] = {{"sfx/la_zip_sfx.bin", 1024},
                                                     {"sfx/go_test-prefix.zip", 43},
                                                     {"sfx/lz_junk-at-start.zip", 4}};
    for (const auto& [rel, prefix] : cases) {
        SCOPED_TRACE(rel);
        auto a = LoadFile(root + rel);
        EXPECT_EQ(a->GetItem(0)->GetRelativeOffset(), prefix);
        EXPECT_FALSE(a->GetHasStub());  // not "MZ": no stub to keep
    }
    EXPECT_EQ(LoadFile(root + "sfx/go_test-prefix.zip")->GetZipFileComment(),
              "This is a zipfile comment.");
}
