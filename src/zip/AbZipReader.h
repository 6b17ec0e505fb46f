// Byte-level input and output of the ZIP records: a read-ahead reader over a
// stream that knows its logical position, a bounds-checked little-endian
// cursor for the fixed part of a record, and a little-endian record builder.
//
// The reader exists so that a record costs one stream read in the usual case
// instead of one per field, while the stream still ends up exactly after the
// bytes taken (Finish). The central-directory loader uses the same reader with
// a larger read-ahead, so that a directory of many small headers is read in a
// few large reads instead of a look-ahead and a seek back per header.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"

// Look-ahead of a single record: enough for a header with a typical name.
inline constexpr size_t kRecordLookAhead = 4096;

class TRecordReader {
public:
    // Starts at the stream's current position. ReadAhead is how much is asked
    // of the stream at a time: larger means fewer calls, more memory.
    TRecordReader(TStream& Stream, size_t ReadAhead);
    TRecordReader(const TRecordReader&) = delete;
    TRecordReader& operator=(const TRecordReader&) = delete;

    // Exactly Count bytes, or EReadError when the stream ends first.
    void Read(void* Dest, size_t Count);
    void ReadString(std::string& Dest, size_t Count);
    // Position in the stream of the next byte the reader hands out.
    int64_t GetPosition() const { return FBase + static_cast<int64_t>(FTaken); }
    // Moves the stream back over what was fetched but not taken, so that it
    // stands right after the last byte handed out.
    void Finish();

private:
    void Refill();

    TStream& FStream;
    // A single record's look-ahead lives in the reader itself; a larger one
    // on the heap, not zero-filled. A header read for each entry would
    // otherwise cost an allocation and a 4 KiB fill it mostly never uses.
    std::array<uint8_t, kRecordLookAhead> FInline;
    std::unique_ptr<uint8_t[]> FHeap;
    uint8_t* FBuffer;
    size_t FBufferSize;
    size_t FHead = 0;  // next unread byte in FBuffer
    size_t FTail = 0;  // end of the valid bytes in FBuffer
    int64_t FBase;     // stream position where reading started
    size_t FTaken = 0;
};

inline uint16_t GetLE16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }
inline uint32_t GetLE32(const uint8_t* P) {
    return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 |
           static_cast<uint32_t>(P[2]) << 16 | static_cast<uint32_t>(P[3]) << 24;
}

// Reads fixed-width little-endian fields from a block of known size.
class TFieldCursor {
public:
    TFieldCursor(const uint8_t* Data, size_t Size) : FData(Data), FLeft(Size) {}
    uint16_t U16() {
        assert(FLeft >= 2);
        const uint16_t v = GetLE16(FData);
        Skip(2);
        return v;
    }
    uint32_t U32() {
        assert(FLeft >= 4);
        const uint32_t v = GetLE32(FData);
        Skip(4);
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64() {
        const uint64_t low = U32();
        return low | uint64_t{U32()} << 32;
    }

private:
    void Skip(size_t N) {
        FData += N;
        FLeft -= N;
    }
    const uint8_t* FData;
    size_t FLeft;
};

// Builds one record in memory and writes it with a single stream call.
class TRecordWriter {
public:
    explicit TRecordWriter(size_t Reserve) { FBytes.reserve(Reserve); }
    void U16(uint16_t V) {
        FBytes.push_back(static_cast<uint8_t>(V));
        FBytes.push_back(static_cast<uint8_t>(V >> 8));
    }
    void U32(uint32_t V) {
        U16(static_cast<uint16_t>(V));
        U16(static_cast<uint16_t>(V >> 16));
    }
    void I32(int32_t V) { U32(static_cast<uint32_t>(V)); }
    void U64(uint64_t V) {
        U32(static_cast<uint32_t>(V));
        U32(static_cast<uint32_t>(V >> 32));
    }
    void Bytes(const std::string& S) { FBytes.insert(FBytes.end(), S.begin(), S.end()); }
    std::string Str() const { return std::string(FBytes.begin(), FBytes.end()); }
    // EWriteError when the stream takes fewer bytes.
    void WriteTo(TStream& Stream) const {
        Stream.WriteBuffer(FBytes.data(), static_cast<int32_t>(FBytes.size()));
    }

private:
    std::vector<uint8_t> FBytes;
};
