// The kofferix program, run as users and scripts run it: full output and exit
// status per scenario, results checked by the peers (unzip, Python's zipfile).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <regex.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KofferixRun.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/ViewChoice.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

using kfxapp::PythonListing;
using kfxapp::RunKofferix;
using kfxapp::Shell;
using kfxapp::TRun;
using kfxapp::TRunOptions;
using kfxtest::TempDir;

namespace {

// Whether a POSIX extended regular expression matches somewhere in Text
// (std::regex trips GCC 12's uninitialised-use warning in the sanitizer build).
bool ContainsPattern(const std::string& Text, const char* Pattern) {
    regex_t re;
    if (::regcomp(&re, Pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
    const bool found = ::regexec(&re, Text.c_str(), 0, nullptr, 0) == 0;
    ::regfree(&re);
    return found;
}

// A small tree to pack: two texts and some random bytes.
void MakeSource(const TempDir& Dir) {
    ::mkdir((Dir / "src").c_str(), 0755);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of a text to pack\n";
    kfxtest::WriteFileText(Dir / "src/a.txt", text);
    kfxtest::WriteFileText(Dir / "src/B.TXT", "upper-case name\n");
    kfxtest::WriteFileBytes(Dir / "src/r.bin", kfxtest::RandomBytes(20000, 5));
}

std::string ReadText(const std::string& Path) {
    const auto bytes = kfxtest::ReadFileBytes(Path);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

// ---------------------------------------------------------------- usage and refusals

TEST(KofferixCli, UsageAndRefusedCalls) {
    TempDir dir;
    struct Case {
        std::vector<std::string> Args;
        int Exit;
        std::string Out;
        std::string Err;
    };
    const std::string longArg(255, 'x');
    const std::string usage = UsageText();
    const Case cases[] = {
        {{}, 0, usage, ""},
        {{"--help"}, 0, usage, ""},
        {{"--version"}, 0, "kofferix V 1.0\n", ""},
        {{"-c"}, 2, usage, ""},
        {{"-l"}, 2, usage, ""},
        {{"-t"}, 2, usage, ""},
        {{"--help", "x"}, 2, usage, ""},
        {{"-x", "d/", "*.*"}, 2, usage, ""},
        {{"-z", "d/", "*.*", "a.zip"},
         2,
         "",
         "kofferix: Unknown mode switch \"-z\" (use -x or -c).\n"
         "Run kofferix without arguments for the usage.\n"},
        {{"-c", longArg, "*.*", "a.zip"},
         2,
         "",
         "kofferix: Argument 2 is longer than 254 characters.\n"
         "Run kofferix without arguments for the usage.\n"},
        {{"-l", longArg},
         2,
         "",
         "kofferix: Argument 2 is longer than 254 characters.\n"
         "Run kofferix without arguments for the usage.\n"},
        {{"-x", "./", "*.*", "missing.zip"},
         1,
         "",
         "kofferix: missing.zip: No such file or directory.\n"},
        // A word too many is a mistyped command, not one to run without it.
        {{"-l", "a.zip", "*.txt", "extra"},
         2,
         "",
         "kofferix: -l takes an archive and at most one filter; 3 arguments were given.\n"
         "Run kofferix without arguments for the usage.\n"},
        {{"-T", "a.zip", "*.txt", "extra", "more"},
         2,
         "",
         "kofferix: -T takes an archive and at most one filter; 4 arguments were given.\n"
         "Run kofferix without arguments for the usage.\n"},
        {{"-c", "d/", "*.*", "a.zip", "-m3", "b.zip"},
         2,
         "",
         "kofferix: Too many arguments: nothing may follow the level (\"-m3\").\n"
         "Run kofferix without arguments for the usage.\n"},
    };
    for (const auto& c : cases) {
        const TRun r = RunKofferix(c.Args, dir.Path());
        const std::string what = c.Args.empty() ? "(no arguments)" : c.Args[0];
        EXPECT_EQ(r.Exit, c.Exit) << what;
        EXPECT_EQ(r.Out, c.Out) << what;
        EXPECT_EQ(r.Err, c.Err) << what;
    }
    EXPECT_TRUE(kfxtest::ListFiles(dir.Path()).empty()) << "refused calls touch no file";
}

TEST(KofferixCli, UsageNamesTheThreeFormsWithTheFilterQuoted) {
    const std::string usage = UsageText();
    EXPECT_NE(usage.find("kofferix -x DIR/ '*.*' test.zip"), std::string::npos);
    EXPECT_NE(usage.find("kofferix -c DIR/ '*.*' test.zip -m3"), std::string::npos);
    EXPECT_NE(usage.find("kofferix -c DIR/ '*.*' '*test.zip' -m3"), std::string::npos);
    EXPECT_NE(usage.find("V 1.0"), std::string::npos);
    EXPECT_NE(usage.find("Disclaimer"), std::string::npos);
}

TEST(KofferixCli, MissingDirectoryIsReported) {
    TempDir dir;
    const TRun r = RunKofferix({"-c", "nowhere/", "*.*", "a.zip"}, dir.Path());
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(r.Err, "kofferix: nowhere/: Directory does not exist.\n");
}

// ---------------------------------------------------------------- packing and unpacking

TEST(KofferixCli, PacksAndUnpacksSilentlyWithoutATerminal) {
    TempDir dir;
    MakeSource(dir);
    const TRun pack = RunKofferix({"-C", "src/", "*.*", "out.zip", "-M3"}, dir.Path());
    EXPECT_EQ(pack.Exit, 0) << pack.Err;
    EXPECT_EQ(pack.Out, "");
    EXPECT_EQ(pack.Err, "");
    EXPECT_EQ(Shell("unzip -tq '" + dir.Path() + "out.zip' > /dev/null"), 0);
    EXPECT_EQ(PythonListing(dir / "out.zip"), "B.TXT 0 16\na.txt 8 82890\nr.bin 0 20000\n");

    ::mkdir((dir / "dst").c_str(), 0755);
    const TRun unpack = RunKofferix({"-X", "dst/", "*.*", "out.zip"}, dir.Path());
    EXPECT_EQ(unpack.Exit, 0) << unpack.Err;
    EXPECT_EQ(unpack.Err, "");
    for (const char* f : {"a.txt", "B.TXT", "r.bin"}) {
        EXPECT_EQ(kfxtest::ReadFileBytes(dir / "dst/" + f),
                  kfxtest::ReadFileBytes(dir / "src/" + f))
            << f;
    }
    // The filter keeps its case and selects what is extracted.
    ::mkdir((dir / "only").c_str(), 0755);
    EXPECT_EQ(RunKofferix({"-x", "only/", "*.bin", "out.zip"}, dir.Path()).Exit, 0);
    EXPECT_EQ(kfxtest::ListFiles(dir / "only"), (std::vector<std::string>{"r.bin"}));
}

TEST(KofferixCli, LevelSwitchChoosesTheDeflateLevel) {
    TempDir dir;
    ::mkdir((dir / "src").c_str(), 0755);
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "entry " + std::to_string(i * 7919 % 10007) + ";";
    kfxtest::WriteFileText(dir / "src/t.txt", text);
    // Stronger levels give smaller (or equal) output on this text; the switch
    // picks, and a missing or unknown one means the fast level of -m1.
    std::vector<std::pair<std::string, int64_t>> sizes;
    for (const std::string level : {"-m0", "-m1", "-m2", "-m3", "", "-m9"}) {
        std::vector<std::string> args = {"-c", "src/", "*.*", "l.zip"};
        if (!level.empty()) args.push_back(level);
        ASSERT_EQ(RunKofferix(args, dir.Path()).Exit, 0) << level;
        const std::string listing = PythonListing(dir / "l.zip");
        EXPECT_EQ(listing, "t.txt 8 " + std::to_string(text.size()) + "\n") << level;
        sizes.emplace_back(level, FileSize(dir / "l.zip"));
    }
    EXPECT_GT(sizes[0].second, sizes[3].second) << "-m0 is the fastest, -m3 the best";
    EXPECT_EQ(sizes[4].second, sizes[1].second) << "no switch is -m1's level";
    EXPECT_EQ(sizes[5].second, sizes[1].second) << "an unknown switch is -m1's level";
}

// Files are compressed ahead on KOFFERIX_THREADS workers (every core by
// default), and a large one on as many threads: the archive is the same, byte
// for byte, whatever the number, at every level. A value that is no number of
// threads is named, and the job runs with the default.
TEST(KofferixCli, TheNumberOfThreadsNeverChangesTheArchive) {
    TempDir dir;
    ::mkdir((dir / "src").c_str(), 0755);
    for (int i = 0; i < 150; ++i) {
        const std::string name = dir / ("src/f" + std::to_string(i) + (i % 2 ? ".txt" : ".bin"));
        if (i % 2 != 0) {
            std::string text;
            for (int k = 0; k < i * 40; ++k) text += "row " + std::to_string(k * i % 977) + "\n";
            kfxtest::WriteFileText(name, text);
        } else {
            kfxtest::WriteFileBytes(name, kfxtest::RandomBytes(static_cast<size_t>(i) * 300, i));
        }
    }
    std::string large;
    for (int64_t k = 0; large.size() < (size_t{5} << 20); ++k) {
        large += "record " + std::to_string(k * 7919 % 100003) + ";";
    }
    kfxtest::WriteFileText(dir / "src/large.txt", large);
    for (const std::string level : {"-m0", "-m1", "-m2", "-m3"}) {
        std::vector<uint8_t> reference;
        for (const std::string threads : {"1", "2", "8", "0", "many"}) {
            if (level != "-m2" && (threads == "0" || threads == "many")) continue;
            TRunOptions options;
            options.Env = {"KOFFERIX_THREADS=" + threads};
            const std::string archive = "t" + threads + ".zip";
            const TRun run =
                RunKofferix({"-c", "src/", "*.*", archive, level}, dir.Path(), options);
            ASSERT_EQ(run.Exit, 0) << run.Err;
            if (threads == "0" || threads == "many") {
                EXPECT_EQ(run.Err, "kofferix: KOFFERIX_THREADS=" + threads +
                                       " is not a number of threads from 1 to 256; every core "
                                       "is used.\n");
            } else {
                EXPECT_EQ(run.Err, "");
            }
            const auto bytes = kfxtest::ReadFileBytes(dir / archive);
            if (reference.empty()) {
                reference = bytes;
                EXPECT_EQ(Shell("unzip -tq '" + dir / archive + "' > /dev/null"), 0) << level;
            } else {
                EXPECT_TRUE(bytes == reference) << level << " with " << threads << " threads";
            }
        }
    }
}

TEST(KofferixCli, AnExistingArchiveIsReplacedNotUpdated) {
    TempDir dir;
    MakeSource(dir);
    ASSERT_EQ(RunKofferix({"-c", "src/", "*.*", "out.zip"}, dir.Path()).Exit, 0);
    ::unlink((dir / "src/r.bin").c_str());
    ASSERT_EQ(RunKofferix({"-c", "src/", "*.*", "out.zip"}, dir.Path()).Exit, 0);
    EXPECT_EQ(PythonListing(dir / "out.zip"), "B.TXT 0 16\na.txt 8 82890\n");
}

TEST(KofferixCli, DirectoryWithoutSeparatorSearchesItsParent) {
    TempDir dir;
    MakeSource(dir);
    // "src" + "*.*" searches the parent for names beginning with "src"; the
    // file found there is then looked for in the base directory src.
    kfxtest::WriteFileText(dir / "src-notes.txt", "beside, not inside");
    const TRun r = RunKofferix({"-c", "src", "*.*", "out.zip"}, dir.Path());
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("src-notes.txt"), std::string::npos) << r.Err;
}

TEST(KofferixCli, TimestampedArchiveName) {
    TempDir dir;
    MakeSource(dir);
    ASSERT_EQ(RunKofferix({"-c", "src/", "*.txt", "*daily.zip"}, dir.Path()).Exit, 0);
    const auto files = kfxtest::ListFiles(dir.Path());
    ASSERT_EQ(files.size(), 1u);
    // daily-hhmmssddmmyyyy.zip
    const std::string& name = files[0];
    ASSERT_EQ(name.size(), std::string("daily-").size() + 14 + std::string(".zip").size()) << name;
    EXPECT_EQ(name.rfind("daily-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".zip") << name;
    EXPECT_TRUE(std::all_of(name.begin() + 6, name.end() - 4, [](char c) {
        return c >= '0' && c <= '9';
    })) << name;
}

TEST(KofferixCli, TimestampRuleOnTheWorkedExamples) {
    const TDateTime when{2000, 5, 2, 14, 5, 9};
    struct Case {
        const char* Argument;
        const char* Name;
    };
    const Case cases[] = {
        {"*test.zip", "test-14050902052000.zip"},
        {"*/backup/daily.zip", "/backup/daily-14050902052000.zip"},
        {"*/my.dir/x.zip", "/my-14050902052000.zip"},
        {"*test", "test-14050902052000.zip"},
        {"*.zip", "-14050902052000.zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TForm1::TimestampName(c.Argument, when), c.Name) << c.Argument;
}

// An encrypted entry without its password fails with one message, whichever
// check meets it: the header's check byte (255 times in 256), or the CRC of
// the data when a wrong key passes that byte. Both archives have fixed
// headers, so each case meets the same check on every run.
TEST(KofferixCli, EncryptedEntriesFailWithOneMessageAndTheOthersExtract) {
    TempDir dir;
    const std::string secret = "secret data";
    const uint32_t crc = kfxtest::ZipCrc32(secret);
    const auto checkByte = static_cast<char>(crc >> 24);
    const auto header = [&](const std::string& Fill) {
        return Fill + static_cast<char>((crc >> 16) & 0xFF) + checkByte;
    };
    // The check byte an empty password deciphers from the header made with "pw".
    const auto passesEmpty = [&](const std::string& Fill) {
        return kfxtest::ZipDecipher("", kfxtest::ZipEncipher("pw", header(Fill)))[11] == checkByte;
    };
    std::string passing = "01234567";
    for (int i = 0; i < 65536 && !passesEmpty(passing); ++i) {
        passing = "01234567" + std::string{static_cast<char>(i & 0xFF), static_cast<char>(i >> 8)};
    }
    ASSERT_TRUE(passesEmpty(passing));
    ASSERT_FALSE(passesEmpty("0123456789"));
    for (const std::string& fill : {std::string("0123456789"), passing}) {
        kfxtest::ZipEntry plain{.Name = "plain.txt", .Data = "plain"};
        kfxtest::ZipEntry hidden{.Name = "secret.txt", .Data = secret};
        hidden.Password = "pw";
        hidden.HeaderFill = fill;
        kfxtest::WriteFileText(dir / "mixed.zip", kfxtest::BuildZipArchive({hidden, plain}));
        struct Case {
            std::vector<std::string> Env;
            int Exit;
            std::string Err;
        };
        const Case cases[] = {
            {{},
             1,
             "kofferix: secret.txt: Cannot extract file - invalid password (encrypted, and no "
             "password was given: set KOFFERIX_PASSWORD, or run kofferix on a terminal to be "
             "asked for it).\n"},
            {{"KOFFERIX_PASSWORD="},
             1,
             "kofferix: secret.txt: Cannot extract file - invalid password (encrypted, and no "
             "password was given: set KOFFERIX_PASSWORD, or run kofferix on a terminal to be "
             "asked for it).\n"},
            {{"KOFFERIX_PASSWORD=wrong"},
             1,
             "kofferix: secret.txt: Cannot extract file - invalid password (encrypted, and the "
             "password given does not open it).\n"},
            {{"KOFFERIX_PASSWORD=pw"}, 0, ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE((fill == passing ? "CRC check, " : "check byte, ") +
                         (c.Env.empty() ? std::string("no variable") : c.Env[0]));
            const std::string out = dir / "out";
            Shell("rm -rf '" + out + "'");
            ::mkdir(out.c_str(), 0755);
            kfxapp::TRunOptions options;
            options.Env = c.Env;
            const TRun x = RunKofferix({"-x", "out/", "*.*", "mixed.zip"}, dir.Path(), options);
            EXPECT_EQ(x.Exit, c.Exit);
            EXPECT_EQ(x.Out, "");
            EXPECT_EQ(x.Err, c.Err);
            EXPECT_EQ(kfxtest::ListFiles(out),
                      c.Exit == 0 ? (std::vector<std::string>{"plain.txt", "secret.txt"})
                                  : (std::vector<std::string>{"plain.txt"}));
            if (c.Exit == 0) {
                EXPECT_EQ(ReadText(out + "/secret.txt"), secret);
            }

            const TRun t = RunKofferix({"-t", "mixed.zip"}, dir.Path(), options);
            EXPECT_EQ(t.Exit, c.Exit);
            EXPECT_EQ(t.Err, c.Err);
            EXPECT_EQ(t.Out, c.Exit == 0 ? "mixed.zip: 2 entries tested, all sound.\n"
                                         : "mixed.zip: 2 entries tested, 1 failed.\n");
        }
    }
}

// On a terminal, an extraction that meets an encrypted entry asks for the
// password once, without echo; a scheduled job (no terminal) never waits.
TEST(KofferixCli, PasswordIsAskedOnTheTerminal) {
    TempDir dir;
    kfxtest::ZipEntry hidden{.Name = "secret.txt", .Data = "secret data"};
    hidden.Password = "typed-pw";
    kfxtest::WriteFileText(dir / "s.zip", kfxtest::BuildZipArchive({hidden}));
    ::mkdir((dir / "out").c_str(), 0755);
    kfxapp::TRunOptions options = kfxapp::OnTerminal();
    options.Prompt = "kofferix: s.zip: password: ";
    options.Answer = "typed-pw";
    options.TimeoutSeconds = 60;
    const TRun r = RunKofferix({"-x", "out/", "*", "s.zip"}, dir.Path(), options);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_NE(r.Err.find(options.Prompt), std::string::npos);
    EXPECT_EQ(r.Err.find("typed-pw"), std::string::npos) << "the password was echoed";
    EXPECT_EQ(ReadText(dir / "out/secret.txt"), "secret data");
}

// Messages say what really happened, and nothing from outside reaches the
// terminal raw.
TEST(KofferixCli, MessagesNameTheRealCause) {
    TempDir dir;
    kfxtest::ZipEntry hidden{.Name = "secret.txt", .Data = "secret data"};
    hidden.Password = "pw";
    const uint32_t link = 0120777u << 16;
    kfxtest::WriteFileText(
        dir / "s.zip",
        kfxtest::BuildZipArchive(
            {hidden,
             {.Name = "empty-link", .Data = "", .ExternalAttributes = link},
             {.Name = "nul-link", .Data = std::string("a\0b", 3), .ExternalAttributes = link},
             {.Name = "ok.txt", .Data = "ok"}}));
    ::mkdir((dir / "out").c_str(), 0755);

    // Nothing typed at the prompt (Enter, or Ctrl-D) is not "no terminal".
    kfxapp::TRunOptions asked = kfxapp::OnTerminal();
    asked.Prompt = "kofferix: s.zip: password: ";
    asked.Answer = "";
    asked.TimeoutSeconds = 60;
    const TRun r = RunKofferix({"-x", "out/", "*", "s.zip"}, dir.Path(), asked);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("secret.txt: Cannot extract file - invalid password (encrypted, and no "
                         "password was typed at the prompt)."),
              std::string::npos)
        << r.Err;
    // A link target that cannot be made says what is wrong with it.
    EXPECT_NE(r.Err.find("empty-link: Invalid symbolic link target (it is empty)."),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("nul-link: Invalid symbolic link target (it holds a NUL byte)."),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(ReadText(dir / "out/ok.txt"), "ok");

    // Settings from the environment are shown escaped.
    TRunOptions hostile;
    hostile.Env = {"KOFFERIX_THREADS=\x1b[2J9", "KOFFERIX_VIEW=\x1b]0;x\x07"};
    const TRun e = RunKofferix({"-l", "s.zip"}, dir.Path(), hostile);
    EXPECT_EQ(e.Exit, 0) << e.Err;
    EXPECT_EQ(e.Err.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
    EXPECT_NE(e.Err.find("KOFFERIX_THREADS=\\033[2J9 is not"), std::string::npos) << e.Err;
    EXPECT_NE(e.Err.find("KOFFERIX_VIEW=\\033]0;x\\x07 is none"), std::string::npos) << e.Err;
}

// What `zip -ry` stores of a tree, "*" brings back as unzip does: empty
// directories with their mode and time, links as links with their targets.
TEST(KofferixCli, LinksAndEmptyDirectoriesFromZipComeBackAsTheyWere) {
    TempDir dir;
    ::mkdir((dir / "in").c_str(), 0755);
    ::mkdir((dir / "in/empty").c_str(), 0750);
    ::chmod((dir / "in/empty").c_str(), 0750);
    ::mkdir((dir / "in/d").c_str(), 0755);
    kfxtest::WriteFileText(dir / "in/d/f", "data");
    ASSERT_EQ(::symlink("f", (dir / "in/d/l").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent/x", (dir / "in/abs").c_str()), 0);
    ASSERT_EQ(Shell("touch -d 2001-02-03T04:05:06 '" + dir.Path() + "in/empty' '" + dir.Path() +
                    "in/d' && cd '" + dir.Path() + "in' && zip -qry ../t.zip ."),
              0);
    ::mkdir((dir / "out").c_str(), 0755);
    const TRun r = RunKofferix({"-x", "out/", "*", "t.zip"}, dir.Path());
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Err, "");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "out/empty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0750 & ~mask);
    struct stat original {};
    ASSERT_EQ(::stat((dir / "in/d").c_str(), &original), 0);
    ASSERT_EQ(::stat((dir / "out/d").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, original.st_mtime) << "the directory's time, after its files";
    char target[64] = {};
    ASSERT_GT(::readlink((dir / "out/d/l").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "f");
    std::fill(std::begin(target), std::end(target), '\0');
    ASSERT_GT(::readlink((dir / "out/abs").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/nonexistent/x");
    const auto through = kfxtest::ReadFileBytes(dir / "out/d/l");
    EXPECT_EQ(std::string(through.begin(), through.end()), "data");
}

// Each file comes back with the mode its entry stores, exactly, whatever the
// umask, on one thread and on several (where workers make the files ahead
// with their modes and set them only where the umask took bits).
TEST(KofferixCli, ModesComeBackExactlyWhateverTheUmaskAndTheThreads) {
    TempDir dir;
    const std::vector<unsigned> modes = {0644, 0755, 0600, 0666, 0777, 0444, 0640};
    // Many files of each mode, so that most are made ahead.
    std::string script = "import zipfile\nwith zipfile.ZipFile('m.zip', 'w') as z:\n";
    for (unsigned mode : modes) {
        script +=
            "    for i in range(40):\n"
            "        info = zipfile.ZipInfo('d/" +
            std::to_string(mode) +
            "-%d' % i)\n"
            "        info.create_system = 3\n"
            "        info.external_attr = (0o100000 | " +
            std::to_string(mode) +
            ") << 16\n"
            "        z.writestr(info, 'x' * i)\n";
    }
    kfxtest::WriteFileText(dir / "make.py", script);
    ASSERT_EQ(Shell("cd '" + dir.Path() + "' && python3 make.py"), 0);
    for (const char* mask : {"000", "022", "027", "077"}) {
        for (const char* threads : {"1", "2", "8"}) {
            SCOPED_TRACE(std::string("umask ") + mask + ", threads " + threads);
            Shell("rm -rf '" + dir / "out" + "' && mkdir '" + dir / "out" + "'");
            TRunOptions options;
            options.Env = {std::string("KOFFERIX_THREADS=") + threads};
            options.Prefix = {"sh", "-c", std::string("umask ") + mask + " && exec \"$0\" \"$@\""};
            const TRun r = RunKofferix({"-x", "out/", "*", "m.zip"}, dir.Path(), options);
            ASSERT_EQ(r.Exit, 0) << r.Err;
            for (unsigned mode : modes) {
                for (int i = 0; i < 40; i += 13) {
                    const std::string name =
                        dir / ("out/d/" + std::to_string(mode) + "-" + std::to_string(i));
                    struct stat st {};
                    ASSERT_EQ(::lstat(name.c_str(), &st), 0) << name;
                    EXPECT_EQ(st.st_mode & 07777, mode) << name;
                }
            }
        }
    }
}

// Into a set-group-ID folder of another group, a tree whose directory
// entries take that bit from the directories they make: every file gets the
// group one thread gives it, on several threads too (where workers write
// files ahead of the directories they go in).
TEST(KofferixCli, FilesGetTheGroupOneThreadGivesThemInASetGroupIdFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder another group needs root";
    TempDir dir;
    std::string script =
        "import zipfile\nwith zipfile.ZipFile('g.zip', 'w') as z:\n"
        "    for d in range(6):\n"
        "        info = zipfile.ZipInfo('d%d/' % d)\n"
        "        info.create_system = 3\n"
        "        info.external_attr = (0o040755 << 16) | 0x10\n"
        "        z.writestr(info, '')\n"
        "        for i in range(30):\n"
        "            f = zipfile.ZipInfo('d%d/f%d' % (d, i))\n"
        "            f.create_system = 3\n"
        "            f.external_attr = 0o100644 << 16\n"
        "            z.writestr(f, 'x' * i)\n";
    kfxtest::WriteFileText(dir / "make.py", script);
    ASSERT_EQ(Shell("cd '" + dir.Path() + "' && python3 make.py"), 0);
    constexpr gid_t kOther = 65534;
    const auto groups = [&](const char* Threads) {
        const std::string out = dir / (std::string("out") + Threads);
        ::mkdir(out.c_str(), 0755);
        EXPECT_EQ(::chown(out.c_str(), static_cast<uid_t>(-1), kOther), 0);
        EXPECT_EQ(::chmod(out.c_str(), 02775), 0);
        TRunOptions options;
        options.Env = {std::string("KOFFERIX_THREADS=") + Threads};
        const TRun r = RunKofferix({"-x", out + "/", "*", "g.zip"}, dir.Path(), options);
        EXPECT_EQ(r.Exit, 0) << r.Err;
        std::map<std::string, gid_t> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) == 0) {
                found[e.path().string().substr(out.size())] = st.st_gid;
            }
        }
        return found;
    };
    const auto one = groups("1");
    EXPECT_EQ(one.size(), 6u * 31u);
    EXPECT_EQ(groups("8"), one);
    EXPECT_EQ(groups("2"), one);
}

// ---------------------------------------------------------------- terminal view

TEST(KofferixCli, TerminalShowsTheLiveStatusArea) {
    TempDir dir;
    MakeSource(dir);
    const TRun r =
        RunKofferix({"-c", "src/", "*.*", "out.zip", "-m2"}, dir.Path(), kfxapp::OnTerminal());
    EXPECT_EQ(r.Exit, 0);
    // The first picture and the last; those between, and the times, depend
    // on the pace.
    for (const char* s : {"Workmode:", "compression", "Compression:", "sehr gute", "Filter:", "*.*",
                          "Filepointer to:", "Packen fertig!", "\x1b[J"}) {
        EXPECT_NE(r.Err.find(s), std::string::npos) << s;
    }
    EXPECT_TRUE(ContainsPattern(r.Err, ("Overall: +0 of 3 files, 0 B of 100\\.5 KiB, "
                                        "[0-9]+:[0-9]{2} elapsed, time left not "
                                        "known yet\r\n")))
        << r.Err;
    EXPECT_TRUE(ContainsPattern(r.Err, ("Overall: +3 of 3 files, 100\\.5 KiB of "
                                        "100\\.5 KiB, [0-9]+:[0-9]{2} elapsed\r\n")))
        << r.Err;
    ::mkdir((dir / "dst").c_str(), 0755);
    const TRun x = RunKofferix({"-x", "dst/", "*.*", "out.zip"}, dir.Path(), kfxapp::OnTerminal());
    EXPECT_EQ(x.Exit, 0);
    for (const char* s : {"Entpacke!", "100% extracted.", "Overall:         3 of 3 entries, "}) {
        EXPECT_NE(x.Err.find(s), std::string::npos) << s;
    }
    const TRun t = RunKofferix({"-t", "out.zip"}, dir.Path(), kfxapp::OnTerminal());
    EXPECT_EQ(t.Exit, 0);
    EXPECT_EQ(t.Out, "out.zip: 3 entries tested, all sound.\n");
    for (const char* s : {"Teste!", "100% tested.", "Overall:         3 of 3 entries, "}) {
        EXPECT_NE(t.Err.find(s), std::string::npos) << s;
    }
}

// A job of many small files is drawn a few times a second, not once or
// more per file.
TEST(KofferixCli, TerminalRedrawsAreFewerThanTheFiles) {
    constexpr int kFiles = 400;
    TempDir dir;
    ::mkdir((dir / "src").c_str(), 0755);
    for (int i = 0; i < kFiles; ++i) {
        kfxtest::WriteFileText(dir / ("src/f" + std::to_string(i)), std::to_string(i));
    }
    const auto start = std::chrono::steady_clock::now();
    const TRun r = RunKofferix({"-c", "src/", "*", "many.zip"}, dir.Path(), kfxapp::OnTerminal());
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    ASSERT_EQ(r.Exit, 0) << r.Err;
    size_t redraws = 0;
    for (size_t at = r.Err.find("\x1b[J"); at != std::string::npos;
         at = r.Err.find("\x1b[J", at + 1)) {
        ++redraws;
    }
    // The window's own full repaint every 21 files, at most five a second
    // besides, and the first and last pictures; drawing every change was
    // three or more per file.
    EXPECT_LE(redraws, static_cast<size_t>(kFiles / 21 + 5 * (seconds + 1) + 2));
    EXPECT_NE(r.Err.find("Overall:         400 of 400 files"), std::string::npos);
}

// ---------------------------------------------------------------- listing and testing

// The listing of archives that the peers wrote, line for line against what
// Python's zipfile reads from their central directories.
TEST(KofferixCli, ListsArchivesMadeByEachPeer) {
    TempDir dir;
    MakeSource(dir);
    ::mkdir((dir / "src/sub").c_str(), 0755);
    kfxtest::WriteFileText(dir / "src/sub/deep.txt", "deeper\n");
    // The folder too: bsdtar stores it as "./", and its UTC time, which -l
    // shows, can hold an odd second that the DOS time Python reads cannot.
    ASSERT_EQ(Shell("cd '" + dir.Path() +
                    "src' && touch -d 2019-07-08T09:10:12 a.txt B.TXT r.bin sub sub/deep.txt ."),
              0);
    // The listing of every entry, a form feed, and the listing of those
    // whose name ends in ".txt", in any case (as "*.txt" selects them).
    const std::string oracle =
        "python3 -c \"import zipfile,sys\n"
        "m={0:'Stored',8:'Deflated',12:'bzip2',14:'LZMA'}\n"
        "for f in ['', '.txt']:\n"
        " t=p=n=0\n"
        " print('    Length      Packed  Method     Date       Time      CRC-32    Enc  Name')\n"
        " print('----------  ----------  ---------  -------------------  --------  ---  ----')\n"
        " for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "  if not i.filename.lower().endswith(f): continue\n"
        "  t+=i.file_size; p+=i.compress_size; n+=1\n"
        "  print('%10d  %10d  %-9s  %04d-%02d-%02d %02d:%02d:%02d  %08x  %s  %s' % ((i.file_size, "
        "i.compress_size, m[i.compress_type]) + i.date_time + (i.CRC, 'yes' if i.flag_bits & 1 "
        "else 'no ', i.filename)))\n"
        " print('----------  ----------' + ' ' * 49 + '----')\n"
        " print('%10d  %10d  %d %s' % (t, p, n, 'entry' if n == 1 else 'entries'), end='\\f' "
        "if f == '' else '\\n')\n"
        " if f == '': print()\" ";
    struct Peer {
        const char* Name;
        std::string Command;
    };
    const Peer peers[] = {
        {"zip", "zip -qr ../peer.zip ."},
        {"7z", "7z a -tzip -bd ../peer.zip . > /dev/null"},
        {"bsdtar", "bsdtar --format zip -cf ../peer.zip ."},
        {"python",
         "python3 -c \"import zipfile,os\nwith zipfile.ZipFile('../peer.zip','w',"
         "zipfile.ZIP_LZMA) as z:\n  for f in ['a.txt','B.TXT','sub/deep.txt']: "
         "z.write(f)\n  z.write('r.bin', compress_type=zipfile.ZIP_BZIP2)\""},
    };
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.Name);
        ::unlink((dir / "peer.zip").c_str());
        ASSERT_EQ(Shell("cd '" + dir.Path() + "src' && " + peer.Command), 0);
        const std::string expected = dir / "expected";
        ASSERT_EQ(Shell(oracle + "'" + dir.Path() + "peer.zip' > '" + expected + "'"), 0);
        const std::string both = ReadText(expected);
        const size_t feed = both.find('\f');
        ASSERT_NE(feed, std::string::npos);
        const TRun all = RunKofferix({"-l", "peer.zip"}, dir.Path());
        EXPECT_EQ(all.Exit, 0);
        EXPECT_EQ(all.Err, "");
        EXPECT_EQ(all.Out, both.substr(0, feed) + "\n");
        const TRun texts = RunKofferix({"-l", "peer.zip", "*.txt"}, dir.Path());
        EXPECT_EQ(texts.Exit, 0);
        EXPECT_EQ(texts.Err, "");
        EXPECT_EQ(texts.Out, both.substr(feed + 2));
    }
}

// A test reads every entry and writes nothing: each failing entry is named
// with its reason on standard error, the sound ones pass, and a summary
// follows on standard output. -x meets the same failures, and writes the
// sound entries.
TEST(KofferixCli, TestOfADamagedArchiveNamesEachFailure) {
    TempDir dir;
    using kfxtest::ZipEntry;
    ZipEntry good{.Name = "good.txt", .Data = "fine"};
    ZipEntry badCrc{.Name = "badcrc.txt", .Data = "fine"};
    badCrc.CRC = 0x12345678;
    ZipEntry moved{.Name = "moved.txt", .Data = "fine"};
    moved.LocalName = "other.txt";
    ZipEntry newer{.Name = "new.bz2", .Data = "fine", .Method = 12};
    newer.VersionNeeded = 46;
    ZipEntry hidden{.Name = "secret.txt", .Data = "fine"};
    hidden.Password = "pw";
    kfxtest::WriteFileText(dir / "damaged.zip",
                           kfxtest::BuildZipArchive({good, badCrc, moved, newer, hidden}));
    const std::string failures =
        "kofferix: badcrc.txt: Failed CRC Check.\n"
        "kofferix: moved.txt: Invalid Local File Header entry (local header at offset 86).\n"
        "kofferix: new.bz2: Cannot extract file - unsupported compression method (bzip2).\n"
        "kofferix: secret.txt: Cannot extract file - invalid password (encrypted, and no password "
        "was given: set KOFFERIX_PASSWORD, or run kofferix on a terminal to be asked for it).\n";
    const TRun t = RunKofferix({"-t", "damaged.zip"}, dir.Path());
    EXPECT_EQ(t.Exit, 1);
    EXPECT_EQ(t.Err, failures);
    EXPECT_EQ(t.Out, "damaged.zip: 5 entries tested, 4 failed.\n");
    EXPECT_EQ(kfxtest::ListFiles(dir.Path()), std::vector<std::string>{"damaged.zip"});

    // The filter selects what is tested, as it selects what is extracted.
    const TRun some = RunKofferix({"-t", "damaged.zip", "g*"}, dir.Path());
    EXPECT_EQ(some.Exit, 0);
    EXPECT_EQ(some.Err, "");
    EXPECT_EQ(some.Out, "damaged.zip: 1 entry tested, all sound.\n");

    ::mkdir((dir / "out").c_str(), 0755);
    const TRun x = RunKofferix({"-x", "out/", "*", "damaged.zip"}, dir.Path());
    EXPECT_EQ(x.Exit, 1);
    EXPECT_EQ(x.Out, "");
    // Extraction reads no local header but for its length.
    const std::string localHeader =
        "kofferix: moved.txt: Invalid Local File Header entry (local header at offset 86).\n";
    EXPECT_EQ(x.Err, std::string(failures).erase(failures.find(localHeader), localHeader.size()));
    EXPECT_EQ(kfxtest::ListFiles(dir / "out"), (std::vector<std::string>{"good.txt", "moved.txt"}));
}

// An entry the destination cannot take is named with the reason, not with
// what the failed call happened to say.
TEST(KofferixCli, ExtractionFailuresSayWhy) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "odd.zip",
                           kfxtest::BuildZipArchive({{.Name = "f/g", .Data = "g"},
                                                     {.Name = ".", .Data = "dot"},
                                                     {.Name = "ok", .Data = "ok"}}));
    ::mkdir((dir / "out").c_str(), 0755);
    kfxtest::WriteFileText(dir / "out/f", "a file where a directory would go");
    const TRun r = RunKofferix({"-x", "out/", "*", "odd.zip"}, dir.Path());
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err,
              "kofferix: f/g: Not a directory (a file is in the way of a directory on its path).\n"
              "kofferix: .: Cannot extract file - its name names no file below the destination "
              "directory.\n");
    EXPECT_EQ(kfxtest::ListFiles(dir / "out"), (std::vector<std::string>{"f", "ok"}));
}

// Every message names the file or directory it is about and says why.
TEST(KofferixCli, MessagesNameThePathAndTheReason) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "good.zip",
                           kfxtest::BuildZipArchive({{.Name = "a.txt", .Data = "a"}}));
    kfxtest::WriteFileText(dir / "empty.zip", "");
    kfxtest::WriteFileText(dir / "notes.txt", "not an archive at all, just some words");
    // The end record puts the central directory at offset 10, inside the entry.
    kfxtest::WriteFileText(
        dir / "moved.zip",
        kfxtest::BuildZipArchive({{.Name = "a.txt", .Data = "a"}}, {.CentralOffset = 10}));
    // ... and at one behind the file's end.
    kfxtest::WriteFileText(
        dir / "far.zip",
        kfxtest::BuildZipArchive({{.Name = "a.txt", .Data = "a"}}, {.CentralOffset = 100000}));
    ::mkdir((dir / "folder.zip").c_str(), 0755);
    struct Case {
        std::vector<std::string> Args;
        std::string Err;
    };
    const Case cases[] = {
        {{"-l", "missing.zip"}, "kofferix: missing.zip: No such file or directory.\n"},
        {{"-t", "missing.zip", "*.txt"}, "kofferix: missing.zip: No such file or directory.\n"},
        {{"-x", "out/", "*", "missing.zip"}, "kofferix: missing.zip: No such file or directory.\n"},
        {{"-l", "folder.zip"}, "kofferix: folder.zip: Not a regular file.\n"},
        {{"-t", "empty.zip"}, "kofferix: empty.zip: Not a ZIP archive (the file is empty).\n"},
        {{"-x", "nowhere/", "*", "good.zip"}, "kofferix: nowhere/: Directory does not exist.\n"},
        {{"-l", "notes.txt"},
         "kofferix: notes.txt: Invalid file - not a PKZip file (no end of central directory "
         "record).\n"},
        {{"-t", "moved.zip"},
         "kofferix: moved.zip: Stream read error (central directory header at offset 10).\n"},
        {{"-x", "./", "*", "far.zip"},
         "kofferix: far.zip: Invalid file - not a PKZip file (end of central directory record at "
         "offset 87: the central directory it points to lies outside the file).\n"},
        {{"-c", "nowhere/", "*", "new.zip"}, "kofferix: nowhere/: Directory does not exist.\n"},
    };
    for (const auto& c : cases) {
        const TRun r = RunKofferix(c.Args, dir.Path());
        EXPECT_EQ(r.Exit, 1) << c.Args[1];
        EXPECT_EQ(r.Out, "") << c.Args[1];
        EXPECT_EQ(r.Err, c.Err) << c.Args[1];
    }
}

// ---------------------------------------------------------------- asked to end

// Starts "kofferix -c src/ '*.*' o.zip Level" in Dir, its output discarded,
// with SIGHUP ignored when asked (as nohup starts a job), and returns once the
// big file is under way: the new archive has grown past 1 MB beside o.zip.
pid_t StartPacking(const TempDir& Dir, const char* Level, bool IgnoreHangUp) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (IgnoreHangUp) ::signal(SIGHUP, SIG_IGN);
        if (::chdir(Dir.Path().c_str()) != 0) ::_exit(127);
        ::execl(KOFFERIX_PATH, KOFFERIX_PATH, "-c", "src/", "*.*", "o.zip", Level, nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 4000 && kfxapp::ScratchBytes(Dir.Path()) <= (1 << 20); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(kfxapp::ScratchBytes(Dir.Path()), 1 << 20)
        << "the big file was never seen being packed";
    return pid;
}

// A small file and a large one; random bytes take seconds at the highest level.
void MakeSlowSource(const TempDir& Dir) {
    ::mkdir((Dir / "src").c_str(), 0755);
    kfxtest::WriteFileText(Dir / "src/a.txt", "small");
    kfxtest::WriteFileBytes(Dir / "src/big.bin", kfxtest::RandomBytes(64u << 20, 9));
}

// Asked to end while it packs, the program leaves the old archive as it was,
// removes the new one it was building, and ends by the signal it was sent,
// so that a scheduler sees how the job ended.
TEST(KofferixCli, ARequestToEndLeavesTheOldArchiveAsItWas) {
    TempDir dir;
    MakeSlowSource(dir);
    const std::string archive = dir / "o.zip";
    ASSERT_EQ(RunKofferix({"-c", "src/", "a.txt", "o.zip"}, dir.Path()).Exit, 0);
    const auto old = kfxtest::ReadFileBytes(archive);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const pid_t pid = StartPacking(dir, "-m3", false);
        ::kill(pid, signal);
        EXPECT_EQ(kfxapp::WaitFor(pid), -signal);
        EXPECT_EQ(kfxtest::ReadFileBytes(archive), old);
        EXPECT_EQ(kfxapp::ScratchFiles(dir.Path()), std::vector<std::string>{});
        EXPECT_EQ(kfxapp::ScratchFiles(dir / "src"), std::vector<std::string>{});
    }
}

// A job started with hang-ups ignored (nohup) is not stopped by one.
TEST(KofferixCli, AnIgnoredHangUpStaysIgnored) {
    TempDir dir;
    MakeSlowSource(dir);
    const pid_t pid = StartPacking(dir, "-m0", true);
    ::kill(pid, SIGHUP);
    EXPECT_EQ(kfxapp::WaitFor(pid), 0);
    EXPECT_EQ(PythonListing(dir / "o.zip"), "a.txt 0 5\nbig.bin 0 67108864\n");
}

// Asked to end while it extracts an archive of many small entries, the
// program stops between two entries (the loop over entries looks at the
// request after each one): it ends by the signal, every file it wrote is
// whole, and no scratch file is left in the destination.
TEST(KofferixCli, ARequestToEndStopsAnExtractionBetweenEntries) {
    constexpr int kEntries = 20000;
    TempDir dir;
    const std::string archive = dir / "many.zip";
    ASSERT_EQ(
        Shell("python3 -c \"import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    for i in range(" +
              std::to_string(kEntries) + "): z.writestr('f%05d.txt' % i, 'entry %d\\n' % i)\" '" +
              archive + "'"),
        0);
    const std::string dst = dir / "dst";
    ::mkdir(dst.c_str(), 0755);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::chdir(dir.Path().c_str()) != 0) ::_exit(127);
        ::execl(KOFFERIX_PATH, KOFFERIX_PATH, "-x", "dst/", "*.*", "many.zip", nullptr);
        ::_exit(127);
    }
    // Under way once the first files are there.
    for (int i = 0; i < 4000 && kfxtest::ListFiles(dst).size() < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    const std::vector<std::string> names = kfxtest::ListFiles(dst);
    EXPECT_LT(names.size(), static_cast<size_t>(kEntries)) << "the extraction ran to its end";
    for (const std::string& name : names) {
        ASSERT_EQ(name.find(".kofferix-"), std::string::npos) << "scratch file " << name;
        ASSERT_EQ(name.size(), 10u) << name;
        const int i = std::stoi(name.substr(1, 5));
        const auto bytes = kfxtest::ReadFileBytes(dst + "/" + name);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "entry " + std::to_string(i) + "\n")
            << name;
    }
}

// ---------------------------------------------------------------- which view

TEST(KofferixView, ChoiceByTerminalDisplayAndSetting) {
    struct Case {
        const char* Forced;
        bool HasTerminal, StdErrTerminal, DisplayOpens;
        TViewKind Kind;
        bool Warns;
    };
    const Case cases[] = {
        {nullptr, false, false, true, TViewKind::Window, false},   // a desktop launcher
        {nullptr, false, false, false, TViewKind::Silent, false},  // cron, systemd
        {nullptr, true, true, true, TViewKind::Terminal, false},   // a terminal on a desktop
        {nullptr, true, false, true, TViewKind::Silent, false},    // a terminal, stderr to a file
        {"window", true, true, true, TViewKind::Window, false},
        {"window", true, true, false, TViewKind::Terminal, true},  // no display to be had
        {"window", false, false, false, TViewKind::Silent, true},
        {"terminal", false, false, true, TViewKind::Terminal, false},
        {"none", false, true, true, TViewKind::Silent, false},
        {"windows", true, true, true, TViewKind::Terminal, true},  // a typo is named
    };
    for (const Case& c : cases) {
        int opened = 0;
        std::string warning;
        const TViewKind kind = ChooseView(
            c.Forced, c.HasTerminal, c.StdErrTerminal,
            [&] {
                ++opened;
                return c.DisplayOpens;
            },
            warning);
        const std::string what = std::string(c.Forced ? c.Forced : "(unset)") +
                                 (c.HasTerminal ? " terminal" : " no terminal");
        EXPECT_EQ(kind, c.Kind) << what;
        EXPECT_EQ(!warning.empty(), c.Warns) << what << ": " << warning;
        // A display is only tried when windows are wanted: from a terminal the
        // program never waits on an unreachable X server.
        if (c.Forced == nullptr && c.HasTerminal) {
            EXPECT_EQ(opened, 0) << what;
        }
    }
}
