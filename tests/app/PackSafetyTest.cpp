// What survives when a packing job is broken on purpose: killed outright at
// every step and in the middle of its writes, out of room on a real small
// file system, run by a user who may not read a source or write the
// directory, fed files that cannot be packed, pointed at a target that is no
// archive. The old archive must come through byte for byte, or be replaced by
// a complete new one the peers accept; no scratch file may stay behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "KofferixRun.h"
#include "PeerCheck.h"
#include "app/EscapedName.h"
#include "support/TestSupport.h"

using kfxapp::PythonListing;
using kfxapp::RunKofferix;
using kfxapp::ScratchFiles;
using kfxapp::TRun;
using kfxapp::TRunOptions;
using kfxtest::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// A directory other users can enter, with a tree to pack in src/ and an old
// archive out.zip of another file, made by the program itself.
class TJobTree {
public:
    explicit TJobTree(size_t RandomFiles = 2, size_t RandomSize = 64 * 1024) {
        ::chmod(FDir.Path().c_str(), 0755);
        ::mkdir((FDir / "src").c_str(), 0755);
        ::mkdir((FDir / "old").c_str(), 0755);
        std::string text;
        for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of a text to pack\n";
        kfxtest::WriteFileText(FDir / "src/a.txt", text);
        for (size_t i = 0; i < RandomFiles; ++i) {
            kfxtest::WriteFileBytes(FDir / ("src/r" + std::to_string(i) + ".bin"),
                                    kfxtest::RandomBytes(RandomSize, static_cast<uint32_t>(i + 1)));
        }
        Stamp();
        kfxtest::WriteFileText(FDir / "old/old.txt", "the archive before the job\n");
        const TRun r = RunKofferix({"-c", "old/", "*.*", "out.zip"}, FDir.Path());
        EXPECT_EQ(r.Exit, 0) << r.Err;
        FOld = kfxtest::ReadFileBytes(Target());
    }
    const TempDir& Dir() const { return FDir; }
    // Gives the regular files of src/ a time a DOS time stamp holds exactly
    // (even seconds), so that the peers can compare it.
    void Stamp() const {
        for (const auto& e : fs::directory_iterator(FDir / "src")) {
            if (e.is_regular_file() && !e.is_symlink())
                kfxpeers::SetMTime(e.path().string(), "2022-08-09 10:11:12");
        }
    }
    std::string Target() const { return FDir / "out.zip"; }
    const std::vector<uint8_t>& Old() const { return FOld; }
    void RestoreOld() const { kfxtest::WriteFileBytes(Target(), FOld); }

    // What the new archive of src/ must hold: its regular files, in the
    // order the search meets them.
    std::vector<kfxpeers::TExpectedEntry> Expected(
        const std::vector<std::string>& Left = {}) const {
        std::vector<kfxpeers::TExpectedEntry> entries;
        for (const auto& e : fs::directory_iterator(FDir / "src")) {
            const std::string name = e.path().filename().string();
            if (!e.is_regular_file() || name[0] == '.') continue;
            if (std::find(Left.begin(), Left.end(), name) != Left.end()) continue;
            entries.push_back(kfxpeers::FromFile(name, e.path().string()));
        }
        return entries;
    }

private:
    TempDir FDir;
    std::vector<uint8_t> FOld;
};

// Every entry below Dir, hidden ones included: regular files with their
// bytes, other entries with their type.
std::map<std::string, std::string> Snapshot(const std::string& Dir) {
    std::map<std::string, std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(Dir)) {
        const std::string key = e.path().string();
        if (e.is_symlink()) {
            seen[key] = "link to " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            const auto bytes = kfxtest::ReadFileBytes(key);
            seen[key] = std::string(bytes.begin(), bytes.end());
        } else {
            seen[key] = "type " + std::to_string(static_cast<int>(e.status().type()));
        }
    }
    return seen;
}

bool IsRoot() { return ::geteuid() == 0; }

// Runs the job as an unprivileged user when the tests run as root, so that
// permissions bite; the program is copied where that user can run it.
TRunOptions AsUnprivileged(const TempDir& Dir) {
    TRunOptions options;
    if (!IsRoot()) return options;
    options.Program = Dir / "kofferix";
    fs::copy_file(KOFFERIX_PATH, options.Program, fs::copy_options::overwrite_existing);
    ::chmod(options.Program.c_str(), 0755);
    options.Prefix = {"setpriv", "--reuid=" + std::to_string(kNobody),
                      "--regid=" + std::to_string(kNobody), "--clear-groups"};
    return options;
}

// A one-line message on standard error: its start and one part of its text.
void ExpectLine(const std::string& Err, const std::string& Start, const std::string& Part) {
    const size_t at = Err.find(Start);
    ASSERT_NE(at, std::string::npos) << "no line starting " << Start << " in:\n" << Err;
    const std::string line = Err.substr(at, Err.find('\n', at) - at);
    EXPECT_NE(line.find(Part), std::string::npos) << line;
}

}  // namespace

// ---------------------------------------------------------------- killed

// Killed with SIGKILL anywhere from the search to the final rename, the job
// leaves the old archive byte for byte, or (killed after the rename) the
// complete new one. A later run removes the scratch file the killed one left
// and succeeds. The stops are the named steps of the job; the kills in the
// middle of writing come when the new archive has grown to a given size.
TEST(PackSafety, KilledAnywhereTheTargetIsTheOldArchiveOrTheCompleteNewOne) {
    TJobTree tree(4, 3u << 20);
    const auto expected = tree.Expected();
    const std::vector<std::string> job = {"-c", "src/", "*.*", "out.zip", "-m3"};
    const auto judge = [&](const std::string& Point) {
        SCOPED_TRACE(Point);
        if (kfxtest::ReadFileBytes(tree.Target()) != tree.Old()) {
            EXPECT_EQ(kfxpeers::PeerFindings(tree.Target(), expected), "")
                << "neither the old archive nor the complete new one";
        }
        const TRun again = RunKofferix({"-c", "src/", "*.*", "out.zip", "-m0"}, tree.Dir().Path());
        EXPECT_EQ(again.Exit, 0) << again.Err;
        EXPECT_EQ(ScratchFiles(tree.Dir().Path()), std::vector<std::string>{})
            << "stale scratch file left";
        EXPECT_EQ(kfxpeers::PeerFindings(tree.Target(), expected), "");
        tree.RestoreOld();
    };

    std::vector<std::string> steps = {"searched", "created"};
    for (size_t i = 1; i <= expected.size(); ++i) steps.push_back("packed-" + std::to_string(i));
    steps.push_back("committing");
    steps.push_back("committed");
    for (const std::string& step : steps) {
        TRunOptions options;
        options.Env = {"KOFFERIX_TEST_STOP=" + step};
        options.OnStop = [](pid_t Pid) { ::kill(Pid, SIGKILL); };
        const TRun r = RunKofferix(job, tree.Dir().Path(), options);
        ASSERT_EQ(r.Signal, SIGKILL) << "never stopped at " << step;
        if (step != "committed") {
            EXPECT_EQ(kfxtest::ReadFileBytes(tree.Target()), tree.Old()) << "killed at " << step;
        }
        judge("step " + step);
    }

    int midway = 0;
    for (const int64_t grown :
         {int64_t{0}, int64_t{1} << 20, int64_t{3} << 20, int64_t{5} << 20, int64_t{7} << 20,
          int64_t{9} << 20, int64_t{11} << 20, int64_t{12} << 20}) {
        const pid_t pid = kfxapp::StartKofferix(job, tree.Dir().Path());
        int status = 0;
        for (;;) {
            if (::waitpid(pid, &status, WNOHANG) == pid) break;  // done before the kill
            if (!ScratchFiles(tree.Dir().Path()).empty() &&
                kfxapp::ScratchBytes(tree.Dir().Path()) >= grown) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (WIFSIGNALED(status) && kfxtest::ReadFileBytes(tree.Target()) == tree.Old()) ++midway;
        judge("grown to " + std::to_string(grown) + " bytes");
    }
    EXPECT_GE(midway, 4) << "the kills came after the job had ended: nothing was tested";
}

// ---------------------------------------------------------------- out of room, no rights

struct TMountGuard {
    std::string Path;
    ~TMountGuard() {
        if (!Path.empty()) ::umount2(Path.c_str(), MNT_DETACH);
    }
};

TEST(PackSafety, AFullFileSystemLeavesTheOldArchive) {
    if (!IsRoot()) GTEST_SKIP() << "mounting a small file system needs root";
    TJobTree tree(1, 3u << 20);
    const std::string mnt = tree.Dir() / "small";
    ::mkdir(mnt.c_str(), 0755);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "mount not permitted here: " << std::strerror(errno);
    }
    TMountGuard guard{mnt};
    fs::copy_file(tree.Target(), mnt + "/out.zip");
    const TRun r = RunKofferix({"-c", "src/", "*.*", "small/out.zip", "-m0"}, tree.Dir().Path());
    EXPECT_EQ(r.Exit, 1);
    ExpectLine(r.Err, "kofferix: small/out.zip: ", "the archive was left as it was");
    EXPECT_NE(r.Err.find("(No space left on device)"), std::string::npos) << r.Err;
    EXPECT_EQ(kfxtest::ReadFileBytes(mnt + "/out.zip"), tree.Old());
    EXPECT_EQ(ScratchFiles(mnt), std::vector<std::string>{});

    // Many small files: the save finds the disk too small before it writes,
    // and says so in the same words.
    ::mkdir((tree.Dir() / "many").c_str(), 0755);
    for (int i = 0; i < 1500; ++i) {
        kfxtest::WriteFileBytes(tree.Dir() / kfxtest::Numbered("many/f", i),
                                kfxtest::RandomBytes(900, static_cast<uint32_t>(i)));
    }
    const TRun m = RunKofferix({"-c", "many/", "*", "small/out.zip", "-m0"}, tree.Dir().Path());
    EXPECT_EQ(m.Exit, 1);
    EXPECT_NE(m.Err.find("(No space left on device); the archive was left as it was"),
              std::string::npos)
        << m.Err;
    EXPECT_EQ(kfxtest::ReadFileBytes(mnt + "/out.zip"), tree.Old());
    EXPECT_EQ(ScratchFiles(mnt), std::vector<std::string>{});

    // Extracting into it names the entry that did not fit, and why.
    ASSERT_EQ(RunKofferix({"-c", "src/", "*.*", "big.zip", "-m0"}, tree.Dir().Path()).Exit, 0);
    ::unlink((mnt + "/out.zip").c_str());
    const TRun x = RunKofferix({"-x", "small/", "*.*", "big.zip"}, tree.Dir().Path());
    EXPECT_EQ(x.Exit, 1);
    EXPECT_NE(x.Err.find(": No space left on device.\n"), std::string::npos) << x.Err;
}

// A file the job may not read is named and skipped; the rest is packed and
// the job ends with status 1. A directory the job may not write keeps its
// old archive.
TEST(PackSafety, PermissionsThatBiteSkipAFileOrRefuseTheDirectory) {
    TJobTree tree;
    const TempDir& dir = tree.Dir();
    kfxtest::WriteFileText(dir / "src/secret.txt", "not for you");
    tree.Stamp();
    ::chmod((dir / "src/secret.txt").c_str(), 0);
    ::mkdir((dir / "out").c_str(), 0777);
    ::chmod((dir / "out").c_str(), 0777);
    const TRunOptions user = AsUnprivileged(dir);

    const TRun r = RunKofferix({"-c", "src/", "*.*", "out/new.zip"}, dir.Path(), user);
    EXPECT_EQ(r.Exit, 1);
    ExpectLine(r.Err, "kofferix: src/secret.txt: ", "Permission denied");
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    EXPECT_EQ(r.Err.substr(r.Err.size() - 9), "Skipped.\n");
    EXPECT_EQ(kfxpeers::PeerFindings(dir / "out/new.zip", tree.Expected({"secret.txt"})), "");

    ::mkdir((dir / "ro").c_str(), 0755);
    fs::copy_file(tree.Target(), dir / "ro/out.zip");
    ::chmod((dir / "ro").c_str(), 0555);
    const TRun ro = RunKofferix({"-c", "src/", "a.txt", "ro/out.zip"}, dir.Path(), user);
    EXPECT_EQ(ro.Exit, 1);
    EXPECT_EQ(
        ro.Err,
        "kofferix: ro/out.zip: Cannot create the new archive beside it (Permission denied).\n");
    EXPECT_EQ(kfxtest::ReadFileBytes(dir / "ro/out.zip"), tree.Old());
    EXPECT_EQ(ScratchFiles(dir / "ro"), std::vector<std::string>{});
    ::chmod((dir / "ro").c_str(), 0755);
}

// Extracting into a directory the user may not write: each entry's file
// cannot be created, which the command reports with the system's reason.
TEST(PackSafety, ExtractionIntoADirectoryItMayNotWriteNamesTheReason) {
    TJobTree tree(0);
    const TempDir& dir = tree.Dir();
    ::mkdir((dir / "ro").c_str(), 0555);
    ::chmod((dir / "ro").c_str(), 0555);
    const TRun r = RunKofferix({"-x", "ro/", "*.*", "out.zip"}, dir.Path(), AsUnprivileged(dir));
    EXPECT_EQ(r.Exit, 1);
    ExpectLine(r.Err, "kofferix: old.txt: ", "Permission denied");
    EXPECT_TRUE(fs::is_empty(dir / "ro"));
    ::chmod((dir / "ro").c_str(), 0755);
}

// ---------------------------------------------------------------- files that cannot be packed

// A file gone between the search and its turn, a FIFO (never opened, so the
// job cannot hang on it) and a hostile name: each is named on standard error,
// escaped, and skipped; the archive holds the rest. (No size is over a limit:
// files past 4 GiB are packed with Zip64 records, see LargeArchiveTest.)
TEST(PackSafety, FilesThatCannotBePackedAreNamedAndSkipped) {
    TJobTree tree;
    const TempDir& dir = tree.Dir();
    kfxtest::WriteFileText(dir / "src/gone.txt", "here at the search, gone when packed");
    ASSERT_EQ(::mkfifo((dir / "src/pipe").c_str(), 0644), 0);
    const std::string hostile = "evil\x1b[2J\r\n.txt";
    ASSERT_EQ(::mkfifo((dir / ("src/" + hostile)).c_str(), 0644), 0);
    TRunOptions options;
    options.Env = {"KOFFERIX_TEST_STOP=searched"};
    options.OnStop = [&](pid_t) { ::unlink((dir / "src/gone.txt").c_str()); };
    options.TimeoutSeconds = 60;
    const TRun r = RunKofferix({"-c", "src/", "*.*", "out.zip"}, dir.Path(), options);
    ASSERT_FALSE(r.TimedOut) << "the job hung";
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("kofferix: src/pipe: Not a regular file. Skipped.\n"), std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("kofferix: src/evil\\033[2J\\r\\n.txt: Not a regular file. Skipped.\n"),
              std::string::npos)
        << r.Err;
    ExpectLine(r.Err, "kofferix: src/gone.txt: ", "No such file or directory");
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 3) << r.Err;
    EXPECT_EQ(r.Err.find('\x1b'), std::string::npos) << "a raw escape reached standard error";
    EXPECT_EQ(kfxpeers::PeerFindings(tree.Target(), tree.Expected({})), "");
}

// Names in an archive are told apart without regard to case, so of two files
// whose names differ only in case one is packed and the other named and
// skipped: it must not vanish with a job that says it succeeded.
TEST(PackSafety, AFileWhoseNameDiffersOnlyInCaseIsNamedNotLost) {
    TJobTree tree;
    const TempDir& dir = tree.Dir();
    kfxtest::WriteFileText(dir / "src/notes.txt", "lower\n");
    kfxtest::WriteFileText(dir / "src/NOTES.TXT", "upper\n");
    tree.Stamp();
    const TRun r = RunKofferix({"-c", "src/", "*.*", "out.zip"}, dir.Path());
    EXPECT_EQ(r.Exit, 1) << r.Err;
    // Which one comes first is the directory's order.
    const bool upperFirst = r.Err.find("src/notes.txt") != std::string::npos;
    const std::string skipped = upperFirst ? "notes.txt" : "NOTES.TXT";
    const std::string packed = upperFirst ? "NOTES.TXT" : "notes.txt";
    EXPECT_EQ(r.Err, "kofferix: src/" + skipped + ": Its name differs only in case from " + packed +
                         ", which is packed already. Skipped.\n");
    EXPECT_EQ(kfxpeers::PeerFindings(tree.Target(), tree.Expected({skipped})), "");
}

// The live area of the terminal view shows names escaped too.
TEST(PackSafety, TheTerminalViewShowsNamesEscaped) {
    TJobTree tree(0);
    kfxtest::WriteFileText(tree.Dir() / "src/evil\x1b]0;owned\x07.txt", "x");
    const TRun r =
        RunKofferix({"-c", "src/", "*.*", "out.zip"}, tree.Dir().Path(), kfxapp::OnTerminal());
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_NE(r.Err.find("evil\\033]0;owned\\x07.txt"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("\x1b]0;"), std::string::npos) << "a raw escape reached the terminal";
}

TEST(PackSafety, NamesAreEscapedByteForByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"\x1b[31mred", "\\033[31mred"},
        {"a\rb\nc\td", "a\\rb\\nc\\td"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
        {"gr\xc3\xbc\xc3\x9f"
         "e",
         "gr\xc3\xbc\xc3\x9f"
         "e"},  // UTF-8 stays as it is
        {"\xf0\x9f\x93\x81 box", "\xf0\x9f\x93\x81 box"},
        // A literal backslash cannot pass for an escape the program made.
        {"a\\033b", "a\\\\033b"},
        // C1 controls act on terminals, encoded or as a raw byte.
        {"csi\xc2\x9b"
         "2J",
         "csi\\u009b2J"},
        {"raw\x9b"
         "2J",
         "raw\\x9b2J"},
        // Bytes that are no UTF-8: cut, overlong, a surrogate, past U+10FFFF.
        {"cut\xc3", "cut\\xc3"},
        {"over\xc0\xaf", "over\\xc0\\xaf"},
        {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},
        {"big\xf4\x90\x80\x80", "big\\xf4\\x90\\x80\\x80"},
        // Direction overrides would show "txt.exe" as "exe.txt".
        {"invoice\xe2\x80\xaetxt.exe", "invoice\\u202etxt.exe"},
        {"iso\xe2\x81\xa6x\xe2\x81\xa9", "iso\\u2066x\\u2069"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(EscapedName(name), shown) << shown;
}

// ---------------------------------------------------------------- refused before anything is
// written

TEST(PackSafety, TargetsThatAreNoArchiveAndJobsThatMatchNothingWriteNothing) {
    TJobTree tree;
    const TempDir& dir = tree.Dir();
    kfxtest::WriteFileText(dir / "src/c.txt", "a source, never a target");
    kfxtest::WriteFileText(dir / "notes.txt", "a document");
    ::mkdir((dir / "adir.zip").c_str(), 0755);
    ::mkdir((dir / "empty").c_str(), 0755);
    ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("nowhere.zip", (dir / "dangling.zip").c_str()), 0);
    const bool device =
        IsRoot() && ::mknod((dir / "dev.zip").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

    struct Case {
        std::vector<std::string> Args;
        std::string Err;
    };
    std::vector<Case> cases = {
        {{"-c", "src/", "*.*", "adir.zip"},
         "kofferix: adir.zip: Not a regular file; nothing was written.\n"},
        {{"-c", "src/", "*.*", "fifo.zip"},
         "kofferix: fifo.zip: Not a regular file; nothing was written.\n"},
        {{"-c", "src/", "*.*", "dangling.zip"},
         "kofferix: dangling.zip: A symbolic link to nothing; nothing was written.\n"},
        {{"-c", "src/", "*.*", "notes.txt"},
         "kofferix: notes.txt: Not a ZIP archive (Invalid file - not a PKZip file); nothing was "
         "written.\n"},
        {{"-c", "src/", "*.*", "src/c.txt"},
         "kofferix: src/c.txt: Not a ZIP archive (Invalid file - not a PKZip file); nothing was "
         "written.\n"},
        {{"-c", "src/", "*.none", "out.zip"},
         "kofferix: out.zip: No file matches src/*.none; the archive was not written.\n"},
        {{"-c", "empty/", "*.*", "out.zip"},
         "kofferix: out.zip: No file matches empty/*.*; the archive was not written.\n"},
        {{"-c", "src", "*.*", "out.zip"},
         "kofferix: out.zip: No file matches src*.*; the archive was not written.\n"},
        {{"-c", "src/", "*\x1b[2J", "out.zip"},
         "kofferix: out.zip: No file matches src/*\\033[2J; the archive was not written.\n"},
    };
    if (device) {
        cases.push_back({{"-c", "src/", "*.*", "dev.zip"},
                         "kofferix: dev.zip: Not a regular file; nothing was written.\n"});
    }
    const auto before = Snapshot(dir.Path());
    for (const Case& c : cases) {
        const TRun r = RunKofferix(c.Args, dir.Path());
        EXPECT_EQ(r.Exit, 1) << c.Err;
        EXPECT_EQ(r.Err, c.Err);
        EXPECT_EQ(Snapshot(dir.Path()), before) << c.Err;
    }
    if (!device) std::cout << "[ SKIPPED ROW ] a device node as target: needs root and mknod\n";
}

// An old archive among the files to pack is replaced, never packed into the
// new one, also when a name with wildcards would take it in as a mask; the
// replacement keeps the old archive's permissions, and a link at the target
// stays a link to the new archive.
TEST(PackSafety, AnArchiveAmongItsSourcesIsReplacedNotPacked) {
    TJobTree tree(0);
    const TempDir& dir = tree.Dir();
    kfxtest::WriteFileText(dir / "src/x*.zip", "a file whose name is a mask");
    fs::copy_file(tree.Target(), dir / "src/xout.zip");
    ::chmod((dir / "src/xout.zip").c_str(), 0640);
    ASSERT_EQ(::symlink("src/xout.zip", (dir / "latest.zip").c_str()), 0);

    for (const std::string target : {"src/xout.zip", "latest.zip"}) {
        const TRun r = RunKofferix({"-c", "src/", "*.*", target}, dir.Path());
        EXPECT_EQ(r.Exit, 0) << r.Err;
        EXPECT_EQ(PythonListing(dir / "src/xout.zip"),
                  "a.txt 8 " + std::to_string(fs::file_size(dir / "src/a.txt")) + "\nx*.zip 0 27\n")
            << target;
        struct stat st {};
        ASSERT_EQ(::stat((dir / "src/xout.zip").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << target;
        ASSERT_EQ(::lstat((dir / "latest.zip").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << target;
    }
    // A new archive gets the permissions of any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(RunKofferix({"-c", "src/", "a.txt", "fresh.zip"}, dir.Path()).Exit, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "fresh.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(ScratchFiles(dir.Path()), std::vector<std::string>{});
    EXPECT_EQ(ScratchFiles(dir / "src"), std::vector<std::string>{});
}

// Scratch files of the target whose lock is free are left from killed jobs
// and go; one whose lock is held belongs to a running job and stays, as do
// those of other targets.
TEST(PackSafety, OnlyStaleScratchFilesOfTheTargetAreRemoved) {
    TJobTree tree(0);
    const TempDir& dir = tree.Dir();
    kfxtest::WriteFileText(dir / ".out.zip.kofferix-stale1.TMP", "left by a killed job");
    kfxtest::WriteFileText(dir / ".out.zip.kofferix-inuse1.TMP", "a running job's");
    kfxtest::WriteFileText(dir / ".other.zip.kofferix-stale2.TMP", "another target's");
    const int held = ::open((dir / ".out.zip.kofferix-inuse1.TMP").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const TRun r = RunKofferix({"-c", "src/", "*.*", "out.zip"}, dir.Path());
    ::close(held);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(ScratchFiles(dir.Path()), (std::vector<std::string>{".other.zip.kofferix-stale2.TMP",
                                                                  ".out.zip.kofferix-inuse1.TMP"}));

    // The lock a running job holds is its archive stream's own: a second job
    // for the same target, run while the first is stopped half way, leaves
    // the first one's scratch file alone, and both finish.
    ::unlink((dir / ".out.zip.kofferix-inuse1.TMP").c_str());
    TRunOptions first;
    first.Env = {"KOFFERIX_TEST_STOP=packed-1"};
    first.OnStop = [&](pid_t) {
        const auto building = ScratchFiles(dir.Path());
        const TRun second = RunKofferix({"-c", "src/", "*.*", "out.zip"}, dir.Path());
        EXPECT_EQ(second.Exit, 0) << second.Err;
        EXPECT_EQ(ScratchFiles(dir.Path()), building) << "a running job's scratch file was removed";
    };
    const TRun r1 = RunKofferix({"-c", "src/", "*.*", "out.zip"}, dir.Path(), first);
    EXPECT_EQ(r1.Exit, 0) << r1.Err;
    EXPECT_EQ(PythonListing(tree.Target()),
              "a.txt 8 " + std::to_string(fs::file_size(dir / "src/a.txt")) + "\n");
}

// ---------------------------------------------------------------- extracting what is no archive

TEST(PackSafety, ExtractingWhatIsNoArchiveFailsNamingIt) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "empty.zip", "");
    kfxtest::WriteFileText(dir / "notes.txt", "a document, not an archive");
    ::mkdir((dir / "dst").c_str(), 0755);
    for (const std::string archive : {"empty.zip", "notes.txt"}) {
        const TRun r = RunKofferix({"-x", "dst/", "*.*", archive}, dir.Path());
        EXPECT_EQ(r.Exit, 1) << archive;
        EXPECT_EQ(r.Err.rfind("kofferix: " + archive + ": ", 0), 0u) << r.Err;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
        EXPECT_TRUE(fs::is_empty(dir / "dst")) << archive;
    }
}

// An end record that counts more entries than its directory holds: what is
// there comes out, and the job says what is missing and fails.
TEST(PackSafety, EntriesMissingFromTheDirectoryFailTheExtraction) {
    TempDir dir;
    const std::string script =
        "import zipfile, struct\n"
        "with zipfile.ZipFile('a.zip', 'w') as z:\n"
        "    z.writestr('one.txt', 'first')\n"
        "    z.writestr('two.txt', 'second')\n"
        "b = bytearray(open('a.zip', 'rb').read())\n"
        "e = b.rfind(b'PK\\x05\\x06')\n"
        "struct.pack_into('<HH', b, e + 8, 5, 5)\n"
        "open('a.zip', 'wb').write(bytes(b))\n";
    kfxtest::WriteFileText(dir / "make.py", script);
    ASSERT_EQ(std::system(("cd '" + dir.Path() + "' && python3 make.py").c_str()), 0);
    ::mkdir((dir / "dst").c_str(), 0755);
    const TRun r = RunKofferix({"-x", "dst/", "*.*", "a.zip"}, dir.Path());
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(r.Err,
              "kofferix: a.zip: 3 entries that the end record counts are not in the central "
              "directory.\n");
    for (const auto& [name, text] : {std::pair{"one.txt", "first"}, {"two.txt", "second"}}) {
        const std::vector<uint8_t> bytes =
            kfxtest::ReadFileBytes(dir / (std::string("dst/") + name));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text) << name;
    }
}
