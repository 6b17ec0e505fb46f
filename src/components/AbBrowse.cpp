/*
 * Holds one archive for a component and relays that archive's events to the component's handlers.
 * InitArchive binds the five relays and pushes the base directory into a newly created archive.
 * CloseArchive and SaveAndCloseArchive end its life. The forwarding operations refuse to work
 * without an open archive.
 */
#include "components/AbBrowse.h"

TAbBaseBrowser::~TAbBaseBrowser() = default;

TAbArchive& TAbBaseBrowser::CheckedArchive() const {
    // Shared by the tagging calls so that each raises EAbNoArchive instead of dereferencing null.
    if (!FArchive) throw EAbNoArchive();
    return *FArchive;
}

void TAbBaseBrowser::SetBaseDirectory(const std::string& Value) {
    if (FArchive) {
        FArchive->SetBaseDirectory(Value);
        // Reads the value back, so the component keeps the archive's normalised form; if the
        // archive throws, the old value stays.
        FBaseDirectory = FArchive->GetBaseDirectory();
    } else {
        FBaseDirectory = Value;
    }
}

void TAbBaseBrowser::ClearTags() { CheckedArchive().ClearTags(); }

void TAbBaseBrowser::TagItems(const std::string& FileMask) { CheckedArchive().TagItems(FileMask); }

void TAbBaseBrowser::UnTagItems(const std::string& FileMask) {
    CheckedArchive().UnTagItems(FileMask);
}

void TAbBaseBrowser::CloseArchive() {
    // The subclass's SetFileName does the closing; an empty name opens nothing.
    if (!FFileName.empty()) SetFileName("");
}

void TAbBaseBrowser::SaveAndCloseArchive() {
    if (!FArchive) return;
    try {
        FArchive->Save();
    } catch (const std::exception&) {
        // Closing goes on: the archive file keeps its last saved state.
    }
    // The archive is destroyed whether the save succeeded or not.
    FArchive.reset();
}

void TAbBaseBrowser::InitArchive() {
    if (!FArchive) return;
    // Hands the kept directory to the new archive, which normalises it and may throw
    // EAbNoSuchDirectory.
    SetBaseDirectory(FBaseDirectory);
    // The lambdas capture this; the component owns the archive, so they cannot outlive it.
    FArchive->OnArchiveProgress = [this](TObject* S, uint8_t P, bool& A) {
        DoArchiveProgress(S, P, A);
    };
    FArchive->OnArchiveItemProgress = [this](TObject* S, TAbArchiveItem* I, uint8_t P, bool& A) {
        DoArchiveItemProgress(S, I, P, A);
    };
    FArchive->OnConfirmProcessItem = [this](TObject* S, TAbArchiveItem* I, TAbProcessType T,
                                            bool& C) { DoConfirmProcessItem(S, I, T, C); };
    FArchive->OnLoad = [this](TObject* S) { DoLoad(S); };
    FArchive->OnProcessItemFailure = [this](TObject* S, TAbArchiveItem* I, TAbProcessType T,
                                            TAbErrorClass EC, int32_t Code) {
        DoProcessItemFailure(S, I, T, EC, Code);
    };
}

void TAbBaseBrowser::Loaded() {
    // OnChange fires once the component has finished loading its stored settings.
    TAbBaseComponent::Loaded();
    DoChange();
}

void TAbBaseBrowser::DoArchiveItemProgress(TObject*, TAbArchiveItem* Item, uint8_t Progress,
                                           bool& Abort) {
    // Abort is reset before the handler runs, so a handler that leaves it alone lets the work go
    // on.
    Abort = false;
    if (OnArchiveItemProgress) OnArchiveItemProgress(this, Item, Progress, Abort);
}

void TAbBaseBrowser::DoArchiveProgress(TObject*, uint8_t Progress, bool& Abort) {
    Abort = false;
    if (OnArchiveProgress) OnArchiveProgress(this, Progress, Abort);
}

void TAbBaseBrowser::DoChange() {
    if (OnChange) OnChange(this);
}

void TAbBaseBrowser::DoConfirmProcessItem(TObject*, TAbArchiveItem* Item,
                                          TAbProcessType ProcessType, bool& Confirm) {
    Confirm = true;
    if (OnConfirmProcessItem) OnConfirmProcessItem(this, Item, ProcessType, Confirm);
}

void TAbBaseBrowser::DoLoad(TObject*) {
    if (OnLoad) OnLoad(this);
}

void TAbBaseBrowser::DoProcessItemFailure(TObject*, TAbArchiveItem* Item,
                                          TAbProcessType ProcessType, TAbErrorClass ErrorClass,
                                          int32_t ErrorCode) {
    if (OnProcessItemFailure) OnProcessItemFailure(this, Item, ProcessType, ErrorClass, ErrorCode);
}
