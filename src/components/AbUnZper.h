// The unzipper: a browser that extracts and tests the entries of an existing
// archive, which it opens read-only.
#pragma once

#include "components/AbExtractor.h"
#include "components/AbZBrows.h"

class TAbCustomUnZipper : public TAbCustomZipBrowser {
public:
    explicit TAbCustomUnZipper(TComponent* AOwner);

    TAbExtractOptions GetExtractOptions() const { return FExtractor.ExtractOptions; }
    void SetExtractOptions(TAbExtractOptions Value);
    uint8_t GetPasswordRetries() const { return FExtractor.PasswordRetries; }
    void SetPasswordRetries(uint8_t Value);

    KFX_EXTRACTION_OPERATIONS

    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    std::function<void(TObject* Sender, std::string& NewPassword)> OnNeedPassword;

    // Confirm starts true; without a handler existing files are overwritten.
    virtual void DoConfirmOverwrite(std::string& Name, bool& Confirm);
    // Asks the handler; a new password becomes the component's and the open
    // archive's, so later entries of the run start with it.
    virtual void DoNeedPassword(TObject* Sender, std::string& NewPassword);

protected:
    void InitArchive() override;

private:
    TAbExtractorPart FExtractor;
};

class TAbUnZipper final : public TAbCustomUnZipper {
public:
    using TAbCustomUnZipper::TAbCustomUnZipper;
};
