// The longest-match search, shared by the sequential match finder and the
// speculative chunk parses of the parallel encoder: both must visit exactly
// the same candidates in the same order, so there is one copy of it (with
// the window's chain upkeep), generic over the width of the chain links. Both
// keep 16-bit positions in a 64 KiB window; a chunk parse's window is a view
// of its flat buffer that moves up 32 KiB at a time.
//
// Format notes. Which match is chosen depends on every detail of the search
// (the chain order, the two-byte checks, the cut at 258, bytes past the valid
// input), so the search visits exactly the candidates of the definition and
// only the way it compares them is fast: two 16-bit loads reject a candidate,
// and the full comparison runs eight bytes at a time with a trailing-zero
// count.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "compress/AbDfEngine.h"

namespace abdeflate {

inline uint32_t Load16(const uint8_t* P) {
    uint16_t v;
    std::memcpy(&v, P, 2);
    return v;
}

inline uint32_t Load32(const uint8_t* P) {
    uint32_t v;
    std::memcpy(&v, P, 4);
    return v;
}

inline uint64_t Load64(const uint8_t* P) {
    uint64_t v;
    std::memcpy(&v, P, 8);
    return v;
}

// Moves the chains of a 64 KiB window down with its upper half: positions
// that leave the window become "no string". The links of the upper half move
// down with its bytes; those above are written again before any search reads
// them.
inline void SlideChains(uint16_t* Head, uint16_t* Prev) {
    for (uint32_t n = 0; n < kHashSize; ++n) {
        const uint16_t v = Head[n];
        Head[n] = static_cast<uint16_t>(v >= kWindowHalf ? v - kWindowHalf : 0);
    }
    for (uint32_t n = 0; n < kWindowHalf; ++n) {
        const uint16_t v = Prev[n + kWindowHalf];
        Prev[n] = static_cast<uint16_t>(v >= kWindowHalf ? v - kWindowHalf : 0);
    }
}

// Number of equal bytes at Scan and Match, at most kMaxMatch, given that the
// first two are equal. Reads at most kMaxMatch bytes from each.
inline uint32_t MatchLength(const uint8_t* Scan, const uint8_t* Match) {
    static_assert((kMaxMatch - 2) % 8 == 0, "the word loop must end exactly at kMaxMatch");
    uint32_t len = 2;
    do {
        uint64_t diff = Load64(Scan + len) ^ Load64(Match + len);
        if (diff != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return len + (static_cast<uint32_t>(std::countr_zero(diff)) >> 3);
            else
                return len + (static_cast<uint32_t>(std::countl_zero(diff)) >> 3);
        }
        len += 8;
    } while (len < kMaxMatch);
    return kMaxMatch;
}

// The longest match for StrStart along the chain from Candidate that is longer
// than Best; MatchStart becomes its start, or 0 when there is none. Prev is
// indexed by a position masked with LinkMask (SIZE_MAX: one link a position).
//
// A candidate can only beat Best if its first Best + 1 bytes are equal, so it
// may be rejected on any of those bytes without changing the choice: the walk
// tests the four bytes ending at offset Best (and the first two) with one load
// each. While nothing is found (Best is 2) the definition's checks ask for
// exactly the first three bytes, and any candidate passing them is a match.
// Inlined into the lazy loops: at the low levels most walks are short, and a
// call's set-up and register saves cost as much as they do.
template <size_t LinkMask, typename TLink>
[[gnu::always_inline]] inline uint32_t dLongestMatch(const uint8_t* Window, const TLink* Prev,
                                                     uint32_t StrStart, uint32_t Candidate,
                                                     uint32_t Best, uint32_t Chain,
                                                     uint32_t& MatchStart) {
    constexpr uint32_t kFirst3 =
        std::endian::native == std::endian::little ? 0x00FFFFFF : 0xFFFFFF00;
    MatchStart = 0;
    const size_t limit = StrStart > kMaxDist ? StrStart - kMaxDist : 0;
    const uint8_t* const scan = Window + StrStart;
    size_t cand = Candidate;
    if (Best < kMinMatch) {
        const uint32_t first3 = Load32(scan) & kFirst3;
        for (;;) {
            const size_t next = Prev[cand & LinkMask];
            if ((Load32(Window + cand) & kFirst3) == first3) break;
            cand = next;
            if (--Chain == 0 || cand <= limit) return Best;
        }
        Best = MatchLength(scan, Window + cand);
        MatchStart = static_cast<uint32_t>(cand);
        if (Best >= kMaxMatch) return Best;
        cand = Prev[cand & LinkMask];
        if (--Chain == 0 || cand <= limit) return Best;
    }
    const uint32_t scanStart = Load16(scan);
    uint32_t scanEnd = Load32(scan + Best - 3);
    const uint8_t* endBase = Window + Best - 3;
    // One candidate; false when it gave the longest match there is.
    auto visit = [&](size_t Cand) {
        if (Load32(endBase + Cand) == scanEnd && Load16(Window + Cand) == scanStart) [[unlikely]] {
            const uint32_t len = MatchLength(scan, Window + Cand);
            if (len > Best) {
                MatchStart = static_cast<uint32_t>(Cand);
                Best = len;
                if (Best >= kMaxMatch) return false;
                scanEnd = Load32(scan + Best - 3);
                endBase = Window + Best - 3;
            }
        }
        return true;
    };
    // One candidate and the move to the next; false when the walk ends other
    // than by its count. The next link is loaded ahead of the comparison, so
    // that a mispredicted comparison does not also restart the walk's
    // dependent load.
    auto step = [&] {
        const size_t next = Prev[cand & LinkMask];
        if (!visit(cand)) return false;
        cand = next;
        return cand > limit;
    };
    // Four candidates a turn while the count allows them all: the count is
    // then checked once for four.
    while (Chain >= 4) {
        if (!step() || !step() || !step() || !step()) return Best;
        Chain -= 4;
    }
    while (Chain != 0 && step()) --Chain;
    return Best;
}

}  // namespace abdeflate
