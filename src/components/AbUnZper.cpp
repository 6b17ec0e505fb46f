#include "components/AbUnZper.h"

TAbCustomUnZipper::TAbCustomUnZipper(TComponent* AOwner) : TAbCustomZipBrowser(AOwner) {
    SetExtractOptions({eoCreateDirs});
    SetPasswordRetries(3);
}

void TAbCustomUnZipper::SetExtractOptions(TAbExtractOptions Value) {
    FExtractor.SetExtractOptions(GetZipArchive(), Value);
}

void TAbCustomUnZipper::SetPasswordRetries(uint8_t Value) {
    FExtractor.SetPasswordRetries(GetZipArchive(), Value);
}

void TAbCustomUnZipper::DoConfirmOverwrite(std::string& Name, bool& Confirm) {
    Confirm = true;
    if (OnConfirmOverwrite) OnConfirmOverwrite(Name, Confirm);
}

void TAbCustomUnZipper::DoNeedPassword(TObject*, std::string& NewPassword) {
    if (!OnNeedPassword) return;
    OnNeedPassword(this, NewPassword);
    SetPassword(NewPassword);
}

void TAbCustomUnZipper::InitArchive() {
    TAbCustomZipBrowser::InitArchive();
    FExtractor.InitArchive(
        GetZipArchive(), [this](std::string& N, bool& C) { DoConfirmOverwrite(N, C); },
        [this](TObject* S, std::string& P) { DoNeedPassword(S, P); });
}
