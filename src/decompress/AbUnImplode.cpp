// Unimplode: the decoder of ZIP method 6, a sliding dictionary coded with
// Shannon-Fano trees.
//
// Format notes. The stream opens with two or three trees: literals (256
// symbols, only when the entry's flags say three trees), lengths (64) and
// distances (64). A tree is sent as the bit length of every symbol, run-length
// coded: one byte less one gives the number of description bytes, each holding
// a bit length less one (low nibble) for a run of symbols less one (high
// nibble). Codes follow from the lengths alone: the symbols sorted by length,
// then by value, are given codes counting down from all ones in their own
// length, the longest first; the codes are sent most significant bit first,
// so the decoder compares them bit-reversed. Then each item is a flag bit: 1,
// a literal (a literal-tree symbol, or 8 plain bits with two trees); 0, a
// match: 6 (4 KiB dictionary) or 7 (8 KiB) low distance bits, the distance
// tree's symbol as the high bits, and the length tree's symbol plus the
// minimum match (3 with a literal tree, else 2), symbol 63 adding 8 more bits.
//
// The decoder finds a symbol with one lookup in a table indexed by the next
// bits, built so that it returns what a bit-by-bit search of the sorted
// entries returns, malformed trees included: the shortest, then first, entry
// whose code matches, or symbol 0 after the longest length's bits when none
// does.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "decompress/AbLegacyIO.h"
#include "decompress/AbUnLegacy.h"
#include "util/AbUtils.h"

namespace {

using kfx::legacy::TStatus;

constexpr uint32_t kLiteralSymbols = 256;
constexpr uint32_t kLengthSymbols = 64;
constexpr uint32_t kDistanceSymbols = 64;
constexpr uint32_t kLongLengthSymbol = 63;
constexpr uint32_t kMaxCodeBits = 16;

struct TSFEntry {
    uint16_t Code = 0;
    uint8_t Value = 0;
    uint8_t BitLength = 0;  // 0: not described; never matches
};

// A lookup slot: 0 when no entry matches, else bit length << 8 | value.
using TSlot = uint16_t;

class TSFTree {
public:
    // Reads the description of a tree of Symbols entries and builds its
    // codes and lookup table.
    TStatus Load(kfx::legacy::TBitReader& Bits, uint32_t Symbols);
    uint32_t Decode(kfx::legacy::TBitReader& Bits) const {
        const TSlot slot = FTable[Bits.PeekBits(FMaxBits)];
        if (slot == 0) {
            Bits.Drop(FMaxBits);
            return 0;
        }
        Bits.Drop(slot >> 8);
        return slot & 0xFF;
    }

private:
    void BuildCodes();
    void BuildTable();

    std::vector<TSFEntry> FEntries;
    uint32_t FMaxBits = 0;
    std::vector<TSlot> FTable;
};

TStatus TSFTree::Load(kfx::legacy::TBitReader& Bits, uint32_t Symbols) {
    FEntries.assign(Symbols, TSFEntry{});
    FMaxBits = 0;
    const uint32_t descriptions = Bits.ReadBits(8) + 1;
    uint32_t position = 0;
    for (uint32_t i = 0; i < descriptions; ++i) {
        const uint32_t byte = Bits.ReadBits(8);
        const uint32_t bitLength = (byte & 0x0F) + 1;
        const uint32_t count = (byte >> 4) + 1;
        if (count > Symbols - position) return TStatus::kBadData;
        for (uint32_t k = 0; k < count; ++k, ++position) {
            FEntries[position].BitLength = static_cast<uint8_t>(bitLength);
            FEntries[position].Value = static_cast<uint8_t>(position);
        }
        FMaxBits = std::max(FMaxBits, bitLength);
    }
    std::sort(FEntries.begin(), FEntries.end(), [](const TSFEntry& A, const TSFEntry& B) {
        return A.BitLength != B.BitLength ? A.BitLength < B.BitLength : A.Value < B.Value;
    });
    BuildCodes();
    BuildTable();
    return TStatus::kOk;
}

void TSFTree::BuildCodes() {
    // Longest first, each code the previous one plus the step of the previous
    // length, in 16 bits; a malformed tree simply wraps.
    uint16_t code = 0;
    uint16_t increment = 0;
    uint32_t lastLength = 0;
    for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it) {
        code = static_cast<uint16_t>(code + increment);
        if (it->BitLength != lastLength) {
            lastLength = it->BitLength;
            increment = static_cast<uint16_t>(1u << (kMaxCodeBits - lastLength));
        }
        it->Code = code;
        AbReverseBits(it->Code);
    }
}

void TSFTree::BuildTable() {
    // A code matches the next bits when it equals their low BitLength bits;
    // entries whose reversed code has bits beyond their length match nothing.
    // In sorted order the first entry to match a slot is the one the
    // bit-by-bit search finds. Two entries with the same length and code, or
    // a longer one starting with a shorter one's code, cover the same slots:
    // the later one is then hidden in all of them, so an entry whose first
    // slot is taken is skipped and each slot is written at most once.
    FTable.assign(size_t{1} << FMaxBits, 0);
    for (const TSFEntry& e : FEntries) {
        if (e.BitLength == 0 || (e.Code >> e.BitLength) != 0) continue;
        if (FTable[e.Code] != 0) continue;
        const auto slot = static_cast<TSlot>(e.BitLength << 8 | e.Value);
        for (size_t i = e.Code; i < FTable.size(); i += size_t{1} << e.BitLength) FTable[i] = slot;
    }
}

class TUnImploder {
public:
    TUnImploder(TStream& Input, const TLegacySink& Sink, const TLegacyOptions& Options,
                TAbZipDictionarySize DictionarySize, uint8_t TreeCount)
        : FBits(Input, Options.InputSize),
          FOut(Sink, Options.OutputSize),
          FLowDistanceBits(DictionarySize == ds8K ? 7 : 6),
          FLiteralTree(TreeCount == 3),
          FMinMatch(FLiteralTree ? 3 : 2) {}

    TStatus Decode();
    kfx::legacy::TOutput& Output() { return FOut; }

private:
    kfx::legacy::TBitReader FBits;
    kfx::legacy::TOutput FOut;
    uint32_t FLowDistanceBits;
    bool FLiteralTree;
    uint32_t FMinMatch;
    TSFTree FLiterals;
    TSFTree FLengths;
    TSFTree FDistances;
};

TStatus TUnImploder::Decode() {
    if (FLiteralTree) {
        if (const TStatus s = FLiterals.Load(FBits, kLiteralSymbols); s != TStatus::kOk) return s;
    }
    if (const TStatus s = FLengths.Load(FBits, kLengthSymbols); s != TStatus::kOk) return s;
    if (const TStatus s = FDistances.Load(FBits, kDistanceSymbols); s != TStatus::kOk) return s;

    while (!FBits.InEOF() && !FOut.Full()) {
        if (FBits.ReadBits(1) == 1) {
            const uint32_t literal = FLiteralTree ? FLiterals.Decode(FBits) : FBits.ReadBits(8);
            FOut.Put(static_cast<uint8_t>(literal));
        } else {
            const uint32_t low = FBits.ReadBits(FLowDistanceBits);
            const uint32_t distance = (FDistances.Decode(FBits) << FLowDistanceBits | low) + 1;
            uint32_t length = FLengths.Decode(FBits);
            if (length == kLongLengthSymbol) length += FBits.ReadBits(8);
            FOut.Copy(distance, length + FMinMatch);
        }
    }
    return TStatus::kOk;
}

}  // namespace

void AbUnImplode(TStream& Input, const TLegacySink& Sink, const TLegacyOptions& Options,
                 TAbZipDictionarySize DictionarySize, uint8_t TreeCount) {
    auto decoder = std::make_unique<TUnImploder>(Input, Sink, Options, DictionarySize, TreeCount);
    kfx::legacy::RunDecoder(*decoder);
}
