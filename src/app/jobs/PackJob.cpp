#include "app/jobs/PackJob.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "app/EscapedName.h"
#include "crypt/AbAesCry.h"
#include "errors/AbExcept.h"
#include "errors/AbSrMgr.h"
#include "platform/ArchiveTarget.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ScratchFile.h"
#include "platform/TreeWalk.h"

namespace {

// The search animation's frames run from 1 to this; then the window is repainted.
constexpr int32_t kLastLoopFrame = 22;

struct TLevelRow {
    const char* Text;
    TAbZipDeflationOption Option;
    const char* Label;
};
constexpr TLevelRow kLevels[] = {
    {"-m0", doSuperFast, "standard"},
    {"-m1", doFast, "gute"},
    {"-m2", doNormal, "sehr gute"},
    {"-m3", doMaximum, "maximal"},
};
constexpr TLevelRow kDefaultLevel = {"", doFast, "standard"};

std::string RemoveAll(std::string S, char C) {
    S.erase(std::remove(S.begin(), S.end(), C), S.end());
    return S;
}

// A file the search found.
struct TFound {
    std::string Name;  // relative to the job's directory, the filter's folder part included
    uint32_t Attr;
    int64_t Size;
    TFileIdentity Identity;
    int LinkError;             // a link that cannot be followed: why
    std::string Problem = {};  // why it cannot be packed, as the search found
};

// The longest name a ZIP record holds.
constexpr size_t kMaxStoredName = 0xFFFF;

// The end record of an archive without entries: what a scratch file holds
// until the first file is packed, so that it opens as the empty archive it is.
std::string EmptyArchiveBytes() {
    TMemoryStream bytes;
    TAbZipDirectoryFileFooter().SaveToStream(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.Memory()),
                       static_cast<size_t>(bytes.GetSize()));
}

// Every file the pattern DIR + FILTER finds, in the order the file system
// gives them, named from DIR: a filter's folder part ("sub/*.txt") stays in
// the name, which is the file that will be packed and the name it is stored
// under. Devices, FIFOs, sockets and links that lead nowhere are found too,
// to be named as skipped.
std::vector<TFound> SearchFiles(const std::string& Directory, const std::string& Filter) {
    std::vector<TFound> found;
    std::string folder = ExtractFilePath(Filter);
    // "./" names the directory itself, and is no part of a stored name.
    while (folder.starts_with("./")) folder.erase(0, 2);
    TSearchRec search;
    int result = FindFirst(Directory + Filter, faSysFile | faSymLink, search);
    if (result != 0 && result != ENOENT) throw EJobFailed(Directory, SysErrorMessage(result));
    while (result == 0 && TerminationRequest() == 0) {
        found.push_back(
            {folder + search.Name, search.Attr, search.Size, search.Identity, search.LinkError});
        result = FindNext(search);
    }
    FindClose(search);
    if (TerminationRequest() != 0) throw EAbUserAbort();
    return found;
}

// Every name below Directory that the filter selects, in the order of a
// walk that never follows a link: files, links (packed as links) and
// directories. A directory is selected by its own name, and is always packed
// when something below it is, so that its mode and time come back with it.
// Directories that cannot be read, names that no archive holds, and what is
// neither file, link nor directory are found too, to be named as skipped.
std::vector<TFound> SearchTree(const std::string& Directory, const std::string& Filter) {
    std::string mask = Filter;
    while (mask.starts_with("./")) mask.erase(0, 2);
    std::vector<TFound> all;
    std::vector<bool> selected;
    std::set<std::string> holding;  // directories that hold a selected name
    const int error = WalkTree(Directory, [&](const TTreeEntry& Entry) {
        if (TerminationRequest() != 0) return false;
        const bool directory = Entry.Kind == TEntryKind::Directory;
        TFound found{
            Entry.Name, Entry.Kind == TEntryKind::Other ? faSysFile : 0,
            Entry.Kind == TEntryKind::File || Entry.Kind == TEntryKind::Link ? Entry.Size : 0,
            Entry.Identity, 0};
        bool chosen = TAbArchiveItem::StoredNameMatches(Entry.Name, mask);
        if (Entry.Error != 0) {
            // Never silent: what could not be read may have held what was asked for.
            chosen = true;
            found.Problem = (directory ? "A directory that cannot be read; nothing below it "
                                         "was packed ("
                                       : "Cannot be read (") +
                            SysErrorMessage(Entry.Error) + ")";
        } else if (chosen && Entry.Name.size() > kMaxStoredName) {
            found.Problem = "Its name is longer than the 65,535 bytes an archive holds";
        }
        if (chosen && !directory) {
            for (size_t slash = Entry.Name.find('/'); slash != std::string::npos;
                 slash = Entry.Name.find('/', slash + 1)) {
                holding.insert(Entry.Name.substr(0, slash + 1));
            }
        }
        all.push_back(std::move(found));
        selected.push_back(chosen);
        return true;
    });
    if (TerminationRequest() != 0) throw EAbUserAbort();
    if (error != 0) throw EJobFailed(Directory, SysErrorMessage(error));
    std::vector<TFound> found;
    for (size_t i = 0; i < all.size(); ++i) {
        if (selected[i] || holding.contains(all[i].Name)) found.push_back(std::move(all[i]));
    }
    return found;
}

// Whether a file's failure to be packed is its own (it could not be opened
// or read, it changed): the file is then skipped and the job goes on. A
// failure to write the archive ends the job: the compressor raises it as a
// full stream, and the save refuses an archive the disk cannot hold before
// it writes.
bool IsSourceFailure(const std::exception& E) {
    return dynamic_cast<const EAbUserAbort*>(&E) == nullptr &&
           dynamic_cast<const EAbZipStreamFull*>(&E) == nullptr &&
           std::string_view(E.what()) != SArchiveTooLarge;
}

// One archive's bytes, as they are, in place of another's.
void CopyArchive(const std::string& From, const std::string& To) {
    TFileStream source(From, fmOpenRead | fmShareDenyNone);
    TFileStream copy(To, fmOpenReadWrite | fmShareDenyNone);
    copy.SetSize(0);
    copy.CopyFrom(source, 0);
}

// A copy of an old archive that a job adds to. The zipper works on it rather
// than on the job's scratch file: a file that freshens an old entry makes it
// rebuild the archive, and a rebuild puts a new file under the name it saves
// to, which the scratch file's guard would rightly no longer take for its
// own. Once complete, its bytes become the scratch file's. Named as the
// target's scratch files are, so that a job killed meanwhile leaves it for
// the next job's clean-up; removed when it goes, whichever file its name
// then leads to.
class TWorkCopy {
public:
    TWorkCopy(const TArchiveScratch& Scratch, const std::string& Archive)
        : FFile(Scratch.MakeSibling()) {
        FFile->Close();
        CopyArchive(Archive, FFile->Name());
    }
    ~TWorkCopy() { DeleteFile(FFile->Name()); }
    TWorkCopy(const TWorkCopy&) = delete;
    TWorkCopy& operator=(const TWorkCopy&) = delete;
    const std::string& GetFileName() const { return FFile->Name(); }

private:
    std::unique_ptr<TScratchFile> FFile;
};

}  // namespace

std::string TPackJob::TimestampName(const std::string& ArchiveText, const TDateTime& When) {
    const std::string rest = ArchiveText.substr(1);
    const std::string stem = rest.substr(0, rest.find('.'));
    const std::string time = RemoveAll(TimeToStr(When), ':');
    const std::string date = RemoveAll(DateToStr(When), '.');
    return stem + "-" + time + date + ".zip";
}

// The target is replaced only by a new archive, and only when it is an
// archive or nothing: anything else is refused before a byte is written.
// True when it is an archive with content.
bool TPackJob::CheckTarget(const std::string& Target) {
    int error = 0;
    switch (ArchiveTargetKind(Target, error)) {
        case TTargetKind::Absent:
        case TTargetKind::EmptyFile:
            return false;
        case TTargetKind::NotAFile:
            throw EJobFailed(Target, "Not a regular file; nothing was written");
        case TTargetKind::DanglingLink:
            throw EJobFailed(Target, "A symbolic link to nothing; nothing was written");
        case TTargetKind::Unreachable:
            throw EJobFailed(Target, SysErrorMessage(error));
        case TTargetKind::File:
            break;
    }
    // A file with content is replaced only when it is a ZIP archive: a
    // mistyped name must not destroy a document, or a source of the job.
    try {
        AbZipBrowser1->SetFileName(Target);
        AbZipBrowser1->SetFileName("");
        return true;
    } catch (const std::exception& e) {
        AbZipBrowser1->SetFileName("");
        throw EJobFailed(Target,
                         std::string("Not a ZIP archive (") + e.what() + "); nothing was written");
    }
}

// The new archive is built under a scratch name beside the target and
// renamed over it only when complete. Until then the target is as it was:
// a job that fails, is stopped or killed at any point leaves the old archive
// byte for byte, and removes its scratch file (a killed one leaves it for
// the next job to remove). Files that cannot be packed are named and
// skipped; a job that packs nothing writes nothing.
void TPackJob::Run() {
    Label14 = "compression";
    Label16 = EscapedName(FFilter);

    const TLevelRow* level = &kDefaultLevel;
    for (const TLevelRow& row : kLevels) {
        if (FLevel == row.Text) level = &row;
    }
    AbZipper1->SetDeflationOption(level->Option);
    Label18 = level->Label;
    AbZipper1->SetCompressionMethodToUse(smBestMethod);
    // The command never writes the traditional cipher: a password always
    // means AES-256. Asked for before anything is written.
    AbZipper1->SetCipher(TAbZipCipher::Aes256);
    std::string password;
    if (FEncrypt) password = FindEncryptionPassword(FArchive);
    AbZipper1->SetPassword(password);
    AbCleanse(password);
    struct TForget {
        TAbZipper* Zipper;
        ~TForget() { Zipper->SetPassword(""); }
    } forget{AbZipper1};

    const bool stamped = !FArchive.empty() && FArchive[0] == '*';
    if (stamped) {
        FArchive = TimestampName(FArchive, FClock());
        CheckLength(FArchive, "The archive name");
    }
    const std::string target = FArchive;
    // The driver deletes no file for a time-stamped name: a job that meets
    // the archive of a job of the same second adds to it, keeping its entries
    // (those of the same names are freshened or replaced).
    const bool addsToOld = CheckTarget(target) && stamped;
    if (!DirectoryExists(FDirectory)) throw EJobFailed(FDirectory, EAbNoSuchDirectory().what());

    // The whole search first: what matches nothing writes nothing.
    std::vector<TFound> found =
        FRecursive ? SearchTree(FDirectory, FFilter) : SearchFiles(FDirectory, FFilter);
    // In byte order of the stored names, whatever order the directories
    // give: a copy of the tree made in another order packs the same.
    if (FReproducible) {
        std::sort(found.begin(), found.end(),
                  [](const TFound& A, const TFound& B) { return A.Name < B.Name; });
    }
    // The old archive in the directory it replaces is not a file to pack.
    TFileIdentity targetId;
    const bool targetExists = FileIdentity(target, targetId);
    // The search's look at each file tells which one is the old archive.
    const std::string base =
        FDirectory.empty() ? std::string() : IncludeTrailingPathDelimiter(FDirectory);
    const auto isTarget = [&](const TFound& F) {
        return targetExists && F.LinkError == 0 && F.Identity == targetId;
    };
    std::erase_if(found, isTarget);
    if (found.empty() && FRecursive) {
        throw EJobFailed(target, "Nothing below " + FDirectory + " matches " + FFilter +
                                     "; the archive was not written");
    }
    if (found.empty()) {
        // Hidden files are left out without a word otherwise.
        TSearchRec probe;
        const bool hiddenOnly = FindFirst(FDirectory + FFilter, faHidden | faSysFile, probe) == 0;
        FindClose(probe);
        const std::string hint =
            hiddenOnly ? " but names that begin with \".\", which only a filter that begins "
                         "with \".\" finds"
                       : std::string();
        throw EJobFailed(target, "No file matches " + FDirectory + FFilter + hint +
                                     "; the archive was not written");
    }
    const auto packable = [](const TFound& F) {
        return (F.Attr & (faSysFile | faSymLink)) == 0 && F.Problem.empty();
    };
    int64_t bytesTotal = 0;
    for (const TFound& file : found) {
        if (packable(file)) bytesTotal = TOverallProgress::AddBytes(bytesTotal, file.Size);
    }
    FContext.StartOverall(static_cast<int64_t>(found.size()), bytesTotal);
    StopForTestAt("searched");

    std::unique_ptr<TArchiveScratch> scratch;
    std::unique_ptr<TWorkCopy> work;  // outlives the zipper's hold on it
    try {
        scratch = std::make_unique<TArchiveScratch>(target, EmptyArchiveBytes());
        if (addsToOld) work = std::make_unique<TWorkCopy>(*scratch, target);
    } catch (const std::exception& e) {
        throw EJobFailed(target,
                         std::string("Cannot create the new archive beside it (") + e.what() + ")");
    }
    int packed = 0;
    // The stored names of the entries this job packed, kept when the archive
    // holds entries of an earlier job: a file may freshen those, but a second
    // file of a name this job packed is refused as before.
    std::set<std::string> packedHere;
    const auto packedByThisJob = [&](int32_t Index) {
        return !addsToOld ||
               packedHere.contains(AbZipper1->GetZipArchive()->GetItem(Index)->GetFileName());
    };
    try {
        AbZipper1->SetFileName(work ? work->GetFileName() : scratch->GetFileName());
        AbZipper1->SetBaseDirectory(FDirectory);
        // The scratch file serves no one before the job commits: the central
        // directory is written once, at the end, not again after every file.
        AbZipper1->GetZipArchive()->SetDirectoryDeferred(true);
        TAbEntrySources sources;
        // Named from the tree's top as the archive names its items: the
        // directory's own path, with the links on it resolved.
        if (FRecursive) sources.TreeTop = ResolveLinks(ExpandFileName(base.empty() ? "." : base));
        sources.Reproducible = FReproducible;
        sources.LatestTime = FLatestTime;
        AbZipper1->GetZipArchive()->SetEntrySources(std::move(sources));
        if (FRecursive) {
            // An entry of an earlier job of the same second is replaced, not
            // freshened: the freshen's look at the file's date would follow a
            // link and open a directory.
            const TAbStoreOptions held = AbZipper1->GetStoreOptions();
            TAbStoreOptions options{soReplace};
            for (const TAbStoreOption kept : {soStripDrive, soStripPath, soRemoveDots, soRecurse}) {
                if (held.Contains(kept)) options.Include(kept);
            }
            AbZipper1->SetStoreOptions(options);
        }
        // Workers compress the files ahead of the archive, which takes them in
        // this order; every byte of the archive is as without them.
        std::vector<std::string> plan;
        plan.reserve(found.size());
        for (const TFound& file : found) {
            if (packable(file)) plan.push_back(file.Name);
        }
        AbZipper1->CompressAhead(std::move(plan));
        StopForTestAt("created");
        FView.Repaint();
        int tried = 0;
        for (const TFound& file : found) {
            if (TerminationRequest() != 0) break;
            if (FFrameCounter == kLastLoopFrame) {
                FView.Repaint();
                FFrameCounter = 1;
            }
            FView.PlayAnimation(FFrameCounter, FFrameCounter + 1);
            ++FFrameCounter;
            Label20 = EscapedName(file.Name);
            FView.RepaintFilePointer();
            const std::string path = base + file.Name;
            BeginUnit(packable(file) ? file.Size : 0);
            int32_t namesake = -1;
            if (!file.Problem.empty()) {
                FileSkipped(path, file.Problem);
            } else if (file.LinkError != 0) {
                FileSkipped(path, file.LinkError == ENOENT
                                      ? std::string("A symbolic link to nothing")
                                      : "A symbolic link that cannot be followed (" +
                                            SysErrorMessage(file.LinkError) + ")");
            } else if ((file.Attr & faSysFile) != 0) {
                // Never opened: a FIFO would hang the job, a device would be read for ever.
                FileSkipped(path, "Not a regular file");
            } else if ((namesake = AbZipper1->FindFile(
                            AbZipper1->GetZipArchive()->FixName(file.Name))) >= 0 &&
                       packedByThisJob(namesake)) {
                // The archive tells names apart without regard to case, as the
                // systems that extract it may: the second file would otherwise
                // vanish silently (taken as the first one, to freshen).
                FileSkipped(
                    path,
                    "Its name differs only in case from " +
                        EscapedName(AbZipper1->GetZipArchive()->GetItem(namesake)->GetFileName()) +
                        ", which is packed already");
            } else {
                try {
                    AbZipper1->AddFoundFile(file.Name);
                    ++packed;
                    if (addsToOld) {
                        const int32_t index =
                            AbZipper1->FindFile(AbZipper1->GetZipArchive()->FixName(file.Name));
                        if (index >= 0) {
                            packedHere.insert(
                                AbZipper1->GetZipArchive()->GetItem(index)->GetFileName());
                        }
                    }
                } catch (const std::exception& e) {
                    if (!IsSourceFailure(e) || TerminationRequest() != 0) throw;
                    FileSkipped(path, e.what());
                }
            }
            EndUnit();
            StopForTestAt("packed-" + std::to_string(++tried));
        }
        if (TerminationRequest() != 0) throw EAbUserAbort();
        if (packed == 0) {
            throw EJobFailed(target, "No file of " + FDirectory + FFilter +
                                         " could be packed; the archive was not written");
        }
        // Nothing should be pending; should something be, its failure must
        // show here, not be swallowed by the close.
        AbZipper1->Save();
        AbZipper1->GetZipArchive()->CompleteDirectory();
        AbZipper1->SetFileName("");
        if (work) CopyArchive(work->GetFileName(), scratch->GetFileName());
        StopForTestAt("committing");
        scratch->Commit();
        StopForTestAt("committed");
    } catch (const EJobFailed&) {
        AbZipper1->SetFileName("");
        throw;
    } catch (const std::exception& e) {
        AbZipper1->SetFileName("");
        // The save refuses an archive that the disk's free space cannot hold
        // before it writes a byte; the disk is the cause, not the archive.
        const int error =
            std::string_view(e.what()) == SArchiveTooLarge ? ENOSPC : AbSystemErrorOf(e);
        const std::string reason = error != 0 && SysErrorMessage(error) != e.what()
                                       ? " (" + SysErrorMessage(error) + ")"
                                       : std::string();
        throw EJobFailed(target, e.what() + reason + "; the archive was left as it was");
    }
    FView.PlayAnimation(1, FFrameCounter + 1);
    StatusText = "Packen fertig!";
    FView.StatusChanged();
    FView.Close();
}
