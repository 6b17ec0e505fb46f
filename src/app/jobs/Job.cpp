#include "app/jobs/Job.h"

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "app/EntryMessages.h"
#include "app/EscapedName.h"
#include "crypt/AbAesCry.h"
#include "errors/AbExcept.h"
#include "platform/ArchiveTarget.h"
#include "platform/Console.h"

void CheckLength(const std::string& Text, const std::string& What) {
    // Only text longer than kMaxText is rejected; text of exactly kMaxText characters passes.
    if (Text.size() > kMaxText) {
        throw EUsageError(What + " is longer than " + std::to_string(kMaxText) + " characters");
    }
}

namespace {

std::string LowerAscii(std::string S) {
    for (char& c : S) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return S;
}

// SOURCE_DATE_EPOCH as reproducible-build tools set it: whole seconds since
// 1970, UTC, no later than the timestamp field can hold.
int64_t SourceDateEpoch(const std::string& Text) {
    constexpr int64_t kLatest = 0xFFFFFFFF;
    int64_t value = 0;
    // Empty text is invalid. Capping the text at 10 digits keeps the sum inside int64_t: even
    // 9999999999 fits, and the kLatest check then rejects it.
    bool valid = !Text.empty() && Text.size() <= 10;
    for (const char c : Text) {
        if (c < '0' || c > '9') valid = false;
        // After the first non-digit, the value stops growing while the loop finishes; "12a3" stops
        // at 12 and is rejected anyway.
        if (valid) value = value * 10 + (c - '0');
    }
    if (!valid || value > kLatest) {
        throw EUsageError("SOURCE_DATE_EPOCH is \"" + Text +
                          "\"; it must be whole seconds since 1970 (0 to 4294967295)");
    }
    return value;
}

}  // namespace

// Consumes packing options from the front of Args, matching them case-insensitively, and returns
// how many it took. Repeating an option is accepted.
size_t TakeLeadingOptions(const std::vector<std::string>& Args, const char* SourceDateEpochText,
                          TJobCommand& Command) {
    size_t taken = 0;
    for (; taken < Args.size(); ++taken) {
        const std::string option = LowerAscii(Args[taken]);
        if (option == "-r" || option == "--recursive") {
            Command.Recursive = true;
        } else if (option == "--reproducible") {
            Command.Reproducible = true;
        } else if (option == "-e" || option == "--encrypt") {
            Command.Encrypt = true;
        } else {
            // The first argument that is not one of these options ends the scan and is taken to be
            // the mode.
            break;
        }
    }
    // With no leading options nothing is checked, and Args is left entirely to the caller.
    if (taken == 0) return 0;
    // Args holding only "-r" gives taken = 1 and an empty mode, so the error names "-r", the last
    // option taken.
    const std::string mode = taken < Args.size() ? LowerAscii(Args[taken]) : std::string();
    if (mode != "-c") {
        throw EUsageError("\"" + Args[taken - 1] + "\" is an option of packing; -c must follow it");
    }
    // Every encrypted entry has a random salt, so no two encrypted archives
    // are the same: asking for both cannot be met.
    if (Command.Reproducible && Command.Encrypt) {
        throw EUsageError(
            "--reproducible and -e (--encrypt) exclude each other: every encrypted "
            "entry has a random salt");
    }
    // LatestTime is set only with --reproducible and only when the variable exists; an empty value
    // still goes through SourceDateEpoch and is rejected there.
    if (Command.Reproducible && SourceDateEpochText != nullptr) {
        Command.LatestTime = SourceDateEpoch(SourceDateEpochText);
    }
    return taken;
}

TJob::TJob(TJobContext& Context, TJobComponents& Components, TJobCommand Command)
    : FContext(Context),
      FView(Context.GetDisplay()),
      Label14(Context.Label14),
      Label16(Context.Label16),
      Label18(Context.Label18),
      Label20(Context.Label20),
      StatusText(Context.StatusText),
      FOverall(Context.GetOverallDone()),
      FailedEntries(Context.FailedEntries),
      AbZipper1(Components.AbZipper1),
      AbZipBrowser1(Components.AbZipBrowser1),
      AbUnZipper1(Components.AbUnZipper1),
      FDirectory(std::move(Command.Directory)),
      FFilter(std::move(Command.Filter)),
      FArchive(std::move(Command.Archive)),
      FLevel(std::move(Command.Level)),
      FEncrypt(Command.Encrypt),
      FRecursive(Command.Recursive),
      FReproducible(Command.Reproducible),
      FLatestTime(Command.LatestTime) {}

std::string TJob::Count(int64_t N, const char* One, const char* Many) {
    // Count(1, "file", "files") gives "1 file"; 0, 2 and negative counts take the plural.
    return std::to_string(N) + " " + (N == 1 ? One : Many);
}

void TJob::OpenForReading(TAbCustomZipBrowser& Component) {
    int error = 0;
    // error is read only in the Unreachable case.
    switch (ArchiveTargetKind(FArchive, error)) {
        case TTargetKind::Absent:
            throw EJobFailed(FArchive, SysErrorMessage(ENOENT));
        case TTargetKind::DanglingLink:
            throw EJobFailed(FArchive, "A symbolic link to nothing");
        case TTargetKind::Unreachable:
            throw EJobFailed(FArchive, SysErrorMessage(error));
        case TTargetKind::NotAFile:
            throw EJobFailed(FArchive, "Not a regular file");
        case TTargetKind::EmptyFile:
            // An empty file has no end record: it is no archive, whatever a
            // loader makes of it, and reading it must not look like a success.
            throw EJobFailed(FArchive, "Not a ZIP archive (the file is empty)");
        case TTargetKind::File:
            break;
    }
    try {
        Component.SetFileName(FArchive);
    } catch (const std::exception& e) {
        // A load that failed on a damaged record says which, and where.
        const TAbZipArchive* archive = Component.GetZipArchive();
        // The damaged record is read from the component before its file name is reset below.
        const std::string record = archive != nullptr ? archive->GetDamagedRecord() : "";
        Component.SetFileName("");
        throw EJobFailed(FArchive, record.empty() ? std::string(e.what())
                                                  : e.what() + std::string(" (") + record + ")");
    }
}

void TJob::FindPassword() {
    std::string password;
    bool asked = false;  // on the terminal, whatever was typed
    // The environment variable comes first; an empty value counts as unset and falls through to
    // the terminal.
    if (const char* given = std::getenv(kPasswordVariable); given != nullptr) password = given;
    if (password.empty() && StdInIsTerminal()) {
        // Asked only when an entry the job will read needs one. An archive
        // that cannot be opened fails the job itself, with its reason.
        bool needed = false;
        // The browser is used only for this look ahead and has its file name reset right after,
        // whether the open succeeded or failed.
        try {
            OpenForReading(*AbZipBrowser1);
            AbZipBrowser1->TagItems(FFilter);
            // The scan stops at the first entry that is both tagged and encrypted.
            for (int32_t i = 0; i < AbZipBrowser1->GetCount() && !needed; ++i) {
                const TAbZipItem* item = AbZipBrowser1->GetItem(i);
                needed = item->GetIsTagged() && item->GetIsEncrypted();
            }
        } catch (const std::exception&) {
        }
        AbZipBrowser1->SetFileName("");
        if (needed) {
            asked = ReadPasswordFromTerminal("kofferix: " + EscapedName(FArchive) + ": password: ",
                                             password);
        }
        // Checked even when no prompt was shown, so a termination request that arrives during the
        // scan also ends the job.
        if (TerminationRequest() != 0) throw EAbUserAbort();
    }
    // Records whether a password exists and whether it was typed; the unzipper receives the
    // password even when it is empty.
    FContext.SetPasswordState(!password.empty(), asked);
    AbUnZipper1->SetPassword(password);
}

std::string TJob::FindEncryptionPassword(const std::string& Target) {
    std::string password;
    if (const char* given = std::getenv(kPasswordVariable); given != nullptr) password = given;
    if (password.empty() && StdInIsTerminal()) {
        const std::string prompt = "kofferix: " + EscapedName(Target) + ": ";
        ReadPasswordFromTerminal(prompt + "password to encrypt with: ", password);
        std::string again;
        // Typed blind: a slip would lock the files away for good.
        if (!password.empty()) ReadPasswordFromTerminal(prompt + "the same again: ", again);
        // With an empty first password, again also stays empty and same is true, so the empty case
        // goes on to the missing-password error rather than the mismatch.
        const bool same = password == again;
        // The second copy is wiped as soon as it has been compared.
        AbCleanse(again);
        if (TerminationRequest() != 0) {
            AbCleanse(password);
            throw EAbUserAbort();
        }
        if (!password.empty() && !same) {
            AbCleanse(password);
            throw EJobFailed(Target, "The two passwords typed differ; nothing was written");
        }
    }
    // Reached when the variable is empty or unset and there is no terminal, or when nothing was
    // typed at the prompt.
    if (password.empty()) {
        throw EJobFailed(Target, std::string("Encrypting needs a password: set ") +
                                     kPasswordVariable +
                                     ", or run kofferix on a terminal to be asked for it; "
                                     "nothing was written");
    }
    return password;
}

void TJob::StartReading(const std::string& WorkMode) {
    // The labels are set and repainted before the open, so the window already names the archive if
    // opening fails.
    Label14 = WorkMode;
    Label16 = EscapedName(FFilter);
    Label20 = EscapedName(FArchive);
    FView.Repaint();
    OpenForReading(*AbUnZipper1);
}

void TJob::TagSelected(TAbCustomZipBrowser& Component) {
    // Clearing the tags first keeps tags from an earlier TagItems call on the same component out
    // of this selection.
    Component.ClearTags();
    Component.TagItems(FFilter);
    int64_t files = 0, bytes = 0;
    for (int32_t i = 0; i < Component.GetCount(); ++i) {
        const TAbZipItem* item = Component.GetItem(i);
        // Only tagged entries count toward the file and byte totals that seed the overall
        // progress.
        if (!item->GetIsTagged()) continue;
        ++files;
        bytes = TOverallProgress::AddBytes(bytes, item->GetUncompressedSize());
    }
    FContext.StartOverall(files, bytes);
}

// A directory that holds fewer entries than its end record counts lost some:
// those that are there are read, and the job still fails.
void TJob::ReportMissingEntries(TAbCustomZipBrowser& Component) {
    const int32_t missing = Component.GetZipArchive()->GetMissingEntries();
    // Zero or a negative count means nothing is missing and nothing is reported.
    if (missing <= 0) return;
    // The archive counts as one failure, however many entries are missing.
    ++FailedEntries;
    // The failure count rises even without a handler; the message goes out only when one is set. A
    // count of 3 reads "3 entries that the end record counts are not in the central directory."
    if (FContext.OnEntryFailure) {
        FContext.OnEntryFailure(FArchive, std::to_string(missing) +
                                              (missing == 1 ? " entry" : " entries") +
                                              " that the end record counts are not in the "
                                              "central directory.");
    }
}
