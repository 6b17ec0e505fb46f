// The longest-match search, shared by the sequential match finder and the
// speculative chunk parses of the parallel encoder: both must visit exactly
// the same candidates in the same order, so there is one copy of it, generic
// over the width of the chain links (16-bit window positions in the
// sequential window, 32-bit buffer positions in a chunk parse).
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

inline uint64_t Load64(const uint8_t* P) {
    uint64_t v;
    std::memcpy(&v, P, 8);
    return v;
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
// than Best; MatchStart becomes its start, or 0 when there is none.
// Kept out of line: the lazy loop around it keeps many values live, and the
// chain walk runs faster with registers of its own.
template <typename TLink>
[[gnu::noinline]] uint32_t dLongestMatch(const uint8_t* Window, const TLink* Prev,
                                         uint32_t StrStart, uint32_t Candidate, uint32_t Best,
                                         uint32_t Chain, uint32_t& MatchStart) {
    MatchStart = 0;
    const uint32_t limit = StrStart > kMaxDist ? StrStart - kMaxDist : 0;
    const uint8_t* scan = Window + StrStart;
    const uint32_t scanStart = Load16(scan);
    uint32_t scanEnd = Load16(scan + Best - 1);
    for (;;) {
        // The next link is loaded ahead of the comparison, so that a mispredicted
        // comparison does not also restart the walk's dependent load.
        const uint32_t next = Prev[Candidate & kHashMask];
        const uint8_t* match = Window + Candidate;
        if (Load16(match + Best - 1) == scanEnd && Load16(match) == scanStart) {
            uint32_t len = MatchLength(scan, match);
            if (len > Best) {
                MatchStart = Candidate;
                Best = len;
                if (Best >= kMaxMatch) break;
                scanEnd = Load16(scan + Best - 1);
            }
        }
        Candidate = next;
        if (--Chain == 0 || Candidate <= limit) break;
    }
    return Best;
}

}  // namespace abdeflate
