// The progress window of a job and the driver that runs the job: reads the
// arguments, configures the zipper or the unzipper, runs one packing or
// unpacking job, and keeps the texts the window shows. How the window is
// drawn is a view's business (the terminal view draws it on standard error).
#pragma once

#include <cstdint>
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
enum class TJobOutcome { UsageShown, Extracted, Compressed };

class TForm1 : public TComponent {
public:
    // Args are arguments 1 and up (the program's own path excluded).
    TForm1(std::vector<std::string> Args, TForm1View& View);
    ~TForm1() override;

    // Runs the job once. Raises EUsageError for a call it refuses, and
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
    // Called by the item-failure event, while the exception it reports is current.
    void EntryFailed(TAbArchiveItem* Item, TAbErrorClass ErrorClass, int32_t ErrorCode);
    // A file of a packing job that is left out; the job goes on.
    void FileSkipped(const std::string& Path, const std::string& Why);
    void CheckTarget(const std::string& Target);

    std::vector<std::string> FArgs;
    std::vector<std::string> FEdits;
    TForm1View& FView;
    bool FActivated = false;
    int32_t FFrameCounter = 1;
    std::string FMode, FDirectory, FFilter, FArchive, FLevel;
};

// The message of an item failure's class and code, for the user.
std::string ItemFailureMessage(TAbErrorClass ErrorClass, int32_t ErrorCode);
// An exception's message with a final "." added unless it already ends with one.
std::string WithFullStop(const std::string& Message);
