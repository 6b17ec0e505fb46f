/*
 * Supplies deterministic compression inputs and independent checks for the deflate tests. A small
 * seeded generator makes text, record-like binary, Zipf-skewed bytes and repetitive lines.
 * BuildCorpus combines these with empty and tiny inputs and with sizes around 32768 and 65536, and
 * DeflateCorpus builds that list once and shares it. Output is checked through zlib's raw inflate
 * and CRC. A separate bit-by-bit decoder lists each block's type, tables and tokens, turning any
 * decode error into a test failure with an empty result.
 */
#include "DeflateTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/TestSupport.h"

namespace kfxtest {
namespace {

// A small linear congruential generator: the corpus must not depend on the
// standard library's distributions, which differ between implementations.
class TLcg {
public:
    // A 32-bit linear congruential state that wraps modulo 2^32. Next drops the low 8 bits, whose
    // period is short, and returns 24-bit values.
    explicit TLcg(uint32_t Seed) : FState(Seed * 2654435761u + 1) {}
    uint32_t Next() {
        FState = FState * 1664525u + 1013904223u;
        return FState >> 8;
    }
    uint32_t Below(uint32_t N) { return Next() % N; }

private:
    uint32_t FState;
};

// MakeText draws words uniformly from this list.
const char* const kWords[] = {
    "the",     "of",      "and",   "archive", "to",    "in",       "entry",  "is",
    "that",    "for",     "it",    "window",  "as",    "with",     "was",    "on",
    "deflate", "be",      "at",    "by",      "this",  "had",      "not",    "are",
    "but",     "from",    "or",    "have",    "an",    "they",     "which",  "one",
    "stream",  "header",  "block", "literal", "match", "distance", "length", "tree",
    "code",    "Huffman", "bytes", "file",    "ZIP",   "level",    "table",  "buffer"};

std::vector<uint8_t> MakeBinary(size_t Size, uint32_t Seed) {
    // Records of a little-endian counter, a few small fields and some noise,
    // as in object files and databases.
    TLcg rng(Seed);
    std::vector<uint8_t> out;
    // The counter rises by 1 to 16 per record, so the first 4 bytes change slowly and repeat in
    // pattern.
    uint32_t counter = 0x1000;
    while (out.size() < Size) {
        counter += 1 + rng.Below(16);
        uint8_t rec[16];
        std::memcpy(rec, &counter, 4);
        rec[4] = static_cast<uint8_t>(rng.Below(4));
        rec[5] = 0;
        rec[6] = static_cast<uint8_t>(rng.Below(3) * 0x40);
        rec[7] = 0xFF;
        for (int i = 8; i < 16; ++i)
            rec[i] = static_cast<uint8_t>(rng.Below(5) == 0 ? rng.Next() : 0);
        out.insert(out.end(), rec, rec + 16);
    }
    // Trims the last 16-byte record to the exact size.
    out.resize(Size);
    return out;
}

std::vector<uint8_t> MakeRepetitive(size_t Size) {
    std::vector<uint8_t> out;
    int n = 0;
    while (out.size() < Size) {
        // The number changes only every 7 lines, so runs of identical lines give long matches.
        std::string line =
            "The quick brown fox jumps over the lazy dog, line " + std::to_string(n++ / 7) + ".\n";
        out.insert(out.end(), line.begin(), line.end());
    }
    out.resize(Size);
    return out;
}

// Bytes with Zipf frequencies (weight 1/r for rank r): the rarest literals
// want codes longer than 15 bits, so the length cap and its fix-up run.
std::vector<uint8_t> MakeZipf(size_t Size, uint32_t Seed) {
    // Cumulative weights 2^24 / (i + 1) for rank i + 1. The sum is about 1.03e8, well within 32
    // bits.
    uint32_t cumulative[256];
    uint32_t total = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        total += (1u << 24) / (i + 1);
        cumulative[i] = total;
    }
    TLcg rng(Seed);
    std::vector<uint8_t> out(Size);
    for (auto& b : out) {
        // Joins two 24-bit draws into one 48-bit value before the modulo, then picks the first
        // rank whose cumulative weight exceeds it.
        uint32_t x = static_cast<uint32_t>((uint64_t{rng.Next()} << 24 | rng.Next()) % total);
        uint32_t i = 0;
        while (cumulative[i] <= x) ++i;
        // 167 is odd, so i * 167 modulo 256 maps the 256 ranks to 256 distinct byte values.
        b = static_cast<uint8_t>(i * 167);
    }
    return out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
    std::vector<uint8_t> out;
    for (const auto& p : Parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Covers edge cases: empty, one and two bytes, a single repeated byte, sizes just either side of
// 32768 and 65536, incompressible random data, and a mix that changes character mid-stream.
std::vector<TCorpusItem> BuildCorpus() {
    std::vector<TCorpusItem> c;
    c.push_back({"empty", {}});
    c.push_back({"one_byte", {0x41}});
    c.push_back({"two_bytes", {0x41, 0x41}});
    c.push_back({"equal_1000", std::vector<uint8_t>(1000, 'x')});
    c.push_back({"text_150k", MakeText(150000, 1)});
    c.push_back({"text_32767", MakeText(32767, 2)});
    c.push_back({"text_32768", MakeText(32768, 3)});
    c.push_back({"text_65536", MakeText(65536, 4)});
    c.push_back({"text_65537", MakeText(65537, 5)});
    c.push_back({"binary_120k", MakeBinary(120000, 6)});
    c.push_back({"repetitive_200k", MakeRepetitive(200000)});
    c.push_back({"zeros_300k", std::vector<uint8_t>(300000, 0)});
    c.push_back({"random_100k", RandomBytes(100000, 7)});
    c.push_back({"zipf_60k", MakeZipf(60000, 8)});
    c.push_back(
        {"mixed_200k", Concat({MakeText(20000, 9), RandomBytes(40000, 10), MakeBinary(30000, 11),
                               RandomBytes(70000, 12), MakeText(40000, 13)})});
    return c;
}

}  // namespace

// Words separated by spaces or, one time in nine, commas. A newline comes once a line passes 70
// columns. One word in eleven gets a number appended, and the result is cut to Size.
std::vector<uint8_t> MakeText(size_t Size, uint32_t Seed) {
    TLcg rng(Seed);
    std::vector<uint8_t> out;
    out.reserve(Size + 16);
    int column = 0;
    while (out.size() < Size) {
        std::string w = kWords[rng.Below(std::size(kWords))];
        if (rng.Below(11) == 0) w += std::to_string(rng.Below(1000));
        out.insert(out.end(), w.begin(), w.end());
        column += static_cast<int>(w.size()) + 1;
        if (column > 70) {
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(rng.Below(9) == 0 ? ',' : ' ');
        }
    }
    out.resize(Size);
    return out;
}

const std::vector<TCorpusItem>& DeflateCorpus() {
    // A function-local static, built on the first call and shared by all tests.
    static const std::vector<TCorpusItem> corpus = BuildCorpus();
    return corpus;
}

// Negative window bits select a raw stream with no zlib header. Output is collected 64 KiB at a
// time until inflate stops returning Z_OK. It must then report stream end with every input byte
// consumed.
std::vector<uint8_t> ZlibInflateRaw(const std::vector<uint8_t>& Compressed) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(1 << 16);
    z.next_in = const_cast<Bytef*>(Compressed.data());
    z.avail_in = static_cast<uInt>(Compressed.size());
    int rc;
    do {
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END) << (z.msg != nullptr ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
    inflateEnd(&z);
    return out;
}

uint32_t ZlibCrc(const std::vector<uint8_t>& Data) {
    // zlib's CRC-32 starting from 0, for comparison with the reference result.
    return static_cast<uint32_t>(crc32(0, Data.data(), static_cast<uInt>(Data.size())));
}

// ---------------------------------------------------------------- block decoder

namespace {

// Reads bits from the low end of each byte and throws past the data. BytesUsed counts a partly
// read byte as used.
class TBitReader {
public:
    explicit TBitReader(const std::vector<uint8_t>& Data) : FData(Data) {}
    uint32_t Bits(int N) {
        uint32_t v = 0;
        for (int i = 0; i < N; ++i) {
            if (FPos / 8 >= FData.size()) throw std::runtime_error("deflate data ends early");
            v |= ((FData[FPos / 8] >> (FPos % 8)) & 1u) << i;
            ++FPos;
        }
        return v;
    }
    void AlignToByte() { FPos = (FPos + 7) & ~size_t{7}; }
    size_t BytesUsed() const { return (FPos + 7) / 8; }
    void SkipBytes(size_t N) { FPos += N * 8; }

private:
    const std::vector<uint8_t>& FData;
    size_t FPos = 0;
};

// A canonical code decoded one bit at a time: counts of each length and the
// symbols in code order.
struct THuffman {
    std::vector<int> Count = std::vector<int>(16);
    std::vector<int> Symbols;
    // Length 0 marks an unused symbol and is not counted. A code that claims more codes than its
    // lengths allow is rejected. Symbols are sorted by length, then by symbol, which is canonical
    // order.
    explicit THuffman(const std::vector<uint8_t>& Lengths) {
        for (uint8_t l : Lengths) ++Count[l];
        Count[0] = 0;
        int left = 1;
        for (int len = 1; len < 16; ++len) {
            left = left * 2 - Count[len];
            if (left < 0) throw std::runtime_error("over-subscribed code");
        }
        for (int len = 1; len < 16; ++len)
            for (size_t s = 0; s < Lengths.size(); ++s)
                if (Lengths[s] == len) Symbols.push_back(static_cast<int>(s));
    }
    // Builds the code one bit at a time. At each length, the codes of that length run from first
    // to first + count - 1. For example, lengths A:1, B:2, C:2 with bits 1,0 fail at length 1,
    // then give code 2 against first 2 at length 2, which is Symbols[1] = B.
    int Decode(TBitReader& R) const {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 16; ++len) {
            code |= static_cast<int>(R.Bits(1));
            int count = Count[len];
            if (code - count < first) return Symbols[static_cast<size_t>(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        throw std::runtime_error("bad code");
    }
};

constexpr int kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Reads tokens until symbol 256 and appends each literal or length/distance pair to B. Symbols 286
// and 287 and distance codes 30 and 31 are rejected.
void DecodeSymbols(TBitReader& R, const THuffman& Lit, const THuffman& Dist, TDecodedBlock& B) {
    for (;;) {
        int sym = Lit.Decode(R);
        if (sym < 256) {
            TDeflateToken t;
            t.Literal = static_cast<uint8_t>(sym);
            B.Tokens.push_back(t);
        } else if (sym == 256) {
            return;
        } else {
            sym -= 257;
            if (sym >= 29) throw std::runtime_error("bad length symbol");
            TDeflateToken t;
            t.Length =
                static_cast<uint16_t>(kLenBase[sym] + static_cast<int>(R.Bits(kLenExtra[sym])));
            int d = Dist.Decode(R);
            if (d >= 30) throw std::runtime_error("bad distance symbol");
            t.Distance =
                static_cast<uint16_t>(kDistBase[d] + static_cast<int>(R.Bits(kDistExtra[d])));
            B.Tokens.push_back(t);
        }
    }
}

// Reads block headers until the final bit. Stored blocks check NLEN and skip their bytes. Dynamic
// blocks rebuild their lengths from the code-length code; a repeat may run from the literal
// lengths into the distance lengths but not past the total. The stream must end exactly at its
// last byte.
std::vector<TDecodedBlock> DecodeOrThrow(const std::vector<uint8_t>& Data) {
    std::vector<TDecodedBlock> blocks;
    TBitReader r(Data);
    bool final = false;
    while (!final) {
        TDecodedBlock b;
        final = b.Final = r.Bits(1) != 0;
        uint32_t type = r.Bits(2);
        if (type == 0) {
            r.AlignToByte();
            uint32_t len = r.Bits(16);
            uint32_t nlen = r.Bits(16);
            if ((len ^ 0xFFFF) != nlen) throw std::runtime_error("stored length check");
            b.StoredLength = len;
            r.SkipBytes(len);
        } else if (type == 1) {
            b.Type = TBlockType::Fixed;
            std::vector<uint8_t> lit(288), dist(30, 5);
            for (int i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            DecodeSymbols(r, THuffman(lit), THuffman(dist), b);
        } else if (type == 2) {
            b.Type = TBlockType::Dynamic;
            uint32_t nlen = r.Bits(5) + 257, ndist = r.Bits(5) + 1, ncode = r.Bits(4) + 4;
            b.CodeLengthCount = ncode;
            std::vector<uint8_t> cl(19);
            for (uint32_t i = 0; i < ncode; ++i) cl[kClOrder[i]] = static_cast<uint8_t>(r.Bits(3));
            THuffman clCode(cl);
            std::vector<uint8_t> lengths;
            while (lengths.size() < nlen + ndist) {
                int sym = clCode.Decode(r);
                if (sym < 16) {
                    lengths.push_back(static_cast<uint8_t>(sym));
                } else {
                    uint8_t value = 0;
                    uint32_t rep;
                    if (sym == 16) {
                        if (lengths.empty()) throw std::runtime_error("repeat with no length");
                        value = lengths.back();
                        rep = 3 + r.Bits(2);
                    } else if (sym == 17) {
                        rep = 3 + r.Bits(3);
                    } else {
                        rep = 11 + r.Bits(7);
                    }
                    lengths.insert(lengths.end(), rep, value);
                }
            }
            if (lengths.size() != nlen + ndist) throw std::runtime_error("lengths overrun");
            b.LiteralLengths.assign(lengths.begin(), lengths.begin() + nlen);
            std::vector<uint8_t> dist(lengths.begin() + nlen, lengths.end());
            DecodeSymbols(r, THuffman(b.LiteralLengths), THuffman(dist), b);
        } else {
            throw std::runtime_error("block type 3");
        }
        blocks.push_back(std::move(b));
    }
    if (r.BytesUsed() != Data.size()) throw std::runtime_error("bytes after the final block");
    return blocks;
}

}  // namespace

// Turns any decode error into a non-fatal test failure and returns no blocks.
std::vector<TDecodedBlock> DecodeDeflateBlocks(const std::vector<uint8_t>& Compressed) {
    try {
        return DecodeOrThrow(Compressed);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "undecodable deflate data: " << e.what();
        return {};
    }
}

}  // namespace kfxtest
