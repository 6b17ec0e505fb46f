// The progress window drawn on a terminal: a small status area on standard
// error, redrawn in place, with the work mode, the compression level, the
// filter, the file pointer, a spinner for the search animation and the status
// text. Without a terminal it draws nothing, so scheduled jobs stay silent.
// The usage goes to standard output as text in both forms.
#pragma once

#include <string>

#include "app/JobView.h"

class TTerminalView : public TJobView {
public:
    // Enabled draws; a disabled view is silent.
    explicit TTerminalView(bool Enabled) : FEnabled(Enabled) {}

    void Repaint(const TForm1& Form) override;
    void RepaintFilePointer(const TForm1& Form) override { Repaint(Form); }
    void PlayAnimation(const TForm1& Form, int FromFrame, int ToFrame) override;
    void StatusChanged(const TForm1& Form) override { Repaint(Form); }
    // Leaves the last picture on screen and moves below it.
    void Close(const TForm1& Form) override;
    void ShowUsage(const TForm1& Form) override;
    // Errors start on a clean line below the area.
    void ShowError(const std::string& Path, const std::string& Message) override;
    // Clears the area, so that an error message starts on a clean line.
    void Erase();

    // The lines of the area for a form, without escape sequences.
    static std::string Render(const TForm1& Form, char Spinner);

private:
    bool FEnabled;
    int FLinesDrawn = 0;
    int FFrame = 0;
    bool FClosed = false;
};
