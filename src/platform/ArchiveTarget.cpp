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
#include "platform/SafeFs.h"
#include "platform/SysUtils.h"

namespace {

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

// ".NAME": what the scratch files of the target begin with, before the
// scratch prefix.
std::string ScratchStem(const std::string& Target) {
    // Appended, not "." + name: GCC 12's -O3 sees a false overlap in the latter.
    std::string stem = ".";
    stem.append(ExtractFileName(Target), 0, kNameKept);
    return stem;
}

// Whether the name still leads to the open file.
bool StillNamed(int Fd, const std::string& Name) {
    struct stat open {
    }, named{};
    return ::fstat(Fd, &open) == 0 && ::lstat(Name.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Durable directory entries (a rename, a removal); best effort.
void SyncDirectory(const std::string& Dir) {
    TDirHandle dir;
    if (DirOpen(Dir, dir) == 0) ::fsync(dir.Get());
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

void ReplaceWithFinishedFile(TScratchFile& Finished, const std::string& Target) {
    Finished.Close();
    CopyOwnerAndMode(Target, Finished.Name());
    Finished.Commit(Target);
    SyncDirectory(DirectoryOf(Target));
}

int RemoveStaleScratchFiles(const std::string& Target) {
    const std::string file = ResolveLinks(Target);
    const std::string dir = DirectoryOf(file);
    const std::string stem = ScratchStem(file);
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    const std::unique_ptr<DIR, Closer> listing(::opendir(dir.c_str()));
    if (!listing) return 0;
    std::vector<std::string> candidates;
    while (const dirent* e = ::readdir(listing.get())) {
        const std::string name = e->d_name;
        if (IsScratchName(name, stem)) candidates.push_back(dir + name);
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
    FScratch = std::make_unique<TScratchFile>(DirectoryOf(FTarget), ScratchStem(FTarget));
    const int fd = FScratch->Stream().GetHandle();
    // Locked while it is being set up: a job cleaning up beside us must not
    // take it for a stale one. The writer's stream takes the lock over.
    errno = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd, FScratch->Name()) ||
        ::fchmod(fd, NewFileMode()) != 0) {
        throw EInOutError(errno != 0 ? errno : EEXIST);
    }
    FScratch->Stream().WriteBuffer(InitialBytes.data(), static_cast<int32_t>(InitialBytes.size()));
    FScratch->Close();
}

TArchiveScratch::~TArchiveScratch() = default;

const std::string& TArchiveScratch::GetFileName() const { return FScratch->Name(); }

void TArchiveScratch::Commit() {
    const std::string& name = FScratch->Name();
    const TFd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) RaiseLastOSError();
    // Held until the rename is done, so that no cleanup takes the finished
    // archive for a stale one.
    errno = 0;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd.Get(), name)) {
        throw EInOutError(errno != 0 ? errno : ENOENT);
    }
    if (::fsync(fd.Get()) != 0) RaiseLastOSError();
    ReplaceWithFinishedFile(*FScratch, FTarget);
}
