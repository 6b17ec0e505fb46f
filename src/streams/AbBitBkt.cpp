/*
 * A write-and-forget stream backed by a ring: Write appends and moves the position to the end,
 * Read copies forward from the position up to the end, and Seek moves back among the bytes the
 * ring still holds. FTail marks the end and FReadIndex the position. FSize counts every byte ever
 * written, so the position equals FSize minus the distance from FReadIndex forward to FTail.
 */
#include "streams/AbBitBkt.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "errors/AbExcept.h"
#include "streams/AbSeek.h"

namespace {

constexpr int32_t kRingSlack = 1024;

// Example: 8192 gives 9216; any other value, such as 1000, gives 32768 + 1024 = 33792.
int32_t RingSizeFor(uint32_t Asked) {
    const int32_t window =
        Asked == 4096 || Asked == 8192 || Asked == 32768 ? static_cast<int32_t>(Asked) : 32768;
    return window + kRingSlack;
}

}  // namespace

TAbBitBucketStream::TAbBitBucketStream(uint32_t BufSize)
    : FRing(static_cast<size_t>(RingSizeFor(BufSize))), FRingSize(RingSizeFor(BufSize)) {}

int32_t TAbBitBucketStream::Write(const void* Buffer, int32_t Count) {
    if (Count > FRingSize || Count > INT64_MAX - FSize) throw EAbBBSWriteTooManyBytes(Count, 0);
    if (Count <= 0) return 0;
    const auto* src = static_cast<const uint8_t*>(Buffer);
    // The copy is split where the ring wraps: with ring 5120, tail 5000 and Count 300, 120 bytes
    // go to the end, 180 to the start, and the tail becomes 180.
    const int32_t first = std::min(Count, FRingSize - FTail);
    std::memcpy(FRing.data() + FTail, src, static_cast<size_t>(first));
    std::memcpy(FRing.data(), src + first, static_cast<size_t>(Count - first));
    FTail = (FTail + Count) % FRingSize;
    FSize += Count;
    FPosition = FSize;
    FReadIndex = FTail;
    return Count;
}

int32_t TAbBitBucketStream::Read(void* Buffer, int32_t Count) {
    if (Count > FRingSize) throw EAbBBSReadTooManyBytes(Count, 0);
    if (Count <= 0) return 0;
    const int32_t readable =
        FTail >= FReadIndex ? FTail - FReadIndex : FRingSize - FReadIndex + FTail;
    if (readable < Count) throw EAbBBSReadTooManyBytes(Count, 0);
    auto* dst = static_cast<uint8_t*>(Buffer);
    const int32_t first = std::min(Count, FRingSize - FReadIndex);
    std::memcpy(dst, FRing.data() + FReadIndex, static_cast<size_t>(first));
    std::memcpy(dst + first, FRing.data(), static_cast<size_t>(Count - first));
    FReadIndex = (FReadIndex + Count) % FRingSize;
    FPosition += Count;
    return Count;
}

int64_t TAbBitBucketStream::Seek(int64_t Offset, uint16_t Origin) {
    // Back to the end is always possible, also before anything was written.
    if (Origin == soFromEnd && Offset == 0) {
        FReadIndex = FTail;
        FPosition = FSize;
        return FSize;
    }
    const auto target = SeekTarget(Offset, Origin, FPosition, FSize);
    if (!target) throw EAbBBSInvalidOrigin();
    // Bytes before 0 were never written, so they are not in the ring either.
    if (*target > FSize || *target <= FSize - FRingSize || *target < 0) {
        throw EAbBBSSeekOutsideBuffer();
    }
    const auto back = static_cast<int32_t>(FSize - *target);
    // Example: tail 100, 300 bytes back, ring 5120 gives read index 100 + 5120 - 300 = 4920.
    FReadIndex = back > FTail ? FTail + FRingSize - back : FTail - back;
    FPosition = *target;
    return FPosition;
}
