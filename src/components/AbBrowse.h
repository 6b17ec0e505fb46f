// The archive-owning base of the components: holds the name of one archive
// file, owns the archive opened on it, hands it the component's settings and
// relays its events to the component's handlers with the component as sender.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "archive/AbArcTyp.h"
#include "components/AbBase.h"

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TAbBaseBrowser : public TAbBaseComponent {
public:
    explicit TAbBaseBrowser(TComponent* AOwner) : TAbBaseComponent(AOwner) {}
    // Destroys the archive without saving it.
    ~TAbBaseBrowser() override;

    const std::string& GetFileName() const { return FFileName; }
    // Closes the open archive (saving pending changes) and opens the named one.
    virtual void SetFileName(const std::string& Value) = 0;
    const std::string& GetBaseDirectory() const { return FBaseDirectory; }
    // With an archive open the archive normalises and checks the value
    // (EAbNoSuchDirectory); without one it is kept as given.
    void SetBaseDirectory(const std::string& Value);

    int32_t GetCount() const { return FArchive ? FArchive->GetItemCount() : 0; }
    TAbArchiveStatus GetStatus() const { return FArchive ? FArchive->GetStatus() : asInvalid; }
    int32_t FindItem(const TAbArchiveItem* Item) const {
        return FArchive ? FArchive->FindItem(Item) : -1;
    }
    int32_t FindFile(const std::string& FileName) const {
        return FArchive ? FArchive->FindFile(FileName) : -1;
    }
    // These three raise EAbNoArchive when no archive is open.
    void ClearTags();
    void TagItems(const std::string& FileMask);
    void UnTagItems(const std::string& FileMask);
    void OpenArchive(const std::string& FileName) { SetFileName(FileName); }
    // Writes the empty name (which saves and closes), unless none is set.
    void CloseArchive();

    TAbArchiveProgressEvent OnArchiveProgress;
    TAbArchiveItemProgressEvent OnArchiveItemProgress;
    TNotifyEvent OnChange;
    TAbArchiveItemConfirmEvent OnConfirmProcessItem;
    TAbArchiveEvent OnLoad;
    TAbArchiveItemFailureEvent OnProcessItemFailure;

    // Relays: the archive calls them with itself as sender; the handler gets
    // the component. Progress starts with Abort false, confirmation with Confirm true.
    virtual void DoArchiveItemProgress(TObject* Sender, TAbArchiveItem* Item, uint8_t Progress,
                                       bool& Abort);
    virtual void DoArchiveProgress(TObject* Sender, uint8_t Progress, bool& Abort);
    virtual void DoChange();
    virtual void DoConfirmProcessItem(TObject* Sender, TAbArchiveItem* Item,
                                      TAbProcessType ProcessType, bool& Confirm);
    virtual void DoLoad(TObject* Sender);
    virtual void DoProcessItemFailure(TObject* Sender, TAbArchiveItem* Item,
                                      TAbProcessType ProcessType, TAbErrorClass ErrorClass,
                                      int32_t ErrorCode);

protected:
    // Hands the settings and relays to a newly created archive, before it is loaded.
    virtual void InitArchive();
    void Loaded() override;

    TAbArchive* Archive() const { return FArchive.get(); }
    void SetArchive(std::unique_ptr<TAbArchive> Value) { FArchive = std::move(Value); }
    // Saves the open archive, swallowing a failure, and destroys it.
    void SaveAndCloseArchive();
    void SetFileNameField(const std::string& Value) { FFileName = Value; }
    // The open archive, or EAbNoArchive.
    TAbArchive& CheckedArchive() const;

private:
    std::unique_ptr<TAbArchive> FArchive;
    std::string FBaseDirectory;
    std::string FFileName;
};
