// The file a packing job replaces, and the scratch file it builds the new
// archive in.
//
// A job never writes its target in place: it builds the new archive in a
// scratch file beside the file the target leads to (same directory, so the
// final rename stays on one file system) and renames it over the target only
// when the archive is complete. Stopped or failed at any point, the job
// removes its scratch file and the target is as it was. Killed outright
// (SIGKILL, a power cut) it leaves its scratch file behind; a later job for
// the same target removes those that no live job holds (see ScratchFile.h:
// a scratch file is held from its creation to its rename), so jobs on one
// target at once never remove each other's, and the last rename wins.
#pragma once

#include <memory>
#include <string>

#include "platform/ScratchFile.h"

// What a path names, links followed.
enum class TTargetKind {
    Absent,        // nothing there
    EmptyFile,     // a regular file of length 0
    File,          // a regular file with content
    NotAFile,      // a directory, device, FIFO or socket
    DanglingLink,  // a symbolic link to nothing
    Unreachable,   // cannot be looked at (see the error)
};
// The kind of Target; Error receives the errno value for Unreachable.
TTargetKind ArchiveTargetKind(const std::string& Target, int& Error);

// Puts a finished scratch file in the place of Target, the file itself
// (links resolved): gives it Target's owner (as far as this process may) and
// permissions when Target exists, else those of a new file, renames it over
// Target and makes the rename durable. Raises EInOutError when the rename fails, Target untouched.
void ReplaceWithFinishedFile(TScratchFile& Finished, const std::string& Target);

// Removes the scratch files a killed job left for Target: those beside it
// that no live job holds. Returns how many went.
int RemoveStaleScratchFiles(const std::string& Target);

// A job's scratch file: a hidden name derived from the target's
// (".NAME.kofferix-XXXXXX.TMP"), created exclusively, private (0600) until the
// commit gives it the target's permissions, and holding InitialBytes. Held
// from its creation until it is renamed or removed (the job's writer opens
// and locks it by name meanwhile). Removed when the object goes, unless
// committed.
class TArchiveScratch {
public:
    // Removes stale scratch files of Target first. Raises EInOutError when
    // the file cannot be created (a read-only directory).
    TArchiveScratch(const std::string& Target, const std::string& InitialBytes);
    ~TArchiveScratch();
    TArchiveScratch(const TArchiveScratch&) = delete;
    TArchiveScratch& operator=(const TArchiveScratch&) = delete;

    const std::string& GetFileName() const;
    // A further scratch file beside it, empty, named as the target's scratch
    // files are: a job killed while it exists leaves it for the next job's
    // clean-up. Removed when it goes unless committed.
    std::unique_ptr<TScratchFile> MakeSibling() const;
    // Once its writer has closed it: makes it durable and puts it in place
    // of the target. Raises EInOutError on failure, the
    // target untouched.
    void Commit();

private:
    std::string FTarget;  // the file the target leads to
    std::unique_ptr<TScratchFile> FScratch;
};
