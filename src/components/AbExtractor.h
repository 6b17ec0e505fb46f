// What the unzipper and the zip kit share: the extraction settings, the
// extraction operations, and the hooks that plug the extraction driver into
// an archive. Each of the two components holds one and forwards to it.
#pragma once

#include <functional>
#include <string>

#include "zip/Abziptyp.h"

class TAbExtractorPart {
public:
    TAbExtractOptions ExtractOptions{eoCreateDirs};
    uint8_t PasswordRetries = 3;

    // Hands the settings, the two relays and the extract and test hooks to an
    // archive (nothing without one).
    void InitArchive(TAbZipArchive* Archive, const TAbConfirmOverwriteEvent& ConfirmOverwrite,
                     const std::function<void(TObject*, std::string&)>& NeedPassword) const;
    void SetExtractOptions(TAbZipArchive* Archive, TAbExtractOptions Value);
    void SetPasswordRetries(TAbZipArchive* Archive, uint8_t Value);
    static void UnzipProc(TObject* Sender, TAbArchiveItem* Item, const std::string& NewName);
    static void TestItemProc(TObject* Sender, TAbArchiveItem* Item);
    static void UnzipToStreamProc(TObject* Sender, TAbArchiveItem* Item, TStream& OutStream);
};

// The extraction operations of a component; each raises EAbNoArchive when no
// archive is open. None fires OnChange.
#define KFX_EXTRACTION_OPERATIONS                                                    \
    void ExtractAt(int32_t Index, const std::string& NewName) {                      \
        CheckedArchive().ExtractAt(Index, NewName);                                  \
    }                                                                                \
    void ExtractFiles(const std::string& FileMask) { CheckedArchive().ExtractFiles(FileMask); } \
    void ExtractFilesEx(const std::string& FileMask, const std::string& ExclusionMask) { \
        CheckedArchive().ExtractFilesEx(FileMask, ExclusionMask);                    \
    }                                                                                \
    void ExtractTaggedItems() { CheckedArchive().ExtractTaggedItems(); }             \
    void TestTaggedItems() { CheckedArchive().TestTaggedItems(); }
