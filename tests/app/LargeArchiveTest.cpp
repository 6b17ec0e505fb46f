// Archives past the classic limits, with the peers: a 5 GiB entry (a sparse
// file), random data past 4 GiB stored with an entry behind it (its offset
// past 4 GiB), and 70,000 entries. Made by zip, Python's zipfile, 7z and
// bsdtar, they extract byte-exact with us; made by us (the kofferix command
// and the engine), every peer tests them clean.
//
// These tests write gigabytes and take minutes: they carry the ctest label
// "large", which the CI script runs once, in the plain build. Contents are
// compared by CRC-32 computed as the bytes stream past, never through copies;
// every file goes when its test ends; without room on the disk they skip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "KofferixRun.h"
#include "entries/AbUnZPrc.h"
#include "entries/AbZipPrc.h"
#include "support/TestSupport.h"
#include "util/AbUtils.h"
#include "zip/Abziptyp.h"
#include "zip/CompressorHook.h"

using kfxapp::RunKofferix;
using kfxapp::Shell;
using kfxtest::TempDir;

namespace {

constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int64_t kSparseSize = 5 * kGiB;
constexpr int64_t kRandomSize = 4 * kGiB + (1 << 20);
constexpr int kManyEntries = 70000;

// Takes what is written and keeps its CRC-32 and length: extraction target
// for entries of any size.
class TCrcSink : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* Buffer, int32_t Count) override {
        const auto* p = static_cast<const uint8_t*>(Buffer);
        for (int32_t done = 0; done < Count;) {
            const int32_t n = std::min(Count - done, 32768);
            AbUpdateCRC(FCrc, p + done, static_cast<uint32_t>(n));
            done += n;
        }
        FSize += Count;
        return Count;
    }
    int64_t Seek(int64_t Offset, uint16_t Origin) override {
        return Offset == 0 && Origin != soFromBeginning ? FSize : -1;
    }
    uint32_t Crc() const { return ~FCrc; }
    int64_t Size() const { return FSize; }

private:
    uint32_t FCrc = 0xFFFFFFFF;
    int64_t FSize = 0;
};

struct TSum {
    int64_t Size = 0;
    uint32_t Crc = 0;
    bool operator==(const TSum&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TSum& S) {
    return Out << S.Size << " bytes, CRC " << std::hex << S.Crc << std::dec;
}

TSum FileSum(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::vector<char> buf(1 << 20);
    TCrcSink sink;
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) sink.Write(buf.data(), static_cast<int32_t>(in.gcount()));
    }
    return {sink.Size(), sink.Crc()};
}

int64_t FreeBytes(const std::string& Path) {
    struct statvfs v {};
    if (::statvfs(Path.c_str(), &v) != 0) return 0;
    return static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
}

bool Have(const std::string& Tool) { return Shell("command -v " + Tool + " >/dev/null 2>&1") == 0; }

std::string Q(const std::string& S) { return "'" + S + "'"; }

// The sources, made once for the whole suite: the sparse file, the random
// one (with its sum, taken while it was written), a small file, and a folder
// of 70,000 small files.
struct TSources {
    TempDir Dir;
    TSum Sparse, Random, Small;

    TSources() {
        ::mkdir((Dir / "big").c_str(), 0755);
        ::mkdir((Dir / "rand").c_str(), 0755);
        ::mkdir((Dir / "many").c_str(), 0755);
        // A sparse file reads as zeros and takes no room.
        FILE* f = std::fopen((Dir / "big/big.bin").c_str(), "w");
        if (f == nullptr || ::ftruncate(::fileno(f), kSparseSize) != 0) std::abort();
        std::fclose(f);
        kfxtest::WriteFileText(Dir / "big/small.txt", "behind the big one\n");
        kfxtest::WriteFileText(Dir / "rand/after.txt", "behind the random one, past 4 GiB\n");
        Small = FileSum(Dir / "rand/after.txt");
        {
            std::ofstream out(Dir / "rand/rand.bin", std::ios::binary);
            std::vector<uint64_t> buf((1 << 20) / 8);
            uint64_t x = 0x9E3779B97F4A7C15ull;
            TCrcSink sink;
            for (int64_t done = 0; done < kRandomSize; done += 1 << 20) {
                for (auto& w : buf) {
                    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                    w = x;
                }
                sink.Write(buf.data(), 1 << 20);
                out.write(reinterpret_cast<const char*>(buf.data()), 1 << 20);
            }
            Random = {sink.Size(), sink.Crc()};
        }
        // The zeros of the sparse file, summed the same way.
        std::vector<uint8_t> zeros(1 << 20);
        TCrcSink zero;
        for (int64_t done = 0; done < kSparseSize; done += 1 << 20)
            zero.Write(zeros.data(), 1 << 20);
        Sparse = {zero.Size(), zero.Crc()};
        for (int i = 0; i < kManyEntries; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "many/f%05d.txt", i);
            kfxtest::WriteFileText(Dir / name, std::to_string(i) + "\n");
        }
    }
};

class LargeArchives : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const TempDir probe;
        const std::string tmp = probe.Path();
        // Sources (about 4 GiB on disk) plus the four peers' archives of
        // the random data at once.
        if (FreeBytes(tmp) < 24 * kGiB) {
            GTEST_SKIP() << "needs 24 GiB free where temporary files go";
            return;
        }
        for (const char* tool : {"zip", "unzip", "7z", "bsdtar", "python3"}) {
            if (!Have(tool)) {
                GTEST_SKIP() << tool << " is not installed";
                return;
            }
        }
        Sources = new TSources;
    }
    static void TearDownTestSuite() {
        delete Sources;
        Sources = nullptr;
    }
    void SetUp() override {
        if (Sources == nullptr) GTEST_SKIP() << "no sources (see above)";
    }
    static TSources* Sources;

    // Extracts every entry through the engine and sums it; the extraction
    // itself checks each entry's CRC and size.
    static std::map<std::string, TSum> ExtractSums(const std::string& Archive) {
        TAbZipArchive a(Archive, fmOpenRead | fmShareDenyNone);
        a.Load();
        std::map<std::string, TSum> sums;
        for (int32_t i = 0; i < a.GetItemCount(); ++i) {
            TAbZipItem& item = *a.GetItem(i);
            if (item.GetFileName().back() == '/') continue;
            TCrcSink sink;
            AbUnzipToStream(a, item, &sink);
            sums[item.GetFileName()] = {sink.Size(), sink.Crc()};
        }
        return sums;
    }

    // What the four peers say of an archive of Count entries whose named
    // entries must have these sums: nothing when all is well.
    static std::string PeerFindings(const std::string& Archive, size_t Count,
                                    const std::map<std::string, TSum>& Sums) {
        std::string findings;
        TempDir out;
        const auto text = [&](const std::string& Name) {
            const auto bytes = kfxtest::ReadFileBytes(out / Name);
            return std::string(bytes.begin(), bytes.end());
        };
        // zipfile: every CRC checked, the count, and the sums of the named
        // entries as zipfile reads their bytes.
        std::string script =
            "import zipfile,zlib,sys\n"
            "z=zipfile.ZipFile(sys.argv[1])\n"
            "print(len(z.infolist()))\n"
            "for n in sys.argv[2:]:\n"
            "  c=0; s=0\n"
            "  with z.open(n) as f:\n"
            "    while True:\n"
            "      b=f.read(1<<22)\n"
            "      if not b: break\n"
            "      c=zlib.crc32(b,c); s+=len(b)\n"
            "  print(n, s, c)\n";
        kfxtest::WriteFileText(out / "check.py", script);
        std::string python = "python3 " + Q(out / "check.py") + " " + Q(Archive);
        std::string expected = std::to_string(Count) + "\n";
        for (const auto& [name, sum] : Sums) {
            python += " " + Q(name);
            expected +=
                name + " " + std::to_string(sum.Size) + " " + std::to_string(sum.Crc) + "\n";
        }
        // All four at once: each reads the whole archive.
        Shell("(unzip -tqq " + Q(Archive) + " >/dev/null 2>&1; echo $? > " + Q(out / "unzip") +
              ") &\n(7z t " + Q(Archive) + " >/dev/null 2>&1; echo $? > " + Q(out / "7z") +
              ") &\n(bsdtar -tvf " + Q(Archive) + " > " + Q(out / "list") + " 2>&1; echo $? > " +
              Q(out / "bsdtar") + ") &\n(" + python + " > " + Q(out / "py") + " 2>&1) &\nwait");
        if (text("unzip") != "0\n") findings += "unzip -t\n";
        if (text("7z") != "0\n") findings += "7z t\n";
        const std::string listing = text("list");
        const auto lines = std::count(listing.begin(), listing.end(), '\n');
        if (text("bsdtar") != "0\n" || static_cast<size_t>(lines) != Count) {
            findings += "bsdtar -tvf: " + std::to_string(lines) + " lines\n";
        }
        const std::string got = text("py");
        if (got != expected) findings += "zipfile:\n" + got + "expected:\n" + expected;
        return findings;
    }
};

TSources* LargeArchives::Sources = nullptr;

struct TPeer {
    const char* Name;
    // Makes OUT from the files named by FILES in the current directory;
    // LEVEL is "store" or "fast".
    std::string (*Command)(const std::string& Out, const std::string& Files, bool Store);
};

std::string PythonMaker(const std::string& Out, const std::string& Files, bool Store) {
    return "python3 -c \"import zipfile,sys,os\n"
           "m=zipfile.ZIP_STORED if sys.argv[2]=='store' else zipfile.ZIP_DEFLATED\n"
           "with zipfile.ZipFile(sys.argv[1],'w',m,compresslevel=1) as z:\n"
           "  for a in sys.argv[3:]:\n"
           "    for r,d,fs in os.walk(a) if os.path.isdir(a) else [('',[],[a])]:\n"
           "      for f in sorted(fs): z.write(os.path.join(r,f))\" " +
           Q(Out) + (Store ? " store " : " fast ") + Files;
}

const TPeer kPeers[] = {
    {"zip",
     [](const std::string& Out, const std::string& Files, bool Store) {
         return "zip -q -r " + std::string(Store ? "-0 " : "-1 ") + Q(Out) + " " + Files;
     }},
    {"zipfile", PythonMaker},
    {"7z",
     [](const std::string& Out, const std::string& Files, bool Store) {
         return "7z a -tzip " + std::string(Store ? "-mx=0 " : "-mx=1 ") + Q(Out) + " " + Files +
                " >/dev/null";
     }},
    {"bsdtar",
     [](const std::string& Out, const std::string& Files, bool Store) {
         return "bsdtar --format zip --options " +
                std::string(Store ? "zip:compression=store " : "zip:compression-level=1 ") +
                "-cf " + Q(Out) + " " + Files;
     }},
};

// Runs every peer in a source folder of the suite, all at once (the work is
// long and the machine has more than one core), and returns their archives'
// paths in the order of kPeers.
std::vector<std::string> MakeWithPeers(const std::string& Folder, const std::string& Files,
                                       bool Store, const TempDir& Out) {
    std::vector<std::string> archives;
    std::string script;
    for (const auto& peer : kPeers) {
        archives.push_back(Out / (std::string(peer.Name) + ".zip"));
        script += "(cd " + Q(Folder) + " && " + peer.Command(archives.back(), Files, Store) +
                  "; echo $? > " + Q(archives.back() + ".status") + ") &\n";
    }
    Shell(script + "wait");
    for (const auto& archive : archives) {
        const auto status = kfxtest::ReadFileBytes(archive + ".status");
        EXPECT_EQ(std::string(status.begin(), status.end()), "0\n") << archive;
    }
    return archives;
}

}  // namespace

// A 5 GiB entry, deflated by each peer, extracts to the file's bytes; the
// one zip made also through the command, onto the disk.
TEST_F(LargeArchives, PeersFiveGiBEntryExtractsByteExact) {
    TempDir out;
    const auto archives = MakeWithPeers(Sources->Dir / "big", "big.bin small.txt", false, out);
    for (size_t p = 0; p < archives.size(); ++p) {
        const TPeer& peer = kPeers[p];
        const std::string& archive = archives[p];
        SCOPED_TRACE(peer.Name);
        const auto sums = ExtractSums(archive);
        ASSERT_EQ(sums.size(), 2u);
        EXPECT_EQ(sums.at("big.bin"), Sources->Sparse);
        EXPECT_EQ(sums.at("small.txt"), FileSum(Sources->Dir / "big/small.txt"));
        if (std::string(peer.Name) == "zip") {
            ::mkdir((out / "x").c_str(), 0755);
            const auto r = RunKofferix({"-x", "x/", "*.*", archive}, out.Path());
            EXPECT_EQ(r.Exit, 0) << r.Err;
            EXPECT_EQ(FileSum(out / "x/big.bin"), Sources->Sparse);
            ::unlink((out / "x/big.bin").c_str());
        }
    }
}

// Random data past 4 GiB, stored by each peer, with a small entry behind it
// whose offset is past 4 GiB: both extract byte-exact.
TEST_F(LargeArchives, PeersStoredRandomDataAndAnEntryPastFourGiBExtractByteExact) {
    TempDir out;
    const auto archives = MakeWithPeers(Sources->Dir / "rand", "rand.bin after.txt", true, out);
    for (size_t p = 0; p < archives.size(); ++p) {
        const std::string& archive = archives[p];
        SCOPED_TRACE(kPeers[p].Name);
        const auto sums = ExtractSums(archive);
        ASSERT_EQ(sums.size(), 2u);
        EXPECT_EQ(sums.at("rand.bin"), Sources->Random);
        EXPECT_EQ(sums.at("after.txt"), Sources->Small);
        ::unlink(archive.c_str());
    }
}

// 70,000 entries from each peer load and extract, each with its own bytes.
TEST_F(LargeArchives, PeersSeventyThousandEntriesExtract) {
    TempDir out;
    const auto archives = MakeWithPeers(Sources->Dir.Path(), "many", true, out);
    for (size_t p = 0; p < archives.size(); ++p) {
        const std::string& archive = archives[p];
        SCOPED_TRACE(kPeers[p].Name);
        const auto sums = ExtractSums(archive);
        ASSERT_EQ(sums.size(), static_cast<size_t>(kManyEntries));
        for (int i : {0, 1, 65535, 65536, kManyEntries - 1}) {
            char name[32];
            std::snprintf(name, sizeof name, "many/f%05d.txt", i);
            const std::string text = std::to_string(i) + "\n";
            EXPECT_EQ(sums.at(name),
                      (TSum{static_cast<int64_t>(text.size()), Crc32Of(text.data(), text.size())}))
                << name;
        }
    }
}

// The command packs a folder with a 5 GiB file and 70,000 small ones into
// one archive that every peer tests clean.
TEST_F(LargeArchives, CommandPacksFiveGiBAndSeventyThousandFilesForEveryPeer) {
    TempDir out;
    ::mkdir((out / "src").c_str(), 0755);
    // The sources by hard link: no copies.
    ASSERT_EQ(Shell("ln " + Q(Sources->Dir / "big/big.bin") + " " + Q(out / "src/big.bin") +
                    " && cp -al " + Q(Sources->Dir / "many/.") + " " + Q(out / "src")),
              0);
    const auto r = RunKofferix({"-c", "src/", "*.*", "ours.zip", "-m0"}, out.Path());
    ASSERT_EQ(r.Exit, 0) << r.Err;
    std::map<std::string, TSum> sums = {{"big.bin", Sources->Sparse},
                                        {"f69999.txt", FileSum(Sources->Dir / "many/f69999.txt")}};
    EXPECT_EQ(PeerFindings(out / "ours.zip", kManyEntries + 1, sums), "");
}

// Random data past 4 GiB stored by the engine, an entry behind it past 4 GiB:
// every peer tests the archive clean and reads both byte-exact.
TEST_F(LargeArchives, StoredRandomDataPastFourGiBFromTheEnginePassesEveryPeer) {
    TempDir out;
    const std::string name = out / "ours.zip";
    {
        auto a = kfxtest::OpenArchive(name, true);
        a->SetBaseDirectory(Sources->Dir / "rand");
        a->SetCompressionMethodToUse(smStored);
        a->AddFiles("rand.bin", 0);
        a->AddFiles("after.txt", 0);
        a->Save();
        EXPECT_GT(a->GetItem(1)->GetRelativeOffset(), int64_t{0xFFFFFFFF});
    }
    EXPECT_EQ(PeerFindings(name, 2, {{"rand.bin", Sources->Random}, {"after.txt", Sources->Small}}),
              "");
}

namespace {

// A source whose size nobody measured on disk: zeros, as many as it says.
class TZeroSource : public TStream {
public:
    explicit TZeroSource(int64_t Size) : FSize(Size) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        const auto n = static_cast<int32_t>(std::min<int64_t>(Count, FSize - FPosition));
        if (n <= 0) return 0;
        std::memset(Buffer, 0, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t Offset, uint16_t Origin) override {
        const int64_t base = Origin == soFromBeginning ? 0
                             : Origin == soFromCurrent ? FPosition
                                                       : FSize;
        if (base + Offset < 0 || base + Offset > FSize) return -1;
        FPosition = base + Offset;
        return FPosition;
    }

private:
    int64_t FSize;
    int64_t FPosition = 0;
};

}  // namespace

// A stream source gives no size before it is compressed: its provisional
// local header has no Zip64 field, and when it turns out past 4 GiB the
// entry is written again in the Zip64 form. The archive is valid for every
// peer.
TEST_F(LargeArchives, StreamSourcePastFourGiBIsWrittenAgainInTheZip64Form) {
    TempDir out;
    const std::string name = out / "stream.zip";
    constexpr int64_t kSize = 4 * kGiB + 12345;
    {
        auto a = kfxtest::OpenArchive(name, true);
        a->SetCompressionMethodToUse(smDeflated);
        a->SetDeflationOption(doSuperFast);
        a->InsertHelper = [&](TObject* Sender, TAbArchiveItem* Item, TStream& Out) {
            TZeroSource zeros(kSize);
            AbZipFromStream(dynamic_cast<TAbZipArchive&>(*Sender), dynamic_cast<TAbZipItem&>(*Item),
                            Out, zeros);
        };
        a->AddFiles(Sources->Dir / "rand/after.txt", 0);
        a->Save();
        EXPECT_TRUE(a->GetItem(0)->GetZip64());
        EXPECT_EQ(a->GetItem(0)->GetUncompressedSize(), kSize);
    }
    std::vector<uint8_t> zeros(1 << 20);
    TCrcSink sum;
    for (int64_t done = 0; done < kSize; done += 1 << 20) {
        sum.Write(zeros.data(), static_cast<int32_t>(std::min<int64_t>(1 << 20, kSize - done)));
    }
    const auto sums = ExtractSums(name);
    ASSERT_EQ(sums.size(), 1u);
    const std::string stored = sums.begin()->first;
    EXPECT_EQ(sums.begin()->second, (TSum{sum.Size(), sum.Crc()}));
    EXPECT_EQ(PeerFindings(name, 1, {{stored, {sum.Size(), sum.Crc()}}}), "");
}
