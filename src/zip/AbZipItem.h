// The ZIP entry: an archive item whose metadata lives in the central header
// it owns.
//
// Names. An entry has three: the stored bytes of the central header; the
// presentation name (UTF-8), which is what GetFileName answers and what the
// item list indexes; and DiskName, the path on disk (see ZipNames.h for how
// stored bytes are read).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/AbArcTyp.h"
#include "zip/AbZipRecords.h"
#include "zip/ZipNames.h"

// ---------------------------------------------------------------- item

// A ZIP entry: an archive item whose metadata lives in the central header it
// owns. Getters and setters of the item work on that header.
class TAbZipItem : public TAbArchiveItem {
public:
    TAbZipItem();
    ~TAbZipItem() override;

    int64_t GetCompressedSize() const override { return FCentralHeader.GetCompressedSize(); }
    uint32_t GetCRC32() const override { return FCentralHeader.GetCRC32(); }
    uint32_t GetExternalFileAttributes() const override {
        return FCentralHeader.GetExternalFileAttributes();
    }
    // The presentation name (UTF-8); empty when the header has no name.
    const std::string& GetFileName() const override { return GetPresentationName(); }
    // Bit 0 of the flag; SetIsEncrypted does not change it.
    bool GetIsEncrypted() const override { return FCentralHeader.GetEncrypted(); }
    uint16_t GetLastModFileDate() const override { return FCentralHeader.GetLastModFileDate(); }
    uint16_t GetLastModFileTime() const override { return FCentralHeader.GetLastModFileTime(); }
    int64_t GetUncompressedSize() const override { return FCentralHeader.GetUncompressedSize(); }
    void SetCompressedSize(int64_t Value) override { Mutable().SetCompressedSize(Value); }
    void SetCRC32(uint32_t Value) override { Mutable().SetCRC32(Value); }
    void SetExternalFileAttributes(uint32_t Value) override {
        Mutable().SetExternalFileAttributes(Value);
    }
    // Stores the bytes of Value as they are (the caller chose the encoding and
    // flag bit 11); empty leaves the header without a name.
    void SetFileName(const std::string& Value) override;
    void SetLastModFileDate(uint16_t Value) override { Mutable().SetLastModFileDate(Value); }
    void SetLastModFileTime(uint16_t Value) override { Mutable().SetLastModFileTime(Value); }
    void SetUncompressedSize(int64_t Value) override;

    // The stored name: the central header's name bytes. (The base class's
    // name member is not used: the header holds the stored bytes.)
    const std::string& GetStoredName() const { return FCentralHeader.GetFileName(); }
    const std::string& GetPresentationName() const {
        return FPresentationName ? *FPresentationName : FCentralHeader.GetFileName();
    }

    // Reads one central header into the item; see the header's LoadFromStream.
    void LoadFromStream(TStream& Stream);
    void LoadFromReader(TRecordReader& Reader);
    // A local header built from the item: the central header's versions,
    // flag and method, the item's time, CRC and sizes, the stored name, and
    // the extra field up to its first zero byte (an extended timestamp field
    // of this engine's in its local form: see ExtraTimes.h).
    void SaveLFHToStream(TStream& Stream) const;
    void SaveCDHToStream(TStream& Stream) const { FCentralHeader.SaveToStream(Stream); }
    void SaveDDToStream(TStream& Stream) const;

    const TAbZipDirectoryFileHeader& GetCentralHeader() const { return FCentralHeader; }
    // Changes with every change of the central header, so that a saver can
    // tell whether the header it wrote last time still stands.
    uint64_t GetRevision() const { return FRevision; }
    // Puts back a header taken earlier with GetCentralHeader (a save that
    // failed restores what its items described before it began).
    void SetCentralHeader(const TAbZipDirectoryFileHeader& Header);

    TAbZipCompressionMethod GetCompressionMethod() const {
        return FCentralHeader.GetCompressionMethod();
    }
    double GetCompressionRatio() const { return FCentralHeader.GetCompressionRatio(); }
    TAbZipDeflationOption GetDeflationOption() const { return FCentralHeader.GetDeflationOption(); }
    TAbZipDictionarySize GetDictionarySize() const { return FCentralHeader.GetDictionarySize(); }
    uint8_t GetShannonFanoTreeCount() const { return FCentralHeader.GetShannonFanoTreeCount(); }
    uint16_t GetGeneralPurposeBitFlag() const { return FCentralHeader.GetGeneralPurposeBitFlag(); }
    uint16_t GetDiskNumberStart() const { return FCentralHeader.GetDiskNumberStart(); }
    uint16_t GetInternalFileAttributes() const {
        return FCentralHeader.GetInternalFileAttributes();
    }
    int64_t GetRelativeOffset() const { return FCentralHeader.GetRelativeOffset(); }
    uint16_t GetVersionMadeBy() const { return FCentralHeader.GetVersionMadeBy(); }
    uint16_t GetVersionNeededToExtract() const {
        return FCentralHeader.GetVersionNeededToExtract();
    }
    // Up to the first zero byte; empty when absent.
    std::string GetExtraField() const;
    std::string GetFileComment() const;

    void SetCompressionMethod(TAbZipCompressionMethod Value) {
        Mutable().SetCompressionMethod(Value);
    }
    void SetDiskNumberStart(uint16_t Value) { Mutable().SetDiskNumberStart(Value); }
    // Bit 11 takes part in the presentation name; a caller that changes it on
    // an item already in an archive's list must re-file the item there.
    void SetGeneralPurposeBitFlag(uint16_t Value);
    void SetInternalFileAttributes(uint16_t Value) { Mutable().SetInternalFileAttributes(Value); }
    void SetRelativeOffset(int64_t Value) { Mutable().SetRelativeOffset(Value); }
    // The Zip64 form (see the header): setting it also raises the version
    // needed to extract to 4.5, so that both headers say what they hold.
    bool GetZip64() const { return FCentralHeader.GetZip64(); }
    void SetZip64(bool Value);
    // What kept the central header's Zip64 field from giving a marked value
    // (see the header); empty when nothing did. Such an entry's sizes or
    // offset are unknown: it fails where its data are needed (EAbZipInvalid)
    // while the other entries extract. Cleared for an entry made afresh.
    const std::string& GetZip64Problem() const { return FCentralHeader.GetZip64Problem(); }
    void ClearZip64Problem() { Mutable().SetZip64Problem({}); }
    // Whether the local header and a data descriptor of the entry are written
    // in the Zip64 form: set so, or a size that does not fit 32 bits.
    bool GetLocalZip64() const;
    void SetVersionMadeBy(uint16_t Value);
    void SetVersionNeededToExtract(uint16_t Value) { Mutable().SetVersionNeededToExtract(Value); }
    // All of Value, zero bytes included; absent when empty.
    void SetExtraField(const std::string& Value);
    void SetFileComment(const std::string& Value);

    // The traditional-cipher coder attached while the entry is encrypted,
    // decrypted or tested; owned, freed with the item. Its concrete type comes
    // with the cipher.
    TObject* GetCoder() const { return FCoder.get(); }
    void SetCoder(std::unique_ptr<TObject> Value) { FCoder = std::move(Value); }

private:
    // Recomputes the cached presentation name after anything it depends on
    // (name bytes, flag, host, extra field) changed; the item list asks for
    // the name on every lookup, so it is not worked out per call.
    void UpdatePresentationName();
    // The item's own state after its central header was read.
    void TakeLoadedHeader();

    TAbZipDirectoryFileHeader FCentralHeader;
    // Drawn from one clock for all items, so that no two states of any two
    // items share a revision.
    uint64_t FRevision = NextRevision();
    static uint64_t NextRevision();
    // The header, for a change: every change goes through here.
    TAbZipDirectoryFileHeader& Mutable() {
        FRevision = NextRevision();
        NoteChange();
        return FCentralHeader;
    }
    std::unique_ptr<TObject> FCoder;
    // Present only when it differs from the stored bytes (rarely: a small
    // pointer in every item instead of a string).
    std::unique_ptr<std::string> FPresentationName;
};
