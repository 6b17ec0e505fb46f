// Name helpers the archive model's own files share; not part of its surface.
#pragma once

#include <algorithm>
#include <string>

#include "archive/AbArchiveItem.h"

// Names from some Windows tools use "\" as a separator; the model reads it as "/".
inline std::string SlashForm(std::string Name) {
    std::replace(Name.begin(), Name.end(), '\\', '/');
    return Name;
}

// Up to and including the last separator ("/" or "\"); empty without one.
inline std::string DirectoryPart(const std::string& Name) {
    const size_t p = Name.find_last_of("/\\");
    return p == std::string::npos ? std::string() : Name.substr(0, p + 1);
}

// Whether the item's name matches Mask and not the exclusion mask (an empty
// exclusion mask excludes nothing).
inline bool MatchesMasks(const TAbArchiveItem& Item, const std::string& Mask,
                         const std::string& Excl) {
    return Item.MatchesStoredName(Mask) && (Excl.empty() || !Item.MatchesStoredName(Excl));
}
