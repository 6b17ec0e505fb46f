/*
 * Keeps a copy of every write setting and pushes each one into the archive twice: when it is set
 * with an archive open, and in InitArchive whenever a new archive is made, so settings carry over
 * when another file is opened. SetFileName saves and closes the old archive and drops any
 * compress-ahead plan before it opens or creates the next file. Each changing operation runs
 * through Modify, which needs an open archive and fires OnChange once the operation returns. The
 * archive's save events come back through DoConfirmSave and DoSave to the component's own
 * handlers.
 */
#include "components/AbZipper.h"

#include "platform/SysUtils.h"

TAbCustomZipper::TAbCustomZipper(TComponent* AOwner) : TAbCustomZipBrowser(AOwner) {
    // These calls repeat the fields' initial values, going through the setters.
    SetCompressionMethodToUse(smBestMethod);
    SetDeflationOption(doNormal);
    SetStoreOptions({soStripDrive, soRemoveDots});
}

TAbCustomZipper::~TAbCustomZipper() = default;

void TAbCustomZipper::SetFileName(const std::string& Value) {
    SetFileNameField(Value);
    // Pending changes of the old archive are saved before the archive is replaced.
    SaveAndCloseArchive();
    // The plan named files for the archive being closed, so it cannot carry over to the next one.
    EntryCodec()->DropPlan();
    if (!Value.empty()) {
        if (FileExists(Value)) {
            SetArchive(std::make_unique<TAbZipArchive>(Value, fmOpenReadWrite | fmShareDenyWrite));
            // InitArchive runs before Load, so the settings and events are in place when the
            // archive loads.
            InitArchive();
            Archive()->Load();
        } else {
            // A missing file is created at once and is not loaded, since there is nothing to read.
            SetArchive(std::make_unique<TAbZipArchive>(Value, fmCreate));
            InitArchive();
        }
    }
    // Also fires when Value is empty, which leaves the component with no archive.
    DoChange();
}

void TAbCustomZipper::SetZipfileComment(const std::string& Value) {
    CheckedArchive();
    GetZipArchive()->SetZipFileComment(Value);
}

void TAbCustomZipper::SetAutoSave(bool Value) {
    FAutoSave = Value;
    if (Archive() != nullptr) Archive()->SetAutoSave(Value);
}

void TAbCustomZipper::SetCompressionMethodToUse(TAbZipSupportedMethod Value) {
    FCompressionMethodToUse = Value;
    if (GetZipArchive() != nullptr) GetZipArchive()->SetCompressionMethodToUse(Value);
}

void TAbCustomZipper::SetDeflationOption(TAbZipDeflationOption Value) {
    FDeflationOption = Value;
    if (GetZipArchive() != nullptr) GetZipArchive()->SetDeflationOption(Value);
}

void TAbCustomZipper::SetDOSMode(bool Value) {
    FDOSMode = Value;
    if (Archive() != nullptr) Archive()->SetDOSMode(Value);
}

void TAbCustomZipper::SetStoreOptions(TAbStoreOptions Value) {
    FStoreOptions = Value;
    if (Archive() != nullptr) Archive()->SetStoreOptions(Value);
}

void TAbCustomZipper::SetStoreUtcTimes(bool Value) {
    FStoreUtcTimes = Value;
    if (GetZipArchive() != nullptr) GetZipArchive()->SetStoreUtcTimes(Value);
}

void TAbCustomZipper::SetCipher(TAbZipCipher Value) {
    FCipher = Value;
    if (GetZipArchive() != nullptr) GetZipArchive()->SetCipher(Value);
}

template <typename F>
void TAbCustomZipper::Modify(F&& Operation) {
    // CheckedArchive raises EAbNoArchive when no archive is open; if the operation throws,
    // DoChange is skipped.
    Operation(CheckedArchive());
    DoChange();
}

void TAbCustomZipper::AddFiles(const std::string& FileMask, uint32_t SearchAttr) {
    Modify([&](TAbArchive& A) { A.AddFiles(FileMask, SearchAttr); });
}

void TAbCustomZipper::AddFilesEx(const std::string& FileMask, const std::string& ExclusionMask,
                                 uint32_t SearchAttr) {
    Modify([&](TAbArchive& A) { A.AddFilesEx(FileMask, ExclusionMask, SearchAttr); });
}

void TAbCustomZipper::AddFoundFile(const std::string& Name) {
    Modify([&](TAbArchive& A) { A.AddFoundFile(Name); });
}

void TAbCustomZipper::DeleteAt(int32_t Index) {
    Modify([&](TAbArchive& A) { A.DeleteAt(Index); });
}

void TAbCustomZipper::DeleteFiles(const std::string& FileMask) {
    Modify([&](TAbArchive& A) { A.DeleteFiles(FileMask); });
}

void TAbCustomZipper::DeleteFilesEx(const std::string& FileMask, const std::string& ExclusionMask) {
    Modify([&](TAbArchive& A) { A.DeleteFilesEx(FileMask, ExclusionMask); });
}

void TAbCustomZipper::DeleteTaggedItems() {
    Modify([&](TAbArchive& A) { A.DeleteTaggedItems(); });
}

void TAbCustomZipper::FreshenFiles(const std::string& FileMask) {
    Modify([&](TAbArchive& A) { A.FreshenFiles(FileMask); });
}

void TAbCustomZipper::FreshenFilesEx(const std::string& FileMask,
                                     const std::string& ExclusionMask) {
    Modify([&](TAbArchive& A) { A.FreshenFilesEx(FileMask, ExclusionMask); });
}

void TAbCustomZipper::FreshenTaggedItems() {
    Modify([&](TAbArchive& A) { A.FreshenTaggedItems(); });
}

void TAbCustomZipper::Move(TAbArchiveItem* Item, const std::string& NewStoredPath) {
    Modify([&](TAbArchive& A) { A.Move(Item, NewStoredPath); });
}

void TAbCustomZipper::Replace(TAbArchiveItem* Item) {
    Modify([&](TAbArchive& A) { A.Replace(Item); });
}

void TAbCustomZipper::Save() {
    // Without an archive this returns quietly and fires no OnChange, unlike the Modify operations.
    if (Archive() == nullptr) return;
    Archive()->Save();
    DoChange();
}

void TAbCustomZipper::DoConfirmSave(TObject*, bool& Confirm) {
    // Saving is confirmed by default; a handler may set Confirm to false to refuse it.
    Confirm = true;
    if (OnConfirmSave) OnConfirmSave(this, Confirm);
}

void TAbCustomZipper::DoSave(TObject*) {
    if (OnSave) OnSave(this);
}

void TAbCustomZipper::CompressAhead(std::vector<std::string> FileNames) {
    // SetFileName only ever creates a TAbZipArchive, which this cast relies on.
    EntryCodec()->Plan(static_cast<TAbZipArchive&>(CheckedArchive()), std::move(FileNames));
}

size_t TAbCustomZipper::GetEntriesTakenAhead() const { return EntryCodec()->TakenAhead(); }

void TAbCustomZipper::InitArchive() {
    // The base class sets up its part first; the zip-specific settings are then applied on top.
    TAbCustomZipBrowser::InitArchive();
    TAbZipArchive* archive = GetZipArchive();
    // There is nothing to configure when no zip archive is open.
    if (archive == nullptr) return;
    archive->SetAutoSave(FAutoSave);
    archive->SetCompressionMethodToUse(FCompressionMethodToUse);
    archive->SetDeflationOption(FDeflationOption);
    archive->SetDOSMode(FDOSMode);
    archive->SetStoreOptions(FStoreOptions);
    archive->SetStoreUtcTimes(FStoreUtcTimes);
    archive->SetCipher(FCipher);
    archive->OnConfirmSave = [this](TObject* S, bool& C) { DoConfirmSave(S, C); };
    archive->OnSave = [this](TObject* S) { DoSave(S); };
    // The archive compresses through the same codec that holds the compress-ahead plan, so it can
    // take entries the workers already compressed.
    archive->SetEntryCompressor(EntryCodec());
}
