// The item compression driver: turns one file or stream into the data of one
// ZIP entry (stored, deflated, or the smaller of the two, optionally
// encrypted) and fills in the entry's header fields, so that the saver writes
// the local header once, complete, in front of the data.
#pragma once

#include "platform/Classes.h"
#include "zip/Abziptyp.h"

// Compresses the file the item stands for (its DiskName, relative to the
// archive's base directory) into OutStream.
void AbZip(TAbZipArchive& Sender, TAbZipItem& Item, TStream& OutStream);
// The same for data already in a stream, from its start.
void AbZipFromStream(TAbZipArchive& Sender, TAbZipItem& Item, TStream& OutStream,
                     TStream& InStream);
