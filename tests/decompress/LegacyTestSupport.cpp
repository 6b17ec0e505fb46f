/*
 * Builds the streams and runs the decoders for the legacy tests. Each LegacyDecoder lambda wraps
 * one decoder entry point. RunLegacy feeds it bytes from a memory stream and collects what the
 * sink receives. The three writers append fields to a DeflateBitWriter in stream order, so the
 * order of calls is the order of the stream. AppendMatch computes the output that a list of
 * literals and matches should decode to.
 */
#include "decompress/LegacyTestSupport.h"

#include <algorithm>

#include "errors/AbExcept.h"

namespace kfxtest {

namespace {

constexpr uint32_t kEscape = 144;

// The description of a tree whose Symbols symbols all have BitLength bits:
// runs of 16.
void UniformTree(DeflateBitWriter& W, uint32_t Symbols, uint32_t BitLength) {
    // Symbols must be a multiple of 16. For example, 256 symbols of 8 bits give 16 runs: the count
    // byte 15, then sixteen bytes of 0xF7.
    const uint32_t runs = Symbols / 16;
    W.Bits(runs - 1, 8);  // description bytes less one
    // The high nibble is the run length less one (16), and the low nibble is the bit length less
    // one.
    for (uint32_t i = 0; i < runs; ++i) W.Bits(15 << 4 | (BitLength - 1), 8);  // 16 symbols each
}

}  // namespace

LegacyDecoder Shrink() {
    return [](TStream& In, const TLegacySink& Sink, const TLegacyOptions& Options) {
        AbUnShrink(In, Sink, Options);
    };
}

LegacyDecoder Reduce(uint8_t Factor) {
    return [Factor](TStream& In, const TLegacySink& Sink, const TLegacyOptions& Options) {
        AbUnReduce(In, Sink, Options, Factor);
    };
}

LegacyDecoder Implode(TAbZipDictionarySize DictionarySize, uint8_t TreeCount) {
    return [=](TStream& In, const TLegacySink& Sink, const TLegacyOptions& Options) {
        AbUnImplode(In, Sink, Options, DictionarySize, TreeCount);
    };
}

LegacyOutcome RunLegacy(const LegacyDecoder& Decoder, const Bytes& Input, int64_t OutputSize,
                        int64_t InputSize) {
    TMemoryStream in;
    in.Write(Input.data(), static_cast<int32_t>(Input.size()));
    in.Seek(0, soFromBeginning);
    TLegacyOptions options;
    // The input stream always holds all of Input; only the size the decoder is told differs. A
    // larger size makes the input run short.
    options.InputSize = InputSize < 0 ? static_cast<int64_t>(Input.size()) : InputSize;
    options.OutputSize = OutputSize;
    LegacyOutcome o;
    const TLegacySink sink = [&o](const uint8_t* Data, uint32_t Count) {
        o.Output.insert(o.Output.end(), Data, Data + Count);
        o.Pieces.push_back(Count);
    };
    // Only these four exception classes are turned into names. Any other exception propagates out
    // to the test.
    try {
        Decoder(in, sink, options);
    } catch (const EAbZipBadCRC&) {
        o.Error = "EAbZipBadCRC";
    } catch (const EAbZipSizeMismatch&) {
        o.Error = "EAbZipSizeMismatch";
    } catch (const EAbReadError&) {
        o.Error = "EAbReadError";
    } catch (const EAbZipInvalidFactor&) {
        o.Error = "EAbZipInvalidFactor";
    }
    return o;
}

ReduceWriter::ReduceWriter(uint8_t Factor, std::map<uint8_t, Bytes> Sets)
    : FFactor(Factor), FSets(std::move(Sets)) {
    // The sets are written from byte 255 down to 0: a 6-bit count, then each follower in 8 bits.
    for (uint32_t c = 256; c-- > 0;) {
        const auto it = FSets.find(static_cast<uint8_t>(c));
        const Bytes none;
        const Bytes& set = it == FSets.end() ? none : it->second;
        FBits.Bits(static_cast<uint32_t>(set.size()), 6);  // count
        for (uint8_t b : set) FBits.Bits(b, 8);            // followers
    }
}

ReduceWriter& ReduceWriter::Byte(uint8_t B) {
    // FLast starts at 0, so the first byte is coded through byte 0's set.
    const auto it = FSets.find(FLast);
    if (it == FSets.end() || it->second.empty()) {
        FBits.Bits(B, 8);
    } else {
        const Bytes& set = it->second;
        const auto at = std::find(set.begin(), set.end(), B);
        if (at == set.end()) {
            FBits.Bits(1, 1).Bits(B, 8);  // not a follower: flag 1, plain byte
        } else {
            // This is the smallest width of at least 1 bit that indexes the set. A set of 5 needs
            // 3 bits, and a set of 1 needs 1 bit.
            uint32_t bits = 1;
            while ((1u << bits) < set.size()) ++bits;
            FBits.Bits(0, 1).Bits(static_cast<uint32_t>(at - set.begin()), bits);
        }
    }
    FLast = B;
    return *this;
}

ReduceWriter& ReduceWriter::Literal(uint8_t B) {
    Byte(B);
    // An escape byte sent as a literal must be followed by 0.
    if (B == kEscape) Byte(0);
    return *this;
}

ReduceWriter& ReduceWriter::Match(uint32_t Distance, uint32_t Length) {
    const uint32_t mask = 0xFFu >> FFactor;
    const uint32_t d = Distance - 1;
    const uint32_t l = Length - 3;
    // For example, with factor 1, distance 300 and length 10: mask is 0x7F, d is 299, l is 7 and
    // high is 0x80. The bytes sent are 144, 0x87 and 43.
    const uint32_t high = (d >> 8) << (8 - FFactor);
    Byte(kEscape);
    if (l < mask) {
        Byte(static_cast<uint8_t>(high | l));
    } else {
        Byte(static_cast<uint8_t>(high | mask));
        Byte(static_cast<uint8_t>(l - mask));
    }
    Byte(static_cast<uint8_t>(d & 0xFF));
    return *this;
}

ImplodeWriter::ImplodeWriter(TAbZipDictionarySize DictionarySize, uint8_t TreeCount,
                             const Bytes& DistanceTree)
    : FLiteralTree(TreeCount == 3), FLowBits(DictionarySize == ds8K ? 7 : 6) {
    // The trees go in stream order: literals (only with three trees), then lengths, then
    // distances.
    if (FLiteralTree) UniformTree(FBits, 256, 8);
    UniformTree(FBits, 64, 6);
    if (DistanceTree.empty()) {
        UniformTree(FBits, 64, 6);
    } else {
        FBits.Raw(DistanceTree);
    }
}

ImplodeWriter& ImplodeWriter::Literal(uint8_t B) {
    FBits.Bits(1, 1);
    if (FLiteralTree) {
        // With uniform trees, symbol B has the code 255 − B.
        FBits.Code(255u - B, 8);
    } else {
        FBits.Bits(B, 8);
    }
    return *this;
}

ImplodeWriter& ImplodeWriter::LowDistance(uint32_t Distance) {
    FBits.Bits((Distance - 1) & ((1u << FLowBits) - 1), FLowBits);
    return *this;
}

ImplodeWriter& ImplodeWriter::Length(uint32_t Length) {
    // With the literal tree, the shortest length is 3; without it, 2.
    const uint32_t l = Length - (FLiteralTree ? 3 : 2);
    if (l < 63) {
        FBits.Code(63 - l, 6);
    } else {
        FBits.Code(0, 6).Bits(l - 63, 8);  // symbol 63, then the rest
    }
    return *this;
}

ImplodeWriter& ImplodeWriter::Match(uint32_t Distance, uint32_t Length) {
    FBits.Bits(0, 1);
    LowDistance(Distance);
    // The upper distance bits are a symbol of the distance tree, coded 63 minus that symbol.
    FBits.Code(63 - ((Distance - 1) >> FLowBits), 6);
    return this->Length(Length);
}

void AppendMatch(Bytes& Out, uint32_t Distance, uint32_t Length) {
    // Bytes are copied one at a time, so a distance shorter than the length repeats bytes that the
    // same match has just written.
    for (uint32_t i = 0; i < Length; ++i) {
        Out.push_back(Out.size() >= Distance ? Out[Out.size() - Distance] : 0);
    }
}

}  // namespace kfxtest
