// The deflate bit writer: bits go into a 64-bit accumulator from its lowest
// bit, whole bytes move into an output buffer with one unaligned store, and
// the buffer goes to the stream (enciphered first, when there is a cipher) in
// pieces of at most kOutPiece bytes.
//
// Guarantee: after Commit() at most 7 bits are pending, so a caller may Put()
// up to 56 bits before the next Commit(). The hot block coder keeps the
// accumulator in locals (see TCursor) and writes it back before anything else
// touches the writer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "compress/AbDeflate.h"

namespace kfx::deflate {

// Largest piece handed to the stream (the buffer flushes when it is this full).
inline constexpr uint32_t kOutPiece = 8192;
// Room past a full piece for one unaligned 8-byte store.
inline constexpr uint32_t kOutSlack = 16;

inline void StoreLE64(uint8_t* P, uint64_t V) {
    if constexpr (std::endian::native == std::endian::big) V = __builtin_bswap64(V);
    std::memcpy(P, &V, 8);
}

class TBitWriter {
public:
    TBitWriter(TStream& Out, const TDeflateCipher& Cipher)
        : FOut(Out), FCipher(Cipher), FBuffer(std::make_unique<uint8_t[]>(kOutPiece + kOutSlack)) {
        Cursor = {0, 0, FBuffer.get()};
    }

    struct TCursor {
        uint64_t Acc;
        uint32_t Count;
        uint8_t* Out;
        void Put(uint64_t Bits, uint32_t N) {
            Acc |= Bits << Count;
            Count += N;
        }
        // Moves whole bytes to the buffer; leaves at most 7 bits pending.
        void Commit() {
            StoreLE64(Out, Acc);
            Out += Count >> 3;
            Acc >>= Count & ~7u;
            Count &= 7;
        }
    };
    TCursor Cursor;

    const uint8_t* PieceEnd() const { return FBuffer.get() + kOutPiece; }
    bool Full() const { return Cursor.Out >= PieceEnd(); }

    // Value has no bits above Length; Length 0 to 32.
    void SendBits(uint32_t Value, uint32_t Length) {
        Cursor.Put(Value, Length);
        Cursor.Commit();
        if (Full()) FlushOutbuf();
    }

    // Writes out pending bits, padding the last byte with zero bits, and the
    // whole buffer.
    void BitsDone() {
        Cursor.Count = (Cursor.Count + 7) & ~7u;
        Cursor.Commit();
        Cursor.Acc = 0;
        Cursor.Count = 0;
        FlushOutbuf();
    }

    // Byte-aligned bytes into the buffer (stored block headers).
    void PutAlignedBytes(const uint8_t* P, uint32_t N) {
        std::memcpy(Cursor.Out, P, N);
        Cursor.Out += N;
    }

    // Enciphers and writes the buffered bytes.
    void FlushOutbuf();
    // Writes N bytes straight to the stream (enciphered in a copy).
    void WriteDirect(const uint8_t* P, uint32_t N);

private:
    void WriteOut(const uint8_t* P, uint32_t N);

    TStream& FOut;
    const TDeflateCipher& FCipher;
    std::unique_ptr<uint8_t[]> FBuffer;
};

}  // namespace kfx::deflate
