#include "components/AbZipKit.h"

TAbCustomZipKit::TAbCustomZipKit(TComponent* AOwner) : TAbCustomZipper(AOwner) {
    SetPasswordRetries(3);
    SetExtractOptions({eoCreateDirs});
}

void TAbCustomZipKit::SetExtractOptions(TAbExtractOptions Value) {
    FExtractor.SetExtractOptions(GetZipArchive(), Value);
}

void TAbCustomZipKit::SetPasswordRetries(uint8_t Value) {
    FExtractor.SetPasswordRetries(GetZipArchive(), Value);
}

void TAbCustomZipKit::DoConfirmOverwrite(std::string& Name, bool& Confirm) {
    Confirm = true;
    if (OnConfirmOverwrite) OnConfirmOverwrite(Name, Confirm);
}

void TAbCustomZipKit::DoNeedPassword(TObject*, std::string& NewPassword) {
    if (!OnNeedPassword) return;
    OnNeedPassword(this, NewPassword);
    SetPasswordField(NewPassword);
}

void TAbCustomZipKit::InitArchive() {
    TAbCustomZipper::InitArchive();
    FExtractor.InitArchive(
        GetZipArchive(), [this](std::string& N, bool& C) { DoConfirmOverwrite(N, C); },
        [this](TObject* S, std::string& P) { DoNeedPassword(S, P); });
}
