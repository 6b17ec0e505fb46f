// The kofferix command: one packing, unpacking, listing or testing job per
// start.
//
// Exit status: 0 the job succeeded (or usage was asked for with no
// arguments); 1 the job failed, or finished with entries that failed (each
// reported on standard error); 2 wrong usage. Asked to end (SIGINT, SIGTERM,
// SIGHUP), it stops at the next safe point and then ends by that signal.
#include <exception>
#include <string>
#include <vector>

#include "app/EscapedName.h"
#include "app/TerminalView.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"

namespace {
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// "kofferix: PATH: message." (or without the path), every name escaped: a
// message may carry names too.
void ReportError(TTerminalView& View, const std::string& Path, const std::string& Message) {
    View.Erase();
    const std::string where = Path.empty() ? std::string() : EscapedName(Path) + ": ";
    WriteStdErr("kofferix: " + where + EscapedName(WithFullStop(Message)) + "\n");
}

// The job itself; its exit status.
int RunJob(const std::vector<std::string>& Args, TTerminalView& View) {
    try {
        TForm1 form(Args, View);
        form.OnEntryFailure = [&](const std::string& Name, const std::string& Message) {
            ReportError(View, Name, Message);
        };
        switch (form.FormActivate()) {
            case TJobOutcome::UsageShown:
                WriteStdOut(UsageText());
                return Args.empty() ? kExitOk : kExitUsage;
            case TJobOutcome::HelpShown:
                WriteStdOut(UsageText());
                return kExitOk;
            case TJobOutcome::VersionShown:
                WriteStdOut(VersionText());
                return kExitOk;
            default:
                return form.FailedEntries > 0 ? kExitFailed : kExitOk;
        }
    } catch (const EUsageError& e) {
        ReportError(View, "", e.GetMessage());
        WriteStdErr("Run kofferix without arguments for the usage.\n");
        return kExitUsage;
    } catch (const EJobFailed& e) {
        // A job stopped on request says so once, below, rather than how it stopped.
        if (TerminationRequest() == 0) ReportError(View, e.GetPath(), e.GetMessage());
        return kExitFailed;
    } catch (const std::exception& e) {
        if (TerminationRequest() == 0) ReportError(View, "", e.what());
        return kExitFailed;
    }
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
    TTerminalView view(StdErrIsTerminal());
    const int status = RunJob(args, view);
    if (const int request = TerminationRequest(); request != 0) {
        ReportError(view, "", "Stopped (" + SignalName(request) + ")");
        EndAsRequested(request);
    }
    return status;
}
