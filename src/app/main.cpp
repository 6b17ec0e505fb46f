// The kofferix command: one packing or unpacking job per start.
//
// Exit status: 0 the job succeeded (or usage was asked for with no
// arguments); 1 the job failed, or finished with entries that failed (each
// reported on standard error); 2 wrong usage.
#include <exception>
#include <string>
#include <vector>

#include "app/TerminalView.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"

namespace {
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void ReportError(TTerminalView& View, const std::string& Message) {
    View.Erase();
    WriteStdErr("Kofferix: " + WithFullStop(Message) + "\n");
}
}  // namespace

int main(int argc, char** argv) {
    SetCommandLine(argc, argv);
    std::vector<std::string> args;
    for (int i = 1; i <= ParamCount(); ++i) args.push_back(ParamStr(i));

    TTerminalView view(StdErrIsTerminal());
    try {
        TForm1 form(args, view);
        form.OnEntryFailure = [&](const std::string& Name, const std::string& Message) {
            ReportError(view, Name + ": " + Message);
        };
        if (form.FormActivate() == TJobOutcome::UsageShown) {
            WriteStdOut(UsageText());
            return args.empty() ? kExitOk : kExitUsage;
        }
        return form.FailedEntries > 0 ? kExitFailed : kExitOk;
    } catch (const EUsageError& e) {
        ReportError(view, e.GetMessage());
        WriteStdErr("Run kofferix without arguments for the usage.\n");
        return kExitUsage;
    } catch (const std::exception& e) {
        ReportError(view, e.what());
        return kExitFailed;
    }
}
