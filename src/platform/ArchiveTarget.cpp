#include "platform/ArchiveTarget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace {

constexpr const char* kScratchMark = ".kofferix-";
// mkstemp's unique part.
constexpr size_t kUniqueLength = 6;
// The part of the target's name a scratch name carries, so that the scratch
// name stays within the 255 bytes a file name may have.
constexpr size_t kNameKept = 200;

class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

std::string DirectoryOf(const std::string& File) {
    const std::string dir = ExtractFilePath(File);
    return dir.empty() ? std::string("./") : dir;
}

// ".NAME.kofferix-": what every scratch file of the target begins with.
std::string ScratchPrefix(const std::string& Target) {
    return "." + ExtractFileName(Target).substr(0, kNameKept) + kScratchMark;
}

// Whether the name still leads to the open file.
bool StillNamed(int Fd, const std::string& Name) {
    struct stat open {}, named {};
    return ::fstat(Fd, &open) == 0 && ::lstat(Name.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Durable directory entries (a rename, a removal); best effort.
void SyncDirectory(const std::string& Dir) {
    const TFd fd(::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0) ::fsync(fd.Get());
}

}  // namespace

TTargetKind ArchiveTargetKind(const std::string& Target, int& Error) {
    Error = 0;
    struct stat st {};
    if (::stat(Target.c_str(), &st) != 0) {
        Error = errno;
        if (Error != ENOENT) return TTargetKind::Unreachable;
        return ::lstat(Target.c_str(), &st) == 0 ? TTargetKind::DanglingLink : TTargetKind::Absent;
    }
    if (!S_ISREG(st.st_mode)) return TTargetKind::NotAFile;
    return st.st_size == 0 ? TTargetKind::EmptyFile : TTargetKind::File;
}

void ReplaceWithFinishedFile(const std::string& Finished, const std::string& Target) {
    // A job run as root must not leave a user's archive owned by root.
    // Where this process may not give the file away, it stays its own.
    FileCopyOwner(Target, Finished);
    const int64_t attr = FileGetAttr(Target);
    if (attr >= 0) FileSetAttr(Finished, static_cast<uint32_t>(attr));
    if (!RenameFile(Finished, Target)) RaiseLastOSError();
    SyncDirectory(DirectoryOf(Target));
}

int RemoveStaleScratchFiles(const std::string& Target) {
    const std::string file = ResolveLinks(Target);
    const std::string dir = DirectoryOf(file);
    const std::string prefix = ScratchPrefix(file);
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    const std::unique_ptr<DIR, Closer> listing(::opendir(dir.c_str()));
    if (!listing) return 0;
    std::vector<std::string> candidates;
    while (const dirent* e = ::readdir(listing.get())) {
        const std::string name = e->d_name;
        if (name.size() == prefix.size() + kUniqueLength && name.compare(0, prefix.size(), prefix) == 0) {
            candidates.push_back(dir + name);
        }
    }
    int removed = 0;
    for (const std::string& name : candidates) {
        const TFd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A running job holds the lock; its file is not stale.
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (StillNamed(fd.Get(), name) && ::unlink(name.c_str()) == 0) ++removed;
    }
    if (removed > 0) SyncDirectory(dir);
    return removed;
}

TArchiveScratch::TArchiveScratch(const std::string& Target, const std::string& InitialBytes)
    : FTarget(ResolveLinks(Target)) {
    RemoveStaleScratchFiles(FTarget);
    std::string tmpl = DirectoryOf(FTarget) + ScratchPrefix(FTarget) + std::string(kUniqueLength, 'X');
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const TFd fd(::mkostemp(buf.data(), O_CLOEXEC));
    if (fd.Get() < 0) RaiseLastOSError();
    FName = buf.data();
    // Locked while it is being set up: a job cleaning up beside us must not
    // take it for a stale one. The writer's stream takes the lock over.
    errno = 0;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd.Get(), FName) ||
        ::fchmod(fd.Get(), NewFileMode()) != 0) {
        const int error = errno != 0 ? errno : EEXIST;
        ::unlink(FName.c_str());
        throw EInOutError(error);
    }
    size_t done = 0;
    while (done < InitialBytes.size()) {
        const ssize_t n = ::write(fd.Get(), InitialBytes.data() + done, InitialBytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::unlink(FName.c_str());
            throw EInOutError(error);
        }
        done += static_cast<size_t>(n);
    }
}

TArchiveScratch::~TArchiveScratch() {
    if (!FCommitted) DeleteFile(FName);
}

void TArchiveScratch::Commit() {
    const TFd fd(::open(FName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) RaiseLastOSError();
    // Held until the rename is done, so that no cleanup takes the finished
    // archive for a stale one.
    errno = 0;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd.Get(), FName)) {
        throw EInOutError(errno != 0 ? errno : ENOENT);
    }
    if (::fsync(fd.Get()) != 0) RaiseLastOSError();
    ReplaceWithFinishedFile(FName, FTarget);
    FCommitted = true;
}
