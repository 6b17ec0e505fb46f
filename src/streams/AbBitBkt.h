// TAbBitBucketStream: a stream that stores nothing. It keeps only the most
// recent bytes written (its ring) readable, for output that is thrown away
// after use, such as an entry decompressed only to test it.
//
// The ring is the asked size (4 KiB, 8 KiB or 32 KiB, anything else counting
// as 32 KiB) plus 1 KiB; one slot always stays free, so at most ring size - 1
// bytes behind the end can be read. A rejected call changes nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Classes.h"

class TAbBitBucketStream : public TStream {
public:
    explicit TAbBitBucketStream(uint32_t BufSize);

    // EAbBBSWriteTooManyBytes for more than the ring size, or when the total
    // would pass 2,147,483,647. Leaves the position at the end.
    int32_t Write(const void* Buffer, int32_t Count) override;
    // All or nothing: EAbBBSReadTooManyBytes when fewer bytes are readable.
    int32_t Read(void* Buffer, int32_t Count) override;
    // EAbBBSInvalidOrigin for an origin other than 0, 1, 2;
    // EAbBBSSeekOutsideBuffer for a position no longer held, below 0 or past
    // the end.
    int64_t Seek(int64_t Offset, uint16_t Origin) override;
    int64_t GetPosition() override { return FPosition; }
    int64_t GetSize() override { return FSize; }

    int32_t GetRingSize() const { return FRingSize; }

private:
    std::vector<uint8_t> FRing;
    int32_t FRingSize;
    int32_t FTail = 0;       // where the next byte is written
    int32_t FReadIndex = 0;  // the byte at the position
    int64_t FSize = 0;
    int64_t FPosition = 0;
};
