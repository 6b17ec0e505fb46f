// The item compression driver: turns one file or stream into the data of one
// ZIP entry (stored, deflated, or the smaller of the two, optionally
// encrypted) and fills in the entry's header fields, so that the saver writes
// the local header once, complete, in front of the data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "crypt/AbAesCry.h"
#include "crypt/AbZipCry.h"
#include "entries/ProgressFilter.h"
#include "platform/Classes.h"
#include "zip/AbZipArchive.h"
#include "zip/Abziptyp.h"

class TAbZDecoder;

// The compressor of one entry: stores or deflates its input, from the start,
// into its output at the output's position, and with the best-method request
// stores instead when deflating does not make the data smaller. A caller may
// run one on streams of its own, or derive one to watch its progress.
class TAbZipHelper {
public:
    // Cipher, when given, enciphers what is written; none of the three is owned.
    TAbZipHelper(TStream& InStream, TStream& OutStream, TAbZDecoder* Cipher);
    virtual ~TAbZipHelper() = default;
    TAbZipHelper(const TAbZipHelper&) = delete;
    TAbZipHelper& operator=(const TAbZipHelper&) = delete;

    // Afterwards CRC (finished), the sizes, CompressionMethod (0 or 8) and
    // FileType are final. EAbZipUnsupported for a method other than 0, 8 or
    // cmBestMethod; EAbUserAbort when the progress handler aborts.
    void Execute();
    // The two paths of Execute: stored, and deflated at Level (1 to 9).
    void StoreFile();
    void DeflateFile(int Level);
    bool GetFileIsText() const { return FileType == Ascii; }

    // Passes a new percentage on to OnProgress (each value once, a first 0
    // never); an Abort left set fails the entry.
    virtual void DoProgress(uint8_t Progress, bool& Abort);

    uint32_t CRC = 0;
    int64_t UncompressedSize = 0;  // the input's size at construction
    int64_t CompressedSize = 0;    // without an encryption header
    uint8_t CompressionMethod = 8;
    TAbZipDeflationOption DeflationOption = doNormal;
    TAbFileType FileType = Unknown;
    // Threads one large entry is deflated on; 0 takes DeflateThreadCount().
    int DeflateThreads = 0;
    TAbProgressEvent OnProgress;
    // Enciphers what is written instead of the traditional cipher, when set;
    // its authentication code runs over the written bytes. Not owned.
    TAbAesCipher* AesCipher = nullptr;

private:
    void ReportProgress(uint8_t Progress);

    TStream& FIn;
    TStream& FOut;
    TAbZDecoder* FCipher;
    TProgressFilter FProgress;
};

// What compression takes from the archive, copied, so that it can run on
// another thread while the archive goes on.
struct TAbZipSettings {
    std::string BaseDirectory;
    std::string Password;
    TAbZipCipher Cipher = TAbZipCipher::Traditional;  // with a password
    TAbZipSupportedMethod Method = smBestMethod;
    TAbZipDeflationOption Option = doNormal;
    int DeflateThreads = 0;      // as TAbZipHelper's
    bool StoreUtcTimes = false;  // the archive's: entries carry the extended timestamp field
    TAbEntrySources Sources;     // the archive's
    bool operator==(const TAbZipSettings&) const = default;
};
TAbZipSettings ZipSettingsOf(TAbZipArchive& Archive);
// The file a disk name stands for: a relative one is relative to the base directory.
std::string SourcePath(const TAbZipSettings& Settings, const std::string& DiskName);

// The header fields compression decides, apart from the item they go to.
struct TAbZipOutcome {
    bool FromFile = false;  // else attributes 0 and the time of compression
    uint32_t ExternalAttributes = 0;
    uint16_t Time = 0;
    uint16_t Date = 0;
    int64_t UnixTime = 0;  // the same time in seconds since 1970, UTC, exact
    bool StoreUtcTime = false;
    bool StoreAccessTime = true;  // in the local header's timestamp field
    uint32_t CRC = 0;
    int64_t UncompressedSize = 0;
    int64_t CompressedSize = 0;  // with the encryption header (and AES's code)
    uint8_t Method = 8;          // the real method, also under AES
    bool Encrypted = false;
    uint8_t AesStrength = 0;  // AES-encrypted (AE-2) with this strength; 0: not
    bool Text = false;
};

// Compresses the file DiskName into OutStream. Random, when given, opens the
// encryption header; EntryName names the entry in a message.
TAbZipOutcome AbZipFile(const TAbZipSettings& Settings, const std::string& DiskName,
                        TStream& OutStream, const TAbProgressEvent& OnProgress,
                        const TAbHeaderRandom* Random, const std::string& EntryName);
// What compression takes from the source file's own record.
struct TAbSourceInfo {
    int64_t Size = 0;
    uint32_t Attributes = 0;  // external attributes
    uint32_t Date = 0;        // DOS date and time
    int64_t UnixTime = 0;     // the same, seconds since 1970 (UTC)
};
// The record of File, open for DiskName; an OS error when it cannot be read.
TAbSourceInfo SourceInfo(TFileStream& File, const std::string& DiskName);
// The source of one entry, open: a file, or in a tree (TAbEntrySources) a
// symbolic link or a directory, whose data are held here.
struct TAbOpenSource {
    std::unique_ptr<TFileStream> File;  // a file's, read without a lock
    TMemoryStream Data;                 // a link's target; nothing for a directory
    TAbSourceInfo Info;
};
// Opens into Source what DiskName stands for: by its name, or in a tree from the
// tree's top without following a link (a name that has become something else
// than it says, a directory without its final "/" or the other way round, is
// refused). An OS error when it cannot.
void OpenEntrySource(const TAbZipSettings& Settings, const std::string& DiskName,
                     TAbOpenSource& Source);
// AbZipFile for a source already open.
TAbZipOutcome AbZipSource(const TAbZipSettings& Settings, TAbOpenSource& Source, TStream& OutStream,
                          const TAbProgressEvent& OnProgress, const TAbHeaderRandom* Random,
                          const std::string& EntryName);
// Fills in the item's header fields from what compression decided; with
// StoreUtcTime, its extra field is the extended timestamp field of UnixTime
// (the one its save reserved).
void ApplyZipOutcome(const TAbZipOutcome& Outcome, TAbZipItem& Item);

// Compresses the file the item stands for (its DiskName, relative to the
// archive's base directory) into OutStream.
void AbZip(TAbZipArchive& Sender, TAbZipItem& Item, TStream& OutStream);
// The same for data already in a stream, from its start.
void AbZipFromStream(TAbZipArchive& Sender, TAbZipItem& Item, TStream& OutStream,
                     TStream& InStream);
