// The enumerations and event types the archive model shares with the
// formats and components built on it. Confirmation flags are true and abort
// flags false when a handler receives them; what the handler leaves in them
// is its answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "errors/AbExcept.h"
#include "platform/Classes.h"

enum TAbArchiveAction : uint8_t { aaFailed, aaNone, aaAdd, aaDelete, aaFreshen, aaMove, aaReplace };
enum TAbArchiveStatus : uint8_t { asInvalid, asIdle, asBusy };
enum TAbProcessType : uint8_t { ptAdd, ptDelete, ptExtract, ptFreshen, ptMove, ptReplace };
enum TAbLogType : uint8_t { ltAdd, ltDelete, ltExtract, ltFreshen, ltMove, ltReplace, ltStart };

class TAbArchiveItem;

// Event types.
using TAbArchiveEvent = std::function<void(TObject* Sender)>;
using TAbArchiveConfirmEvent = std::function<void(TObject* Sender, bool& Confirm)>;
using TAbArchiveProgressEvent = std::function<void(TObject* Sender, uint8_t Progress, bool& Abort)>;
using TAbArchiveItemEvent = std::function<void(TObject* Sender, TAbArchiveItem* Item)>;
using TAbArchiveItemConfirmEvent = std::function<void(TObject* Sender, TAbArchiveItem* Item,
                                                      TAbProcessType ProcessType, bool& Confirm)>;
using TAbArchiveItemFailureEvent =
    std::function<void(TObject* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType,
                       TAbErrorClass ErrorClass, int32_t ErrorCode)>;
using TAbArchiveItemProgressEvent =
    std::function<void(TObject* Sender, TAbArchiveItem* Item, uint8_t Progress, bool& Abort)>;
using TAbArchiveItemExtractEvent =
    std::function<void(TObject* Sender, TAbArchiveItem* Item, const std::string& NewName)>;
using TAbArchiveItemTestEvent = std::function<void(TObject* Sender, TAbArchiveItem* Item)>;
using TAbArchiveItemInsertEvent =
    std::function<void(TObject* Sender, TAbArchiveItem* Item, TStream& OutStream)>;
using TAbConfirmOverwriteEvent = std::function<void(std::string& Name, bool& Confirm)>;
using TAbProgressEvent = std::function<void(uint8_t Progress, bool& Abort)>;
