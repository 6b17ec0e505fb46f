/*
 * Builds the unzipper with eoCreateDirs and three password retries, and keeps a new password in
 * the component and the open archive alone.
 */
#include "components/AbUnZper.h"

TAbCustomUnZipper::TAbCustomUnZipper(TComponent* AOwner) : TCustomExtractor(AOwner) {
    SetExtractOptions({eoCreateDirs});
    SetPasswordRetries(3);
}

void TAbCustomUnZipper::DoNeedPassword(TObject*, std::string& NewPassword) {
    if (!OnNeedPassword) return;
    OnNeedPassword(this, NewPassword);
    // SetPassword also updates the open archive.
    SetPassword(NewPassword);
}
