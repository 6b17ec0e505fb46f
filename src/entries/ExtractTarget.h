// The disk side of extracting one entry: the target's name below the base
// directory (never outside it), the directories it needs, the overwrite
// question, and a scratch file beside the target that takes the data and
// replaces the target, with the entry's date and mode, only once the entry
// has decoded correctly. The decoding itself is the extraction driver's.
//
// Below the base directory nothing is reached by path. The directories are
// walked one descriptor at a time, refusing every symbolic link (planted in
// the destination, or made by an earlier entry of the same archive), and the
// scratch file is made and renamed relative to the last one; a target that
// is itself a link is replaced, never written through. The base directory
// itself may be a link: it is the caller's choice.
//
// Entries become what they stand for: a directory entry (final "/", the DOS
// directory bit, or a Unix directory mode) a directory, a Unix symbolic-link
// entry a link to its stored target. A directory's time is that of its entry,
// put back after every entry below it, so that it holds once all are out.
// An entry's time is the UTC time of its extra fields when it has one (local
// header first, as unzip and bsdtar extract), else its DOS time as local time.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Classes.h"
#include "platform/DosTime.h"
#include "platform/SafeFs.h"
#include "platform/ScratchFile.h"
#include "zip/Abziptyp.h"

// What one extraction's entries share on disk: the directories the last
// entry was walked into, kept open, so that the next entries of the same
// directory walk nothing again, and the times of the directory entries, read
// once. A directory kept open is taken again only while the way down still
// names it (the same device and inode, no link followed): the entry goes
// where a new walk would take it, for one system call a level rather than an
// open and a close. A failed entry drops them all.
class TExtractDirs {
public:
    TExtractDirs() = default;
    TExtractDirs(const TExtractDirs&) = delete;
    TExtractDirs& operator=(const TExtractDirs&) = delete;
    void Forget();
    // An entry's time: the UTC one of its extra fields, else its DOS time.
    struct TTime {
        std::optional<TUtcTime> Utc;
        uint32_t Dos = 0;
    };

private:
    friend class TExtractTarget;
    std::string FBase;
    std::vector<std::string> FNames;  // the components walked, FChain[1] on
    std::vector<TDirHandle> FChain;   // the base and each directory walked into
    std::vector<TDirId> FIds;         // which directory each of FChain is
    // By directory name below the base: its entry's time, or none when no
    // directory entry stands for it.
    std::unordered_map<std::string, std::optional<TTime>> FTimes;
};

// Where a worker may write an entry's file ahead of its turn: a plain file
// with a mode of its own, below directories that exist already. Read from
// the entry on the calling thread, when the extraction is planned.
struct TAheadTarget {
    std::string Base;               // the base directory, "" for the current one
    std::vector<std::string> Dirs;  // below it
    std::string Leaf;
    uint32_t Mode = 0;
    std::string CentralExtra;  // for the entry's time, with the local extra field
    uint32_t DosStamp = 0;
};

// A directory workers write files ahead into, reached from the base without
// following a link when it was opened: which directory the target's name
// leads to at the entry's turn is judged then (TExtractTarget::Adopt).
struct TAheadDir {
    TDirHandle Dir;
    TDirId Id;
    TDirInheritance Inheritance;
    bool Swept = false;  // of a killed job's scratch files, once written into
};

// The directories workers wrote into lately, each opened once (and its
// killed jobs' scratch files swept then) rather than for every file; safe
// from several threads.
class TAheadDirs {
public:
    // The deepest directory on the way to Target that exists and is reached
    // without a link, Target's own directory when Whole is set; nullptr when
    // not even the base is.
    std::shared_ptr<const TAheadDir> Find(const TAheadTarget& Target, bool& Whole);

private:
    // A few only: each holds a descriptor.
    static constexpr size_t kKept = 64;
    std::mutex FLock;
    std::map<std::string, std::shared_ptr<TAheadDir>> FDirs;
};

// A file a worker wrote ahead: a scratch file holding the entry's data with
// its time and mode, made in the directory Dir, closed unless it is unnamed.
// A named one is in the target's directory as the worker found it; an
// unnamed one may have been made in a directory above it, which did not
// exist yet. Dropped, the scratch file goes.
struct TAheadFile {
    std::shared_ptr<const TAheadDir> Dir;
    std::string Leaf;
    std::unique_ptr<TScratchFile> Scratch;  // after Dir: gone before it
};

// Makes the scratch file an entry is written ahead into: beside Target when
// the directories on the way exist already and none is a link, or unnamed in
// the deepest of them that exists; nullptr when neither can be, or on any
// failure: the entry's turn then writes it as it would have.
std::unique_ptr<TAheadFile> BeginWriteAhead(const TAheadTarget& Target, TAheadDirs& Dirs);
// Writes Data (when given) into File, gives it the entry's time (its local
// extra field is LocalExtra) and mode, and closes it. False on any failure:
// the file is then to be dropped.
bool EndWriteAhead(TAheadFile& File, const TAheadTarget& Target, const std::string& LocalExtra,
                   const std::vector<uint8_t>* Data);

class TExtractTarget {
public:
    // Where the entry goes when extracted under Name (the stored name, or
    // the one the caller chose). Raises EAbZipUnsafeName for a name that is
    // absolute or climbs out with "..". Dirs, when given, are the
    // extraction's shared directories.
    TExtractTarget(TAbZipArchive& Sender, const TAbZipItem& Item, const std::string& Name,
                   TExtractDirs* Dirs = nullptr);
    TExtractTarget(const TExtractTarget&) = delete;
    TExtractTarget& operator=(const TExtractTarget&) = delete;

    // Makes the directories the target lies in, or the directory a directory
    // entry stands for, and asks the overwrite handler about an existing
    // file. True when there is data to write. EAbZipLinkInPath when the way
    // down passes a symbolic link.
    bool Prepare();
    // Whether the data are a link's target rather than a file's contents.
    bool IsLink() const { return FIsLink; }
    // The scratch file that receives the entry's data. Open, Commit and
    // CommitLink raise EFCreateError, with the system's reason as its
    // message, when the target cannot be made.
    TStream& Open();
    // The entry's local extra field, when its header was read already: its
    // UTC time is then taken from it rather than read again.
    void SetLocalExtra(std::string Extra) { FLocalExtra = std::move(Extra); }
    // Where the entry, extracted under its stored name now, could be written
    // ahead; nullopt for one that cannot (a directory, a link, no mode of
    // its own, a refused name).
    static std::optional<TAheadTarget> AheadTargetOf(TAbZipArchive& Sender, const TAbZipItem& Item);
    // Takes File, written ahead, as the entry's data when it can be put where
    // the prepared target goes: an unnamed one always, a named one when it
    // lies there (the same directory as reached now, the same name); false,
    // leaving File, when not.
    bool Adopt(std::unique_ptr<TAheadFile>& File);
    // Drops the file adopted: the data are to be written at the turn.
    void DropAdopted() { FAdopted.reset(); }
    // Gives the data the entry's date and mode and puts them in place of the
    // target (an adopted file has them already). False, with nothing done,
    // when the file adopted cannot be linked there (the target's directory
    // is on another mounted file system): CopyAdopted then writes its data
    // here, and Commit is called again.
    bool Commit();
    // Copies the adopted file into a scratch file of the target's own
    // directory (as Open makes) and drops it.
    void CopyAdopted();
    // Makes the target a symbolic link to LinkTarget.
    void CommitLink(const std::string& LinkTarget);
    // After a failure: drops the scratch file and puts back the times of
    // the directories on the way, which the attempt touched.
    void Abandon();

private:
    // Opens the base directory and the first Count components below it,
    // making missing ones when the options allow; the last one stays in FDir.
    void Walk(size_t Count);
    // Puts back the times of the directories on the way that have entries
    // of their own, from the one at From in FChain down (the ones above have
    // not changed since the last entry put theirs back).
    void RestampDirectories(size_t From = 1);
    // Where in FChain this entry changed a directory: the parent of the
    // first it made, or the target's own directory.
    size_t ChangedFrom() const;
    // The time of the directory entry that stands for Name, none when none
    // does.
    std::optional<TExtractDirs::TTime> DirectoryEntryTime(const std::string& Name);

    TAbZipArchive& FSender;
    const TAbZipItem& FItem;
    bool FIsDirectory = false;
    bool FIsLink = false;
    bool FRestorePath = false;
    std::string FBase;                     // the base directory, "" for the current one
    std::vector<std::string> FComponents;  // below the base, the target's own name last
    std::string FPath;                     // the target as the overwrite handler sees it
    TExtractDirs FOwnDirs;                 // when the extraction shares none
    TExtractDirs& FDirs;
    std::vector<TDirHandle>& FChain;   // the base and each directory walked into
    bool FFreshDir = true;             // FDir was opened for this entry
    TDirHandle FOther;                 // a directory the overwrite handler chose
    const TDirHandle* FDir = nullptr;  // where the target goes
    size_t FChangedFrom = ~size_t{0};  // FChain's first directory given a new name
    std::string FLeaf;                 // its name there
    std::unique_ptr<TAheadFile> FAdopted;
    std::unique_ptr<TScratchFile> FScratch;
    std::optional<std::string> FLocalExtra;
};
