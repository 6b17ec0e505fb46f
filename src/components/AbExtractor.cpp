#include "components/AbExtractor.h"

#include "entries/AbUnZPrc.h"

void TAbExtractorPart::InitArchive(
    TAbZipArchive* Archive, const TAbConfirmOverwriteEvent& ConfirmOverwrite,
    const std::function<void(TObject*, std::string&)>& NeedPassword) const {
    if (Archive == nullptr) return;
    Archive->SetExtractOptions(ExtractOptions);
    Archive->SetPasswordRetries(PasswordRetries);
    Archive->OnConfirmOverwrite = ConfirmOverwrite;
    Archive->OnNeedPassword = NeedPassword;
    Archive->TestHelper = &TAbExtractorPart::TestItemProc;
    Archive->ExtractHelper = &TAbExtractorPart::UnzipProc;
    Archive->ExtractToStreamHelper = &TAbExtractorPart::UnzipToStreamProc;
}

void TAbExtractorPart::SetExtractOptions(TAbZipArchive* Archive, TAbExtractOptions Value) {
    ExtractOptions = Value;
    if (Archive != nullptr) Archive->SetExtractOptions(Value);
}

void TAbExtractorPart::SetPasswordRetries(TAbZipArchive* Archive, uint8_t Value) {
    PasswordRetries = Value;
    if (Archive != nullptr) Archive->SetPasswordRetries(Value);
}

void TAbExtractorPart::UnzipProc(TObject* Sender, TAbArchiveItem* Item, const std::string& NewName) {
    AbUnzip(dynamic_cast<TAbZipArchive&>(*Sender), dynamic_cast<TAbZipItem&>(*Item), NewName);
}

void TAbExtractorPart::TestItemProc(TObject* Sender, TAbArchiveItem* Item) {
    AbTestZipItem(dynamic_cast<TAbZipArchive&>(*Sender), dynamic_cast<TAbZipItem&>(*Item));
}

void TAbExtractorPart::UnzipToStreamProc(TObject* Sender, TAbArchiveItem* Item, TStream& OutStream) {
    AbUnzipToStream(dynamic_cast<TAbZipArchive&>(*Sender), dynamic_cast<TAbZipItem&>(*Item),
                    &OutStream);
}
