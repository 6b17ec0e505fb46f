/*
 * Keeps the extraction settings in the component and copies them into any open archive. When an
 * archive is created, InitArchive wires both relays and the shared entry codec into it after the
 * parent's setup.
 */
#include "components/AbExtractor.h"

template <typename TParent>
void TCustomExtractor<TParent>::SetExtractOptions(TAbExtractOptions Value) {
    FExtractOptions = Value;
    // With no archive open, the value waits in the field until InitArchive applies it.
    if (TAbZipArchive* archive = this->GetZipArchive()) archive->SetExtractOptions(Value);
}

template <typename TParent>
void TCustomExtractor<TParent>::SetPasswordRetries(uint8_t Value) {
    FPasswordRetries = Value;
    if (TAbZipArchive* archive = this->GetZipArchive()) archive->SetPasswordRetries(Value);
}

template <typename TParent>
void TCustomExtractor<TParent>::DoConfirmOverwrite(std::string& Name, bool& Confirm) {
    Confirm = true;
    if (OnConfirmOverwrite) OnConfirmOverwrite(Name, Confirm);
}

template <typename TParent>
void TCustomExtractor<TParent>::InitArchive() {
    // The parent runs first, so the browser relays and password are set before the extraction
    // settings.
    TParent::InitArchive();
    TAbZipArchive* archive = this->GetZipArchive();
    if (archive == nullptr) return;
    archive->SetExtractOptions(FExtractOptions);
    archive->SetPasswordRetries(FPasswordRetries);
    // Bound through the virtual calls, so a subclass's relays are the ones called.
    archive->OnConfirmOverwrite = [this](std::string& Name, bool& Confirm) {
        DoConfirmOverwrite(Name, Confirm);
    };
    archive->OnNeedPassword = [this](TObject* Sender, std::string& NewPassword) {
        DoNeedPassword(Sender, NewPassword);
    };
    // The codec is shared, so the component and its archive use the same per-entry worker.
    archive->SetEntryExtractor(this->EntryCodec());
}

template class TCustomExtractor<TAbCustomZipBrowser>;
template class TCustomExtractor<TAbCustomZipper>;
