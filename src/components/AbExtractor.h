// What the unzipper and the zip kit share: the extraction settings, the
// extraction operations, the relays of the two events only extraction raises,
// and the extraction driver handed to an archive as its extractor. It is a layer
// over each component's own parent (the browser for the unzipper, the zipper
// for the kit), so both keep their place in the class tree and differ only in
// how they keep a new password.
#pragma once

#include <cstdint>
#include <string>

#include "components/AbZBrows.h"
#include "components/AbZipper.h"
#include "crypt/AbZipCry.h"
#include "zip/Abziptyp.h"

template <typename TParent>
class TCustomExtractor : public TParent {
public:
    explicit TCustomExtractor(TComponent* AOwner) : TParent(AOwner) {}

    // Settings: stored here and, with an archive open, in the archive.
    TAbExtractOptions GetExtractOptions() const { return FExtractOptions; }
    void SetExtractOptions(TAbExtractOptions Value);
    uint8_t GetPasswordRetries() const { return FPasswordRetries; }
    void SetPasswordRetries(uint8_t Value);

    // The archive's operations of the same names; each raises EAbNoArchive
    // when no archive is open. None fires OnChange.
    void ExtractAt(int32_t Index, const std::string& NewName) {
        this->CheckedArchive().ExtractAt(Index, NewName);
    }
    void ExtractFiles(const std::string& FileMask) {
        this->CheckedArchive().ExtractFiles(FileMask);
    }
    void ExtractFilesEx(const std::string& FileMask, const std::string& ExclusionMask) {
        this->CheckedArchive().ExtractFilesEx(FileMask, ExclusionMask);
    }
    void ExtractTaggedItems() { this->CheckedArchive().ExtractTaggedItems(); }
    void TestTaggedItems() { this->CheckedArchive().TestTaggedItems(); }
    void TestAt(int32_t Index) { this->CheckedArchive().TestAt(Index); }

    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbNeedPasswordEvent OnNeedPassword;

    // Confirm starts true; without a handler existing files are overwritten.
    virtual void DoConfirmOverwrite(std::string& Name, bool& Confirm);
    // Asks the handler, then keeps the new password (each component its way).
    virtual void DoNeedPassword(TObject* Sender, std::string& NewPassword) = 0;

protected:
    // The parent's settings and relays, then the extraction settings, the two
    // relays and the extractor (nothing of these without an archive).
    void InitArchive() override;

private:
    TAbExtractOptions FExtractOptions{eoCreateDirs};
    uint8_t FPasswordRetries = 3;
};

// Instantiated once per parent, in AbExtractor.cpp.
extern template class TCustomExtractor<TAbCustomZipBrowser>;
extern template class TCustomExtractor<TAbCustomZipper>;
