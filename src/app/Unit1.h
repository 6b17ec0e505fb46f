// The progress window of a job and the driver that runs the job: reads the
// arguments and runs one packing, unpacking, listing or testing job, each a
// class of its own (app/jobs) that writes the texts the window shows into
// the window's job context. How the window is drawn is a view's business
// (the terminal view draws it on standard error).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/jobs/Job.h"
#include "app/jobs/JobComponents.h"
#include "app/jobs/JobContext.h"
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

class TForm1 : public TComponent, private TJobDisplay {
public:
    // Args are arguments 1 and up (the program's own path excluded).
    TForm1(std::vector<std::string> Args, TForm1View& View);
    ~TForm1() override;

    // Runs the job once: packing, extracting, listing (on standard output)
    // or testing an archive, each a job of its own (app/jobs). Raises
    // EUsageError for a call it refuses, and EJobFailed (naming the file or
    // directory) for a job that failed as a whole; failures of single
    // entries or files are counted in GetFailedEntries and reported through
    // the handler SetOnEntryFailure gives instead.
    TJobOutcome FormActivate();

    // Progress handlers of the two components.
    void AbZipper1ArchiveProgress(TObject* Sender, uint8_t Progress, bool& Abort);
    void AbUnZipper1ArchiveProgress(TObject* Sender, uint8_t Progress, bool& Abort);
    // The "Laden" button: adds the files chosen in the file-open dialog to
    // "test.zip" in the current directory, one at a time, and lists them.
    // Raises what the zipper raises; files added before stay in the archive.
    void Button1Click(TObject* Sender);

    // The window's texts.
    const std::string& GetEdit(int Index) const {
        return FEdits.at(static_cast<size_t>(Index - 1));
    }
    std::vector<std::string> ListBox1;
    // The texts the job writes, named for what they show, for the views.
    const std::string& GetWorkMode() const { return FContext.Label14; }
    const std::string& GetFilter() const { return FContext.Label16; }
    const std::string& GetLevel() const { return FContext.Label18; }
    const std::string& GetFilePointer() const { return FContext.Label20; }
    const std::string& GetStatusText() const { return FContext.StatusText; }

    // Told of every entry that failed: its name and the message of its code.
    void SetOnEntryFailure(
        std::function<void(const std::string& Name, const std::string& Message)> Handler) {
        FContext.OnEntryFailure = std::move(Handler);
    }
    int GetFailedEntries() const { return FContext.FailedEntries; }

    // Nothing before a job has started, or for one that has no totals (a listing).
    TOverallProgress GetOverallProgress() const { return FContext.GetOverallProgress(); }

    // The timestamped archive name for an archive text beginning with "*",
    // with fixed formats hh:mm:ss and dd.mm.yyyy.
    static std::string TimestampName(const std::string& ArchiveText, const TDateTime& When);

    // The window's components (owned by it), which the jobs borrow.
    TAbZipper* AbZipper1;
    TAbZipBrowser* AbZipBrowser1;
    TAbUnZipper* AbUnZipper1;
    TAbZipKit* AbZipKit1;

private:
    // The job shows itself through the view, as this window.
    void Repaint() override { FView.Repaint(*this); }
    void RepaintFilePointer() override { FView.RepaintFilePointer(*this); }
    void PlayAnimation(int FromFrame, int ToFrame) override {
        FView.PlayAnimation(*this, FromFrame, ToFrame);
    }
    void StatusChanged() override { FView.StatusChanged(*this); }
    void Idle() override { FView.Idle(*this); }
    void Close() override { FView.Close(*this); }

    std::vector<std::string> FArgs;
    std::vector<std::string> FEdits;
    TForm1View& FView;
    TJobContext FContext;
    bool FActivated = false;
    std::unique_ptr<TJobComponents> FComponents;  // before the context they call goes
};
