/*
 * Implements the job context's event handlers and its overall progress accounting. Archive
 * progress rebuilds the status text only when its inputs or the text itself changed, and either
 * progress event sets Abort once termination is requested. Failures raise FailedEntries and go to
 * OnEntryFailure with the password state. StartOverall must come first; each unit then runs
 * BeginUnit, UnitProgress, EndUnit, and GetOverallProgress adds the unfinished unit's share of
 * bytes.
 */
#include "app/jobs/JobContext.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "app/EntryMessages.h"
#include "errors/AbExcept.h"
#include "platform/Console.h"

namespace {

// The display of a job that nobody watches.
TJobDisplay& NoDisplay() {
    // One display with no-op calls, shared by every context built without one.
    static TJobDisplay none;
    return none;
}

}  // namespace

std::string WithFullStop(const std::string& Message) {
    return !Message.empty() && Message.back() == '.' ? Message : Message + ".";
}

double TOverallProgress::Remaining() const {
    // Example: 25 of 100 bytes done after 10 s gives 10 * 75 / 25 = 30 s left.
    if (BytesDone <= 0 || Elapsed < 1) return -1;
    return Elapsed * static_cast<double>(BytesTotal - BytesDone) / static_cast<double>(BytesDone);
}

int64_t TOverallProgress::AddBytes(int64_t Sum, int64_t Bytes) {
    int64_t result = 0;
    // Zero or negative declared sizes leave the sum unchanged.
    if (Bytes <= 0) return Sum;
    return __builtin_add_overflow(Sum, Bytes, &result) ? INT64_MAX : result;
}

TJobContext::TJobContext() : FView(NoDisplay()) {}

void TJobContext::ArchiveProgress(uint8_t Progress, const char* Done, bool& Abort) {
    // Made again only when it would read differently (or was changed since).
    if (Progress != FStatusProgress || Done != FStatusDone || StatusText != FStatusSet) {
        StatusText = "Working on file... " + std::to_string(Progress) + "% " + Done;
        FStatusSet = StatusText;
        FStatusProgress = Progress;
        FStatusDone = Done;
    }
    FView.StatusChanged();
    if (TerminationRequest() != 0) Abort = true;
}

// Within an entry the view gets its turn too (a large file takes a while),
// and a request to end stops the entry.
void TJobContext::ItemProgress(TObject* Sender, TAbArchiveItem* Item, uint8_t Progress,
                               bool& Abort) {
    FView.Idle();
    StopOnRequest(Sender, Item, Progress, Abort);
    UnitProgress(Progress);
}

void TJobContext::StopOnRequest(TObject*, TAbArchiveItem*, uint8_t, bool& Abort) {
    // An abort inside an entry puts the archive back as it was before the
    // entry, or removes the entry's scratch file.
    if (TerminationRequest() != 0) Abort = true;
}

void TJobContext::EntryFailed(TAbArchiveItem* Item, TAbErrorClass ErrorClass, int32_t ErrorCode) {
    ++FailedEntries;
    if (!OnEntryFailure) return;
    TFailureContext context;
    context.PasswordGiven = FPasswordGiven;
    context.PasswordAsked = FPasswordAsked;
    std::string name = Item != nullptr ? Item->GetFileName() : std::string();
    // An entry without a name is labelled by its index in the unzipper's archive.
    if (Item != nullptr && name.empty() && AbUnZipper1->GetZipArchive() != nullptr) {
        name = UnnamedEntryLabel(AbUnZipper1->GetZipArchive()->FindItem(Item));
    }
    OnEntryFailure(name, EntryFailureMessage(Item, ErrorClass, ErrorCode, context));
}

void TJobContext::FileSkipped(const std::string& Path, const std::string& Why) {
    ++FailedEntries;
    if (OnEntryFailure) OnEntryFailure(Path, WithFullStop(Why) + " Skipped");
}

void TJobContext::StartOverall(int64_t FilesTotal, int64_t BytesTotal) {
    FOverall = {};
    FOverall.FilesTotal = FilesTotal;
    FOverall.BytesTotal = BytesTotal;
    FStarted = std::chrono::steady_clock::now();
}

TOverallProgress TJobContext::GetOverallProgress() const {
    TOverallProgress now = FOverall;
    if (now.FilesTotal == 0) return now;
    if (FUnitBytes > 0) {
        // Split to avoid overflowing Bytes * Percent: 1050 bytes at 40% gives 10 * 40 + 50 * 40 /
        // 100 = 420.
        now.BytesDone = TOverallProgress::AddBytes(
            now.BytesDone, FUnitBytes / 100 * FUnitPercent + FUnitBytes % 100 * FUnitPercent / 100);
    }
    now.BytesDone = std::min(now.BytesDone, now.BytesTotal);
    now.Elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - FStarted).count();
    return now;
}

void TJobContext::BeginUnit(int64_t Bytes) {
    // A negative size counts as 0, so the unit is still under way and EndUnit counts its file.
    FUnitBytes = std::max<int64_t>(Bytes, 0);
    FUnitPercent = 0;
}

void TJobContext::UnitProgress(uint8_t Percent) {
    if (FUnitBytes < 0) return;
    FUnitPercent = Percent;
    FView.StatusChanged();
}

void TJobContext::EndUnit() {
    // No unit under way: a second EndUnit counts nothing, so ending before each new unit is
    // harmless.
    if (FUnitBytes < 0) return;
    ++FOverall.FilesDone;
    FOverall.BytesDone = TOverallProgress::AddBytes(FOverall.BytesDone, FUnitBytes);
    FUnitBytes = -1;
}
