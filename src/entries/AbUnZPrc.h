// The item extraction driver: turns one ZIP entry's stored bytes back into its
// data, into a stream or a file below the archive's base directory, checking
// the version, the password and the CRC-32.
#pragma once

#include <cstdint>
#include <string>

#include "entries/ProgressFilter.h"
#include "platform/Classes.h"
#include "zip/Abziptyp.h"

class TAbZDecoder;

// The decompressor of one entry: decodes its stored bytes by method into the
// output stream, keeping the CRC-32 of what it wrote and reporting each new
// percentage. A caller may run one on streams of its own, or derive one to
// watch its progress.
class TAbUnzipHelper {
public:
    // InStream stands on the entry's first stored byte; Decoder, when given,
    // deciphers them. None of the three is owned.
    TAbUnzipHelper(TStream& InStream, TStream& DestStream, TAbZDecoder* Decoder);
    virtual ~TAbUnzipHelper() = default;
    TAbUnzipHelper(const TAbUnzipHelper&) = delete;
    TAbUnzipHelper& operator=(const TAbUnzipHelper&) = delete;

    // Returns the CRC-32 of the output. Never writes more than
    // UncompressedSize bytes: more output fails with EAbZipSizeMismatch.
    uint32_t Execute();

    // Passes a new percentage on to OnProgress (each value once, a first 0
    // never); an Abort left set fails the entry.
    virtual void DoProgress(uint8_t Progress, bool& Abort);

    int64_t CompressedSize = 0;  // encryption header included; the input's size at construction
    int64_t UncompressedSize = 0;
    uint8_t CompressionMethod = 8;
    TAbZipDictionarySize DictionarySize = dsInvalid;
    uint8_t ShannonFanoTreeCount = 0;
    TAbProgressEvent OnProgress;

private:
    class TEntryInput;

    void uzUnStore(TEntryInput& Input);
    void uzInflateFile(TEntryInput& Input);
    // Shrink (1), reduce (2 to 5) and implode (6).
    void UnLegacy(TEntryInput& Input);
    // Writes a piece of output: CRC, progress, and the declared size enforced.
    void WriteOut(const uint8_t* Data, int32_t Count);

    TStream& FIn;
    TStream& FOut;
    TAbZDecoder* FDecoder;
    uint32_t FCRC = 0xFFFFFFFF;
    int64_t FOutTotal = 0;
    TProgressFilter FProgress;
};

// Decompresses the entry into OutStream (EAbBadStream when there is none).
void AbUnzipToStream(TAbZipArchive& Sender, TAbZipItem& Item, TStream* OutStream);
// Extracts the entry into the file NewName below the archive's base directory.
void AbUnzip(TAbZipArchive& Sender, TAbZipItem& Item, const std::string& NewName);
// Compares the entry's local header with its central entry, then decompresses
// it without keeping the data.
void AbTestZipItem(TAbZipArchive& Sender, TAbZipItem& Item);
