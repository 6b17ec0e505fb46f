// A chunk parse of the parallel encoder: the lazy loop (AbDfLazy.h) run on
// a flat buffer that holds a stretch of the input with the 32 KiB before it,
// recording the symbols as the sequential tally would, with the points where
// it may be spliced to the parse before it or after it (AbDfParallel.cpp).
// Its state is fresh at a chunk's start, or the sequential parse's where the
// splicer continues that parse itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compress/AbDfEngine.h"

namespace kfx::deflate {

// Hash warm-up before a parse's first position: every position a match may
// reach back to is then in the chains.
constexpr uint32_t kWarmUp = kWindowHalf;
// Bytes a parse reads past the last position it starts at: the search up to
// 257, the insertions after a match up to 258.
constexpr uint32_t kReadPast = 2 * kMaxMatch;
// Smallest chunk: a chunk must be longer than the longest match, so that a
// parse that continues through it always moves on.
constexpr uint32_t kMinChunk = 1024;
constexpr uint64_t kUnknownEnd = UINT64_MAX;

// The values of the lazy evaluation that decide the future of a parse.
struct TParseState {
    bool Pending = false;
    uint32_t MatchLength = kMinMatch - 1;
    uint64_t MatchStart = 0;  // only meaningful for a match length of kMinMatch or more

    bool SameFuture(const TParseState& O) const {
        return Pending == O.Pending && MatchLength == O.MatchLength &&
               (MatchLength < kMinMatch || MatchStart == O.MatchStart);
    }
};

// A position where a parse began a step, with the symbols it had recorded
// before it.
struct TSyncPoint {
    uint64_t Pos;
    uint32_t Symbol;
    TParseState State;
};

// The symbols of a parse: written through a pointer in the parse loop, which
// a vector's growth checks would slow, into storage kept from parse to parse.
class TSymbols {
public:
    // Room for Count symbols; what was there is dropped.
    uint32_t* Reserve(size_t Count) {
        if (FCapacity < Count) {
            FData = std::make_unique_for_overwrite<uint32_t[]>(Count);
            FCapacity = Count;
        }
        FSize = 0;
        return FData.get();
    }
    void SetSize(size_t Size) { FSize = Size; }
    void Clear() { FSize = 0; }
    const uint32_t* data() const { return FData.get(); }
    size_t size() const { return FSize; }
    uint32_t operator[](size_t I) const { return FData[I]; }

private:
    std::unique_ptr<uint32_t[]> FData;
    size_t FCapacity = 0;
    size_t FSize = 0;
};

// One parse of a stretch of the input, from Start in State until the first
// step at or past Stop (or the end of the input).
struct TParse {
    // The input from Origin on, up to kReadPast past Stop, with what the window
    // holds past the input's end.
    std::vector<uint8_t> Bytes;
    uint64_t Origin = 0;
    uint64_t Start = 0;
    uint64_t Stop = 0;
    uint64_t End = kUnknownEnd;  // the input's size, when it matters
    TParseState State;           // at Start; afterwards at Pos
    // Steps recorded for a splice into this parse and out of it.
    uint64_t InFrom = 0, InTo = 0, OutFrom = 0, OutTo = 0;

    // A parse of the same stretch to join as soon as both stand at a match's
    // end (or none).
    const TParse* Join = nullptr;

    TSymbols Symbols;  // as the sequential tally records them
    std::vector<TSyncPoint> In, Out;
    // One bit per position from Start: a step began there in the state a
    // match leaves (nothing pending, no match found one back).
    std::vector<uint64_t> MatchEnds;
    uint64_t Pos = 0;     // where it stopped
    bool Joined = false;  // stopped where Join stood at a match's end

    // Ready for another stretch, keeping the buffers' memory. The bytes keep
    // their size too: the next stretch is nearly always as long, and is
    // copied over them whole.
    void Reset() {
        Symbols.Clear();
        In.clear();
        Out.clear();
        MatchEnds.clear();
        Join = nullptr;
        Joined = false;
        End = kUnknownEnd;
        InFrom = InTo = OutFrom = OutTo = 0;
    }
};

// Parses J on the calling thread, with hash chains the thread keeps.
void Parse(TParse& J, const TConfig& Config);

}  // namespace kfx::deflate
