#include "platform/TreeWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/DosTime.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

namespace {

// Longest link target read (the system's own limit on a path).
constexpr size_t kMaxLinkTarget = 4095;

TEntryKind KindOf(mode_t Mode) {
    if (S_ISREG(Mode)) return TEntryKind::File;
    if (S_ISDIR(Mode)) return TEntryKind::Directory;
    if (S_ISLNK(Mode)) return TEntryKind::Link;
    return TEntryKind::Other;
}

// A directory being read, closed with the object.
class TOpenDir {
public:
    explicit TOpenDir(DIR* Dir) : FDir(Dir) {}
    ~TOpenDir() {
        if (FDir != nullptr) ::closedir(FDir);
    }
    TOpenDir(TOpenDir&& Other) noexcept : FDir(Other.FDir) { Other.FDir = nullptr; }
    TOpenDir(const TOpenDir&) = delete;
    TOpenDir& operator=(const TOpenDir&) = delete;
    TOpenDir& operator=(TOpenDir&&) = delete;
    DIR* Get() const { return FDir; }

private:
    DIR* FDir;
};

// Opens the directory Name inside the directory Parent for reading, a link
// there refused; Parent is AT_FDCWD for the top, which is opened by path.
int OpenDirAt(int Parent, const std::string& Name, bool Follow, std::vector<TOpenDir>& Stack) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (Follow ? 0 : O_NOFOLLOW);
    const int fd = ::openat(Parent, Name.c_str(), flags);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    Stack.emplace_back(dir);
    return 0;
}

}  // namespace

int WalkTree(const std::string& Top, const std::function<bool(const TTreeEntry&)>& Visit) {
    // One open directory a level, never a recursion: a tree as deep as the
    // descriptors allow does not run the stack out.
    std::vector<TOpenDir> stack;
    std::vector<std::string> prefixes;
    if (const int err = OpenDirAt(AT_FDCWD, Top.empty() ? "." : Top, true, stack); err != 0) {
        return err;
    }
    prefixes.emplace_back();
    while (!stack.empty()) {
        errno = 0;
        const dirent* ent = ::readdir(stack.back().Get());
        if (ent == nullptr) {
            // A listing that broke off is said, not taken for the whole.
            TTreeEntry broken;
            broken.Kind = TEntryKind::Directory;
            broken.Error = errno;
            broken.Name = prefixes.back();
            stack.pop_back();
            prefixes.pop_back();
            if (broken.Error != 0 && !Visit(broken)) return 0;
            continue;
        }
        const std::string bare = ent->d_name;
        if (bare == "." || bare == "..") continue;
        const int parent = ::dirfd(stack.back().Get());
        TTreeEntry entry;
        entry.Name = prefixes.back() + bare;
        // Looked at again when a directory was swapped for something else
        // between the look and the opening: it is walked as what it is now.
        int error = 0;
        for (int look = 0; look < 2; ++look) {
            struct stat st {};
            if (::fstatat(parent, bare.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                error = errno;
                break;
            }
            entry.Kind = KindOf(st.st_mode);
            entry.Mode = static_cast<uint32_t>(st.st_mode);
            entry.Size = static_cast<int64_t>(st.st_size);
            entry.Identity = IdentityOf(st);
            if (entry.Kind != TEntryKind::Directory) break;
            error = OpenDirAt(parent, bare, false, stack);
            if (error != ELOOP && error != ENOTDIR) break;
        }
        // Gone since it was listed: nothing to pack.
        if (error == ENOENT) continue;
        entry.Error = error;
        if (entry.Kind == TEntryKind::Directory) {
            entry.Name += '/';
            if (entry.Error == 0) prefixes.push_back(entry.Name);
        }
        if (!Visit(entry)) return 0;
    }
    return 0;
}

int OpenTreeNode(const std::string& Top, const std::string& Name, TTreeNode& Node) {
    std::vector<std::string> parts;
    for (size_t start = 0; start < Name.size();) {
        size_t end = Name.find('/', start);
        if (end == std::string::npos) end = Name.size();
        const std::string part = Name.substr(start, end - start);
        if (part == "..") return EACCES;  // never above the top
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    if (parts.empty()) return ENOENT;
    TDirHandle dir;
    if (const int err = DirOpen(Top, dir); err != 0) return err;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        TDirHandle next;
        if (const int err = DirOpenAt(dir, parts[i], next); err != 0) return err;
        dir = std::move(next);
    }
    const std::string& leaf = parts.back();
    struct stat st {};
    if (::fstatat(dir.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    Node = TTreeNode();
    Node.Kind = KindOf(st.st_mode);
    const std::string path = IncludeTrailingPathDelimiter(Top) + Name;
    if (Node.Kind == TEntryKind::File) {
        // Opened as every source is (without a lock, without waiting, a
        // regular file only), and refused should it have become a link.
        try {
            Node.File = std::make_unique<TFileStream>(dir.Get(), leaf, path, fmOpenSource);
        } catch (const EFOpenError& e) {
            return e.ErrorCode != 0 ? e.ErrorCode : EIO;
        }
        if (::fstat(Node.File->GetHandle(), &st) != 0) return errno;
    } else if (Node.Kind == TEntryKind::Link) {
        std::string target(kMaxLinkTarget + 1, '\0');
        const ssize_t n = ::readlinkat(dir.Get(), leaf.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) > kMaxLinkTarget) return ENAMETOOLONG;
        target.resize(static_cast<size_t>(n));
        Node.LinkTarget = std::move(target);
    }
    StatGetInfo(st, leaf, Node.Size, Node.Attr, Node.FileDate, Node.UnixTime);
    return 0;
}
