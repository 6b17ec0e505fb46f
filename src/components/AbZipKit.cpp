/*
 * Builds the kit with three password retries and eoCreateDirs, and keeps a new password in the
 * component alone.
 */
#include "components/AbZipKit.h"

TAbCustomZipKit::TAbCustomZipKit(TComponent* AOwner) : TCustomExtractor(AOwner) {
    SetPasswordRetries(3);
    SetExtractOptions({eoCreateDirs});
}

void TAbCustomZipKit::DoNeedPassword(TObject*, std::string& NewPassword) {
    if (!OnNeedPassword) return;
    OnNeedPassword(this, NewPassword);
    SetPasswordField(NewPassword);
}
