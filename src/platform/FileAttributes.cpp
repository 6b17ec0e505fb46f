/*
 * Translates between POSIX modes and DOS attribute bits and reads or changes them on disk.
 * FileGetAttr stores the low 16 bits of st_mode above the DOS bits, and AttrToMode reads that
 * upper half back first, so attributes taken here return to the same permissions. The umask is
 * read once and cached for both NewFileMode and ProcessUmask.
 */
#include "platform/FileAttributes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/Paths.h"

uint32_t ModeToAttr(mode_t Mode, const std::string& BareName) {
    uint32_t a = 0;
    if (S_ISDIR(Mode)) {
        a |= faDirectory;
    } else if (S_ISREG(Mode)) {
        a |= faArchive;
    } else {
        a |= faSysFile;
    }
    if ((Mode & S_IWUSR) == 0) a |= faReadOnly;
    // "." and ".." are never hidden; ".profile" is.
    if (!BareName.empty() && BareName[0] == '.' && BareName != "." && BareName != "..") {
        a |= faHidden;
    }
    return a;
}

mode_t AttrToMode(uint32_t Attr, mode_t CurrentMode) {
    const mode_t mode = static_cast<mode_t>(Attr >> 16);
    // Example: a high half of 0x81A4 (octal 0100644) gives 0644. A high half with no permission
    // bits counts as absent, and the DOS bits decide.
    if ((mode & 0777) != 0) return mode & 0777;
    if (Attr & faReadOnly) return CurrentMode & 0777 & ~mode_t{0222};
    return CurrentMode & 0777;
}

int64_t FileGetAttr(const std::string& FileName) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0) return -1;
    const uint32_t mode = static_cast<uint32_t>(st.st_mode) & 0xFFFF;
    return int64_t{(mode << 16) | ModeToAttr(st.st_mode, ExtractFileName(FileName))};
}

int FileSetAttr(const std::string& FileName, uint32_t Attr) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0) return errno;
    if (::chmod(FileName.c_str(), AttrToMode(Attr, st.st_mode)) != 0) return errno;
    return 0;
}

TFileIdentity IdentityOf(const struct stat& St) {
    return {static_cast<uint64_t>(St.st_dev), static_cast<uint64_t>(St.st_ino)};
}

bool FileIdentity(const std::string& FileName, TFileIdentity& Identity) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0) return false;
    Identity = IdentityOf(st);
    return true;
}

bool HandleIdentity(int Handle, TFileIdentity& Identity) {
    struct stat st {};
    if (::fstat(Handle, &st) != 0) return false;
    Identity = IdentityOf(st);
    return true;
}

int FileCopyOwner(const std::string& From, const std::string& To) {
    struct stat from {
    }, to{};
    if (::stat(From.c_str(), &from) != 0 || ::stat(To.c_str(), &to) != 0) return errno;
    // When nothing would change, this returns before chown, so a caller that may not chown still
    // succeeds.
    if (from.st_uid == to.st_uid && from.st_gid == to.st_gid) return 0;
    if (::chown(To.c_str(), from.st_uid, from.st_gid) != 0) return errno;
    return 0;
}

namespace {

// The umask, none when it cannot be read. Read from the process status, not
// with umask(): setting it to read it would leave other threads creating
// files under the wrong mask meanwhile.
std::optional<uint32_t> ReadUmask() {
    // A static initialiser computes this once per process, so a umask changed later is not seen.
    static const std::optional<uint32_t> mask = []() -> std::optional<uint32_t> {
        std::unique_ptr<FILE, int (*)(FILE*)> status(std::fopen("/proc/self/status", "re"),
                                                     &std::fclose);
        if (!status) return std::nullopt;
        char line[256];
        unsigned value = 0;
        while (std::fgets(line, sizeof line, status.get()) != nullptr) {
            // Only the permission bits of the octal value are kept.
            if (std::sscanf(line, "Umask: %o", &value) == 1) return value & 0777u;
        }
        return std::nullopt;
    }();
    return mask;
}

}  // namespace

uint32_t ProcessUmask() { return ReadUmask().value_or(0777u); }

uint32_t NewFileMode() {
    const std::optional<uint32_t> mask = ReadUmask();
    // Example: umask 022 gives 0644; a umask that cannot be read gives 0600.
    return mask ? 0666u & ~*mask : 0600u;
}
