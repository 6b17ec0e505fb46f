/*
 * Shows the job's status as a block of lines on standard error, redrawn in place: each Draw moves
 * up by the previous block's line count, clears below and writes the new block. Unforced redraws
 * are throttled. ShowError calls Erase first, which removes the block, so the error starts on
 * clean lines. Close repaints a shown block once and sets FClosed, after which Draw does nothing.
 */
#include "app/TerminalView.h"

#include <algorithm>
#include <cstdio>

#include "app/Unit2.h"
#include "app/Version.h"
#include "platform/Console.h"

namespace {
constexpr char kSpinner[] = {'|', '/', '-', '\\'};
constexpr const char* kClearBelow = "\x1b[J";

// Back to the first column of the area's first line.
std::string MoveUp(int Lines) {
    // With nothing drawn only the carriage return is written; three lines give "\r\x1b[3A".
    return Lines <= 0 ? std::string("\r") : "\r\x1b[" + std::to_string(Lines) + "A";
}
// 1536 bytes as "1.5 KiB"; small counts as they are.
std::string Bytes(int64_t N) {
    if (N < 1024) return std::to_string(N) + " B";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(N) / 1024;
    size_t unit = 0;
    // 1536 gives 1.5 KiB; 3221225472 is divided three times and gives 3.0 GiB; units stop at TiB,
    // so larger counts show as many TiB.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// Seconds as m:ss, or h:mm:ss from an hour on.
std::string Duration(double Seconds) {
    // Rounds to whole seconds: 59.6 s shows as 1:00, and 3725 s as 1:02:05.
    const auto s = static_cast<long long>(Seconds + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    }
    return text;
}
}  // namespace

std::string TTerminalView::OverallText(const TOverallProgress& Progress, const std::string& Units) {
    if (Progress.FilesTotal == 0) return {};
    const double left = Progress.Remaining();
    return std::to_string(Progress.FilesDone) + " of " + std::to_string(Progress.FilesTotal) + " " +
           Units + ", " + Bytes(Progress.BytesDone) + " of " + Bytes(Progress.BytesTotal) + ", " +
           Duration(Progress.Elapsed) + " elapsed" +
           (Progress.FilesDone == Progress.FilesTotal ? std::string()
            : left < 0                                ? std::string(", time left not known yet")
                                                      : ", about " + Duration(left) + " left");
}

std::string TTerminalView::Render(const TForm1& Form, char Spinner) {
    const std::string overall = OverallText(
        Form.GetOverallProgress(), Form.GetWorkMode() == "compression" ? "files" : "entries");
    return std::string("Kofferix ") + kKofferixVersion + "  " + Spinner + "\n" +
           "  Workmode:        " + Form.GetWorkMode() + "\n" +
           "  Compression:     " + Form.GetLevel() + "\n" +
           "  Filter:          " + Form.GetFilter() + "\n" +
           "  Filepointer to:  " + Form.GetFilePointer() + "\n" + "  " + Form.GetStatusText() +
           "\n" + (overall.empty() ? std::string() : "  Overall:         " + overall + "\n");
}

void TTerminalView::Draw(const TForm1& Form, bool Always) {
    if (!FEnabled || FClosed) return;
    const auto now = std::chrono::steady_clock::now();
    // An unforced call within kRedrawInterval of the last draw is dropped; the first draw always
    // goes through.
    if (!Always && FLinesDrawn > 0 && now - FLastDrawn < kRedrawInterval) return;
    FLastDrawn = now;
    const std::string text = Render(Form, kSpinner[FFrame % 4]);
    WriteStdErr(MoveUp(FLinesDrawn) + kClearBelow + text);
    // MoveUp uses this newline count to reach the block's top on the next draw.
    FLinesDrawn = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

void TTerminalView::PlayAnimation(const TForm1& Form, int FromFrame, int ToFrame) {
    FFrame = std::max(FromFrame, ToFrame);
    Draw(Form, false);
}

void TTerminalView::Close(const TForm1& Form) {
    if (FLinesDrawn > 0) Repaint(Form);
    FClosed = true;
}

void TTerminalView::Erase() {
    // Resetting the count makes the next Draw write below, with no move up.
    if (!FEnabled || FLinesDrawn == 0) return;
    WriteStdErr(MoveUp(FLinesDrawn) + kClearBelow);
    FLinesDrawn = 0;
}

void TTerminalView::ShowUsage(const TForm1&) { WriteStdOut(UsageText()); }

void TTerminalView::ShowError(const std::string& Path, const std::string& Message) {
    Erase();
    TJobView::ShowError(Path, Message);
}
