// The kofferix command: one packing, unpacking, listing or testing job per
// start.
//
// Exit status: 0 the job succeeded (or usage was asked for with no
// arguments); 1 the job failed, or finished with entries that failed (each
// reported on standard error); 2 wrong usage. Asked to end (SIGINT, SIGTERM,
// SIGHUP), it stops at the next safe point and then ends by that signal.
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/JobView.h"
#include "app/TerminalView.h"
#include "app/ThreadSetting.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/ViewChoice.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#ifdef KOFFERIX_WINDOWS
#include "app/WindowView.h"
#endif

namespace {
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The job itself; its exit status.
int RunJob(TForm1& Form, const std::vector<std::string>& Args, TJobView& View) {
    try {
        switch (Form.FormActivate()) {
            case TJobOutcome::UsageShown:
                return Args.empty() ? kExitOk : kExitUsage;
            case TJobOutcome::HelpShown:
                WriteStdOut(UsageText());
                return kExitOk;
            case TJobOutcome::VersionShown:
                WriteStdOut(VersionText());
                return kExitOk;
            default:
                return Form.GetFailedEntries() > 0 ? kExitFailed : kExitOk;
        }
    } catch (const EUsageError& e) {
        View.ShowError("", e.GetMessage());
        WriteStdErr("Run kofferix without arguments for the usage.\n");
        return kExitUsage;
    } catch (const EJobFailed& e) {
        // A job stopped on request says so once, below, rather than how it stopped.
        if (TerminationRequest() == 0) View.ShowError(e.GetPath(), e.GetMessage());
        return kExitFailed;
    } catch (const std::exception& e) {
        if (TerminationRequest() == 0) View.ShowError("", e.what());
        return kExitFailed;
    }
}

std::unique_ptr<TJobView> ChosenView() {
    std::unique_ptr<TJobView> windows;
    const auto openWindows = [&windows] {
#ifdef KOFFERIX_WINDOWS
        windows = MakeWindowView();
#endif
        return windows != nullptr;
    };
    std::string warning;
    const TViewKind kind = ChooseView(std::getenv("KOFFERIX_VIEW"), HasTerminal(),
                                      StdErrIsTerminal(), openWindows, warning);
    if (!warning.empty()) WriteStdErr("kofferix: " + warning + ".\n");
    if (kind == TViewKind::Window) return windows;
    return std::make_unique<TTerminalView>(kind == TViewKind::Terminal);
}

}  // namespace

int main(int argc, char** argv) {
    SetCommandLine(argc, argv);
    std::vector<std::string> args;
    for (int i = 1; i <= ParamCount(); ++i) args.push_back(ParamStr(i));

    // A job stopped by a scheduler's timeout or by Ctrl-C stops at a safe
    // point (a packing job leaves the old archive as it was, an extraction
    // the files extracted before the entry at hand), removes its scratch
    // files, and then ends as the request asked, so that the caller sees how
    // it ended.
    CatchTerminationRequests();
    const std::unique_ptr<TJobView> view = ChosenView();
    std::string warning;
    ApplyThreadSetting(std::getenv("KOFFERIX_THREADS"), warning);
    if (!warning.empty()) WriteStdErr("kofferix: " + warning + ".\n");
    int status = kExitFailed;
    try {
        TForm1 form(args, *view);
        form.SetOnEntryFailure([&](const std::string& Name, const std::string& Message) {
            view->ShowEntryError(Name, Message);
        });
        view->Open(form);
        status = RunJob(form, args, *view);
        if (TerminationRequest() == 0) view->Finish(status);
    } catch (const std::exception& e) {
        view->ShowError("", e.what());
    }
    if (const int request = TerminationRequest(); request != 0) {
        view->ShowError("", "Stopped (" + SignalName(request) + ")");
        EndAsRequested(request);
    }
    return status;
}
