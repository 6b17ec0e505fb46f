// A scratch file: a new, private file beside a target, written in full and
// then renamed over the target in one step, so that readers of the target see
// either the old file or the complete new one. Dropped without Commit (an
// exception, an abort), it deletes itself and the target is untouched.
//
// It lives in a directory named by a path, or in one open as a descriptor:
// then neither its creation nor its rename looks up a path again, so no link
// swapped into the path meanwhile can send them elsewhere.
//
// It is private (0600, whatever the umask) until its owner gives it the mode
// it is to have, and held from its creation until it is renamed or removed:
// a descriptor of its own keeps an open-file-description lock (F_OFD_SETLK)
// over the whole file. Those locks never meet the flock a writer of the file
// takes, so the job's own streams open and lock it as they always did; and a
// job that finds scratch files beside a target (left by a killed job) removes
// only those no live job holds. A file counts as held when its OFD lock or
// its flock is taken (the flock is what a running older version holds).
//
// One made in a directory descriptor may also be unnamed (TScratchKind::
// Unnamed): where the file system and the system allow, it has no name at all
// until Commit links it under its target (O_TMPFILE), so that a job killed
// before leaves nothing behind, and it needs neither a lock nor a sweep; one
// system call makes it and one puts it in place. Where they do not, it is a
// named one as above.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Classes.h"

// Scratch files begin with this, so that whoever lists a directory during a
// job (or after a kill) can tell them for ours.
inline constexpr const char* kScratchPrefix = ".kofferix-";
// Tries at a free scratch name before giving up: each try collides only with
// another scratch file of the same six random characters, or loses its file
// to a job that took it for a stale one in the moment before it was held.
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

// Removes the scratch files ScratchName(Stem) could have made in the
// directory open as DirHandle that no live job holds (left by a killed one).
// Returns how many went.
int RemoveStaleScratchFilesAt(int DirHandle, const std::string& Stem);
// The same for scratch files without a stem (an extraction's, a save's), once
// per directory for the life of the process: what a job finds stale there was
// left before it began.
int RemoveStaleScratchFilesOnce(int DirHandle);

// Unnamed: unnamed where it can be, else named. UnnamedOnly: unnamed, or
// EInOutError(EOPNOTSUPP) where it cannot be.
enum class TScratchKind { Named, Unnamed, UnnamedOnly };

class TScratchFile {
public:
    // A new file in the directory Dir ("" or "." for the current one), its
    // name beginning with Stem.
    explicit TScratchFile(const std::string& Dir, const std::string& Stem = std::string());
    // A new file in the directory open as DirHandle, which the caller keeps
    // open until the scratch file is committed or gone. An unnamed one is
    // made with the permission bits UnnamedMode (less the umask): no one can
    // open it by a name before it is in place.
    explicit TScratchFile(int DirHandle, TScratchKind Kind = TScratchKind::Named,
                          uint32_t UnnamedMode = 0600);
    ~TScratchFile();
    TScratchFile(const TScratchFile&) = delete;
    TScratchFile& operator=(const TScratchFile&) = delete;

    THandleStream& Stream() { return *FStream; }
    // Its path: with a directory path, usable as it is; with a directory
    // descriptor, its name in that directory ("" while it is unnamed).
    const std::string& Name() const { return FName; }
    // Whether the name still leads to this file (no one removed or replaced
    // it); never for an unnamed one.
    bool StillNamed() const;
    // Makes its data durable, also once it is closed; EInOutError on failure.
    void Flush();
    // Gives it, through its own descriptor, the owner (as far as this process
    // may) and permissions of Target when Target exists, else the
    // permissions of a new file. The owner goes first, so that it is never
    // open wider than Target to anyone. A group it cannot take over gets no
    // rights.
    void TakeOwnerAndModeOf(const std::string& Target);
    // Closes the file; Commit still renames it. An unnamed one stays open:
    // its descriptor is all there is of it.
    void Close() {
        if (!FUnnamed) FStream.reset();
    }
    // Closes the file and renames it to Target, which replaces whatever is
    // there (a link included: the link is replaced, never followed). Target
    // is relative to the directory descriptor when there is one. Raises
    // EInOutError when the rename fails; the scratch file is then deleted.
    void Commit(const std::string& Target);
    // An unnamed one may be put in place in another directory (open as
    // DirHandle) of the same mounted file system; EInOutError(EXDEV) when
    // the directory is on another, and the file is still unnamed then.
    void CommitAt(int DirHandle, const std::string& Target);
    bool IsUnnamed() const { return FUnnamed; }

private:
    void Create(const std::string& Path, const std::string& Stem);
    // Makes the file unnamed; false where that cannot be done here.
    bool CreateUnnamed(uint32_t Mode);
    void CommitUnnamed(int Dir, const std::string& Target);
    // The descriptor that stays open until the file is committed or gone.
    int Held() const;

    int FDir;  // the directory descriptor, or AT_FDCWD with a path name
    std::string FName;
    std::unique_ptr<THandleStream> FStream;
    int FHeld = -1;  // holds the lock until the file is renamed or removed
    bool FCommitted = false;
    bool FUnnamed = false;
};
