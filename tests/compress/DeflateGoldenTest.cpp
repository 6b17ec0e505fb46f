// The encoder's output is fixed by its algorithm, so it is pinned here: the
// examples its definition gives, the length and CRC-32 of the output for a
// fixed corpus at every level the compressor uses, and byte equality with the
// step-by-step reference encoder over the corpus, every read size and many
// generated inputs. Every output is also inflated back with zlib.
#include <gtest/gtest.h>

#include <set>

#include "DeflateReference.h"
#include "DeflateTestSupport.h"
#include "compress/AbDeflate.h"
#include "support/TestSupport.h"

using namespace kfxtest;

namespace {

struct TEncoded {
    std::vector<uint8_t> Data;
    uint64_t CompressedSize = 0;
    uint32_t Crc = 0;
};

TEncoded EncodeReference(const std::vector<uint8_t>& Input, int Level, int32_t Chunk) {
    TChunkedStream in(Input, Chunk);
    TReferenceDeflateResult r = ReferenceDeflate(in, Level);
    return {std::move(r.Data), r.CompressedSize, r.Crc};
}

TEncoded EncodeFast(const std::vector<uint8_t>& Input, int Level, int32_t Chunk) {
    TChunkedStream in(Input, Chunk);
    TMemoryStream out;
    TDeflateOptions options;
    options.Level = Level;
    TDeflateResult r = AbDeflate(in, out, options);
    TEncoded e;
    e.Data.assign(out.Memory(), out.Memory() + out.GetSize());
    e.CompressedSize = static_cast<uint64_t>(r.CompressedSize);
    e.Crc = r.CRC;
    return e;
}

constexpr int32_t kWhole = 1 << 30;
constexpr int kLevels[] = {1, 3, 5, 9};

struct TGolden {
    const char* Name;
    int Level;
    size_t Size;
    uint32_t Crc;
};

// Length and CRC-32 of the deflate output per corpus item and level, fixed
// from the reference encoder.
const TGolden kGolden[] = {
    {"empty", 1, 2, 0x6AF4413C},
    {"empty", 3, 2, 0x6AF4413C},
    {"empty", 5, 2, 0x6AF4413C},
    {"empty", 9, 2, 0x6AF4413C},
    {"one_byte", 1, 3, 0xCD9ACA1F},
    {"one_byte", 3, 3, 0xCD9ACA1F},
    {"one_byte", 5, 3, 0xCD9ACA1F},
    {"one_byte", 9, 3, 0xCD9ACA1F},
    {"two_bytes", 1, 4, 0x6F5AD5E6},
    {"two_bytes", 3, 4, 0x6F5AD5E6},
    {"two_bytes", 5, 4, 0x6F5AD5E6},
    {"two_bytes", 9, 4, 0x6F5AD5E6},
    {"equal_1000", 1, 11, 0xAC131E4E},
    {"equal_1000", 3, 11, 0xAC131E4E},
    {"equal_1000", 5, 11, 0xAC131E4E},
    {"equal_1000", 9, 11, 0xAC131E4E},
    {"text_150k", 1, 53398, 0x189B27F5},
    {"text_150k", 3, 49186, 0x4D5F5538},
    {"text_150k", 5, 48920, 0xEC274AFC},
    {"text_150k", 9, 45170, 0xA317BFB8},
    {"text_32767", 1, 11718, 0xCAE76C7B},
    {"text_32767", 3, 11017, 0x206155AE},
    {"text_32767", 5, 10932, 0x239A25D0},
    {"text_32767", 9, 10588, 0x03C30088},
    {"text_32768", 1, 11815, 0x3856F5B5},
    {"text_32768", 3, 11068, 0xB011CC81},
    {"text_32768", 5, 11015, 0x320B02D8},
    {"text_32768", 9, 10675, 0x6AF66F66},
    {"text_65536", 1, 23351, 0x8EDE2D17},
    {"text_65536", 3, 21765, 0xAF72A7AA},
    {"text_65536", 5, 21676, 0xF93C7545},
    {"text_65536", 9, 20391, 0x83AC4CA7},
    {"text_65537", 1, 23528, 0xC35FC2D6},
    {"text_65537", 3, 21869, 0x7A376A40},
    {"text_65537", 5, 21727, 0x7A1B96F7},
    {"text_65537", 9, 20464, 0xA603B854},
    {"binary_120k", 1, 52822, 0xA0D2CE5C},
    {"binary_120k", 3, 49718, 0x6D6DF55A},
    {"binary_120k", 5, 49675, 0xFDE455F1},
    {"binary_120k", 9, 48949, 0x56F8DF22},
    {"repetitive_200k", 1, 2416, 0xA7ED7129},
    {"repetitive_200k", 3, 2427, 0x814224C6},
    {"repetitive_200k", 5, 2427, 0x814224C6},
    {"repetitive_200k", 9, 1610, 0xCE6DC07C},
    {"zeros_300k", 1, 307, 0xAD466E20},
    {"zeros_300k", 3, 307, 0xAD466E20},
    {"zeros_300k", 5, 307, 0xAD466E20},
    {"zeros_300k", 9, 307, 0xAD466E20},
    {"random_100k", 1, 100020, 0xE2032A2D},
    {"random_100k", 3, 100020, 0xE2032A2D},
    {"random_100k", 5, 100020, 0xE2032A2D},
    {"random_100k", 9, 100020, 0xE2032A2D},
    {"zipf_60k", 1, 49389, 0xF8E2572A},
    {"zipf_60k", 3, 49507, 0x965A3062},
    {"zipf_60k", 5, 49507, 0x961D5C47},
    {"zipf_60k", 9, 49517, 0x4CD8D302},
    {"mixed_200k", 1, 150781, 0xFB551495},
    {"mixed_200k", 3, 148599, 0x3B86A64A},
    {"mixed_200k", 5, 148351, 0x2C696309},
    {"mixed_200k", 9, 147269, 0x8DD73605},
};

const TCorpusItem& CorpusItem(const std::string& Name) {
    for (const auto& item : DeflateCorpus())
        if (item.Name == Name) return item;
    throw std::runtime_error("no corpus item " + Name);
}

// Bytes from an alphabet of Letters values (starting at 0x40) in which no
// 3-byte string occurs twice: every entry is a literal.
std::vector<uint8_t> DistinctTrigrams(size_t Size, uint32_t Seed, uint32_t Letters = 256) {
    std::vector<uint8_t> noise = RandomBytes(Size + 2, Seed);
    auto letter = [Letters](uint32_t V) { return static_cast<uint8_t>(0x40 + V % Letters); };
    std::vector<uint8_t> out = {letter(noise[0]), letter(noise[1])};
    std::set<uint32_t> seen;
    while (out.size() < Size) {
        uint32_t prefix = static_cast<uint32_t>(out[out.size() - 2]) << 16 | out.back() << 8;
        uint32_t v = noise[out.size()];
        while (seen.count(prefix | letter(v)) != 0) ++v;
        seen.insert(prefix | letter(v));
        out.push_back(letter(v));
    }
    return out;
}

using TEncodeFn = TEncoded (*)(const std::vector<uint8_t>&, int, int32_t);
struct TEncoder {
    const char* Name;
    TEncodeFn Encode;
};

class DeflateExamples : public testing::TestWithParam<TEncoder> {
protected:
    TEncoded Encode(const std::vector<uint8_t>& Input, int Level) {
        TEncoded e = GetParam().Encode(Input, Level, kWhole);
        EXPECT_EQ(ZlibInflateRaw(e.Data), Input);
        EXPECT_EQ(e.CompressedSize, e.Data.size());
        return e;
    }
};

INSTANTIATE_TEST_SUITE_P(Encoders, DeflateExamples,
                         testing::Values(TEncoder{"Reference", EncodeReference},
                                         TEncoder{"Fast", EncodeFast}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

std::vector<TDeflateToken> AllTokens(const std::vector<TDecodedBlock>& Blocks) {
    std::vector<TDeflateToken> all;
    for (const auto& b : Blocks) all.insert(all.end(), b.Tokens.begin(), b.Tokens.end());
    return all;
}

}  // namespace

TEST_P(DeflateExamples, MatchesGoldenOutputAtEveryLevel) {
    for (const TGolden& g : kGolden) {
        TEncoded e = Encode(CorpusItem(g.Name).Data, g.Level);
        EXPECT_EQ(e.Data.size(), g.Size) << g.Name << " level " << g.Level;
        EXPECT_EQ(ZlibCrc(e.Data), g.Crc) << g.Name << " level " << g.Level;
        EXPECT_EQ(e.Crc, ZlibCrc(CorpusItem(g.Name).Data)) << g.Name;
    }
}

TEST_P(DeflateExamples, EmptyInputGivesOneFixedBlockWithOnlyTheEndCode) {
    for (int level : kLevels)
        EXPECT_EQ(Encode({}, level).Data, (std::vector<uint8_t>{0x03, 0x00})) << level;
}

TEST_P(DeflateExamples, OneOrTwoBytesAreCodedAsLiterals) {
    for (const std::vector<uint8_t>& input : {std::vector<uint8_t>{'a'}, {'a', 'a'}, {'a', 'b'}})
        for (int level : kLevels)
            for (const TDeflateToken& t : AllTokens(DecodeDeflateBlocks(Encode(input, level).Data)))
                EXPECT_EQ(t.Length, 0);
}

TEST_P(DeflateExamples, ThousandEqualBytesGiveTwoLiteralsAndFourMatches) {
    for (int level : kLevels) {
        auto tokens =
            AllTokens(DecodeDeflateBlocks(Encode(std::vector<uint8_t>(1000, 'q'), level).Data));
        ASSERT_EQ(tokens.size(), 6u) << level;
        EXPECT_EQ(tokens[0].Length, 0);
        EXPECT_EQ(tokens[1].Length, 0);
        const uint16_t lengths[] = {258, 258, 258, 224};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(tokens[2 + i].Length, lengths[i]) << level;
            EXPECT_EQ(tokens[2 + i].Distance, 1) << level;
        }
    }
}

TEST_P(DeflateExamples, ThreeByteMatchIsUsedOnlyUpTo4096Back) {
    // Three bytes again after a gap of distinct strings: the second copy is a
    // match exactly when its distance is at most 4,096. (A small alphabet
    // keeps the block coded rather than stored.)
    for (size_t distance : {4095u, 4096u, 4097u, 5000u}) {
        // Position 0 is never a match source, so the original starts at 1; its
        // bytes are outside the filler's alphabet.
        std::vector<uint8_t> input = DistinctTrigrams(distance + 4, 42, 32);
        for (size_t at : {size_t{1}, distance + 1})
            input[at] = 1, input[at + 1] = 2, input[at + 2] = 3;
        for (int level : kLevels) {
            int matches = 0;
            for (const TDeflateToken& t : AllTokens(DecodeDeflateBlocks(Encode(input, level).Data)))
                if (t.Length != 0) {
                    ++matches;
                    EXPECT_EQ(t.Length, 3);
                    EXPECT_EQ(t.Distance, distance);
                }
            EXPECT_EQ(matches, distance <= 4096 ? 1 : 0) << distance << " level " << level;
        }
    }
}

TEST_P(DeflateExamples, Level1EndsBlocksOnlyWhenTheTallyIsFull) {
    // Mostly literals, yet well compressible: three random bytes, then one of
    // four phrases. The higher levels end blocks early, at multiples of 4,096
    // entries; level 1 fills every block to 32,767.
    std::vector<uint8_t> noise = RandomBytes(200000, 5);
    const std::string phrases[] = {"-archive-entry-", "=deflate=block=", "+huffman+code+",
                                   "*window*slide*"};
    std::vector<uint8_t> input;
    for (size_t k = 0; input.size() < 300000; k += 4) {
        input.insert(input.end(), &noise[k], &noise[k + 3]);
        const std::string& p = phrases[noise[k + 3] % 4];
        input.insert(input.end(), p.begin(), p.end());
    }
    for (int level : kLevels) {
        auto blocks = DecodeDeflateBlocks(Encode(input, level).Data);
        ASSERT_GE(blocks.size(), 2u);
        for (size_t i = 0; i + 1 < blocks.size(); ++i) {
            ASSERT_NE(blocks[i].Type, TBlockType::Stored);
            size_t entries = blocks[i].Tokens.size();
            if (level == 1)
                EXPECT_EQ(entries, 32767u) << "block " << i;
            else
                EXPECT_EQ(entries % 4096, 0u) << "level " << level << " block " << i;
        }
    }
}

TEST_P(DeflateExamples, RandomBytesGiveStoredBlocksWhileTheirBytesAreInTheWindow) {
    for (int level : kLevels) {
        auto blocks = DecodeDeflateBlocks(Encode(CorpusItem("random_100k").Data, level).Data);
        ASSERT_EQ(blocks.size(), 4u);
        for (const auto& b : blocks) EXPECT_EQ(b.Type, TBlockType::Stored);
    }
    // With no match at all every block holds 32,767 bytes; the second and
    // third each start before a slide of the window and can no longer be
    // copied raw, the fourth starts after it.
    std::vector<uint8_t> input = DistinctTrigrams(100000, 9);
    for (int level : kLevels) {
        auto blocks = DecodeDeflateBlocks(Encode(input, level).Data);
        ASSERT_EQ(blocks.size(), 4u);
        EXPECT_EQ(blocks[0].Type, TBlockType::Stored);
        EXPECT_EQ(blocks[0].StoredLength, 32767u);
        EXPECT_NE(blocks[1].Type, TBlockType::Stored);
        EXPECT_EQ(blocks[1].Tokens.size(), 32767u);
        EXPECT_NE(blocks[2].Type, TBlockType::Stored);
        EXPECT_EQ(blocks[3].Type, TBlockType::Stored);
    }
}

TEST_P(DeflateExamples, BlocksAlternatingBetweenStoredAndCodedInflateBack) {
    for (int level : kLevels) {
        auto blocks = DecodeDeflateBlocks(Encode(CorpusItem("mixed_200k").Data, level).Data);
        std::set<TBlockType> types;
        for (const auto& b : blocks) types.insert(b.Type);
        EXPECT_TRUE(types.count(TBlockType::Stored) && types.size() >= 2) << level;
    }
}

TEST(DeflateReference, ZipfBytesOverflowTheLengthLimitAtEveryLevel) {
    // The corpus reaches the length cap, so the golden outputs pin its fix-up.
    for (int level : kLevels) {
        TChunkedStream in(CorpusItem("zipf_60k").Data, kWhole);
        EXPECT_GT(ReferenceDeflate(in, level).LengthOverflows, 0u) << level;
    }
}

TEST(DeflateFast, EveryReadSizeGivesTheGoldenBytes) {
    for (const TGolden& g : kGolden)
        for (int32_t chunk : {1, 7, 31, 4096}) {
            TEncoded e = EncodeFast(CorpusItem(g.Name).Data, g.Level, chunk);
            EXPECT_EQ(e.Data.size(), g.Size)
                << g.Name << " level " << g.Level << " chunk " << chunk;
            EXPECT_EQ(ZlibCrc(e.Data), g.Crc)
                << g.Name << " level " << g.Level << " chunk " << chunk;
        }
}

TEST(DeflateFast, MatchesTheReferenceOnGeneratedInputs) {
    // Mixtures of the corpus generators at sizes around the window's edges,
    // every level 1 to 9 and out-of-range levels, odd read sizes.
    std::vector<uint8_t> seeds = RandomBytes(400, 77);
    for (int round = 0; round < 60; ++round) {
        const uint8_t* s = &seeds[static_cast<size_t>(round) * 6];
        size_t sizes[] = {0, 3, 258, 4097, 32766, 32769, 65535, 65538, 98304, 131075};
        std::vector<uint8_t> input;
        size_t target = sizes[s[0] % 10] + s[1] % 3;
        while (input.size() < target) {
            size_t piece = 500 + (s[2] * 97 + input.size()) % 30000;
            std::vector<uint8_t> part;
            switch ((s[3] + input.size()) % 4) {
                case 0:
                    part = MakeText(piece, s[4] + round);
                    break;
                case 1:
                    part = RandomBytes(piece, s[5] + round);
                    break;
                case 2:
                    part.assign(piece, static_cast<uint8_t>(s[4]));
                    break;
                default:
                    part = DistinctTrigrams(piece, round);
                    break;
            }
            input.insert(input.end(), part.begin(), part.end());
        }
        input.resize(target);
        int level = round % 11;  // 0 and 10 act as 5
        int32_t chunk = 1 + s[5] * 37;
        TEncoded ref = EncodeReference(input, level, kWhole);
        TEncoded fast = EncodeFast(input, level, chunk);
        ASSERT_EQ(fast.Data, ref.Data)
            << "round " << round << " size " << target << " level " << level;
        EXPECT_EQ(fast.CompressedSize, ref.CompressedSize);
        EXPECT_EQ(fast.Crc, ref.Crc);
        EXPECT_EQ(ZlibInflateRaw(fast.Data), input) << "round " << round;
    }
}

TEST(DeflateFast, LongChainsOfCollidingStringsMatchTheReference) {
    // Letters from "aAbB": 64 strings of three, but the hash keeps only the
    // low five bits of the first byte, so "a.." and "A.." share a chain and
    // every chain is dense with candidates that fail the comparison. Walks
    // then end by their count and by the distance limit at every place in a
    // position's set of links, across the window's slides.
    const uint8_t kLetters[] = {'a', 'A', 'b', 'B'};
    std::vector<uint8_t> noise = RandomBytes(140000, 5);
    std::vector<uint8_t> input(noise.size());
    for (size_t i = 0; i < input.size(); ++i) input[i] = kLetters[noise[i] % 4];
    // Two stretches repeated from just outside and just inside the farthest
    // distance a match may reach (32,506): only the second may be matched.
    std::copy_n(input.begin() + 40000, 8000, input.begin() + 40000 + 32510);
    std::copy_n(input.begin() + 90000, 8000, input.begin() + 90000 + 32500);
    for (int level = 1; level <= 9; ++level) {
        TEncoded ref = EncodeReference(input, level, kWhole);
        TEncoded fast = EncodeFast(input, level, 4096);
        ASSERT_EQ(fast.Data, ref.Data) << "level " << level;
        EXPECT_EQ(ZlibInflateRaw(fast.Data), input) << "level " << level;
    }
}
