// The match finder: window filling and sliding, the hash chains of 3-byte
// strings, the lazy-evaluation loop that records literals and matches and
// decides where blocks end. The longest-match search is in AbDfSearch.h.
//
// The loop keeps its state in locals and hands it back to the object only
// around the rare calls that need it (window fill, block flush).
#include <cstring>

#include "compress/AbDfSearch.h"

namespace abdeflate {
namespace {

// Levels 1 to 9; index 0 stands for a level outside that range, which acts as 5.
constexpr TConfig kConfigTable[10] = {
    {8, 16, 32, 0}, {4, 4, 4, 4},    {4, 5, 8, 4},    {4, 6, 32, 0},      {4, 4, 16, 0},
    {8, 16, 32, 0}, {8, 16, 128, 0}, {8, 32, 256, 0}, {32, 128, 1024, 2}, {32, 258, 4096, 2},
};

}  // namespace

const TConfig& ConfigOfLevel(int Level) { return kConfigTable[Level < 1 || Level > 9 ? 0 : Level]; }

void TEngine::LongestMatchInit() {
    std::memset(FHead.get(), 0, kHashSize * sizeof(uint16_t));
    FResult.LevelFlags = static_cast<uint16_t>(FResult.LevelFlags | FConfig.Flag);
    FStrStart = 0;
    FBlockStart = 0;
    FLookahead = dReadBuf(FWindow.get(), kWindowHalf);
    if (FEndOfInput) return;
    while (FLookahead < kMinLookahead && !FEndOfInput) FillWindow();
    FInsH = 0;
    FInsH = ((FInsH << kHashShift) ^ FWindow[0]) & kHashMask;
    FInsH = ((FInsH << kHashShift) ^ FWindow[1]) & kHashMask;
}

void TEngine::FillWindow() {
    uint32_t more = 2 * kWindowHalf - FLookahead - FStrStart;
    if (more == 2 * kWindowHalf - 1) {
        more -= 1;
    } else if (more <= 1) {
        uint8_t* w = FWindow.get();
        std::memcpy(w, w + kWindowHalf, kWindowHalf);
        FMatchStart = (FMatchStart - kWindowHalf) & 0xFFFF;
        FStrStart -= kWindowHalf;
        FBlockStart -= static_cast<int32_t>(kWindowHalf);
        if (FFourLinks)
            SlideChains<TFourLinks>(FHead.get(), FLinks.get());
        else
            SlideChains<TOneLink>(FHead.get(), FPrev.get());
        more += kWindowHalf;
    }
    FLookahead += dReadBuf(FWindow.get() + FStrStart + FLookahead, more);
}

bool TEngine::EarlyBlockEnd(uint32_t InLength) const {
    uint32_t out = FLastLit * 8;
    for (uint32_t d = 0; d < kDistanceCodes; ++d) out += FDTree->Freq[d] * (5u + kExtraDBits[d]);
    out /= 8;
    return FLastDist < FLastLit / 2 && out < InLength / 2;
}

uint64_t TEngine::Deflate() {
    return FFourLinks ? DeflateWith<TFourLinks>(FLinks.get()) : DeflateWith<TOneLink>(FPrev.get());
}

template <typename TChain>
uint64_t TEngine::DeflateWith(typename TChain::TLink* const prev) {
    uint8_t* const window = FWindow.get();
    uint16_t* const head = FHead.get();
    uint32_t* const symbols = FSymbols.get();
    uint32_t* const litFreq = FLTree->Freq;
    uint32_t* const distFreq = FDTree->Freq;
    const TStaticTables& tables = FTables;
    const uint32_t lazy = FConfig.Lazy;
    const uint32_t good = FConfig.Good;
    const uint32_t chainLimit = FConfig.Chain;
    const bool earlyEnd = FLevel > 2;

    uint32_t strStart = FStrStart;
    uint32_t lookahead = FLookahead;
    uint32_t insH = FInsH;
    uint32_t matchStart = FMatchStart;
    uint32_t lastLit = FLastLit;
    uint32_t lastDist = FLastDist;
    uint32_t matchLength = kMinMatch - 1;
    bool pending = false;

    // The object's copy of the loop state, for the calls that read or move it.
    auto save = [&] {
        FStrStart = strStart;
        FLookahead = lookahead;
        FMatchStart = matchStart;
        FLastLit = lastLit;
        FLastDist = lastDist;
    };
    auto flushBlock = [&] {
        save();
        const uint8_t* buf = FBlockStart >= 0 ? window + FBlockStart : nullptr;
        FlushBlock(buf, static_cast<uint32_t>(static_cast<int32_t>(strStart) - FBlockStart), false);
        FBlockStart = static_cast<int32_t>(strStart);
        lastLit = 0;
        lastDist = 0;
    };
    // Whether the tally just recorded ends the block. The distance count can
    // never reach the buffer size before the entry count does.
    auto tallyEnds = [&] {
        if (earlyEnd && (lastLit & 0xFFF) == 0) {
            save();
            if (EarlyBlockEnd(static_cast<uint32_t>(static_cast<int32_t>(strStart) - FBlockStart)))
                return true;
        }
        return lastLit == kLitBufSize - 1;
    };

    while (lookahead != 0) {
        insH = ((insH << kHashShift) ^ window[strStart + 2]) & kHashMask;
        const uint32_t candidate = head[insH];
        prev[strStart] = TChain::From(prev, candidate);
        head[insH] = static_cast<uint16_t>(strStart);

        const uint32_t prevLength = matchLength;
        const uint32_t prevMatch = matchStart;
        matchLength = kMinMatch - 1;
        if (candidate != 0 && prevLength < lazy && strStart - candidate <= kMaxDist) {
            matchLength = dLongestMatch<TChain>(window, prev, strStart, candidate, prevLength,
                                                prevLength >= good ? chainLimit >> 2 : chainLimit,
                                                matchStart);
            if (matchLength > lookahead) matchLength = lookahead;
            if (matchLength == kMinMatch && strStart - matchStart > kTooFar)
                matchLength = kMinMatch - 1;
        }

        if (prevLength >= kMinMatch && matchLength <= prevLength) {
            const uint32_t dist = strStart - 1 - prevMatch;
            const uint32_t lc = prevLength - kMinMatch;
            symbols[lastLit++] = dist << 8 | lc;
            ++litFreq[tables.LengthCode[lc] + 257];
            ++distFreq[DistCodeOf(tables, dist - 1)];
            ++lastDist;
            const bool flush = tallyEnds();
            lookahead -= prevLength - 1;
            uint32_t n = prevLength - 2;
            do {
                ++strStart;
                insH = ((insH << kHashShift) ^ window[strStart + 2]) & kHashMask;
                prev[strStart] = TChain::From(prev, head[insH]);
                head[insH] = static_cast<uint16_t>(strStart);
            } while (--n != 0);
            pending = false;
            matchLength = kMinMatch - 1;
            ++strStart;
            if (flush) flushBlock();
        } else if (pending) {
            const uint32_t c = window[strStart - 1];
            symbols[lastLit++] = c;
            ++litFreq[c];
            if (tallyEnds()) flushBlock();
            ++strStart;
            --lookahead;
        } else {
            pending = true;
            ++strStart;
            --lookahead;
        }

        if (lookahead < kMinLookahead && !FEndOfInput) {
            save();
            while (FLookahead < kMinLookahead && !FEndOfInput) FillWindow();
            strStart = FStrStart;
            lookahead = FLookahead;
            matchStart = FMatchStart;
        }
    }

    if (pending) {
        const uint32_t c = window[strStart - 1];
        symbols[lastLit++] = c;
        ++litFreq[c];
    }
    save();
    const uint8_t* buf = FBlockStart >= 0 ? window + FBlockStart : nullptr;
    return FlushBlock(buf, static_cast<uint32_t>(static_cast<int32_t>(strStart) - FBlockStart),
                      true);
}

}  // namespace abdeflate
