/*
 * Tests BuildHuft, which turns deflate code lengths into a decoding table of 32-bit entries and
 * reports whether the code is complete, incomplete or has bad lengths. Fixed cases check the
 * result value alone. Random complete codes are then placed on random symbols, and each symbol's
 * code is looked up the way the decoder reads stream bits: Lookup follows the primary table and,
 * when needed, one sub-table. The tests then check the entry's length, flags and payload.
 * Incomplete codes must fill their unused slots with invalid entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "decompress/AbHuft.h"
#include "decompress/DeflateBitWriter.h"

namespace {

struct ResultCase {
    const char* Name;
    std::vector<uint16_t> Lengths;
    int32_t Expected;
};

std::vector<uint16_t> Repeat(size_t Count, uint16_t Length) {
    return std::vector<uint16_t>(Count, Length);
}

// Lengths 0-143 are 8 bits, 144-255 are 9, 256-279 are 7 and 280-287 are 8. They fill the code
// space exactly: 144/256 + 112/512 + 24/128 + 8/256 = 1.
std::vector<uint16_t> FixedLitLengths() {
    std::vector<uint16_t> l(288);
    for (size_t i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}

// Most results follow from the sum of 2^-length over the nonzero lengths: 1 is complete, below 1
// is incomplete and above 1 is bad. For example, 30 five-bit codes give 30/32, and 1 to 15 with a
// second 15 give exactly 1. A lone 1-bit code and all-zero lengths also count as complete.
const ResultCase kResultCases[] = {
    {"TwoOneBitCodesAreComplete", {1, 1}, huComplete},
    {"ALoneOneBitCodeCountsAsComplete", {0, 1, 0}, huComplete},
    {"ALoneTwoBitCodeIsIncomplete", {2}, huIncomplete},
    {"MissingLongestCodeIsIncomplete", {1, 2}, huIncomplete},
    {"ThreeOneBitCodesAreOverSubscribed", {1, 1, 1}, huBadLengths},
    {"OverSubscribedAtTheLongestLength", {1, 2, 3, 3, 3}, huBadLengths},
    {"AllZeroLengthsAreAnEmptyCompleteCode", {0, 0, 0, 0}, huComplete},
    {"ALengthAbove15IsBad", {1, 16}, huBadLengths},
    // 32 has the low bits of an unused symbol, and the rest is complete.
    {"ALengthOf32AmongTheFirstSymbolsIsBad", {1, 2, 3, 32, 3, 0, 0, 0}, huBadLengths},
    {"ALengthOf32AmongTheLastSymbolsIsBad", {1, 2, 3, 3, 0, 0, 0, 0, 32}, huBadLengths},
    {"ALengthOf48AfterAFullCodeIsBad", {1, 1, 0, 0, 0, 0, 48, 0}, huBadLengths},
    {"FixedLiteralLengthCodeIsComplete", FixedLitLengths(), huComplete},
    {"FixedDistanceCodeIsIncomplete", Repeat(30, 5), huIncomplete},
    {"DeepestCodeIsComplete", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, huComplete},
};

class BuildHuftResult : public testing::TestWithParam<ResultCase> {};

TEST_P(BuildHuftResult, GivesTheResultOfItsCodeLengths) {
    const ResultCase& c = GetParam();
    std::vector<uint32_t> table(kLitTableEnough);
    // Symbols from 257 on take their payload from the length base and extra tables, while lower
    // symbols become literals or the end of block, as the decode test below checks.
    EXPECT_EQ(BuildHuft(c.Lengths.data(), static_cast<uint32_t>(c.Lengths.size()), 257,
                        kInflateLengthBase, kInflateLengthExtra, table.data(), kLitTableBits,
                        kLitTableEnough),
              c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BuildHuftResult, testing::ValuesIn(kResultCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Follows the table as the decoder does for the next stream bits; returns the
// entry reached and the code bits it stands for.
uint32_t Lookup(const std::vector<uint32_t>& Table, uint32_t TableBits, uint32_t Bits,
                uint32_t& CodeLength) {
    // The low TableBits stream bits index the primary table.
    uint32_t entry = Table[Bits & ((1u << TableBits) - 1)];
    CodeLength = 0;
    // For a sub-table pointer, the low byte holds the bits the primary level used, bits 8-11 hold
    // the sub-table's index width, and the high half holds its offset. The next stream bits above
    // TableBits pick the slot.
    if ((entry & kHuftSubTable) != 0) {
        CodeLength = entry & 0xFF;
        const uint32_t sub = (entry >> 8) & 0xF;
        entry = Table[(entry >> 16) + ((Bits >> TableBits) & ((1u << sub) - 1))];
    }
    // Bits 8-11 of the final entry hold the code bits resolved at its own level, so the sum is the
    // whole code length.
    CodeLength += (entry >> 8) & 0xF;
    return entry;
}

// Deflate sends a code's most significant bit first into a stream read from the low bit, so tables
// are indexed by the reversed code; for example, Code 0b110 with Length 3 gives 0b011.
uint32_t Reverse(uint32_t Code, uint32_t Length) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < Length; ++i) r |= ((Code >> i) & 1) << (Length - 1 - i);
    return r;
}

// A complete code of Count codes, grown by splitting leaves (deepest first
// when Deep), with lengths capped at 15.
std::vector<uint8_t> RandomCompleteLengths(size_t Count, bool Deep, std::mt19937& Rng) {
    // A single leaf of length 0 fills the code space. Splitting a leaf of length L into two of
    // length L+1 keeps the sum at 1, so the result is complete and has exactly Count leaves.
    std::vector<uint8_t> leaves{0};
    while (leaves.size() < Count) {
        std::vector<size_t> splittable;
        for (size_t i = 0; i < leaves.size(); ++i)
            if (leaves[i] < kHuftMaxCodeLength) splittable.push_back(i);
        // The generator is drawn from even when Deep overrides the pick. Since Count stays far
        // below 2^15, some leaf is always splittable.
        size_t pick = splittable[Rng() % splittable.size()];
        // max_element returns the first deepest leaf, so repeated splits build a chain down to the
        // cap, which yields many maximum-length codes.
        if (Deep)
            pick = *std::max_element(splittable.begin(), splittable.end(),
                                     [&](size_t a, size_t b) { return leaves[a] < leaves[b]; });
        const uint8_t len = static_cast<uint8_t>(leaves[pick] + 1);
        leaves[pick] = len;
        leaves.push_back(len);
    }
    return leaves;
}

TEST(BuildHuft, EveryCodeOfRandomCompleteSetsDecodesToItsSymbol) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        // Between 2 and 286 codes; every fourth round uses the deep shape.
        const size_t codes = 2 + rng() % 285;
        std::vector<uint8_t> leaves = RandomCompleteLengths(codes, round % 4 == 0, rng);
        // Spread the lengths over 286 symbols, with unused symbols between.
        std::vector<uint8_t> lengths(286, 0);
        std::vector<uint32_t> slots(286);
        for (uint32_t i = 0; i < 286; ++i) slots[i] = i;
        // The shuffle gives each leaf a distinct random symbol and leaves the remaining symbols at
        // length 0.
        std::shuffle(slots.begin(), slots.end(), rng);
        for (size_t i = 0; i < leaves.size(); ++i) lengths[slots[i]] = leaves[i];

        std::vector<uint16_t> wide(lengths.begin(), lengths.end());
        std::vector<uint32_t> table(kLitTableEnough);
        ASSERT_EQ(BuildHuft(wide.data(), 286, 257, kInflateLengthBase, kInflateLengthExtra,
                            table.data(), kLitTableBits, kLitTableEnough),
                  huComplete)
            << "round " << round;

        const kfxtest::CanonicalCode code(lengths);
        for (uint32_t sym = 0; sym < 286; ++sym) {
            if (lengths[sym] == 0) continue;
            uint32_t len = 0;
            const uint32_t entry =
                Lookup(table, kLitTableBits, Reverse(code.Code(sym), lengths[sym]), len);
            ASSERT_EQ(len, lengths[sym]) << "round " << round << " symbol " << sym;
            if (sym < 256) {
                ASSERT_EQ(entry & (kHuftLiteral | kHuftExceptional), kHuftLiteral);
                ASSERT_EQ(entry >> 16, sym);
            } else if (sym == 256) {
                ASSERT_NE(entry & kHuftEndOfBlock, 0u);
            } else {
                ASSERT_EQ(entry & (kHuftLiteral | kHuftExceptional), 0u);
                ASSERT_EQ(entry >> 16, kInflateLengthBase[sym - 257]);
                // For length entries, the low byte counts the code bits plus the extra bits, so
                // subtracting the code bits leaves the extra-bit count.
                ASSERT_EQ((entry & 0xFF) - ((entry >> 8) & 0xF), kInflateLengthExtra[sym - 257]);
            }
        }
    }
}

TEST(BuildHuft, EmptySlotsOfAnIncompleteCodeAreInvalid) {
    // The fixed distance code: 30 codes of 5 bits; codes 30 and 31 are unused.
    const std::vector<uint16_t> lengths = Repeat(30, 5);
    std::vector<uint32_t> table(kDistTableEnough);
    ASSERT_EQ(BuildHuft(lengths.data(), 30, 0, kInflateDistanceBase, kInflateDistanceExtra,
                        table.data(), kDistTableBits, kDistTableEnough),
              huIncomplete);
    for (uint32_t sym = 0; sym < 32; ++sym) {
        uint32_t len = 0;
        // All codes are 5 bits, so the canonical code of symbol n is n itself. Codes 30 and 31
        // belong to no symbol.
        const uint32_t entry = Lookup(table, kDistTableBits, Reverse(sym, 5), len);
        if (sym < 30) {
            EXPECT_EQ(entry & kHuftExceptional, 0u) << sym;
            EXPECT_EQ(entry >> 16, kInflateDistanceBase[sym]) << sym;
        } else {
            // An unused slot must be marked only as exceptional, never as the end of block or a
            // sub-table pointer.
            EXPECT_EQ(entry & (kHuftExceptional | kHuftEndOfBlock | kHuftSubTable),
                      kHuftExceptional)
                << sym;
        }
    }
}

TEST(BuildHuft, LengthCodes286And287AreInvalidEntries) {
    const std::vector<uint16_t> fixed = FixedLitLengths();
    std::vector<uint32_t> table(kLitTableEnough);
    ASSERT_EQ(BuildHuft(fixed.data(), 288, 257, kInflateLengthBase, kInflateLengthExtra,
                        table.data(), kLitTableBits, kLitTableEnough),
              huComplete);
    const kfxtest::CanonicalCode code(std::vector<uint8_t>(fixed.begin(), fixed.end()));
    for (uint32_t sym : {286u, 287u}) {
        uint32_t len = 0;
        // Symbols 286 and 287 have 8-bit codes in the fixed code but no length base, so their
        // slots must be invalid even though the code is complete.
        const uint32_t entry = Lookup(table, kLitTableBits, Reverse(code.Code(sym), 8), len);
        EXPECT_EQ(entry & (kHuftExceptional | kHuftEndOfBlock | kHuftSubTable), kHuftExceptional);
    }
}

// Each table must fit within its Enough size, with BuildHuft still reporting complete.
TEST(BuildHuft, DeepCodesFitTheirWorstCaseCapacity) {
    // Many 15-bit codes spread over many primary slots need the most sub-tables.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<uint8_t> leaves = RandomCompleteLengths(286, true, rng);
        std::vector<uint16_t> lit(leaves.begin(), leaves.end());
        std::vector<uint32_t> table(kLitTableEnough);
        EXPECT_EQ(BuildHuft(lit.data(), 286, 257, kInflateLengthBase, kInflateLengthExtra,
                            table.data(), kLitTableBits, kLitTableEnough),
                  huComplete);
        // Distance codes alternate between the random and the deep shape.
        std::vector<uint8_t> dleaves = RandomCompleteLengths(30, round % 2 == 0, rng);
        std::vector<uint16_t> dist(dleaves.begin(), dleaves.end());
        std::vector<uint32_t> dtable(kDistTableEnough);
        EXPECT_EQ(BuildHuft(dist.data(), 30, 0, kInflateDistanceBase, kInflateDistanceExtra,
                            dtable.data(), kDistTableBits, kDistTableEnough),
                  huComplete);
    }
}

}  // namespace
