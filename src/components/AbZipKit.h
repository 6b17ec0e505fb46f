// The zip kit: a zipper that also extracts and tests.
#pragma once

#include "components/AbExtractor.h"
#include "components/AbZipper.h"

class TAbCustomZipKit : public TAbCustomZipper {
public:
    explicit TAbCustomZipKit(TComponent* AOwner);

    TAbExtractOptions GetExtractOptions() const { return FExtractor.ExtractOptions; }
    void SetExtractOptions(TAbExtractOptions Value);
    uint8_t GetPasswordRetries() const { return FExtractor.PasswordRetries; }
    void SetPasswordRetries(uint8_t Value);

    KFX_EXTRACTION_OPERATIONS

    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    std::function<void(TObject* Sender, std::string& NewPassword)> OnNeedPassword;

    // Confirm starts true; without a handler existing files are overwritten.
    virtual void DoConfirmOverwrite(std::string& Name, bool& Confirm);
    // Asks the handler; a new password is kept in the component only, so the
    // open archive's later entries start again with its old password.
    virtual void DoNeedPassword(TObject* Sender, std::string& NewPassword);

protected:
    void InitArchive() override;

private:
    TAbExtractorPart FExtractor;
};

class TAbZipKit final : public TAbCustomZipKit {
public:
    using TAbCustomZipKit::TAbCustomZipKit;
};
