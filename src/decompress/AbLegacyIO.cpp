// The bit reader's refill and the output buffer's service paths of the
// legacy decoders.
#include "decompress/AbLegacyIO.h"

#include <algorithm>
#include <cstring>

#include "errors/AbExcept.h"

namespace kfx::legacy {

void ThrowBadData() { throw EAbZipBadCRC(); }

TBitReader::TBitReader(TStream& Input, int64_t InputSize)
    : FInput(Input), FRemaining(InputSize), FBuf(std::make_unique<uint8_t[]>(kChunk)) {}

void TBitReader::Fill(uint32_t Count) {
    for (;;) {
        while (FCount <= 56 && FPos < FEnd) {
            FBits |= uint64_t{FBuf[FPos++]} << FCount;
            FCount += 8;
        }
        if (FCount >= Count || FRemaining == 0) return;
        const int32_t want = FRemaining < 0
                                 ? int32_t{kChunk}
                                 : static_cast<int32_t>(std::min<int64_t>(FRemaining, kChunk));
        const int32_t got = FInput.Read(FBuf.get(), want);
        if (got <= 0) {
            // A stream of unknown length just ends; one of known length is short.
            if (FRemaining > 0) throw EAbReadError();
            FRemaining = 0;
            return;
        }
        if (FRemaining > 0) FRemaining -= got;
        FPos = 0;
        FEnd = static_cast<uint32_t>(got);
    }
}

TOutput::TOutput(const TLegacySink& Sink, int64_t Limit)
    : FSink(Sink), FLimit(Limit), FBuf(std::make_unique<uint8_t[]>(kBufferSize)) {
    // Zero-filled history: matches before the start of the output copy zeros.
    std::memset(FBuf.get(), 0, kHistory);
    FOrigin = -int64_t{kHistory};
    FNext = FPending = FBuf.get() + kHistory;
    SetStop();
}

void TOutput::SetStop() {
    uint8_t* const end = FBuf.get() + kBufferSize;
    FStop = end;
    if (FLimit >= 0) {
        const int64_t room = FLimit - Total();
        if (room < end - FNext) FStop = FNext + room;
    }
}

void TOutput::Copy(uint32_t Distance, uint32_t Length) {
    while (Length > 0) {
        if (FNext == FStop) Service();
        const uint32_t n = std::min<uint32_t>(Length, static_cast<uint32_t>(FStop - FNext));
        const uint8_t* from = FNext - Distance;
        for (uint32_t i = 0; i < n; ++i) FNext[i] = from[i];
        FNext += n;
        Length -= n;
    }
}

void TOutput::Service() {
    if (FNext != FBuf.get() + kBufferSize) {
        // Stopped at the limit: hand on exactly what it allows, then fail.
        Finish();
        throw EAbZipSizeMismatch();
    }
    Finish();
    std::memmove(FBuf.get(), FNext - kHistory, kHistory);
    FOrigin += FNext - kHistory - FBuf.get();
    FNext = FPending = FBuf.get() + kHistory;
    SetStop();
}

void TOutput::Finish() {
    const auto count = static_cast<uint32_t>(FNext - FPending);
    if (count == 0) return;
    // Marked as handed on first: a sink that throws never sees it twice.
    const uint8_t* data = FPending;
    FPending = FNext;
    if (FSink) FSink(data, count);
}

}  // namespace kfx::legacy
