#include "decompress/AbUnZPrc.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "crypt/AbZipCry.h"
#include "decompress/AbInflate.h"
#include "decompress/AbUnLegacy.h"
#include "errors/AbExcept.h"
#include "platform/SysUtils.h"
#include "streams/AbBitBkt.h"
#include "util/AbUtils.h"

namespace {

constexpr int32_t kEncryptionHeaderSize = 12;
// Highest "version needed to extract" this extractor handles: 2.0.
constexpr uint8_t kMaxVersionNeeded = 20;
// Stored data is copied in pieces of this size (the bit bucket of a test
// takes at most its ring, 33,792 bytes, per write).
constexpr int32_t kStoreChunk = 32768;
constexpr const char* kScratchPrefix = ".kofferix-";
// The permission bits of a POSIX mode in the high half of the attributes.
constexpr uint32_t kPermissionAttributes = 0777u << 16;

// The rest of an entry's stored bytes, deciphered on the way when the entry is
// encrypted. Reads never go past the entry's data.
class TEntryInput : public TStream {
public:
    TEntryInput(TStream& Archive, int32_t Remaining, TAbZDecoder* Decoder)
        : FArchive(Archive), FRemaining(Remaining), FDecoder(Decoder) {}

    int32_t Read(void* Buffer, int32_t Count) override {
        const int32_t n = FArchive.Read(Buffer, std::min(Count, FRemaining));
        if (n <= 0) return 0;
        FRemaining -= n;
        if (FDecoder != nullptr) FDecoder->DecodeBuffer(Buffer, n);
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int32_t Seek(int32_t, uint16_t) override { return -1; }
    int32_t GetRemaining() const { return FRemaining; }

private:
    TStream& FArchive;
    int32_t FRemaining;
    TAbZDecoder* FDecoder;
};

// The decompressor of one entry: decodes by method into the output stream,
// keeping the CRC-32 of what it wrote and reporting each new percentage.
class TAbUnzipHelper {
public:
    TAbUnzipHelper(TStream& InStream, TStream& DestStream, TAbZDecoder* Decoder)
        : FIn(InStream), FOut(DestStream), FDecoder(Decoder) {
        CompressedSize = InStream.GetSize();
    }

    // Returns the CRC-32 of the output.
    uint32_t Execute();

    int32_t CompressedSize = 0;
    int32_t UncompressedSize = 0;
    uint8_t CompressionMethod = 8;
    TAbZipDictionarySize DictionarySize = dsInvalid;
    uint8_t ShannonFanoTreeCount = 0;
    TAbProgressEvent OnProgress;

private:
    void uzUnStore(TEntryInput& Input);
    void uzInflateFile(TEntryInput& Input);
    // Shrink (1), reduce (2 to 5) and implode (6).
    void uzUnLegacy(TEntryInput& Input);
    // Writes a piece of output: CRC, progress, and the declared size enforced.
    void uzWriteOut(const uint8_t* Data, int32_t Count);
    void DoProgress(uint8_t Progress);

    TStream& FIn;
    TStream& FOut;
    TAbZDecoder* FDecoder;
    uint32_t FCRC = 0xFFFFFFFF;
    int64_t FOutTotal = 0;
    uint8_t FLastProgress = 0;
};

void TAbUnzipHelper::DoProgress(uint8_t Progress) {
    if (!OnProgress || Progress == FLastProgress) return;
    FLastProgress = Progress;
    bool abort = false;
    OnProgress(Progress, abort);
    if (abort) throw EAbUserAbort();
}

void TAbUnzipHelper::uzWriteOut(const uint8_t* Data, int32_t Count) {
    // Never more output than the entry declares: a bounded answer to data
    // that decode to more (the CRC would fail them anyway, but only after
    // the disk had filled).
    const int64_t room = int64_t{UncompressedSize} - FOutTotal;
    const bool tooMuch = Count > room;
    const int32_t n = tooMuch ? static_cast<int32_t>(std::max<int64_t>(room, 0)) : Count;
    if (n > 0) {
        FOut.WriteBuffer(Data, n);
        AbUpdateCRC(FCRC, Data, static_cast<uint32_t>(n));
        FOutTotal += n;
    }
    if (tooMuch) throw EAbZipSizeMismatch();
    DoProgress(AbPercentage(static_cast<int32_t>(FOutTotal), UncompressedSize));
}

uint32_t TAbUnzipHelper::Execute() {
    int32_t remaining = CompressedSize;
    if (FDecoder != nullptr) {
        FDecoder->ReadEncryptionHeader();
        remaining -= kEncryptionHeaderSize;
    }
    TEntryInput input(FIn, std::max(remaining, 0), FDecoder);
    switch (CompressionMethod) {
        case 0:
            uzUnStore(input);
            break;
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            uzUnLegacy(input);
            break;
        case 8:
            uzInflateFile(input);
            break;
        default:
            throw EAbZipInvalidMethod();
    }
    return ~FCRC;
}

void TAbUnzipHelper::uzUnStore(TEntryInput& Input) {
    std::vector<uint8_t> buf(kStoreChunk);
    while (Input.GetRemaining() > 0) {
        const int32_t n = Input.Read(buf.data(), kStoreChunk);
        if (n <= 0) throw EAbReadError();
        uzWriteOut(buf.data(), n);
    }
}

void TAbUnzipHelper::uzInflateFile(TEntryInput& Input) {
    TAbInflateOptions options;
    options.InputSize = Input.GetRemaining();
    options.OutputLimit = UncompressedSize;
    TAbInflater inflater(
        Input,
        [this](const uint8_t* Data, uint32_t Count) {
            uzWriteOut(Data, static_cast<int32_t>(Count));
        },
        options);
    inflater.uzInflateFile();
}

void TAbUnzipHelper::uzUnLegacy(TEntryInput& Input) {
    TAbLegacyOptions options;
    options.InputSize = Input.GetRemaining();
    options.OutputSize = UncompressedSize;
    const TAbLegacySink sink = [this](const uint8_t* Data, uint32_t Count) {
        uzWriteOut(Data, static_cast<int32_t>(Count));
    };
    if (CompressionMethod == 1) {
        AbUnShrink(Input, sink, options);
    } else if (CompressionMethod == 6) {
        AbUnImplode(Input, sink, options, DictionarySize, ShannonFanoTreeCount);
    } else {
        AbUnReduce(Input, sink, options, static_cast<uint8_t>(CompressionMethod - 1));
    }
}

// The check value of an entry's encryption header. Writers that mark the
// entry with a data descriptor (flag bit 3) know no CRC when they write the
// header and check with the high byte of the DOS time instead, as Info-ZIP does.
uint32_t PasswordCheck(const TAbZipItem& Item) {
    if ((Item.GetGeneralPurposeBitFlag() & kZipFlagDataDescriptor) != 0) {
        return uint32_t{Item.GetLastModFileTime()} << 16;
    }
    return Item.GetCRC32();
}

// Version 2.0 and below, or 4.5 (Zip64) for an entry whose central sizes and
// offset carry no Zip64 markers: Info-ZIP marks every entry it writes from a
// pipe 4.5 although nothing in it needs 64-bit fields.
bool VersionSupported(const TAbZipItem& Item) {
    constexpr uint8_t kZip64Version = 45;
    const uint8_t needed = static_cast<uint8_t>(Item.GetVersionNeededToExtract() & 0xFF);
    if (needed <= kMaxVersionNeeded) return true;
    return needed == kZip64Version && Item.GetCompressedSize() != -1 &&
           Item.GetUncompressedSize() != -1 && Item.GetRelativeOffset() != -1;
}

// Positions the archive stream on the entry's stored data.
void SeekToData(TAbZipArchive& Sender, const TAbZipItem& Item, TAbZipLocalFileHeader& Header) {
    TStream& archive = *Sender.GetArchiveStream();
    if (archive.Seek(Item.GetRelativeOffset(), soFromBeginning) != Item.GetRelativeOffset()) {
        throw EAbReadError();
    }
    Header.LoadFromStream(archive);
    // Refused before a byte is produced: its data is another entry's.
    const int64_t dataStart = archive.GetPosition();
    Sender.ClaimEntryBytes(Item, Item.GetRelativeOffset(),
                           dataStart + std::max(Item.GetCompressedSize(), int32_t{0}));
}

// Whether a name stays below the directory it is extracted to: not absolute,
// no ".." component ("\" counts as a separator, as some Windows tools write).
bool IsSafeRelativeName(const std::string& Name) {
    if (Name.empty() || Name[0] == '/' || Name[0] == '\\') return false;
    size_t start = 0;
    while (start <= Name.size()) {
        size_t end = Name.find_first_of("/\\", start);
        if (end == std::string::npos) end = Name.size();
        if (Name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// A new file beside the target, renamed over it only when the entry is
// complete and correct; removed otherwise, so a failed entry never touches
// an existing file.
class TScratchTarget {
public:
    explicit TScratchTarget(const std::string& Dir)
        : FName(CreateTempFileName(Dir, kScratchPrefix)) {
        FStream = std::make_unique<TFileStream>(FName, fmOpenReadWrite | fmShareDenyNone);
    }
    ~TScratchTarget() {
        FStream.reset();
        if (!FCommitted) DeleteFile(FName);
    }
    TScratchTarget(const TScratchTarget&) = delete;
    TScratchTarget& operator=(const TScratchTarget&) = delete;

    TFileStream& Stream() { return *FStream; }
    const std::string& Name() const { return FName; }
    // Closes the file and moves it to Target.
    void Commit(const std::string& Target) {
        FStream.reset();
        if (!RenameFile(FName, Target)) RaiseLastOSError();
        FCommitted = true;
    }

private:
    std::string FName;
    std::unique_ptr<TFileStream> FStream;
    bool FCommitted = false;
};

// The attributes to apply to an extracted file: a POSIX mode only from an
// entry made on a Unix host; from other hosts the DOS bits alone. A symbolic
// link is written as a plain file holding its target, and a link's mode is
// always 0777: it says nothing about that file.
uint32_t AttributesToApply(const TAbZipItem& Item) {
    constexpr uint32_t kTypeMask = 0170000, kSymbolicLink = 0120000;
    const uint32_t attr = Item.GetExternalFileAttributes();
    const bool unixMode = (Item.GetVersionMadeBy() >> 8) == static_cast<uint8_t>(hosUnix) &&
                          (attr >> 16 & kTypeMask) != kSymbolicLink;
    return unixMode ? attr : attr & 0xFFFF;
}

}  // namespace

void AbUnzipToStream(TAbZipArchive& Sender, TAbZipItem& Item, TStream* OutStream) {
    if (OutStream == nullptr) throw EAbBadStream();
    if (!VersionSupported(Item)) throw EAbZipVersion();
    TAbZipLocalFileHeader header;
    SeekToData(Sender, Item, header);

    if (Item.GetIsEncrypted()) {
        Item.SetCoder(std::make_unique<TAbZDecoder>(Sender.GetPassword(), Sender.GetArchiveStream(),
                                                    PasswordCheck(Item), true));
    }
    auto* decoder = dynamic_cast<TAbZDecoder*>(Item.GetCoder());
    if (decoder != nullptr) {
        decoder->OnNeedPassword = Sender.OnNeedPassword;
        decoder->SetPassword(Sender.GetPassword());
        decoder->SetRetries(Sender.GetPasswordRetries());
    }

    TAbUnzipHelper helper(*Sender.GetArchiveStream(), *OutStream, decoder);
    helper.CompressedSize = Item.GetCompressedSize();
    helper.UncompressedSize = Item.GetUncompressedSize();
    helper.CompressionMethod = static_cast<uint8_t>(Item.GetCompressionMethod());
    helper.DictionarySize = Item.GetDictionarySize();
    helper.ShannonFanoTreeCount = Item.GetShannonFanoTreeCount();
    helper.OnProgress = Sender.OnProgress;
    if (helper.Execute() != Item.GetCRC32()) throw EAbZipBadCRC();
}

void AbUnzip(TAbZipArchive& Sender, TAbZipItem& Item, const std::string& NewName) {
    std::string name = NewName;
    std::replace(name.begin(), name.end(), '\\', '/');
    const bool restorePath = Sender.GetExtractOptions().Contains(eoRestorePath);
    const bool isDirectory = !name.empty() && name.back() == '/';
    if (!IsSafeRelativeName(name)) throw EAbZipUnsafeName();
    // Without the stored path every entry lands in the base directory itself,
    // so a directory entry has nothing to make.
    if (isDirectory && !restorePath) return;
    const std::string relative = restorePath ? name : ExtractFileName(name);

    const std::string& base = Sender.GetBaseDirectory();
    const std::string prefix = base.empty() ? std::string() : IncludeTrailingPathDelimiter(base);
    std::string path = prefix + relative;
    std::string dir = ExtractFilePath(path);
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!dir.empty() && !AbDirectoryExists(dir)) {
        if (!Sender.GetExtractOptions().Contains(eoCreateDirs)) throw EAbNoSuchDirectory();
        AbCreateDirectory(dir);
    }
    // A directory entry makes its directory and is done.
    if (isDirectory) return;

    bool confirm = true;
    if (FileExists(path) && Sender.OnConfirmOverwrite) Sender.OnConfirmOverwrite(path, confirm);
    if (!confirm) return;

    try {
        // Beside the target, which the handler may have moved elsewhere: a
        // rename does not cross file systems.
        const std::string targetDir = ExtractFilePath(path);
        TScratchTarget target(targetDir.empty() ? std::string(".") : targetDir);
        AbUnzipToStream(Sender, Item, &target.Stream());
        const uint32_t stamp =
            uint32_t{Item.GetLastModFileDate()} << 16 | Item.GetLastModFileTime();
        FileSetDate(target.Name(), stamp);
        const uint32_t attributes = AttributesToApply(Item);
        if ((attributes & kPermissionAttributes) == 0) {
            // No mode of its own: the entry keeps the one of the file it
            // replaces, as that file overwritten in place would, and a new
            // file gets what new files get here (0666 less the umask), as
            // with other extractors. The scratch file was made private, so
            // that no one can open it while it holds a private entry.
            const int64_t existing = FileGetAttr(path);
            FileSetAttr(target.Name(), existing >= 0
                                           ? static_cast<uint32_t>(existing) & kPermissionAttributes
                                           : NewFileMode() << 16);
        }
        FileSetAttr(target.Name(), attributes);
        target.Commit(path);
    } catch (const EAbUserAbort&) {
        Sender.SetStatus(asInvalid);
        throw;
    }
}

void AbTestZipItem(TAbZipArchive& Sender, TAbZipItem& Item) {
    TAbBitBucketStream bucket(0);
    TAbZipLocalFileHeader header;
    SeekToData(Sender, Item, header);
    Sender.GetArchiveStream()->Seek(Item.GetRelativeOffset(), soFromBeginning);

    const TAbZipDirectoryFileHeader& central = Item.GetCentralHeader();
    // With a data descriptor the local header may carry zeros for the CRC and
    // sizes: the descriptor behind the data holds them, so they are not
    // compared. Some streaming writers leave the time and date zero as well.
    // Extra fields are not compared either: writers routinely put different
    // ones in the two headers (a local time stamp with more fields).
    const bool descriptor = (Item.GetGeneralPurposeBitFlag() & kZipFlagDataDescriptor) != 0;
    const bool noLocalStamp =
        descriptor && header.GetLastModFileTime() == 0 && header.GetLastModFileDate() == 0;
    const bool same =
        header.GetVersionNeededToExtract() == central.GetVersionNeededToExtract() &&
        header.GetGeneralPurposeBitFlag() == central.GetGeneralPurposeBitFlag() &&
        (noLocalStamp || (header.GetLastModFileTime() == central.GetLastModFileTime() &&
                          header.GetLastModFileDate() == central.GetLastModFileDate())) &&
        (descriptor || (header.GetCRC32() == central.GetCRC32() &&
                        header.GetCompressedSize() == central.GetCompressedSize() &&
                        header.GetUncompressedSize() == central.GetUncompressedSize())) &&
        header.GetFileName() == central.GetFileName();
    if (!same) throw EAbZipInvalidLFH();
    AbUnzipToStream(Sender, Item, &bucket);
}
