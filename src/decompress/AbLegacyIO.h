// The input and output halves the three legacy decoders share: a bit reader
// that knows exactly when a read first needs bits past the end of the entry
// (the decoders' end condition), and an output buffer that keeps the last
// 8 KiB as history for back-references and hands the rest to the sink.
#pragma once

#include <cstdint>
#include <memory>

#include "decompress/AbUnLegacy.h"
#include "platform/Classes.h"

namespace kfx::legacy {

// What a decoder's loop ends with; the public functions turn kBadData into
// the family's exception once the output before it has been handed on.
enum class TStatus : uint8_t { kOk, kBadData };
// The family's exception for data no encoder writes.
[[noreturn]] void ThrowBadData();

// Bits least significant first. Guarantee: after Fill(n) (n <= 32), n bits
// are available, the ones past the end of the input reading as zeros; the
// stream is read only when bits already buffered do not cover n, so a
// decoder that stops in time never asks the stream for bytes it does not need.
class TBitReader {
public:
    TBitReader(TStream& Input, int64_t InputSize);
    TBitReader(const TBitReader&) = delete;
    TBitReader& operator=(const TBitReader&) = delete;

    // The next Count bits (1 to 16). Past the end they read as zeros and
    // InEOF becomes set.
    uint32_t ReadBits(uint32_t Count) {
        const uint32_t value = PeekBits(Count);
        Drop(Count);
        return value;
    }
    // The next Count bits (1 to 16) without taking them; never sets InEOF.
    uint32_t PeekBits(uint32_t Count) {
        if (FCount < Count) Fill(Count);
        return static_cast<uint32_t>(FBits) & ((1u << Count) - 1);
    }
    // Takes Count bits; InEOF becomes set when that reaches past the input.
    void Drop(uint32_t Count) {
        if (Count > FCount) {
            FInEOF = true;
            FBits = 0;
            FCount = 0;
            return;
        }
        FBits >>= Count;
        FCount -= Count;
    }
    // A read has needed bits past the end of the input.
    bool InEOF() const { return FInEOF; }

private:
    // Input read from the stream at a time.
    static constexpr uint32_t kChunk = 4096;

    void Fill(uint32_t Count);

    TStream& FInput;
    int64_t FRemaining;  // bytes the stream may still give; -1 unknown
    std::unique_ptr<uint8_t[]> FBuf;
    uint32_t FPos = 0;
    uint32_t FEnd = 0;
    uint64_t FBits = 0;  // bits above FCount are always zero
    uint32_t FCount = 0;
    bool FInEOF = false;
};

// Output with history. Bytes before the start of the output read as zeros.
class TOutput {
public:
    // The farthest back a match of these formats reaches: implode with an
    // 8 KiB dictionary (reduce reaches 4,096).
    static constexpr uint32_t kHistory = 8192;

    TOutput(const TLegacySink& Sink, int64_t Limit);
    TOutput(const TOutput&) = delete;
    TOutput& operator=(const TOutput&) = delete;

    void Put(uint8_t Byte) {
        if (FNext == FStop) Service();
        *FNext++ = Byte;
    }
    // Appends Length bytes copied from Distance (1 to kHistory) bytes back,
    // byte by byte, so that an overlapping copy repeats its bytes.
    void Copy(uint32_t Distance, uint32_t Length);
    // Bytes produced so far.
    int64_t Total() const { return FOrigin + (FNext - FBuf.get()); }
    // Whether the declared size has been reached (never without a limit).
    bool Full() const { return FLimit >= 0 && Total() >= FLimit; }
    // Hands what is left to the sink.
    void Finish();

private:
    // Output handed to the sink at a time: the extraction driver's chunk,
    // at which it checksums, reports progress and checks for an abort.
    static constexpr uint32_t kFlushSize = 32768;
    static constexpr uint32_t kBufferSize = kHistory + kFlushSize;

    // Called when FNext reaches FStop: the limit (EAbZipSizeMismatch) or the
    // end of the buffer (hand on, keep the history, start again behind it).
    void Service();
    void SetStop();

    const TLegacySink& FSink;
    int64_t FLimit;
    std::unique_ptr<uint8_t[]> FBuf;
    int64_t FOrigin;    // output offset of FBuf[0]
    uint8_t* FNext;     // where the next byte goes
    uint8_t* FPending;  // first byte not yet handed on
    uint8_t* FStop;     // the end of the buffer or the limit, whichever is first
};

// Runs a decoder (Decode() -> TStatus, Output() -> TOutput&): what it decoded
// before it stopped, failed or was refused is handed on in every case (after
// a failing sink there is none left), and kBadData becomes EAbZipBadCRC.
template <typename TDecoder>
void RunDecoder(TDecoder& Decoder) {
    TStatus status;
    try {
        status = Decoder.Decode();
    } catch (...) {
        Decoder.Output().Finish();
        throw;
    }
    Decoder.Output().Finish();
    if (status == TStatus::kBadData) ThrowBadData();
}

}  // namespace kfx::legacy
