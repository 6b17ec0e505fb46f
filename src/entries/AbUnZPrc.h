// The item extraction driver: turns one ZIP entry's stored bytes back into its
// data, into a stream or a file below the archive's base directory, checking
// the version, the password, the CRC-32 and the size.
//
// Sizes and offsets come from the entry's central header and are not
// believed: before a byte is read, the local header must lie inside the
// archive and in no bytes another entry used, and the stored bytes, as
// declared, must end inside the archive (compared, never added, so that no
// size wraps); the data may read on only up to the bytes another entry used,
// and data that decode to another size than declared fail the entry either
// way. A sound entry then claims the bytes it really used; a failed one only
// its local header, so that a header that claims too much fails alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "entries/ExtractTarget.h"
#include "entries/ProgressFilter.h"
#include "platform/Classes.h"
#include "zip/Abziptyp.h"

class TAbAesCipher;
class TAbExtractAhead;
class TExtractDirs;
class TAbZDecoder;
class TOutputStage;
class TPositionalReader;

// The decompressor of one entry: decodes its stored bytes by method into the
// output stream, keeping the CRC-32 of what it wrote and reporting each new
// percentage. A caller may run one on streams of its own, or derive one to
// watch its progress.
class TAbUnzipHelper {
public:
    // InStream stands on the entry's first stored byte; Decoder, when given,
    // deciphers them. None of the three is owned.
    TAbUnzipHelper(TStream& InStream, TStream& DestStream, TAbZDecoder* Decoder);
    virtual ~TAbUnzipHelper();
    TAbUnzipHelper(const TAbUnzipHelper&) = delete;
    TAbUnzipHelper& operator=(const TAbUnzipHelper&) = delete;

    // Returns the CRC-32 of the output. Never writes more than
    // UncompressedSize bytes: more output fails with EAbZipSizeMismatch, and
    // so does less, once the data have ended (its message then says so, with
    // both sizes). Data that need bytes past AvailableSize fail with
    // EAbZipOverlappingEntry.
    uint32_t Execute();
    // After Execute: the stored bytes the decoder used, encryption header
    // included. Deflate data end with their final block; the other methods
    // count what they read.
    int64_t GetBytesUsed() const { return FBytesUsed; }

    // Passes a new percentage on to OnProgress (each value once, a first 0
    // never); an Abort left set fails the entry.
    virtual void DoProgress(uint8_t Progress, bool& Abort);

    int64_t CompressedSize = 0;  // encryption header included; the input's size at construction
    // How many of those bytes the input may give: fewer when the bytes that
    // follow belong to another entry. -1: all of them.
    int64_t AvailableSize = -1;
    int64_t UncompressedSize = 0;
    uint8_t CompressionMethod = 8;
    TAbZipDictionarySize DictionarySize = dsInvalid;
    uint8_t ShannonFanoTreeCount = 0;
    TAbProgressEvent OnProgress;
    // An AES entry's cipher, its salt and verifier read already: the stored
    // bytes are then the encrypted data and the authentication code, which
    // is checked before Execute returns (EAbZipAuthenticationFailed), and
    // also when the data fail to decode, whose failure it then replaces.
    // Not owned.
    TAbAesCipher* AesCipher = nullptr;
    // Output of this size or more is checksummed and written on a second
    // thread of the pool while the data decode (entries/OutputStage.h), when
    // the thread budget has one; the result is the same. The output stream is
    // then written from that thread, never while Execute's caller could use
    // it; DoProgress is still called on the caller's thread.
    int64_t OverlapFrom = 4 << 20;
    // The largest piece the output stream is given at once when the output
    // is overlapped (a file takes larger ones than a bit bucket's ring).
    int32_t MaxWrite = 32768;

private:
    class TEntryInput;

    // Decodes by method; Used: the stored bytes a decoder knows it used, or -1.
    void Decode(TEntryInput& Input, int64_t& Used);
    // Decode, with the output overlapped when it is large.
    void DecodeOverlapped(TEntryInput& Input, int64_t& Used);
    // Reads the rest of the data and the code behind them, and checks it.
    void Authenticate(TEntryInput& Input);

    void uzUnStore(TEntryInput& Input);
    // Returns the compressed bytes up to the end of the final block.
    int64_t uzInflateFile(TEntryInput& Input);
    // Shrink (1), reduce (2 to 5) and implode (6).
    void UnLegacy(TEntryInput& Input);
    // Writes a piece of output: CRC, progress, and the declared size enforced.
    void WriteOut(const uint8_t* Data, int32_t Count);

    TStream& FIn;
    TStream& FOut;
    TAbZDecoder* FDecoder;
    uint32_t FCRC = 0xFFFFFFFF;
    int64_t FOutTotal = 0;
    int64_t FBytesUsed = 0;
    TProgressFilter FProgress;
    std::unique_ptr<TOutputStage> FStage;  // while an overlapped output lasts
};

// What a worker needs of an entry to decode it ahead of its turn, taken from
// its item beforehand: the worker never touches the item.
struct TAbEntryLayout {
    int64_t Offset = 0;
    int64_t CompressedSize = 0;
    int64_t UncompressedSize = 0;
    uint32_t CRC32 = 0;
    uint8_t CompressionMethod = 0;
    TAbZipDictionarySize DictionarySize = dsInvalid;
    uint8_t ShannonFanoTreeCount = 0;
    // The local header's likely size: its central twin's name and extra field.
    int32_t HeaderSize = 0;
};

// An entry decoded ahead of its turn: its local header as read, where its
// data begin, the stored bytes its decoder used, its data (their CRC-32
// checked), and the percentages its decoding reported, to be passed on when
// its turn comes.
struct TAbDecodedEntry {
    TAbZipLocalFileHeader Header;
    int64_t ArchiveSize = 0;
    int64_t DataStart = 0;
    int64_t BytesUsed = 0;
    std::vector<uint8_t> Data;
    TProgressRecord Progress;
    // The data written ahead into a scratch file beside the target, when a
    // worker could. An unnamed one (its turn always takes it) took the data
    // straight from the decoder: Data are then empty and DataInFile is set.
    // For a named one Data stay, for a turn that finds it elsewhere.
    std::unique_ptr<TAheadFile> File;
    bool DataInFile = false;
};

// The layout of an entry a worker may decode ahead: unencrypted, with no
// feature this extractor lacks, its sizes and offset known, and fewer than
// MaxSize bytes of data. False for any other.
bool AbAheadLayout(const TAbZipItem& Item, int64_t MaxSize, TAbEntryLayout& Layout);
// Reads the entry at Layout from Reader, the archive of ArchiveSize bytes,
// in one piece, and decodes it into Out, without a claim on its bytes (its
// turn judges them); its data go to Output when given, else to Out.Data.
// True when it decoded soundly to the size and CRC-32 it declares; false on
// any failure, which its turn then finds again.
bool AbDecodeAhead(const TPositionalReader& Reader, int64_t ArchiveSize,
                   const TAbEntryLayout& Layout, TAbDecodedEntry& Out, TStream* Output = nullptr);

// What the entry needs that this extractor lacks ("strong encryption",
// "patch data", ...), or "" when nothing. Methods are not judged here: an
// unknown one fails only once the password, if any, has been checked.
std::string UnsupportedFeature(const TAbZipItem& Item);

// Decompresses the entry into OutStream (EAbBadStream when there is none).
// EAbZipVersion when it needs a feature UnsupportedFeature names,
// EAbZipInvalid when its Zip64 field could not give its sizes or offset,
// EAbReadError when its bytes, as declared, pass the end of the archive,
// EAbZipOverlappingEntry when they are another entry's, EAbZipSizeMismatch
// when its data decode to another size than it declares.
void AbUnzipToStream(TAbZipArchive& Sender, TAbZipItem& Item, TStream* OutStream);
// Extracts the entry into the file NewName below the archive's base
// directory. Ahead, when given, may hold the entry decoded already: taken
// once the target is prepared, it gives what decoding the entry then would.
// Dirs, when given, are the directories the extraction's entries share.
void AbUnzip(TAbZipArchive& Sender, TAbZipItem& Item, const std::string& NewName,
             TAbExtractAhead* Ahead = nullptr, TExtractDirs* Dirs = nullptr);
// Compares the entry's local header with its central entry, then decompresses
// it without keeping the data.
void AbTestZipItem(TAbZipArchive& Sender, TAbZipItem& Item, TAbExtractAhead* Ahead = nullptr);
