// What the jobs of the command have in common: the command they run, how
// they fail, and the steps every job that reads an archive takes (open it,
// find its password, select its entries). Each job is a class of its own
// (TPackJob, TExtractJob, TListJob, TTestJob); it works on a context and a
// set of components it borrows, so that it runs the same under a window, on
// a terminal, or in a test with no view at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/JobComponents.h"
#include "app/jobs/JobContext.h"
#include "platform/SysUtils.h"

// Wrong usage: the job does not start (exit status 2).
class EUsageError : public Exception {
public:
    using Exception::Exception;
};

// A job that failed as a whole, on the file or directory Path names.
class EJobFailed : public Exception {
public:
    EJobFailed(std::string Path, const std::string& Message)
        : Exception(Message), FPath(std::move(Path)) {}
    const std::string& GetPath() const { return FPath; }

private:
    std::string FPath;
};

// Each working text of the driver holds at most this many characters; a
// longer one is refused rather than cut.
inline constexpr size_t kMaxText = 254;
// Raises EUsageError for a text longer than kMaxText, naming it as What.
void CheckLength(const std::string& Text, const std::string& What);

// The texts a job is run on, as the command gives them (the level already
// without case), and the options given before the mode switch.
struct TJobCommand {
    std::string Directory = {};
    std::string Filter = {};
    std::string Archive = {};
    std::string Level = {};
    // -e, --encrypt: packing, every entry AES-256 encrypted.
    bool Encrypt = false;
    // -r, --recursive: the whole tree below the directory.
    bool Recursive = false;
    // --reproducible: the same archive for the same files on any machine, at
    // any time; LatestTime is SOURCE_DATE_EPOCH, when set.
    bool Reproducible = false;
    std::optional<int64_t> LatestTime = {};
};

// Takes the options that precede the mode switch in Args into Command (the
// switches compare without case) and returns how many there were; reads
// SOURCE_DATE_EPOCH (SourceDateEpoch, null when unset) for --reproducible.
// Raises EUsageError for an option that the mode does not take, and for a
// combination refused.
size_t TakeLeadingOptions(const std::vector<std::string>& Args, const char* SourceDateEpoch,
                          TJobCommand& Command);

class TJob {
public:
    // Borrows Context and Components for its lifetime.
    TJob(TJobContext& Context, TJobComponents& Components, TJobCommand Command);
    virtual ~TJob() = default;
    TJob(const TJob&) = delete;
    TJob& operator=(const TJob&) = delete;

    // Runs the job once. Raises EJobFailed (naming the file or directory)
    // for a job that failed as a whole; failures of single entries or files
    // go to the context's OnEntryFailure and FailedEntries instead.
    virtual void Run() = 0;

protected:
    // Opens the archive text on a reading component, naming the archive and
    // the reason when there is no archive to read.
    void OpenForReading(TAbCustomZipBrowser& Component);
    // The window's texts for a job that reads the archive, then the archive
    // opened on the unzipper.
    void StartReading(const std::string& WorkMode);
    // The password of an extraction or test: from the environment, else
    // asked on the terminal when an entry the filter selects is encrypted.
    void FindPassword();
    // The password a packing job encrypts with: from the environment, else
    // typed twice on the terminal. EJobFailed naming Target when there is
    // none, or the two typed differ.
    std::string FindEncryptionPassword(const std::string& Target);
    // The entries the filter selects on an open component get tagged; their
    // count and bytes become the job's totals.
    void TagSelected(TAbCustomZipBrowser& Component);
    void ReportMissingEntries(TAbCustomZipBrowser& Component);
    // "1 entry", "2 entries".
    static std::string Count(int64_t N, const char* One, const char* Many);

    // The context's parts under the names the jobs have always used.
    void BeginUnit(int64_t Bytes) { FContext.BeginUnit(Bytes); }
    void EndUnit() { FContext.EndUnit(); }
    void EntryFailed(TAbArchiveItem* Item, TAbErrorClass ErrorClass, int32_t ErrorCode) {
        FContext.EntryFailed(Item, ErrorClass, ErrorCode);
    }
    void FileSkipped(const std::string& Path, const std::string& Why) {
        FContext.FileSkipped(Path, Why);
    }

    TJobContext& FContext;
    TJobDisplay& FView;
    std::string& Label14;
    std::string& Label16;
    std::string& Label18;
    std::string& Label20;
    std::string& StatusText;
    const TOverallProgress& FOverall;
    int& FailedEntries;

    TAbZipper* AbZipper1;
    TAbZipBrowser* AbZipBrowser1;
    TAbUnZipper* AbUnZipper1;

    std::string FDirectory, FFilter, FArchive, FLevel;
    bool FEncrypt, FRecursive, FReproducible;
    std::optional<int64_t> FLatestTime;
};
