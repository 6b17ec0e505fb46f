// The lazy-evaluation parse, the one copy shared by the sequential encoder
// (which tallies the symbols and codes blocks as it goes) and the chunk
// parses of the parallel encoder (which record the symbols for the splicer):
// the parallel output is the sequential output only because both take the
// same steps, so they run the same loop over different sinks.
//
// The loop works in positions of a 64 KiB window and keeps its state in
// locals; the sink is told of each symbol and, at an event position it sets,
// may move the window (a refill and slide, or a view that moves up), record
// where the parse stands, or end the run.
//
// A sink provides, all inlined into the loop:
//   void Literal(uint32_t Byte, uint32_t At)    a literal, recorded by the step
//       at At (the byte is the one before it);
//   bool Match(uint32_t Dist, uint32_t LengthCode, uint32_t At)   a match
//       (distance, length - 3) recorded by the step at At; what it returns
//       is passed on to MatchEnd (the tally's block end, which waits for
//       the match's insertions);
//   bool MatchEnd(uint32_t At, bool Passed)     the loop stands at the end of
//       the match just recorded, its positions inserted; true stops the run;
//   void LastLiteral(uint32_t Byte)             the byte pending at the
//       input's end;
//   void Event(TLazyPoint& Point)               before a step at or past
//       Point.Event; may change every field.
#pragma once

#include "compress/AbDfSearch.h"

namespace kfx::deflate {

// Where the parse stands between two steps, and the bounds it runs in.
struct TLazyPoint {
    const uint8_t* Window = nullptr;
    uint32_t At = 0;     // the next step's position
    uint32_t Stop = 0;   // no step begins here or later
    uint32_t End = 0;    // the input's end (or farther when unknown): no match reaches past it
    uint32_t Event = 0;  // the sink's Event runs before a step here or later
    uint32_t InsH = 0;   // the rolling hash of the bytes at At and At + 1
    // The values of the lazy evaluation that decide the parse's future.
    bool Pending = false;
    uint32_t MatchLength = kMinMatch - 1;
    uint32_t MatchStart = 0;  // only meaningful for a match length of kMinMatch or more
};

template <typename TChain, typename TSink>
[[gnu::always_inline]] inline void LazyParse(TSink& Sink, const TConfig& Config,
                                             uint16_t* const head,
                                             typename TChain::TLink* const prev, TLazyPoint& P) {
    const uint32_t lazy = Config.Lazy;
    const uint32_t good = Config.Good;
    const uint32_t chainLimit = Config.Chain;

    const uint8_t* window = P.Window;
    uint32_t at = P.At;
    uint32_t stop = P.Stop;
    uint32_t end = P.End;
    uint32_t event = P.Event;
    uint32_t insH = P.InsH;
    bool pending = P.Pending;
    uint32_t matchLength = P.MatchLength;
    uint32_t matchStart = P.MatchStart;
    // The point as the locals hold it, and back: around the sink's rare
    // events and at the end, so that the stores the loop makes through the
    // sink's pointers cannot alias its state.
    auto save = [&] { P = {window, at, stop, end, event, insH, pending, matchLength, matchStart}; };
    auto load = [&] {
        window = P.Window;
        at = P.At;
        stop = P.Stop;
        end = P.End;
        event = P.Event;
        insH = P.InsH;
        pending = P.Pending;
        matchLength = P.MatchLength;
        matchStart = P.MatchStart;
    };

    while (at < stop) {
        if (at >= event) [[unlikely]] {
            save();
            Sink.Event(P);
            load();
            if (at >= stop) break;
        }
        insH = ((insH << kHashShift) ^ window[at + 2]) & kHashMask;
        const uint32_t candidate = head[insH];
        prev[at] = TChain::From(prev, candidate);
        head[insH] = static_cast<uint16_t>(at);

        const uint32_t prevLength = matchLength;
        const uint32_t prevMatch = matchStart;
        matchLength = kMinMatch - 1;
        if (candidate != 0 && prevLength < lazy && at - candidate <= kMaxDist) {
            matchLength = dLongestMatch<TChain>(window, prev, at, candidate, prevLength,
                                                prevLength >= good ? chainLimit >> 2 : chainLimit,
                                                matchStart);
            if (matchLength > end - at) matchLength = end - at;
            if (matchLength == kMinMatch && at - matchStart > kTooFar) matchLength = kMinMatch - 1;
        }

        if (prevLength >= kMinMatch && matchLength <= prevLength) {
            const bool endsBlock = Sink.Match(at - 1 - prevMatch, prevLength - kMinMatch, at);
            uint32_t n = prevLength - 2;
            do {
                ++at;
                insH = ((insH << kHashShift) ^ window[at + 2]) & kHashMask;
                prev[at] = TChain::From(prev, head[insH]);
                head[insH] = static_cast<uint16_t>(at);
            } while (--n != 0);
            pending = false;
            matchLength = kMinMatch - 1;
            ++at;
            if (Sink.MatchEnd(at, endsBlock)) break;
        } else if (pending) {
            Sink.Literal(window[at - 1], at);
            ++at;
        } else {
            pending = true;
            ++at;
        }
    }
    // The byte still pending when the input ends is recorded after the loop.
    if (at == end && pending) {
        Sink.LastLiteral(window[at - 1]);
        pending = false;
    }
    save();
}

}  // namespace kfx::deflate
