#include "platform/ScratchFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace {

constexpr size_t kUniqueLetters = 6;
constexpr std::string_view kScratchSuffix = ".TMP";
constexpr mode_t kPrivate = 0600;

// A descriptor closed with the object.
class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }

private:
    int FFd;
};

// Locks the whole file through the open file description of Fd (a write lock
// holds it, a read lock tests and holds it against one); 0 or the errno value.
int LockWhole(int Fd, short Type) {
    struct flock lock {};
    lock.l_type = Type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(Fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// Whether a failed lock means that someone else holds the file (other
// failures say the file system has no such locks).
bool HeldElsewhere(int Error) { return Error == EAGAIN || Error == EACCES; }

// Whether Name in Dir (not followed if a link) is the open file Fd.
bool NamedAt(int Dir, const std::string& Name, int Fd) {
    struct stat open {
    }, named{};
    return ::fstat(Fd, &open) == 0 &&
           ::fstatat(Dir, Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Whether the open file Fd still has a name (a removal or a rename over it
// leaves it none).
bool StillLinked(int Fd) {
    struct stat st {};
    return ::fstat(Fd, &st) == 0 && st.st_nlink > 0;
}

// Owner first, then permissions: a file handed to the target's group gets
// the group's rights only once it is that group's. A group this process may
// not give it keeps no rights to it.
void ApplyOwnerAndMode(int Fd, const struct stat& Target) {
    struct stat own {};
    if (::fstat(Fd, &own) != 0) return;
    if (own.st_uid != Target.st_uid || own.st_gid != Target.st_gid) {
        // Where this process may not give the file away, it stays its own
        // (a user may still hand it to a group of their own).
        if (::fchown(Fd, Target.st_uid, Target.st_gid) != 0) {
            (void)::fchown(Fd, static_cast<uid_t>(-1), Target.st_gid);
        }
        if (::fstat(Fd, &own) != 0) return;
    }
    mode_t mode = Target.st_mode & 0777;
    if (own.st_gid != Target.st_gid) mode &= ~mode_t{070};
    (void)::fchmod(Fd, mode);
}

// Whether an unnamed file can be given a name here: through its descriptor
// (AT_EMPTY_PATH, which older systems allow only with a capability most jobs
// lack) or else through its entry in /proc, which must then be there.
bool UnnamedFilesLinkable() {
    static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
    return linkable;
}

// Links the unnamed open file Fd under Name in Dir; 0 or the errno value
// (EEXIST when the name is taken: nothing there is replaced).
int LinkUnnamed(int Fd, int Dir, const std::string& Name) {
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(Fd, "", Dir, Name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        // ENOENT is also the answer of a process without the capability.
        if (errno != ENOENT) return errno;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(Fd);
    if (::linkat(AT_FDCWD, self.c_str(), Dir, Name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    byDescriptor.store(false, std::memory_order_relaxed);
    return 0;
}

}  // namespace

std::string ScratchName(const std::string& Stem) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    std::string name = Stem + kScratchPrefix;
    for (size_t i = 0; i < kUniqueLetters; ++i) name += kLetters[pick(random)];
    return name.append(kScratchSuffix);
}

bool IsScratchName(const std::string& Name, const std::string& Stem) {
    const std::string prefix = Stem + kScratchPrefix;
    return Name.size() == prefix.size() + kUniqueLetters + kScratchSuffix.size() &&
           Name.starts_with(prefix) && Name.ends_with(kScratchSuffix);
}

void CopyOwnerAndMode(const std::string& Target, const std::string& Finished) {
    struct stat target {};
    if (::stat(Target.c_str(), &target) != 0) return;
    const TFd fd(::open(Finished.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() >= 0) ApplyOwnerAndMode(fd.Get(), target);
}

int RemoveStaleScratchFilesAt(int DirHandle, const std::string& Stem) {
    // A listing of its own: the caller's descriptor keeps its position.
    TFd listed(::openat(DirHandle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listed.Get() < 0) return 0;
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    const std::unique_ptr<DIR, Closer> listing(::fdopendir(listed.Get()));
    if (!listing) return 0;
    listed.Release();
    std::vector<std::string> candidates;
    while (const dirent* e = ::readdir(listing.get())) {
        const std::string name = e->d_name;
        if (IsScratchName(name, Stem)) candidates.push_back(name);
    }
    int removed = 0;
    for (const std::string& name : candidates) {
        const TFd fd(
            ::openat(DirHandle, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Taken, not only looked at: a job that has just made the file and is
        // about to hold it then fails to, and makes another instead of going
        // on with one that is about to go.
        if (HeldElsewhere(LockWhole(fd.Get(), F_RDLCK))) continue;
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (NamedAt(DirHandle, name, fd.Get()) && ::unlinkat(DirHandle, name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    // Durable removals; best effort.
    if (removed > 0) ::fsync(::dirfd(listing.get()));
    return removed;
}

int RemoveStaleScratchFilesOnce(int DirHandle) {
    static std::mutex lock;
    static std::set<std::pair<dev_t, ino_t>> swept;
    struct stat st {};
    if (::fstat(DirHandle, &st) != 0) return 0;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!swept.emplace(st.st_dev, st.st_ino).second) return 0;
    }
    return RemoveStaleScratchFilesAt(DirHandle, std::string());
}

void TScratchFile::Create(const std::string& Path, const std::string& Stem) {
    for (int attempt = 0; attempt < kScratchNameAttempts; ++attempt) {
        std::string name = Path + ScratchName(Stem);
        TFd fd(::openat(FDir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kPrivate));
        if (fd.Get() < 0) {
            if (errno == EEXIST) continue;
            RaiseLastOSError();
        }
        // Exactly private, whatever the umask: a umask that took the owner's
        // write bit would keep the job's own writer out.
        (void)::fchmod(fd.Get(), kPrivate);
        // The lock lives on the open file description, which the duplicate
        // shares: held until the last of the two is closed.
        TFd held(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
        if (held.Get() < 0) {
            const int err = errno;
            ::unlinkat(FDir, name.c_str(), 0);
            throw EInOutError(err);
        }
        // A cleanup beside us took it in the moment before: it is its to
        // remove. (A file system without these locks leaves it unheld.)
        if (HeldElsewhere(LockWhole(held.Get(), F_WRLCK))) continue;
        // Removed in that moment, or replaced: not ours any more. A cleanup
        // only ever unlinks, so the file's own link count tells, without a
        // second look up of the name.
        if (!StillLinked(held.Get())) continue;
        FName = std::move(name);
        FStream = std::make_unique<THandleStream>(fd.Release(), 0);
        FHeld = held.Release();
        return;
    }
    throw EInOutError(EEXIST);
}

TScratchFile::TScratchFile(const std::string& Dir, const std::string& Stem) : FDir(AT_FDCWD) {
    Create(IncludeTrailingPathDelimiter(Dir.empty() ? std::string(".") : Dir), Stem);
}

bool TScratchFile::CreateUnnamed(uint32_t Mode) {
    if (!UnnamedFilesLinkable()) return false;
    const int fd = ::openat(FDir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, Mode & 0777);
    // A file system without unnamed files (or an older system) says so in
    // several ways; the named file is then made instead, and so are the
    // others of this kind.
    if (fd < 0) return false;
    FStream = std::make_unique<THandleStream>(fd, 0);
    FUnnamed = true;
    return true;
}

TScratchFile::TScratchFile(int DirHandle, TScratchKind Kind, uint32_t UnnamedMode)
    : FDir(DirHandle) {
    if (Kind != TScratchKind::Named && CreateUnnamed(UnnamedMode)) return;
    if (Kind == TScratchKind::UnnamedOnly) throw EInOutError(EOPNOTSUPP);
    Create(std::string(), std::string());
}

TScratchFile::~TScratchFile() {
    FStream.reset();
    // Removed while still held, so that no cleanup finds it unheld; a file
    // someone else put under its name is left alone. An unnamed one goes
    // with its descriptor.
    if (!FUnnamed && !FCommitted && StillNamed()) ::unlinkat(FDir, FName.c_str(), 0);
    if (FHeld >= 0) ::close(FHeld);
}

int TScratchFile::Held() const {
    if (FHeld >= 0) return FHeld;
    return FStream != nullptr ? FStream->GetHandle() : -1;
}

bool TScratchFile::StillNamed() const { return !FUnnamed && NamedAt(FDir, FName, FHeld); }

void TScratchFile::Flush() {
    if (::fsync(Held()) != 0) RaiseLastOSError();
}

void TScratchFile::TakeOwnerAndModeOf(const std::string& Target) {
    struct stat target {};
    if (::fstatat(FDir, Target.c_str(), &target, 0) == 0) {
        ApplyOwnerAndMode(Held(), target);
    } else if (errno == ENOENT) {
        (void)::fchmod(Held(), NewFileMode());
    }
}

void TScratchFile::Commit(const std::string& Target) {
    if (FUnnamed) {
        CommitUnnamed(FDir, Target);
        return;
    }
    FStream.reset();
    if (::renameat(FDir, FName.c_str(), FDir, Target.c_str()) != 0) RaiseLastOSError();
    FCommitted = true;
}

void TScratchFile::CommitAt(int DirHandle, const std::string& Target) {
    if (!FUnnamed) throw EInOutError(EXDEV);
    CommitUnnamed(DirHandle, Target);
}

void TScratchFile::CommitUnnamed(int Dir, const std::string& Target) {
    const int fd = Held();
    int err = LinkUnnamed(fd, Dir, Target);
    if (err == EEXIST) {
        // Something is there: the file takes a scratch name, held as a named
        // one is, and is renamed over it in one step, as a named one is.
        (void)LockWhole(fd, F_WRLCK);
        std::string name;
        for (int attempt = 0; attempt < kScratchNameAttempts; ++attempt) {
            name = ScratchName();
            err = LinkUnnamed(fd, Dir, name);
            if (err != EEXIST) break;
        }
        if (err == 0) {
            if (::renameat(Dir, name.c_str(), Dir, Target.c_str()) != 0) {
                err = errno;
                if (NamedAt(Dir, name, fd)) ::unlinkat(Dir, name.c_str(), 0);
            }
        }
    }
    if (err != 0) throw EInOutError(err);
    FCommitted = true;
    FStream.reset();
}
