#include "entries/AbZipPrc.h"

#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

#include "compress/AbDeflate.h"
#include "crypt/AbZipCry.h"
#include "entries/ProgressFilter.h"
#include "errors/AbExcept.h"
#include "platform/SysUtils.h"
#include "util/AbUtils.h"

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
    const int64_t start = FOut.GetPosition();
    switch (CompressionMethod) {
        case kMethodStored:
            StoreFile();
            break;
        case kMethodDeflated:
        case kMethodBest:
            DeflateFile(DeflationLevel(DeflationOption));
            if (CompressionMethod == kMethodBest && CompressedSize >= UncompressedSize) {
                // Deflating did not pay: the attempt is discarded and the data stored.
                if (FCipher != nullptr) {
                    FOut.SetPosition(start - kEncryptionHeaderSize);
                    FCipher->WriteEncryptionHeader();
                } else {
                    FOut.SetPosition(start);
                }
                CompressionMethod = kMethodStored;
                StoreFile();
                FOut.SetSize(FOut.GetPosition());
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
        if (FCipher != nullptr) FCipher->EncodeBuffer(buf.data(), n);
        FOut.WriteBuffer(buf.data(), n);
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
    options.Parallel.Threads = DeflateThreadCount();
    options.OnProgress = [this](uint8_t Progress, bool& Abort) {
        ReportProgress(Progress);
        Abort = false;
    };
    if (FCipher != nullptr) {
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

void ZipFromSource(TAbZipArchive& Sender, TAbZipItem& Item, TStream& OutStream, TStream& Source,
                   int64_t SourceSize);

}  // namespace

void AbZip(TAbZipArchive& Sender, TAbZipItem& Item, TStream& OutStream) {
    std::unique_ptr<TFileStream> file;
    const std::string name = Item.GetDiskName();
    {
        // A relative disk name is relative to the base directory.
        TCurrentDirGuard cwd(!name.empty() && name[0] == '/' ? std::string()
                                                             : Sender.GetBaseDirectory());
        // Read without a lock: a file being packed is the user's, and an
        // advisory lock held by its own program must not stop the backup.
        file = std::make_unique<TFileStream>(name, fmOpenRead | fmShareDenyNone);
    }
    int64_t size = 0;
    uint32_t attr = 0, date = 0;
    if (!FileGetInfo(file->GetHandle(), name, size, attr, date)) RaiseLastOSError();
    Item.SetExternalFileAttributes(attr);
    Item.SetUncompressedSize(size);
    Item.SetLastModFileTime(static_cast<uint16_t>(date & 0xFFFF));
    Item.SetLastModFileDate(static_cast<uint16_t>(date >> 16));
    ZipFromSource(Sender, Item, OutStream, *file, size);
}

void AbZipFromStream(TAbZipArchive& Sender, TAbZipItem& Item, TStream& OutStream, TStream& Source) {
    ZipFromSource(Sender, Item, OutStream, Source, Source.GetSize());
}

namespace {

// SourceSize: what the source holds now, as its caller has just measured it.
void ZipFromSource(TAbZipArchive& Sender, TAbZipItem& Item, TStream& OutStream, TStream& Source,
                   int64_t SourceSize) {
    TSourceSnapshot InStream(Source, SourceSize);
    // Only the name's encoding bit survives from what the item carried.
    Item.SetGeneralPurposeBitFlag(Item.GetGeneralPurposeBitFlag() & kZipFlagUtf8);
    Item.SetCompressedSize(0);
    if (dynamic_cast<TFileStream*>(&Source) == nullptr) {
        const uint32_t now = DateTimeToFileDate(Now());
        Item.SetExternalFileAttributes(0);
        Item.SetUncompressedSize(InStream.GetSize());
        Item.SetLastModFileTime(static_cast<uint16_t>(now & 0xFFFF));
        Item.SetLastModFileDate(static_cast<uint16_t>(now >> 16));
    }
    Item.SetVersionMadeBy(kVersionMadeBy);

    std::unique_ptr<TAbZDecoder> coder;
    if (!Sender.GetPassword().empty()) {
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
        Item.SetCRC32(~crc);
        coder =
            std::make_unique<TAbZDecoder>(Sender.GetPassword(), &OutStream, Item.GetCRC32(), true);
        coder->WriteEncryptionHeader();
    }

    TAbZipHelper helper(InStream, OutStream, coder.get());
    helper.UncompressedSize = InStream.GetSize();
    helper.CompressionMethod = MethodCode(Sender.GetCompressionMethodToUse());
    helper.DeflationOption = Sender.GetDeflationOption();
    helper.OnProgress = Sender.OnProgress;
    helper.Execute();

    if (coder && helper.CRC != Item.GetCRC32()) {
        // Changed in place between the two passes: the header's check would
        // lock the right password out of the entry.
        throw Exception("File changed while it was being compressed: " + Item.GetFileName());
    }
    Item.SetCRC32(helper.CRC);
    Item.SetUncompressedSize(helper.UncompressedSize);
    Item.SetInternalFileAttributes(helper.GetFileIsText() ? 1 : 0);
    Item.SetCompressionMethod(static_cast<TAbZipCompressionMethod>(helper.CompressionMethod));
    Item.SetVersionNeededToExtract(helper.CompressionMethod == kMethodDeflated ? kVersionDeflated
                                                                               : kVersionStored);
    if (coder) {
        Item.SetCompressedSize(helper.CompressedSize + kEncryptionHeaderSize);
        Item.SetGeneralPurposeBitFlag(Item.GetGeneralPurposeBitFlag() | kZipFlagEncrypted);
    } else {
        Item.SetCompressedSize(helper.CompressedSize);
    }
}

}  // namespace
