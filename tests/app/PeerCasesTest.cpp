// The odd cases of real archives, through the program and the peers: entries
// judged by what they use rather than the version they claim, Zip64 sizes in
// the central directory alone, an entry without a name, junk attribute words,
// a misaligned end record comment, directory modes and directory times. Each
// fixture is extracted by us and by unzip, bsdtar, 7z and Python's zipfile
// (those installed); each case compares what the peers agree on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KofferixRun.h"
#include "support/FileTree.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"
#include "zip/RawZipRecords.h"

using kfxapp::RunKofferix;
using kfxapp::TRun;
using kfxtest::TempDir;
using kfxtest::ZipEntry;

namespace {

const struct {
    const char* Name;
    const char* Tool;
    const char* Command;  // extracts a.zip into the directory named after the peer
} kPeers[] = {
    {"unzip", "unzip", "unzip -qo a.zip -d unzip"},
    {"bsdtar", "bsdtar", "mkdir -p bsdtar && bsdtar -xpf a.zip -C bsdtar"},
    {"7z", "7z", "7z x -y -bd -o7z a.zip"},
    {"py", "python3", "python3 -c 'import zipfile; zipfile.ZipFile(\"a.zip\").extractall(\"py\")'"},
};

bool HaveTool(const std::string& Name) {
    return kfxapp::Shell("command -v " + Name + " >/dev/null 2>&1") == 0;
}

struct TStat {
    char Kind = '?';  // 'f' file, 'd' directory, '-' missing
    unsigned Mode = 0;
    int64_t Time = 0;
};

TStat StatOf(const std::string& Path) {
    struct stat st {};
    if (::lstat(Path.c_str(), &st) != 0) return {'-', 0, 0};
    return {S_ISDIR(st.st_mode)   ? 'd'
            : S_ISREG(st.st_mode) ? 'f'
                                  : '?',
            static_cast<unsigned>(st.st_mode & 07777), static_cast<int64_t>(st.st_mtime)};
}

// Writes Bytes as a.zip in Dir and extracts it with us (into "us", umask
// 022) and with each installed peer; returns our run.
TRun ExtractWithAll(const TempDir& Dir, const std::string& Bytes) {
    kfxtest::WriteFileText(Dir / "a.zip", Bytes);
    kfxapp::Shell("cd '" + Dir.Path() + "' && rm -rf us unzip bsdtar 7z py && mkdir us");
    kfxapp::TRunOptions options;
    options.Prefix = {"sh", "-c", "umask 022 && exec \"$0\" \"$@\""};
    const TRun run = RunKofferix({"-x", "us/", "*", "a.zip"}, Dir.Path(), options);
    for (const auto& peer : kPeers) {
        if (!HaveTool(peer.Tool)) continue;
        kfxapp::Shell("cd '" + Dir.Path() + "' && umask 022 && " + peer.Command +
                      " > /dev/null 2>&1");
    }
    return run;
}

std::vector<std::string> PeersWith(const TempDir& Dir, const std::string& Name,
                                   const std::vector<std::string>& Peers, char Kind) {
    std::vector<std::string> differ;
    for (const std::string& peer : Peers) {
        if (StatOf(Dir / peer).Kind != 'd') continue;  // not installed
        if (StatOf(Dir / (peer + "/" + Name)).Kind != Kind) differ.push_back(peer);
    }
    return differ;
}

ZipEntry Deflated(const std::string& Name, const std::string& Data) {
    ZipEntry e{.Name = Name, .Data = Data, .Method = 8};
    e.Payload = kfxraw::RawDeflate(Data);
    return e;
}

TEST(PeerCases, EntriesAreJudgedByWhatTheyUse) {
    TempDir dir;
    const std::string text = "text that deflates, text that deflates\n";
    ZipEntry v63 = Deflated("v63.txt", text);
    v63.VersionNeeded = 63;
    v63.Descriptor = true;
    ZipEntry strong = Deflated("strong.txt", text);
    strong.Flag = 0x0041;
    strong.VersionNeeded = 51;
    ZipEntry aes{.Name = "aes.txt", .Data = text, .Method = 99, .Flag = 0x0001};
    aes.Payload = std::string(40, 'x');
    ZipEntry lzma{.Name = "lzma.txt", .Data = text, .Method = 14, .VersionNeeded = 63};
    lzma.Payload = "junk";
    const TRun x = ExtractWithAll(
        dir, kfxtest::BuildZipArchive({v63, strong, aes, lzma, {.Name = "ok.txt", .Data = "ok"}}));
    EXPECT_EQ(x.Exit, 1);
    EXPECT_EQ(x.Err,
              "kofferix: strong.txt: Cannot extract file - newer version required (it needs "
              "strong encryption).\n"
              "kofferix: aes.txt: Cannot extract file - its AES encryption field is missing or "
              "damaged.\n"
              "kofferix: lzma.txt: Cannot extract file - unsupported compression method (LZMA).\n");
    EXPECT_EQ(kfxtest::ReadFileText(dir / "us/v63.txt"), text);
    EXPECT_EQ(kfxtest::ReadFileText(dir / "us/ok.txt"), "ok");
    // The peers that read the version 6.3 entry give what we give.
    for (const char* peer : {"bsdtar", "7z", "py"}) {
        if (StatOf(dir / peer).Kind != 'd') continue;
        EXPECT_EQ(kfxtest::ReadFileText(dir / (std::string(peer) + "/v63.txt")), text) << peer;
    }
    const TRun t = RunKofferix({"-t", "a.zip"}, dir.Path());
    EXPECT_EQ(t.Exit, 1);
    EXPECT_EQ(t.Err, x.Err);
}

// Sizes in the central Zip64 field alone, the local header saying version
// 2.0: every peer tests it clean, and so do we.
TEST(PeerCases, Zip64SizesInTheCentralDirectoryTestClean) {
    TempDir dir;
    const std::string text = "zip64 sizes in the central directory only\n";
    kfxtest::WriteFileText(dir / "a.zip", kfxraw::CentralOnlyZip64("z.txt", text, false));
    const TRun t = RunKofferix({"-t", "a.zip"}, dir.Path());
    EXPECT_EQ(t.Exit, 0) << t.Err;
    EXPECT_EQ(t.Out, "a.zip: 1 entry tested, all sound.\n");
    if (HaveTool("unzip")) {
        EXPECT_EQ(kfxapp::Shell("cd '" + dir.Path() + "' && unzip -tq a.zip >/dev/null"), 0);
    }
    if (HaveTool("7z")) {
        EXPECT_EQ(kfxapp::Shell("cd '" + dir.Path() + "' && 7z t a.zip >/dev/null"), 0);
    }
}

// No peer extracts it under a name of its own; we name it by its place, and
// every job fails on it while the others go on.
TEST(PeerCases, AnEntryWithoutANameFailsByItsPlace) {
    TempDir dir;
    const TRun x = ExtractWithAll(dir, kfxtest::BuildZipArchive({{.Name = "a.txt", .Data = "a"},
                                                                 {.Name = "", .Data = "x"},
                                                                 {.Name = "b.txt", .Data = "b"}}));
    const std::string failure = "kofferix: entry 2: Cannot extract file - its name is empty.\n";
    EXPECT_EQ(x.Exit, 1);
    EXPECT_EQ(x.Err, failure);
    EXPECT_EQ(kfxtest::ListFiles(dir / "us"), (std::vector<std::string>{"a.txt", "b.txt"}));
    const TRun t = RunKofferix({"-t", "a.zip"}, dir.Path());
    EXPECT_EQ(t.Exit, 1);
    EXPECT_EQ(t.Err, failure);
    EXPECT_EQ(t.Out, "a.zip: 3 entries tested, 1 failed.\n");
    const TRun l = RunKofferix({"-l", "a.zip"}, dir.Path());
    EXPECT_EQ(l.Exit, 1);
    EXPECT_EQ(l.Err, failure);
    EXPECT_NE(l.Out.find("no   \n"), std::string::npos) << l.Out;
    EXPECT_NE(l.Out.find("3 entries"), std::string::npos) << l.Out;
}

// A directory by its name, or by attributes its host gives meaning to.
TEST(PeerCases, JunkAttributeWordsMakeFiles) {
    struct Case {
        const char* Label;
        uint16_t MadeBy;
        uint32_t Attributes;
        std::string Data;
        char Kind;
        std::vector<std::string> Agree;  // peers that make the same
    };
    const std::vector<Case> cases = {
        {"0xFFFF from Unix", 0x0314, 0xFFFF, "junk\n", 'f', {"unzip", "bsdtar", "7z", "py"}},
        {"0xFFFF from NTFS", 0x0A14, 0xFFFF, "junk\n", 'f', {"unzip", "bsdtar", "7z", "py"}},
        {"0xFFFF from DOS", 0x0014, 0xFFFF, "junk\n", 'f', {"bsdtar", "py"}},
        {"DOS directory bit, no data", 0x0014, 0x10, "", 'd', {"bsdtar", "7z"}},
        {"Unix directory mode", 0x0314, (040755u << 16) | 0x10, "", 'd', {"bsdtar", "7z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        TempDir dir;
        const TRun x =
            ExtractWithAll(dir, kfxtest::BuildZipArchive({{.Name = "j",
                                                           .Data = c.Data,
                                                           .VersionMadeBy = c.MadeBy,
                                                           .ExternalAttributes = c.Attributes}}));
        EXPECT_EQ(x.Exit, 0) << x.Err;
        EXPECT_EQ(StatOf(dir / "us/j").Kind, c.Kind);
        EXPECT_EQ(PeersWith(dir, "j", c.Agree, c.Kind), std::vector<std::string>{});
    }
}

// A comment length longer or shorter than the bytes after the end record.
TEST(PeerCases, AMisalignedCommentReadsAsThePeersReadIt) {
    for (const uint16_t length : {uint16_t{10}, uint16_t{2}}) {
        for (const bool withEntry : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (withEntry ? ", one entry" : ", empty"));
            TempDir dir;
            std::vector<ZipEntry> entries;
            if (withEntry) entries.push_back({.Name = "a.txt", .Data = "a"});
            kfxtest::WriteFileText(
                dir / "a.zip",
                kfxtest::BuildZipArchive(entries, {.Comment = "abcde", .CommentLength = length}));
            const TRun l = RunKofferix({"-l", "a.zip"}, dir.Path());
            EXPECT_EQ(l.Exit, 0) << l.Err;
            EXPECT_NE(l.Out.find(withEntry ? "1 entry\n" : "0 entries\n"), std::string::npos);
            if (HaveTool("python3")) {
                EXPECT_EQ(kfxapp::PythonListing(dir / "a.zip"), withEntry ? "a.txt 0 1\n" : "");
            }
            const TRun t = RunKofferix({"-t", "a.zip"}, dir.Path());
            EXPECT_EQ(t.Exit, 0) << t.Err;
        }
    }
}

// unzip and bsdtar keep directory modes as they keep file modes; neither we
// nor unzip keep setgid.
TEST(PeerCases, DirectoryModesAreRestoredLikeFileModes) {
    TempDir dir;
    const TRun x = ExtractWithAll(
        dir, kfxtest::BuildZipArchive(
                 {{.Name = "d5/", .ExternalAttributes = 040775u << 16},
                  {.Name = "d7/", .ExternalAttributes = 040777u << 16},
                  {.Name = "dg/", .ExternalAttributes = 042775u << 16},
                  {.Name = "d7/f", .Data = "f", .ExternalAttributes = 0100777u << 16}}));
    EXPECT_EQ(x.Exit, 0) << x.Err;
    for (const auto& [name, mode] : std::vector<std::pair<std::string, unsigned>>{
             {"d5", 0775}, {"d7", 0777}, {"dg", 0775}, {"d7/f", 0777}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(StatOf(dir / ("us/" + name)).Mode, mode);
        if (StatOf(dir / "unzip").Kind == 'd') {
            EXPECT_EQ(StatOf(dir / ("unzip/" + name)).Mode, mode);
        }
    }
}

// Directory times hold after a failed entry inside, and for a directory
// entry whose name ends in "\", as bsdtar sets them.
TEST(PeerCases, DirectoryTimesAreSetAfterEverythingBelowThem) {
    TempDir dir;
    ZipEntry bad{.Name = "d/bad", .Data = "bad"};
    bad.CRC = 1;
    const uint16_t y2001 = (2001 - 1980) << 9 | 1 << 5 | 1, y2002 = (2002 - 1980) << 9 | 1 << 5 | 1;
    const TRun x = ExtractWithAll(
        dir, kfxtest::BuildZipArchive(
                 {{.Name = "d/", .ExternalAttributes = 040755u << 16, .Time = 0, .Date = y2001},
                  bad,
                  {.Name = "e\\", .ExternalAttributes = 040755u << 16, .Time = 0, .Date = y2002},
                  {.Name = "e\\f", .Data = "f"}}));
    EXPECT_EQ(x.Exit, 1);
    const TStat d = StatOf(dir / "us/d"), e = StatOf(dir / "us/e");
    EXPECT_EQ(d.Kind, 'd');
    EXPECT_EQ(e.Kind, 'd');
    EXPECT_EQ(StatOf(dir / "us/e/f").Kind, 'f');
    if (StatOf(dir / "bsdtar").Kind == 'd') {
        EXPECT_EQ(d.Time, StatOf(dir / "bsdtar/d").Time);
        EXPECT_EQ(e.Time, StatOf(dir / "bsdtar/e").Time);
    }
    // Without a peer: the times the DOS fields give, a year apart.
    EXPECT_LT(d.Time, e.Time);
    EXPECT_LT(e.Time, StatOf(dir / "us/e/f").Time);
}

}  // namespace
