// The zip kit: a zipper that also extracts and tests.
#pragma once

#include "components/AbExtractor.h"
#include "components/AbZipper.h"

class TAbCustomZipKit : public TCustomExtractor<TAbCustomZipper> {
public:
    explicit TAbCustomZipKit(TComponent* AOwner);

    // A new password is kept in the component only, so the open archive's
    // later entries start again with its old password.
    void DoNeedPassword(TObject* Sender, std::string& NewPassword) override;
};

class TAbZipKit final : public TAbCustomZipKit {
public:
    using TAbCustomZipKit::TAbCustomZipKit;
};
