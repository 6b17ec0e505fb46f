/*
 * Extracts the filter's entries below the directory in a fixed order: find the password, open and
 * tag, extract, then report missing entries. Failures surface as job failures naming the directory
 * or the archive.
 */
#include "app/jobs/ExtractJob.h"

#include <exception>

#include "errors/AbExcept.h"

void TExtractJob::Run() {
    FindPassword();
    StartReading("Entpacke!");
    try {
        AbUnZipper1->SetBaseDirectory(FDirectory);
    } catch (const EAbNoSuchDirectory& e) {
        throw EJobFailed(FDirectory, e.what());
    }
    TagSelected(*AbUnZipper1);
    try {
        AbUnZipper1->ExtractFiles(FFilter);
    } catch (const std::exception& e) {
        throw EJobFailed(FArchive, e.what());
    }
    EndUnit();
    ReportMissingEntries(*AbUnZipper1);
    FView.Close();
}
