/*
 * Wraps the *at calls on directory descriptors held by TDirHandle. DirOpen starts from a path, and
 * the *At functions go one name further without following links. Failures come back as errno
 * values. Directory ids, entry kinds and inherited group and ACL settings are read with fstat,
 * fstatat and fgetxattr.
 */
#include "platform/SafeFs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ScratchFile.h"
#include "platform/SysUtils.h"

namespace {

// errno is read at once, before any other call can change it.
int ErrorOr(int Result) { return Result == 0 ? 0 : errno; }

}  // namespace

TDirHandle::~TDirHandle() {
    if (FHandle >= 0) ::close(FHandle);
}

TDirHandle& TDirHandle::operator=(TDirHandle&& Other) noexcept {
    if (this != &Other) {
        // The descriptor held so far is closed before this takes over the other one. The other is
        // left at -1, so its destructor closes nothing.
        if (FHandle >= 0) ::close(FHandle);
        FHandle = Other.FHandle;
        Other.FHandle = -1;
    }
    return *this;
}

namespace {

TDirId IdOfDirectory(int Result, const struct stat& St) {
    // A failed stat and a non-directory both give the empty id.
    if (Result != 0 || !S_ISDIR(St.st_mode)) return {};
    return {static_cast<uint64_t>(St.st_dev), static_cast<uint64_t>(St.st_ino)};
}

}  // namespace

TDirId DirIdOf(const TDirHandle& Dir) {
    struct stat st {};
    return IdOfDirectory(::fstat(Dir.Get(), &st), st);
}

TDirInheritance DirInheritanceOf(const TDirHandle& Dir) {
    TDirInheritance inheritance;
    struct stat st {};
    // A failed fstat counts as set-group-ID.
    inheritance.SetGroupId = ::fstat(Dir.Get(), &st) != 0 || (st.st_mode & S_ISGID) != 0;
    const ssize_t acl = ::fgetxattr(Dir.Get(), "system.posix_acl_default", nullptr, 0);
    // With a null buffer, fgetxattr returns the ACL's size. ENODATA (no ACL) and ENOTSUP (no
    // extended attributes) mean none; any other failure counts as present.
    inheritance.DefaultAcl = acl > 0 || (acl < 0 && errno != ENODATA && errno != ENOTSUP);
    return inheritance;
}

TDirId DirIdAt(const TDirHandle& Parent, const std::string& Name) {
    struct stat st {};
    return IdOfDirectory(::fstatat(Parent.Get(), Name.c_str(), &st, AT_SYMLINK_NOFOLLOW), st);
}

TDirId DirIdAt(const std::string& Path) {
    struct stat st {};
    return IdOfDirectory(::stat(Path.empty() ? "." : Path.c_str(), &st), st);
}

int DirOpen(const std::string& Path, TDirHandle& Dir) {
    const int fd = ::open(Path.empty() ? "." : Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // Assigning an empty handle closes whatever Dir held before.
    Dir = TDirHandle();
    Dir.FHandle = fd;
    return 0;
}

int DirOpenAt(const TDirHandle& Parent, const std::string& Name, TDirHandle& Dir) {
    const int fd =
        ::openat(Parent.Get(), Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // O_NOFOLLOW with O_DIRECTORY reports a link as ENOTDIR on some
        // kernels and ELOOP on others: ask.
        if (err == ENOTDIR || err == ELOOP) {
            // Either code is replaced by what the name really is: a link gives ELOOP, and anything
            // else gives ENOTDIR.
            return EntryInfoAt(Parent, Name).Kind == TEntryKind::Link ? ELOOP : ENOTDIR;
        }
        return err;
    }
    Dir = TDirHandle();
    Dir.FHandle = fd;
    return 0;
}

int DirMakeAt(const TDirHandle& Parent, const std::string& Name, uint32_t Mode) {
    // Only permission bits pass, and mkdirat then reduces them by the umask.
    return ErrorOr(::mkdirat(Parent.Get(), Name.c_str(), static_cast<mode_t>(Mode & 0777)));
}

TEntryInfo EntryInfoAt(const TDirHandle& Parent, const std::string& Name) {
    struct stat st {};
    TEntryInfo info;
    if (::fstatat(Parent.Get(), Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return info;
    info.Mode = static_cast<uint32_t>(st.st_mode);
    if (S_ISREG(st.st_mode)) {
        info.Kind = TEntryKind::File;
    } else if (S_ISDIR(st.st_mode)) {
        info.Kind = TEntryKind::Directory;
    } else if (S_ISLNK(st.st_mode)) {
        info.Kind = TEntryKind::Link;
    } else {
        info.Kind = TEntryKind::Other;
    }
    return info;
}

int SymlinkReplaceAt(const std::string& Target, const TDirHandle& Parent, const std::string& Name) {
    // Made under a scratch name and renamed, so that an existing file is
    // replaced in one step, and only when the link exists.
    for (int attempt = 0; attempt < kScratchNameAttempts; ++attempt) {
        const std::string scratch = ScratchName();
        // EEXIST here means the scratch name is taken, so another name is tried, up to
        // kScratchNameAttempts times.
        if (::symlinkat(Target.c_str(), Parent.Get(), scratch.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        // renameat replaces Name in one step. On failure the scratch link is removed and the
        // rename's error is returned.
        if (::renameat(Parent.Get(), scratch.c_str(), Parent.Get(), Name.c_str()) != 0) {
            const int err = errno;
            ::unlinkat(Parent.Get(), scratch.c_str(), 0);
            return err;
        }
        return 0;
    }
    return EEXIST;
}

int HandleSetMode(int Handle, uint32_t Mode) {
    return ErrorOr(::fchmod(Handle, static_cast<mode_t>(Mode & 0777)));
}

int HandleSetDate(int Handle, uint32_t FileDate) {
    timespec times[2];  // accessed, modified
    // If FileDateToTimes rejects the date, its error is returned before any time is set.
    if (const int error = FileDateToTimes(FileDate, times); error != 0) return error;
    return ErrorOr(::futimens(Handle, times));
}
