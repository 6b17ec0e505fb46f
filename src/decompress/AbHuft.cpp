// Construction of the multi-level canonical decoding tables of inflate.
//
// Format notes. Deflate sends Huffman codes least significant bit first, so a
// table indexed by the next stream bits is indexed by the codes bit-reversed.
// Codes are assigned in canonical order (by length, then by symbol). The
// primary slots of a complete code come from reversing each code through a
// byte table, so that no code waits for the one before; elsewhere the
// builder keeps the current code reversed and steps it with a reversed
// increment. A code of length L
// within a table of width W fills every 2^L-th slot from its reversed code on.
// Codes longer than the primary width share a primary slot per distinct low
// part; that slot links to a sub-table sized, as in zlib, to the smallest
// width that the remaining longer codes fill.
#include "decompress/AbHuft.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>

constexpr uint16_t kInflateLengthBase[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                             17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                             99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr uint8_t kInflateLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                             3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
constexpr uint16_t kInflateDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kInflateDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kInflateCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                             11, 4,  12, 3, 13, 2, 14, 1, 15};

namespace {

constexpr uint32_t kMaxSymbols = 288;

// An entry consuming nothing: only ever met to be rejected.
constexpr uint32_t kInvalidEntry = kHuftExceptional;

// A symbol's entry but for its code length.
constexpr uint32_t SymbolEntry(uint32_t Symbol, uint32_t SimpleCount, const uint16_t* Base,
                               const uint8_t* Extra) {
    if (Symbol < SimpleCount) {
        if (Symbol < 256) return (Symbol << 16) | kHuftLiteral;
        return kHuftExceptional | kHuftEndOfBlock;
    }
    const uint32_t extra = Extra[Symbol - SimpleCount];
    if (extra == kHuftInvalidExtra) return kHuftExceptional;
    return (uint32_t{Base[Symbol - SimpleCount]} << 16) | extra;
}

template <size_t N>
constexpr std::array<uint32_t, N> SymbolEntries(uint32_t SimpleCount, const uint16_t* Base,
                                                const uint8_t* Extra) {
    std::array<uint32_t, N> entries{};
    for (uint32_t sym = 0; sym < N; ++sym)
        entries[sym] = SymbolEntry(sym, SimpleCount, Base, Extra);
    return entries;
}

inline uint32_t LeafEntry(uint32_t Entry, uint32_t CodeLength) {
    return Entry + (CodeLength << 8) + CodeLength;
}

// The next code of Length bits after Code, both bit-reversed: clear the
// leading ones from the top bit down, then set the first zero found. After the
// last code of a complete set this gives 0.
uint32_t NextReversed(uint32_t Code, uint32_t Length) {
    // The highest zero below Length found at once: a loop over the leading
    // ones mispredicts as their number changes from code to code.
    const uint32_t zeros = ~Code & ((1u << Length) - 1);
    if (zeros == 0) return 0;
    const uint32_t bit = std::bit_floor(zeros);
    return (Code & (bit - 1)) + bit;
}

// Code's low Length bits (at most 16) in reverse order.
constexpr std::array<uint8_t, 256> kReversedBytes = [] {
    std::array<uint8_t, 256> r{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t bit = 0; bit < 8; ++bit)
            r[b] |= static_cast<uint8_t>(((b >> bit) & 1) << (7 - bit));
    return r;
}();

uint32_t Reversed(uint32_t Code, uint32_t Length) {
    const uint32_t r16 =
        (uint32_t{kReversedBytes[Code & 0xFF]} << 8) | kReversedBytes[(Code >> 8) & 0xFF];
    return r16 >> (16 - Length);
}

// Stores Entry at First and every Step-th slot after it, below Size.
void Replicate(uint32_t* Table, uint32_t First, uint32_t Step, uint32_t Size, uint32_t Entry) {
    for (uint32_t i = First; i < Size; i += Step) Table[i] = Entry;
}

constexpr uint16_t kCodeLenRepeatBase[3] = {3, 3, 11};
constexpr uint8_t kCodeLenRepeatExtra[3] = {2, 3, 7};

}  // namespace

constexpr std::array<uint32_t, 288> kInflateLitEntries =
    SymbolEntries<288>(257, kInflateLengthBase, kInflateLengthExtra);
constexpr std::array<uint32_t, 30> kInflateDistEntries =
    SymbolEntries<30>(0, kInflateDistanceBase, kInflateDistanceExtra);
constexpr std::array<uint32_t, 19> kInflateCodeLenEntries =
    SymbolEntries<19>(16, kCodeLenRepeatBase, kCodeLenRepeatExtra);

int32_t BuildHuft(const uint16_t* Lengths, uint32_t Count, uint32_t SimpleCount,
                  const uint16_t* Base, const uint8_t* Extra, uint32_t* Table, uint32_t TableBits,
                  uint32_t Capacity) {
    assert(Count <= kMaxSymbols);
    std::array<uint32_t, kMaxSymbols> entries;
    for (uint32_t sym = 0; sym < Count; ++sym)
        entries[sym] = SymbolEntry(sym, SimpleCount, Base, Extra);
    return BuildHuft(Lengths, Count, entries.data(), Table, TableBits, Capacity);
}

int32_t BuildHuft(const uint16_t* Lengths, uint32_t Count, const uint32_t* Entries, uint32_t* Table,
                  uint32_t TableBits, uint32_t Capacity) {
    assert(Count <= kMaxSymbols && TableBits <= kHuftMaxCodeLength);
    const uint32_t primarySize = 1u << TableBits;
    if (Capacity < primarySize) return huNoRoom;

    // The symbols fall in four runs, [0, n4), [n4, 2 n4), [2 n4, 3 n4) and
    // [3 n4, Count), counted and later sorted side by side, each run with
    // its own counters: equal lengths of neighbouring symbols, the usual
    // case, would otherwise make each step wait for the one before through
    // the same counter in memory. A length above the maximum shows in the
    // OR of all of them; counted masked, it is never used.
    constexpr uint32_t kLenSlots = kHuftMaxCodeLength + 1;
    const uint32_t n4 = Count / 4;
    const uint16_t* const run3 = Lengths + 3 * n4;
    std::array<std::array<uint32_t, kLenSlots>, 4> counts{};
    uint32_t anyLength = 0;
    for (uint32_t i = 0; i < n4; ++i) {
        const uint32_t l0 = Lengths[i], l1 = Lengths[n4 + i], l2 = Lengths[2 * n4 + i],
                       l3 = run3[i];
        anyLength |= l0 | l1 | l2 | l3;
        ++counts[0][l0 & kHuftMaxCodeLength];
        ++counts[1][l1 & kHuftMaxCodeLength];
        ++counts[2][l2 & kHuftMaxCodeLength];
        ++counts[3][l3 & kHuftMaxCodeLength];
    }
    for (uint32_t sym = 4 * n4; sym < Count; ++sym) {
        anyLength |= Lengths[sym];
        ++counts[3][Lengths[sym] & kHuftMaxCodeLength];
    }
    if (anyLength > kHuftMaxCodeLength) return huBadLengths;
    std::array<uint32_t, kLenSlots> count;
    for (uint32_t len = 0; len < kLenSlots; ++len)
        count[len] = counts[0][len] + counts[1][len] + counts[2][len] + counts[3][len];
    if (count[0] == Count) {
        std::fill_n(Table, primarySize, kInvalidEntry);
        return huComplete;
    }

    uint32_t longest = kHuftMaxCodeLength;
    while (count[longest] == 0) --longest;

    // Free code space at each length; negative means over-subscribed.
    int32_t left = 1;
    for (uint32_t len = 1; len <= longest; ++len) {
        left = left * 2 - static_cast<int32_t>(count[len]);
        if (left < 0) {
            std::fill_n(Table, primarySize, kInvalidEntry);
            return huBadLengths;
        }
    }
    const int32_t result = (left > 0 && longest > 1) ? huIncomplete : huComplete;
    // A complete code fills every primary slot below (with a code or a link),
    // so only an incomplete one needs its empty slots marked first.
    if (left > 0) std::fill_n(Table, primarySize, kInvalidEntry);

    // Symbols sorted by length, stable by symbol: canonical order. The
    // unused symbols are sorted too, in front, rather than skipped by a
    // branch that mispredicts wherever they lie scattered.
    // Each run's symbols of a length follow those of the runs before it.
    std::array<std::array<uint32_t, kLenSlots>, 4> offset;
    for (uint32_t len = 0, at = 0; len < kLenSlots; ++len)
        for (uint32_t run = 0; run < 4; ++run) {
            offset[run][len] = at;
            at += counts[run][len];
        }
    std::array<uint16_t, kMaxSymbols> sorted;
    for (uint32_t i = 0; i < n4; ++i) {
        sorted[offset[0][Lengths[i]]++] = static_cast<uint16_t>(i);
        sorted[offset[1][Lengths[n4 + i]]++] = static_cast<uint16_t>(n4 + i);
        sorted[offset[2][Lengths[2 * n4 + i]]++] = static_cast<uint16_t>(2 * n4 + i);
        sorted[offset[3][run3[i]]++] = static_cast<uint16_t>(3 * n4 + i);
    }
    for (uint32_t sym = 4 * n4; sym < Count; ++sym)
        sorted[offset[3][Lengths[sym]]++] = static_cast<uint16_t>(sym);

    // count[] from here on holds the codes of each length not yet placed.
    uint32_t code = 0;  // current code, bit-reversed
    uint32_t next = primarySize;
    const uint32_t primaryMask = primarySize - 1;
    uint32_t subPrefix = UINT32_MAX, subStart = 0, subBits = 0;
    uint32_t i = count[0];
    if (left == 0) {
        // A complete code's primary table grows by doubling: the codes of
        // each length take one slot each in a table indexed by that many
        // bits, and copying the table onto its own upper half replicates
        // them for the next length. That is one store per code and a copy
        // of the table, instead of a strided fill per code.
        // Below the shortest code the table holds nothing worth copying.
        // The codes of a length are consecutive numbers: each one's slot
        // is its own reversal, independent of the slot before, where
        // stepping the reversed code would chain them one after another.
        uint32_t shortest = 1;
        while (count[shortest] == 0) ++shortest;
        const uint32_t direct = std::min(longest, TableBits);
        uint32_t canonical = 0;  // the next code, not reversed
        for (uint32_t len = std::min(shortest, TableBits); len <= TableBits; ++len) {
            const uint32_t half = 1u << (len - 1);
            canonical <<= 1;
            if (len > shortest) std::copy_n(Table, half, Table + half);
            if (len > direct) continue;
            const uint32_t end = i + count[len];
            for (; i < end; ++i, ++canonical)
                Table[Reversed(canonical, len)] = LeafEntry(Entries[sorted[i]], len);
            count[len] = 0;
        }
        if (i < Count) code = Reversed(canonical, TableBits);
    }
    for (; i < Count; ++i) {
        const uint32_t sym = sorted[i];
        const uint32_t len = Lengths[sym];
        if (len <= TableBits) {
            Replicate(Table, code, 1u << len, primarySize, LeafEntry(Entries[sym], len));
        } else {
            if ((code & primaryMask) != subPrefix) {
                subPrefix = code & primaryMask;
                subBits = len - TableBits;
                int32_t room = 1 << subBits;
                while (subBits + TableBits < longest) {
                    room -= static_cast<int32_t>(count[subBits + TableBits]);
                    if (room <= 0) break;
                    ++subBits;
                    room *= 2;
                }
                subStart = next;
                if (Capacity - next < (1u << subBits)) return huNoRoom;
                next += 1u << subBits;
                std::fill_n(Table + subStart, 1u << subBits, kInvalidEntry);
                Table[subPrefix] = (subStart << 16) | kHuftExceptional | kHuftSubTable |
                                   (subBits << 8) | TableBits;
            }
            Replicate(Table + subStart, code >> TableBits, 1u << (len - TableBits), 1u << subBits,
                      LeafEntry(Entries[sym], len - TableBits));
        }
        --count[len];
        code = NextReversed(code, len);
    }
    return result;
}
