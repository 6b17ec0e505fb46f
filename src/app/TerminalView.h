// The progress window drawn on a terminal: a small status area on standard
// error, redrawn in place, with the work mode, the compression level, the
// filter, the file pointer, a spinner for the search animation, the status
// text and the job's overall progress (files and bytes done of the total,
// time elapsed and left). Without a terminal it draws nothing, so scheduled
// jobs stay silent. The usage goes to standard output as text in both forms.
//
// A job of many small files changes the picture thousands of times a
// second: the area is redrawn at most every kRedrawInterval, and always for
// the window's full repaint and its last picture, so drawing costs the job
// nothing it would notice.
#pragma once

#include <chrono>
#include <string>

#include "app/JobView.h"

class TTerminalView : public TJobView {
public:
    // Enabled draws; a disabled view is silent.
    explicit TTerminalView(bool Enabled) : FEnabled(Enabled) {}

    void Repaint(const TForm1& Form) override { Draw(Form, true); }
    void RepaintFilePointer(const TForm1& Form) override { Draw(Form, false); }
    void PlayAnimation(const TForm1& Form, int FromFrame, int ToFrame) override;
    void StatusChanged(const TForm1& Form) override { Draw(Form, false); }
    // Leaves the last picture on screen and moves below it.
    void Close(const TForm1& Form) override;
    void ShowUsage(const TForm1& Form) override;
    // Errors start on a clean line below the area.
    void ShowError(const std::string& Path, const std::string& Message) override;
    // Clears the area, so that an error message starts on a clean line.
    void Erase();

    // The lines of the area for a form, without escape sequences.
    static std::string Render(const TForm1& Form, char Spinner);
    // The overall progress line's text ("3 of 10 files, ..."); empty without totals.
    static std::string OverallText(const TOverallProgress& Progress, const std::string& Units);

    static constexpr std::chrono::milliseconds kRedrawInterval{200};

private:
    // Draws now when Always, else only once the interval has passed.
    void Draw(const TForm1& Form, bool Always);

    std::chrono::steady_clock::time_point FLastDrawn;
    bool FEnabled;
    int FLinesDrawn = 0;
    int FFrame = 0;
    bool FClosed = false;
};
