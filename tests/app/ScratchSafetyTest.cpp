// Scratch files, sources and the program's own folder, with other users and
// other jobs at work: another user cannot open a job's scratch file of a
// private archive; jobs on one archive at once all succeed; a source swapped
// for a FIFO, a device or a directory after the search is named and skipped,
// never waited for, and a stop request ends the job; a killed extraction's
// scratch files go with the next extraction, a live one's stay; and a
// program folder the user cannot look into opens archives all the same.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include "KofferixRun.h"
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

bool IsRoot() { return ::geteuid() == 0; }

mode_t ModeOf(const std::string& Path) {
    struct stat st {};
    EXPECT_EQ(::stat(Path.c_str(), &st), 0) << Path;
    return st.st_mode & 07777;
}

// Whether the user nobody can open Path for reading.
bool NobodyCanRead(const std::string& Path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(2);
        }
        ::_exit(::open(Path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A directory other users can enter, with files to pack in src/.
class TTree {
public:
    TTree() {
        ::chmod(FDir.Path().c_str(), 0755);
        ::mkdir((FDir / "src").c_str(), 0755);
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
            kfxtest::WriteFileText(FDir / (std::string("src/") + name),
                                   std::string(name) + " holds this line\n");
        }
    }
    const TempDir& Dir() const { return FDir; }
    std::string operator/(const std::string& Name) const { return FDir / Name; }

private:
    TempDir FDir;
};

// Holds a file as a live job does: an OFD lock on a description of its own.
int HoldAsALiveJob(const std::string& Path) {
    const int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0) << std::strerror(errno);
    return fd;
}

}  // namespace

// ---------------------------------------------------------------- private scratch files

// With umask 022, the scratch file of a job that replaces a private archive
// is 0600 while the job runs: another user cannot open it (and so cannot
// read the finished archive through it after the rename). Once committed,
// the archive has its old permissions; a new one gets a new file's.
TEST(ScratchSafety, AnotherUserCannotOpenTheScratchFileOfAPrivateArchive) {
    if (!IsRoot()) GTEST_SKIP() << "a second user needs root";
    TTree tree;
    struct Case {
        const char* Target;
        int Old;  // the old archive's mode; -1: none
        mode_t After;
    };
    for (const Case& c : {Case{"private.zip", 0600, 0600}, Case{"shared.zip", 0644, 0644},
                          Case{"new.zip", -1, 0644}}) {
        SCOPED_TRACE(c.Target);
        if (c.Old >= 0) {
            ASSERT_EQ(RunKofferix({"-c", "src/", "a.txt", c.Target}, tree.Dir().Path()).Exit, 0);
            ::chmod((tree / c.Target).c_str(), static_cast<mode_t>(c.Old));
        }
        TRunOptions options;
        options.Prefix = {"sh", "-c", "umask 022 && exec \"$0\" \"$@\""};
        options.Env = {"KOFFERIX_TEST_STOP=created"};
        bool seen = false;
        options.OnStop = [&](pid_t) {
            const auto scratch = ScratchFiles(tree.Dir().Path());
            ASSERT_EQ(scratch.size(), 1u);
            seen = true;
            EXPECT_EQ(ModeOf(tree / scratch[0]), 0600u);
            EXPECT_FALSE(NobodyCanRead(tree / scratch[0]));
        };
        const TRun r = RunKofferix({"-c", "src/", "*", c.Target}, tree.Dir().Path(), options);
        EXPECT_EQ(r.Exit, 0) << r.Err;
        EXPECT_TRUE(seen);
        EXPECT_EQ(ModeOf(tree / c.Target), c.After);
        EXPECT_EQ(NobodyCanRead(tree / c.Target), (c.After & 04) != 0);
    }
}

// ---------------------------------------------------------------- jobs at once

// Three jobs on one archive at once, round after round: each one's cleanup
// of stale scratch files meets the others' live ones, which must survive.
// All succeed, the last rename wins, and no scratch file stays.
TEST(ScratchSafety, JobsPackingOneArchiveAtOnceAllSucceed) {
    TTree tree;
    constexpr int kRounds = 30, kJobs = 3;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        pid_t jobs[kJobs];
        for (pid_t& job : jobs) {
            job = kfxapp::StartKofferix({"-c", "src/", "*", "out.zip", "-m0"}, tree.Dir().Path());
        }
        for (const pid_t job : jobs) failed += kfxapp::WaitFor(job) != 0;
    }
    EXPECT_EQ(failed, 0) << "of " << kRounds * kJobs << " jobs";
    EXPECT_EQ(kfxapp::Shell("unzip -tqq '" + (tree / "out.zip") + "' >/dev/null"), 0);
    EXPECT_EQ(ScratchFiles(tree.Dir().Path()), std::vector<std::string>{});
}

// ---------------------------------------------------------------- sources swapped after the search

// Between the search and the packing a helper swaps sources for a FIFO with
// no writer, a link to /dev/zero and a directory: the job neither hangs on
// the FIFO nor packs the device; each is named with its reason and skipped,
// the rest is packed, and the job ends with status 1.
TEST(ScratchSafety, ASourceSwappedForAFifoADeviceOrADirectoryIsNamedAndSkipped) {
    TTree tree;
    const auto swap = [&] {
        std::thread helper([&] {
            ::unlink((tree / "src/b.txt").c_str());
            EXPECT_EQ(::mkfifo((tree / "src/b.txt").c_str(), 0644), 0);
            ::unlink((tree / "src/c.txt").c_str());
            EXPECT_EQ(::symlink("/dev/zero", (tree / "src/c.txt").c_str()), 0);
            ::unlink((tree / "src/d.txt").c_str());
            EXPECT_EQ(::mkdir((tree / "src/d.txt").c_str(), 0755), 0);
        });
        helper.join();
    };
    TRunOptions options;
    options.Env = {"KOFFERIX_TEST_STOP=searched"};
    options.OnStop = [&](pid_t) { swap(); };
    options.TimeoutSeconds = 60;
    const TRun r = RunKofferix({"-c", "src/", "*", "out.zip"}, tree.Dir().Path(), options);
    ASSERT_FALSE(r.TimedOut) << "the job hung";
    EXPECT_EQ(r.Exit, 1);
    for (const char* name : {"b.txt", "c.txt", "d.txt"}) {
        const std::string start = std::string("kofferix: src/") + name + ": ";
        const size_t at = r.Err.find(start);
        ASSERT_NE(at, std::string::npos) << r.Err;
        const std::string line = r.Err.substr(at, r.Err.find('\n', at) - at);
        EXPECT_NE(line.find("Not a regular file"), std::string::npos) << line;
        EXPECT_NE(line.find("Skipped."), std::string::npos) << line;
    }
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 3) << r.Err;
    EXPECT_EQ(PythonListing(tree / "out.zip"), "a.txt 0 22\ne.txt 0 22\n");
    EXPECT_EQ(ScratchFiles(tree.Dir().Path()), std::vector<std::string>{});
}

// Sends a signal to a process from a helper thread once Ready says so,
// through a pidfd taken while the process surely lives: never to another
// process that took its id after it ended.
class TSignalLater {
public:
    TSignalLater(pid_t Pid, int Signal, std::function<bool()> Ready)
        : FFd(static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0))),
          FThread([this, Signal, Ready = std::move(Ready)] {
              const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              while (!Ready() && std::chrono::steady_clock::now() < until) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              ::syscall(SYS_pidfd_send_signal, FFd, Signal, nullptr, 0);
          }) {}
    ~TSignalLater() {
        FThread.join();
        ::close(FFd);
    }
    TSignalLater(const TSignalLater&) = delete;
    TSignalLater& operator=(const TSignalLater&) = delete;

private:
    int FFd;
    std::thread FThread;
};

std::atomic<bool> gLeaseBroken{false};
void OnLeaseBreak(int) { gLeaseBroken = true; }

// A stop request ends a job whatever it waits for: a FIFO swapped in (which
// once held it in open() for good, SIGTERM or not), or a source under a
// lease that its holder keeps (the open is asked again until the job is
// stopped). Sent a moment after the job goes on, SIGTERM finds it ended
// (the FIFO skipped) or ends it; never does the job outlive it.
TEST(ScratchSafety, AStopRequestEndsAJobWhateverItWaitsFor) {
    struct sigaction action {
    }, old{};
    action.sa_handler = OnLeaseBreak;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGIO, &action, &old);
    for (const bool lease : {false, true}) {
        SCOPED_TRACE(lease ? "a lease kept" : "a FIFO");
        TTree tree;
        if (lease) {
            const int probe = ::open((tree / "src/e.txt").c_str(), O_RDONLY | O_CLOEXEC);
            const int refused = ::fcntl(probe, F_SETLEASE, F_WRLCK) == 0 ? 0 : errno;
            ::close(probe);
            if (refused != 0) {
                std::cout << "[ SKIPPED ROW ] no leases here: " << std::strerror(refused) << "\n";
                continue;
            }
        }
        int holder = -1;
        gLeaseBroken = false;
        std::unique_ptr<TSignalLater> stop;
        TRunOptions options;
        options.Env = {"KOFFERIX_TEST_STOP=searched"};
        options.OnStop = [&](pid_t Pid) {
            if (lease) {
                holder = ::open((tree / "src/a.txt").c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_EQ(::fcntl(holder, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
            } else {
                std::thread helper([&] {
                    ::unlink((tree / "src/a.txt").c_str());
                    EXPECT_EQ(::mkfifo((tree / "src/a.txt").c_str(), 0644), 0);
                });
                helper.join();
            }
            const auto start = std::chrono::steady_clock::now();
            stop = std::make_unique<TSignalLater>(Pid, SIGTERM, [&, start] {
                return lease ? gLeaseBroken.load()
                             : std::chrono::steady_clock::now() - start >
                                   std::chrono::milliseconds(300);
            });
        };
        options.TimeoutSeconds = 30;
        const TRun r = RunKofferix({"-c", "src/", "*", "out.zip"}, tree.Dir().Path(), options);
        stop.reset();
        if (holder >= 0) ::close(holder);
        ASSERT_FALSE(r.TimedOut) << "the job outlived SIGTERM";
        if (lease) {
            EXPECT_TRUE(gLeaseBroken.load());
            EXPECT_EQ(r.Signal, SIGTERM) << r.Err;
        } else {
            EXPECT_TRUE(r.Signal == SIGTERM || r.Exit == 1) << r.Err;
        }
        if (r.Signal == SIGTERM) {
            EXPECT_FALSE(fs::exists(tree / "out.zip"));
        }
        EXPECT_EQ(ScratchFiles(tree.Dir().Path()), std::vector<std::string>{});
    }
    ::sigaction(SIGIO, &old, nullptr);
}

// ---------------------------------------------------------------- a killed extraction

namespace {

// Whether process Pid has a file without a name open in Dir: an unnamed
// scratch file (its descriptor reads "Dir/#inode (deleted)").
bool HoldsUnnamedFileIn(pid_t Pid, const std::string& Dir) {
    std::error_code ec;
    const std::string prefix = fs::canonical(Dir, ec).string() + "/#";
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (!ec && target.starts_with(prefix) && target.ends_with(" (deleted)")) return true;
    }
    return false;
}

}  // namespace

// An extraction killed with SIGKILL in the middle of an entry leaves no half
// target. Where the file system has unnamed files, its scratch files have no
// name until they are complete and in place, so it leaves nothing else
// either; where not, it leaves named scratch files, and the next extraction
// into the same folder removes them (and a stale one in a subfolder it writes
// to), but not one a live job holds, nor one in a folder it does not write
// to. The files come out whole.
TEST(ScratchSafety, TheNextExtractionRemovesWhatAKilledOneLeft) {
    TTree tree;
    for (int i = 0; i < 4; ++i) {
        kfxtest::WriteFileBytes(tree / ("src/big" + std::to_string(i) + ".bin"),
                                kfxtest::RandomBytes(3u << 20, static_cast<uint32_t>(i + 1)));
    }
    ASSERT_EQ(RunKofferix({"-c", "src/", "*", "big.zip", "-m0"}, tree.Dir().Path()).Exit, 0);
    const std::string dst = tree / "dst";
    ::mkdir(dst.c_str(), 0755);
    const bool unnamed = kfxtest::UnnamedFilesIn(dst);

    // Stopped when a scratch file is there, named or not, then killed.
    bool killed = false;
    for (int attempt = 0; attempt < 20 && !killed; ++attempt) {
        const pid_t pid = kfxapp::StartKofferix({"-x", "dst/", "*", "big.zip"}, tree.Dir().Path());
        for (;;) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) break;  // done before it was caught
            if (!ScratchFiles(dst).empty() || HoldsUnnamedFileIn(pid, dst)) {
                ::kill(pid, SIGSTOP);
                const bool holding = HoldsUnnamedFileIn(pid, dst);
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                // A stop comes a moment after it is sent: the file may have
                // been put in place meanwhile (an entry decoded ahead is
                // written at once), and the job is tried again.
                killed = holding || !ScratchFiles(dst).empty();
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (!killed) {
            fs::remove_all(dst);
            ::mkdir(dst.c_str(), 0755);
        }
    }
    ASSERT_TRUE(killed) << "no extraction was caught with a scratch file";
    // Named: one scratch file for the entry at its turn, and with several
    // threads more, of the entries the workers wrote ahead. Unnamed: none.
    const std::vector<std::string> left = ScratchFiles(dst);
    if (unnamed) {
        EXPECT_EQ(left, std::vector<std::string>{});
    } else {
        ASSERT_GE(left.size(), 1u);
        const char* threads = std::getenv("KOFFERIX_THREADS");
        if (threads != nullptr && std::string(threads) == "1") {
            EXPECT_EQ(left.size(), 1u);
        }
    }
    for (int i = 0; i < 4; ++i) {
        const std::string name = "big" + std::to_string(i) + ".bin";
        if (fs::exists(dst + "/" + name)) {
            EXPECT_EQ(kfxtest::ReadFileBytes(dst + "/" + name),
                      kfxtest::ReadFileBytes(tree / ("src/" + name)))
                << name;
        }
    }

    const std::string held = dst + "/.kofferix-heldby.TMP";
    kfxtest::WriteFileText(held, "a live job's");
    const int holder = HoldAsALiveJob(held);
    ::mkdir((dst + "/sub").c_str(), 0755);
    kfxtest::WriteFileText(dst + "/sub/.kofferix-stale1.TMP", "left in a folder written to");
    ::mkdir((dst + "/other").c_str(), 0755);
    kfxtest::WriteFileText(dst + "/other/.kofferix-stale2.TMP", "in a folder not written to");
    fs::create_directories(tree / "tree/sub");
    kfxtest::WriteFileText(tree / "tree/sub/x.txt", "below\n");
    ASSERT_EQ(RunKofferix({"-c", "tree/", "sub/x.txt", "sub.zip"}, tree.Dir().Path()).Exit, 0);

    const TRun r = RunKofferix({"-x", "dst/", "*", "big.zip"}, tree.Dir().Path());
    EXPECT_EQ(r.Exit, 0) << r.Err;
    // Its entry goes to dst/sub/, under its stored path.
    const TRun s = RunKofferix({"-x", "dst/", "*", "sub.zip"}, tree.Dir().Path());
    EXPECT_EQ(s.Exit, 0) << s.Err;
    ::close(holder);
    EXPECT_EQ(ScratchFiles(dst), std::vector<std::string>{".kofferix-heldby.TMP"});
    EXPECT_EQ(ScratchFiles(dst + "/sub"), std::vector<std::string>{});
    EXPECT_EQ(ScratchFiles(dst + "/other"), std::vector<std::string>{".kofferix-stale2.TMP"});
    EXPECT_EQ(kfxtest::ReadFileBytes(dst + "/sub/x.txt"),
              kfxtest::ReadFileBytes(tree / "tree/sub/x.txt"));
    for (int i = 0; i < 4; ++i) {
        const std::string name = "big" + std::to_string(i) + ".bin";
        EXPECT_EQ(kfxtest::ReadFileBytes(dst + "/" + name),
                  kfxtest::ReadFileBytes(tree / ("src/" + name)))
            << name;
    }
}

// ---------------------------------------------------------------- the program's folder

// Run by a user who cannot look into the folder the program lies in (only
// into the program's own folder, where the job starts): packing, listing and
// extracting work as anywhere else.
TEST(ScratchSafety, AProgramFolderTheUserCannotLookIntoIsNeverNeeded) {
    if (!IsRoot()) GTEST_SKIP() << "a second user needs root";
    TTree tree;
    const std::string bin = tree / "locked/bin";
    fs::create_directories(bin);
    ::chmod((tree / "locked").c_str(), 0700);
    fs::copy_file(KOFFERIX_PATH, bin + "/kofferix");
    ::chmod(bin.c_str(), 0755);
    ::chmod((bin + "/kofferix").c_str(), 0755);
    const std::string pub = tree / "pub";
    ::mkdir(pub.c_str(), 0777);
    ::chmod(pub.c_str(), 0777);
    TRunOptions nobody;
    nobody.Program = "./kofferix";
    nobody.Prefix = {"setpriv", "--reuid=" + std::to_string(kNobody),
                     "--regid=" + std::to_string(kNobody), "--clear-groups"};
    ASSERT_NE(::access(bin.c_str(), F_OK), -1);

    const TRun c = RunKofferix({"-c", tree / "src/", "*", pub + "/out.zip"}, bin, nobody);
    EXPECT_EQ(c.Exit, 0) << c.Err;
    const TRun l = RunKofferix({"-l", pub + "/out.zip"}, bin, nobody);
    EXPECT_EQ(l.Exit, 0) << l.Err;
    EXPECT_NE(l.Out.find("a.txt"), std::string::npos) << l.Out;
    const TRun x = RunKofferix({"-x", pub + "/", "*", pub + "/out.zip"}, bin, nobody);
    EXPECT_EQ(x.Exit, 0) << x.Err;
    EXPECT_EQ(kfxtest::ReadFileBytes(pub + "/e.txt"), kfxtest::ReadFileBytes(tree / "src/e.txt"));
}
