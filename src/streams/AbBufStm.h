// TAbBufferedStream: one read/write buffer in front of another stream, so
// that many small transfers become few large ones on the stream underneath.
// A memory stream underneath gains nothing from a buffer, so then every call
// passes straight through.
//
// The buffer stands for the bytes [base, base + valid count) of the stream
// underneath; the logical position is base + offset. Written bytes stay in
// the buffer (dirty) until a seek leaves the buffered range, a read needs
// bytes beyond it, the buffer is full, Flush is called or the stream goes.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Classes.h"

class TAbBufferedStream : public TStream {
public:
    // Stream is used, never owned, and must outlive this object. BufSize must
    // be between 1 and 2,147,483,647: a buffer of 0 bytes could never hold
    // anything, so the constructor refuses it (and larger sizes) with
    // EStreamError. Over a memory stream no buffer is made and BufSize is
    // not looked at.
    TAbBufferedStream(TStream& Stream, uint32_t BufSize);
    // Writes pending bytes and leaves the stream underneath at the logical
    // position. A destructor cannot report a failed write: call Flush first
    // when the outcome matters.
    ~TAbBufferedStream() override;

    // All or nothing: EReadError when the stream underneath ends first (the
    // bytes before that are in Buffer). A count of 0 or less reads nothing.
    int32_t Read(void* Buffer, int32_t Count) override;
    // EWriteError when the end would pass 2^63 - 1.
    int32_t Write(const void* Buffer, int32_t Count) override;
    // Origins 0, 1, 2; any other origin means position 0. A target below 0 is
    // refused as the platform streams refuse it: the result is -1 and the
    // position stays.
    int64_t Seek(int64_t Offset, uint16_t Origin) override;
    void WriteByte(uint8_t B);

    int64_t GetPosition() override;
    void SetPosition(int64_t Pos) override;
    int64_t GetSize() override;

    // Writes pending bytes to the stream underneath and leaves it at the
    // logical position; raises what the write raises (the bytes stay pending).
    void Flush();
    // Forgets pending bytes, for a caller that puts the stream underneath
    // back as it was after a failure: the destructor then writes nothing.
    // The position afterwards is where the buffer began.
    void Discard();

    bool IsPassThrough() const { return FPassThrough; }

private:
    // Named apart from TStream's all-or-fail ReadBuffer/WriteBuffer, which
    // they would otherwise hide.
    bool Outside(int64_t Pos) const;
    void RefillBuffer();
    void WriteOutBuffer();
    void ReadPrim(uint8_t* Buffer, int32_t Count);
    void WritePrim(const uint8_t* Buffer, int32_t Count);

    TStream& FStream;
    bool FPassThrough;
    std::unique_ptr<uint8_t[]> FBuffer;
    int32_t FBufSize = 0;
    int64_t FBufBase = 0;   // position underneath of buffer byte 0
    int32_t FBufValid = 0;  // bytes at the start of the buffer that hold data
    int32_t FBufOffset = 0;
    bool FDirty = false;
};
