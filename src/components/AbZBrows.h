// The ZIP browser: opens an existing archive read-only and lists it.
#pragma once

#include <memory>

#include "components/AbBrowse.h"
#include "entries/AbZipCodec.h"
#include "zip/Abziptyp.h"

class TAbCustomZipBrowser : public TAbBaseBrowser {
public:
    explicit TAbCustomZipBrowser(TComponent* AOwner) : TAbBaseBrowser(AOwner) {}

    // Closes the open archive, dropping its pending changes (a file opened
    // read-only is never written), then opens an existing file read-only and
    // loads it; a name that names no file leaves no archive open. Fires
    // OnChange unless opening failed.
    void SetFileName(const std::string& Value) override;

    // The item at Index of the open archive; EAbNoArchive without one,
    // EListError outside 0 to Count - 1.
    TAbZipItem* GetItem(int32_t Index) const;
    TAbZipArchive* GetZipArchive() const { return static_cast<TAbZipArchive*>(Archive()); }
    std::string GetZipfileComment() const;
    // Does nothing here; the zipper writes the comment.
    virtual void SetZipfileComment(const std::string& Value);
    const std::string& GetPassword() const { return FPassword; }
    void SetPassword(const std::string& Value);

protected:
    void InitArchive() override;
    // Changes the component's password only, not the open archive's.
    void SetPasswordField(const std::string& Value) { FPassword = Value; }
    // The per-entry workers the zipper and the extractors hand to their
    // archives: one object, so that the kit's archive compresses and
    // extracts with the same one, and a plan made for compressing ahead
    // lives as long as the component.
    const std::shared_ptr<TAbZipCodec>& EntryCodec() const { return FCodec; }

private:
    std::string FPassword;
    std::shared_ptr<TAbZipCodec> FCodec = std::make_shared<TAbZipCodec>();
};

class TAbZipBrowser final : public TAbCustomZipBrowser {
public:
    using TAbCustomZipBrowser::TAbCustomZipBrowser;
};
