#include "app/jobs/JobComponents.h"

TJobComponents::TJobComponents(TComponent* AOwner, TJobContext& Context) : TComponent(AOwner) {
    const auto itemProgress = [&Context](TObject* S, TAbArchiveItem* I, uint8_t P, bool& A) {
        Context.ItemProgress(S, I, P, A);
    };
    // The stored layout of the window's components.
    AbZipper1 = CreateOwned<TAbZipper>();
    AbZipper1->SetName("AbZipper1");
    AbZipper1->BeginLoading();
    AbZipper1->SetAutoSave(true);
    AbZipper1->SetDOSMode(false);
    AbZipper1->SetStoreOptions({soStripDrive, soRemoveDots, soFreshen, soReplace});
    // Peers then restore the files' times exactly in any time zone.
    AbZipper1->SetStoreUtcTimes(true);
    AbZipper1->OnArchiveProgress = [&Context](TObject*, uint8_t P, bool& A) {
        Context.ArchiveProgress(P, "ready.", A);
    };
    AbZipper1->OnArchiveItemProgress = itemProgress;
    AbZipper1->EndLoading();

    AbZipBrowser1 = CreateOwned<TAbZipBrowser>();
    AbZipBrowser1->SetName("AbZipBrowser1");

    AbUnZipper1 = CreateOwned<TAbUnZipper>();
    AbUnZipper1->SetName("AbUnZipper1");
    AbUnZipper1->BeginLoading();
    AbUnZipper1->SetExtractOptions({eoCreateDirs, eoRestorePath});
    AbUnZipper1->OnArchiveProgress = [&Context](TObject*, uint8_t P, bool& A) {
        Context.ArchiveProgress(P, "extracted.", A);
    };
    AbUnZipper1->OnArchiveItemProgress = itemProgress;
    // Called before each entry is extracted: the previous one is done.
    AbUnZipper1->OnConfirmProcessItem = [&Context](TObject*, TAbArchiveItem* Item, TAbProcessType,
                                                   bool&) {
        Context.EndUnit();
        Context.BeginUnit(Item->GetUncompressedSize());
    };
    AbUnZipper1->EndLoading();

    AbZipKit1 = CreateOwned<TAbZipKit>();
    AbZipKit1->SetName("AbZipKit1");
    AbZipKit1->SetAutoSave(false);
    AbZipKit1->SetDOSMode(false);
    AbZipKit1->SetExtractOptions({});

    // Entries that fail are reported, and make the job's outcome a failure,
    // while the rest of the job goes on.
    const auto failure = [&Context](TObject*, TAbArchiveItem* Item, TAbProcessType,
                                    TAbErrorClass ErrorClass, int32_t ErrorCode) {
        Context.EntryFailed(Item, ErrorClass, ErrorCode);
    };
    AbZipper1->OnProcessItemFailure = failure;
    AbUnZipper1->OnProcessItemFailure = failure;
    Context.AbUnZipper1 = AbUnZipper1;
}
