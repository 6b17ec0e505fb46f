/*
 * Keeps the newest bytes of an append-only stream in a ring of chunks and writes older chunks
 * through to the stream underneath. Write fills the last chunk; each time it fills, bsSlide writes
 * the oldest chunk out and rotates the ring by advancing FFirstChunk, so Chunk always maps a
 * window chunk to its ring slot. Read and Seek only move FPosInBuffer inside the window. Flush
 * writes each chunk that already lies in the stream.
 */
#include "streams/AbSWStm.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/Exceptions.h"
#include "streams/AbSeek.h"

namespace {
// 8192 * 5 = 40960 bytes, the length of the ring and the modulus Read wraps by.
constexpr int32_t kWindowSize = kWindowChunkSize * kWindowChunkCount;
constexpr int32_t kLastChunk = kWindowChunkCount - 1;
}  // namespace

TabSlidingWindowStream::TabSlidingWindowStream(TStream& Stream)
    : FStream(Stream), FRing(static_cast<size_t>(kWindowSize), 0) {
    FStream.Seek(0, soFromBeginning);
}

TabSlidingWindowStream::~TabSlidingWindowStream() {
    try {
        Flush();
    } catch (...) {
        // Nowhere to report it from here; Flush is the call that can.
    }
}

uint8_t* TabSlidingWindowStream::Chunk(int32_t I) {
    // Example: FFirstChunk = 3, I = 4 gives slot (3 + 4) % 5 = 2, which starts at byte 16384 of
    // the ring.
    return FRing.data() + ((FFirstChunk + I) % kWindowChunkCount) * kWindowChunkSize;
}

int32_t TabSlidingWindowStream::Write(const void* Buffer, int32_t Count) {
    // After a Seek back into the window the position is below the size, so writing throws until
    // the position returns to the end.
    if (FBufferStart + FPosInBuffer != FSize) {
        throw Exception("TabSlidingWindowStream.Write: Not at end of stream");
    }
    if (Count <= 0) return 0;
    // Also caps Count at INT64_MAX - FSize, so FSize cannot overflow.
    Count = static_cast<int32_t>(std::min<int64_t>({Count, kWindowMaxTransfer, INT64_MAX - FSize}));
    const auto* src = static_cast<const uint8_t*>(Buffer);
    int32_t left = Count;
    FDirty = true;
    // The state is whole after every piece, so a failing write-out in a
    // slide leaves a stream that holds exactly the bytes taken so far.
    while (left > 0) {
        const int32_t piece = std::min(left, kWindowChunkSize - FChunkFill);
        std::memcpy(Chunk(kLastChunk) + FChunkFill, src, static_cast<size_t>(piece));
        FChunkFill += piece;
        FSize += piece;
        FPosInBuffer = kLastChunk * kWindowChunkSize + FChunkFill;
        src += piece;
        left -= piece;
        // Chunk 4 is never left full between calls: a full chunk slides at once, so FChunkFill
        // stays below the chunk size.
        if (FChunkFill == kWindowChunkSize) bsSlide();
    }
    return Count;
}

void TabSlidingWindowStream::bsSlide() {
    bsWriteChunk(0);
    // The slot chunk 0 used becomes chunk 4; its old bytes are overwritten as new data arrives,
    // and FChunkFill = 0 marks it empty.
    FFirstChunk = (FFirstChunk + 1) % kWindowChunkCount;
    FBufferStart += kWindowChunkSize;
    FPosInBuffer = kLastChunk * kWindowChunkSize;
    FChunkFill = 0;
}

void TabSlidingWindowStream::bsWriteChunk(int32_t I) {
    // At first FBufferStart is -32768, so chunks 0 to 3 get offsets -32768 to -8192 and are
    // skipped; chunk 4 starts at 0.
    const int64_t offset = int64_t{I} * kWindowChunkSize + FBufferStart;
    if (offset < 0) return;  // not part of the stream yet
    if (FStream.Seek(offset, soFromBeginning) != offset) {
        throw Exception("TabSlidingWindowStream.bsWriteChunk: seek failed");
    }
    // Only the FChunkFill bytes of chunk 4 belong to the stream.
    const int32_t n = I == kLastChunk ? FChunkFill : kWindowChunkSize;
    if (FStream.Write(Chunk(I), n) < n) {
        throw Exception("TabSlidingWindowStream.bsWriteChunk: write failed");
    }
}

void TabSlidingWindowStream::Flush() {
    if (!FDirty) return;
    for (int32_t i = 0; i < kWindowChunkCount; ++i) bsWriteChunk(i);
    FDirty = false;
}

int32_t TabSlidingWindowStream::Read(void* Buffer, int32_t Count) {
    const int64_t avail = FSize - (FBufferStart + FPosInBuffer);
    const auto n = static_cast<int32_t>(std::min<int64_t>({Count, kWindowMaxTransfer, avail}));
    if (n <= 0) return 0;
    auto* dst = static_cast<uint8_t*>(Buffer);
    // Example: FFirstChunk = 2, FPosInBuffer = 30000 gives (16384 + 30000) % 40960 = 5424.
    const int32_t at = (FFirstChunk * kWindowChunkSize + FPosInBuffer) % kWindowSize;
    const int32_t first = std::min(n, kWindowSize - at);
    std::memcpy(dst, FRing.data() + at, static_cast<size_t>(first));
    // Copies the part that wraps to the ring's start; zero bytes when the range does not wrap.
    std::memcpy(dst + first, FRing.data(), static_cast<size_t>(n - first));
    FPosInBuffer += n;
    return n;
}

int64_t TabSlidingWindowStream::Seek(int64_t Offset, uint16_t Origin) {
    const auto target = SeekTarget(Offset, Origin, FBufferStart + FPosInBuffer, FSize);
    if (!target) throw Exception("TabSlidingWindowStream.Seek: invalid origin");
    // A new stream's window starts below 0; those bytes were never written.
    if (*target < std::max<int64_t>(FBufferStart, 0) || *target > FSize) {
        throw Exception("TabSlidingWindowStream.Seek: invalid new position");
    }
    // The target lies within 40960 bytes above FBufferStart, so the difference fits 32 bits.
    FPosInBuffer = static_cast<int32_t>(*target - FBufferStart);
    return *target;
}
