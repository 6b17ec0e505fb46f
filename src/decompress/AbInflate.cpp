// Inflate, block level: the stream and block headers, stored blocks, the
// dynamic header, the fixed tables, and the buffers around the symbol loop
// (AbInflateCodes.cpp): input read in large blocks, output decoded into a
// buffer that doubles as the history window and goes to the sink in chunks.
//
// Format notes. The output buffer keeps at least 32 KiB of history below the
// write position, zero-filled at the start, so every distance the format can
// express (at most 32,768) stays inside the buffer; a distance reaching before
// the start of the output reads zeros. When the buffer fills, its last 32 KiB
// move to the front.
#include "decompress/AbInflate.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include "errors/AbExcept.h"

namespace {

constexpr uint32_t kMaxLitCodes = 286;
constexpr uint32_t kMaxDistCodes = 30;

// The fixed code's tables are the same for every block: built once.
struct TFixedTables {
    std::array<uint32_t, kLitTableEnough> Lit{};
    std::array<uint32_t, kDistTableEnough> Dist{};

    TFixedTables() {
        std::array<uint16_t, 288> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        [[maybe_unused]] const int32_t lit =
            BuildHuft(lengths.data(), 288, kInflateLitEntries.data(), Lit.data(), kLitTableBits,
                      kLitTableEnough);
        assert(lit == huComplete);
        // 30 codes of 5 bits: always incomplete (codes 30 and 31 stay invalid).
        std::fill(lengths.begin(), lengths.begin() + 30, 5);
        [[maybe_unused]] const int32_t dist =
            BuildHuft(lengths.data(), 30, kInflateDistEntries.data(), Dist.data(), kDistTableBits,
                      kDistTableEnough);
        assert(dist == huIncomplete);
    }
};

const TFixedTables& FixedTables() {
    static const TFixedTables tables;
    return tables;
}

// The buffer of the last inflater a thread ended, for its next one: decoding
// many small entries would otherwise take tens of kilobytes from the
// allocator, and give them back, for each. The larger buffer is kept.
struct TWindowCache {
    std::unique_ptr<uint8_t[]> Buffer;
    size_t Size = 0;
};

TWindowCache& ThreadWindowCache() {
    thread_local TWindowCache cache;
    return cache;
}

// A buffer of at least Size bytes, its contents undefined; its size in Size.
std::unique_ptr<uint8_t[]> TakeWindow(size_t& Size) {
    TWindowCache& cache = ThreadWindowCache();
    if (cache.Buffer != nullptr && cache.Size >= Size) {
        Size = cache.Size;
        cache.Size = 0;
        return std::move(cache.Buffer);
    }
    return std::make_unique_for_overwrite<uint8_t[]>(Size);
}

void GiveBackWindow(std::unique_ptr<uint8_t[]> Buffer, size_t Size) {
    TWindowCache& cache = ThreadWindowCache();
    if (Buffer == nullptr || (cache.Buffer != nullptr && cache.Size >= Size)) return;
    cache.Buffer = std::move(Buffer);
    cache.Size = Size;
}

}  // namespace

TInflater::TInflater(TStream& Input, TInflateSink Sink, const TInflateOptions& Options)
    : FInput(Input),
      FSink(std::move(Sink)),
      FOptions(Options),
      FInBufferSize(Options.InputSize < 0 ? kInBufferSize
                                          : static_cast<uint32_t>(std::clamp<int64_t>(
                                                Options.InputSize, kInBufferMin, kInBufferSize))),
      FInRemaining(Options.InputSize < 0 ? std::numeric_limits<int64_t>::max() : Options.InputSize),
      // A limit past what the buffer holds (a hostile entry may declare
      // the largest size there is) needs no sum that could overflow.
      FOutBufferSize(Options.OutputLimit < 0 ||
                             Options.OutputLimit >= int64_t{kOutBufferSize} - kWindowSize
                         ? kOutBufferSize
                         : static_cast<uint32_t>(kWindowSize + Options.OutputLimit + 1)),
      FWindowCapacity(FOutBufferSize + kFastOutMargin + kCopyOvershoot),
      FWindow(TakeWindow(FWindowCapacity)) {
    FOrigin = FOut = FPending = FWindow.get() + kWindowSize;
}

TInflater::~TInflater() { GiveBackWindow(std::move(FWindow), FWindowCapacity); }

TInflateResult TInflater::uzInflateFile() {
    assert(!FUsed && "an inflater decodes one stream");
    FUsed = true;
    int64_t spanSize = 0;
    FSpan = FInput.ContiguousBytes(spanSize);
    if (FSpan != nullptr) {
        FSpanEnd = FSpan + spanSize;
        FBits.In = FBits.InEnd = FSpan;
    }
    TInflateStatus status;
    try {
        bool last = false;
        do {
            status = uzInflateBlock(last);
        } while (status == TInflateStatus::isOk && !last);
    } catch (...) {
        // A sink that failed is not called again; anything else (the input
        // stream) leaves the output decoded so far to be handed on.
        if (!FInSink) uzFlushOutBuf();
        throw;
    }
    // What was decoded goes out also when decoding failed, as the extraction
    // driver writes its buffer on every exit.
    uzFlushOutBuf();
    switch (status) {
        case TInflateStatus::isOk:
            break;
        case TInflateStatus::isTruncated:
        case TInflateStatus::isBadData:
            // A stream shorter than its stated size that ran dry is a read
            // failure, whatever the decoder made of the missing bits.
            if (FInShort && (status == TInflateStatus::isTruncated || FBits.Overrun > 0))
                throw EAbReadError();
            throw EAbZipInflateBlock();
        case TInflateStatus::isOutputLimit:
            throw EAbZipSizeMismatch();
        case TInflateStatus::isContinue:
            throw EAbZipInflateBlock();
    }
    TInflateResult result;
    result.BytesRead = FBytesRead - (FBits.InEnd - FBits.In) - FBits.HeldBytes();
    result.BytesWritten = FFlushed;
    return result;
}

TInflateStatus TInflater::uzInflateBlock(bool& Last) {
    uint32_t last, type;
    if (!GetBits(1, last) || !GetBits(2, type)) return TInflateStatus::isTruncated;
    Last = last != 0;
    switch (type) {
        case 0:
            return uzInflateStored();
        case 1:
            return uzInflateFixed();
        case 2:
            return uzInflateDynamic();
        default:
            return TInflateStatus::isBadData;
    }
}

TInflateStatus TInflater::uzInflateStored() {
    DumpBits(FBits.Count % 8);
    uint32_t len, nlen;
    if (!GetBits(16, len) || !GetBits(16, nlen)) return TInflateStatus::isTruncated;
    if (len != (nlen ^ 0xFFFF)) return TInflateStatus::isBadData;

    uint8_t* const bufferEnd = FWindow.get() + FOutBufferSize;
    while (len > 0) {
        ServiceOutput();
        const int64_t room = std::min<int64_t>(
            {len, kFlushSize - (FOut - FPending), bufferEnd - FOut, OutputRoom()});
        if (room <= 0) return TInflateStatus::isOutputLimit;
        if (FBits.Count >= 8) {
            // Whole bytes the bit buffer already holds come first.
            if (FBits.HeldBytes() == 0) return TInflateStatus::isTruncated;
            *FOut++ = static_cast<uint8_t>(FBits.Buf);
            DumpBits(8);
            --len;
            continue;
        }
        FBits.Buf = 0;  // the bytes about to be copied must not come back as bits
        uint32_t n;
        if (FBits.In == FBits.InEnd && FSpan == nullptr) {
            // Nothing buffered: the stream's bytes go straight to the output.
            n = ReadStream(FOut, static_cast<uint32_t>(room));
            if (n == 0) return TInflateStatus::isTruncated;
        } else {
            // Bytes in memory come into view as they would have been read.
            if (FBits.In == FBits.InEnd) {
                FBits.InEnd += ReadStream(nullptr, static_cast<uint32_t>(room));
                if (FBits.In == FBits.InEnd) return TInflateStatus::isTruncated;
            }
            n = static_cast<uint32_t>(std::min<int64_t>(room, FBits.InEnd - FBits.In));
            std::memcpy(FOut, FBits.In, n);
            FBits.In += n;
        }
        FOut += n;
        len -= n;
    }
    ServiceOutput();
    return TInflateStatus::isOk;
}

TInflateStatus TInflater::uzInflateFixed() {
    const TFixedTables& fixed = FixedTables();
    return uzInflateCodes(fixed.Lit.data(), fixed.Dist.data());
}

TInflateStatus TInflater::uzInflateDynamic() {
    uint32_t litCount, distCount, codeLenCount;
    if (!GetBits(5, litCount) || !GetBits(5, distCount) || !GetBits(4, codeLenCount))
        return TInflateStatus::isTruncated;
    litCount += 257;
    distCount += 1;
    codeLenCount += 4;
    if (litCount > kMaxLitCodes || distCount > kMaxDistCodes) return TInflateStatus::isBadData;

    std::array<uint16_t, 19> codeLenLengths{};
    for (uint32_t i = 0; i < codeLenCount; ++i) {
        uint32_t len;
        if (!GetBits(3, len)) return TInflateStatus::isTruncated;
        codeLenLengths[kInflateCodeLengthOrder[i]] = static_cast<uint16_t>(len);
    }
    if (BuildHuft(codeLenLengths.data(), 19, kInflateCodeLenEntries.data(), FCodeLenTable.data(),
                  kCodeLenTableBits, kCodeLenTableEnough) != huComplete)
        return TInflateStatus::isBadData;

    std::array<uint16_t, kMaxLitCodes + kMaxDistCodes> lengths{};
    const uint32_t total = litCount + distCount;
    uint32_t previous = 0;
    uint32_t i = 0;
    // While eight input bytes remain the bits stay in locals, refilled a
    // word at a time: through the members each length would wait for the
    // store of the one before. No padding can be in play here (it comes
    // only once the input is used up), so nothing is truncated either.
    if (FBits.InEnd - FBits.In >= 8) {
        uint64_t bits = FBits.Buf;
        uint32_t count = FBits.Count;
        const uint8_t* in = FBits.In;
        TInflateStatus status = TInflateStatus::isContinue;
        // The longest step is a 7-bit code with 7 extra bits.
        constexpr uint32_t kMaxStep = 2 * kCodeLenTableBits;
        while (i < total) {
            if (count < kMaxStep) {
                if (FBits.InEnd - in < 8) break;
                TInflateBitReader::RefillFast(bits, count, in);
            }
            const uint32_t entry = FCodeLenTable[bits & ((1u << kCodeLenTableBits) - 1)];
            if (entry & kHuftExceptional) {
                status = TInflateStatus::isBadData;
                break;
            }
            const uint32_t take = entry & 0xFF;
            const uint32_t field = static_cast<uint32_t>(bits & ((uint64_t{1} << take) - 1));
            bits >>= take;
            count -= take;
            if (entry & kHuftLiteral) {
                previous = entry >> 16;
                lengths[i++] = static_cast<uint16_t>(previous);
                continue;
            }
            const uint32_t codeBits = (entry >> 8) & 0xF;
            const uint32_t repeat = (entry >> 16) + (field >> codeBits);
            if (repeat > total - i) {
                status = TInflateStatus::isBadData;
                break;
            }
            if (take - codeBits != 2)
                previous = 0;
            else if (previous != 0)
                std::fill_n(lengths.begin() + i, repeat, static_cast<uint16_t>(previous));
            i += repeat;
        }
        FBits.Buf = bits;
        FBits.Count = count;
        FBits.In = in;
        if (status != TInflateStatus::isContinue) return status;
    }
    while (i < total) {
        uzNeedBits(kCodeLenTableBits);
        const uint32_t entry = FCodeLenTable[FBits.Peek(kCodeLenTableBits)];
        // The code-length code is at most 7 bits long, so its table has no
        // links; an exceptional entry is an empty slot of a lone 1-bit code.
        if (entry & kHuftExceptional) return TInflateStatus::isBadData;
        const uint32_t bits = entry & 0xFF;
        if (entry & kHuftLiteral) {
            DumpBits(bits);
            if (FBits.Overran()) return TInflateStatus::isTruncated;
            previous = entry >> 16;
            lengths[i++] = static_cast<uint16_t>(previous);
            continue;
        }
        // A repeat: its count's extra bits come with the code in one take.
        uzNeedBits(bits);
        const uint32_t codeBits = (entry >> 8) & 0xF;
        const uint32_t repeat = (entry >> 16) + (FBits.Peek(bits) >> codeBits);
        DumpBits(bits);
        if (FBits.Overran()) return TInflateStatus::isTruncated;
        if (repeat > total - i) return TInflateStatus::isBadData;
        // Code 16 (two extra bits) repeats the previous length, 0 when no
        // length was read yet; 17 and 18 repeat zeros. The lengths start out
        // zero: runs of zeros, the long ones, need no stores.
        if (bits - codeBits != 2)
            previous = 0;
        else if (previous != 0)
            std::fill_n(lengths.begin() + i, repeat, static_cast<uint16_t>(previous));
        i += repeat;
    }

    if (BuildHuft(lengths.data(), litCount, kInflateLitEntries.data(), FLitTable.data(),
                  kLitTableBits, kLitTableEnough) != huComplete)
        return TInflateStatus::isBadData;
    if (BuildHuft(lengths.data() + litCount, distCount, kInflateDistEntries.data(),
                  FDistTable.data(), kDistTableBits, kDistTableEnough) != huComplete)
        return TInflateStatus::isBadData;
    return uzInflateCodes(FLitTable.data(), FDistTable.data());
}

// ---------------------------------------------------------------- input

void TInflater::RefillBits(uint32_t Count) {
    assert(Count <= 56);
    if (FBits.InEnd - FBits.In >= 8) {
        // Eight buffered bytes: one load gives 56 bits or more.
        TInflateBitReader::RefillFast(FBits.Buf, FBits.Count, FBits.In);
        return;
    }
    while (FBits.Count < Count) {
        if (FBits.In == FBits.InEnd && !ReadInput()) {
            FBits.AddPadding();
            continue;
        }
        FBits.AddByte(*FBits.In++);
    }
}

bool TInflater::ReadInput() {
    const auto keep = static_cast<uint32_t>(FBits.InEnd - FBits.In);
    if (FSpan != nullptr) {
        // The unread bytes already lie just before the next ones.
        const uint32_t got = ReadStream(nullptr, FInBufferSize - keep);
        FBits.InEnd += got;
        return got > 0;
    }
    if (!FInBuf) FInBuf = std::make_unique_for_overwrite<uint8_t[]>(FInBufferSize);
    if (keep > 0) std::memmove(FInBuf.get(), FBits.In, keep);
    const uint32_t got = ReadStream(FInBuf.get() + keep, FInBufferSize - keep);
    FBits.In = FInBuf.get();
    FBits.InEnd = FInBuf.get() + keep + got;
    return got > 0;
}

uint32_t TInflater::ReadStream(uint8_t* Dest, uint32_t Count) {
    uint32_t got = 0;
    while (got < Count && !FInEOF) {
        const auto want = static_cast<int32_t>(std::min<int64_t>(Count - got, FInRemaining));
        if (want == 0) {
            FInEOF = true;
            break;
        }
        const int32_t n = ReadSome(Dest != nullptr ? Dest + got : nullptr, want);
        if (n <= 0) {
            FInEOF = true;
            FInShort = FOptions.InputSize >= 0;
            break;
        }
        got += static_cast<uint32_t>(n);
        FInRemaining -= n;
        FBytesRead += n;
    }
    return got;
}

int32_t TInflater::ReadSome(uint8_t* Dest, int32_t Count) {
    if (FSpan == nullptr) return FInput.Read(Dest, Count);
    const auto n = static_cast<int32_t>(std::min<int64_t>(Count, FSpanEnd - FSpan));
    if (n <= 0) return 0;
    if (Dest != nullptr) std::memcpy(Dest, FSpan, static_cast<size_t>(n));
    FSpan += n;
    FInput.Seek(n, soFromCurrent);
    return n;
}

// ---------------------------------------------------------------- output

int64_t TInflater::OutputRoom() const {
    if (FOptions.OutputLimit < 0) return std::numeric_limits<int64_t>::max();
    return FOptions.OutputLimit - (FFlushed + (FOut - FPending));
}

void TInflater::ServiceOutput() {
    while (FOut - FPending >= kFlushSize) {
        const uint8_t* chunk = FPending;
        FPending += kFlushSize;
        FFlushed += kFlushSize;
        CallSink(chunk, kFlushSize);
    }
    if (FOut > FPending && OutputRoom() == 0) uzFlushOutBuf();
    if (FOut >= FWindow.get() + FOutBufferSize) {
        // Fewer than kFlushSize bytes are pending, so all of them lie within
        // the 32 KiB kept.
        uint8_t* const keep = FOut - kWindowSize;
        std::memmove(FWindow.get(), keep, kWindowSize);
        const ptrdiff_t shift = keep - FWindow.get();
        FOut -= shift;
        FOrigin = FWindow.get();  // the window now holds 32 KiB of output
        FPending -= shift;
    }
}

void TInflater::ZeroHistory() {
    std::memset(FWindow.get(), 0, static_cast<size_t>(FOrigin - FWindow.get()));
    FOrigin = FWindow.get();
}

void TInflater::uzFlushOutBuf() {
    // Whole chunks first, so that no piece is larger than kFlushSize (a
    // symbol that reaches or passes the limit may leave more pending).
    while (FOut > FPending) {
        const uint8_t* chunk = FPending;
        const auto count = static_cast<uint32_t>(std::min<ptrdiff_t>(FOut - FPending, kFlushSize));
        // Marked as handed on before the call, so that a sink that throws is
        // not given the same bytes again on the way out.
        FPending += count;
        FFlushed += count;
        CallSink(chunk, count);
    }
}

void TInflater::CallSink(const uint8_t* Data, uint32_t Count) {
    if (!FSink) return;  // decoding only to check the data
    FInSink = true;
    FSink(Data, Count);
    FInSink = false;
}

// ---------------------------------------------------------------- wrappers

TInflateResult AbInflate(TStream& Input, TStream& Output, const TInflateOptions& Options,
                         const TInflateSink& OnWritten) {
    TInflater inflater(
        Input,
        [&](const uint8_t* Data, uint32_t Count) {
            Output.WriteBuffer(Data, static_cast<int32_t>(Count));
            if (OnWritten) OnWritten(Data, Count);
        },
        Options);
    return inflater.uzInflateFile();
}

void InflateStream(TStream& CompressedStream, TStream& UnCompressedStream) {
    AbInflate(CompressedStream, UnCompressedStream);
}
