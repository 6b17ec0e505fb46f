// The bit reader of inflate: deflate's bits, least significant first, held in
// a 64-bit word that is refilled from a byte buffer.
//
// Guarantee: after RefillFast() the word holds at least 56 bits, enough for
// a literal/length code with its extra bits and a distance code with its
// extra bits (15 + 5 + 15 + 13 = 48). RefillFast() loads eight bytes at once
// and needs them readable; near the end of the buffer the owner refills byte
// by byte with AddByte() and, once the input is exhausted, with AddPadding():
// zero bytes that let a table lookup proceed and are counted in Overrun, so
// that consuming one of them (Overran()) is caught as truncated input.
//
// Bits of Buf above Count are either zero or the next bits of the stream,
// which the next refill ORs in again unchanged; code that takes bytes from In
// directly must clear them first.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

struct TInflateBitReader {
    uint64_t Buf = 0;
    uint32_t Count = 0;  // valid bits in Buf, padding included
    const uint8_t* In = nullptr;
    const uint8_t* InEnd = nullptr;
    uint32_t Overrun = 0;  // padding bytes added past the end of the input

    static uint64_t Load64(const uint8_t* P) {
        uint64_t v;
        std::memcpy(&v, P, sizeof v);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        return v;
    }

    // Tops up a copy of Buf/Count/In held in locals by the hot loop to 56 to
    // 63 bits: the bytes that fit whole are counted, the part of the next
    // byte that also lands in Buf is its true content. Needs In[0..7] readable.
    static void RefillFast(uint64_t& Bits, uint32_t& Bitcount, const uint8_t*& Next) {
        Bits |= Load64(Next) << Bitcount;
        Next += (63 - Bitcount) >> 3;
        Bitcount |= 56;
    }

    uint32_t Peek(uint32_t N) const {
        return static_cast<uint32_t>(Buf & ((uint64_t{1} << N) - 1));
    }
    void Drop(uint32_t N) {
        Buf >>= N;
        Count -= N;
    }
    void AddByte(uint8_t B) {
        Buf |= uint64_t{B} << Count;
        Count += 8;
    }
    void AddPadding() {
        Count += 8;
        ++Overrun;
    }
    bool Overran() const { return Count < 8 * Overrun; }
    // Whole bytes of real input still held in Buf.
    uint32_t HeldBytes() const { return Count / 8 - Overrun; }
};
