// The longest-match search, shared by the sequential match finder and the
// speculative chunk parses of the parallel encoder: both must visit exactly
// the same candidates in the same order, so there is one copy of it (with
// the window's chain upkeep). Both keep 16-bit positions in a 64 KiB window;
// a chunk parse's window is a view of its flat buffer that moves up 32 KiB at
// a time.
//
// Chain links. Each position keeps the next four strings of its hash chain,
// not only the next one: a deep walk is a chase of dependent loads, and with
// four links a position it waits on one load for every four candidates
// instead of one each (level 9 runs two thirds faster, level 5 a tenth). The
// four come from the chain's head at insertion time: its own first three
// behind it, so an insertion costs one more load.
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

// A position's four links in one word, nearest first from the low end. 0 is
// "no string", and a walk stops at the first link that is 0 or out of reach,
// so what follows such a link is never taken for a string (it may be stale).
using TLinks = uint64_t;

// The links a position takes when its chain's head is Head: the head, then the
// first three links of the head.
inline TLinks LinksFrom(const TLinks* Links, uint32_t Head) { return Links[Head] << 16 | Head; }

// Moves the chains of a 64 KiB window down with its upper half: positions
// that leave the window become "no string". The links of the upper half move
// down with its bytes; those above are written again before any search reads
// them.
inline void SlideChains(uint16_t* Head, TLinks* Links) {
    static_assert(kWindowHalf == 0x8000, "a position stays exactly when its top bit is set");
    for (uint32_t n = 0; n < kHashSize; ++n) {
        const uint16_t v = Head[n];
        Head[n] = static_cast<uint16_t>(v >= kWindowHalf ? v - kWindowHalf : 0);
    }
    // The four fields at once: a field with its top bit set loses it, any
    // other becomes 0.
    constexpr uint64_t kTop = 0x8000800080008000;
    for (uint32_t n = 0; n < kWindowHalf; ++n) {
        const uint64_t v = Links[n + kWindowHalf];
        const uint64_t stays = ((v & kTop) >> 15) * 0xFFFF;
        Links[n] = v & ~kTop & stays;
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
// than Best; MatchStart becomes its start, or 0 when there is none.
//
// A candidate can only beat Best if its first Best + 1 bytes are equal, so it
// may be rejected on any of those bytes without changing the choice: the walk
// tests the four bytes ending at offset Best (and the first two) with one load
// each. While nothing is found (Best is 2) the definition's checks ask for
// exactly the first three bytes, and any candidate passing them is a match:
// the same test then looks at the first four bytes with the fourth masked off.
// Inlined into the lazy loops: at the low levels most walks are short, and a
// call's set-up and register saves cost as much as they do.
[[gnu::always_inline]] inline uint32_t dLongestMatch(const uint8_t* Window, const TLinks* Links,
                                                     uint32_t StrStart, uint32_t Candidate,
                                                     uint32_t Best, uint32_t Chain,
                                                     uint32_t& MatchStart) {
    constexpr uint32_t kFirst3 =
        std::endian::native == std::endian::little ? 0x00FFFFFF : 0xFFFFFF00;
    MatchStart = 0;
    const size_t limit = StrStart > kMaxDist ? StrStart - kMaxDist : 0;
    const uint8_t* const scan = Window + StrStart;
    const uint32_t scanStart = Load16(scan);
    uint32_t mask = 0xFFFFFFFF;
    uint32_t scanEnd;
    const uint8_t* endBase;
    if (Best < kMinMatch) {
        mask = kFirst3;
        scanEnd = Load32(scan) & kFirst3;
        endBase = Window;
    } else {
        scanEnd = Load32(scan + Best - 3);
        endBase = Window + Best - 3;
    }
    // One candidate; false when it gave the longest match there is.
    auto visit = [&](size_t Cand) {
        if ((Load32(endBase + Cand) & mask) == scanEnd && Load16(Window + Cand) == scanStart)
            [[unlikely]] {
            const uint32_t len = MatchLength(scan, Window + Cand);
            if (len > Best) {
                MatchStart = static_cast<uint32_t>(Cand);
                Best = len;
                if (Best >= kMaxMatch) return false;
                mask = 0xFFFFFFFF;
                scanEnd = Load32(scan + Best - 3);
                endBase = Window + Best - 3;
            }
        }
        return true;
    };
    // Four candidates a turn: the one in hand and the first three of its
    // links; the fourth is the next turn's. Its links are loaded before the
    // comparisons, so that a mispredicted one does not also restart the
    // chase.
    size_t cand = Candidate;
    for (;;) {
        const TLinks links = Links[cand];
        if (!visit(cand) || --Chain == 0) return Best;
        size_t c = links & 0xFFFF;
        if (c <= limit || !visit(c) || --Chain == 0) return Best;
        c = (links >> 16) & 0xFFFF;
        if (c <= limit || !visit(c) || --Chain == 0) return Best;
        c = (links >> 32) & 0xFFFF;
        if (c <= limit || !visit(c) || --Chain == 0) return Best;
        cand = links >> 48;
        if (cand <= limit) return Best;
    }
}

}  // namespace abdeflate
