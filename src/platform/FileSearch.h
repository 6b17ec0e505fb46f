// Directory search by wildcard pattern and attribute mask. A search finds
// plain files always, and hidden, system or directory entries only when its
// mask names them; symbolic links count as what they point to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileAttributes.h"

struct TSearchRec {
    std::string Name;   // bare name of the entry
    uint32_t Attr = 0;  // DOS bits
    int64_t Size = 0;
    uint32_t Time = 0;       // DOS date
    TFileIdentity Identity;  // of what the entry leads to
    // For a link found with faSymLink (Attr is then faSymLink): why it cannot
    // be followed (ENOENT, ELOOP, ...); 0 for every other entry.
    int LinkError = 0;
    TSearchRec();
    ~TSearchRec();
    TSearchRec(const TSearchRec&) = delete;
    TSearchRec& operator=(const TSearchRec&) = delete;

    struct TState;
    std::unique_ptr<TState> FindHandle;
};

// Path is a directory part and a wildcard name ("*", "?", as the engine's
// pattern matcher takes them; matching is case-sensitive). Names that begin
// with "." are hidden, unless the wildcard name itself begins with "." (as a
// shell's ".*" finds them). Returns 0 when an entry was found, else an errno
// value (ENOENT when nothing matches).
int FindFirst(const std::string& Path, uint32_t Attr, TSearchRec& F);
int FindNext(TSearchRec& F);
void FindClose(TSearchRec& F);

// The wildcard rules of the engine's name patterns: "*" any run, the empty
// one included, "?" one character, anything else byte for byte. Positions are
// 1-based as the engine's callers give them.
bool WildcardMatch(const std::string& Source, size_t SourcePos, const std::string& Pattern,
                   size_t PatternPos);
