// The zipper: a browser that opens its archive for writing (creating the file
// when it does not exist), carries the settings of adding and compressing,
// and hands the compression driver to the archive as its compressor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "components/AbZBrows.h"

class TAbCustomZipper : public TAbCustomZipBrowser {
public:
    explicit TAbCustomZipper(TComponent* AOwner);
    ~TAbCustomZipper() override;

    // Closes the open archive (saving pending changes), then opens an existing
    // file for update, or creates the file at once with length zero.
    void SetFileName(const std::string& Value) override;
    // EAbNoArchive when no archive is open; the comment is written by the next save.
    void SetZipfileComment(const std::string& Value) override;

    // Settings: stored here and, with an archive open, in the archive.
    bool GetAutoSave() const { return FAutoSave; }
    void SetAutoSave(bool Value);
    TAbZipSupportedMethod GetCompressionMethodToUse() const { return FCompressionMethodToUse; }
    void SetCompressionMethodToUse(TAbZipSupportedMethod Value);
    TAbZipDeflationOption GetDeflationOption() const { return FDeflationOption; }
    void SetDeflationOption(TAbZipDeflationOption Value);
    bool GetDOSMode() const { return FDOSMode; }
    void SetDOSMode(bool Value);
    TAbStoreOptions GetStoreOptions() const { return FStoreOptions; }
    void SetStoreOptions(TAbStoreOptions Value);
    // Whether new entries carry their UTC time in the extended timestamp
    // field (0x5455) beside the DOS time, so that peers restore it exactly in
    // any time zone. Off by default: the archive's bytes are then those
    // written without the field.
    bool GetStoreUtcTimes() const { return FStoreUtcTimes; }
    void SetStoreUtcTimes(bool Value);
    // The cipher new entries get when a password is set: the traditional
    // one by default (weak: kept for the peers that read nothing else), or
    // WinZip's AES-256 (AE-2), which 7-Zip, bsdtar and WinZip read.
    TAbZipCipher GetCipher() const { return FCipher; }
    void SetCipher(TAbZipCipher Value);

    // The archive's operations of the same names; each raises EAbNoArchive
    // when no archive is open and fires OnChange when it returns.
    void AddFiles(const std::string& FileMask, uint32_t SearchAttr);
    void AddFilesEx(const std::string& FileMask, const std::string& ExclusionMask,
                    uint32_t SearchAttr);
    // One file a search found, by its exact name (never read as a mask).
    void AddFoundFile(const std::string& Name);
    void DeleteAt(int32_t Index);
    void DeleteFiles(const std::string& FileMask);
    void DeleteFilesEx(const std::string& FileMask, const std::string& ExclusionMask);
    void DeleteTaggedItems();
    void FreshenFiles(const std::string& FileMask);
    void FreshenFilesEx(const std::string& FileMask, const std::string& ExclusionMask);
    void FreshenTaggedItems();
    void Move(TAbArchiveItem* Item, const std::string& NewStoredPath);
    void Replace(TAbArchiveItem* Item);
    // Saves the open archive; does nothing without one.
    void Save();
    // The files the next adds will take, in the order they will be added,
    // named as AddFiles is given them: worker threads (CompressAheadWorkers)
    // compress them ahead of the archive, which gets exactly the bytes it
    // would get without. Settings changed afterwards make the archive compress
    // as it goes; a new plan replaces the last; closing the archive drops it.
    // EAbNoArchive when no archive is open.
    void CompressAhead(std::vector<std::string> FileNames);
    // Entries of the current plan the archive took from the workers' memory.
    size_t GetEntriesTakenAhead() const;

    TAbArchiveConfirmEvent OnConfirmSave;
    TAbArchiveEvent OnSave;

    virtual void DoConfirmSave(TObject* Sender, bool& Confirm);
    virtual void DoSave(TObject* Sender);

protected:
    void InitArchive() override;

private:
    // Runs an operation of the open archive, then fires OnChange.
    template <typename F>
    void Modify(F&& Operation);

    bool FAutoSave = false;
    TAbZipSupportedMethod FCompressionMethodToUse = smBestMethod;
    TAbZipDeflationOption FDeflationOption = doNormal;
    bool FDOSMode = false;
    TAbStoreOptions FStoreOptions{soStripDrive, soRemoveDots};
    bool FStoreUtcTimes = false;
    TAbZipCipher FCipher = TAbZipCipher::Traditional;
};

class TAbZipper final : public TAbCustomZipper {
public:
    using TAbCustomZipper::TAbCustomZipper;
};
