// What a packing job puts in its archive, judged by Python's zipfile: every
// file the filter finds and nothing else, each under its own name with its
// own bytes, however its name reads as a pattern; and every file that
// matches but cannot be packed named on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "KofferixRun.h"
#include "support/TestSupport.h"

using kfxapp::RunKofferix;
using kfxapp::TRun;
using kfxtest::TempDir;

namespace {

using TContents = std::map<std::string, std::string>;

// Every entry of the archive with its bytes, as Python's zipfile reads them
// (after checking every CRC); {"!error": ...} when it cannot.
TContents ArchiveContents(const std::string& Archive) {
    TempDir tmp;
    kfxapp::Shell(
        "python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for n in z.namelist(): sys.stdout.buffer.write(n.encode() + b'\\0' + "
        "z.read(n) + b'\\0')\" '" +
        Archive + "' > '" + tmp.Path() + "out' 2> '" + tmp.Path() + "err'");
    const auto err = kfxtest::ReadFileBytes(tmp.Path() + "err");
    if (!err.empty()) return {{"!error", std::string(err.begin(), err.end())}};
    const auto bytes = kfxtest::ReadFileBytes(tmp.Path() + "out");
    const std::string text(bytes.begin(), bytes.end());
    TContents contents;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nameEnd = text.find('\0', at);
        const size_t dataEnd = text.find('\0', nameEnd + 1);
        contents[text.substr(at, nameEnd - at)] = text.substr(nameEnd + 1, dataEnd - nameEnd - 1);
        at = dataEnd + 1;
    }
    return contents;
}

// A file's content is its own path: a file packed under another's name shows.
void MakeFiles(const TempDir& Dir, const std::vector<std::string>& Files) {
    for (const std::string& f : Files) {
        const size_t slash = f.rfind('/');
        if (slash != std::string::npos)
            ::mkdir((Dir / ("src/" + f.substr(0, slash))).c_str(), 0755);
        kfxtest::WriteFileText(Dir / ("src/" + f), "data of " + f);
    }
}

struct TFilterCase {
    const char* What;
    std::vector<std::string> Files;
    std::string Filter;
    std::vector<std::string> Packed;  // each under its own name, with its own data
};

}  // namespace

TEST(PackFilter, EveryFoundFileIsPackedAsItselfAndNothingElse) {
    const TFilterCase cases[] = {
        {"a folder part packs the file in that folder, under that path",
         {"report.txt", "sub/report.txt", "sub/notes.md"},
         "sub/*.txt",
         {"sub/report.txt"}},
        {"a folder part without a wildcard",
         {"report.txt", "sub/report.txt"},
         "sub/report.txt",
         {"sub/report.txt"}},
        {"\"./\" names the directory itself", {"a.txt", "b.md"}, "./*.txt", {"a.txt"}},
        {"a file called * is one file, not all of them", {"*", "id_rsa", "b"}, "?", {"*", "b"}},
        {"a file called a* does not bring its namesakes",
         {"a*", "abc", "apassword.txt"},
         "a?",
         {"a*"}},
        {"wildcard names beside the names they match are all packed once",
         {"a*", "b?", "abc", "bz"},
         "*",
         {"a*", "abc", "b?", "bz"}},
        {"* leaves out hidden files, as a shell does", {".env", "a.txt"}, "*", {"a.txt"}},
        {"a filter that begins with \".\" finds hidden files",
         {".env", ".profile", "a.txt"},
         ".env",
         {".env"}},
        {".* finds every hidden file", {".env", ".profile", "a.txt"}, ".*", {".env", ".profile"}},
    };
    for (const TFilterCase& c : cases) {
        SCOPED_TRACE(c.What);
        TempDir dir;
        ::mkdir((dir / "src").c_str(), 0755);
        MakeFiles(dir, c.Files);
        const TRun r = RunKofferix({"-c", "src/", c.Filter, "out.zip"}, dir.Path());
        EXPECT_EQ(r.Exit, 0) << r.Err;
        EXPECT_EQ(r.Err, "");
        TContents expected;
        for (const std::string& name : c.Packed) expected[name] = "data of " + name;
        EXPECT_EQ(ArchiveContents(dir / "out.zip"), expected);
    }
}

TEST(PackFilter, HiddenFilesNamedInTheMessageWhenNothingMatches) {
    TempDir dir;
    ::mkdir((dir / "src").c_str(), 0755);
    MakeFiles(dir, {".env"});
    const TRun r = RunKofferix({"-c", "src/", "*", "out.zip"}, dir.Path());
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("No file matches src/*"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("but names that begin with \".\""), std::string::npos) << r.Err;
    EXPECT_FALSE(::access((dir / "out.zip").c_str(), F_OK) == 0);
}

TEST(PackFilter, LinksThatCannotBeFollowedAreNamedAndSkipped) {
    TempDir dir;
    ::mkdir((dir / "src").c_str(), 0755);
    MakeFiles(dir, {"a.txt", "b.txt"});
    ASSERT_EQ(::symlink("missing.txt", (dir / "src/gone.txt").c_str()), 0);
    ASSERT_EQ(::symlink("loop.txt", (dir / "src/loop.txt").c_str()), 0);
    ASSERT_EQ(::symlink("b.txt", (dir / "src/link.txt").c_str()), 0);
    const TRun r = RunKofferix({"-c", "src/", "*.txt", "out.zip"}, dir.Path());
    EXPECT_EQ(r.Exit, 1) << r.Err;
    EXPECT_NE(r.Err.find("src/gone.txt: A symbolic link to nothing. Skipped"), std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("src/loop.txt: A symbolic link that cannot be followed (Too many levels "
                         "of symbolic links). Skipped"),
              std::string::npos)
        << r.Err;
    // A link that leads to a file is packed as that file, as before.
    const TContents expected = {
        {"a.txt", "data of a.txt"}, {"b.txt", "data of b.txt"}, {"link.txt", "data of b.txt"}};
    EXPECT_EQ(ArchiveContents(dir / "out.zip"), expected);
}
