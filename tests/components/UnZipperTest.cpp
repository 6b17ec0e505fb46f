// The unzipper and the zip kit extracting and testing real archives: made at
// test time by the peer tools (Info-ZIP zip, 7-Zip, bsdtar, Python's zipfile)
// from one source tree, and the shared fixtures. What comes out is compared
// byte for byte, with its date and permissions, against what went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/AbUnZper.h"
#include "components/AbZipKit.h"
#include "crypt/AbZipCry.h"
#include "errors/AbExcept.h"
#include "errors/AbSrMgr.h"
#include "platform/Process.h"
#include "support/FileTree.h"
#include "support/RawDeflate.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"
#include "util/WorkerPool.h"

namespace fs = std::filesystem;
using kfxtest::DirectoryTree;
using kfxtest::ReadFileText;

namespace {

// A wrong password passes the one-byte check of a random encryption header
// once in 256 times, and the entry then fails its CRC check instead. Peers
// make a new random header every time, so a test that needs the password
// refused takes a wrong one whose check byte differs from the right one's in
// every encrypted entry of the archive.
std::string PasswordEveryHeaderRefuses(const std::string& Archive, const std::string& Right) {
    const std::string bytes = ReadFileText(Archive);
    const auto le = [&](size_t At, int Size) {
        uint32_t v = 0;
        for (int i = Size - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes.at(At + i));
        return v;
    };
    const auto checkByte = [](const std::string& Password, const std::string& Header) {
        TAbZDecoder decoder(Password, nullptr, 0, true);
        decoder.InitKeys();
        uint8_t last = 0;
        for (const char c : Header) last = decoder.Decode(static_cast<uint8_t>(c));
        return last;
    };
    std::vector<std::string> headers;
    const size_t end = bytes.rfind("PK\x05\x06");
    size_t at = le(end + 16, 4);
    for (uint32_t n = le(end + 10, 2); n > 0; --n) {
        const uint32_t local = le(at + 42, 4);
        if ((le(at + 8, 2) & 1) != 0) {
            headers.push_back(bytes.substr(local + 30 + le(local + 26, 2) + le(local + 28, 2),
                                           kEncryptionHeaderSize));
        }
        at += 46 + le(at + 28, 2) + le(at + 30, 2) + le(at + 32, 2);
    }
    for (int i = 0;; ++i) {
        const std::string wrong = "wrong" + std::to_string(i);
        if (std::all_of(headers.begin(), headers.end(), [&](const std::string& H) {
                return checkByte(wrong, H) != checkByte(Right, H);
            })) {
            return wrong;
        }
    }
}

// The (name, error code) of each entry that failed, in the order reported.
using Failures = std::vector<std::pair<std::string, int32_t>>;

std::string Quote(const std::string& S) { return "'" + S + "'"; }

bool Shell(const std::string& Command) { return std::system(Command.c_str()) == 0; }

bool HaveTool(const std::string& Name) { return Shell("command -v " + Name + " >/dev/null 2>&1"); }

// An unzipper on Archive extracting below Out with stored paths, recording
// each failed entry.
struct Extraction {
    Extraction(const std::string& Archive, const std::string& Out,
               const std::string& Password = {}) {
        Unzipper.SetBaseDirectory(Out);
        Unzipper.SetExtractOptions({eoCreateDirs, eoRestorePath});
        Unzipper.SetPassword(Password);
        Unzipper.OnProcessItemFailure = [this](TObject*, TAbArchiveItem* Item, TAbProcessType Type,
                                               TAbErrorClass Class, int32_t Code) {
            EXPECT_EQ(Type, ptExtract);
            Failed.emplace_back(Item->GetFileName(), Code);
            Classes.push_back(Class);
        };
        Unzipper.SetFileName(Archive);
    }
    // Every entry: the mask matches the file-name part, which a directory
    // entry lacks, so those reach the extractor one by one.
    void ExtractAll() {
        Unzipper.ExtractFiles("*");
        for (int32_t i = 0; i < Unzipper.GetCount(); ++i) {
            if (Unzipper.GetItem(i)->GetFileName().ends_with("/")) Unzipper.ExtractAt(i, "");
        }
    }
    TAbUnZipper Unzipper{nullptr};
    Failures Failed;
    std::vector<TAbErrorClass> Classes;
};

// ---------------------------------------------------------------- archives made by the peers

// "ünicöde ✓.txt" in UTF-8.
const std::string kUnicodeName = "\xC3\xBCnic\xC3\xB6" + std::string("de \xE2\x9C\x93.txt");

// A source tree with what extraction must get right: text, random, highly
// repetitive and empty files, a nested path, an empty directory, modes from
// 0444 to a setuid 04755, and a name beyond ASCII. Each file is dated to an
// even second of its own, which the DOS time keeps exactly.
class UnZipperPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"zip", "7z", "bsdtar", "python3"}) {
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        fs::create_directories(Src + "/sub/deep");
        fs::create_directories(Src + "/sub/emptydir");
        fs::create_directory(Out);
        std::string text;
        while (text.size() < 150000) text += "line " + std::to_string(text.size()) + " of text\n";
        const std::vector<std::pair<std::string, unsigned>> files = {
            {"text.txt", 0644},     {"random.bin", 0644},
            {"zeros.bin", 0600},    {"empty.txt", 0644},
            {"run.sh", 0755},       {"setuid", 04755},
            {"readonly.txt", 0444}, {"sub/deep/nested.txt", 0600},
            {kUnicodeName, 0644},
        };
        int64_t stamp = 1563111462;  // 2019-07-14
        for (const auto& [name, mode] : files) {
            const std::string path = Src + "/" + name;
            if (name == "random.bin") {
                kfxtest::WriteFileBytes(path, kfxtest::RandomBytes(70000, 7));
            } else if (name == "zeros.bin") {
                kfxtest::WriteFileText(path, std::string(300000, '\0'));
            } else if (name == "empty.txt") {
                kfxtest::WriteFileText(path, "");
            } else if (name == "text.txt") {
                kfxtest::WriteFileText(path, text);
            } else {
                kfxtest::WriteFileText(path, name + "\n" + text.substr(0, name.size() * 1000));
            }
            fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                          std::chrono::sys_seconds(std::chrono::seconds(stamp))));
            stamp += 86400 * 3 + 3602;
            fs::permissions(path, fs::perms(mode));
            Files.push_back(name);
        }
    }

    // Removes the archive and what was extracted, for the next case.
    void Reset() {
        fs::remove(Archive);
        fs::remove_all(Out);
        fs::create_directory(Out);
    }

    // Runs Command in the source directory; it writes Archive.
    void Make(const std::string& Command) {
        ASSERT_TRUE(Shell("cd " + Quote(Src) + " && (" + Command + ") >/dev/null 2>&1")) << Command;
    }

    // Extracts Archive and compares the result with the source tree: the same
    // names, contents, dates and permission bits (without special bits). Then
    // the test operation passes over every entry.
    void ExpectFaithfulExtraction(const std::string& Password = {}) {
        Extraction x(Archive, Out, Password);
        ASSERT_EQ(x.Unzipper.GetStatus(), asIdle);
        x.ExtractAll();
        EXPECT_EQ(x.Failed, Failures{});
        EXPECT_EQ(DirectoryTree(Out), DirectoryTree(Src));
        for (const std::string& name : Files) {
            SCOPED_TRACE(name);
            const std::string in = Src + "/" + name, out = Out + "/" + name;
            ASSERT_TRUE(fs::is_regular_file(out));
            EXPECT_TRUE(kfxtest::ReadFileBytes(out) == kfxtest::ReadFileBytes(in));
            EXPECT_EQ(fs::last_write_time(out), fs::last_write_time(in));
            EXPECT_EQ(fs::status(out).permissions(), fs::status(in).permissions() & fs::perms::all);
        }
        x.Unzipper.TagItems("*");
        EXPECT_NO_THROW(x.Unzipper.TestTaggedItems());
    }

    kfxtest::TempDir Dir;
    const std::string Src = Dir / "src";
    const std::string Out = Dir / "out";
    const std::string Archive = Dir / "a.zip";
    std::vector<std::string> Files;
};

const char kPython[] = R"(
import os, sys, zipfile
method = {'stored': zipfile.ZIP_STORED, 'deflated': zipfile.ZIP_DEFLATED}[sys.argv[1]]
target = sys.stdout.buffer if sys.argv[2] == '-' else sys.argv[2]
with zipfile.ZipFile(target, 'w', method) as z:
    for root, dirs, files in os.walk('.'):
        for name in sorted(dirs) + sorted(files):
            z.write(os.path.join(root, name))
)";

TEST_F(UnZipperPeerTest, EveryPeerArchiveExtractsFaithfully) {
    struct Case {
        std::string Command;  // run in the source directory, writing "$A"
        std::string Password;
    };
    kfxtest::WriteFileText(Dir / "make.py", kPython);
    const std::string python = "python3 " + Quote(Dir / "make.py");
    std::vector<Case> cases;
    for (int level = 0; level <= 9; ++level) {
        cases.push_back({"zip -q -r -" + std::to_string(level) + " \"$A\" .", ""});
        cases.push_back({"7z a -tzip -mx=" + std::to_string(level) + " \"$A\" .", ""});
    }
    const std::vector<Case> others = {
        {"zip -q -r -P secret \"$A\" .", "secret"},
        // Into a pipe: the sizes follow each entry's data, and encrypted
        // entries check the password against the time instead of the CRC.
        {"zip -q -r - . | cat > \"$A\"", ""},
        {"zip -q -r -P secret - . | cat > \"$A\"", "secret"},
        {"7z a -tzip -mem=ZipCrypto -psecret \"$A\" .", "secret"},
        // Names begin with "./", and "./" itself is an entry.
        {"bsdtar --format zip -cf \"$A\" .", ""},
        {python + " stored \"$A\"", ""},
        {python + " deflated \"$A\"", ""},
        // Into a stream that cannot seek: data descriptors.
        {python + " stored - | cat > \"$A\"", ""},
        {python + " deflated - | cat > \"$A\"", ""},
    };
    cases.insert(cases.end(), others.begin(), others.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        Reset();
        Make("A=" + Quote(Archive) + "; " + c.Command);
        ExpectFaithfulExtraction(c.Password);
    }
}

TEST_F(UnZipperPeerTest, InfoZipStandardInputExtractsAlsoWhenMarkedZip64) {
    // Without -fz- Info-ZIP marks input of unknown size as needing version
    // 4.5 (Zip64), although no field of such a small entry needs 64 bits.
    Make("cat text.txt | zip -q -fz- - - | cat > " + Quote(Archive));
    {
        Extraction x(Archive, Out);
        x.Unzipper.ExtractFiles("*");
        EXPECT_EQ(x.Failed, Failures{});
        EXPECT_EQ(ReadFileText(Out + "/-"), ReadFileText(Src + "/text.txt"));
    }
    fs::remove(Archive);
    Make("cat text.txt | zip -q " + Quote(Archive) + " -");
    Extraction x(Archive, Out);
    x.Unzipper.ExtractFiles("*");
    EXPECT_EQ(x.Failed, Failures{});
    EXPECT_EQ(ReadFileText(Out + "/-"), ReadFileText(Src + "/text.txt"));
}

TEST_F(UnZipperPeerTest, WrongPasswordFailsOnlyTheEncryptedEntries) {
    Make("zip -q " + Quote(Archive) + " text.txt && zip -q -P secret " + Quote(Archive) +
         " random.bin && zip -q " + Quote(Archive) + " run.sh");
    Extraction x(Archive, Out, PasswordEveryHeaderRefuses(Archive, "secret"));
    x.Unzipper.ExtractFiles("*");
    EXPECT_EQ(x.Failed, (Failures{{"random.bin", kErrInvalidPassword}}));
    EXPECT_EQ(AbStrRes().GetString(kErrInvalidPassword), "Cannot extract file - invalid password");
    EXPECT_EQ(DirectoryTree(Out), (std::vector<std::string>{"run.sh", "text.txt"}));
    EXPECT_EQ(ReadFileText(Out + "/text.txt"), ReadFileText(Src + "/text.txt"));

    x.Unzipper.TagItems("*");
    try {
        x.Unzipper.TestTaggedItems();
        ADD_FAILURE() << "the test passed";
    } catch (const EAbZipInvalidPassword& e) {
        EXPECT_STREQ(e.what(), "Cannot extract file - invalid password");
    }
}

// The unzipper keeps a password the handler gave for the rest of the run; the
// zip kit keeps it in the component only, so each entry asks again.
TEST_F(UnZipperPeerTest, PasswordHandlerIsAskedOnceByTheUnzipperAndPerEntryByTheKit) {
    Make("zip -q -P right " + Quote(Archive) + " text.txt random.bin");
    const std::string wrong = PasswordEveryHeaderRefuses(Archive, "right");
    auto run = [&](auto& Component, const std::string& Target) {
        int asked = 0;
        Failures failed;
        Component.SetBaseDirectory(Target);
        Component.SetPassword(wrong);
        Component.OnNeedPassword = [&](TObject* Sender, std::string& Password) {
            EXPECT_EQ(Sender, &Component);
            ++asked;
            Password = "right";
        };
        Component.OnProcessItemFailure = [&](TObject*, TAbArchiveItem* Item, TAbProcessType,
                                             TAbErrorClass, int32_t Code) {
            failed.emplace_back(Item->GetFileName(), Code);
        };
        Component.SetFileName(Archive);
        Component.ExtractFiles("*");
        EXPECT_EQ(failed, Failures{});
        EXPECT_EQ(ReadFileText(Target + "/random.bin"), ReadFileText(Src + "/random.bin"));
        return asked;
    };
    fs::create_directory(Dir / "u");
    fs::create_directory(Dir / "k");
    TAbUnZipper unzipper(nullptr);
    EXPECT_EQ(run(unzipper, Dir / "u"), 1);
    TAbZipKit kit(nullptr);
    EXPECT_EQ(run(kit, Dir / "k"), 2);
}

// ---------------------------------------------------------------- batches with failing entries

class UnZipperBatchTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(Out); }
    void Write(const std::vector<kfxtest::ZipEntry>& Entries) {
        kfxtest::WriteFileText(Archive, kfxtest::BuildZipArchive(Entries));
    }
    kfxtest::TempDir Dir;
    const std::string Out = Dir / "out";
    const std::string Archive = Dir / "a.zip";
};

TEST_F(UnZipperBatchTest, BadCrcFailsItsEntryAndTheOthersExtract) {
    Write({{.Name = "a", .Data = "first"},
           {.Name = "b", .Data = "second", .CRC = 0xDEADBEEF},
           {.Name = "c", .Data = "third"}});
    kfxtest::WriteFileText(Out + "/b", "old b");
    Extraction x(Archive, Out);
    x.Unzipper.ExtractFiles("*");
    EXPECT_EQ(x.Failed, (Failures{{"b", kErrZipBadCRC}}));
    EXPECT_EQ(x.Classes, std::vector<TAbErrorClass>{ecRedavure});
    EXPECT_EQ(ReadFileText(Out + "/a"), "first");
    EXPECT_EQ(ReadFileText(Out + "/b"), "old b");
    EXPECT_EQ(ReadFileText(Out + "/c"), "third");
    EXPECT_EQ(DirectoryTree(Out), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(UnZipperBatchTest, HostileNamesFailAndTheRestGoOn) {
    const std::string absolute = Dir / "absolute";
    Write({{.Name = "good1", .Data = "1"},
           {.Name = "../evil", .Data = "x"},
           {.Name = absolute, .Data = "x"},
           {.Name = "a\\..\\..\\evil", .Data = "x"},
           {.Name = "sub/good2", .Data = "2"}});
    Extraction x(Archive, Out);
    x.Unzipper.ExtractFiles("*");
    EXPECT_EQ(x.Failed, (Failures{{"../evil", kErrUnsafeName},
                                  {absolute, kErrUnsafeName},
                                  {"a\\..\\..\\evil", kErrUnsafeName}}));
    EXPECT_EQ(DirectoryTree(Dir.Path()), (std::vector<std::string>{"a.zip", "out/", "out/good1",
                                                                   "out/sub/", "out/sub/good2"}));
}

TEST_F(UnZipperBatchTest, OverwriteQuestionGoesThroughTheComponent) {
    Write({{.Name = "keep", .Data = "new"}, {.Name = "replace", .Data = "new"}});
    kfxtest::WriteFileText(Out + "/keep", "old");
    kfxtest::WriteFileText(Out + "/replace", "old");
    Extraction x(Archive, Out);
    std::vector<std::string> asked;
    x.Unzipper.OnConfirmOverwrite = [&](std::string& Name, bool& Confirm) {
        EXPECT_TRUE(Confirm);
        asked.push_back(Name);
        Confirm = Name.ends_with("replace");
    };
    x.Unzipper.ExtractFiles("*");
    EXPECT_EQ(x.Failed, Failures{});
    EXPECT_EQ(asked, (std::vector<std::string>{Out + "/keep", Out + "/replace"}));
    EXPECT_EQ(ReadFileText(Out + "/keep"), "old");
    EXPECT_EQ(ReadFileText(Out + "/replace"), "new");
}

TEST_F(UnZipperBatchTest, AbortInsideAnEntryEndsTheBatch) {
    const std::string big(1 << 20, 'x');
    Write({{.Name = "a", .Data = big}, {.Name = "b", .Data = "second"}});
    kfxtest::WriteFileText(Out + "/a", "old a");
    Extraction x(Archive, Out);
    std::vector<std::string> progress;
    x.Unzipper.OnArchiveItemProgress = [&](TObject* Sender, TAbArchiveItem* Item, uint8_t,
                                           bool& Abort) {
        EXPECT_EQ(Sender, &x.Unzipper);
        progress.push_back(Item->GetFileName());
        Abort = true;
    };
    // The aborted entry is reported; the archive is then unusable, which the
    // next entry's extraction raises to the caller.
    EXPECT_THROW(x.Unzipper.ExtractFiles("*"), EAbNoArchive);
    EXPECT_EQ(progress, std::vector<std::string>{"a"});
    EXPECT_EQ(x.Failed, (Failures{{"a", kErrUserAbort}}));
    EXPECT_EQ(x.Unzipper.GetStatus(), asInvalid);
    EXPECT_EQ(DirectoryTree(Out), std::vector<std::string>{"a"});
    EXPECT_EQ(ReadFileText(Out + "/a"), "old a");
}

// The percentages an entry decoded ahead reports at its turn are those its
// decoding at the turn reports (as extracting it to a stream does): a stored
// entry goes out from memory in the pieces a read of the archive gives, a
// deflated one passes on what its decoding reported.
TEST_F(UnZipperBatchTest, EntriesDecodedAheadReportThePercentagesOfADecodingAtTheTurn) {
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) {
        text += "line " + std::to_string(i * 7919 % 10007) + "\n";
    }
    const std::map<std::string, std::string> contents{{"stored", text},
                                                      {"deflated", text},
                                                      {"small", "a few bytes"},
                                                      {"stored-again", text.substr(0, 70000)}};
    std::vector<kfxtest::ZipEntry> entries;
    for (const auto& [name, data] : contents) {
        entries.push_back({.Name = name, .Data = data});
        if (name == "deflated") {
            entries.back().Method = 8;
            entries.back().Payload = kfxtest::RawDeflate(data);
        }
    }
    Write(entries);
    Extraction x(Archive, Out);
    std::map<std::string, std::vector<int>> ahead, atTurn;
    std::map<std::string, std::vector<int>>* reports = &ahead;
    x.Unzipper.OnArchiveItemProgress = [&](TObject*, TAbArchiveItem* Item, uint8_t Progress,
                                           bool&) {
        (*reports)[Item->GetFileName()].push_back(Progress);
    };
    x.ExtractAll();
    EXPECT_EQ(x.Failed, Failures{});
    reports = &atTurn;
    for (const auto& [name, data] : contents) {
        EXPECT_EQ(ReadFileText(Out + "/" + name), data);
        TMemoryStream stream;
        x.Unzipper.GetZipArchive()->ExtractToStream(name, stream);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()),
                              static_cast<size_t>(stream.GetSize())),
                  data);
    }
    EXPECT_GT(ahead["stored"].size(), 2u);
    EXPECT_EQ(ahead, atTurn);
}

// Entries whose outcome depends on the ones before them: decoded ahead on
// other threads (CTest runs this suite at 1, 2 and 8 threads), they must
// still come out as one thread, in the archive's order, makes them.
TEST_F(UnZipperBatchTest, LaterEntriesSeeWhatEarlierOnesMade) {
    const uint32_t link = 0120777u << 16;
    const uint32_t dir = 040755u << 16;
    const uint16_t dirTime = 7 << 11;  // 07:00:00, unlike the files' time
    Write({{.Name = "sub/f", .Data = "file below its directory entry"},
           {.Name = "sub/", .ExternalAttributes = dir, .Time = dirTime},
           {.Name = "dup", .Data = "first of the same name"},
           {.Name = "l", .Data = "elsewhere", .ExternalAttributes = link},
           {.Name = "l/escaped", .Data = "through the link"},
           {.Name = "bad", .Data = "bad", .CRC = 0xDEADBEEF},
           {.Name = "dup", .Data = "second of the same name"},
           {.Name = "late", .Data = "after the failures"}});
    Extraction x(Archive, Out);
    x.ExtractAll();
    EXPECT_EQ(x.Failed, (Failures{{"l/escaped", kErrLinkInPath}, {"bad", kErrZipBadCRC}}));
    EXPECT_EQ(DirectoryTree(Dir.Path()),
              (std::vector<std::string>{"a.zip", "out/", "out/dup", "out/l", "out/late", "out/sub/",
                                        "out/sub/f"}));
    EXPECT_EQ(ReadFileText(Out + "/dup"), "second of the same name");
    EXPECT_EQ(ReadFileText(Out + "/late"), "after the failures");
    EXPECT_EQ(fs::read_symlink(Out + "/l"), "elsewhere");
    // The directory keeps its entry's time although its file was made first.
    const auto local = [](const fs::path& P) {
        const auto t = std::chrono::file_clock::to_sys(fs::last_write_time(P));
        const std::time_t c = std::chrono::system_clock::to_time_t(t);
        std::tm tm{};
        localtime_r(&c, &tm);
        return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    };
    EXPECT_EQ(local(Out + "/sub"), 7 * 3600);
}

// The same far apart: the entries ahead are planned a stretch at a time as
// the run goes, so that what depends on order spans several stretches.
TEST_F(UnZipperBatchTest, OrderHoldsAcrossALongRun) {
    const uint32_t link = 0120777u << 16;
    std::vector<kfxtest::ZipEntry> entries;
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "dir" + std::to_string(i % 7) + "/f" + std::to_string(i);
        entries.push_back(
            {.Name = name, .Data = name + std::string(static_cast<size_t>(i % 50), 'x')});
    }
    entries[10] = {.Name = "dup", .Data = "first of the same name"};
    entries[700] = {.Name = "l", .Data = "elsewhere", .ExternalAttributes = link};
    entries[900] = {.Name = "bad", .Data = "bad", .CRC = 0xDEADBEEF};
    entries[1400] = {.Name = "dup", .Data = "second of the same name"};
    entries[1450] = {.Name = "l/escaped", .Data = "through the link"};
    Write(entries);
    Extraction x(Archive, Out);
    x.ExtractAll();
    EXPECT_EQ(x.Failed, (Failures{{"bad", kErrZipBadCRC}, {"l/escaped", kErrLinkInPath}}));
    EXPECT_EQ(ReadFileText(Out + "/dup"), "second of the same name");
    EXPECT_EQ(fs::read_symlink(Out + "/l"), "elsewhere");
    size_t files = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].Name.starts_with("dir")) {
            ++files;
            EXPECT_EQ(ReadFileText(Out + "/" + entries[i].Name), entries[i].Data) << i;
        }
    }
    EXPECT_EQ(DirectoryTree(Out).size(), files + 7 + 2);  // and the seven folders, dup and l
}

TEST_F(UnZipperBatchTest, StopRequestMidRunLeavesTheLaterEntriesOut) {
    std::vector<kfxtest::ZipEntry> entries;
    for (int i = 0; i < 300; ++i) {
        entries.push_back({.Name = "f" + std::to_string(1000 + i), .Data = std::string(i, 'x')});
    }
    Write(entries);
    Extraction x(Archive, Out);
    std::vector<std::string> progress;
    x.Unzipper.OnArchiveItemProgress = [&](TObject*, TAbArchiveItem* Item, uint8_t, bool& Abort) {
        progress.push_back(Item->GetFileName());
        Abort = Item->GetFileName() == "f1100";
    };
    EXPECT_THROW(x.Unzipper.ExtractFiles("*"), EAbNoArchive);
    EXPECT_EQ(x.Failed, (Failures{{"f1100", kErrUserAbort}}));
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) expected.push_back("f" + std::to_string(1000 + i));
    EXPECT_EQ(DirectoryTree(Out), expected);
    EXPECT_EQ(progress.back(), "f1100");
}

TEST_F(UnZipperBatchTest, ExtractToStreamGoesThroughTheSameDriver) {
    kfxtest::ZipEntry tooLong{.Name = "long", .Data = "0123456789", .UncompressedSize = 4};
    tooLong.CRC = kfxtest::ZipCrc32("0123");
    Write({{.Name = "a", .Data = "first", .Password = "pw"}, tooLong});
    Extraction x(Archive, Out, "pw");
    TMemoryStream a, tooLongOut;
    x.Unzipper.GetZipArchive()->ExtractToStream("a", a);
    x.Unzipper.GetZipArchive()->ExtractToStream("long", tooLongOut);
    EXPECT_EQ(std::string(a.Memory(), a.Memory() + a.GetSize()), "first");
    EXPECT_EQ(x.Failed, (Failures{{"long", kErrSizeMismatch}}));
    EXPECT_LE(tooLongOut.GetSize(), 4);
    EXPECT_EQ(DirectoryTree(Out), std::vector<std::string>{});
}

TEST_F(UnZipperBatchTest, ExtractionWithoutAnArchiveRaisesNoArchive) {
    TAbUnZipper unzipper(nullptr);
    EXPECT_THROW(unzipper.ExtractFiles("*"), EAbNoArchive);
    unzipper.SetFileName(Dir / "missing.zip");
    EXPECT_THROW(unzipper.ExtractFiles("*"), EAbNoArchive);
    EXPECT_THROW(unzipper.TestTaggedItems(), EAbNoArchive);
    EXPECT_FALSE(fs::exists(Dir / "missing.zip"));
}

// A target that cannot be made (here a name longer than the file system
// takes) fails its entry as the file-creation class with code 0; the
// exception being reported keeps the system's reason. Nothing is left behind.
TEST_F(UnZipperBatchTest, TargetThatCannotBeCreatedFailsAsAFileCreationError) {
    const std::string tooLong(300, 'n');
    Write({{.Name = "a", .Data = "first"},
           {.Name = tooLong, .Data = "too long a name"},
           {.Name = "c", .Data = "third"}});
    Extraction x(Archive, Out);
    std::vector<std::string> reasons;
    const auto record = x.Unzipper.OnProcessItemFailure;
    x.Unzipper.OnProcessItemFailure = [&](TObject* S, TAbArchiveItem* I, TAbProcessType T,
                                          TAbErrorClass C, int32_t Code) {
        record(S, I, T, C, Code);
        try {
            std::rethrow_exception(std::current_exception());
        } catch (const std::exception& e) {
            reasons.push_back(e.what());
        }
    };
    x.Unzipper.ExtractFiles("*");
    EXPECT_EQ(x.Failed, (Failures{{tooLong, 0}}));
    EXPECT_EQ(x.Classes, std::vector<TAbErrorClass>{ecFileCreateError});
    EXPECT_EQ(reasons, std::vector<std::string>{std::strerror(ENAMETOOLONG)});
    EXPECT_EQ(DirectoryTree(Out), (std::vector<std::string>{"a", "c"}));
}

// Two threads of ours extract from one archive, each holding its lock while
// it does: the reads of the one archive stream never interleave.
TEST_F(UnZipperBatchTest, TwoThreadsShareAnArchiveUnderItsLock) {
    std::vector<kfxtest::ZipEntry> entries;
    for (uint32_t i = 0; i < 24; ++i) {
        const auto bytes = kfxtest::RandomBytes(40000 + i, i + 1);
        entries.push_back({.Name = "f" + std::to_string(i), .Data = {bytes.begin(), bytes.end()}});
    }
    Write(entries);
    Extraction x(Archive, Out);
    TAbZipArchive& archive = *x.Unzipper.GetZipArchive();

    // The lock excludes the other thread while one holds it.
    std::atomic<bool> held = false, entered = false;
    std::thread waiter = BeginThread([&] {
        while (!held) std::this_thread::yield();
        TArchiveLock lock(archive);
        entered = true;
    });
    EXPECT_TRUE(IsMultiThread);
    {
        TArchiveLock lock(archive);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(entered);
    }
    waiter.join();
    EXPECT_TRUE(entered);

    const auto extractAll = [&](const std::string& Into) {
        for (int32_t i = 0; i < static_cast<int32_t>(entries.size()); ++i) {
            TArchiveLock lock(archive);
            x.Unzipper.ExtractAt(i, Into + "/" + entries[static_cast<size_t>(i)].Name);
        }
    };
    std::thread first = BeginThread([&] { extractAll("one"); });
    std::thread second = BeginThread([&] { extractAll("two"); });
    first.join();
    second.join();
    EXPECT_EQ(x.Failed, Failures{});
    for (const auto& e : entries) {
        EXPECT_EQ(ReadFileText(Out + "/one/" + e.Name), e.Data) << e.Name;
        EXPECT_EQ(ReadFileText(Out + "/two/" + e.Name), e.Data) << e.Name;
    }
}

// ---------------------------------------------------------------- the shared fixtures

struct Fixture {
    const char* Path;
    const char* Password;
    const char* Expected;  // folder of original files, or nullptr
    Failures Failed;
};

// Compares each extracted entry that has an original beside the fixture
// (names compared without ASCII case, as DOS archives upper-case them).
int CompareWithOriginals(TAbUnZipper& Unzipper, const std::string& Out,
                         const std::string& Originals) {
    std::map<std::string, std::string> originals;
    for (const auto& e : fs::directory_iterator(Originals)) {
        originals[LowerCase(e.path().filename().string())] = e.path().string();
    }
    int compared = 0;
    for (int32_t i = 0; i < Unzipper.GetCount(); ++i) {
        std::string name = Unzipper.GetItem(i)->GetFileName();
        std::replace(name.begin(), name.end(), '\\', '/');
        const auto original = originals.find(LowerCase(fs::path(name).filename().string()));
        const std::string extracted = Out + "/" + name;
        if (original == originals.end() || !fs::is_regular_file(extracted)) continue;
        EXPECT_TRUE(kfxtest::ReadFileBytes(extracted) == kfxtest::ReadFileBytes(original->second))
            << name;
        ++compared;
    }
    return compared;
}

class UnZipperFixtureTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = kfxtest::FixturesDir();
        if (Root.empty()) GTEST_SKIP() << "the shared fixture folder is absent";
    }
    std::string Root;
    kfxtest::TempDir Dir;
};

TEST_F(UnZipperFixtureTest, ValidArchivesExtractAndTest) {
    const char* rz = "encrypted/rz.expected";
    const char* go = "comments/go_test.expected";
    const char* dos = "legacy/PKZ_DOS.expected";
    const char* hw = "legacy/HW.expected";
    const char* first = "legacy/zip2_first.expected";
    const char* original = "legacy/sc_Original.expected";
    const std::vector<Fixture> fixtures = {
        {"comments/dn_extraDataLHandCDentryAndArchiveComments.zip", "", nullptr, {}},
        {"comments/go_test.zip", "", go, {}},
        {"comments/la_comment_stored_1.zip", "", nullptr, {}},
        {"comments/lz_test-cp437-fc.zip", "", nullptr, {}},
        {"comments/lz_testcomment.zip", "", nullptr, {}},
        // Its end record stands behind a comment of 22,781 bytes.
        {"comments/lz_testfile-long-comment.zip", "", nullptr, {}},
        {"comments/sc_Zip.EntryComment.zip", "", nullptr, {}},
        {"descriptor/dn_dataDescriptor.zip", "", nullptr, {}},
        {"descriptor/go_dd.zip", "", nullptr, {}},
        {"descriptor/go_go-no-datadesc-sig.zip", "", nullptr, {}},
        {"descriptor/go_go-with-datadesc-sig.zip", "", nullptr, {}},
        {"descriptor/la_unzip_singlefile.zip", "", nullptr, {}},
        // Version needed 4.5 (written for input of unknown size), no Zip64 field needed.
        {"descriptor/lz_streamed.zip", "", nullptr, {}},
        {"descriptor/rz_gpbit3stored.zip", "", rz, {}},
        {"descriptor/sc_Zip.none.datadescriptors.zip", "", nullptr, {}},
        {"descriptor/zip2_data_descriptor.zip", "", nullptr, {}},
        {"encrypted/la_traditional_encryption_data.zip", "12345678", nullptr, {}},
        {"encrypted/lz_empty-pkware.zip", "1", nullptr, {}},
        {"encrypted/lz_encrypt-1234.zip", "1234", nullptr, {}},
        {"encrypted/lz_encrypt-pkware-noentropy.zip", "no-entropy", nullptr, {}},
        {"encrypted/lz_encrypt.zip", "foo", nullptr, {}},
        {"encrypted/rz_zipWithEncryption.zip", "password", rz, {}},
        {"encrypted/sc_zipcrypto.zip", "test", nullptr, {}},
        {"legacy/cc_SHRUNK.ZIP", "", "legacy/cc_SHRUNK.expected", {}},
        {"legacy/cc_imploding-4Kdict-2trees.zip", "", nullptr, {}},
        {"legacy/cc_imploding-8Kdict-3trees.zip", "", nullptr, {}},
        {"legacy/d2_PKZ110EI.ZIP", "", dos, {}},
        {"legacy/d2_PKZ110ES.ZIP", "", dos, {}},
        {"legacy/d2_PKZ80B1.ZIP", "", dos, {}},
        {"legacy/d2_PKZ80B3.ZIP", "", dos, {}},
        {"legacy/d2a_HWREDUCE.ZIP", "", hw, {}},
        {"legacy/d2a_HWSHRINK.ZIP", "", hw, {}},
        {"legacy/d2a_example-r.zip", "", nullptr, {}},
        {"legacy/sc_Zip.reduce1.zip", "", original, {}},
        {"legacy/sc_Zip.reduce3.zip", "", original, {}},
        {"legacy/sc_Zip.shrink.zip", "", original, {}},
        {"legacy/zip2_implode.zip", "", first, {}},
        {"legacy/zip2_reduce.zip", "", first, {}},
        {"legacy/zip2_shrink.zip", "", first, {}},
        // bzip2 (marked version 4.6): its method is what refuses it.
        {"misc/cc_bzip2-zip.zip", "", nullptr, {{"lots-of-as", kErrUnknownCompressionMethod}}},
        {"misc/cc_mixed.zip", "", nullptr, {}},
        {"misc/d2_PKZ204EX.ZIP", "", dos, {}},
        {"misc/go_subdir.zip", "", nullptr, {}},
        {"misc/go_unix.zip", "", nullptr, {}},
        {"misc/la_compat_zip_2.zip", "", nullptr, {}},
        {"misc/la_high_compression.zip", "", nullptr, {}},
        {"misc/la_symlink_unsupported_compression.zip",
         "",
         nullptr,
         {{"bad_symlink", kErrUnknownCompressionMethod}}},
        {"misc/lz_testempty.zip", "", nullptr, {}},
        {"misc/rz_zipWithDirs.zip", "", nullptr, {}},
        {"misc/zip2_files_and_dirs.zip", "", nullptr, {}},
        {"names/cc_utf8-winzip-test.zip", "", nullptr, {}},
        {"names/dn_backslashes_FromWindows.zip", "", nullptr, {}},
        {"names/go_utf8-infozip.zip", "", nullptr, {}},
        {"names/la_compat_zip_8.zip", "", nullptr, {}},
        {"names/la_filename_cp866.zip", "", nullptr, {}},
        {"names/la_filename_utf8_jp.zip", "", nullptr, {}},
        {"names/lz_test-cp437.zip", "", nullptr, {}},
        {"names/lz_test-utf8-unmarked.zip", "", nullptr, {}},
        {"names/lz_test-utf8.zip", "", nullptr, {}},
        {"names/zip2_non_utf8.zip", "", nullptr, {}},
        {"sfx/go_test-prefix.zip", "", go, {}},
        {"sfx/la_zip_sfx.bin", "", nullptr, {}},
        {"sfx/lz_junk-at-start.zip", "", nullptr, {}},
    };
    int index = 0;
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.Path);
        const std::string out = Dir / std::to_string(index++);
        fs::create_directory(out);
        Extraction x(Root + f.Path, out, f.Password);
        ASSERT_EQ(x.Unzipper.GetStatus(), asIdle);
        x.ExtractAll();

        EXPECT_EQ(x.Failed, f.Failed);
        if (f.Expected != nullptr) {
            EXPECT_GT(CompareWithOriginals(x.Unzipper, out, Root + f.Expected), 0);
        }

        // The test operation over every entry that extracted.
        x.Unzipper.ClearTags();
        for (int32_t i = 0; i < x.Unzipper.GetCount(); ++i) {
            TAbZipItem* item = x.Unzipper.GetItem(i);
            const bool ok = std::none_of(x.Failed.begin(), x.Failed.end(), [&](const auto& F) {
                return F.first == item->GetFileName();
            });
            item->SetIsTagged(ok);
        }
        EXPECT_NO_THROW(x.Unzipper.TestTaggedItems());
    }
}

std::string Repeat(const std::string& S, int Count) {
    std::string r;
    for (int i = 0; i < Count; ++i) r += S;
    return r;
}

TEST_F(UnZipperFixtureTest, BrokenAndHostileArchivesFailTheirEntriesOnly) {
    const std::vector<Fixture> fixtures = {
        {"malformed/rzj_relative0.zip", "", nullptr, {{"../moo", kErrUnsafeName}}},
        {"malformed/rzj_absolute1.zip", "", nullptr, {{"/tmp/moo", kErrUnsafeName}}},
        {"malformed/rzj_relative2.zip", "", nullptr, {{"tmp/../../moo", kErrUnsafeName}}},
        // A symbolic link entry becomes a link; the next entry of the same
        // name replaces it and is not written through it.
        {"malformed/rzj_symlink.zip", "", nullptr, {}},
        {"malformed/rz_out_evil.zip",
         "",
         nullptr,
         // "*" takes directory entries too: the first one is refused as well.
         {{"../out_evil/", kErrUnsafeName},
          {"../out_evil/breakout.txt", kErrUnsafeName},
          {"../out_evil/", kErrUnsafeName}}},
        {"malformed/re_zip-slip.zip",
         "",
         nullptr,
         {{Repeat("../", 40) + "tmp/evil.txt", kErrUnsafeName}}},
        {"malformed/sc_Zip.Evil.zip",
         "",
         nullptr,
         {{Repeat("..\\", 40) + "Temp\\evil.txt", kErrUnsafeName}}},
        {"malformed/z4_entry_with_checksum_mismatch.zip",
         "",
         nullptr,
         {{"sample_text1.txt", kErrZipBadCRC}}},
        {"malformed/la_zip_badcrc.zip", "", nullptr, {{"file2", kErrZipBadCRC}}},
        {"malformed/dn_invalidDeflate.zip", "", nullptr, {{"text.txt", kErrInflateBlockError}}},
        {"malformed/dn_localFileHeaderSignatureWrong.zip",
         "",
         nullptr,
         {{"first.txt", kErrZipInvalid}}},
        // Its stored bytes, as declared, pass the end of the archive: refused
        // before a byte is read.
        {"malformed/dn_compressedSizeOutOfBounds.zip", "", nullptr, {{"first.txt", kErrReadError}}},
        {"malformed/la_size_exceeds_declared_stored.zip",
         "",
         nullptr,
         {{"first", kErrSizeMismatch}}},
        {"malformed/dn_nameDuplicates.zip", "", nullptr, {}},
    };
    const bool tmpMoo = fs::exists("/tmp/moo"), tmpEvil = fs::exists("/tmp/evil.txt");
    int index = 0;
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.Path);
        const std::string out = Dir / ("x/" + std::to_string(index++));
        fs::create_directories(out);
        Extraction x(Root + f.Path, out, f.Password);
        ASSERT_EQ(x.Unzipper.GetStatus(), asIdle);
        x.ExtractAll();
        EXPECT_EQ(x.Failed, f.Failed);
    }
    // Nothing landed beside the destinations or in /tmp.
    for (const std::string& name : DirectoryTree(Dir.Path())) {
        EXPECT_TRUE(name.starts_with("x/")) << name;
    }
    if (!tmpMoo) {
        EXPECT_FALSE(fs::exists("/tmp/moo"));
    }
    if (!tmpEvil) {
        EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
    }
    const std::string moo = Dir / "x/3/moo";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(moo)));
}

// Archives the loader may refuse: whatever happens, no crash and nothing
// written outside the destination.
TEST_F(UnZipperFixtureTest, DamagedArchivesFailCleanly) {
    for (const char* path :
         {"malformed/cc_bla-stored-dd-sizes-differ.zip", "malformed/cc_bla-stored-dd.zip",
          "malformed/dn_CDoffsetOutOfBounds.zip", "malformed/dn_EOCDmissing.zip",
          "malformed/la_unzip_t_bad.zip", "malformed/lz_bogus.zip",
          "malformed/lz_incons-archive-comment-longer.zip", "malformed/lz_incons-cdoffset.zip",
          "malformed/lz_incons-file-count-high.zip", "malformed/lz_incons-local-crc.zip",
          "malformed/lz_incons-local-filename-long.zip", "malformed/lz_multidisk.zip",
          "malformed/lz_testfile-truncated.zip", "malformed/zip2_invalid_offset.zip"}) {
        SCOPED_TRACE(path);
        const std::string out = Dir / "out";
        fs::remove_all(out);
        fs::create_directory(out);
        try {
            Extraction x(Root + path, out);
            x.ExtractAll();
            x.Unzipper.TagItems("*");
            x.Unzipper.TestTaggedItems();
        } catch (const std::exception&) {
        }
        for (const std::string& name : DirectoryTree(Dir.Path())) {
            EXPECT_TRUE(name.starts_with("out/")) << name;
        }
    }
}

}  // namespace
