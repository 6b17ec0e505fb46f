// Shared by the deflate tests, benchmark-free: the deterministic corpus, a
// stream that hands out its bytes in pieces of a fixed size, raw inflate
// through zlib, and a small decoder that lists the blocks and symbols of a
// deflate stream so that tests can check which choices the encoder made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/ChunkedStream.h"

namespace kfxtest {

struct TCorpusItem {
    std::string Name;
    std::vector<uint8_t> Data;
};

// Text-like, binary-like, repetitive, random and mixed inputs, with sizes that
// cross the window's halves and its whole. Always the same bytes.
const std::vector<TCorpusItem>& DeflateCorpus();
// Pseudo-English words, deterministic for a seed.
std::vector<uint8_t> MakeText(size_t Size, uint32_t Seed);

// Raw inflate (no header) through zlib; fails the current test on a bad stream.
std::vector<uint8_t> ZlibInflateRaw(const std::vector<uint8_t>& Compressed);
uint32_t ZlibCrc(const std::vector<uint8_t>& Data);

// What a deflate stream says, block by block.
struct TDeflateToken {
    uint16_t Length = 0;  // 0 for a literal
    uint16_t Distance = 0;
    uint8_t Literal = 0;
};
enum class TBlockType : uint8_t { Stored = 0, Fixed = 1, Dynamic = 2 };
struct TDecodedBlock {
    TBlockType Type = TBlockType::Stored;
    bool Final = false;
    uint32_t StoredLength = 0;
    std::vector<TDeflateToken> Tokens;    // empty for stored blocks
    std::vector<uint8_t> LiteralLengths;  // code lengths of a dynamic block's literal/length code
    uint32_t CodeLengthCount = 0;         // code-length code lengths sent (dynamic)
};
// Decodes the whole stream; fails the current test on malformed data.
std::vector<TDecodedBlock> DecodeDeflateBlocks(const std::vector<uint8_t>& Compressed);

}  // namespace kfxtest
