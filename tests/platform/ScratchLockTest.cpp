// Scratch files and the files a job reads, where another job or user is at
// work beside them: a scratch file is private whatever the umask and takes
// its target's mode (never wider) only at the commit; a held scratch file is
// never taken for a stale one, in the moments its writer has it closed too;
// a source that is no regular file is refused at once, and one under a lease
// waits for the lease to go, not for ever.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/ArchiveTarget.h"
#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/SafeFs.h"
#include "platform/ScratchFile.h"
#include "support/TestSupport.h"

using kfxtest::TempDir;

namespace {

constexpr uid_t kNobody = 65534;

mode_t ModeOf(const std::string& Path) {
    struct stat st {};
    EXPECT_EQ(::stat(Path.c_str(), &st), 0) << Path;
    return st.st_mode & 07777;
}

// Runs Body in a child process under the user nobody (no groups); true when
// it returned true.
bool AsNobody(const std::function<bool()>& Body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool ok = ::setgroups(0, nullptr) == 0 &&
                        ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                        ::setresuid(kNobody, kNobody, kNobody) == 0 && Body();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sets the umask for the object's life.
class TUmask {
public:
    explicit TUmask(mode_t Mask) : FOld(::umask(Mask)) {}
    ~TUmask() { ::umask(FOld); }
    TUmask(const TUmask&) = delete;
    TUmask& operator=(const TUmask&) = delete;

private:
    mode_t FOld;
};

// Holds a file as a live job of this version does: an OFD lock on a
// description of its own.
class THeldFile {
public:
    explicit THeldFile(const std::string& Path)
        : FFd(::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        EXPECT_EQ(::fcntl(FFd, F_OFD_SETLK, &lock), 0) << std::strerror(errno);
    }
    ~THeldFile() { ::close(FFd); }
    THeldFile(const THeldFile&) = delete;
    THeldFile& operator=(const THeldFile&) = delete;

private:
    int FFd;
};

}  // namespace

// Whatever the umask, a new scratch file is 0600: no other user can open it
// while it fills, and the job's own writer can always reopen it.
TEST(ScratchFile, IsPrivateWhateverTheUmask) {
    TempDir dir;
    TDirHandle handle;
    ASSERT_EQ(DirOpen(dir.Path(), handle), 0);
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        const TUmask umask(mask);
        TScratchFile byPath(dir.Path(), ".a.zip");
        TScratchFile byHandle(handle.Get());
        EXPECT_EQ(ModeOf(byPath.Name()), 0600u) << "umask " << mask;
        EXPECT_EQ(ModeOf(dir / byHandle.Name()), 0600u) << "umask " << mask;
    }
}

// A packing job's scratch file stays 0600 until the commit; then it takes
// the target's permissions, or a new file's when there is no target. A group
// the job may not hand it to gets no rights: the archive must not become
// readable by the job user's own group.
TEST(ScratchFile, TakesTheTargetsModeOnlyAtTheCommitAndNeverWider) {
    TempDir dir;
    const TUmask umask(022);
    struct Case {
        const char* Name;
        int Mode;  // of the old archive; -1: none
        mode_t Committed;
    };
    for (const Case& c : {Case{"private.zip", 0600, 0600}, Case{"group.zip", 0640, 0640},
                          Case{"open.zip", 0644, 0644}, Case{"new.zip", -1, 0644}}) {
        const std::string target = dir / c.Name;
        if (c.Mode >= 0) {
            kfxtest::WriteFileText(target, "old");
            ::chmod(target.c_str(), static_cast<mode_t>(c.Mode));
        }
        TArchiveScratch scratch(target, "new");
        EXPECT_EQ(ModeOf(scratch.GetFileName()), 0600u) << c.Name;
        scratch.Commit();
        EXPECT_EQ(ModeOf(target), c.Committed) << c.Name;
    }

    if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
    // Owned by nobody, group root, readable by that group: nobody may not
    // give a file to root's group, so the new archive's group gets nothing.
    ::chmod(dir.Path().c_str(), 0777);
    const std::string shared = dir / "shared.zip";
    kfxtest::WriteFileText(shared, "old");
    ASSERT_EQ(::chown(shared.c_str(), kNobody, 0), 0);
    ::chmod(shared.c_str(), 0640);
    ASSERT_TRUE(AsNobody([&] {
        TArchiveScratch scratch(shared, "new");
        scratch.Commit();
        return true;
    }));
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_NE(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(kfxtest::ReadFileBytes(shared), (std::vector<uint8_t>{'n', 'e', 'w'}));
}

// Stale scratch files go; held ones stay: held by a live job of this
// version (its OFD lock, also while its writer has the file closed), or by
// a running older version (its flock). Files of another stem stay too.
TEST(ScratchFile, OnlyScratchFilesNoJobHoldsAreRemoved) {
    TempDir dir;
    TDirHandle handle;
    ASSERT_EQ(DirOpen(dir.Path(), handle), 0);
    kfxtest::WriteFileText(dir / ".kofferix-stale1.TMP", "left by a killed job");
    const THeldFile held(dir / ".kofferix-heldby.TMP");
    kfxtest::WriteFileText(dir / ".kofferix-flockd.TMP", "an older job's");
    const int flocked = ::open((dir / ".kofferix-flockd.TMP").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(flocked, LOCK_EX), 0);
    kfxtest::WriteFileText(dir / ".a.zip.kofferix-other1.TMP", "another stem's");
    TScratchFile live(handle.Get());
    live.Close();  // between its writer's close and the commit

    EXPECT_EQ(RemoveStaleScratchFilesAt(handle.Get(), ""), 1);
    ::close(flocked);
    std::vector<std::string> left = {".a.zip.kofferix-other1.TMP", ".kofferix-flockd.TMP",
                                     ".kofferix-heldby.TMP", live.Name()};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(kfxtest::ListFiles(dir.Path()), left);

    // Once a directory for the life of the process: a second sweep finds a
    // newly left file but leaves it to the next job.
    EXPECT_EQ(RemoveStaleScratchFilesOnce(handle.Get()), 1);  // the older job's, now free
    kfxtest::WriteFileText(dir / ".kofferix-stale2.TMP", "left meanwhile");
    EXPECT_EQ(RemoveStaleScratchFilesOnce(handle.Get()), 0);
}

// An unnamed scratch file has no name in its directory until the commit
// gives it the target's; it replaces a file or a link there (never writing
// through the link), a second job's sweep cannot touch it, dropped it leaves
// nothing, and a commit into a directory removed meanwhile fails, named.
TEST(ScratchFile, AnUnnamedOneIsSeenOnlyInPlaceOfItsTarget) {
    TempDir dir;
    if (!kfxtest::UnnamedFilesIn(dir.Path())) {
        GTEST_SKIP() << "the file system here has no unnamed files";
    }
    const std::string outside = dir / "outside";
    // Every name in a directory, links and all.
    const auto names = [](const std::string& Dir) {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(Dir)) {
            found.push_back(e.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto text = [](const std::string& Path) {
        const std::vector<uint8_t> bytes = kfxtest::ReadFileBytes(Path);
        return std::string(bytes.begin(), bytes.end());
    };
    struct Case {
        const char* Label;
        std::function<void(const std::string&)> Plant;  // what is at the target before
    };
    const std::vector<Case> cases = {
        {"nothing there", [](const std::string&) {}},
        {"a file there", [](const std::string& T) { kfxtest::WriteFileText(T, "old"); }},
        {"a link there",
         [&](const std::string& T) { ASSERT_EQ(::symlink(outside.c_str(), T.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::string sub = dir / "sub";
        std::filesystem::remove_all(sub);
        ::mkdir(sub.c_str(), 0755);
        kfxtest::WriteFileText(outside, "outside");
        c.Plant(sub + "/t");
        const std::vector<std::string> before = names(sub);
        TDirHandle handle;
        ASSERT_EQ(DirOpen(sub, handle), 0);
        TScratchFile scratch(handle.Get(), TScratchKind::Unnamed);
        scratch.Stream().WriteBuffer("new", 3);
        (void)HandleSetMode(scratch.Stream().GetHandle(), 0640);
        scratch.Close();
        EXPECT_EQ(RemoveStaleScratchFilesAt(handle.Get(), ""), 0);
        EXPECT_EQ(names(sub), before);
        scratch.Commit("t");
        EXPECT_EQ(names(sub), std::vector<std::string>{"t"});
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(sub + "/t")));
        EXPECT_EQ(text(sub + "/t"), "new");
        EXPECT_EQ(ModeOf(sub + "/t"), 0640u);
        EXPECT_EQ(text(outside), "outside");
    }

    // A job that is not root links them too (systems older than this one let
    // it only through the file's entry in /proc).
    if (::geteuid() == 0) {
        const std::string open = dir / "open";
        ::mkdir(open.c_str(), 0777);
        ::chmod(open.c_str(), 0777);
        ::chmod(dir.Path().c_str(), 0755);
        EXPECT_TRUE(AsNobody([&] {
            TDirHandle handle;
            if (DirOpen(open, handle) != 0) return false;
            TScratchFile scratch(handle.Get(), TScratchKind::Unnamed);
            scratch.Stream().WriteBuffer("mine", 4);
            scratch.Commit("n");
            return true;
        }));
        EXPECT_EQ(text(open + "/n"), "mine");
    }

    const std::string gone = dir / "gone";
    ::mkdir(gone.c_str(), 0755);
    TDirHandle handle;
    ASSERT_EQ(DirOpen(gone, handle), 0);
    {
        TScratchFile dropped(handle.Get(), TScratchKind::Unnamed);
        dropped.Stream().WriteBuffer("x", 1);
    }
    EXPECT_EQ(names(gone), std::vector<std::string>{});
    TScratchFile late(handle.Get(), TScratchKind::Unnamed);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    EXPECT_THROW(late.Commit("t"), EInOutError);
}

// Jobs on one target at once, each cleaning up beside the others as it
// begins: none ever loses its scratch file to another's cleanup.
TEST(ScratchFile, JobsOnOneTargetNeverRemoveEachOthersScratchFiles) {
    TempDir dir;
    const std::string target = dir / "a.zip";
    std::atomic<int> failed{0};
    const auto job = [&] {
        for (int round = 0; round < 100; ++round) {
            try {
                TArchiveScratch scratch(target, "data");
                {
                    // As the job's writer does: opened by name and locked.
                    TFileStream writer(scratch.GetFileName(), fmOpenReadWrite | fmShareDenyWrite);
                    writer.Seek(0, soFromEnd);
                    writer.WriteBuffer("!", 1);
                }
                scratch.Commit();
            } catch (const std::exception&) {
                ++failed;
            }
        }
    };
    std::thread a(job), b(job), c(job);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(kfxtest::ListFiles(dir.Path()), std::vector<std::string>{"a.zip"});
    EXPECT_EQ(kfxtest::ReadFileBytes(target), (std::vector<uint8_t>{'d', 'a', 't', 'a', '!'}));
}

// A file to pack that is no longer a regular file is refused at once,
// whatever took its place; nothing waits on a FIFO without a writer.
TEST(SourceOpen, RefusesWhatIsNoRegularFileWithoutWaiting) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "file", "data");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
    ASSERT_EQ(::symlink("fifo", (dir / "to-fifo").c_str()), 0);
    ::mkdir((dir / "dir").c_str(), 0755);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sockPath = dir / "sock";
    ASSERT_LT(sockPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, sockPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    {
        TFileStream file(dir / "file", fmOpenSource);
        char buf[8] = {};
        EXPECT_EQ(file.Read(buf, 8), 4);
        EXPECT_STREQ(buf, "data");
    }
    for (const char* name : {"fifo", "zero", "to-fifo", "dir", "sock"}) {
        try {
            TFileStream file(dir / name, fmOpenSource);
            ADD_FAILURE() << name << " was opened";
        } catch (const EFOpenError& e) {
            EXPECT_NE(std::string(e.what()).find("Not a regular file"), std::string::npos)
                << name << ": " << e.what();
        }
    }
    ::close(sock);
}

namespace {
std::atomic<bool> gLeaseBroken{false};
void OnLeaseBreak(int) { gLeaseBroken = true; }
}  // namespace

// A file under another program's write lease (a file server's): the open
// waits until the holder lets go, as a blocking open would, rather than
// failing the file.
TEST(SourceOpen, AFileUnderALeaseIsOpenedOnceTheLeaseGoes) {
    TempDir dir;
    const std::string path = dir / "leased";
    kfxtest::WriteFileText(path, "data");
    struct sigaction action {
    }, old{};
    action.sa_handler = OnLeaseBreak;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGIO, &action, &old);
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (::fcntl(holder, F_SETLEASE, F_WRLCK) != 0) {
        ::close(holder);
        ::sigaction(SIGIO, &old, nullptr);
        GTEST_SKIP() << "no leases here: " << std::strerror(errno);
    }
    gLeaseBroken = false;
    std::atomic<bool> opened{false};
    std::thread reader([&] {
        try {
            TFileStream file(path, fmOpenSource);
            opened = true;
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gLeaseBroken && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gLeaseBroken.load()) << "the open never asked for the lease";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(opened.load()) << "opened while the lease was held";
    ::fcntl(holder, F_SETLEASE, F_UNLCK);
    reader.join();
    EXPECT_TRUE(opened.load());
    ::close(holder);
    ::sigaction(SIGIO, &old, nullptr);
}
