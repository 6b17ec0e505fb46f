#include "platform/ArchiveTarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/SafeFs.h"
#include "platform/SysUtils.h"

namespace {

// The part of the target's name a scratch name carries, so that the scratch
// name stays within the 255 bytes a file name may have.
constexpr size_t kNameKept = 200;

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
    Finished.TakeOwnerAndModeOf(Target);
    Finished.Commit(Target);
    SyncDirectory(DirectoryOf(Target));
}

int RemoveStaleScratchFiles(const std::string& Target) {
    const std::string file = ResolveLinks(Target);
    TDirHandle dir;
    if (DirOpen(DirectoryOf(file), dir) != 0) return 0;
    return RemoveStaleScratchFilesAt(dir.Get(), ScratchStem(file));
}

TArchiveScratch::TArchiveScratch(const std::string& Target, const std::string& InitialBytes)
    : FTarget(ResolveLinks(Target)) {
    RemoveStaleScratchFiles(FTarget);
    FScratch = std::make_unique<TScratchFile>(DirectoryOf(FTarget), ScratchStem(FTarget));
    FScratch->Stream().WriteBuffer(InitialBytes.data(), static_cast<int32_t>(InitialBytes.size()));
    FScratch->Close();
}

TArchiveScratch::~TArchiveScratch() = default;

const std::string& TArchiveScratch::GetFileName() const { return FScratch->Name(); }

std::unique_ptr<TScratchFile> TArchiveScratch::MakeSibling() const {
    return std::make_unique<TScratchFile>(DirectoryOf(FTarget), ScratchStem(FTarget));
}

void TArchiveScratch::Commit() {
    // Held since it was made, it is still the job's while its name leads to
    // it: no cleanup beside us removes a held file.
    if (!FScratch->StillNamed()) throw EInOutError(ENOENT);
    FScratch->Flush();
    ReplaceWithFinishedFile(*FScratch, FTarget);
}
