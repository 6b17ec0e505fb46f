/*
 * Opens an existing file read-only and loads it, keeping the password in the component and copying
 * it into each new archive.
 */
#include "components/AbZBrows.h"

#include "platform/SysUtils.h"

void TAbCustomZipBrowser::SetFileName(const std::string& Value) {
    SetFileNameField(Value);
    // The name is stored first, so it stays set even when no file of that name exists.
    SaveAndCloseArchive();
    // An empty name, or one that names no file, leaves no archive open, but OnChange still fires.
    if (!Value.empty() && FileExists(Value)) {
        SetArchive(std::make_unique<TAbZipArchive>(Value, fmOpenRead | fmShareDenyNone));
        InitArchive();
        Archive()->Load();
    }
    DoChange();
}

TAbZipItem* TAbCustomZipBrowser::GetItem(int32_t Index) const {
    return static_cast<TAbZipArchive&>(CheckedArchive()).GetItem(Index);
}

std::string TAbCustomZipBrowser::GetZipfileComment() const {
    return GetZipArchive() != nullptr ? GetZipArchive()->GetZipFileComment() : std::string();
}

void TAbCustomZipBrowser::SetZipfileComment(const std::string&) {}

void TAbCustomZipBrowser::SetPassword(const std::string& Value) {
    FPassword = Value;
    if (GetZipArchive() != nullptr) GetZipArchive()->SetPassword(Value);
}

void TAbCustomZipBrowser::InitArchive() {
    TAbBaseBrowser::InitArchive();
    // Runs after the base setup, so the archive starts with the component's kept password.
    if (GetZipArchive() != nullptr) GetZipArchive()->SetPassword(FPassword);
}
