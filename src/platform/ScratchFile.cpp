#include "platform/ScratchFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string_view>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace {

constexpr size_t kUniqueLetters = 6;
constexpr std::string_view kScratchSuffix = ".TMP";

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
    // Where this process may not give the file away, it stays its own.
    FileCopyOwner(Target, Finished);
    const int64_t attr = FileGetAttr(Target);
    if (attr >= 0) FileSetAttr(Finished, static_cast<uint32_t>(attr));
}

namespace {

// Creates a new scratch file, mode 0600, relative to Dir with Path in front of
// its name, never through a link; returns the descriptor and sets Name.
int CreateUnique(int Dir, const std::string& Path, const std::string& Stem, std::string& Name) {
    for (int attempt = 0; attempt < kScratchNameAttempts; ++attempt) {
        std::string name = Path + ScratchName(Stem);
        const int fd =
            ::openat(Dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            Name = std::move(name);
            return fd;
        }
        if (errno != EEXIST) RaiseLastOSError();
    }
    throw EInOutError(EEXIST);
}

}  // namespace

TScratchFile::TScratchFile(const std::string& Dir, const std::string& Stem) : FDir(AT_FDCWD) {
    const std::string dir = Dir.empty() ? std::string(".") : Dir;
    FStream = std::make_unique<THandleStream>(
        CreateUnique(AT_FDCWD, IncludeTrailingPathDelimiter(dir), Stem, FName));
}

TScratchFile::TScratchFile(int DirHandle) : FDir(DirHandle) {
    FStream = std::make_unique<THandleStream>(
        CreateUnique(DirHandle, std::string(), std::string(), FName));
}

TScratchFile::~TScratchFile() {
    FStream.reset();
    if (!FCommitted) ::unlinkat(FDir, FName.c_str(), 0);
}

void TScratchFile::Commit(const std::string& Target) {
    FStream.reset();
    if (::renameat(FDir, FName.c_str(), FDir, Target.c_str()) != 0) RaiseLastOSError();
    FCommitted = true;
}
