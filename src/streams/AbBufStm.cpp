/*
 * Buffers a stream with one block that serves both reads and writes. Reads refill the block from
 * the stream underneath and writes mark it dirty. WriteOutBuffer puts dirty bytes back at FBufBase
 * and moves the base on to the logical position. A memory stream underneath is detected once in
 * the constructor, and every call then forwards to it. Seeks inside the buffered range only move
 * the offset; leaving the range writes pending bytes out and starts an empty buffer at the new
 * position.
 */
#include "streams/AbBufStm.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/Exceptions.h"
#include "streams/AbSeek.h"

TAbBufferedStream::TAbBufferedStream(TStream& Stream, uint32_t BufSize)
    : FStream(Stream), FPassThrough(dynamic_cast<TMemoryStream*>(&Stream) != nullptr) {
    if (FPassThrough) return;
    if (BufSize == 0 || BufSize > INT32_MAX) {
        throw EStreamError("TAbBufferedStream: invalid buffer size " + std::to_string(BufSize));
    }
    FBufSize = static_cast<int32_t>(BufSize);
    // Not cleared: no byte is handed out before it was read or written.
    FBuffer = std::make_unique_for_overwrite<uint8_t[]>(BufSize);
    // The buffer starts at the stream's current position, so the logical and underlying positions
    // agree before any transfer.
    FBufBase = FStream.GetPosition();
}

TAbBufferedStream::~TAbBufferedStream() {
    if (FPassThrough) return;
    try {
        Flush();
    } catch (...) {
        // Nowhere to report it from here; Flush is the call that can.
    }
}

void TAbBufferedStream::Discard() {
    if (FPassThrough) return;
    FDirty = false;
    FBufValid = 0;
    FBufOffset = 0;
}

void TAbBufferedStream::Flush() {
    // Also when clean: the stream underneath must end at the logical position,
    // and the buffer then starts afresh there.
    if (!FPassThrough) WriteOutBuffer();
}

bool TAbBufferedStream::Outside(int64_t Pos) const {
    const int64_t rel = Pos - FBufBase;
    // The end of the valid bytes still counts as inside, so writing on after the last buffered
    // byte keeps the buffer: with base 100 and valid 50, position 150 is inside and 151 is
    // outside.
    return rel < 0 || rel > FBufValid;
}

void TAbBufferedStream::RefillBuffer() {
    FBufBase = FStream.GetPosition();
    const int32_t got = FStream.Read(FBuffer.get(), FBufSize);
    FBufValid = std::clamp(got, 0, FBufSize);
    // Bytes past the valid count are never handed out; clearing them keeps
    // nothing stale around.
    std::memset(FBuffer.get() + FBufValid, 0, static_cast<size_t>(FBufSize - FBufValid));
    FBufOffset = 0;
    // A refill happens only when a read needs more bytes, so an empty refill means the stream
    // underneath has ended.
    if (FBufValid == 0) throw EReadError(SReadError);
}

void TAbBufferedStream::WriteOutBuffer() {
    // A clean buffer equals the bytes underneath: only the position moves on.
    if (FDirty) {
        FStream.Seek(FBufBase, soFromBeginning);
        FStream.WriteBuffer(FBuffer.get(), FBufValid);
        FDirty = false;
    }
    // Example: base 100, valid 50 and offset 20 write bytes 100 to 149, then the base becomes 120
    // and the stream underneath is left there.
    FBufBase += FBufOffset;
    FStream.Seek(FBufBase, soFromBeginning);
    FBufOffset = 0;
    FBufValid = 0;
}

void TAbBufferedStream::ReadPrim(uint8_t* Buffer, int32_t Count) {
    while (Count > 0) {
        if (FBufOffset >= FBufValid) RefillBuffer();
        const int32_t n = std::min(FBufValid - FBufOffset, Count);
        std::memcpy(Buffer, FBuffer.get() + FBufOffset, static_cast<size_t>(n));
        FBufOffset += n;
        Buffer += n;
        Count -= n;
    }
}

void TAbBufferedStream::WritePrim(const uint8_t* Buffer, int32_t Count) {
    if (Count >= FBufSize) {
        // A block the buffer cannot hold goes straight on, behind what is
        // pending: copying it through the buffer would only add a copy.
        WriteOutBuffer();
        // After WriteOutBuffer the stream underneath stands at the logical position, where the
        // block belongs, and the base then follows it.
        FStream.WriteBuffer(Buffer, Count);
        FBufBase += Count;
        return;
    }
    while (Count > 0) {
        if (FBufOffset >= FBufSize) WriteOutBuffer();
        const int32_t n = std::min(FBufSize - FBufOffset, Count);
        std::memcpy(FBuffer.get() + FBufOffset, Buffer, static_cast<size_t>(n));
        FBufOffset += n;
        FBufValid = std::max(FBufValid, FBufOffset);
        FDirty = true;
        Buffer += n;
        Count -= n;
    }
}

int32_t TAbBufferedStream::Read(void* Buffer, int32_t Count) {
    if (FPassThrough) return FStream.Read(Buffer, Count);
    if (Count <= 0) return 0;
    // A refill inside ReadPrim would overwrite pending bytes, so a dirty buffer that cannot serve
    // the whole read is written out first. A clean buffer simply refills on its own.
    if (FDirty && Outside(FBufBase + FBufOffset + Count)) {
        WriteOutBuffer();
        RefillBuffer();
    }
    ReadPrim(static_cast<uint8_t*>(Buffer), Count);
    return Count;
}

int32_t TAbBufferedStream::Write(const void* Buffer, int32_t Count) {
    if (FPassThrough) return FStream.Write(Buffer, Count);
    if (Count <= 0) return 0;
    // Checked before any byte moves, so a refused write leaves the buffer and position untouched.
    if (FBufBase + FBufOffset > INT64_MAX - Count) throw EWriteError(SWriteError);
    WritePrim(static_cast<const uint8_t*>(Buffer), Count);
    return Count;
}

void TAbBufferedStream::WriteByte(uint8_t B) {
    if (FPassThrough) {
        FStream.WriteBuffer(&B, 1);
        return;
    }
    if (FBufBase + FBufOffset >= INT64_MAX) throw EWriteError(SWriteError);
    if (FBufOffset == FBufSize) WriteOutBuffer();
    FDirty = true;
    FBuffer[static_cast<size_t>(FBufOffset)] = B;
    ++FBufOffset;
    FBufValid = std::max(FBufValid, FBufOffset);
}

int64_t TAbBufferedStream::GetPosition() {
    if (FPassThrough) return FStream.GetPosition();
    return FBufBase + FBufOffset;
}

void TAbBufferedStream::SetPosition(int64_t Pos) {
    if (FPassThrough) {
        FStream.SetPosition(Pos);
        return;
    }
    if (Pos < 0) return;
    if (Outside(Pos)) {
        // A clean buffer is just dropped, because its bytes are still in the stream underneath.
        if (FDirty) WriteOutBuffer();
        FStream.Seek(Pos, soFromBeginning);
        FBufOffset = 0;
        FBufValid = 0;
        FBufBase = Pos;
    } else {
        FBufOffset = static_cast<int32_t>(Pos - FBufBase);
    }
}

int64_t TAbBufferedStream::GetSize() {
    const int64_t size = FStream.GetSize();
    if (FPassThrough || !FDirty) return size;
    // Pending bytes past the current end underneath already count toward the size.
    return std::max(size, FBufBase + FBufValid);
}

int64_t TAbBufferedStream::Seek(int64_t Offset, uint16_t Origin) {
    if (FPassThrough) return FStream.Seek(Offset, Origin);
    const int64_t target =
        SeekTarget(Offset, Origin, GetPosition(), Origin == soFromEnd ? GetSize() : 0).value_or(0);
    if (target < 0) return -1;
    SetPosition(target);
    return target;
}
