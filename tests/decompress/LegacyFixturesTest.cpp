// The legacy decoders on real archives: the shared fixtures made by PKZIP
// 0.80, 0.90 and 1.10 for DOS and by other programs (shrink, reduce with
// factors 1, 3 and 4, implode with both dictionaries and tree counts).
// Every entry extracts byte-exact through the unzipper and through the
// program, and tests cleanly; mutated copies of the entries end in an
// exception of the family or a failed CRC, never worse (the suite also runs
// under the sanitizers). Neither peer tool on this machine decodes reduce, so
// the originals beside the archives and the stored CRCs are the oracle.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "components/AbUnZper.h"
#include "decompress/LegacyTestSupport.h"
#include "errors/AbExcept.h"
#include "support/TestSupport.h"
#include "util/AbUtils.h"

namespace fs = std::filesystem;
using kfxtest::Bytes;

namespace {

struct Fixture {
    const char* Archive;
    const char* Originals;  // folder of original files, or nullptr (CRC only)
};

const Fixture kFixtures[] = {
    {"cc_SHRUNK.ZIP", "cc_SHRUNK.expected"},
    {"cc_imploding-4Kdict-2trees.zip", nullptr},
    {"cc_imploding-8Kdict-3trees.zip", nullptr},
    {"d2_PKZ110EI.ZIP", "PKZ_DOS.expected"},
    {"d2_PKZ110ES.ZIP", "PKZ_DOS.expected"},
    {"d2_PKZ80B1.ZIP", "PKZ_DOS.expected"},
    {"d2_PKZ80B3.ZIP", "PKZ_DOS.expected"},
    {"d2a_HWREDUCE.ZIP", "HW.expected"},
    {"d2a_HWSHRINK.ZIP", "HW.expected"},
    {"d2a_example-r.zip", nullptr},
    {"sc_Zip.reduce1.zip", "sc_Original.expected"},
    {"sc_Zip.reduce3.zip", "sc_Original.expected"},
    {"sc_Zip.shrink.zip", "sc_Original.expected"},
    {"zip2_implode.zip", "zip2_first.expected"},
    {"zip2_reduce.zip", "zip2_first.expected"},
    {"zip2_shrink.zip", "zip2_first.expected"},
};

// One entry as stored: what the central directory says and its data bytes.
struct Entry {
    std::string Name;
    int Method = 0;
    TAbZipDictionarySize Dictionary = dsInvalid;
    uint8_t Trees = 0;
    uint32_t CRC = 0;
    int64_t Size = 0;
    Bytes Data;
};

bool IsLegacy(int Method) { return Method >= 1 && Method <= 6; }

uint32_t Crc(const Bytes& Data) { return Crc32Of(Data.data(), Data.size()); }

std::string Lower(std::string S) {
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return std::tolower(C); });
    return S;
}

// (name, error code) of each entry that failed, in the order reported.
using Failures = std::vector<std::pair<std::string, int32_t>>;

void RecordFailures(TAbUnZipper& Unzipper, Failures& Failed) {
    Unzipper.OnProcessItemFailure = [&Failed](TObject*, TAbArchiveItem* Item, TAbProcessType,
                                              TAbErrorClass, int32_t Code) {
        Failed.emplace_back(Item->GetFileName(), Code);
    };
}

class LegacyFixtures : public testing::TestWithParam<Fixture> {
protected:
    void SetUp() override {
        const std::string root = kfxtest::FixturesDir();
        if (root.empty()) GTEST_SKIP() << "the shared fixture folder is absent";
        Folder = root + "legacy/";
        Archive = Folder + GetParam().Archive;
        LoadEntries();
    }

    void LoadEntries() {
        const Bytes file = kfxtest::ReadFileBytes(Archive);
        TAbUnZipper unzipper(nullptr);
        unzipper.SetFileName(Archive);
        for (int32_t i = 0; i < unzipper.GetCount(); ++i) {
            const TAbZipItem& item = *unzipper.GetItem(i);
            Entry e;
            e.Name = item.GetFileName();
            e.Method = static_cast<int>(item.GetCompressionMethod());
            e.Dictionary = item.GetDictionarySize();
            e.Trees = item.GetShannonFanoTreeCount();
            e.CRC = item.GetCRC32();
            e.Size = item.GetUncompressedSize();
            // The data follow the local header and its name and extra field.
            const size_t local = static_cast<size_t>(item.GetRelativeOffset());
            const size_t start = local + 30 + (file.at(local + 26) | file.at(local + 27) << 8) +
                                 (file.at(local + 28) | file.at(local + 29) << 8);
            const auto begin = file.begin() + static_cast<std::ptrdiff_t>(start);
            e.Data.assign(begin, begin + item.GetCompressedSize());
            Entries.push_back(std::move(e));
        }
    }

    // The original of an entry, when the fixture has one.
    bool Original(const std::string& Name, Bytes& Data) const {
        if (GetParam().Originals == nullptr) return false;
        const std::string dir = Folder + GetParam().Originals + "/";
        // TECT.TXT is the archive's name for the CRLF form of тест.txt.
        if (Name == "TECT.TXT" && fs::exists(dir + "тест.txt")) {
            Data.clear();
            for (uint8_t b : kfxtest::ReadFileBytes(dir + "тест.txt")) {
                if (b == '\n') Data.push_back('\r');
                Data.push_back(b);
            }
            return true;
        }
        for (const auto& f : fs::directory_iterator(dir)) {
            if (Lower(f.path().filename().string()) == Lower(Name)) {
                Data = kfxtest::ReadFileBytes(f.path().string());
                return true;
            }
        }
        return false;
    }

    // Every entry's file below Out is whole: its size, its CRC, and its
    // original where there is one.
    void ExpectExtracted(const std::string& Out) const {
        for (const Entry& e : Entries) {
            SCOPED_TRACE(e.Name);
            ASSERT_TRUE(fs::is_regular_file(Out + e.Name));
            const Bytes got = kfxtest::ReadFileBytes(Out + e.Name);
            EXPECT_EQ(static_cast<int64_t>(got.size()), e.Size);
            EXPECT_EQ(Crc(got), e.CRC);
            Bytes original;
            if (Original(e.Name, original)) {
                EXPECT_TRUE(got == original) << "differs from the original";
            }
        }
    }

    std::string Folder;
    std::string Archive;
    std::vector<Entry> Entries;
    kfxtest::TempDir Dir;
};

TEST_P(LegacyFixtures, EveryEntryExtractsByteExactThroughTheUnzipper) {
    TAbUnZipper unzipper(nullptr);
    Failures failed;
    RecordFailures(unzipper, failed);
    unzipper.SetFileName(Archive);
    unzipper.SetBaseDirectory(Dir.Path());
    unzipper.ExtractFiles("*");
    EXPECT_EQ(failed, Failures{});
    ExpectExtracted(Dir.Path());
}

TEST_P(LegacyFixtures, EveryEntryTestsCleanly) {
    TAbUnZipper unzipper(nullptr);
    Failures failed;
    RecordFailures(unzipper, failed);
    unzipper.SetFileName(Archive);
    unzipper.TagItems("*");
    unzipper.TestTaggedItems();
    EXPECT_EQ(failed, Failures{});
}

TEST_P(LegacyFixtures, TheProgramExtractsEveryEntry) {
    const std::string command = std::string("'") + KOFFERIX_PATH + "' -x '" + Dir.Path() +
                                "' '*.*' '" + Archive + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectExtracted(Dir.Path());
}

// Entries small enough to decode a few dozen times under the sanitizers.
constexpr size_t kMutateMaxData = 48 * 1024;
constexpr int64_t kMutateMaxSize = 256 * 1024;
constexpr size_t kFlips = 40;
constexpr size_t kCuts = 12;

TEST_P(LegacyFixtures, MutatedEntriesFailCleanly) {
    for (const Entry& e : Entries) {
        if (!IsLegacy(e.Method) || e.Data.size() > kMutateMaxData || e.Size > kMutateMaxSize)
            continue;
        SCOPED_TRACE(e.Name);
        const auto decoder = e.Method == 1   ? kfxtest::Shrink()
                             : e.Method == 6 ? kfxtest::Implode(e.Dictionary, e.Trees)
                                             : kfxtest::Reduce(static_cast<uint8_t>(e.Method - 1));
        const auto intact = kfxtest::RunLegacy(decoder, e.Data, e.Size);
        ASSERT_EQ(intact.Error, "");
        ASSERT_EQ(Crc(intact.Output), e.CRC);

        // Acceptable: an error of the family, a failing CRC, or (a flip in
        // spare bits) the intact output.
        const auto check = [&](const kfxtest::LegacyOutcome& O, const std::string& What) {
            if (!O.Error.empty()) {
                EXPECT_TRUE(O.Error == "EAbZipBadCRC" || O.Error == "EAbZipSizeMismatch")
                    << What << ": " << O.Error;
            } else if (Crc(O.Output) == e.CRC) {
                EXPECT_TRUE(O.Output == intact.Output) << What << " passed with other data";
            }
        };
        // Flips over the first bytes (follower sets and trees) and spread
        // over the rest.
        for (size_t k = 0; k < kFlips; ++k) {
            const size_t at = k < kFlips / 4 ? k : k * e.Data.size() / kFlips;
            if (at >= e.Data.size()) continue;
            Bytes mutated = e.Data;
            mutated[at] ^= static_cast<uint8_t>(1u << (k % 8)) | 0x10;
            check(kfxtest::RunLegacy(decoder, mutated, e.Size), "flip at " + std::to_string(at));
        }
        for (size_t k = 0; k < kCuts; ++k) {
            const size_t keep = k * e.Data.size() / kCuts;
            const Bytes cut(e.Data.begin(), e.Data.begin() + static_cast<std::ptrdiff_t>(keep));
            check(kfxtest::RunLegacy(decoder, cut, e.Size), "cut to " + std::to_string(keep));
        }
    }
}

std::string FixtureName(const testing::TestParamInfo<Fixture>& Info) {
    std::string name = Info.param.Archive;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Legacy, LegacyFixtures, testing::ValuesIn(kFixtures), FixtureName);

// A mutated archive through the unzipper: the entry whose data changed fails
// with an error of the family, extracted or tested, and leaves no file.
TEST(LegacyArchives, FlippedEntryDataIsReportedAsAFailedEntry) {
    const std::string root = kfxtest::FixturesDir();
    if (root.empty()) GTEST_SKIP() << "the shared fixture folder is absent";
    kfxtest::TempDir dir;
    for (const char* name : {"zip2_shrink.zip", "zip2_reduce.zip", "zip2_implode.zip"}) {
        SCOPED_TRACE(name);
        Bytes bytes = kfxtest::ReadFileBytes(root + "legacy/" + name);
        // The single entry's data start after its 30-byte local header, name
        // and extra field; flip a byte in their middle.
        const size_t start = 30 + (bytes[26] | bytes[27] << 8) + (bytes[28] | bytes[29] << 8);
        bytes[start + 100] ^= 0x5A;
        const std::string copy = dir / name;
        kfxtest::WriteFileBytes(copy, bytes);
        const std::string out = dir / (std::string(name) + ".out/");
        fs::create_directory(out);

        TAbUnZipper unzipper(nullptr);
        Failures failed;
        RecordFailures(unzipper, failed);
        unzipper.SetFileName(copy);
        unzipper.SetBaseDirectory(out);
        unzipper.ExtractFiles("*");
        ASSERT_EQ(failed.size(), 1u);
        const auto acceptable = [](int32_t Code) {
            return Code == kErrZipBadCRC || Code == kErrSizeMismatch;
        };
        EXPECT_TRUE(acceptable(failed[0].second)) << failed[0].second;
        // Testing reports by throwing.
        unzipper.TagItems("*");
        try {
            unzipper.TestTaggedItems();
            ADD_FAILURE() << "the test passed";
        } catch (const EAbException& E) {
            EXPECT_TRUE(acceptable(E.ErrorCode)) << E.ErrorCode;
        }
        EXPECT_TRUE(fs::is_empty(out)) << "a failed entry leaves no file";
    }
}

}  // namespace
