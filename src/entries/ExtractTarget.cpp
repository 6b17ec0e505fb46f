#include "entries/ExtractTarget.h"

#include <algorithm>

#include "errors/AbExcept.h"
#include "platform/SysUtils.h"
#include "util/AbUtils.h"

namespace {

// The permission bits of a POSIX mode in the high half of the attributes.
constexpr uint32_t kPermissionAttributes = 0777u << 16;

// Whether a name stays below the directory it is extracted to: not absolute,
// no ".." component ("\" counts as a separator, as some Windows tools write).
bool IsSafeRelativeName(const std::string& Name) {
    if (Name.empty() || Name[0] == '/' || Name[0] == '\\') return false;
    size_t start = 0;
    while (start <= Name.size()) {
        size_t end = Name.find_first_of("/\\", start);
        if (end == std::string::npos) end = Name.size();
        if (Name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// The attributes to apply to an extracted file: a POSIX mode only from an
// entry made on a Unix host; from other hosts the DOS bits alone. A symbolic
// link is written as a plain file holding its target, and a link's mode is
// always 0777: it says nothing about that file.
uint32_t AttributesToApply(const TAbZipItem& Item) {
    constexpr uint32_t kTypeMask = 0170000, kSymbolicLink = 0120000;
    const uint32_t attr = Item.GetExternalFileAttributes();
    const bool unixMode = (Item.GetVersionMadeBy() >> 8) == static_cast<uint8_t>(hosUnix) &&
                          (attr >> 16 & kTypeMask) != kSymbolicLink;
    return unixMode ? attr : attr & 0xFFFF;
}

}  // namespace

TExtractTarget::TExtractTarget(TAbZipArchive& Sender, const TAbZipItem& Item,
                               const std::string& Name)
    : FSender(Sender), FItem(Item) {
    std::string name = Name;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!IsSafeRelativeName(name)) throw EAbZipUnsafeName();
    FRestorePath = Sender.GetExtractOptions().Contains(eoRestorePath);
    FIsDirectory = !name.empty() && name.back() == '/';
    const std::string relative = FRestorePath ? name : ExtractFileName(name);
    const std::string& base = Sender.GetBaseDirectory();
    FPath = (base.empty() ? std::string() : IncludeTrailingPathDelimiter(base)) + relative;
}

bool TExtractTarget::Prepare() {
    // Without the stored path every entry lands in the base directory itself,
    // so a directory entry has nothing to make.
    if (FIsDirectory && !FRestorePath) return false;
    std::string dir = ExtractFilePath(FPath);
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!dir.empty() && !AbDirectoryExists(dir)) {
        if (!FSender.GetExtractOptions().Contains(eoCreateDirs)) throw EAbNoSuchDirectory();
        AbCreateDirectory(dir);
    }
    // A directory entry makes its directory and is done.
    if (FIsDirectory) return false;

    bool confirm = true;
    if (FileExists(FPath) && FSender.OnConfirmOverwrite) FSender.OnConfirmOverwrite(FPath, confirm);
    return confirm;
}

TStream& TExtractTarget::Open() {
    // Beside the target, which the handler may have moved elsewhere: a
    // rename does not cross file systems.
    FScratch = std::make_unique<TScratchFile>(ExtractFilePath(FPath));
    return FScratch->Stream();
}

void TExtractTarget::Commit() {
    const std::string& scratch = FScratch->Name();
    const uint32_t stamp = uint32_t{FItem.GetLastModFileDate()} << 16 | FItem.GetLastModFileTime();
    FileSetDate(scratch, stamp);
    const uint32_t attributes = AttributesToApply(FItem);
    if ((attributes & kPermissionAttributes) == 0) {
        // No mode of its own: the entry keeps the one of the file it
        // replaces, as that file overwritten in place would, and a new file
        // gets what new files get here (0666 less the umask), as with other
        // extractors. The scratch file was made private, so that no one can
        // open it while it holds a private entry.
        const int64_t existing = FileGetAttr(FPath);
        FileSetAttr(scratch, existing >= 0 ? static_cast<uint32_t>(existing) & kPermissionAttributes
                                           : NewFileMode() << 16);
    }
    FileSetAttr(scratch, attributes);
    FScratch->Commit(FPath);
}
