// The item extraction driver: turns one ZIP entry's stored bytes back into its
// data, into a stream or a file below the archive's base directory, checking
// the version, the password and the CRC-32.
#pragma once

#include <string>

#include "platform/Classes.h"
#include "zip/Abziptyp.h"

// Decompresses the entry into OutStream (EAbBadStream when there is none).
void AbUnzipToStream(TAbZipArchive& Sender, TAbZipItem& Item, TStream* OutStream);
// Extracts the entry into the file NewName below the archive's base directory.
void AbUnzip(TAbZipArchive& Sender, TAbZipItem& Item, const std::string& NewName);
// Compares the entry's local header with its central entry, then decompresses
// it without keeping the data.
void AbTestZipItem(TAbZipArchive& Sender, TAbZipItem& Item);
