// The archive's event dispatchers and its log.
#include "archive/AbArchive.h"
#include "errors/AbSrMgr.h"
#include "platform/SysUtils.h"

// ---------------------------------------------------------------- archive: events and log

void TAbArchive::DoProcessItemFailure(TAbArchiveItem* Item, TAbProcessType ProcessType,
                                      TAbErrorClass ErrorClass, int32_t ErrorCode) {
    if (OnProcessItemFailure) OnProcessItemFailure(this, Item, ProcessType, ErrorClass, ErrorCode);
}

void TAbArchive::DoArchiveProgress(uint8_t Progress, bool& Abort) {
    // Reset before the handler, so a handler that leaves the flag alone lets the work go on,
    // whatever the caller passed in.
    Abort = false;
    if (OnArchiveProgress) OnArchiveProgress(this, Progress, Abort);
}

void TAbArchive::DoArchiveItemProgress(TAbArchiveItem* Item, uint8_t Progress, bool& Abort) {
    Abort = false;
    if (OnArchiveItemProgress) OnArchiveItemProgress(this, Item, Progress, Abort);
}

void TAbArchive::DoConfirmProcessItem(TAbArchiveItem* Item, TAbProcessType ProcessType,
                                      bool& Confirm) {
    // With no handler every item goes ahead. Only a confirmed item is logged, and its process type
    // is cast straight to a log type, so that cast relies on the two enumerations lining up.
    Confirm = true;
    if (OnConfirmProcessItem) OnConfirmProcessItem(this, Item, ProcessType, Confirm);
    if (Confirm && FLogEnabled) {
        MakeLogEntry(Item->GetFileName(), static_cast<TAbLogType>(ProcessType));
    }
}

bool TAbArchive::ConfirmItem(TAbArchiveItem* Item, TAbProcessType ProcessType) {
    bool confirm = true;
    DoConfirmProcessItem(Item, ProcessType, confirm);
    return confirm;
}

void TAbArchive::DoConfirmSave(bool& Confirm) {
    Confirm = true;
    if (OnConfirmSave) OnConfirmSave(this, Confirm);
}

void TAbArchive::DoLoad() {
    if (OnLoad) OnLoad(this);
}

void TAbArchive::DoProgress(uint8_t Progress, bool& Abort) {
    Abort = false;
    // Forwards to item progress for the active item, which may be null before any operation has
    // set it.
    DoArchiveItemProgress(FActiveItem, Progress, Abort);
}

void TAbArchive::DoSave() {
    if (OnSave) OnSave(this);
}

void TAbArchive::MakeLogEntry(const std::string& FileName, TAbLogType LogType) {
    // The limit counts the CR LF, so the text is cut to 253 bytes.
    constexpr size_t kMaxLine = 255;
    // With no sink nothing is written, even when logging is on.
    if (!FLogSink) return;
    const TDateTime now = Now();
    // The string id is kLogAdd offset by the log type, so the log types index consecutive resource
    // strings.
    std::string line = FileName + AbStrRes().GetString(kLogAdd + static_cast<int32_t>(LogType)) +
                       DateToStr(now) + " " + TimeToStr(now);
    if (line.size() > kMaxLine - 2) line.resize(kMaxLine - 2);
    line += "\r\n";
    FLogSink->WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
}
