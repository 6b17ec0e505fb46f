#include "app/Unit1.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "app/jobs/ExtractJob.h"
#include "app/jobs/ListJob.h"
#include "app/jobs/PackJob.h"
#include "app/jobs/TestJob.h"

namespace {

std::string ToLowerAscii(std::string S) {
    for (char& c : S) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return S;
}

}  // namespace

TForm1::TForm1(std::vector<std::string> Args, TForm1View& View)
    : TComponent(nullptr), FArgs(std::move(Args)), FView(View), FContext(*this) {
    for (size_t i = 0; i < 7; ++i) FEdits.push_back(i < FArgs.size() ? FArgs[i] : std::string());
    FComponents = std::make_unique<TJobComponents>(nullptr, FContext);
    AbZipper1 = FComponents->AbZipper1;
    AbZipBrowser1 = FComponents->AbZipBrowser1;
    AbUnZipper1 = FComponents->AbUnZipper1;
    AbZipKit1 = FComponents->AbZipKit1;
}

TForm1::~TForm1() = default;

void TForm1::AbZipper1ArchiveProgress(TObject*, uint8_t Progress, bool& Abort) {
    FContext.ArchiveProgress(Progress, "ready.", Abort);
}

void TForm1::AbUnZipper1ArchiveProgress(TObject*, uint8_t Progress, bool& Abort) {
    FContext.ArchiveProgress(Progress, "extracted.", Abort);
}

void TForm1::Button1Click(TObject*) {
    std::vector<std::string> chosen;
    if (FView.ExecuteOpenDialog(chosen)) {
        for (const std::string& path : chosen) {
            // Writing the name saves and closes the archive, and opens it again.
            AbZipper1->SetFileName("test.zip");
            // The file chosen, even when its name would read as a mask.
            AbZipper1->AddFoundFile(path);
            ListBox1.push_back(path);
            FView.ListBoxChanged(*this);
        }
    }
    // The browser has no file name, so this lists nothing; it is the
    // handler's last step all the same.
    for (int32_t i = 0; i < AbZipBrowser1->GetCount(); ++i) {
        ListBox1.push_back(AbZipBrowser1->GetItem(i)->GetFileName());
    }
    FView.ListBoxChanged(*this);
}

std::string TForm1::TimestampName(const std::string& ArchiveText, const TDateTime& When) {
    return TPackJob::TimestampName(ArchiveText, When);
}

TJobOutcome TForm1::FormActivate() {
    if (FActivated) throw EUsageError("The job has already run");
    FActivated = true;
    // Options before the mode switch; the positional form follows them.
    TJobCommand command;
    const size_t options = TakeLeadingOptions(FArgs, std::getenv("SOURCE_DATE_EPOCH"), command);
    const std::vector<std::string> args(FArgs.begin() + static_cast<std::ptrdiff_t>(options),
                                        FArgs.end());
    const auto argument = [options](size_t I) {
        return "Argument " + std::to_string(options + I + 1);
    };
    const std::string first = args.empty() ? std::string() : ToLowerAscii(args[0]);
    // A word too many is a mistyped command: run without it, the job would
    // not be the one that was asked for.
    if ((first == "-l" || first == "-t") && args.size() > 3) {
        throw EUsageError(args[0] + " takes an archive and at most one filter; " +
                          std::to_string(args.size() - 1) + " arguments were given");
    }
    if (args.size() > 5) {
        throw EUsageError("Too many arguments: nothing may follow the level (\"" + args[4] + "\")");
    }
    if (args.size() < 4) {
        // Forms that would show the usage: asking for it, for the version,
        // or an archive to list or test (with a filter or without).
        if (args.size() == 1 && (first == "--help" || first == "--version")) {
            FView.Close(*this);
            return first == "--help" ? TJobOutcome::HelpShown : TJobOutcome::VersionShown;
        }
        if (args.size() >= 2 && (first == "-l" || first == "-t")) {
            for (size_t i = 0; i < args.size(); ++i) {
                CheckLength(args[i], argument(i));
            }
            command.Archive = args[1];
            command.Filter = args.size() > 2 ? args[2] : std::string("*");
            if (first == "-l") {
                TListJob(FContext, *FComponents, std::move(command)).Run();
                return TJobOutcome::Listed;
            }
            TTestJob(FContext, *FComponents, std::move(command)).Run();
            return TJobOutcome::Tested;
        }
        FView.ShowUsage(*this);
        FView.Close(*this);
        return TJobOutcome::UsageShown;
    }
    for (size_t i = 0; i < std::min<size_t>(args.size(), 5); ++i) {
        CheckLength(args[i], argument(i));
    }
    // The switches compare without case; names keep theirs, since they name files.
    const std::string mode = ToLowerAscii(args[0]);
    command.Directory = args[1];
    command.Filter = args[2];
    command.Archive = args[3];
    command.Level = args.size() > 4 ? ToLowerAscii(args[4]) : std::string();
    CheckLength(command.Directory + command.Filter, "The search pattern");

    if (mode == "-x") {
        TExtractJob(FContext, *FComponents, std::move(command)).Run();
        return TJobOutcome::Extracted;
    }
    if (mode == "-c") {
        TPackJob(FContext, *FComponents, std::move(command)).Run();
        return TJobOutcome::Compressed;
    }
    throw EUsageError("Unknown mode switch \"" + args[0] + "\" (use -x or -c)");
}
