// The chunk parse: the thread's hash chains, the recording sink of the lazy
// loop, and the warm-up of the chains before a parse's first position.
#include "compress/AbDfChunkParse.h"

#include <algorithm>

#include "compress/AbDfLazy.h"

namespace kfx::deflate {
namespace {

// The hash chains of a parse, kept by each thread from parse to parse: fresh
// tables would be mapped and faulted in again for every chunk. They hold
// 16-bit positions in a 64 KiB window over the parse's buffer that moves up
// 32 KiB when full, like the sequential window: the chain walk's working set
// is then the sequential one, where buffer positions (four bytes a link)
// would make it twice as large and the deep levels a third slower. The links
// take the sequential layout of the level; a layout's table is made when a
// level first needs it.
struct TChains {
    std::unique_ptr<uint16_t[]> Head = std::make_unique<uint16_t[]>(kHashSize);
    std::unique_ptr<uint16_t[]> Prev;
    std::unique_ptr<uint64_t[]> Links;
};
thread_local std::unique_ptr<TChains> tChains;

// A window position where the window must move up before the next step: the
// step's insertions then stay below 64 KiB, and every position the move
// drops (those below 32 KiB) is already out of reach of the step's search.
constexpr uint32_t kSlideAt = 2 * kWindowHalf - kMinLookahead;
static_assert(kWarmUp < kSlideAt, "the warm-up fills the window without moving it");

// The chunk parses' sink of the lazy loop: it records the symbols as the
// sequential tally would, marks where matches end, logs the sync points of
// the two overlaps, moves the window view up over the flat buffer, and stops
// where the parse to join ends a match too. Positions it keeps are the
// buffer's; the loop's are the window view's, Base below them.
template <typename TChain>
class TRecorder {
public:
    TRecorder(TParse& Job, uint16_t* Head, typename TChain::TLink* Prev, uint32_t Start,
              uint32_t Stop)
        : J(Job), FHead(Head), FPrev(Prev), FStart(Start) {
        auto local = [this](uint64_t Abs) { return static_cast<uint32_t>(Abs - J.Origin); };
        FInFrom = local(std::max(J.InFrom, J.Origin));
        FInLen = J.InTo > J.InFrom ? static_cast<uint32_t>(J.InTo - J.InFrom) : 0;
        FOutFrom = local(std::max(J.OutFrom, J.Origin));
        FOutLen = J.OutTo > J.OutFrom ? static_cast<uint32_t>(J.OutTo - J.OutFrom) : 0;
        // A step is at least one position, and the byte pending at the
        // input's end adds one symbol.
        FSymbols = J.Symbols.Reserve(Stop > Start ? Stop - Start + 2 : 2);
        FOut = FSymbols;
        // Steps may begin up to a match's length past Stop.
        J.MatchEnds.assign((Stop - Start + kMaxMatch) / 64 + 1, 0);
        FMatchEnds = J.MatchEnds.data();
        if (J.Join != nullptr && J.Join->Pos > J.Join->Start) {
            FJoinEnds = J.Join->MatchEnds.data();
            FJoinFrom = local(J.Join->Start);
            FJoinLen = static_cast<uint32_t>(J.Join->Pos - J.Join->Start);
        }
    }

    [[gnu::always_inline]] void Literal(uint32_t Byte, uint32_t) { *FOut++ = Byte; }
    [[gnu::always_inline]] bool Match(uint32_t Dist, uint32_t LengthCode, uint32_t) {
        *FOut++ = Dist << 8 | LengthCode;
        return false;
    }
    [[gnu::always_inline]] bool MatchEnd(uint32_t At, bool) {
        const uint32_t p = FBase + At;
        FMatchEnds[(p - FStart) >> 6] |= uint64_t{1} << ((p - FStart) & 63);
        if (p - FJoinFrom < FJoinLen &&
            (FJoinEnds[(p - FJoinFrom) >> 6] >> ((p - FJoinFrom) & 63) & 1) != 0) {
            J.Joined = true;
            return true;
        }
        return false;
    }
    [[gnu::always_inline]] void LastLiteral(uint32_t Byte) { *FOut++ = Byte; }
    // The window's move and the logs, which cover two short stretches: steps
    // before the next of them record nothing and need not ask.
    [[gnu::always_inline]] void Event(TLazyPoint& P) {
        const uint32_t p = FBase + P.At;
        if (p >= FSlideAt) {
            FBase += kWindowHalf;
            FSlideAt += kWindowHalf;
            SlideChains<TChain>(FHead, FPrev);
            P.Window += kWindowHalf;
            P.At -= kWindowHalf;
            P.Stop -= kWindowHalf;
            P.End -= kWindowHalf;
            P.MatchStart -= kWindowHalf;
        }
        if (p >= FQuietUntil) {
            bool inside = false;
            if (p - FInFrom < FInLen) {
                Record(J.In, P);
                inside = true;
            }
            if (p - FOutFrom < FOutLen) {
                Record(J.Out, P);
                inside = true;
            }
            if (!inside) {
                FQuietUntil = UINT32_MAX;
                if (FInLen != 0 && FInFrom > p) FQuietUntil = FInFrom;
                if (FOutLen != 0 && FOutFrom > p) FQuietUntil = std::min(FQuietUntil, FOutFrom);
            }
        }
        P.Event = std::min(FQuietUntil, FSlideAt) - FBase;
    }

    // Where the parse stopped, in the job.
    void Finish(const TLazyPoint& P) {
        J.Symbols.SetSize(static_cast<size_t>(FOut - FSymbols));
        J.Pos = J.Origin + FBase + P.At;
        J.State = {P.Pending, P.MatchLength, J.Origin + FBase + P.MatchStart};
    }

private:
    void Record(std::vector<TSyncPoint>& Log, const TLazyPoint& P) {
        Log.push_back({J.Origin + FBase + P.At,
                       static_cast<uint32_t>(FOut - FSymbols),
                       {P.Pending, P.MatchLength, J.Origin + FBase + P.MatchStart}});
    }

    TParse& J;
    uint16_t* const FHead;
    typename TChain::TLink* const FPrev;
    const uint32_t FStart;
    uint32_t* FSymbols;
    uint32_t* FOut;
    uint64_t* FMatchEnds;
    const uint64_t* FJoinEnds = nullptr;
    uint32_t FJoinFrom = 0, FJoinLen = 0;
    uint32_t FInFrom, FInLen, FOutFrom, FOutLen;
    uint32_t FQuietUntil = 0;
    // The buffer position of the window's start; positions in the chains are
    // relative to it.
    uint32_t FBase = 0;
    uint32_t FSlideAt = kSlideAt;
};

// The sequential lazy loop on a flat buffer, recording instead of coding.
template <typename TChain>
void ParseWith(TParse& J, const TConfig& Config, uint16_t* const head,
               typename TChain::TLink* const prev) {
    const uint8_t* const w = J.Bytes.data();
    // Links are written before a walk follows them; heads must start empty.
    std::fill_n(head, kHashSize, uint16_t{0});
    auto local = [&J](uint64_t Abs) { return static_cast<uint32_t>(Abs - J.Origin); };

    const uint32_t p = local(J.Start);
    const uint32_t end = J.End == kUnknownEnd ? UINT32_MAX : local(J.End);
    const uint32_t stop = std::min(local(std::max(J.Stop, J.Start)), end);
    // Position 0 of the buffer reads as "no string", like window position 0;
    // it is out of reach of every position a parse starts at, or input
    // position 0, which the sequential parse never matches either.
    for (uint32_t q = 0; q < p; ++q) {
        const uint32_t h =
            ((w[q] << 2 * kHashShift) ^ (w[q + 1] << kHashShift) ^ w[q + 2]) & kHashMask;
        prev[q] = TChain::From(prev, head[h]);
        head[h] = static_cast<uint16_t>(q);
    }

    TRecorder<TChain> recorder(J, head, prev, p, stop);
    TLazyPoint point;
    point.Window = w;
    point.At = p;
    point.Stop = stop;
    point.End = end;
    point.Event = 0;
    point.InsH = ((w[p] << kHashShift) ^ w[p + 1]) & kHashMask;
    point.Pending = J.State.Pending;
    point.MatchLength = J.State.MatchLength;
    point.MatchStart = point.MatchLength >= kMinMatch ? local(J.State.MatchStart) : 0;
    if (!point.Pending && point.MatchLength < kMinMatch) J.MatchEnds[0] |= 1;
    LazyParse<TChain>(recorder, Config, head, prev, point);
    recorder.Finish(point);
}

}  // namespace

void Parse(TParse& J, const TConfig& Config) {
    if (!tChains) tChains = std::make_unique<TChains>();
    TChains& c = *tChains;
    if (FourLinksPay(Config)) {
        if (!c.Links) c.Links = std::make_unique<uint64_t[]>(kWindowLinks);
        ParseWith<TFourLinks>(J, Config, c.Head.get(), c.Links.get());
    } else {
        if (!c.Prev) c.Prev = std::make_unique<uint16_t[]>(kWindowLinks);
        ParseWith<TOneLink>(J, Config, c.Head.get(), c.Prev.get());
    }
}

}  // namespace kfx::deflate
