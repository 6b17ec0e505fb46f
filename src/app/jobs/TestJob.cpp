/*
 * Tests the archive's tagged entries one by one: a password is found, reading starts and the
 * filter tags the entries. Each tagged entry is one progress unit whose escaped name and running
 * percentage the view shows. An ordinary error counts as a failed entry. A user abort, or an error
 * that comes during a stop request, ends the loop. Anything that leaves the loop becomes
 * EJobFailed, naming the archive.
 */
#include "app/jobs/TestJob.h"

#include <exception>

#include "app/EscapedName.h"
#include "errors/AbExcept.h"
#include "platform/Console.h"

void TTestJob::Run() {
    FindPassword();
    StartReading("Teste!");
    TagSelected(*AbUnZipper1);
    TAbZipArchive& archive = *AbUnZipper1->GetZipArchive();
    int64_t failed = 0;
    const int64_t total = FOverall.FilesTotal;
    // Entry by entry, so that a failure is reported and the test goes on;
    // the archive decodes the next entries ahead meanwhile.
    try {
        const TItemRun ahead(archive, archive.TaggedIndices());
        for (int32_t i = 0; i < archive.GetItemCount(); ++i) {
            TAbArchiveItem* item = archive.GetItem(i);
            if (!item->GetIsTagged()) continue;
            BeginUnit(item->GetUncompressedSize());
            Label20 = EscapedName(item->GetFileName());
            FView.RepaintFilePointer();
            try {
                AbUnZipper1->TestAt(i);
            } catch (const EAbUserAbort&) {
                throw;
            } catch (const std::exception& e) {
                // Once a stop is requested, an entry error ends the job instead of counting as one
                // more failed entry.
                if (TerminationRequest() != 0) throw;
                TAbErrorClass errorClass = ecOther;
                int32_t errorCode = 0;
                AbConvertException(e, errorClass, errorCode);
                ++failed;
                EntryFailed(item, errorClass, errorCode);
            }
            EndUnit();
            // The percentage compares files done with the total captured before the loop, so 3
            // done of 12 gives AbPercentage(3, 12).
            StatusText = "Working on file... " +
                         std::to_string(AbPercentage(static_cast<int32_t>(FOverall.FilesDone),
                                                     static_cast<int32_t>(total))) +
                         "% tested.";
            FView.StatusChanged();
        }
    } catch (const std::exception& e) {
        // Every error that escapes the per-entry handler, a user abort included, becomes a job
        // failure that names the archive, so the summary below is written only when the loop ran
        // to its end.
        throw EJobFailed(FArchive, e.what());
    }
    ReportMissingEntries(*AbUnZipper1);
    FView.Close();
    WriteStdOut(EscapedName(FArchive) + ": " + Count(total, "entry", "entries") + " tested, " +
                (failed == 0 ? std::string("all sound") : std::to_string(failed) + " failed") +
                ".\n");
}
