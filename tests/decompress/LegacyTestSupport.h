// Test-only writers of shrink, reduce and implode streams, assembled code by
// code over the deflate tests' bit writer (both formats send fields least
// significant bit first; implode's Shannon-Fano codes go most significant bit
// first, like deflate's Huffman codes), and a runner that decodes bytes in
// memory and reports the output and the failure by name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "decompress/AbUnLegacy.h"
#include "decompress/DeflateBitWriter.h"

namespace kfxtest {

using Bytes = std::vector<uint8_t>;

// The outcome of one decode: the output handed to the sink, the size of each
// piece, and the failure ("" when none, else the exception class's name).
struct LegacyOutcome {
    Bytes Output;
    std::vector<uint32_t> Pieces;
    std::string Error;
};

using LegacyDecoder =
    std::function<void(TStream& Input, const TLegacySink& Sink, const TLegacyOptions& Options)>;

LegacyDecoder Shrink();
LegacyDecoder Reduce(uint8_t Factor);
LegacyDecoder Implode(TAbZipDictionarySize DictionarySize, uint8_t TreeCount);

// Decodes Input. InputSize -1 means the input's length.
LegacyOutcome RunLegacy(const LegacyDecoder& Decoder, const Bytes& Input, int64_t OutputSize = -1,
                        int64_t InputSize = -1);

// Codes at the code size in force, which starts at 9 bits.
class ShrinkWriter {
public:
    ShrinkWriter& Code(uint32_t Code) {
        FBits.Bits(Code, FCodeBits);
        return *this;
    }
    ShrinkWriter& Codes(std::initializer_list<uint32_t> List) {
        for (uint32_t c : List) Code(c);
        return *this;
    }
    // Control code 256 with sub-code 1: codes grow by one bit after it.
    ShrinkWriter& Grow() {
        Code(256).Code(1);
        ++FCodeBits;
        return *this;
    }
    ShrinkWriter& PartialClear() { return Code(256).Code(2); }
    Bytes Finish() const { return FBits.Finish(); }

private:
    DeflateBitWriter FBits;
    uint32_t FCodeBits = 9;
};

// Follower sets, then bytes through them (a flag bit and an index when the
// byte is in the previous byte's set), then escapes and matches on top.
class ReduceWriter {
public:
    ReduceWriter(uint8_t Factor, std::map<uint8_t, Bytes> Sets = {});
    // One byte of the lower layer, coded through the previous byte's set.
    ReduceWriter& Byte(uint8_t B);
    // A literal: 144 goes as 144 and 0.
    ReduceWriter& Literal(uint8_t B);
    ReduceWriter& Literals(const Bytes& Data) {
        for (uint8_t b : Data) Literal(b);
        return *this;
    }
    // A match of Length (3 to 3 + mask + 255) from Distance (1 to 2^F x 256)
    // back; a length of 3 within 256 bytes cannot be sent (its byte V is 0).
    ReduceWriter& Match(uint32_t Distance, uint32_t Length);
    DeflateBitWriter& Bits() { return FBits; }
    Bytes Finish() const { return FBits.Finish(); }

private:
    uint8_t FFactor;
    std::map<uint8_t, Bytes> FSets;
    uint8_t FLast = 0;
    DeflateBitWriter FBits;
};

// Trees in which every symbol has the same length: 256 literals of 8 bits,
// 64 lengths and 64 distances of 6 bits. Symbol s of such a tree has the code
// (symbols - 1 - s): codes are handed out from the last sorted entry up.
class ImplodeWriter {
public:
    // DistanceTree: the distance tree's description bytes (count byte
    // first); empty for the uniform one.
    ImplodeWriter(TAbZipDictionarySize DictionarySize, uint8_t TreeCount,
                  const Bytes& DistanceTree = {});
    ImplodeWriter& Literal(uint8_t B);
    ImplodeWriter& Literals(const Bytes& Data) {
        for (uint8_t b : Data) Literal(b);
        return *this;
    }
    // A match with the uniform distance tree.
    ImplodeWriter& Match(uint32_t Distance, uint32_t Length);
    // The parts of a match after its flag bit 0, for matches built by hand:
    // the low distance bits, then the length (its symbol, and the 8 extra
    // bits of symbol 63).
    ImplodeWriter& LowDistance(uint32_t Distance);
    ImplodeWriter& Length(uint32_t Length);
    DeflateBitWriter& Bits() { return FBits; }
    Bytes Finish() const { return FBits.Finish(); }

private:
    bool FLiteralTree;
    uint32_t FLowBits;
    DeflateBitWriter FBits;
};

// A reference for the output a list of literals and matches stands for:
// bytes before the start of the output read as zeros.
void AppendMatch(Bytes& Out, uint32_t Distance, uint32_t Length);

}  // namespace kfxtest
