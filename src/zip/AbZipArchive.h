// The ZIP archive: loading an existing archive, the names of new entries,
// the per-entry workers it calls, and saving.
//
// Loading reads only the tail of the stream and the central directory; entry
// data is touched by the per-entry workers: the entry codecs the components
// hand in (AbZipEntryCodec.h), or hooks a caller sets instead.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "archive/AbArcTyp.h"
#include "util/AbZipTypes.h"
#include "zip/AbZipEntryCodec.h"
#include "zip/AbZipItem.h"
#include "zip/AbZipRecords.h"

struct TSavedDirectory;

// ---------------------------------------------------------------- archive

// Extracting one entry into a caller's stream.
using TArchiveItemExtractToStreamEvent =
    std::function<void(TObject* Sender, TAbArchiveItem* Item, TStream& OutStream)>;

// The cipher of newly encrypted entries.
enum class TAbZipCipher : uint8_t { Traditional, Aes256 };

// How new entries are taken from the disk.
struct TAbEntrySources {
    // A tree below this directory (empty: none): the items' disk names below
    // it are reached from it without following a symbolic link on the way; a
    // link is stored as a link (its target as the data, the Unix link mode)
    // and a directory ("name/") as an entry of its own.
    std::string TreeTop = {};
    // The same entry for the same tree on any machine: permission bits
    // normalised (0755 for directories and for files with an execute bit,
    // else 0644), the DOS date and time in UTC, no access time.
    bool Reproducible = false;
    // Times later than this (seconds since 1970, UTC) are stored as it.
    std::optional<int64_t> LatestTime = {};
    bool operator==(const TAbEntrySources&) const = default;
};

class TAbZipArchive : public TAbArchive {
public:
    // Opens the file; new entries default to smBestMethod and doNormal, and
    // stored names never carry a leading "/" (soStripDrive).
    TAbZipArchive(const std::string& FileName, uint16_t Mode);
    // Works on a stream that stays the caller's; settings start at their zero
    // values (smStored, doInvalid, no store options).
    TAbZipArchive(TStream* Stream, const std::string& ArchiveName);
    ~TAbZipArchive() override;

    // Stream position of the end record's signature, found by a backward
    // search as far as the longest archive comment reaches (65,557 bytes);
    // -1 when there is none. The
    // stream is left on the signature.
    int64_t FindCDTail();

    // Records that Item uses [Start, End) of the archive: its local header,
    // before its data are read, and once it has been extracted or tested
    // soundly, its header with the stored bytes its decoder really used.
    // EAbZipOverlappingEntry when they meet bytes another entry uses: entries
    // that share their data make a tiny archive unpack to gigabytes. Claims
    // are judged by the bytes really used, never by declared sizes, so that
    // an entry whose header claims too much fails alone instead of taking
    // the entries behind it along. An entry may be handled any number of
    // times: a claim from the same start by the same item grows its range.
    void ClaimEntryBytes(const TAbZipItem& Item, int64_t Start, int64_t End);
    // How many bytes from Position on Item may read before it meets bytes
    // another entry uses: 0 when Position lies in them, INT64_MAX - Position
    // when no claim follows.
    int64_t UnclaimedFrom(const TAbZipItem& Item, int64_t Position) const;

    // The archive comment up to its first zero byte.
    std::string GetZipFileComment() const;
    // Marks the archive modified only when the new comment is not empty.
    void SetZipFileComment(const std::string& Value);

    // The item at Index as a ZIP item (nullptr for an item of another kind);
    // EListError when out of range.
    TAbZipItem* GetItem(int32_t Index) const;
    void PutItem(int32_t Index, std::unique_ptr<TAbZipItem> Item);

    // Stored (presentation) form of a file specification: relative, no
    // leading "/", shaped by the store options.
    std::string FixName(const std::string& FileSpec) override;

    TAbZipSupportedMethod GetCompressionMethodToUse() const { return FCompressionMethodToUse; }
    void SetCompressionMethodToUse(TAbZipSupportedMethod Value) { FCompressionMethodToUse = Value; }
    TAbZipDeflationOption GetDeflationOption() const { return FDeflationOption; }
    void SetDeflationOption(TAbZipDeflationOption Value) { FDeflationOption = Value; }
    uint16_t GetLoadedDisk() const { return FLoadedDisk; }
    const TAbZipDirectoryFileFooter& GetEndRecord() const { return FEndRecord; }
    TAbZipDirectoryFileFooter& GetEndRecord() { return FEndRecord; }
    // How many entries the end record counts beyond those the central
    // directory holds (0 when they agree). The entries that are there load
    // and extract; the caller tells the user that the archive is damaged.
    int32_t GetMissingEntries() const { return FMissingEntries; }
    // After a load that failed on a damaged record: which record, and where
    // ("central directory header at offset 1234"); empty otherwise.
    const std::string& GetDamagedRecord() const { return FDamagedRecord; }
    // The file begins with "MZ": an executable stub precedes the entries.
    bool GetHasStub() const { return FHasStub; }
    // Length of that stub: the lowest entry offset, or where the central
    // directory starts when there are no entries; 0 without a stub.
    int64_t GetStubLength() const { return FStubLength; }
    const std::string& GetPassword() const { return FPassword; }
    void SetPassword(const std::string& Value) { FPassword = Value; }
    uint8_t GetPasswordRetries() const { return FPasswordRetries; }
    void SetPasswordRetries(uint8_t Value) { FPasswordRetries = Value; }
    // The cipher of the entries a save compresses afresh while a password is
    // set: the traditional one (the default, as it has always been: weak,
    // broken in minutes from a few known bytes) or WinZip's AES-256 (AE-2).
    TAbZipCipher GetCipher() const { return FCipher; }
    void SetCipher(TAbZipCipher Value) { FCipher = Value; }
    // Whether fresh entries are AES-encrypted: a password and that cipher.
    bool GetEncryptsAes() const { return !FPassword.empty() && FCipher == TAbZipCipher::Aes256; }
    // Whether a save whose only changes are new entries at the end appends
    // them instead of rewriting the archive (on by default; tests compare the
    // two ways).
    void SetAppendSaves(bool Value) { FAppendSaves = Value; }
    // Whether saves write every entry they write, and the end of the archive,
    // in the Zip64 form, however small (off by default: Zip64 records are
    // written only where a classic field cannot hold a value). Entries an
    // append leaves in place keep their form.
    bool GetForceZip64() const { return FForceZip64; }
    void SetForceZip64(bool Value) { FForceZip64 = Value; }
    // Whether entries a save compresses afresh carry the extended timestamp
    // field (0x5455, ExtraTimes.h), so that peers restore their time to the
    // second in any zone (off by default: the headers are then exactly as
    // without it). The compressor sets its time from the source file; an
    // insert hook's entry holds the item's DOS time.
    bool GetStoreUtcTimes() const { return FStoreUtcTimes; }
    void SetStoreUtcTimes(bool Value) { FStoreUtcTimes = Value; }
    // How the compressor takes entries from the disk (TAbEntrySources; by
    // default as ever: files by their names, links followed).
    const TAbEntrySources& GetEntrySources() const { return FEntrySources; }
    void SetEntrySources(TAbEntrySources Value) { FEntrySources = std::move(Value); }

    // A deferred directory (off by default). While it is on, a save that
    // appends writes only the new entries, at the end of the entries, and no
    // central directory or end record: the file is then not a valid ZIP
    // archive until CompleteDirectory, a later save with the directory not
    // deferred, or a save that rewrites the archive writes the directory,
    // once, for every entry. This is for a writer that adds thousands of
    // files one save at a time and only needs a valid archive at the end:
    // the bytes written stay linear in the entries instead of carrying the
    // whole directory again after every file. A save that cannot append
    // (another change is pending, or the archive is not a file it owns)
    // writes a complete archive, deferred or not. Turning deferral off does
    // not write an owed directory by itself. Closing or destroying the
    // archive does not write it either: a caller that builds under a scratch
    // name and gives up deletes the file, and one that keeps it calls
    // CompleteDirectory first.
    void SetDirectoryDeferred(bool Value) { FDirectoryDeferred = Value; }
    bool GetDirectoryDeferred() const { return FDirectoryDeferred; }
    // Writes the directory and end record owed by deferred saves, behind the
    // entries, serializing every item once; does nothing when none is owed.
    // Changes still pending are saved first, in the same save as the
    // directory. On failure (a full disk) the file is cut back to its
    // entries and the directory stays owed, so that a retry can complete it.
    void CompleteDirectory();

    // The per-entry workers. The components hand in the codecs: the zipper
    // its compressor, the unzipper and the kit their extractor (one object
    // may be both). A hook a caller sets is called instead of the codec, each
    // call with the archive as Sender: the insert hook fills the item's
    // header fields and writes the entry's data into an empty stream of its
    // own, at position 0, that the save then copies; the codec writes the
    // data into the saved archive itself.
    void SetEntryCompressor(std::shared_ptr<TAbZipEntryCodec> Codec) {
        FCompressor = std::move(Codec);
    }
    void SetEntryExtractor(std::shared_ptr<TAbZipEntryCodec> Codec) {
        FExtractor = std::move(Codec);
    }
    TAbArchiveItemExtractEvent ExtractHelper;
    TArchiveItemExtractToStreamEvent ExtractToStreamHelper;
    TAbArchiveItemTestEvent TestHelper;
    TAbArchiveItemInsertEvent InsertHelper;
    // Asks for a password (the cipher's TAbNeedPasswordEvent).
    std::function<void(TObject* Sender, std::string& NewPassword)> OnNeedPassword;

    // Call the hook, else the codec; EAbZipNoExtraction (extract, test) or
    // EAbZipNoInsertion (insert) when neither is set.
    void DoExtractHelper(int32_t Index, const std::string& NewName);
    void DoExtractToStreamHelper(int32_t Index, TStream& OutStream);
    void DoTestHelper(int32_t Index);
    void DoInsertHelper(int32_t Index, TStream& OutStream);

    // Hands the run to the extractor, unless a hook does the work or the
    // archive has changes a save would make first.
    void BeginItemRun(const std::vector<int32_t>& Indices) override;
    void EndItemRun() override;

protected:
    std::unique_ptr<TAbArchiveItem> CreateItem(const std::string& FileSpec) override;
    void ExtractItemAt(int32_t Index, const std::string& NewName) override;
    void ExtractItemToStreamAt(int32_t Index, TStream& OutStream) override;
    void LoadArchive() override;
    void SaveArchive() override;
    void TestItemAt(int32_t Index) override;
    void RenameItem(TAbArchiveItem* Item, const std::string& NewName) override;

private:
    // The extractor; EAbZipNoExtraction when none was handed in.
    TAbZipEntryCodec& Extractor() const;
    // Saving (AbZipSave.cpp, one entry in AbZipSaveEntry.cpp). Where a save
    // keeps what it must spill: the scratch directory, else the system's.
    std::string SwapDirectory() const;
    void WriteEntry(int32_t Index, TStream& Out, bool Copy);
    // Writes a fresh entry through the compressor behind a provisional
    // local header; false when the entry turned out to need the Zip64 form
    // that the provisional header had no room for.
    bool InsertEntry(int32_t Index, TStream& Out, int64_t Offset);
    void WriteCentralDirectory(TStream& Out, int64_t Space, int64_t Held, TSavedDirectory& Written);
    bool CanAppend(int32_t& FirstNew, int64_t& Position, int64_t& FileSize);
    bool CacheDescribesFile(int64_t FileSize) const;
    void SaveByAppending(int32_t FirstNew, int64_t Position, int64_t OldSize, int64_t Space,
                         TSavedDirectory& Written);
    void SaveByRewriting(int64_t Space, TSavedDirectory& Written);
    // The size the source of a new entry has now, when it is a file; -1
    // when unknown.
    int64_t SourceSizeHint(const TAbZipItem& Item);

    // Whether the whole stream is one end record of an empty archive.
    bool IsEmptyEndRecordOnly();
    // Where the central directory ends: the end record, or a Zip64 end
    // record with its locator right in front of it.
    // Zip64 is the Zip64 end record when there is one.
    int64_t DirectoryEnd(int64_t Tail, TAbZip64EndRecord* Zip64);
    // Where the central directory really starts; Delta is what the entries'
    // offsets lack when the archive sits behind bytes it does not count.
    int64_t LocateCentralDirectory(int64_t Tail, int64_t& Delta);
    // Whether a directory at Start holds a first header whose entry, moved by
    // Delta, begins with a local header.
    bool FirstLocalHeaderFits(int64_t Start, int64_t Delta);
    // Returns the number of headers read.
    int64_t ReadCentralDirectory(int64_t Start, int64_t Tail, int64_t Delta);
    uint32_t SignatureAt(int64_t Position);

    TAbZipSupportedMethod FCompressionMethodToUse = smStored;
    uint16_t FLoadedDisk = 0;
    TAbZipDeflationOption FDeflationOption = doInvalid;
    TAbZipDirectoryFileFooter FEndRecord;
    bool FHasStub = false;
    std::string FPassword;
    uint8_t FPasswordRetries = 3;
    TAbZipCipher FCipher = TAbZipCipher::Traditional;
    int64_t FStubLength = 0;
    int32_t FMissingEntries = 0;
    std::string FDamagedRecord;
    bool FAppendSaves = true;
    bool FForceZip64 = false;
    bool FStoreUtcTimes = false;
    TAbEntrySources FEntrySources;
    bool FDirectoryDeferred = false;
    // The file holds entries only, up to FSavedDirectory->Position: its
    // directory and end record are still to be written.
    bool FDirectoryOwed = false;
    // Set while a load is under way and left set when it fails: the items
    // then describe only part of the file, and a save would drop the rest.
    bool FLoadIncomplete = false;
    // The bytes each entry used when it was extracted or tested since the
    // archive was loaded or saved, by start: end and entry. The ranges never
    // meet.
    struct TClaim {
        int64_t End;
        const TAbZipItem* Item;
    };
    std::map<int64_t, TClaim> FClaims;

    std::shared_ptr<TAbZipEntryCodec> FCompressor;
    std::shared_ptr<TAbZipEntryCodec> FExtractor;

    // What the last save left on disk behind the entries (SavedDirectory.h);
    // always present.
    std::unique_ptr<TSavedDirectory> FSavedDirectory;
};
