// The progress window of a job and the driver that runs the job: reads the
// arguments, configures the zipper or the unzipper, runs one packing or
// unpacking job, and keeps the texts the window shows. How the window is
// drawn is a view's business (the terminal view draws it on standard error).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/AbUnZper.h"
#include "components/AbZBrows.h"
#include "components/AbZipKit.h"
#include "components/AbZipper.h"
#include "platform/SysUtils.h"

class TForm1;

// Draws the window. Every call happens synchronously inside the job, on the
// thread that runs it.
class TForm1View {
public:
    virtual ~TForm1View() = default;
    // The whole window, or only the file pointer label, at once.
    virtual void Repaint(const TForm1& Form) = 0;
    virtual void RepaintFilePointer(const TForm1& Form) = 0;
    // Plays the search animation from one frame to another, once.
    virtual void PlayAnimation(const TForm1& Form, int FromFrame, int ToFrame) = 0;
    // The status bar's text changed.
    virtual void StatusChanged(const TForm1& Form) = 0;
    // The window closes: the job is over.
    virtual void Close(const TForm1& Form) = 0;
    // Shows the usage (the usage window, modally) and returns once it was closed.
    virtual void ShowUsage(const TForm1& Form) = 0;
    // Between two steps of the work, however small: a view with a window
    // answers its events here, so that the window repaints and can be moved.
    virtual void Idle(const TForm1&) {}
    // The file-open dialog: the full paths a person chose, in the dialog's
    // order; false when the dialog was cancelled.
    virtual bool ExecuteOpenDialog(std::vector<std::string>& Files) {
        Files.clear();
        return false;
    }
    // The list box's items changed.
    virtual void ListBoxChanged(const TForm1&) {}
};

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

// What the driver did.
enum class TJobOutcome {
    UsageShown,
    HelpShown,
    VersionShown,
    Extracted,
    Compressed,
    Listed,
    Tested
};

// A job's progress as a whole: files (or entries) and bytes done of the
// total, and the time since the job began. Views show it beside the window's
// texts; the window keeps its status bar.
struct TOverallProgress {
    int64_t FilesDone = 0;
    int64_t FilesTotal = 0;
    int64_t BytesDone = 0;
    int64_t BytesTotal = 0;
    double Elapsed = 0;  // seconds
    // Seconds left at the pace so far; negative while there is no pace yet.
    double Remaining() const;
};

class TForm1 : public TComponent {
public:
    // Args are arguments 1 and up (the program's own path excluded).
    TForm1(std::vector<std::string> Args, TForm1View& View);
    ~TForm1() override;

    // Runs the job once: packing, extracting, listing (on standard output)
    // or testing an archive. Raises EUsageError for a call it refuses, and
    // EJobFailed (naming the file or directory) for a job that failed as a
    // whole; failures of single entries or files are counted in
    // FailedEntries and reported through OnEntryFailure instead.
    TJobOutcome FormActivate();

    // Progress handlers of the two components.
    void AbZipper1ArchiveProgress(TObject* Sender, uint8_t Progress, bool& Abort);
    void AbUnZipper1ArchiveProgress(TObject* Sender, uint8_t Progress, bool& Abort);
    // The "Laden" button: adds the files chosen in the file-open dialog to
    // "test.zip" in the current directory, one at a time, and lists them.
    // Raises what the zipper raises; files added before stay in the archive.
    void Button1Click(TObject* Sender);
    // Aborts the entry at hand once the process was asked to end.
    static void StopOnRequest(TObject* Sender, TAbArchiveItem* Item, uint8_t Progress, bool& Abort);

    // The window's texts.
    const std::string& GetEdit(int Index) const {
        return FEdits.at(static_cast<size_t>(Index - 1));
    }
    std::string Label14 = "---";  // work mode
    std::string Label16 = "---";  // filter
    std::string Label18 = "---";  // compression
    std::string Label20 = "---";  // file pointer
    std::string StatusText;
    std::vector<std::string> ListBox1;
    // The same texts named for what they show, for the views.
    const std::string& GetWorkMode() const { return Label14; }
    const std::string& GetFilter() const { return Label16; }
    const std::string& GetLevel() const { return Label18; }
    const std::string& GetFilePointer() const { return Label20; }
    const std::string& GetStatusText() const { return StatusText; }

    // Told of every entry that failed: its name and the message of its code.
    std::function<void(const std::string& Name, const std::string& Message)> OnEntryFailure;
    int FailedEntries = 0;

    // Nothing before a job has started, or for one that has no totals (a listing).
    TOverallProgress GetOverallProgress() const;

    TAbZipper* AbZipper1;
    TAbZipBrowser* AbZipBrowser1;
    TAbUnZipper* AbUnZipper1;
    TAbZipKit* AbZipKit1;

    // The timestamped archive name for an archive text beginning with "*",
    // with fixed formats hh:mm:ss and dd.mm.yyyy.
    static std::string TimestampName(const std::string& ArchiveText, const TDateTime& When);

private:
    void Extract();
    void Compress();
    void List();
    void Test();
    // Opens the archive text on a reading component, naming the archive and
    // the reason when there is no archive to read.
    void OpenForReading(TAbCustomZipBrowser& Component);
    // The window's texts for a job that reads the archive, then the archive
    // opened on the unzipper.
    void StartReading(const std::string& WorkMode);
    // The password of an extraction or test: from the environment, else
    // asked on the terminal when an entry the filter selects is encrypted.
    void FindPassword();
    // Called by the item-failure event, while the exception it reports is current.
    void EntryFailed(TAbArchiveItem* Item, TAbErrorClass ErrorClass, int32_t ErrorCode);
    // The entries the filter selects on an open component get tagged; their
    // count and bytes become the job's totals.
    void TagSelected(TAbCustomZipBrowser& Component);
    void ReportMissingEntries(TAbCustomZipBrowser& Component);
    // Overall progress: an entry or file begins, moves on, or is done.
    void BeginUnit(int64_t Bytes);
    void UnitProgress(uint8_t Percent);
    void EndUnit();
    // A file of a packing job that is left out; the job goes on.
    void FileSkipped(const std::string& Path, const std::string& Why);
    void CheckTarget(const std::string& Target);

    std::vector<std::string> FArgs;
    std::vector<std::string> FEdits;
    TForm1View& FView;
    bool FActivated = false;
    int32_t FFrameCounter = 1;
    std::string FMode, FDirectory, FFilter, FArchive, FLevel;
    bool FPasswordGiven = false;
    bool FPasswordAsked = false;  // on the terminal, whatever was typed

    std::chrono::steady_clock::time_point FStarted;
    TOverallProgress FOverall;
    int64_t FUnitBytes = -1;  // the unit under way, -1 when none
    uint8_t FUnitPercent = 0;
};
// An exception's message with a final "." added unless it already ends with one.
std::string WithFullStop(const std::string& Message);
