// Test-only writer of deflate bit streams, for assembling streams field by
// field, malformed ones included. Header fields go least significant bit
// first; Huffman codes most significant bit first, as the format sends them.
#pragma once

#include <cstdint>
#include <vector>

namespace kfxtest {

// Canonical Huffman codes for a list of code lengths (RFC 1951, 3.2.2).
class CanonicalCode {
public:
    explicit CanonicalCode(const std::vector<uint8_t>& Lengths) : FLengths(Lengths) {
        uint32_t count[16] = {}, next[16] = {};
        for (uint8_t len : Lengths) ++count[len];
        count[0] = 0;
        uint32_t code = 0;
        for (int len = 1; len < 16; ++len) {
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        FCodes.resize(Lengths.size());
        for (size_t sym = 0; sym < Lengths.size(); ++sym)
            if (Lengths[sym] != 0) FCodes[sym] = next[Lengths[sym]]++;
    }
    uint32_t Code(uint32_t Symbol) const { return FCodes.at(Symbol); }
    uint32_t Length(uint32_t Symbol) const { return FLengths.at(Symbol); }

private:
    std::vector<uint8_t> FLengths;
    std::vector<uint32_t> FCodes;
};

class DeflateBitWriter {
public:
    // The low Count bits of Value, least significant first.
    DeflateBitWriter& Bits(uint32_t Value, uint32_t Count) {
        for (uint32_t i = 0; i < Count; ++i) PutBit((Value >> i) & 1);
        return *this;
    }
    // A Huffman code of Length bits, most significant first.
    DeflateBitWriter& Code(uint32_t Value, uint32_t Length) {
        for (uint32_t i = Length; i-- > 0;) PutBit((Value >> i) & 1);
        return *this;
    }
    DeflateBitWriter& Symbol(const CanonicalCode& C, uint32_t Sym) {
        return Code(C.Code(Sym), C.Length(Sym));
    }
    // Symbols 0 to 287 of the fixed literal/length code.
    DeflateBitWriter& FixedLit(uint32_t Sym) {
        if (Sym < 144) return Code(0x30 + Sym, 8);
        if (Sym < 256) return Code(0x190 + Sym - 144, 9);
        if (Sym < 280) return Code(Sym - 256, 7);
        return Code(0xC0 + Sym - 280, 8);
    }
    // Codes 0 to 31 of the fixed distance code.
    DeflateBitWriter& FixedDist(uint32_t Sym) { return Code(Sym, 5); }
    DeflateBitWriter& AlignToByte() {
        while (FBitCount != 0) PutBit(0);
        return *this;
    }
    DeflateBitWriter& Byte(uint8_t B) { return Bits(B, 8); }
    DeflateBitWriter& Raw(const std::vector<uint8_t>& Data) {
        for (uint8_t b : Data) Byte(b);
        return *this;
    }
    // The stream so far, its last byte padded with zero bits.
    std::vector<uint8_t> Finish() const {
        std::vector<uint8_t> out = FBytes;
        if (FBitCount != 0) out.push_back(FCurrent);
        return out;
    }

private:
    void PutBit(uint32_t Bit) {
        FCurrent = static_cast<uint8_t>(FCurrent | (Bit << FBitCount));
        if (++FBitCount == 8) {
            FBytes.push_back(FCurrent);
            FCurrent = 0;
            FBitCount = 0;
        }
    }

    std::vector<uint8_t> FBytes;
    uint8_t FCurrent = 0;
    uint32_t FBitCount = 0;
};

}  // namespace kfxtest
