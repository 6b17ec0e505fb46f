// Unreduce: the decoder of ZIP methods 2 to 5, reducing with factors 1 to 4.
//
// Format notes. The stream opens with a follower set for every byte value,
// from 255 down to 0: the up to 32 bytes that most often follow it. Each
// byte then comes either as a flag bit 0 and an index into the set of the
// byte before it (as few bits as the set's size needs), or as a flag bit 1
// and eight plain bits; a byte with an empty set is always eight plain bits.
// The bytes so decoded form a second layer: 144 (0x90) escapes a match, 144
// then 0 is a literal 144, and otherwise the escape is followed by a byte V
// whose low 8 - F bits give the length (all ones: one more byte adds to it)
// and whose high F bits, with one more byte below them, give the distance.
// A match copies length + 3 bytes from up to 2^F x 256 bytes back.
#include <array>
#include <memory>

#include "decompress/AbLegacyIO.h"
#include "decompress/AbUnLegacy.h"
#include "errors/AbExcept.h"

namespace {

using kfx::legacy::TStatus;

constexpr uint32_t kMaxFollowers = 32;
constexpr uint8_t kEscape = 144;
constexpr uint32_t kMinMatch = 3;
// Length masks by factor (index 1 to 4).
constexpr std::array<uint8_t, 5> kLengthMask = {0, 0x7F, 0x3F, 0x1F, 0x0F};

struct TFollowerSet {
    uint8_t Count = 0;
    std::array<uint8_t, kMaxFollowers> Bytes{};
};

// The bits that index a set of Count followers: those of Count - 1, at least 1.
uint32_t FollowerBits(uint32_t Count) {
    uint32_t bits = 1;
    while ((1u << bits) < Count) ++bits;
    return bits;
}

class TUnReducer {
public:
    TUnReducer(TStream& Input, const TLegacySink& Sink, const TLegacyOptions& Options,
               uint8_t Factor)
        : FBits(Input, Options.InputSize), FOut(Sink, Options.OutputSize), FFactor(Factor) {}

    TStatus Decode();
    kfx::legacy::TOutput& Output() { return FOut; }

private:
    TStatus LoadFollowerSets();

    kfx::legacy::TBitReader FBits;
    kfx::legacy::TOutput FOut;
    uint8_t FFactor;
    std::array<TFollowerSet, 256> FSets;
};

TStatus TUnReducer::LoadFollowerSets() {
    for (uint32_t c = 256; c-- > 0;) {
        TFollowerSet& set = FSets[c];
        const uint32_t count = FBits.ReadBits(6);
        if (count > kMaxFollowers) return TStatus::kBadData;
        set.Count = static_cast<uint8_t>(count);
        for (uint32_t i = 0; i < count; ++i) set.Bytes[i] = static_cast<uint8_t>(FBits.ReadBits(8));
    }
    return TStatus::kOk;
}

TStatus TUnReducer::Decode() {
    if (const TStatus s = LoadFollowerSets(); s != TStatus::kOk) return s;

    const uint32_t mask = kLengthMask[FFactor];
    const uint32_t highShift = 8u - FFactor;
    const uint32_t highMask = (1u << FFactor) - 1;
    enum { kLiteral, kEscaped, kLongLength, kDistance } state = kLiteral;
    uint32_t last = 0;
    uint32_t v = 0;
    uint32_t length = 0;
    while (!FBits.InEOF() && !FOut.Full()) {
        const TFollowerSet& set = FSets[last];
        uint32_t c;
        if (set.Count == 0 || FBits.ReadBits(1) == 1) {
            c = FBits.ReadBits(8);
        } else {
            const uint32_t index = FBits.ReadBits(FollowerBits(set.Count));
            if (FBits.InEOF()) break;
            if (index >= set.Count) return TStatus::kBadData;
            c = set.Bytes[index];
        }
        if (FBits.InEOF()) break;
        last = c;

        switch (state) {
            case kLiteral:
                if (c == kEscape) {
                    state = kEscaped;
                } else {
                    FOut.Put(static_cast<uint8_t>(c));
                }
                break;
            case kEscaped:
                if (c == 0) {
                    FOut.Put(kEscape);
                    state = kLiteral;
                } else {
                    v = c;
                    length = v & mask;
                    state = length == mask ? kLongLength : kDistance;
                }
                break;
            case kLongLength:
                length += c;
                state = kDistance;
                break;
            case kDistance: {
                const uint32_t distance = ((v >> highShift) & highMask) * 256 + c + 1;
                FOut.Copy(distance, length + kMinMatch);
                state = kLiteral;
                break;
            }
        }
    }
    return TStatus::kOk;
}

}  // namespace

void AbUnReduce(TStream& Input, const TLegacySink& Sink, const TLegacyOptions& Options,
                uint8_t Factor) {
    if (Factor < 1 || Factor > 4) throw EAbZipInvalidFactor();
    auto decoder = std::make_unique<TUnReducer>(Input, Sink, Options, Factor);
    kfx::legacy::RunDecoder(*decoder);
}
