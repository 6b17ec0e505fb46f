// The unzipper: a browser that extracts and tests the entries of an existing
// archive, which it opens read-only.
#pragma once

#include "components/AbExtractor.h"
#include "components/AbZBrows.h"

class TAbCustomUnZipper : public TCustomExtractor<TAbCustomZipBrowser> {
public:
    explicit TAbCustomUnZipper(TComponent* AOwner);

    // A new password becomes the component's and the open archive's, so later
    // entries of the run start with it.
    void DoNeedPassword(TObject* Sender, std::string& NewPassword) override;
};

class TAbUnZipper final : public TAbCustomUnZipper {
public:
    using TAbCustomUnZipper::TAbCustomUnZipper;
};
