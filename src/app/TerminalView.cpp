#include "app/TerminalView.h"

#include <algorithm>

#include "app/Unit2.h"
#include "app/Version.h"
#include "platform/Console.h"

namespace {
constexpr char kSpinner[] = {'|', '/', '-', '\\'};
constexpr const char* kClearBelow = "\x1b[J";

// Back to the first column of the area's first line.
std::string MoveUp(int Lines) {
    return Lines <= 0 ? std::string("\r") : "\r\x1b[" + std::to_string(Lines) + "A";
}
}  // namespace

std::string TTerminalView::Render(const TForm1& Form, char Spinner) {
    return std::string("Kofferix ") + kKofferixVersion + "  " + Spinner + "\n" +
           "  Workmode:        " + Form.GetWorkMode() + "\n" +
           "  Compression:     " + Form.GetLevel() + "\n" +
           "  Filter:          " + Form.GetFilter() + "\n" +
           "  Filepointer to:  " + Form.GetFilePointer() + "\n" + "  " + Form.GetStatusText() +
           "\n";
}

void TTerminalView::Repaint(const TForm1& Form) {
    if (!FEnabled || FClosed) return;
    const std::string text = Render(Form, kSpinner[FFrame % 4]);
    WriteStdErr(MoveUp(FLinesDrawn) + kClearBelow + text);
    FLinesDrawn = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

void TTerminalView::PlayAnimation(const TForm1& Form, int FromFrame, int ToFrame) {
    FFrame = std::max(FromFrame, ToFrame);
    Repaint(Form);
}

void TTerminalView::Close(const TForm1& Form) {
    if (FLinesDrawn > 0) Repaint(Form);
    FClosed = true;
}

void TTerminalView::Erase() {
    if (!FEnabled || FLinesDrawn == 0) return;
    WriteStdErr(MoveUp(FLinesDrawn) + kClearBelow);
    FLinesDrawn = 0;
}

void TTerminalView::ShowUsage(const TForm1&) { WriteStdOut(UsageText()); }

void TTerminalView::ShowError(const std::string& Path, const std::string& Message) {
    Erase();
    TJobView::ShowError(Path, Message);
}
