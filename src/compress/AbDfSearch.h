// The longest-match search, shared by the sequential match finder and the
// speculative chunk parses of the parallel encoder: both must visit exactly
// the same candidates in the same order, so there is one copy of it (with
// the window's chain upkeep). Both keep 16-bit positions in a 64 KiB window;
// a chunk parse's window is a view of its flat buffer that moves up 32 KiB at
// a time.
//
// Chain links. From level 3 on, each position keeps the next four strings of
// its hash chain, not only the next one: a deep walk is a chase of dependent
// loads, and with four links a position it waits on one load for every four
// candidates instead of one each (level 9 runs two thirds faster, level 5 a
// tenth). The four come from the chain's head at insertion time: the head and
// its own first three, so an insertion costs one more load. Levels 1 and 2
// walk at most 4 and 8 candidates and spend most of their time inserting:
// they keep one link, which is a twelfth faster there.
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
#include <type_traits>

#include "compress/AbDfEngine.h"

namespace kfx::deflate {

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

// The two layouts of the chain links. 0 is "no string", and a walk stops at
// the first link that is 0 or out of reach, so what follows such a link is
// never taken for a string (it may be stale).
struct TOneLink {
    using TLink = uint16_t;
    // The links a position takes when its chain's head is Head.
    static TLink From(const TLink*, uint32_t Head) { return static_cast<TLink>(Head); }
};
// A position's four links in one word, nearest first from the low end.
struct TFourLinks {
    using TLink = uint64_t;
    // The head, then the head's own first three links.
    static TLink From(const TLink* Links, uint32_t Head) { return Links[Head] << 16 | Head; }
};

// Moves the chains of a 64 KiB window down with its upper half: positions
// that leave the window become "no string". The links of the upper half move
// down with its bytes; those above are written again before any search reads
// them.
template <typename TChain>
void SlideChains(uint16_t* Head, typename TChain::TLink* Links) {
    static_assert(kWindowHalf == 0x8000, "a position stays exactly when its top bit is set");
    for (uint32_t n = 0; n < kHashSize; ++n) {
        const uint16_t v = Head[n];
        Head[n] = static_cast<uint16_t>(v >= kWindowHalf ? v - kWindowHalf : 0);
    }
    for (uint32_t n = 0; n < kWindowHalf; ++n) {
        const auto v = Links[n + kWindowHalf];
        if constexpr (std::is_same_v<TChain, TOneLink>) {
            Links[n] = static_cast<uint16_t>(v >= kWindowHalf ? v - kWindowHalf : 0);
        } else {
            // The four fields at once: a field with its top bit set loses it,
            // any other becomes 0.
            constexpr uint64_t kTop = 0x8000800080008000;
            const uint64_t stays = ((v & kTop) >> 15) * 0xFFFF;
            Links[n] = v & ~kTop & stays;
        }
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
// than Best; MatchStart becomes its start, or 0 when there is none. Inlined
// into the lazy loops: at the low levels most walks are short, and a call's
// set-up and register saves cost as much as they do.
//
// A candidate can only beat Best if its first Best + 1 bytes are equal, so it
// may be rejected on any of those bytes without changing the choice: the walk
// tests the four bytes ending at offset Best (and the first two) with one load
// each. While nothing is found (Best is 2) the definition's checks ask for
// exactly the first three bytes, and any candidate passing them is a match.
//
// With one link a position (the short walks of levels 1 and 2): a walk for
// the first three bytes, then four candidates a turn while the count allows
// them all.
[[gnu::always_inline]] inline uint32_t dLongestMatchOne(const uint8_t* Window, const uint16_t* Prev,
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
            const size_t next = Prev[cand];
            if ((Load32(Window + cand) & kFirst3) == first3) break;
            cand = next;
            if (--Chain == 0 || cand <= limit) return Best;
        }
        Best = MatchLength(scan, Window + cand);
        MatchStart = static_cast<uint32_t>(cand);
        if (Best >= kMaxMatch) return Best;
        cand = Prev[cand];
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
        const size_t next = Prev[cand];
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

// With four links a position. While nothing is found, the usual test looks at
// the first four bytes with the fourth masked off.
[[gnu::always_inline]] inline uint32_t dLongestMatchFour(const uint8_t* Window,
                                                         const uint64_t* Links, uint32_t StrStart,
                                                         uint32_t Candidate, uint32_t Best,
                                                         uint32_t Chain, uint32_t& MatchStart) {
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
    // A turn visits the candidate in hand and the first three of its links;
    // the fourth is the next turn's. The links are loaded before the
    // comparisons, so that a mispredicted one does not also restart the
    // chase.
    size_t cand = Candidate;
    for (;;) {
        const uint64_t links = Links[cand];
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

template <typename TChain>
[[gnu::always_inline]] inline uint32_t dLongestMatch(const uint8_t* Window,
                                                     const typename TChain::TLink* Links,
                                                     uint32_t StrStart, uint32_t Candidate,
                                                     uint32_t Best, uint32_t Chain,
                                                     uint32_t& MatchStart) {
    if constexpr (std::is_same_v<TChain, TOneLink>)
        return dLongestMatchOne(Window, Links, StrStart, Candidate, Best, Chain, MatchStart);
    else
        return dLongestMatchFour(Window, Links, StrStart, Candidate, Best, Chain, MatchStart);
}

}  // namespace kfx::deflate
