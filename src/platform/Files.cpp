/*
 * Thin wrappers over stat, unlink, rename, mkdir and statvfs that turn results into booleans or
 * sizes, plus temporary file naming. Every stat here follows links, so a link counts as what it
 * leads to.
 */
#include "platform/Files.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Paths.h"

bool FileExists(const std::string& FileName) {
    struct stat st {};
    // An empty name is refused before the system call.
    return !FileName.empty() && ::stat(FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Dir) {
    struct stat st {};
    return !Dir.empty() && ::stat(Dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& FileName) { return ::unlink(FileName.c_str()) == 0; }

bool RenameFile(const std::string& OldName, const std::string& NewName) {
    return ::rename(OldName.c_str(), NewName.c_str()) == 0;
}

// The umask then reduces 0777.
bool CreateDir(const std::string& Dir) { return ::mkdir(Dir.c_str(), 0777) == 0; }

bool SameFile(const std::string& A, const std::string& B) {
    struct stat a {
    }, b{};
    return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

int64_t FileSize(const std::string& FileName) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// ---------------------------------------------------------------- temp files, drives

std::string GetTempDir() {
    const char* env = std::getenv("TMPDIR");
    if (env != nullptr && DirectoryExists(env)) return IncludeTrailingPathDelimiter(env);
    return "/tmp/";
}

std::string CreateTempFileName(const std::string& Dir, const std::string& Prefix) {
    std::string tmpl = IncludeTrailingPathDelimiter(Dir) + Prefix + "XXXXXX.TMP";
    // mkstemps replaces the six X's and keeps the 4-character suffix ".TMP". It rewrites its
    // template in place, so it needs this writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int fd = ::mkstemps(buf.data(), 4);
    if (fd < 0) RaiseLastOSError();
    ::close(fd);
    // Only the descriptor is closed; the empty file stays, so the name stays taken.
    return buf.data();
}

bool DiskFreeAt(const std::string& Path, int64_t& Free) {
    struct statvfs vfs {};
    if (::statvfs(Path.empty() ? "." : Path.c_str(), &vfs) != 0) return false;
    // f_bavail counts the blocks free to unprivileged users; for example, 1000 blocks of 4096
    // bytes give 4,096,000. The product is clamped to INT64_MAX.
    const unsigned long long bytes = static_cast<unsigned long long>(vfs.f_bavail) *
                                     static_cast<unsigned long long>(vfs.f_frsize);
    Free = bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX
                                                              : static_cast<int64_t>(bytes);
    return true;
}

int64_t DiskFree(const std::string& Path) {
    int64_t free = 0;
    return DiskFreeAt(Path, free) ? free : INT64_MAX;
}
