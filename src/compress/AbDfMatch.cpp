// The match finder: window filling and sliding, the hash chains of 3-byte
// strings, the lazy-evaluation loop that records literals and matches and
// decides where blocks end. The longest-match search is in AbDfSearch.h, the
// lazy loop itself (shared with the parallel encoder's chunk parses) in
// AbDfLazy.h.
#include <cstring>

#include "compress/AbDfLazy.h"

namespace kfx::deflate {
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

// The sequential sink of the lazy loop: the tally of the block being
// collected, which ends and codes blocks as it goes, and the window's refill.
// Every member is inlined into the loop, so that the tally's counts stay in
// registers; the engine's copies are brought up to date around the calls
// that read them.
class TEngine::TTally {
public:
    explicit TTally(TEngine& Engine)
        : E(Engine),
          FSymbols(Engine.FSymbols.get()),
          FLitFreq(Engine.FLTree->Freq),
          FDistFreq(Engine.FDTree->Freq),
          FTables(Engine.FTables),
          FEarlyEnd(Engine.FLevel > 2),
          FLastLit(Engine.FLastLit),
          FLastDist(Engine.FLastDist) {}

    [[gnu::always_inline]] void Literal(uint32_t Byte, uint32_t At) {
        FSymbols[FLastLit++] = Byte;
        ++FLitFreq[Byte];
        if (Ends(At)) EndBlock(At);
    }
    [[gnu::always_inline]] bool Match(uint32_t Dist, uint32_t LengthCode, uint32_t At) {
        FSymbols[FLastLit++] = Dist << 8 | LengthCode;
        ++FLitFreq[FTables.LengthCode[LengthCode] + 257];
        ++FDistFreq[DistCodeOf(FTables, Dist - 1)];
        ++FLastDist;
        return Ends(At);
    }
    [[gnu::always_inline]] bool MatchEnd(uint32_t At, bool EndsBlock) {
        if (EndsBlock) EndBlock(At);
        return false;
    }
    [[gnu::always_inline]] void LastLiteral(uint32_t Byte) {
        FSymbols[FLastLit++] = Byte;
        ++FLitFreq[Byte];
    }
    // The refill the sequential loop makes whenever less than a step's
    // lookahead is left: the window may slide, and the positions with it.
    [[gnu::always_inline]] void Event(TLazyPoint& P) {
        E.FStrStart = P.At;
        E.FLookahead = P.End - P.At;
        E.FMatchStart = P.MatchStart;
        while (E.FLookahead < kMinLookahead && !E.FEndOfInput) E.FillWindow();
        P.At = E.FStrStart;
        P.MatchStart = E.FMatchStart;
        Bound(P);
    }

    // Stop and Event from the window's fill: until the input has ended the
    // loop stops only to refill.
    void Bound(TLazyPoint& P) const {
        P.End = E.FStrStart + E.FLookahead;
        P.Stop = E.FEndOfInput ? P.End : UINT32_MAX;
        P.Event = E.FEndOfInput ? UINT32_MAX : P.End - kMinLookahead + 1;
    }
    void Save() {
        E.FLastLit = FLastLit;
        E.FLastDist = FLastDist;
    }

private:
    // Whether the tally just recorded ends the block. The distance count can
    // never reach the buffer size before the entry count does.
    [[gnu::always_inline]] bool Ends(uint32_t At) {
        if (FEarlyEnd && (FLastLit & 0xFFF) == 0) {
            Save();
            if (E.EarlyBlockEnd(static_cast<uint32_t>(static_cast<int32_t>(At) - E.FBlockStart)))
                return true;
        }
        return FLastLit == kLitBufSize - 1;
    }
    void EndBlock(uint32_t At) {
        Save();
        const uint8_t* buf = E.FBlockStart >= 0 ? E.FWindow.get() + E.FBlockStart : nullptr;
        E.FlushBlock(buf, static_cast<uint32_t>(static_cast<int32_t>(At) - E.FBlockStart), false);
        E.FBlockStart = static_cast<int32_t>(At);
        FLastLit = 0;
        FLastDist = 0;
    }

    TEngine& E;
    uint32_t* const FSymbols;
    uint32_t* const FLitFreq;
    uint32_t* const FDistFreq;
    const TStaticTables& FTables;
    const bool FEarlyEnd;
    uint32_t FLastLit;
    uint32_t FLastDist;
};

template <typename TChain>
uint64_t TEngine::DeflateWith(typename TChain::TLink* const prev) {
    TTally tally(*this);
    TLazyPoint point;
    point.Window = FWindow.get();
    point.At = FStrStart;
    point.InsH = FInsH;
    point.MatchStart = FMatchStart;
    tally.Bound(point);
    LazyParse<TChain>(tally, FConfig, FHead.get(), prev, point);
    tally.Save();
    const uint8_t* buf = FBlockStart >= 0 ? FWindow.get() + FBlockStart : nullptr;
    return FlushBlock(buf, static_cast<uint32_t>(static_cast<int32_t>(point.At) - FBlockStart),
                      true);
}

}  // namespace kfx::deflate
