// A directory tree walked and its names opened again without ever following
// a symbolic link: every directory is opened relative to its parent with the
// link refused, so a link in the tree (to a directory, out of the tree, into
// a loop) is met as a link, and a directory swapped for a link while a job
// works cannot lead it anywhere else. Only the top directory is opened by
// path, links followed: it is the caller's own choice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Classes.h"
#include "platform/FileAttributes.h"
#include "platform/SafeFs.h"

// A name the walk found below its top directory.
struct TTreeEntry {
    std::string Name;  // from the top, "/"-separated; a directory's ends with "/"
    TEntryKind Kind = TEntryKind::None;
    uint32_t Mode = 0;  // st_mode
    int64_t Size = 0;
    TFileIdentity Identity;
    // A directory that could not be opened (unreadable, too deep for the
    // descriptors a process may hold): why. Nothing below it was walked.
    int Error = 0;
};

// Walks the tree below Top depth first, a directory before what it holds, the
// names of a directory in the order the system gives them. Visit returns
// false to end the walk. Returns 0, or the errno value of opening Top.
int WalkTree(const std::string& Top, const std::function<bool(const TTreeEntry&)>& Visit);

// A name below a top directory, opened afresh for packing.
struct TTreeNode {
    TEntryKind Kind = TEntryKind::None;
    std::unique_ptr<TFileStream> File;  // a regular file, open for reading
    std::string LinkTarget;             // a symbolic link's target, as stored in it
    int64_t Size = 0;
    uint32_t Attr = 0;      // (st_mode << 16) | DOS bits, as FileGetInfo gives them
    uint32_t FileDate = 0;  // DOS date and time of the last change, local time
    int64_t UnixTime = 0;   // the same in seconds since 1970, UTC
};

// Opens Name ("a/b/c", a final "/" allowed) below Top, each directory on the
// way relative to the one before with links refused (ELOOP): a regular file
// is opened for reading (without waiting, no lock), a link is read, not
// followed. Returns 0 or an errno value.
int OpenTreeNode(const std::string& Top, const std::string& Name, TTreeNode& Node);
