#include "archive/AbArchiveItem.h"

#include "archive/AbArchiveList.h"
#include "archive/NameForms.h"
#include "util/AbUtils.h"

std::string TAbArchiveItem::GetDiskPath() const { return DirectoryPart(FDiskName); }

std::string TAbArchiveItem::GetStoredPath() const { return DirectoryPart(GetFileName()); }

bool TAbArchiveItem::MatchesStoredName(const std::string& FileMask) const {
    return StoredNameMatches(GetFileName(), FileMask);
}

bool TAbArchiveItem::StoredNameMatches(const std::string& StoredName, const std::string& FileMask) {
    // The masks that take every name take every entry with a last part, a
    // directory entry's being its directory's name: answered without the
    // copies below, as every entry meets them, twice a job.
    if (FileMask == "*" || FileMask == "*.*") {
        const auto separator = [&StoredName](size_t i) {
            return StoredName[i] == '/' || StoredName[i] == '\\';
        };
        size_t end = StoredName.size();
        if (end > 1 && separator(end - 1)) --end;
        return end == 0 || !separator(end - 1);
    }
    // The mask's "drive" (a leading "/") is dropped: stored names are relative.
    std::string mask = FileMask;
    AbStripDrive(mask);
    // A directory entry ("dir/") is matched by its directory's name, as a
    // file would be: otherwise "*" would never take it.
    std::string name = SlashForm(StoredName);
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    // A damaged entry without a name is taken by the masks that take every
    // name, so that listing, testing and extracting all meet it.
    if (name.empty()) return mask == "*" || mask == "*.*";
    return AbFileMatch(name, mask);
}

bool TAbArchiveItem::MatchesDiskName(const std::string& FileMask) const {
    return AbFileMatch(FDiskName, FileMask);
}

void TAbArchiveItem::NoteChange() const {
    if (FOwner != nullptr) FOwner->NoteChange(FListIndex);
}
