// The format-neutral archive model: items, the hashed item list, and the
// archive with its deferred changes, events and log. Callers include this
// header; each concept has its own file.
#pragma once

#include "archive/AbArchive.h"       // TAbArchive: operations, events, log
#include "archive/AbArchiveItem.h"   // TAbArchiveItem
#include "archive/AbArchiveList.h"   // TAbArchiveList: order and name index
#include "archive/AbArchiveTypes.h"  // enumerations and event types
