// Unshrink: the decoder of ZIP method 1, dynamic LZW.
//
// Format notes. Codes start at 9 bits and grow to at most 13; codes 0 to 255
// stand for themselves, 256 announces a control sub-code (1: codes grow by a
// bit, 2: partial clearing) and 257 up are strings, each a previous string
// (its prefix code) plus one byte (its suffix). After every code the decoder
// defines the lowest free code as the previous code's string plus the first
// byte of the current one, exactly as the encoder did one step earlier; so a
// code can arrive one step before it is defined (the "KwKwK" case), and then
// stands for the previous string plus that string's own first byte. Partial
// clearing frees every string no other string is built on, and the encoder
// reuses the freed codes from the lowest up. The stream has no end code: it
// ends with its last byte, whose spare bits are fewer than a code.
#include <algorithm>
#include <array>
#include <memory>

#include "decompress/AbLegacyIO.h"
#include "decompress/AbUnLegacy.h"

namespace {

using kfx::legacy::TStatus;

constexpr uint32_t kInitialCodeBits = 9;
constexpr uint32_t kMaxCodeBits = 13;
constexpr uint32_t kControlCode = 256;
constexpr uint32_t kFirstString = 257;
// One past the highest code: 13 bits give codes up to 8,191.
constexpr uint32_t kCodeLimit = 1u << kMaxCodeBits;
// Prefix and suffix entries for every code, plus the one the definition step
// may point at when all are taken.
constexpr uint32_t kTableSize = kCodeLimit + 1;
// The bytes of one string but its first, in reverse order.
constexpr uint32_t kStackSize = 8193;
constexpr int16_t kFreeCode = -1;

class TUnShrinker {
public:
    TUnShrinker(TStream& Input, const TLegacySink& Sink, const TLegacyOptions& Options)
        : FBits(Input, Options.InputSize), FOut(Sink, Options.OutputSize) {
        for (uint32_t c = 0; c < kTableSize; ++c) {
            FPrefix[c] = c < kControlCode ? 0 : kFreeCode;
            FSuffix[c] = c < kControlCode ? static_cast<uint8_t>(c) : 0;
        }
    }

    TStatus Decode();
    kfx::legacy::TOutput& Output() { return FOut; }

private:
    void PartialClear();
    // The lowest free code from From on (kCodeLimit when none is).
    uint32_t FreeCodeFrom(uint32_t From) const {
        while (From < kCodeLimit && FPrefix[From] != kFreeCode) ++From;
        return From;
    }

    kfx::legacy::TBitReader FBits;
    kfx::legacy::TOutput FOut;
    std::array<int16_t, kTableSize> FPrefix;
    std::array<uint8_t, kTableSize> FSuffix;
    std::array<uint8_t, kStackSize> FStack;
    // Scratch of partial clearing: which codes strings are built on.
    std::array<bool, kCodeLimit> FHasChild{};
    uint32_t FNextFree = kFirstString;
};

TStatus TUnShrinker::Decode() {
    uint32_t codeBits = kInitialCodeBits;
    uint32_t code = FBits.ReadBits(codeBits);
    if (FBits.InEOF()) return TStatus::kOk;
    uint32_t previous = code;
    uint8_t lastChar = static_cast<uint8_t>(code);
    FOut.Put(lastChar);

    for (;;) {
        code = FBits.ReadBits(codeBits);
        while (code == kControlCode && !FBits.InEOF()) {
            const uint32_t sub = FBits.ReadBits(codeBits);
            if (sub == 1) {
                if (codeBits == kMaxCodeBits) return TStatus::kBadData;
                ++codeBits;
            } else if (sub == 2) {
                PartialClear();
            }
            code = FBits.ReadBits(codeBits);
        }
        // The code read last, cut by the end of the input, is no code.
        if (FBits.InEOF()) return TStatus::kOk;

        const uint32_t current = code;
        uint32_t top = 0;
        while (code >= kFirstString) {
            if (top == kStackSize) return TStatus::kBadData;
            if (FPrefix[code] == kFreeCode) {
                // Not defined yet: the previous string plus its first byte.
                FStack[top++] = lastChar;
                code = previous;
            } else {
                FStack[top++] = FSuffix[code];
                code = static_cast<uint32_t>(FPrefix[code]);
            }
        }
        lastChar = FSuffix[code];
        FOut.Put(lastChar);
        while (top > 0) FOut.Put(FStack[--top]);

        if (FNextFree < kCodeLimit) {
            FPrefix[FNextFree] = static_cast<int16_t>(previous);
            FSuffix[FNextFree] = lastChar;
            FNextFree = FreeCodeFrom(FNextFree + 1);
        }
        previous = current;
    }
}

void TUnShrinker::PartialClear() {
    // Codes from FNextFree up were never defined since the last clearing,
    // or survived it; only the ones below are candidates.
    std::fill(FHasChild.begin() + kFirstString, FHasChild.begin() + FNextFree, false);
    for (uint32_t c = kFirstString; c < FNextFree; ++c) {
        const int32_t parent = FPrefix[c];
        if (parent >= static_cast<int32_t>(kFirstString))
            FHasChild[static_cast<uint32_t>(parent)] = true;
    }
    for (uint32_t c = kFirstString; c < FNextFree; ++c) {
        FPrefix[c] = FHasChild[c] ? FPrefix[c] : kFreeCode;
    }
    FNextFree = FreeCodeFrom(kFirstString);
}

}  // namespace

void AbUnShrink(TStream& Input, const TLegacySink& Sink, const TLegacyOptions& Options) {
    // The tables are 33 KiB: on the heap rather than the stack.
    auto decoder = std::make_unique<TUnShrinker>(Input, Sink, Options);
    kfx::legacy::RunDecoder(*decoder);
}
