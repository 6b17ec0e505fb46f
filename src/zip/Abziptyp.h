// The ZIP format over the archive model: the on-disk records, the ZIP entry,
// and the ZIP archive with its loading and saving. Callers include this
// header; each concept has its own file.
#pragma once

#include "zip/AbZipArchive.h"  // TAbZipArchive: loading, hooks, saving
#include "zip/AbZipItem.h"     // TAbZipItem
#include "zip/AbZipRecords.h"  // local/central headers, end record, data descriptor
#include "zip/AesField.h"      // the AES encryption field 0x9901
#include "zip/ExtraTimes.h"    // UTC times in extra fields
#include "zip/ZipNames.h"      // encodings of stored names
