// TabSlidingWindowStream: writes everything to a stream underneath but keeps
// the last 32 KiB to 40 KiB in memory, where it can be seeked and read again.
// Decompressors write their output through it and read back-references from
// it; only appending is allowed.
//
// The window is five chunks of 8 KiB. Chunk 4 always holds the end of the
// stream; when it fills, chunk 0 is written to the stream underneath and its
// memory becomes the new chunk 4. The chunks live in one ring of 40 KiB, so a
// read of any range inside the window is at most two copies.
//
// Failures are the platform's general Exception with fixed texts; errors of
// the stream underneath pass through unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Classes.h"

inline constexpr int32_t kWindowChunkSize = 8192;
inline constexpr int32_t kWindowChunkCount = 5;
// The most one Read or Write moves: the four chunks in front of chunk 4.
inline constexpr int32_t kWindowMaxTransfer = 32768;

class TabSlidingWindowStream : public TStream {
public:
    // Stream is used, never owned, must outlive this object, and is
    // positioned at 0 here.
    explicit TabSlidingWindowStream(TStream& Stream);
    // Flushes when dirty. A destructor cannot report a failed write: call
    // Flush first when the outcome matters.
    ~TabSlidingWindowStream() override;

    // Takes at most kWindowMaxTransfer bytes and returns the count taken; only
    // at the end of the stream.
    int32_t Write(const void* Buffer, int32_t Count) override;
    // At most kWindowMaxTransfer bytes, and no further than the end.
    int32_t Read(void* Buffer, int32_t Count) override;
    // Only to positions inside the window (and not below 0) up to the end.
    int64_t Seek(int64_t Offset, uint16_t Origin) override;
    int64_t GetPosition() override { return FBufferStart + FPosInBuffer; }
    int64_t GetSize() override { return FSize; }

    // Writes every chunk that lies in the stream to the stream underneath.
    void Flush();

private:
    uint8_t* Chunk(int32_t I);
    void bsSlide();
    void bsWriteChunk(int32_t I);

    TStream& FStream;
    std::vector<uint8_t> FRing;
    int32_t FFirstChunk = 0;  // ring slot of chunk 0
    // Stream offset of chunk 0's first byte; chunk 4 starts at offset 0 at first.
    int64_t FBufferStart = -kWindowMaxTransfer;
    // The position minus FBufferStart. The current chunk and the position in
    // it are FPosInBuffer div and mod the chunk size.
    int32_t FPosInBuffer = kWindowMaxTransfer;
    int32_t FChunkFill = 0;  // bytes in chunk 4
    int64_t FSize = 0;
    bool FDirty = false;
};
