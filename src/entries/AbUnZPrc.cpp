#include "entries/AbUnZPrc.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "crypt/AbAesCry.h"
#include "crypt/AbZipCry.h"
#include "decompress/AbInflate.h"
#include "decompress/AbUnLegacy.h"
#include "entries/ExtractAhead.h"
#include "entries/ExtractTarget.h"
#include "entries/OutputStage.h"
#include "entries/ProgressFilter.h"
#include "errors/AbExcept.h"
#include "platform/SysUtils.h"
#include "streams/AbBitBkt.h"
#include "util/AbUtils.h"
#include "util/WorkerPool.h"

namespace {

// Flag bits of features this extractor does not read.
constexpr uint16_t kFlagPatchData = 0x0020;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagMaskedHeaders = 0x2000;
// Stored data is copied in pieces of this size (the bit bucket of a test
// takes at most its ring, 33,792 bytes, per write).
constexpr int32_t kStoreChunk = 32768;

}  // namespace

// The rest of an entry's stored bytes, deciphered on the way when the entry is
// encrypted. Reads never go past the entry's data, nor past the bytes it may
// use (Available): a read that wants more says so (HitLimit), so that data
// that end early there are told from data that run into another entry.
class TAbUnzipHelper::TEntryInput : public TStream {
public:
    TEntryInput(TStream& Archive, int64_t Remaining, int64_t Available, TAbZDecoder* Decoder,
                TAbAesCipher* Aes)
        : FArchive(Archive),
          FRemaining(Remaining),
          FAvailable(std::min(Available, Remaining)),
          FDecoder(Decoder),
          FAes(Aes) {}

    int32_t Read(void* Buffer, int32_t Count) override {
        const int64_t wanted = std::min<int64_t>(Count, FRemaining);
        if (wanted > FAvailable) FHitLimit = true;
        const auto asked = static_cast<int32_t>(std::min(wanted, FAvailable));
        if (asked <= 0) return 0;
        const int32_t n = FArchive.Read(Buffer, asked);
        if (n <= 0) return 0;
        FRemaining -= n;
        FAvailable -= n;
        FRead += n;
        if (FAes != nullptr) {
            FAes->Decrypt(static_cast<uint8_t*>(Buffer), static_cast<size_t>(n));
        } else if (FDecoder != nullptr) {
            FDecoder->DecodeBuffer(Buffer, n);
        }
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    // The entry's bytes where they lie in memory, when nothing is to be
    // decrypted and every declared byte may be read (so that no limit can be
    // met unseen); a decoder that takes some moves on over them with Seek.
    const uint8_t* ContiguousBytes(int64_t& Count) override {
        Count = 0;
        if (FAes != nullptr || FDecoder != nullptr || FAvailable < FRemaining) return nullptr;
        const uint8_t* bytes = FArchive.ContiguousBytes(Count);
        Count = bytes != nullptr ? std::min(Count, FRemaining) : 0;
        return Count > 0 ? bytes : nullptr;
    }
    // Only forward, over bytes taken in place.
    int64_t Seek(int64_t Offset, uint16_t Origin) override {
        if (Origin != soFromCurrent || Offset < 0 || Offset > FRemaining) return -1;
        if (Offset > 0 && FArchive.Seek(Offset, soFromCurrent) < 0) return -1;
        FRemaining -= Offset;
        FAvailable -= Offset;
        FRead += Offset;
        return FRead;
    }
    // Stored bytes not yet read, as the entry declares them.
    int64_t GetRemaining() const { return FRemaining; }
    int64_t GetBytesRead() const { return FRead; }
    bool HitLimit() const { return FHitLimit; }

private:
    TStream& FArchive;
    int64_t FRemaining;
    int64_t FAvailable;
    TAbZDecoder* FDecoder;
    TAbAesCipher* FAes;
    int64_t FRead = 0;
    bool FHitLimit = false;
};

TAbUnzipHelper::TAbUnzipHelper(TStream& InStream, TStream& DestStream, TAbZDecoder* Decoder)
    : FIn(InStream), FOut(DestStream), FDecoder(Decoder) {
    CompressedSize = InStream.GetSize();
}

TAbUnzipHelper::~TAbUnzipHelper() = default;

void TAbUnzipHelper::DoProgress(uint8_t Progress, bool& Abort) {
    FProgress.Pass(OnProgress, Progress, Abort);
}

void TAbUnzipHelper::WriteOut(const uint8_t* Data, int32_t Count) {
    // Never more output than the entry declares: a bounded answer to data
    // that decode to more (the CRC would fail them anyway, but only after
    // the disk had filled).
    const int64_t room = UncompressedSize - FOutTotal;
    const bool tooMuch = Count > room;
    const int32_t n = tooMuch ? static_cast<int32_t>(std::max<int64_t>(room, 0)) : Count;
    const uint8_t before = AbPercentage(FOutTotal, UncompressedSize);
    if (n > 0) {
        if (FStage != nullptr) {
            FStage->Put(Data, static_cast<size_t>(n));
        } else {
            FOut.WriteBuffer(Data, n);
            AbUpdateCRC(FCRC, Data, static_cast<uint32_t>(n));
        }
        FOutTotal += n;
    }
    if (tooMuch) throw EAbZipSizeMismatch();
    // A subclass's DoProgress hears each new percentage once, handler or
    // not; most pieces of output move it by less than one.
    const uint8_t now = AbPercentage(FOutTotal, UncompressedSize);
    if (now == before) return;
    bool abort = false;
    DoProgress(now, abort);
    if (abort) throw EAbUserAbort();
}

uint32_t TAbUnzipHelper::Execute() {
    int64_t remaining = CompressedSize;
    int64_t available = AvailableSize < 0 ? CompressedSize : AvailableSize;
    if (FDecoder != nullptr) {
        // The encryption header is read from the archive directly.
        if (available < std::min<int64_t>(remaining, kEncryptionHeaderSize)) {
            throw EAbZipOverlappingEntry();
        }
        FDecoder->ReadEncryptionHeader();
        remaining -= kEncryptionHeaderSize;
        available -= kEncryptionHeaderSize;
    }
    if (AesCipher != nullptr) {
        // The authentication code follows the data, and is the entry's too.
        if (available < remaining) throw EAbZipOverlappingEntry();
        remaining -= kfx::aes::kAuthCodeSize;
        available = remaining;
    }
    TEntryInput input(FIn, std::max<int64_t>(remaining, 0), std::max<int64_t>(available, 0),
                      FDecoder, AesCipher);
    int64_t used = -1;
    try {
        DecodeOverlapped(input, used);
    } catch (const EAbUserAbort&) {
        throw;
    } catch (...) {
        // Data that fail to decode were most likely altered: the code says
        // so, ahead of whatever the decoder made of them.
        if (AesCipher != nullptr) Authenticate(input);
        throw;
    }
    if (AesCipher != nullptr) {
        Authenticate(input);
        used = input.GetBytesRead() + kfx::aes::kAuthCodeSize;
    }
    FBytesUsed = (FDecoder != nullptr ? kEncryptionHeaderSize : 0) +
                 (used >= 0 ? used : input.GetBytesRead());
    // More output than declared has failed already (WriteOut); less is
    // found here, once the data have ended.
    if (FOutTotal != UncompressedSize) {
        EAbZipSizeMismatch shorter;
        shorter.SetMessage("Cannot extract file - less data than its declared size (" +
                           std::to_string(FOutTotal) + " of " + std::to_string(UncompressedSize) +
                           " bytes)");
        throw shorter;
    }
    return ~FCRC;
}

void TAbUnzipHelper::Authenticate(TEntryInput& Input) {
    // Every stored data byte counts, also those behind the end of the
    // deflate data.
    std::vector<uint8_t> buf(kStoreChunk);
    while (Input.GetRemaining() > 0) {
        if (Input.Read(buf.data(), kStoreChunk) <= 0) throw EAbReadError();
    }
    std::array<uint8_t, kfx::aes::kAuthCodeSize> code{};
    if (ReadFully(FIn, code.data(), kfx::aes::kAuthCodeSize) != kfx::aes::kAuthCodeSize) {
        throw EAbReadError();
    }
    if (!AesCipher->CheckAuthCode(code.data())) throw EAbZipAuthenticationFailed();
}

void TAbUnzipHelper::DecodeOverlapped(TEntryInput& Input, int64_t& Used) {
    if (UncompressedSize < OverlapFrom) {
        Decode(Input, Used);
        return;
    }
    // With one thread the output still goes in large writes, at the
    // decoder's pace.
    FStage = std::make_unique<TOutputStage>(FOut, MaxWrite, kfx::pool::ThreadBudget() > 1);
    try {
        Decode(Input, Used);
    } catch (const EAbUserAbort&) {
        // Promptly: what is not yet written goes unwritten.
        FStage.reset();
        throw;
    } catch (...) {
        // The output made before the failure is written first: a write that
        // fails there is the failure, as with the output written at once.
        FStage->Finish();
        FStage.reset();
        throw;
    }
    FStage->Finish();
    FCRC = FStage->Crc();
    FStage.reset();
}

void TAbUnzipHelper::Decode(TEntryInput& Input, int64_t& Used) {
    try {
        switch (CompressionMethod) {
            case 0:
                uzUnStore(Input);
                break;
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
            case 6:
                UnLegacy(Input);
                break;
            case 8:
                Used = uzInflateFile(Input);
                break;
            default:
                throw EAbZipInvalidMethod();
        }
    } catch (const EAbReadError&) {
        // The data needed bytes they may not read: another entry's.
        if (Input.HitLimit()) throw EAbZipOverlappingEntry();
        throw;
    }
}

void TAbUnzipHelper::uzUnStore(TEntryInput& Input) {
    // Bytes that lie in memory already go out from where they are, in the
    // pieces a read would have given (the percentages reported follow them).
    int64_t span = 0;
    if (const uint8_t* bytes = Input.ContiguousBytes(span)) {
        for (int64_t done = 0; done < span;) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(span - done, kStoreChunk));
            WriteOut(bytes + done, n);
            done += n;
            Input.Seek(n, soFromCurrent);
        }
        if (Input.GetRemaining() > 0) throw EAbReadError();
        return;
    }
    // A thread's buffer serves each of its entries: one of their own, freed
    // at the top of the heap, would be given back and faulted in again.
    thread_local const std::unique_ptr<uint8_t[]> buf =
        std::make_unique_for_overwrite<uint8_t[]>(kStoreChunk);
    while (Input.GetRemaining() > 0) {
        const int32_t n = Input.Read(buf.get(), kStoreChunk);
        if (n <= 0) throw EAbReadError();
        WriteOut(buf.get(), n);
    }
}

int64_t TAbUnzipHelper::uzInflateFile(TEntryInput& Input) {
    TInflateOptions options;
    options.InputSize = Input.GetRemaining();
    options.OutputLimit = UncompressedSize;
    TInflater inflater(
        Input,
        [this](const uint8_t* Data, uint32_t Count) {
            WriteOut(Data, static_cast<int32_t>(Count));
        },
        options);
    return inflater.uzInflateFile().BytesRead;
}

void TAbUnzipHelper::UnLegacy(TEntryInput& Input) {
    TLegacyOptions options;
    options.InputSize = Input.GetRemaining();
    options.OutputSize = UncompressedSize;
    const TLegacySink sink = [this](const uint8_t* Data, uint32_t Count) {
        WriteOut(Data, static_cast<int32_t>(Count));
    };
    if (CompressionMethod == 1) {
        AbUnShrink(Input, sink, options);
    } else if (CompressionMethod == 6) {
        AbUnImplode(Input, sink, options, DictionarySize, ShannonFanoTreeCount);
    } else {
        AbUnReduce(Input, sink, options, static_cast<uint8_t>(CompressionMethod - 1));
    }
}

std::string UnsupportedFeature(const TAbZipItem& Item) {
    const uint16_t flag = Item.GetGeneralPurposeBitFlag();
    // Strong encryption and masked headers are only meaningful on an
    // encrypted entry; a stray bit on a plain one is ignored, as peers do.
    if ((flag & kZipFlagEncrypted) != 0) {
        if ((flag & kFlagStrongEncryption) != 0) return "strong encryption";
        if ((flag & kFlagMaskedHeaders) != 0) return "central directory encryption";
    }
    if ((flag & kFlagPatchData) != 0) return "patch data";
    return {};
}

namespace {

// The check value of an entry's encryption header. Writers that mark the
// entry with a data descriptor (flag bit 3) know no CRC when they write the
// header and check with the high byte of the DOS time instead, as Info-ZIP does.
uint32_t PasswordCheck(const TAbZipItem& Item) {
    if ((Item.GetGeneralPurposeBitFlag() & kZipFlagDataDescriptor) != 0) {
        return uint32_t{Item.GetLastModFileTime()} << 16;
    }
    return Item.GetCRC32();
}

// Bytes in memory, read as a stream (a worker's piece of the archive).
class TByteSpanStream : public TStream {
public:
    TByteSpanStream(const uint8_t* Data, int64_t Size) : FData(Data), FSize(Size) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        const int64_t n = std::clamp<int64_t>(FSize - FPos, 0, Count);
        if (n > 0) std::copy_n(FData + FPos, n, static_cast<uint8_t*>(Buffer));
        FPos += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t Offset, uint16_t Origin) override {
        const int64_t base = Origin == soFromBeginning ? 0 : Origin == soFromCurrent ? FPos : FSize;
        if (base + Offset < 0) return -1;
        FPos = base + Offset;
        return FPos;
    }
    int64_t GetSize() override { return FSize; }
    const uint8_t* ContiguousBytes(int64_t& Count) override {
        Count = std::max<int64_t>(FSize - FPos, 0);
        return Count > 0 ? FData + FPos : nullptr;
    }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPos = 0;
};

// Output kept in a vector that was given room for all of it beforehand.
class TVectorSink : public TStream {
public:
    explicit TVectorSink(std::vector<uint8_t>& Data) : FData(Data) {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* Buffer, int32_t Count) override {
        const auto* p = static_cast<const uint8_t*>(Buffer);
        FData.insert(FData.end(), p, p + Count);
        return Count;
    }
    int64_t Seek(int64_t, uint16_t) override { return static_cast<int64_t>(FData.size()); }

private:
    std::vector<uint8_t>& FData;
};

// The stored bytes of the entry a thread decodes ahead, kept for its next
// one: an entry of a few kilobytes would otherwise cost an allocation and a
// zero fill of its own. A buffer grown for a large entry is not kept.
class TReadBuffer {
public:
    // Room for Size bytes, its contents not kept.
    uint8_t* Reserve(int64_t Size) {
        const auto size = static_cast<size_t>(Size);
        if (size > FSize || (FSize > kKept && size <= kKept)) {
            FData = std::make_unique_for_overwrite<uint8_t[]>(size);
            FSize = size;
        }
        return FData.get();
    }
    const uint8_t* Data() const { return FData.get(); }

private:
    static constexpr size_t kKept = 1 << 20;
    std::unique_ptr<uint8_t[]> FData;
    size_t FSize = 0;
};

TReadBuffer& ThreadReadBuffer() {
    thread_local TReadBuffer buffer;
    return buffer;
}

// A decoder that keeps the percentages it reports, for its entry's turn.
class TRecordingHelper : public TAbUnzipHelper {
public:
    TRecordingHelper(TStream& In, TStream& Out, TProgressRecord& Progress)
        : TAbUnzipHelper(In, Out, nullptr), FProgress(Progress) {}
    void DoProgress(uint8_t Progress, bool&) override { FProgress.Add(Progress); }

private:
    TProgressRecord& FProgress;
};

// Finds the entry's stored data and returns where they start, its local
// header in Header. Before a byte of them is read: the entry's sizes and
// offset are known, its local header lies in the archive and in no bytes
// another entry used (it is claimed for the entry), and its stored bytes, as
// declared, end inside the archive. Without Ahead the header is read through
// the archive's stream, which is left on the data; with it, the header a
// worker read stands in for it, and the stream is not moved.
int64_t LocateData(TAbZipArchive& Sender, const TAbZipItem& Item, TAbZipLocalFileHeader& Header,
                   const TAbDecodedEntry* Ahead) {
    if (!Item.GetZip64Problem().empty()) throw EAbZipInvalid();
    const int64_t offset = Item.GetRelativeOffset();
    int64_t size = 0;
    int64_t dataStart = 0;
    if (Ahead != nullptr) {
        // The worker read it only from an offset inside the archive.
        size = Ahead->ArchiveSize;
        Header = Ahead->Header;
        dataStart = Ahead->DataStart;
    } else {
        TStream& archive = *Sender.GetArchiveStream();
        size = archive.GetSize();
        if (offset < 0 || offset >= size || archive.Seek(offset, soFromBeginning) != offset) {
            throw EAbReadError();
        }
        Header.LoadFromStream(archive);
        dataStart = archive.GetPosition();
    }
    Sender.ClaimEntryBytes(Item, offset, dataStart);
    // Compared without adding: a declared size near 2^63 must not wrap.
    if (Item.GetCompressedSize() < 0 || Item.GetCompressedSize() > size - dataStart) {
        throw EAbReadError();
    }
    return dataStart;
}

// The AES field of an entry of method 99, its values checked:
// EAbZipBadAesField when it is missing or names no variant, strength or
// size this format has. nullopt for any other entry.
std::optional<TAbAesField> AesFieldOf(const TAbZipItem& Item) {
    if (Item.GetCentralHeader().GetCompressionMethodField() != kZipMethodAes) return std::nullopt;
    const std::optional<TAbAesField> field = ItemAesField(Item);
    if (!field || (field->Version != kZipAesVersion1 && field->Version != kZipAesVersion2) ||
        !kfx::aes::ValidStrength(field->Strength) ||
        Item.GetCompressedSize() < kfx::aes::Overhead(field->Strength)) {
        throw EAbZipBadAesField();
    }
    return field;
}

// Gives the entry's data, decoded ahead, to Out (nothing when Out is null)
// when the bytes they used are still the entry's to use now that its turn
// has come. False, with only its local header claimed, when the entry is to
// be decoded again, which then fails as it would have without a plan.
bool GiveDecoded(TAbZipArchive& Sender, const TAbZipItem& Item, TStream* Out,
                 const TAbDecodedEntry& Ahead, TAbZipLocalFileHeader& Header) {
    const int64_t dataStart = LocateData(Sender, Item, Header, &Ahead);
    if (Ahead.BytesUsed > Sender.UnclaimedFrom(Item, dataStart)) return false;
    // The percentages come before the data, which an abort leaves unwritten.
    TProgressFilter filter;
    for (const uint8_t progress : Ahead.Progress) {
        bool abort = false;
        filter.Pass(Sender.OnProgress, progress, abort);
        if (abort) throw EAbUserAbort();
    }
    if (Out != nullptr && !Ahead.Data.empty()) {
        Out->WriteBuffer(Ahead.Data.data(), static_cast<int32_t>(Ahead.Data.size()));
    }
    Sender.ClaimEntryBytes(Item, Item.GetRelativeOffset(), dataStart + Ahead.BytesUsed);
    return true;
}

// Decompresses the entry into Out, a decoding ahead taken when it holds.
// Header receives the entry's local header.
void DecodeEntry(TAbZipArchive& Sender, TAbZipItem& Item, TStream& Out,
                 const TAbDecodedEntry* Ahead, bool Discard, TAbZipLocalFileHeader& Header,
                 int32_t MaxWrite = kStoreChunk) {
    // What the entry uses decides, not the version it claims: writers mark
    // plain deflated entries with versions up to 6.3.
    if (!UnsupportedFeature(Item).empty()) throw EAbZipVersion();
    if (Ahead != nullptr && GiveDecoded(Sender, Item, Discard ? nullptr : &Out, *Ahead, Header)) {
        return;
    }
    const int64_t dataStart = LocateData(Sender, Item, Header, nullptr);

    // WinZip's AES: salt and verifier first, the password checked by them.
    const std::optional<TAbAesField> aesField = AesFieldOf(Item);
    std::unique_ptr<TAbAesCipher> aes;
    int64_t aesHeader = 0;
    if (aesField) {
        aesHeader = kfx::aes::SaltSize(aesField->Strength) + kfx::aes::kVerifierSize;
        if (Sender.UnclaimedFrom(Item, dataStart) < aesHeader) throw EAbZipOverlappingEntry();
        aes = TAbAesCipher::ReadHeader(*Sender.GetArchiveStream(), aesField->Strength,
                                       Sender.GetPassword(), Sender.GetPasswordRetries(),
                                       Sender.OnNeedPassword);
    } else if (Item.GetIsEncrypted()) {
        Item.SetCoder(std::make_unique<TAbZDecoder>(Sender.GetPassword(), Sender.GetArchiveStream(),
                                                    PasswordCheck(Item), true));
    }
    auto* decoder = aes ? nullptr : dynamic_cast<TAbZDecoder*>(Item.GetCoder());
    if (decoder != nullptr) {
        decoder->OnNeedPassword = Sender.OnNeedPassword;
        decoder->SetPassword(Sender.GetPassword());
        decoder->SetRetries(Sender.GetPasswordRetries());
    }

    TAbUnzipHelper helper(*Sender.GetArchiveStream(), Out, decoder);
    helper.AesCipher = aes.get();
    helper.CompressedSize = Item.GetCompressedSize() - aesHeader;
    // The data may read on up to the bytes another entry used; needing more
    // makes them that entry's (EAbZipOverlappingEntry).
    helper.AvailableSize = Sender.UnclaimedFrom(Item, dataStart + aesHeader);
    helper.UncompressedSize = Item.GetUncompressedSize();
    helper.CompressionMethod = static_cast<uint8_t>(Item.GetCompressionMethod());
    // The real method; one past a byte is none the decoders know.
    if (aesField)
        helper.CompressionMethod = static_cast<uint8_t>(std::min<uint16_t>(aesField->Method, 0xFF));
    helper.DictionarySize = Item.GetDictionarySize();
    helper.ShannonFanoTreeCount = Item.GetShannonFanoTreeCount();
    helper.OnProgress = Sender.OnProgress;
    helper.MaxWrite = MaxWrite;
    const uint32_t crc = helper.Execute();
    // AE-2 keeps no CRC (its code checked the data); AE-1 is checked by both.
    if (!(aesField && aesField->Version == kZipAesVersion2) && crc != Item.GetCRC32()) {
        throw EAbZipBadCRC();
    }
    // Sound: the bytes it used are its own from now on. (A failed entry
    // keeps only its local header: the sizes of a broken header say nothing
    // about the bytes that follow, which may be a sound entry's.)
    Sender.ClaimEntryBytes(Item, Item.GetRelativeOffset(),
                           dataStart + aesHeader + helper.GetBytesUsed());
}

std::unique_ptr<TAbDecodedEntry> TakeAhead(TAbExtractAhead* Ahead, const TAbZipItem& Item) {
    return Ahead != nullptr ? Ahead->Take(Item) : nullptr;
}

}  // namespace

bool AbAheadLayout(const TAbZipItem& Item, int64_t MaxSize, TAbEntryLayout& Layout) {
    const auto method = static_cast<uint8_t>(Item.GetCompressionMethod());
    const bool known = method == 0 || (method >= 1 && method <= 6) || method == 8;
    if (!known || Item.GetIsEncrypted() || !UnsupportedFeature(Item).empty() ||
        !Item.GetZip64Problem().empty() || Item.GetRelativeOffset() < 0 ||
        Item.GetCompressedSize() < 0 || Item.GetUncompressedSize() < 0 ||
        Item.GetUncompressedSize() >= MaxSize || Item.GetCompressedSize() >= MaxSize) {
        return false;
    }
    Layout.Offset = Item.GetRelativeOffset();
    Layout.CompressedSize = Item.GetCompressedSize();
    Layout.UncompressedSize = Item.GetUncompressedSize();
    Layout.CRC32 = Item.GetCRC32();
    Layout.CompressionMethod = method;
    Layout.DictionarySize = Item.GetDictionarySize();
    Layout.ShannonFanoTreeCount = Item.GetShannonFanoTreeCount();
    const TAbZipDirectoryFileHeader& central = Item.GetCentralHeader();
    Layout.HeaderSize = TAbZipLocalFileHeader::kFixedSize +
                        static_cast<int32_t>(central.GetFileName().size()) +
                        static_cast<int32_t>(central.GetExtraField().size());
    return true;
}

bool AbDecodeAhead(const TPositionalReader& Reader, int64_t ArchiveSize,
                   const TAbEntryLayout& Layout, TAbDecodedEntry& Out, TStream* Output) {
    try {
        if (Layout.Offset >= ArchiveSize) return false;
        Out.ArchiveSize = ArchiveSize;
        // One read for header and data, as the central entry predicts them
        // (writers often give the local header a few bytes more of extra
        // field); a local header larger than that costs a second.
        constexpr int64_t kHeaderSlack = 256;
        TReadBuffer& bytes = ThreadReadBuffer();
        int64_t got = std::min(ArchiveSize - Layout.Offset,
                               Layout.HeaderSize + kHeaderSlack + Layout.CompressedSize);
        got = std::max<int64_t>(Reader.ReadAt(bytes.Reserve(got), got, Layout.Offset), 0);
        if (got < TAbZipLocalFileHeader::kFixedSize) return false;
        TByteSpanStream header(bytes.Data(), got);
        Out.Header.LoadFromStream(header);
        const int64_t headerSize = header.GetPosition();
        Out.DataStart = Layout.Offset + headerSize;
        if (Layout.CompressedSize > ArchiveSize - Out.DataStart) return false;
        const int64_t end = headerSize + Layout.CompressedSize;
        if (end > got && Reader.ReadAt(bytes.Reserve(end), end, Layout.Offset) != end) return false;
        TByteSpanStream data(bytes.Data() + headerSize, Layout.CompressedSize);
        TVectorSink sink(Out.Data);
        if (Output == nullptr) Out.Data.reserve(static_cast<size_t>(Layout.UncompressedSize));
        TRecordingHelper helper(data, Output != nullptr ? *Output : sink, Out.Progress);
        helper.CompressedSize = Layout.CompressedSize;
        helper.UncompressedSize = Layout.UncompressedSize;
        helper.CompressionMethod = Layout.CompressionMethod;
        helper.DictionarySize = Layout.DictionarySize;
        helper.ShannonFanoTreeCount = Layout.ShannonFanoTreeCount;
        if (helper.Execute() != Layout.CRC32) return false;
        Out.BytesUsed = helper.GetBytesUsed();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void AbUnzipToStream(TAbZipArchive& Sender, TAbZipItem& Item, TStream* OutStream) {
    if (OutStream == nullptr) throw EAbBadStream();
    TAbZipLocalFileHeader header;
    DecodeEntry(Sender, Item, *OutStream, nullptr, false, header);
}

void AbUnzip(TAbZipArchive& Sender, TAbZipItem& Item, const std::string& NewName,
             TAbExtractAhead* Ahead, TExtractDirs* Dirs) {
    TExtractTarget target(Sender, Item, NewName, Dirs);
    try {
        if (!target.Prepare()) return;
        const std::unique_ptr<TAbDecodedEntry> decoded = TakeAhead(Ahead, Item);
        // Data a worker wrote straight into a file are not in memory: where
        // the turn would want them there (the entry changed since it was
        // planned), the entry is decoded again.
        const TAbDecodedEntry* inMemory =
            decoded != nullptr && !decoded->DataInFile ? decoded.get() : nullptr;
        TAbZipLocalFileHeader header;
        if (target.IsLink()) {
            // A link's data are its target, checked like any entry's data.
            TMemoryStream data;
            DecodeEntry(Sender, Item, data, inMemory, false, header);
            target.CommitLink(std::string(reinterpret_cast<const char*>(data.Memory()),
                                          static_cast<size_t>(data.GetSize())));
        } else if (decoded != nullptr && target.Adopt(decoded->File)) {
            // Written ahead, beside the target: the data's bytes are judged
            // as those of any entry decoded ahead, and when another entry's
            // turn showed them to be its own, the entry is decoded again, as
            // it would have been.
            if (!GiveDecoded(Sender, Item, nullptr, *decoded, header)) {
                target.DropAdopted();
                DecodeEntry(Sender, Item, target.Open(), nullptr, false, header);
            }
            target.SetLocalExtra(header.GetExtraField());
            if (!target.Commit()) {
                // Made on another mounted file system than the target's
                // directory: copied into a file made there.
                target.CopyAdopted();
                target.Commit();
            }
        } else {
            DecodeEntry(Sender, Item, target.Open(), inMemory, false, header,
                        static_cast<int32_t>(TOutputStage::kBufferSize));
            // The header just read gives the entry's time: not read again.
            target.SetLocalExtra(header.GetExtraField());
            target.Commit();
        }
    } catch (const EAbUserAbort&) {
        Sender.SetStatus(asInvalid);
        target.Abandon();
        throw;
    } catch (...) {
        // The directories keep their entries' times whatever became of the
        // entries inside them.
        target.Abandon();
        throw;
    }
}

void AbTestZipItem(TAbZipArchive& Sender, TAbZipItem& Item, TAbExtractAhead* Ahead) {
    // Nothing could be extracted under it: the entry is damaged, whatever
    // its data say.
    if (Item.GetFileName().empty()) throw EAbZipUnsafeName();
    const std::unique_ptr<TAbDecodedEntry> decoded = TakeAhead(Ahead, Item);
    TAbBitBucketStream bucket(0);
    TAbZipLocalFileHeader header;
    LocateData(Sender, Item, header, decoded.get());
    // A local Zip64 field that cannot give the sizes leaves nothing to compare.
    if (!header.GetZip64Problem().empty()) throw EAbZipInvalidLFH();

    const TAbZipDirectoryFileHeader& central = Item.GetCentralHeader();
    // With a data descriptor the local header may carry zeros for the CRC and
    // sizes: the descriptor behind the data holds them, so they are not
    // compared. Some streaming writers leave the time and date zero as well.
    // A Zip64 entry may keep its sizes in the central directory alone, the
    // local fields holding the mark; extraction reads them there, and so
    // does the test. Extra fields are not compared either: writers routinely
    // put different ones in the two headers (a local time stamp with more
    // fields), nor are the versions needed (a Zip64 writer marks 4.5 only in
    // the header that has the Zip64 field), as no peer compares them.
    const bool descriptor = (Item.GetGeneralPurposeBitFlag() & kZipFlagDataDescriptor) != 0;
    const bool centralSizes = descriptor || header.GetCompressedSize() == kZip64Mark32 ||
                              header.GetUncompressedSize() == kZip64Mark32;
    const bool noLocalStamp =
        descriptor && header.GetLastModFileTime() == 0 && header.GetLastModFileDate() == 0;
    const bool same =
        header.GetGeneralPurposeBitFlag() == central.GetGeneralPurposeBitFlag() &&
        (noLocalStamp || (header.GetLastModFileTime() == central.GetLastModFileTime() &&
                          header.GetLastModFileDate() == central.GetLastModFileDate())) &&
        (descriptor || header.GetCRC32() == central.GetCRC32()) &&
        (centralSizes || (header.GetCompressedSize() == central.GetCompressedSize() &&
                          header.GetUncompressedSize() == central.GetUncompressedSize())) &&
        header.GetFileName() == central.GetFileName();
    if (!same) throw EAbZipInvalidLFH();
    DecodeEntry(Sender, Item, bucket, decoded.get(), true, header);
}
