// A scratch file: a new, private file beside a target, written in full and
// then renamed over the target in one step, so that readers of the target see
// either the old file or the complete new one. Dropped without Commit (an
// exception, an abort), it deletes itself and the target is untouched.
//
// It lives in a directory named by a path, or in one open as a descriptor:
// then neither its creation nor its rename looks up a path again, so no link
// swapped into the path meanwhile can send them elsewhere.
#pragma once

#include <memory>
#include <string>

#include "platform/Classes.h"

// Scratch files begin with this, so that whoever lists a directory during a
// job (or after a kill) can tell them for ours.
inline constexpr const char* kScratchPrefix = ".kofferix-";
// Tries at a free scratch name before giving up: each try collides only with
// another scratch file of the same six random characters.
inline constexpr int kScratchNameAttempts = 100;

// A fresh scratch name, "<Stem><kScratchPrefix>XXXXXX.TMP" with six random
// letters. A stem derived from a target's name lets a later run find the
// scratch files of that target.
std::string ScratchName(const std::string& Stem = std::string());
// Whether Name is one ScratchName(Stem) could have made.
bool IsScratchName(const std::string& Name, const std::string& Stem);

// Gives the finished file Finished the owner (as far as this process may)
// and permissions of Target, when Target exists. A job run as root must not
// leave a user's archive owned by root.
void CopyOwnerAndMode(const std::string& Target, const std::string& Finished);

class TScratchFile {
public:
    // A new file in the directory Dir ("" or "." for the current one), its
    // name beginning with Stem.
    explicit TScratchFile(const std::string& Dir, const std::string& Stem = std::string());
    // A new file in the directory open as DirHandle, which the caller keeps
    // open until the scratch file is committed or gone.
    explicit TScratchFile(int DirHandle);
    ~TScratchFile();
    TScratchFile(const TScratchFile&) = delete;
    TScratchFile& operator=(const TScratchFile&) = delete;

    THandleStream& Stream() { return *FStream; }
    // Its path: with a directory path, usable as it is; with a directory
    // descriptor, its name in that directory.
    const std::string& Name() const { return FName; }
    // Closes the file; Commit still renames it.
    void Close() { FStream.reset(); }
    // Closes the file and renames it to Target, which replaces whatever is
    // there (a link included: the link is replaced, never followed). Target
    // is relative to the directory descriptor when there is one. Raises
    // EInOutError when the rename fails; the scratch file is then deleted.
    void Commit(const std::string& Target);

private:
    int FDir;  // the directory descriptor, or AT_FDCWD with a path name
    std::string FName;
    std::unique_ptr<THandleStream> FStream;
    bool FCommitted = false;
};
