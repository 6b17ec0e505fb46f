// Extracting and testing: each item through the format's operation at once,
// an item's failure reported through the failure event, not thrown.
#include "archive/AbArchive.h"
#include "archive/NameForms.h"

// ---------------------------------------------------------------- archive: extracting

void TAbArchive::ReportItemFailure(TAbArchiveItem* Item, TAbProcessType ProcessType) {
    TAbErrorClass cls = ecOther;
    int32_t code = 0;
    try {
        throw;
    } catch (const std::exception& e) {
        AbConvertException(e, cls, code);
    }
    DoProcessItemFailure(Item, ProcessType, cls, code);
}

void TAbArchive::Extract(TAbArchiveItem* Item, const std::string& NewName) {
    CheckValid();
    const int32_t index = FindItem(Item);
    if (index != -1) ExtractAt(index, NewName);
}

void TAbArchive::ExtractAt(int32_t Index, const std::string& NewName) {
    CheckValid();
    TAbArchiveItem* item = SaveIfNeededAt(Index);
    if (item == nullptr) return;
    TArchiveLock lock(*this);
    if (!ConfirmItem(item, ptExtract)) return;
    const std::string name = NewName.empty() ? item->GetFileName() : NewName;
    FActiveItem = item;
    try {
        ExtractItemAt(Index, name);
    } catch (const std::exception&) {
        ReportItemFailure(item, ptExtract);
    }
}

void TAbArchive::ExtractToStream(const std::string& FileName, TStream& Stream) {
    CheckValid();
    int32_t index = FindFile(FileName);
    if (index == -1) return;
    TAbArchiveItem* item = SaveIfNeededAt(index);
    if (item == nullptr) return;
    TArchiveLock lock(*this);
    if (!ConfirmItem(item, ptExtract)) return;
    FActiveItem = item;
    try {
        ExtractItemToStreamAt(index, Stream);
    } catch (const std::exception&) {
        ReportItemFailure(item, ptExtract);
    }
}

void TAbArchive::ExtractFiles(const std::string& FileMask) { ExtractFilesEx(FileMask, {}); }

void TAbArchive::ExtractLoopProgress(int32_t Index) {
    bool abort = false;
    DoArchiveProgress(AbPercentage(Index + 1, GetItemCount()), abort);
    if (abort) throw EAbUserAbort();
}

void TAbArchive::ExtractFilesEx(const std::string& FileMask, const std::string& ExclusionMask) {
    // The base directory is checked again: it may have gone since it was set.
    if (!FBasePath.empty() && !AbDirectoryExists(FBasePath)) throw EAbNoSuchDirectory();
    CheckValid();
    const int32_t count = GetItemCount();
    if (count == 0) return;
    std::vector<int32_t> run;
    for (int32_t i = 0; i < count; ++i) {
        if (MatchesMasks(*FItemTable.Get(i), FileMask, ExclusionMask)) run.push_back(i);
    }
    const TItemRun ahead(*this, run);
    for (int32_t i = 0; i < count; ++i) {
        // A save before an extraction may have removed deleted items; the loop
        // then stops at the new end.
        if (i < GetItemCount() && MatchesMasks(*FItemTable.Get(i), FileMask, ExclusionMask)) {
            ExtractAt(i, {});
        }
        ExtractLoopProgress(i);
    }
    bool ignored = false;
    DoArchiveProgress(100, ignored);
}

void TAbArchive::ExtractTaggedItems() {
    CheckValid();
    const int32_t count = GetItemCount();
    if (count == 0) return;
    const TItemRun ahead(*this, TaggedIndices());
    for (int32_t i = 0; i < count; ++i) {
        if (i < GetItemCount() && FItemTable.Get(i)->GetIsTagged()) ExtractAt(i, {});
        ExtractLoopProgress(i);
    }
    bool ignored = false;
    DoArchiveProgress(100, ignored);
}

std::vector<int32_t> TAbArchive::TaggedIndices() const {
    std::vector<int32_t> tagged;
    for (int32_t i = 0; i < FItemTable.Count(); ++i) {
        if (FItemTable.Get(i)->GetIsTagged()) tagged.push_back(i);
    }
    return tagged;
}

void TAbArchive::TestAt(int32_t Index) {
    CheckValid();
    TAbArchiveItem* item = FItemTable.Get(Index);
    FActiveItem = item;
    TestItemAt(Index);
}

void TAbArchive::TestTaggedItems() {
    CheckValid();
    // ActiveItem stays as it was: a test's item progress names the item last
    // extracted or saved, and a caller that wants the tested one names it
    // from its test hook.
    const TItemRun ahead(*this, TaggedIndices());
    for (int32_t i = 0; i < GetItemCount(); ++i) {
        if (FItemTable.Get(i)->GetIsTagged()) TestItemAt(i);
    }
}
