// What every job of the command shares with whoever shows it: the texts of
// the progress window, the job's overall progress, and the entries or files
// that failed. The window (TForm1) owns one and draws it; a test drives a job
// on one of its own, with a display that shows nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "components/AbUnZper.h"
#include "components/AbZBrows.h"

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
    // Byte counts that an archive declares may be anything up to 2^63 - 1
    // each; their sums stop at the largest count instead of wrapping.
    static int64_t AddBytes(int64_t Sum, int64_t Bytes);
};

// Where a job shows itself. Every call happens synchronously inside the job,
// on the thread that runs it; the base shows nothing.
class TJobDisplay {
public:
    virtual ~TJobDisplay() = default;
    // The whole window, or only the file pointer label, at once.
    virtual void Repaint() {}
    virtual void RepaintFilePointer() {}
    // Plays the search animation from one frame to another, once.
    virtual void PlayAnimation(int /*FromFrame*/, int /*ToFrame*/) {}
    // The status bar's text changed.
    virtual void StatusChanged() {}
    // Between two steps of the work, however small.
    virtual void Idle() {}
    // The window closes: the job is over.
    virtual void Close() {}
};

class TJobContext {
public:
    // Shown nowhere.
    TJobContext();
    explicit TJobContext(TJobDisplay& Display) : FView(Display) {}
    TJobContext(const TJobContext&) = delete;
    TJobContext& operator=(const TJobContext&) = delete;

    TJobDisplay& GetDisplay() const { return FView; }

    // The window's texts, under the names of the labels that show them.
    std::string Label14 = "---";  // work mode
    std::string Label16 = "---";  // filter
    std::string Label18 = "---";  // compression
    std::string Label20 = "---";  // file pointer
    std::string StatusText;

    // Told of every entry or file that failed: its name and the reason.
    std::function<void(const std::string& Name, const std::string& Message)> OnEntryFailure;
    int FailedEntries = 0;
    // The unzipper whose archive names an entry without a name by its place.
    TAbUnZipper* AbUnZipper1 = nullptr;

    // The handlers the components' events call. The archive's progress sets
    // the status bar ("Working on file... N% " + Done); an entry's progress
    // gives the display its turn and moves the overall progress.
    void ArchiveProgress(uint8_t Progress, const char* Done, bool& Abort);
    void ItemProgress(TObject* Sender, TAbArchiveItem* Item, uint8_t Progress, bool& Abort);
    // Aborts the entry at hand once the process was asked to end.
    static void StopOnRequest(TObject* Sender, TAbArchiveItem* Item, uint8_t Progress, bool& Abort);
    // Called by the item-failure event, while the exception it reports is current.
    void EntryFailed(TAbArchiveItem* Item, TAbErrorClass ErrorClass, int32_t ErrorCode);
    // A file of a packing job that is left out; the job goes on.
    void FileSkipped(const std::string& Path, const std::string& Why);
    // Whether a password was given, and whether it was asked for on the
    // terminal (whatever was typed): failures of encrypted entries say which.
    void SetPasswordState(bool Given, bool Asked) {
        FPasswordGiven = Given;
        FPasswordAsked = Asked;
    }

    // Overall progress: the totals, from now; then an entry or file begins,
    // moves on, or is done.
    void StartOverall(int64_t FilesTotal, int64_t BytesTotal);
    void BeginUnit(int64_t Bytes);
    void UnitProgress(uint8_t Percent);
    void EndUnit();
    // The units finished so far, without the one under way.
    const TOverallProgress& GetOverallDone() const { return FOverall; }
    // Nothing before a job has started, or for one that has no totals (a listing).
    TOverallProgress GetOverallProgress() const;

private:
    TJobDisplay& FView;
    bool FPasswordGiven = false;
    bool FPasswordAsked = false;
    std::chrono::steady_clock::time_point FStarted;
    TOverallProgress FOverall;
    int64_t FUnitBytes = -1;  // the unit under way, -1 when none
    uint8_t FUnitPercent = 0;
    // The status the archive's progress last set, from what: it reports
    // every entry, mostly with the percentage it gave before.
    std::string FStatusSet;
    uint8_t FStatusProgress = 0;
    std::string FStatusDone;
};

// An exception's message with a final "." added unless it already ends with one.
std::string WithFullStop(const std::string& Message);
