#include "entries/AbZipPrc.h"

#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

#include "compress/AbDeflate.h"
#include "crypt/AbAesCry.h"
#include "crypt/AbZipCry.h"
#include "entries/ProgressFilter.h"
#include "errors/AbExcept.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "platform/TreeWalk.h"
#include "util/AbUtils.h"
#include "zip/ExtraTimes.h"

namespace {

constexpr int32_t kStoreChunk = 8192;
constexpr int32_t kCrcPassChunk = 32768;
// Made by: host 3 (Unix, so that peers restore the permission bits), version 2.0.
constexpr uint16_t kVersionMadeBy = 0x0314;
constexpr uint16_t kVersionDeflated = 20;
constexpr uint16_t kVersionStored = 10;

// Compression method codes the compressor works with.
constexpr uint8_t kMethodStored = 0;
constexpr uint8_t kMethodDeflated = 8;
constexpr uint8_t kMethodBest = static_cast<uint8_t>(cmBestMethod);

}  // namespace

TAbZipHelper::TAbZipHelper(TStream& InStream, TStream& OutStream, TAbZDecoder* Cipher)
    : FIn(InStream), FOut(OutStream), FCipher(Cipher) {
    UncompressedSize = InStream.GetSize();
}

void TAbZipHelper::DoProgress(uint8_t Progress, bool& Abort) {
    FProgress.Pass(OnProgress, Progress, Abort);
}

void TAbZipHelper::ReportProgress(uint8_t Progress) {
    bool abort = false;
    DoProgress(Progress, abort);
    if (abort) throw EAbUserAbort();
}

void TAbZipHelper::Execute() {
    const int64_t start = AbWriteEntryOutput([&] { return FOut.GetPosition(); });
    switch (CompressionMethod) {
        case kMethodStored:
            StoreFile();
            break;
        case kMethodDeflated:
        case kMethodBest:
            DeflateFile(DeflationLevel(DeflationOption));
            if (CompressionMethod == kMethodBest && CompressedSize >= UncompressedSize) {
                // Deflating did not pay: the attempt is discarded and the data stored.
                if (AesCipher != nullptr) {
                    // Salt and verifier stay; counter and code start again.
                    AesCipher->Restart();
                    AbWriteEntryOutput([&] { FOut.SetPosition(start); });
                } else if (FCipher != nullptr) {
                    // The same header again: an entry takes one set of random
                    // bytes, drawn in the archive's order even when entries are
                    // compressed ahead on other threads. The discarded attempt
                    // is written over, so the bytes are never seen twice.
                    AbWriteEntryOutput([&] {
                        FOut.SetPosition(start - kEncryptionHeaderSize);
                        FCipher->WriteEncryptionHeader(FCipher->GetHeaderRandom());
                    });
                } else {
                    AbWriteEntryOutput([&] { FOut.SetPosition(start); });
                }
                CompressionMethod = kMethodStored;
                StoreFile();
                AbWriteEntryOutput([&] { FOut.SetSize(FOut.GetPosition()); });
            } else {
                CompressionMethod = kMethodDeflated;
            }
            break;
        default:
            throw EAbZipUnsupported();
    }
}

void TAbZipHelper::StoreFile() {
    FIn.SetPosition(0);
    std::vector<uint8_t> buf(kStoreChunk);
    uint32_t crc = 0xFFFFFFFF;
    int64_t done = 0;
    while (done < UncompressedSize) {
        const int32_t n =
            FIn.Read(buf.data(),
                     static_cast<int32_t>(std::min<int64_t>(UncompressedSize - done, kStoreChunk)));
        // A source that ends early (it shrank while we read) ends the entry
        // there; the recorded sizes then describe what was stored.
        if (n <= 0) break;
        AbUpdateCRC(crc, buf.data(), static_cast<uint32_t>(n));
        if (AesCipher != nullptr) {
            AesCipher->Encrypt(buf.data(), static_cast<size_t>(n));
        } else if (FCipher != nullptr) {
            FCipher->EncodeBuffer(buf.data(), n);
        }
        AbWriteEntryOutput([&] { FOut.WriteBuffer(buf.data(), n); });
        done += n;
        ReportProgress(AbPercentage(done, UncompressedSize));
    }
    CRC = ~crc;
    UncompressedSize = done;
    CompressedSize = done;
}

void TAbZipHelper::DeflateFile(int Level) {
    TDeflateOptions options;
    options.Level = Level;
    options.Total = UncompressedSize;
    // Large entries are deflated on every core; the bytes are the same.
    options.Parallel.Threads = DeflateThreads > 0 ? DeflateThreads : DeflateThreadCount();
    options.OnProgress = [this](uint8_t Progress, bool& Abort) {
        ReportProgress(Progress);
        Abort = false;
    };
    if (AesCipher != nullptr) {
        options.Cipher = [this](uint8_t* Buffer, int32_t Count) {
            AesCipher->Encrypt(Buffer, static_cast<size_t>(Count));
        };
    } else if (FCipher != nullptr) {
        options.Cipher = [this](uint8_t* Buffer, int32_t Count) {
            FCipher->EncodeBuffer(Buffer, Count);
        };
    }
    const TDeflateResult result = AbDeflate(FIn, FOut, options);
    CRC = result.CRC;
    // What was read is what the entry holds, even if the source changed size.
    UncompressedSize = result.BytesRead;
    CompressedSize = result.CompressedSize;
    FileType = result.FileType;
}

namespace {

// The source as it was when the entry began: at most the size measured then.
// The encryption pass and the data pass must read the same bytes, or the
// header's check byte (from the first pass's CRC) would not match the entry's
// CRC and no password would open the entry; a file that grows while it is
// packed (a log being written) would otherwise do just that. Bytes added
// later belong to the next freshen, as they would with a stored entry.
class TSourceSnapshot : public TStream {
public:
    TSourceSnapshot(TStream& Source, int64_t Size) : FSource(Source), FSize(Size) {}

    int32_t Read(void* Buffer, int32_t Count) override {
        const int32_t n =
            FSource.Read(Buffer, static_cast<int32_t>(std::min<int64_t>(Count, FSize - FPosition)));
        if (n > 0) FPosition += n;
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    // Only rewinding is needed (both passes start from the beginning).
    int64_t Seek(int64_t Offset, uint16_t Origin) override {
        if (Origin == soFromCurrent && Offset == 0) return FPosition;
        if (Origin != soFromBeginning || Offset != 0) return -1;
        FSource.SetPosition(0);
        FPosition = 0;
        return 0;
    }
    int64_t GetSize() override { return FSize; }

private:
    TStream& FSource;
    int64_t FSize;
    int64_t FPosition = 0;
};

uint8_t MethodCode(TAbZipSupportedMethod Method) {
    switch (Method) {
        case smStored:
            return kMethodStored;
        case smDeflated:
            return kMethodDeflated;
        case smBestMethod:
            return kMethodBest;
    }
    return kMethodDeflated;
}

// SourceSize: what the source holds now, as its caller has just measured it.
// Outcome comes in with what the caller knows of a file source.
void ZipFromSource(const TAbZipSettings& Settings, TStream& Source, int64_t SourceSize,
                   TStream& OutStream, const TAbProgressEvent& OnProgress,
                   const TAbHeaderRandom* Random, const std::string& EntryName,
                   TAbZipOutcome& Outcome) {
    TSourceSnapshot InStream(Source, SourceSize);
    if (!Outcome.FromFile) {
        Outcome.UnixTime = UnixNow();
        const uint32_t now = DateTimeToFileDate(UnixToLocal(Outcome.UnixTime));
        Outcome.ExternalAttributes = 0;
        Outcome.Time = static_cast<uint16_t>(now & 0xFFFF);
        Outcome.Date = static_cast<uint16_t>(now >> 16);
    }
    Outcome.StoreUtcTime = Settings.StoreUtcTimes;

    std::unique_ptr<TAbZDecoder> coder;
    std::unique_ptr<TAbAesCipher> aes;
    uint32_t checkCrc = 0;
    if (!Settings.Password.empty() && Settings.Cipher == TAbZipCipher::Aes256) {
        // No check byte from the CRC here (AE-2 keeps no CRC): no first pass.
        aes = TAbAesCipher::ForWriting(Settings.Password, kfx::aes::kStrength256);
        AbWriteEntryOutput([&] { aes->WriteHeader(OutStream); });
    } else if (!Settings.Password.empty()) {
        // The header's check byte comes from the CRC, so the CRC is needed
        // before any data is written: one pass over the input first.
        std::vector<uint8_t> buf(kCrcPassChunk);
        uint32_t crc = 0xFFFFFFFF;
        for (;;) {
            const int32_t n = InStream.Read(buf.data(), kCrcPassChunk);
            if (n <= 0) break;
            AbUpdateCRC(crc, buf.data(), static_cast<uint32_t>(n));
        }
        InStream.SetPosition(0);
        checkCrc = ~crc;
        coder = std::make_unique<TAbZDecoder>(Settings.Password, &OutStream, checkCrc, true);
        AbWriteEntryOutput([&] {
            if (Random != nullptr) {
                coder->WriteEncryptionHeader(*Random);
            } else {
                coder->WriteEncryptionHeader();
            }
        });
    }

    TAbZipHelper helper(InStream, OutStream, coder.get());
    helper.UncompressedSize = InStream.GetSize();
    helper.CompressionMethod = MethodCode(Settings.Method);
    helper.DeflationOption = Settings.Option;
    helper.DeflateThreads = Settings.DeflateThreads;
    helper.OnProgress = OnProgress;
    helper.AesCipher = aes.get();
    helper.Execute();
    if (aes) {
        const TAbAuthCode code = aes->AuthCode();
        AbWriteEntryOutput([&] { OutStream.WriteBuffer(code.data(), kfx::aes::kAuthCodeSize); });
    }

    if (coder && helper.CRC != checkCrc) {
        // Changed in place between the two passes: the header's check would
        // lock the right password out of the entry.
        throw Exception("File changed while it was being compressed: " + EntryName);
    }
    Outcome.CRC = helper.CRC;
    Outcome.UncompressedSize = helper.UncompressedSize;
    Outcome.Method = helper.CompressionMethod;
    Outcome.Text = helper.GetFileIsText();
    Outcome.Encrypted = coder != nullptr || aes != nullptr;
    Outcome.AesStrength = aes ? aes->GetStrength() : 0;
    Outcome.CompressedSize = helper.CompressedSize + (coder ? kEncryptionHeaderSize : 0) +
                             (aes ? kfx::aes::Overhead(aes->GetStrength()) : 0);
}

}  // namespace

TAbZipSettings ZipSettingsOf(TAbZipArchive& Archive) {
    TAbZipSettings settings;
    settings.BaseDirectory = Archive.GetBasePath();
    settings.Password = Archive.GetPassword();
    settings.Cipher = Archive.GetCipher();
    settings.Method = Archive.GetCompressionMethodToUse();
    settings.Option = Archive.GetDeflationOption();
    settings.StoreUtcTimes = Archive.GetStoreUtcTimes();
    settings.Sources = Archive.GetEntrySources();
    return settings;
}

std::string SourcePath(const TAbZipSettings& Settings, const std::string& DiskName) {
    // A relative disk name is relative to the base directory.
    if (DiskName.empty() || DiskName[0] == '/' || Settings.BaseDirectory.empty()) return DiskName;
    return IncludeTrailingPathDelimiter(Settings.BaseDirectory) + DiskName;
}

TAbSourceInfo SourceInfo(TFileStream& File, const std::string& DiskName) {
    TAbSourceInfo info;
    if (!FileGetInfo(File.GetHandle(), DiskName, info.Size, info.Attributes, info.Date,
                     info.UnixTime)) {
        RaiseLastOSError();
    }
    return info;
}

namespace {

constexpr uint32_t kTypeBits = 0170000, kDirectoryType = 0040000, kLinkType = 0120000;

// The permission bits a reproducible entry carries: what a fresh checkout or
// unpacking gives, whoever owned the files and whatever their umask was.
uint32_t NormalisedMode(uint32_t Mode) {
    const uint32_t type = Mode & kTypeBits;
    if (type == kDirectoryType) return type | 0755;
    if (type == kLinkType) return type | 0777;
    return type | ((Mode & 0111) != 0 ? 0755 : 0644);
}

// The source's record as the archive's rules store it.
TAbSourceInfo RuledInfo(const TAbEntrySources& Rules, TAbSourceInfo Info,
                        const std::string& EntryName) {
    if (Rules.LatestTime && Info.UnixTime > *Rules.LatestTime) {
        Info.UnixTime = *Rules.LatestTime;
        Info.Date = DateTimeToFileDate(UnixToLocal(Info.UnixTime));
    }
    if (Rules.Reproducible) {
        const uint32_t mode = NormalisedMode(Info.Attributes >> 16);
        std::string bare = EntryName;
        if (!bare.empty() && bare.back() == '/') bare.pop_back();
        Info.Attributes = mode << 16 | ModeToAttr(mode, ExtractFileName(bare));
        // The local time would differ from one machine's zone to another's.
        Info.Date = DateTimeToFileDate(UnixToUtc(Info.UnixTime));
    }
    return Info;
}

[[noreturn]] void FailSource(const std::string& Path, int Error, const std::string& Why) {
    throw EFOpenError("Cannot open file \"" + Path + "\". " + Why, Error);
}

bool Below(const std::string& Name, const std::string& Directory) {
    const std::string prefix = IncludeTrailingPathDelimiter(Directory);
    return Name.size() > prefix.size() && Name.compare(0, prefix.size(), prefix) == 0;
}

// A name of a tree, reached from its top without following a link. The
// archive names it from the top, or (an entry it replaces) from its base
// directory as it was given, which is the same directory.
void OpenTreeSource(const TAbZipSettings& Settings, const std::string& DiskName,
                    TAbOpenSource& Source) {
    const std::string& top = Settings.Sources.TreeTop;
    std::string name;
    if (Below(DiskName, top)) {
        name = DiskName.substr(IncludeTrailingPathDelimiter(top).size());
    } else if (!Settings.BaseDirectory.empty() && Below(DiskName, Settings.BaseDirectory)) {
        name = DiskName.substr(IncludeTrailingPathDelimiter(Settings.BaseDirectory).size());
    } else {
        FailSource(DiskName, EACCES, "It is not below " + top);
    }
    TTreeNode node;
    if (const int err = OpenTreeNode(top, name, node); err != 0) {
        FailSource(DiskName, err,
                   err == ELOOP ? std::string("A symbolic link on its way, which is not followed")
                                : SysErrorMessage(err));
    }
    const bool directory = node.Kind == TEntryKind::Directory;
    if (directory != (name.back() == '/') || node.Kind == TEntryKind::Other) {
        FailSource(DiskName, EINVAL, "It is no longer what it was when it was found");
    }
    Source.File = std::move(node.File);
    if (node.Kind == TEntryKind::Link) {
        Source.Data.WriteBuffer(node.LinkTarget.data(),
                                static_cast<int32_t>(node.LinkTarget.size()));
        node.Size = static_cast<int64_t>(node.LinkTarget.size());
    }
    if (directory) node.Size = 0;
    Source.Info = {node.Size, node.Attr, node.FileDate, node.UnixTime};
}

}  // namespace

void OpenEntrySource(const TAbZipSettings& Settings, const std::string& DiskName,
                     TAbOpenSource& Source) {
    if (!Settings.Sources.TreeTop.empty()) {
        OpenTreeSource(Settings, DiskName, Source);
        return;
    }
    // Read without a lock: a file being packed is the user's, and an
    // advisory lock held by its own program must not stop the backup. What
    // took its place since the search (a FIFO, a link to a device) is refused
    // without a wait.
    Source.File = std::make_unique<TFileStream>(SourcePath(Settings, DiskName), fmOpenSource);
    Source.Info = SourceInfo(*Source.File, DiskName);
}

TAbZipOutcome AbZipSource(const TAbZipSettings& Settings, TAbOpenSource& Source, TStream& OutStream,
                          const TAbProgressEvent& OnProgress, const TAbHeaderRandom* Random,
                          const std::string& EntryName) {
    const TAbSourceInfo info = RuledInfo(Settings.Sources, Source.Info, EntryName);
    TAbZipOutcome outcome;
    outcome.FromFile = true;
    outcome.ExternalAttributes = info.Attributes;
    outcome.Time = static_cast<uint16_t>(info.Date & 0xFFFF);
    outcome.Date = static_cast<uint16_t>(info.Date >> 16);
    outcome.UnixTime = info.UnixTime;
    outcome.StoreAccessTime = !Settings.Sources.Reproducible;
    TStream& data = Source.File ? static_cast<TStream&>(*Source.File) : Source.Data;
    data.SetPosition(0);
    ZipFromSource(Settings, data, info.Size, OutStream, OnProgress, Random, EntryName, outcome);
    return outcome;
}

TAbZipOutcome AbZipFile(const TAbZipSettings& Settings, const std::string& DiskName,
                        TStream& OutStream, const TAbProgressEvent& OnProgress,
                        const TAbHeaderRandom* Random, const std::string& EntryName) {
    TAbOpenSource source;
    OpenEntrySource(Settings, DiskName, source);
    return AbZipSource(Settings, source, OutStream, OnProgress, Random, EntryName);
}

void ApplyZipOutcome(const TAbZipOutcome& Outcome, TAbZipItem& Item) {
    // Only the name's encoding bit survives from what the item carried.
    uint16_t flag = Item.GetGeneralPurposeBitFlag() & kZipFlagUtf8;
    if (Outcome.Encrypted) flag |= kZipFlagEncrypted;
    Item.SetGeneralPurposeBitFlag(flag);
    Item.SetExternalFileAttributes(Outcome.ExternalAttributes);
    Item.SetLastModFileTime(Outcome.Time);
    Item.SetLastModFileDate(Outcome.Date);
    // The fields in the order the save reserved them (AbZipSaveEntry.cpp).
    std::string extra;
    if (Outcome.StoreUtcTime)
        extra = ExtendedTimestampField(Outcome.UnixTime, false, Outcome.StoreAccessTime);
    if (Outcome.AesStrength != 0) {
        extra += AesFieldBytes({kZipAesVersion2, Outcome.AesStrength, Outcome.Method});
    }
    if (!extra.empty()) Item.SetExtraField(extra);
    Item.SetVersionMadeBy(kVersionMadeBy);
    // AE-2 keeps no CRC: the authentication code checks the data instead,
    // and a CRC of the plain data would tell something of them.
    Item.SetCRC32(Outcome.AesStrength != 0 ? 0 : Outcome.CRC);
    Item.SetUncompressedSize(Outcome.UncompressedSize);
    Item.SetCompressedSize(Outcome.CompressedSize);
    Item.SetInternalFileAttributes(Outcome.Text ? 1 : 0);
    if (Outcome.AesStrength != 0) {
        Item.SetCompressionMethod(static_cast<TAbZipCompressionMethod>(kZipMethodAes));
        Item.SetVersionNeededToExtract(kZipAesVersionNeeded);
        return;
    }
    Item.SetCompressionMethod(static_cast<TAbZipCompressionMethod>(Outcome.Method));
    Item.SetVersionNeededToExtract(Outcome.Method == kMethodDeflated ? kVersionDeflated
                                                                     : kVersionStored);
}

void AbZip(TAbZipArchive& Sender, TAbZipItem& Item, TStream& OutStream) {
    const TAbZipOutcome outcome = AbZipFile(ZipSettingsOf(Sender), Item.GetDiskName(), OutStream,
                                            Sender.OnProgress, nullptr, Item.GetFileName());
    ApplyZipOutcome(outcome, Item);
}

void AbZipFromStream(TAbZipArchive& Sender, TAbZipItem& Item, TStream& OutStream, TStream& Source) {
    TAbZipOutcome outcome;
    // A file handed over as a stream keeps the attributes and time its item has.
    outcome.FromFile = dynamic_cast<TFileStream*>(&Source) != nullptr;
    outcome.ExternalAttributes = Item.GetExternalFileAttributes();
    outcome.Time = Item.GetLastModFileTime();
    outcome.Date = Item.GetLastModFileDate();
    outcome.UnixTime = LocalToUnix(FileDateToDateTime(uint32_t{outcome.Date} << 16 | outcome.Time));
    ZipFromSource(ZipSettingsOf(Sender), Source, Source.GetSize(), OutStream, Sender.OnProgress,
                  nullptr, Item.GetFileName(), outcome);
    ApplyZipOutcome(outcome, Item);
}
