// Huffman decoding tables for inflate: the packed table entry, the constant
// length and distance tables, and BuildHuft, which turns a set of code lengths
// into a primary lookup table plus sub-tables for the codes that are longer
// than the primary index.
//
// The entry is one 32-bit word so that the hot loop needs a single load per
// lookup and a single shift to consume a code together with its extra bits.
// Layout (bit 0 is the least significant):
//
//   bits  0-7   bits to consume: code length plus extra bits (a sub-table link:
//               the primary index width)
//   bits  8-11  code length within this table (a link: the sub-table's index width)
//   bit   12    kHuftEndOfBlock
//   bit   13    kHuftSubTable
//   bit   14    kHuftExceptional: end of block, sub-table link or invalid code
//   bit   15    kHuftLiteral
//   bits 16-31  literal byte, length or distance base, or the sub-table's first index
//
// An exceptional entry that is neither end of block nor a link is an invalid
// code: codes 286 and 287, distance codes 30 and 31, and every slot that an
// incomplete code leaves empty.
#pragma once

#include <array>
#include <cstdint>

// BuildHuft's results.
enum THuftResult : int32_t {
    huComplete = 0,
    huIncomplete = 1,
    huBadLengths = 2,  // over-subscribed, or a length above 15
    huNoRoom = 3,      // the tables would not fit their fixed capacity
};

inline constexpr uint32_t kHuftEndOfBlock = 0x1000;
inline constexpr uint32_t kHuftSubTable = 0x2000;
inline constexpr uint32_t kHuftExceptional = 0x4000;
inline constexpr uint32_t kHuftLiteral = 0x8000;

inline constexpr uint32_t kHuftMaxCodeLength = 15;

// Primary index widths. Wider primary tables resolve more codes in one lookup
// but cost more to fill for every dynamic block; 11 and 8 bits leave about 1%
// of literal/length codes and almost no distance codes to the sub-tables.
inline constexpr uint32_t kLitTableBits = 11;
inline constexpr uint32_t kDistTableBits = 8;
inline constexpr uint32_t kCodeLenTableBits = 7;  // the code-length code never exceeds 7 bits

// Worst-case table sizes (primary plus all sub-tables) for the alphabet sizes
// and primary widths above, as computed by zlib's "enough" program for
// 288 symbols / 11 bits / 15 and 32 symbols / 8 bits / 15. BuildHuft checks
// them all the same and answers huNoRoom rather than overrun.
inline constexpr uint32_t kLitTableEnough = 2342;
inline constexpr uint32_t kDistTableEnough = 402;
inline constexpr uint32_t kCodeLenTableEnough = 1u << kCodeLenTableBits;

// Extra-bit count that marks a symbol as an invalid code.
inline constexpr uint8_t kHuftInvalidExtra = 99;

// Lengths of codes 257 to 287 and distances of codes 0 to 29 (RFC 1951, 3.2.5);
// codes 286 and 287 carry the invalid marker.
extern const uint16_t kInflateLengthBase[31];
extern const uint8_t kInflateLengthExtra[31];
extern const uint16_t kInflateDistanceBase[30];
extern const uint8_t kInflateDistanceExtra[30];
// The order in which a dynamic header lists the code-length code's lengths.
extern const uint8_t kInflateCodeLengthOrder[19];

// Builds the table for Count symbols with the given code lengths (0 = unused).
// Symbols below SimpleCount decode as themselves: below 256 as literals, 256 as
// end of block; the others take their base and extra-bit count from Base and
// Extra at (symbol - SimpleCount). Table must hold Capacity entries; the first
// 2^TableBits are the primary table.
//
// Result: huComplete; huIncomplete when slots stay empty and the longest code
// is longer than 1 bit (so a lone 1-bit code counts as complete); huBadLengths
// for an over-subscribed set, which builds nothing; huNoRoom. An all-zero set
// is complete and gives a table whose every entry is invalid. Empty slots of an
// incomplete code are invalid entries.
int32_t BuildHuft(const uint16_t* Lengths, uint32_t Count, uint32_t SimpleCount,
                  const uint16_t* Base, const uint8_t* Extra, uint32_t* Table, uint32_t TableBits,
                  uint32_t Capacity);

// The same from each symbol's entry without its code length (the symbol's
// value, flags and extra-bit count), as the tables below hold them: a symbol
// of code length L takes Entries[symbol] + (L << 8) + L. Sorted symbols come
// in no order the kinds of symbol could be told apart by without mispredicted
// branches; a look-up takes none.
int32_t BuildHuft(const uint16_t* Lengths, uint32_t Count, const uint32_t* Entries, uint32_t* Table,
                  uint32_t TableBits, uint32_t Capacity);

// The entries of the literal/length code (288 symbols: literals, end of block,
// lengths, then the two invalid codes), of the distance code (30 symbols) and
// of the code-length code (19 symbols: lengths 0-15 as literals; the repeat
// codes 16, 17 and 18 as amounts, their repeat count's base and extra bits,
// told apart by that extra-bit count: 2, 3 and 7).
extern const std::array<uint32_t, 288> kInflateLitEntries;
extern const std::array<uint32_t, 30> kInflateDistEntries;
extern const std::array<uint32_t, 19> kInflateCodeLenEntries;
