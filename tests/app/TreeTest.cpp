// Whole trees packed with -r: a tree of every kind of name (nested and empty
// directories, links to files, to directories, out of the tree and into a
// loop, names with spaces and bytes that are no UTF-8, executables, a
// private directory) comes back from our extraction and from every peer's;
// --reproducible gives the same bytes for copies made apart; the names are
// those `zip -r` and `7z a` pack; nothing outside the tree is read through a
// link, even one swapped in while the job runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KofferixRun.h"
#include "support/FileTree.h"
#include "support/TestSupport.h"

using kfxapp::RunKofferix;
using kfxapp::Shell;
using kfxapp::TRun;
using kfxapp::TRunOptions;
using kfxtest::TempDir;
namespace fs = std::filesystem;

namespace {

// Even seconds: DOS times hold no odd ones.
constexpr int64_t kTreeTime = 1'234'567'890;
const std::string kOddName = "bad\xff\xfe name.bin";

struct TNode {
    std::string Name;  // a directory's ends with "/"
    char Kind;         // 'f' file, 'd' directory, 'l' link
    std::string Data;  // a file's bytes, a link's target
    mode_t Mode;
};

std::string LargeText() {
    std::string text;
    for (int i = 0; text.size() < 200'000; ++i) text += "line " + std::to_string(i * 7919) + "\n";
    return text;
}

// Parents before what they hold.
std::vector<TNode> TreeNodes() {
    return {
        {"docs/", 'd', "", 0755},
        {"docs/readme.txt", 'f', "read me\n", 0644},
        {"docs/deep/", 'd', "", 0750},
        {"docs/deep/er/", 'd', "", 0755},
        {"docs/deep/er/notes.txt", 'f', "deep notes\n", 0640},
        {"docs/up-link", 'l', "../big.log", 0},
        {"empty/", 'd', "", 0755},
        {"empty/inner/", 'd', "", 0711},
        {"private/", 'd', "", 0700},
        {"private/key.txt", 'f', "secret key\n", 0600},
        {"bin/", 'd', "", 0755},
        {"bin/run.sh", 'f', "#!/bin/sh\necho hi\n", 0755},
        {"with space/", 'd', "", 0755},
        {"with space/a file.txt", 'f', "spaced\n", 0644},
        {kOddName, 'f', "odd name\n", 0644},
        {".hidden/", 'd', "", 0755},
        {".hidden/.config", 'f', "dot file\n", 0644},
        {"big.log", 'f', LargeText(), 0644},
        {"link-to-file", 'l', "docs/readme.txt", 0},
        {"link-to-dir", 'l', "docs", 0},
        {"link-out", 'l', "../outside/secret.txt", 0},
        {"link-abs", 'l', "/nonexistent/absolute", 0},
        {"loop", 'l', "loop", 0},
    };
}

void SetTime(const std::string& Path, int64_t When) {
    const timespec t{static_cast<time_t>(When), 0};
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << Path;
}

// Makes the tree below Root (which exists), in the given order of its nodes
// (a parent is always made before what it holds), each with its own mode and
// a time of its own from When on.
void MakeTree(const std::string& Root, bool Reversed, int64_t When) {
    std::vector<TNode> nodes = TreeNodes();
    std::vector<size_t> order(nodes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (Reversed) {
        // Another creation order: the directories as before (each before what
        // it holds), then the files and links in reverse.
        const auto rest = std::stable_partition(order.begin(), order.end(),
                                                [&](size_t I) { return nodes[I].Kind == 'd'; });
        std::reverse(rest, order.end());
    }
    for (const size_t i : order) {
        const TNode& n = nodes[i];
        const std::string path = Root + n.Name;
        if (n.Kind == 'd') {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        } else if (n.Kind == 'f') {
            kfxtest::WriteFileText(path, n.Data);
        } else {
            ASSERT_EQ(::symlink(n.Data.c_str(), path.c_str()), 0) << path;
        }
    }
    // Modes and times last, the deepest first: what is made in a directory
    // changes its time.
    std::sort(order.begin(), order.end(),
              [&](size_t A, size_t B) { return nodes[A].Name > nodes[B].Name; });
    for (const size_t i : order) {
        const TNode& n = nodes[i];
        std::string path = Root + n.Name;
        if (n.Kind != 'l') {
            ASSERT_EQ(::chmod(path.c_str(), n.Mode), 0) << path;
        }
        if (path.back() == '/') path.pop_back();
        SetTime(path, When + 2 * static_cast<int64_t>(i));
    }
}

// What a tree holds, read back without following a link.
struct TState {
    char Kind = '?';
    std::string Data;  // a file's bytes, a link's target
    unsigned Mode = 0;
    int64_t Time = 0;
    bool operator==(const TState&) const = default;
};
using TSnapshot = std::map<std::string, TState>;

void SnapshotInto(const std::string& Root, const std::string& Prefix, TSnapshot& Snap) {
    for (const fs::directory_entry& entry : fs::directory_iterator(Root + Prefix)) {
        std::string name = Prefix + entry.path().filename().string();
        const std::string path = Root + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        TState state;
        state.Mode = st.st_mode & 07777;
        state.Time = st.st_mtime;
        if (S_ISDIR(st.st_mode)) {
            state.Kind = 'd';
            name += '/';
            SnapshotInto(Root, name, Snap);
        } else if (S_ISLNK(st.st_mode)) {
            state.Kind = 'l';
            state.Data = fs::read_symlink(path).string();
            state.Mode = 0;
            state.Time = 0;  // no peer sets a link's own time
        } else {
            state.Kind = 'f';
            state.Data = kfxtest::ReadFileText(path);
        }
        Snap[name] = state;
    }
}

// Root ends with "/".
TSnapshot Snapshot(const std::string& Root) {
    TSnapshot snap;
    SnapshotInto(Root, "", snap);
    return snap;
}

// What a peer restores, and what it does of its own accord.
struct TPeer {
    const char* Name;
    std::string Command;  // run in the empty destination, the archive at ../t.zip
    bool Links;           // makes links (else a link comes back as a file of its target)
    bool SafeLinksOnly;   // makes no link whose target is absolute or climbs with ".."
    bool Modes;
    bool FileTimes;
    bool DirectoryTimes;
    bool RawNames;  // keeps a name's bytes that are no UTF-8
};

std::string Describe(const TState& S) {
    return std::string(1, S.Kind) + " mode " + std::to_string(S.Mode) + " time " +
           std::to_string(S.Time) + " data \"" + S.Data.substr(0, 40) + "\"";
}

// The differences between what a peer gave back and the tree, as far as the
// peer restores it; "" when none.
std::string Differences(const TSnapshot& Tree, const TSnapshot& Back, const TPeer& Peer) {
    std::string out;
    std::set<std::string> seen;
    for (const auto& [name, want] : Tree) {
        if (!Peer.RawNames && name == kOddName) continue;
        TState expected = want;
        if (expected.Kind == 'l' && Peer.SafeLinksOnly &&
            (expected.Data.starts_with("/") || expected.Data.find("..") != std::string::npos)) {
            seen.insert(name);
            continue;
        }
        if (expected.Kind == 'l' && !Peer.Links) {
            expected = {'f', expected.Data, 0, 0};
        }
        seen.insert(name);
        const auto found = Back.find(name);
        if (found == Back.end()) {
            out += name + ": missing\n";
            continue;
        }
        TState got = found->second;
        if (!Peer.Modes || expected.Kind == 'l' || !Peer.Links) {
            got.Mode = expected.Mode = 0;
        }
        const bool timed = expected.Kind == 'd' ? Peer.DirectoryTimes : Peer.FileTimes;
        if (!timed || expected.Kind == 'l' || !Peer.Links) got.Time = expected.Time = 0;
        if (!(got == expected)) {
            out += name + ": " + Describe(got) + ", not " + Describe(expected) + "\n";
        }
    }
    for (const auto& [name, state] : Back) {
        if (seen.contains(name)) continue;
        // The odd name under the name the peer made of it.
        if (!Peer.RawNames && state.Kind == 'f' && state.Data == "odd name\n") continue;
        out += name + ": not in the tree\n";
    }
    return out;
}

class Tree : public ::testing::Test {
protected:
    void SetUp() override {
        ::umask(022);
        ASSERT_EQ(::mkdir((Dir / "src").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((Dir / "outside").c_str(), 0755), 0);
        kfxtest::WriteFileText(Dir / "outside/secret.txt", "outside the tree\n");
        MakeTree(Dir / "src/", false, kTreeTime);
    }
    // The names of an archive's entries, as Python's zipfile reads them.
    std::set<std::string> Names(const std::string& Archive) {
        Shell(
            "python3 -c \"import zipfile,sys\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): "
            "sys.stdout.buffer.write(n.encode('utf-8','surrogateescape') + b'\\0')\" '" +
            Archive + "' > '" + Dir.Path() + "names'");
        const std::string text = kfxtest::ReadFileText(Dir / "names");
        std::set<std::string> names;
        for (size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
            names.insert(text.substr(at, end - at));
        }
        return names;
    }
    TempDir Dir;
};

}  // namespace

TEST_F(Tree, EveryPeerExtractsTheTreeThatWasPacked) {
    const TRun pack = RunKofferix({"-r", "-c", "src/", "*", "t.zip", "-m3"}, Dir.Path());
    ASSERT_EQ(pack.Exit, 0) << pack.Err;
    EXPECT_EQ(pack.Err, "");
    const std::string archive = kfxtest::ReadFileText(Dir / "t.zip");
    EXPECT_EQ(archive.find("outside the tree"), std::string::npos)
        << "a file outside the tree was read through a link";
    const TSnapshot tree = Snapshot(Dir / "src/");
    const std::string kofferix = KOFFERIX_PATH;
    // Python's zipfile reads a name without the UTF-8 flag as CP437, and
    // unzip drops the bytes its character set has no place for; 7-Zip makes
    // no link that leaves the folder.
    const TPeer peers[] = {
        {"kofferix", "'" + kofferix + "' -x ./ '*' ../t.zip", true, false, true, true, true, true},
        {"unzip", "unzip -q ../t.zip", true, false, true, true, false, false},
        {"bsdtar", "bsdtar -xf ../t.zip", true, false, true, true, false, true},
        {"7z", "7z x -y ../t.zip > /dev/null", true, true, true, true, false, true},
        {"python", "python3 -c \"import zipfile; zipfile.ZipFile('../t.zip').extractall()\"", false,
         false, false, false, false, false},
    };
    for (const TPeer& peer : peers) {
        const std::string out = Dir / (std::string("x-") + peer.Name);
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        Shell("cd '" + out + "' && " + peer.Command + " 2> /dev/null");
        EXPECT_EQ(Differences(tree, Snapshot(out + "/"), peer), "") << peer.Name;
    }
}

// The same tree, copied at another time, in another order of creation, with
// other modes and another umask, packed on one thread and on eight in
// another time zone, gives the same archive byte for byte when
// SOURCE_DATE_EPOCH lies before both copies; without the option the two differ.
TEST_F(Tree, ReproducibleArchivesOfCopiesAreTheSameBytes) {
    ASSERT_EQ(::mkdir((Dir / "copy").c_str(), 0755), 0);
    ::umask(077);
    MakeTree(Dir / "copy/", true, kTreeTime + 86'400);
    ::umask(022);
    ASSERT_EQ(::chmod((Dir / "copy/bin/run.sh").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((Dir / "copy/docs/readme.txt").c_str(), 0600), 0);
    const std::string epoch = "SOURCE_DATE_EPOCH=" + std::to_string(kTreeTime - 1000);
    TRunOptions one, eight;
    one.Env = {epoch, "KOFFERIX_THREADS=1", "TZ=UTC"};
    eight.Env = {epoch, "KOFFERIX_THREADS=8", "TZ=Asia/Kolkata"};
    const TRun a =
        RunKofferix({"--reproducible", "-r", "-c", "src/", "*", "a.zip"}, Dir.Path(), one);
    const TRun b = RunKofferix({"--REPRODUCIBLE", "--recursive", "-c", "copy/", "*", "b.zip"},
                               Dir.Path(), eight);
    ASSERT_EQ(a.Exit, 0) << a.Err;
    ASSERT_EQ(b.Exit, 0) << b.Err;
    EXPECT_TRUE(kfxtest::ReadFileBytes(Dir / "a.zip") == kfxtest::ReadFileBytes(Dir / "b.zip"));

    // Entries in byte order of their names, every time the epoch, modes
    // normalised, and the timestamp field with the modification time alone,
    // in both headers.
    const std::string check = Dir / "check.py";
    kfxtest::WriteFileText(
        check,
        "import struct, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1]); raw = open(sys.argv[1], 'rb').read()\n"
        "names = [i.orig_filename.encode('utf-8', 'surrogateescape') for i in z.infolist()]\n"
        "assert names == sorted(names), names\n"
        "for i in z.infolist():\n"
        "    mode = i.external_attr >> 16\n"
        "    kind = mode & 0o170000\n"
        "    perm = {0o040000: 0o755, 0o120000: 0o777}.get(kind, 0o755 if mode & 0o111 else "
        "0o644)\n"
        "    assert mode & 0o7777 == perm, (i.filename, oct(mode))\n"
        "    assert i.date_time == (2009, 2, 13, 23, 14, 50), (i.filename, i.date_time)\n"
        "    assert i.extra == b'UT\\x05\\x00\\x01' + struct.pack('<I', " +
            std::to_string(kTreeTime - 1000) +
            "), i.extra\n"
            "    n, m = struct.unpack('<HH', raw[i.header_offset + 26:i.header_offset + 30])\n"
            "    assert raw[i.header_offset + 30 + n:i.header_offset + 30 + n + m] == i.extra\n"
            "print('ok')\n");
    Shell("python3 '" + check + "' '" + (Dir / "a.zip") + "' > '" + (Dir / "check.out") + "' 2>&1");
    EXPECT_EQ(kfxtest::ReadFileText(Dir / "check.out"), "ok\n");

    const TRun c = RunKofferix({"-r", "-c", "copy/", "*", "c.zip"}, Dir.Path(), one);
    const TRun d = RunKofferix({"-r", "-c", "src/", "*", "d.zip"}, Dir.Path(), one);
    ASSERT_EQ(c.Exit, 0) << c.Err;
    ASSERT_EQ(d.Exit, 0) << d.Err;
    EXPECT_FALSE(kfxtest::ReadFileBytes(Dir / "c.zip") == kfxtest::ReadFileBytes(Dir / "d.zip"));
}

// The names `zip -r` (links kept as links) and `7z a` (the same) pack from
// the same tree: every file, link and directory.
TEST_F(Tree, PacksTheNamesZipAndSevenZipPack) {
    ASSERT_EQ(RunKofferix({"-r", "-c", "src/", "*", "t.zip"}, Dir.Path()).Exit, 0);
    Shell("cd '" + Dir.Path() +
          "src' && zip -q -r -y ../zip.zip . && 7z a -tzip -snl ../7z.zip . "
          "> /dev/null");
    const std::set<std::string> ours = Names(Dir / "t.zip");
    EXPECT_EQ(ours, Names(Dir / "zip.zip"));
    EXPECT_EQ(ours, Names(Dir / "7z.zip"));
    EXPECT_EQ(ours.size(), TreeNodes().size());
}

// One rule for every mode: a filter without a folder part is matched against
// the last part of each name, at any depth; directories come with the files
// they lead to.
TEST_F(Tree, AFilterReachesSubdirectoriesAlikeInEveryMode) {
    ASSERT_EQ(RunKofferix({"-r", "-c", "src/", "*.txt", "txt.zip"}, Dir.Path()).Exit, 0);
    ASSERT_EQ(RunKofferix({"-r", "-c", "src/", "*", "all.zip"}, Dir.Path()).Exit, 0);
    const std::set<std::string> texts = {"docs/readme.txt", "docs/deep/er/notes.txt",
                                         "private/key.txt", "with space/a file.txt"};
    const std::set<std::string> dirs = {"docs/", "docs/deep/", "docs/deep/er/", "private/",
                                        "with space/"};
    std::set<std::string> packed = texts;
    packed.insert(dirs.begin(), dirs.end());
    EXPECT_EQ(Names(Dir / "txt.zip"), packed);

    const TRun list = RunKofferix({"-l", "all.zip", "*.txt"}, Dir.Path());
    EXPECT_EQ(list.Exit, 0) << list.Err;
    for (const std::string& t : texts) EXPECT_NE(list.Out.find(t + "\n"), std::string::npos) << t;
    EXPECT_NE(list.Out.find(" 4 entries\n"), std::string::npos) << list.Out;

    const TRun test = RunKofferix({"-t", "all.zip", "*.txt"}, Dir.Path());
    EXPECT_EQ(test.Exit, 0) << test.Err;
    EXPECT_NE(test.Out.find("4 entries tested"), std::string::npos) << test.Out;

    ASSERT_EQ(::mkdir((Dir / "x").c_str(), 0755), 0);
    EXPECT_EQ(RunKofferix({"-x", "x/", "*.txt", "all.zip"}, Dir.Path()).Exit, 0);
    std::set<std::string> extracted;
    for (const auto& [name, state] : Snapshot(Dir / "x/")) {
        if (state.Kind != 'd') extracted.insert(name);
    }
    EXPECT_EQ(extracted, texts);
}

// A directory of the tree swapped for a link to another directory after the
// search: the job reads nothing through it, names what it could not pack, and
// says so in its status.
TEST_F(Tree, ADirectorySwappedForALinkMidJobLeadsNowhere) {
    ASSERT_EQ(::mkdir((Dir / "outside/deep").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((Dir / "outside/deep/er").c_str(), 0755), 0);
    kfxtest::WriteFileText(Dir / "outside/deep/er/notes.txt", "outside the tree\n");
    TRunOptions options;
    options.Env = {"KOFFERIX_TEST_STOP=searched", "KOFFERIX_THREADS=4"};
    options.TimeoutSeconds = 60;
    options.OnStop = [&](pid_t) {
        fs::rename(Dir / "src/docs/deep", Dir / "moved");
        fs::create_directory_symlink(Dir / "outside/deep", Dir / "src/docs/deep");
    };
    const TRun r = RunKofferix({"-r", "-c", "src/", "*", "t.zip"}, Dir.Path(), options);
    EXPECT_EQ(r.Exit, 1) << r.Err;
    EXPECT_NE(r.Err.find("src/docs/deep/er/notes.txt"), std::string::npos) << r.Err;
    EXPECT_EQ(kfxtest::ReadFileText(Dir / "t.zip").find("outside the tree"), std::string::npos)
        << "a file outside the tree was read through a link";
    EXPECT_FALSE(Names(Dir / "t.zip").contains("docs/deep/er/notes.txt"));
}

// A directory that cannot be read is named and skipped, the rest packed. Run
// by root, the job runs as nobody, whom the private directories keep out.
TEST_F(Tree, AnUnreadableDirectoryIsNamedAndSkipped) {
    TRunOptions options;
    if (::geteuid() == 0) {
        constexpr int kNobody = 65534;
        options.Program = Dir / "kofferix";
        fs::copy_file(KOFFERIX_PATH, options.Program);
        ::chmod(options.Program.c_str(), 0755);
        ::chmod(Dir.Path().c_str(), 0777);
        options.Prefix = {"setpriv", "--reuid=" + std::to_string(kNobody),
                          "--regid=" + std::to_string(kNobody), "--clear-groups"};
    } else {
        ASSERT_EQ(::chmod((Dir / "src/private").c_str(), 0), 0);
    }
    const TRun r = RunKofferix({"-r", "-c", "src/", "*", "t.zip"}, Dir.Path(), options);
    ::chmod((Dir / "src/private").c_str(), 0700);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("kofferix: src/private/: A directory that cannot be read; nothing "
                         "below it was packed (Permission denied). Skipped.\n"),
              std::string::npos)
        << r.Err;
    const std::set<std::string> names = Names(Dir / "t.zip");
    EXPECT_TRUE(names.contains("docs/readme.txt"));
    EXPECT_FALSE(names.contains("private/"));
}

// The limits of a tree are named, never silent: a name longer than an archive
// holds, and a directory deeper than the descriptors the process may hold
// open; the rest is packed and the job ends with status 1.
TEST(TreeLimits, ANameTooLongAndATreeTooDeepAreNamedAndSkipped) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "long").c_str(), 0755), 0);
    kfxtest::WriteFileText(dir / "long/top.txt", "top");
    {
        // 262 levels of 250 bytes: the directories' names fit, the file's does not.
        int fd = ::open((dir / "long").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 262; ++i) {
            std::string name = kfxtest::Numbered("d", i);
            name.resize(249, 'x');
            ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
            const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            ASSERT_GE(fd, 0);
        }
        const int file = ::openat(fd, std::string(100, 'f').c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
        ::close(fd);
    }
    const TRun tooLong = RunKofferix({"-r", "-c", "long/", "*", "long.zip"}, dir.Path());
    EXPECT_EQ(tooLong.Exit, 1);
    EXPECT_NE(tooLong.Err.find(std::string(100, 'f') +
                               ": Its name is longer than the 65,535 bytes an archive holds. "
                               "Skipped.\n"),
              std::string::npos);
    EXPECT_EQ(std::count(tooLong.Err.begin(), tooLong.Err.end(), '\n'), 1);

    // Deeper than the descriptors left to a job that may hold 32, with room
    // for what a sanitizer's runtime opens.
    std::string deep = "deep/";
    for (int i = 0; i < 40; ++i) deep += "d/";
    fs::create_directories(dir / deep);
    kfxtest::WriteFileText(dir / (deep + "x.txt"), "x");
    kfxtest::WriteFileText(dir / "deep/y.txt", "y");
    TRunOptions few;
    few.Prefix = {"prlimit", "--nofile=32:32"};
    const TRun tooDeep = RunKofferix({"-r", "-c", "deep/", "*", "deep.zip"}, dir.Path(), few);
    EXPECT_EQ(tooDeep.Exit, 1) << tooDeep.Err;
    EXPECT_NE(tooDeep.Err.find(": A directory that cannot be read; nothing below it was packed "
                               "(Too many open files). Skipped.\n"),
              std::string::npos)
        << tooDeep.Err;
    EXPECT_NE(kfxtest::ReadFileText(dir / "deep.zip").find("y.txt"), std::string::npos);
}

TEST(TreeOptions, OptionsOutsideTheirPlaceAreWrongUsage) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    kfxtest::WriteFileText(dir / "src/a.txt", "a");
    struct TCase {
        std::vector<std::string> Args;
        std::vector<std::string> Env;
        const char* Message;
    } cases[] = {
        {{"-r", "-x", "src/", "*", "t.zip"}, {}, "\"-r\" is an option of packing"},
        {{"--reproducible", "-l", "t.zip"}, {}, "\"--reproducible\" is an option of packing"},
        {{"-r"}, {}, "-c must follow it"},
        {{"--reproducible", "-e", "-c", "src/", "*", "t.zip"},
         {"KOFFERIX_PASSWORD=pw"},
         "--reproducible and -e (--encrypt) exclude each other"},
        {{"--reproducible", "-c", "src/", "*", "t.zip"},
         {"SOURCE_DATE_EPOCH=yesterday"},
         "SOURCE_DATE_EPOCH is \"yesterday\""},
        {{"--reproducible", "-c", "src/", "*", "t.zip"},
         {"SOURCE_DATE_EPOCH=4294967296"},
         "SOURCE_DATE_EPOCH is \"4294967296\"; it must be whole seconds since 1970"},
        {{"--reproducible", "-c", "src/", "*", "t.zip"},
         {"SOURCE_DATE_EPOCH=1\x1b[2J"},
         "SOURCE_DATE_EPOCH is \"1\\033[2J\""},
    };
    for (const TCase& c : cases) {
        TRunOptions options;
        options.Env = c.Env;
        const TRun r = RunKofferix(c.Args, dir.Path(), options);
        EXPECT_EQ(r.Exit, 2) << c.Message;
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
        EXPECT_FALSE(fs::exists(dir / "t.zip"));
    }
}
