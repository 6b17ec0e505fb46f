// Compression ahead of the archive: whatever the number of workers, the
// archive holds exactly the bytes of compressing each file when its turn
// comes (same order, headers, data, times, encryption headers), and a file
// that fails, an abort and changed settings end as they do without workers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "PeerCheck.h"
#include "components/AbZipper.h"
#include "crypt/AbAesCry.h"
#include "crypt/AbZipCry.h"
#include "entries/CompressAhead.h"
#include "errors/AbExcept.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"
#include "util/WorkerPool.h"

using kfxtest::ReadFileBytes;
using kfxtest::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

// A few hundred files of every kind the workers meet: empty, tiny, text,
// incompressible (stored by the best method), long runs, and one past the
// size from which files are compressed when their turn comes.
std::vector<std::string> MakeTree(const TempDir& Dir) {
    std::mt19937 random(2026);
    const std::string words[] = {"archive ", "entry ", "deflate ", "worker ", "\n", "kofferix "};
    const size_t sizes[] = {0, 1, 2, 100, 1000, 4096, 30000, 70000, 200000};
    std::vector<std::string> names;
    for (int i = 0; i < 240; ++i) {
        const size_t size = sizes[static_cast<size_t>(i) % std::size(sizes)];
        std::string data;
        switch (i % 3) {
            case 0:
                while (data.size() < size) data += words[random() % std::size(words)];
                break;
            case 1:
                for (size_t k = 0; k < size; ++k) data += static_cast<char>(random());
                break;
            default:
                data.assign(size, static_cast<char>('a' + i % 26));
                break;
        }
        data.resize(size);
        const std::string name = "f" + std::to_string(1000 + i) + ".dat";
        kfxtest::WriteFileText(Dir / name, data);
        kfxpeers::SetMTime(Dir / name, "2024-05-0" + std::to_string(1 + i % 9) + " 10:20:30");
        names.push_back(name);
    }
    // Larger than kInPlaceFrom: deflated on every core when its turn comes.
    std::string large;
    while (large.size() < static_cast<size_t>(TAbCompressAhead::kInPlaceFrom) + 70000) {
        large += words[random() % std::size(words)];
        if (random() % 7 == 0) large += static_cast<char>(random());
    }
    kfxtest::WriteFileText(Dir / "large.dat", large);
    kfxpeers::SetMTime(Dir / "large.dat", "2024-06-01 08:00:00");
    names.insert(names.begin() + 120, "large.dat");
    return names;
}

struct TConfig {
    const char* Name;
    TAbZipSupportedMethod Method;
    TAbZipDeflationOption Option;
    const char* Password;
    bool AutoSave;  // one save per file, as the command does; else one save at the end
    bool Large;     // with the file compressed when its turn comes
};

const TConfig kConfigs[] = {
    {"SuperFast", smBestMethod, doSuperFast, "", true, false},
    {"Fast", smBestMethod, doFast, "", false, false},
    {"Normal", smBestMethod, doNormal, "", true, true},
    {"Maximum", smBestMethod, doMaximum, "", true, false},
    {"Stored", smStored, doNormal, "", true, true},
    {"Deflated", smDeflated, doNormal, "", false, false},
    {"EncryptedNormal", smBestMethod, doNormal, "s3cret", true, true},
    {"EncryptedStored", smStored, doNormal, "s3cret", false, false},
};

// The thread budget back to its default after each test.
class CompressAhead : public testing::Test {
protected:
    ~CompressAhead() override { kfx::pool::SetThreadBudget(0); }

    static TAbZipper& Open(TAbZipper& Zipper, const std::string& Archive, const std::string& Base,
                           const TConfig& Config) {
        Zipper.SetAutoSave(Config.AutoSave);
        Zipper.SetFileName(Archive);
        Zipper.SetBaseDirectory(Base);
        Zipper.SetCompressionMethodToUse(Config.Method);
        Zipper.SetDeflationOption(Config.Option);
        Zipper.SetPassword(Config.Password);
        return Zipper;
    }

    // The archive of Names, packed with Workers; each add's failure, if any,
    // is recorded in Failures.
    Bytes Pack(const TConfig& Config, int Workers, const std::vector<std::string>& Names,
               std::vector<std::string>* Failures = nullptr,
               const std::function<void(TAbZipper&, size_t)>& BeforeAdd = {}) {
        kfx::pool::SetThreadBudget(Workers);
        kfx::pool::Pool().ResetHighWater();
        TAbZDecoder::SeedRandomBytes(77);
        const std::string archive = Out / ("w" + std::to_string(Workers) + ".zip");
        ::unlink(archive.c_str());
        {
            TAbZipper zipper(nullptr);
            Open(zipper, archive, Src.Path(), Config).SetCipher(Cipher);
            zipper.CompressAhead(Names);
            for (size_t i = 0; i < Names.size(); ++i) {
                if (BeforeAdd) BeforeAdd(zipper, i);
                try {
                    zipper.AddFiles(Names[i], 0);
                } catch (const std::exception& e) {
                    if (Failures == nullptr) throw;
                    Failures->push_back(Names[i] + ": " + e.what());
                }
            }
            zipper.Save();
            LastTakenAhead = zipper.GetEntriesTakenAhead();
            LastHighWater = kfx::pool::Pool().HighWater();
            zipper.SetFileName("");
        }
        return ReadFileBytes(archive);
    }

    TempDir Src;
    TempDir Out;
    TAbZipCipher Cipher = TAbZipCipher::Traditional;
    size_t LastTakenAhead = 0;
    int LastHighWater = 0;  // the most threads at work at once in the last pack
};

TEST_F(CompressAhead, ArchivesAreByteIdenticalWhateverTheNumberOfWorkers) {
    const std::vector<std::string> names = MakeTree(Src);
    std::vector<std::string> small = names;
    std::erase(small, "large.dat");
    for (const TConfig& config : kConfigs) {
        SCOPED_TRACE(config.Name);
        const Bytes one = Pack(config, 1, config.Large ? names : small);
        ASSERT_GT(one.size(), 1000u);
        for (const int workers : {2, 8}) {
            EXPECT_TRUE(Pack(config, workers, config.Large ? names : small) == one)
                << workers << " workers";
            // The workers did the work: the plan names the files as the archive does.
            EXPECT_GT(LastTakenAhead, 0u) << workers << " workers";
            // Files ahead, the large file's chunk parses and the thread that
            // splices them share one budget.
            EXPECT_LE(LastHighWater, workers);
            EXPECT_GE(LastHighWater, 2) << workers << " workers";
        }
    }
}

namespace {

uint16_t Le16(const Bytes& B, size_t At) { return static_cast<uint16_t>(B[At] | B[At + 1] << 8); }

// Zip with every AES entry's stored bytes deciphered (and authenticated) in
// place, and its salt, verifier and code zeroed: what is left is what the
// workers made of the file, apart from the salt's random keying.
Bytes WithoutTheSalts(Bytes Zip, const std::string& Password) {
    TMemoryStream stream;
    stream.WriteBuffer(Zip.data(), static_cast<int32_t>(Zip.size()));
    stream.SetPosition(0);
    TAbZipArchive archive(&stream, "aes.zip");
    archive.Load();
    for (int32_t i = 0; i < archive.GetItemCount(); ++i) {
        const TAbZipItem& item = *archive.GetItem(i);
        const auto offset = static_cast<size_t>(item.GetRelativeOffset());
        const size_t data = offset + 30 + Le16(Zip, offset + 26) + Le16(Zip, offset + 28);
        const auto size = static_cast<size_t>(item.GetCompressedSize());
        EXPECT_GE(size, 28u);
        if (size < 28) continue;
        TAbAesCipher cipher(Password, kfx::aes::kStrength256, Zip.data() + data);
        const auto verifier = cipher.GetVerifier();
        EXPECT_TRUE(verifier[0] == Zip[data + 16] && verifier[1] == Zip[data + 17]);
        cipher.Decrypt(Zip.data() + data + 18, size - 28);
        EXPECT_TRUE(cipher.CheckAuthCode(Zip.data() + data + size - 10)) << item.GetFileName();
        std::fill_n(Zip.begin() + static_cast<std::ptrdiff_t>(data), 18, 0);
        std::fill_n(Zip.begin() + static_cast<std::ptrdiff_t>(data + size - 10), 10, 0);
    }
    return Zip;
}

}  // namespace

TEST_F(CompressAhead, AesEntriesAreTheSameWhateverTheNumberOfWorkersButForTheirSalts) {
    // Sixty files of every kind: each AES entry costs a key derivation.
    std::vector<std::string> names = MakeTree(Src);
    std::erase(names, "large.dat");
    names.resize(60);
    Cipher = TAbZipCipher::Aes256;
    const TConfig config = {"Aes", smBestMethod, doNormal, "s3cret", true, false};
    const Bytes one = Pack(config, 1, names);
    const Bytes eight = Pack(config, 8, names);
    EXPECT_GT(LastTakenAhead, 0u);
    // Each entry has a salt of its own: the encrypted bytes differ.
    EXPECT_FALSE(one == eight);
    EXPECT_TRUE(WithoutTheSalts(one, config.Password) == WithoutTheSalts(eight, config.Password));
}

TEST_F(CompressAhead, PeersAcceptWhatTheWorkersMade) {
    const std::vector<std::string> names = MakeTree(Src);
    std::vector<kfxpeers::TExpectedEntry> expected;
    for (const std::string& name : names) expected.push_back(kfxpeers::FromFile(name, Src / name));
    for (const TConfig& config : {kConfigs[2], kConfigs[6]}) {
        SCOPED_TRACE(config.Name);
        Pack(config, 2, names);
        EXPECT_EQ(kfxpeers::PeerFindings(Out / "w2.zip", expected, config.Password), "");
    }
}

// A planned file that cannot be read fails its add with the failure the add
// gives without workers, and nothing of it reaches the archive.
TEST_F(CompressAhead, AFailingFileFailsAsWithoutWorkers) {
    std::vector<std::string> names = MakeTree(Src);
    names.resize(60);
    ASSERT_EQ(::mkdir((Src / "folder.dat").c_str(), 0755), 0);
    names.insert(names.begin() + 5, "missing.dat");
    names.insert(names.begin() + 30, "folder.dat");
    std::vector<std::string> reference;
    const Bytes one = Pack(kConfigs[2], 1, names, &reference);
    ASSERT_EQ(reference.size(), 2u);
    for (const int workers : {2, 8}) {
        std::vector<std::string> failures;
        EXPECT_TRUE(Pack(kConfigs[2], workers, names, &failures) == one) << workers;
        EXPECT_EQ(failures, reference);
    }
}

// An abort asked for during an entry ends that add as without workers; the
// adds after it go on with the files compressed ahead.
TEST_F(CompressAhead, AnAbortEndsTheEntryAsWithoutWorkers) {
    std::vector<std::string> names = MakeTree(Src);
    names.resize(140);  // the large file included
    for (const std::string& stop : {std::string("f1010.dat"), std::string("large.dat")}) {
        SCOPED_TRACE(stop);
        const auto abortAt = [&](TAbZipper& Zipper, size_t) {
            Zipper.OnArchiveItemProgress = [&](TObject*, TAbArchiveItem* Item, uint8_t,
                                               bool& Abort) {
                if (ExtractFileName(Item->GetDiskName()) == stop) Abort = true;
            };
        };
        std::vector<std::string> reference;
        const Bytes one = Pack(kConfigs[2], 1, names, &reference, abortAt);
        ASSERT_EQ(reference.size(), 1u);
        for (const int workers : {2, 8}) {
            std::vector<std::string> failures;
            EXPECT_TRUE(Pack(kConfigs[2], workers, names, &failures, abortAt) == one) << workers;
            EXPECT_EQ(failures, reference);
        }
    }
}

// Settings changed after the plan, files added in another order, or files
// left out: the archive is still exactly what compressing at each add makes.
TEST_F(CompressAhead, APlanThatNoLongerHoldsIsNotUsed) {
    std::vector<std::string> names = MakeTree(Src);
    names.resize(50);
    const auto change = [](TAbZipper& Zipper, size_t Index) {
        if (Index == 20) Zipper.SetDeflationOption(doMaximum);
        if (Index == 30) Zipper.SetCompressionMethodToUse(smStored);
    };
    const Bytes one = Pack(kConfigs[2], 1, names, nullptr, change);
    EXPECT_TRUE(Pack(kConfigs[2], 2, names, nullptr, change) == one);

    // Planned in one order, added in another, some never added.
    std::vector<std::string> added(names.rbegin(), names.rend());
    added.erase(added.begin() + 10, added.begin() + 15);
    kfx::pool::SetThreadBudget(1);
    const Bytes reference = Pack(kConfigs[2], 1, added);
    kfx::pool::SetThreadBudget(2);
    const std::string archive = Out / "reordered.zip";
    {
        TAbZipper zipper(nullptr);
        Open(zipper, archive, Src.Path(), kConfigs[2]);
        zipper.CompressAhead(names);
        for (const std::string& name : added) zipper.AddFiles(name, 0);
        zipper.SetFileName("");
    }
    EXPECT_TRUE(ReadFileBytes(archive) == reference);
}

}  // namespace
