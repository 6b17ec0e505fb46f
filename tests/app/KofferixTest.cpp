// The kofferix program, run as users and scripts run it: full output and exit
// status per scenario, results checked by the peers (unzip, Python's zipfile).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "KofferixRun.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/ViewChoice.h"
#include "support/TestSupport.h"

using kfxapp::PythonListing;
using kfxapp::RunKofferix;
using kfxapp::Shell;
using kfxapp::TRun;
using kfxtest::TempDir;

namespace {

// A small tree to pack: two texts and some random bytes.
void MakeSource(const TempDir& Dir) {
    ::mkdir((Dir / "src").c_str(), 0755);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of a text to pack\n";
    kfxtest::WriteFileText(Dir / "src/a.txt", text);
    kfxtest::WriteFileText(Dir / "src/B.TXT", "upper-case name\n");
    kfxtest::WriteFileBytes(Dir / "src/r.bin", kfxtest::RandomBytes(20000, 5));
}

}  // namespace

// ---------------------------------------------------------------- usage and refusals

TEST(KofferixCli, UsageAndRefusedCalls) {
    TempDir dir;
    struct Case {
        std::vector<std::string> Args;
        int Exit;
        bool UsageOnStdout;
        std::string Err;
    };
    const std::string longArg(255, 'x');
    const Case cases[] = {
        {{}, 0, true, ""},
        {{"-c"}, 2, true, ""},
        {{"-x", "d/", "*.*"}, 2, true, ""},
        {{"-z", "d/", "*.*", "a.zip"},
         2,
         false,
         "kofferix: Unknown mode switch \"-z\" (use -x or -c).\n"
         "Run kofferix without arguments for the usage.\n"},
        {{"-c", longArg, "*.*", "a.zip"},
         2,
         false,
         "kofferix: Argument 2 is longer than 254 characters.\n"
         "Run kofferix without arguments for the usage.\n"},
        {{"-x", "./", "*.*", "missing.zip"},
         1,
         false,
         "kofferix: missing.zip: Archive does not exist - FileName is blank.\n"},
    };
    for (const auto& c : cases) {
        const TRun r = RunKofferix(c.Args, dir.Path());
        const std::string what = c.Args.empty() ? "(no arguments)" : c.Args[0];
        EXPECT_EQ(r.Exit, c.Exit) << what;
        EXPECT_EQ(r.Out, c.UsageOnStdout ? UsageText() : "") << what;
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

TEST(KofferixCli, EncryptedEntriesFailAndTheOthersExtract) {
    TempDir dir;
    ::mkdir((dir / "in").c_str(), 0755);
    kfxtest::WriteFileText(dir / "in/secret.txt", "secret");
    kfxtest::WriteFileText(dir / "in/plain.txt", "plain");
    ASSERT_EQ(Shell("cd '" + dir.Path() +
                    "in' && zip -q -P pw ../mixed.zip secret.txt && zip -q ../mixed.zip plain.txt"),
              0);
    ::mkdir((dir / "out").c_str(), 0755);
    const TRun r = RunKofferix({"-x", "out/", "*.*", "mixed.zip"}, dir.Path());
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(r.Err, "kofferix: secret.txt: Cannot extract file - invalid password.\n");
    EXPECT_EQ(kfxtest::ListFiles(dir / "out"), (std::vector<std::string>{"plain.txt"}));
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

// ---------------------------------------------------------------- terminal view

TEST(KofferixCli, TerminalShowsTheLiveStatusArea) {
    TempDir dir;
    MakeSource(dir);
    const TRun r =
        RunKofferix({"-c", "src/", "*.*", "out.zip", "-m2"}, dir.Path(), kfxapp::OnTerminal());
    EXPECT_EQ(r.Exit, 0);
    for (const char* s : {"Workmode:", "compression", "Compression:", "sehr gute", "Filter:", "*.*",
                          "Filepointer to:", "r.bin", "Working on file... ", "% ready.",
                          "Packen fertig!", "\x1b[J"}) {
        EXPECT_NE(r.Err.find(s), std::string::npos) << s;
    }
    ::mkdir((dir / "dst").c_str(), 0755);
    const TRun x = RunKofferix({"-x", "dst/", "*.*", "out.zip"}, dir.Path(), kfxapp::OnTerminal());
    EXPECT_EQ(x.Exit, 0);
    EXPECT_NE(x.Err.find("Entpacke!"), std::string::npos);
    EXPECT_NE(x.Err.find("% extracted."), std::string::npos);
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
