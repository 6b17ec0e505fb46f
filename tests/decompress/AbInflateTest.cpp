#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "decompress/AbInflate.h"
#include "decompress/DeflateBitWriter.h"
#include "errors/AbExcept.h"
#include "support/ChunkedStream.h"
#include "support/TestSupport.h"

using kfxtest::CanonicalCode;
using kfxtest::DeflateBitWriter;
using kfxtest::TChunkedStream;
using Bytes = std::vector<uint8_t>;

namespace {

// ---------------------------------------------------------------- helpers

enum class Error { None, InflateBlock, ReadError, SizeMismatch };

const char* ErrorName(Error E) {
    switch (E) {
        case Error::None:
            return "no error";
        case Error::InflateBlock:
            return "EAbZipInflateBlock";
        case Error::ReadError:
            return "EAbReadError";
        case Error::SizeMismatch:
            return "EAbZipSizeMismatch";
    }
    return "?";
}

struct Outcome {
    Bytes Output;
    Error Failure = Error::None;
    TInflateResult Result;
    int64_t InputPosition = 0;  // where the input stream was left
};

// As a read size: the input is a memory stream, whose bytes the decoder
// reads where they lie instead of through Read.
constexpr int32_t kInMemory = 0;

// Decodes Compressed from a stream that starts at Offset (the bytes before it
// belong to something else).
Outcome Inflate(const Bytes& Compressed, int32_t Chunk = INT32_MAX,
                const TInflateOptions& Options = {}, size_t Offset = 0) {
    TChunkedStream chunked(Compressed, Chunk);
    TMemoryStream memory;
    if (Chunk == kInMemory && !Compressed.empty())
        memory.WriteBuffer(Compressed.data(), static_cast<int32_t>(Compressed.size()));
    TStream& in = Chunk == kInMemory ? static_cast<TStream&>(memory) : chunked;
    in.Seek(static_cast<int64_t>(Offset), soFromBeginning);
    TMemoryStream out;
    Outcome o;
    try {
        o.Result = AbInflate(in, out, Options);
    } catch (const EAbZipInflateBlock&) {
        o.Failure = Error::InflateBlock;
    } catch (const EAbReadError&) {
        o.Failure = Error::ReadError;
    } catch (const EAbZipSizeMismatch&) {
        o.Failure = Error::SizeMismatch;
    }
    o.Output.assign(out.Memory(), out.Memory() + out.GetSize());
    o.InputPosition = in.GetPosition();
    return o;
}

Bytes ZlibDeflate(const Bytes& Data, int Level, int Strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Level, Z_DEFLATED, -15, 8, Strategy), Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(Data.size())) + 16);
    z.next_in = const_cast<Bytef*>(Data.data());
    z.avail_in = static_cast<uInt>(Data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's reading of a raw deflate stream; empty on failure.
bool ZlibInflate(const Bytes& Compressed, Bytes& Output) {
    z_stream z{};
    inflateInit2(&z, -15);
    Output.assign(16 << 20, 0);
    z.next_in = const_cast<Bytef*>(Compressed.data());
    z.avail_in = static_cast<uInt>(Compressed.size());
    z.next_out = Output.data();
    z.avail_out = static_cast<uInt>(Output.size());
    const int rc = inflate(&z, Z_FINISH);
    Output.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// Deterministic text-like data: words and punctuation in lines.
Bytes Text(size_t Size) {
    static const char* const kWords[] = {
        "the",    "archive", "entry", "window", "deflate", "stream",   "of",   "and",
        "block",  "length",  "a",     "code",   "table",   "inflate",  "bits", "to",
        "output", "header",  "in",    "data",   "match",   "distance", "is",   "with"};
    Bytes out;
    uint32_t state = 2463534242u;
    size_t column = 0;
    while (out.size() < Size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const std::string word = kWords[state % std::size(kWords)];
        out.insert(out.end(), word.begin(), word.end());
        column += word.size() + 1;
        out.push_back(column > 72 ? '\n' : ((state >> 8) % 11 == 0 ? ',' : ' '));
        if (column > 72) column = 0;
    }
    out.resize(Size);
    return out;
}

std::string Str(const Bytes& B) { return std::string(B.begin(), B.end()); }
Bytes B(const std::string& S) { return Bytes(S.begin(), S.end()); }

// ---------------------------------------------------------------- round trips

struct CorpusItem {
    const char* Name;
    Bytes Data;
};

const std::vector<CorpusItem>& Corpus() {
    static const std::vector<CorpusItem> corpus = [] {
        std::vector<CorpusItem> c;
        c.push_back({"Empty", {}});
        c.push_back({"OneByte", {0x41}});
        c.push_back({"Random", kfxtest::RandomBytes(100000, 1)});
        c.push_back({"AllSame", Bytes(100000, 'z')});
        // Larger than the decoder's output buffer, so the window slides.
        c.push_back({"Text", Text(400000)});
        c.push_back({"AlreadyCompressed", ZlibDeflate(Text(150000), 9, Z_DEFAULT_STRATEGY)});
        // Far matches that reach across the window's slides.
        Bytes far;
        const Bytes unit = kfxtest::RandomBytes(30000, 2);
        for (int i = 0; i < 12; ++i) far.insert(far.end(), unit.begin(), unit.end());
        c.push_back({"FarRepeats", far});
        return c;
    }();
    return corpus;
}

struct Setting {
    const char* Name;
    int Level;
    int Strategy;
};

const Setting kSettings[] = {
    {"Level0", 0, Z_DEFAULT_STRATEGY},  {"Level1", 1, Z_DEFAULT_STRATEGY},
    {"Level2", 2, Z_DEFAULT_STRATEGY},  {"Level3", 3, Z_DEFAULT_STRATEGY},
    {"Level4", 4, Z_DEFAULT_STRATEGY},  {"Level5", 5, Z_DEFAULT_STRATEGY},
    {"Level6", 6, Z_DEFAULT_STRATEGY},  {"Level7", 7, Z_DEFAULT_STRATEGY},
    {"Level8", 8, Z_DEFAULT_STRATEGY},  {"Level9", 9, Z_DEFAULT_STRATEGY},
    {"HuffmanOnly", 6, Z_HUFFMAN_ONLY}, {"Rle", 6, Z_RLE},
    {"FixedCodes", 6, Z_FIXED},
};

class InflateRoundTrip
    : public testing::TestWithParam<std::tuple<size_t /*corpus*/, size_t /*setting*/>> {};

TEST_P(InflateRoundTrip, RestoresTheDataWhateverTheReadSizes) {
    const CorpusItem& item = Corpus()[std::get<0>(GetParam())];
    const Setting& setting = kSettings[std::get<1>(GetParam())];
    const Bytes compressed = ZlibDeflate(item.Data, setting.Level, setting.Strategy);
    for (int32_t chunk : {1, 7, 31, 4096, INT32_MAX, kInMemory}) {
        SCOPED_TRACE("read size " + std::to_string(chunk));
        const Outcome o = Inflate(compressed, chunk);
        ASSERT_EQ(o.Failure, Error::None);
        ASSERT_TRUE(o.Output == item.Data);
        EXPECT_EQ(o.Result.BytesRead, static_cast<int64_t>(compressed.size()));
        EXPECT_EQ(o.Result.BytesWritten, static_cast<int64_t>(item.Data.size()));
    }
    // The declared size as the limit changes nothing for a correct stream.
    TInflateOptions exact;
    exact.InputSize = static_cast<int64_t>(compressed.size());
    exact.OutputLimit = static_cast<int64_t>(item.Data.size());
    const Outcome o = Inflate(compressed, 4096, exact);
    ASSERT_EQ(o.Failure, Error::None);
    ASSERT_TRUE(o.Output == item.Data);
}

INSTANTIATE_TEST_SUITE_P(CorpusBySetting, InflateRoundTrip,
                         testing::Combine(testing::Range<size_t>(0, Corpus().size()),
                                          testing::Range<size_t>(0, std::size(kSettings))),
                         [](const auto& Info) {
                             return std::string(Corpus()[std::get<0>(Info.param)].Name) + "_" +
                                    kSettings[std::get<1>(Info.param)].Name;
                         });

// ---------------------------------------------------------------- hand-made streams

// The code-length code the dynamic headers below use: complete, with 4-bit
// codes for symbols 0 to 12 and 5-bit codes for 13 to 18.
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

const CanonicalCode& CodeLengthCode() {
    static const CanonicalCode code([] {
        std::vector<uint8_t> l(19);
        for (int s = 0; s < 19; ++s) l[s] = s <= 12 ? 4 : 5;
        return l;
    }());
    return code;
}

// Code lengths for Count symbols, zero except those listed.
std::vector<uint8_t> Lengths(size_t Count, std::map<uint32_t, uint8_t> Set) {
    std::vector<uint8_t> l(Count, 0);
    for (auto [sym, len] : Set) l.at(sym) = len;
    return l;
}

// The code-length code's 19 lengths, in the order the header sends them.
void WriteCodeLengthCode(DeflateBitWriter& W) {
    for (uint8_t sym : kCodeLengthOrder) W.Bits(CodeLengthCode().Length(sym), 3);
}

// Each length as its own code-length symbol, no repeats.
void WriteLengths(DeflateBitWriter& W, const std::vector<uint8_t>& L) {
    for (uint8_t len : L) W.Symbol(CodeLengthCode(), len);
}

// A final dynamic block's header up to the code-length code, which sends
// all 19 of its lengths.
void DynamicHeaderStart(DeflateBitWriter& W, size_t LitCount, size_t DistCount) {
    W.Bits(1, 1)                                         // BFINAL
        .Bits(2, 2)                                      // BTYPE: dynamic codes
        .Bits(static_cast<uint32_t>(LitCount - 257), 5)  // HLIT
        .Bits(static_cast<uint32_t>(DistCount - 1), 5)   // HDIST
        .Bits(19 - 4, 4);                                // HCLEN: all 19 lengths follow
    WriteCodeLengthCode(W);
}

// A final dynamic block's header for 257 literal/length and 1 distance
// codes whose code-length code has only its first four lengths sent: those
// of symbols 16, 17, 18 and 0.
void FourCodeLengthHeader(DeflateBitWriter& W, uint32_t Len16, uint32_t Len17, uint32_t Len18,
                          uint32_t Len0) {
    W.Bits(1, 1)     // BFINAL
        .Bits(2, 2)  // BTYPE: dynamic
        .Bits(0, 5)  // HLIT: 257
        .Bits(0, 5)  // HDIST: 1
        .Bits(0, 4)  // HCLEN: 4 lengths
        .Bits(Len16, 3)
        .Bits(Len17, 3)
        .Bits(Len18, 3)
        .Bits(Len0, 3);
}

// A final dynamic block's header for the given codes.
void DynamicHeader(DeflateBitWriter& W, const std::vector<uint8_t>& Lit,
                   const std::vector<uint8_t>& Dist) {
    DynamicHeaderStart(W, Lit.size(), Dist.size());
    WriteLengths(W, Lit);
    WriteLengths(W, Dist);
}

// A small complete pair of codes: 'a' 1 bit, 'b' 2 bits, end of block and
// length 3 (symbol 257) 3 bits each; distance codes 0 and 1 of 1 bit.
const std::vector<uint8_t> kLit = Lengths(258, {{'a', 1}, {'b', 2}, {256, 3}, {257, 3}});
const std::vector<uint8_t> kDist = Lengths(2, {{0, 1}, {1, 1}});

struct StreamCase {
    const char* Name;
    Bytes Stream;
    Error Expected;
    std::string Output;  // checked when no error is expected
    // zlib, a stricter reader, refuses a few streams that are accepted here.
    bool ZlibAgrees = true;
};

std::vector<StreamCase> HandMadeCases() {
    std::vector<StreamCase> cases;
    const auto add = [&](const char* Name, const DeflateBitWriter& W, Error E,
                         std::string Out = {}) {
        cases.push_back({Name, W.Finish(), E, std::move(Out)});
    };
    const auto zlibRefuses = [&] { cases.back().ZlibAgrees = false; };
    const CanonicalCode lit(kLit), dist(kDist);
    {
        DeflateBitWriter w;
        w.Bits(1, 1)     // BFINAL
            .Bits(3, 2)  // BTYPE 3: reserved
            .Bits(0, 16);
        add("BlockType3IsRejected", w, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        w.Bits(1, 1)     // BFINAL
            .Bits(0, 2)  // BTYPE: stored
            .AlignToByte()
            .Bits(5, 16)       // LEN
            .Bits(0xFFFB, 16)  // NLEN: the complement of 4, not of 5
            .Raw(B("hello"));
        add("StoredLenNotComplementOfNlenIsRejected", w, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        w.Bits(1, 1)     // BFINAL
            .Bits(0, 2)  // BTYPE: stored
            .AlignToByte()
            .Bits(0, 16)        // LEN 0
            .Bits(0xFFFF, 16);  // NLEN
        add("EmptyStoredFinalBlockEndsTheStream", w, Error::None, "");
    }
    for (auto [name, hlit, hdist] : {std::tuple{"DynamicWith287LiteralCodesIsRejected", 30u, 0u},
                                     std::tuple{"DynamicWith288LiteralCodesIsRejected", 31u, 0u},
                                     std::tuple{"DynamicWith31DistanceCodesIsRejected", 0u, 30u},
                                     std::tuple{"DynamicWith32DistanceCodesIsRejected", 0u, 31u}}) {
        DeflateBitWriter w;
        w.Bits(1, 1)         // BFINAL
            .Bits(2, 2)      // BTYPE: dynamic
            .Bits(hlit, 5)   // HLIT
            .Bits(hdist, 5)  // HDIST
            .Bits(15, 4);    // HCLEN
        WriteCodeLengthCode(w);
        WriteLengths(w, std::vector<uint8_t>(320, 8));
        add(name, w, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        FourCodeLengthHeader(w, 1, 1, 1, 0);  // 16, 17 and 18: three 1-bit codes
        w.Bits(0, 32);
        add("OverSubscribedCodeLengthCodeIsRejected", w, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        FourCodeLengthHeader(w, 1, 2, 0, 0);  // 16: 1 bit, 17: 2 bits, the other 2-bit code missing
        w.Bits(0, 32);
        add("IncompleteCodeLengthCodeIsRejected", w, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        DynamicHeader(w, Lengths(258, {{'a', 1}, {'b', 2}, {256, 3}}), kDist);  // 7/8 used
        w.Bits(0, 16);
        add("IncompleteLiteralLengthCodeIsRejected", w, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        DynamicHeader(w, Lengths(258, {{'a', 1}, {'b', 1}, {256, 2}}), kDist);
        w.Bits(0, 16);
        add("OverSubscribedLiteralLengthCodeIsRejected", w, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        DynamicHeader(w, kLit, Lengths(2, {{0, 2}, {1, 2}}));  // half the code space
        w.Bits(0, 16);
        add("IncompleteDistanceCodeIsRejected", w, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        DynamicHeader(w, kLit, Lengths(3, {{0, 1}, {1, 1}, {2, 1}}));
        w.Bits(0, 16);
        add("OverSubscribedDistanceCodeIsRejected", w, Error::InflateBlock);
    }
    {
        const std::vector<uint8_t> lone = Lengths(1, {{0, 1}});
        const CanonicalCode loneDist(lone);
        DeflateBitWriter w;
        DynamicHeader(w, kLit, lone);
        w.Symbol(lit, 'a')        // literal a
            .Symbol(lit, 257)     // length 3
            .Symbol(loneDist, 0)  // distance 1
            .Symbol(lit, 256);    // end of block
        add("LoneOneBitDistanceCodeDecodes", w, Error::None, "aaaa");
        DeflateBitWriter bad;
        DynamicHeader(bad, kLit, lone);
        bad.Symbol(lit, 'a')   // literal a
            .Symbol(lit, 257)  // length 3
            .Code(1, 1)        // the distance code no symbol has
            .Symbol(lit, 256);
        add("EmptySlotOfLoneDistanceCodeIsRejected", bad, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        DynamicHeader(w, Lengths(257, {{256, 1}}), Lengths(1, {}));
        w.Code(0, 1);  // end of block, the only literal/length code
        add("LoneOneBitEndOfBlockCodeDecodes", w, Error::None, "");
        DeflateBitWriter bad;
        DynamicHeader(bad, Lengths(257, {{256, 1}}), Lengths(1, {}));
        bad.Code(1, 1)  // the literal/length code no symbol has
            .Code(0, 1);
        add("EmptySlotOfLoneLiteralLengthCodeIsRejected", bad, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        DynamicHeader(w, Lengths(257, {}), Lengths(1, {}));
        w.Bits(0, 16);  // whatever comes, no code can match it
        add("SymbolOfEmptyLiteralLengthCodeIsRejected", w, Error::InflateBlock);
    }
    {
        const std::vector<uint8_t> litOnly = Lengths(257, {{'a', 1}, {'b', 2}, {256, 2}});
        const CanonicalCode l(litOnly);
        DeflateBitWriter w;
        DynamicHeader(w, litOnly, Lengths(1, {}));  // no distance codes at all
        w.Symbol(l, 'a').Symbol(l, 'b').Symbol(l, 256);
        add("LiteralsOnlyWithEmptyDistanceCodeDecode", w, Error::None, "ab");
        DeflateBitWriter bad;
        DynamicHeader(bad, kLit, Lengths(1, {}));
        bad.Symbol(lit, 'a')   // literal a
            .Symbol(lit, 257)  // length 3, but there is no distance code
            .Bits(0, 16);
        add("LengthWithEmptyDistanceCodeIsRejected", bad, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        w.Bits(1, 1)       // BFINAL
            .Bits(2, 2)    // BTYPE: dynamic
            .Bits(1, 5)    // HLIT: 258
            .Bits(1, 5)    // HDIST: 2
            .Bits(15, 4);  // HCLEN: 19
        WriteCodeLengthCode(w);
        w.Symbol(CodeLengthCode(), 16)  // repeat the previous length...
            .Bits(0, 2);                // ...3 times: none was read, so 0 for symbols 0-2
        WriteLengths(w, std::vector<uint8_t>(kLit.begin() + 3, kLit.end()));
        WriteLengths(w, kDist);
        w.Symbol(lit, 'b').Symbol(lit, 'a').Symbol(lit, 256);
        add("RepeatAsFirstCodeLengthRepeatsZero", w, Error::None, "ba");
        zlibRefuses();
    }
    {
        DeflateBitWriter w;
        w.Bits(1, 1)       // BFINAL
            .Bits(2, 2)    // BTYPE: dynamic
            .Bits(0, 5)    // HLIT: 257
            .Bits(0, 5)    // HDIST: 1, so 258 lengths in all
            .Bits(15, 4);  // HCLEN: 19
        WriteCodeLengthCode(w);
        w.Symbol(CodeLengthCode(), 18)  // zeros...
            .Bits(127, 7)               // ...138 of them
            .Symbol(CodeLengthCode(), 18)
            .Bits(127, 7)  // 138 more: 276 > 258
            .Bits(0, 16);
        add("RepeatPastTheDeclaredLengthsIsRejected", w, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        w.Bits(1, 1)       // BFINAL
            .Bits(2, 2)    // BTYPE: dynamic
            .Bits(1, 5)    // HLIT: 258
            .Bits(1, 5)    // HDIST: 2, so 260 lengths in all
            .Bits(15, 4);  // HCLEN: 19
        WriteCodeLengthCode(w);
        WriteLengths(w, std::vector<uint8_t>(kLit.begin(), kLit.end()));
        w.Symbol(CodeLengthCode(), 1)      // distance code 0: 1 bit
            .Symbol(CodeLengthCode(), 16)  // repeat it...
            .Bits(0, 2)                    // ...3 times: only 1 length is left
            .Bits(0, 16);
        add("RepeatOfPreviousLengthPastTheEndIsRejected", w, Error::InflateBlock);
    }
    for (auto [name, sym] : {std::pair{"FixedLiteralLengthCode286IsRejected", 286u},
                             std::pair{"FixedLiteralLengthCode287IsRejected", 287u}}) {
        DeflateBitWriter w;
        w.Bits(1, 1)        // BFINAL
            .Bits(1, 2)     // BTYPE: fixed codes
            .FixedLit('A')  // literal A
            .FixedLit(sym)  // the undefined length code
            .FixedLit(256);
        add(name, w, Error::InflateBlock);
    }
    for (auto [name, code] : {std::pair{"FixedDistanceCode30IsRejected", 30u},
                              std::pair{"FixedDistanceCode31IsRejected", 31u}}) {
        DeflateBitWriter w;
        w.Bits(1, 1)          // BFINAL
            .Bits(1, 2)       // BTYPE: fixed codes
            .FixedLit('A')    // literal A
            .FixedLit(257)    // length 3
            .FixedDist(code)  // the undefined distance code
            .FixedLit(256);
        add(name, w, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        w.Bits(1, 1)         // BFINAL
            .Bits(1, 2)      // BTYPE: fixed codes
            .FixedLit('x')   // x
            .FixedLit('y')   // y
            .FixedLit(258)   // length 4
            .FixedDist(2)    // distance 3: one byte before the output's start
            .FixedLit(256);  // end of block
        add("DistanceBeforeTheStartReadsZeros", w, Error::None, std::string("xy\0xy\0", 6));
        zlibRefuses();
    }
    {
        DeflateBitWriter w;
        w.Bits(1, 1)         // BFINAL
            .Bits(1, 2)      // BTYPE: fixed codes
            .FixedLit('z')   // z
            .FixedLit(285)   // length 258
            .FixedDist(0)    // distance 1
            .FixedLit(256);  // end of block
        add("Length258AtDistance1RepeatsTheLastByte", w, Error::None, std::string(259, 'z'));
    }
    {
        DeflateBitWriter w;
        w.Bits(0, 1)     // BFINAL: not the last block
            .Bits(1, 2)  // BTYPE: fixed codes
            .FixedLit('q')
            .FixedLit(256);  // end of block, and then the input ends
        add("InputEndingBeforeTheFinalBlockIsRejected", w, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        FourCodeLengthHeader(w, 0, 0, 0, 1);  // 0: a lone 1-bit code, "0"
        w.Bits(1, 1)                          // the code "1", which is no code
            .Bits(0, 16);
        add("EmptySlotOfLoneCodeLengthCodeIsRejected", w, Error::InflateBlock);
    }
    {
        DeflateBitWriter w;
        DynamicHeaderStart(w, kLit.size(), kDist.size());
        WriteLengths(w, std::vector<uint8_t>(kLit.begin(), kLit.begin() + 99));  // to 'b'
        w.Symbol(CodeLengthCode(), 17)                                           // zeros...
            .Bits(0, 3)  // ...3 of them, for 99-101
            .Symbol(CodeLengthCode(), 16)
            .Bits(0, 2);  // 3 more of the last length, 0, not 'b''s 2
        WriteLengths(w, std::vector<uint8_t>(kLit.begin() + 105, kLit.end()));
        WriteLengths(w, kDist);
        w.Symbol(lit, 'b').Symbol(lit, 'a').Symbol(lit, 256);
        add("RepeatAfterARunOfZerosRepeatsZero", w, Error::None, "ba");
    }
    // While enough input follows, a dynamic header's lengths are read by
    // another path: the same streams with more input after them end alike.
    for (auto [name, from] : {std::pair{"RepeatPastTheDeclaredLengthsBeforeMoreInputIsRejected",
                                        "RepeatPastTheDeclaredLengthsIsRejected"},
                              std::pair{"RepeatOfPreviousLengthPastTheEndBeforeMoreInputIsRejected",
                                        "RepeatOfPreviousLengthPastTheEndIsRejected"},
                              std::pair{"RepeatAsFirstCodeLengthBeforeMoreInputRepeatsZero",
                                        "RepeatAsFirstCodeLengthRepeatsZero"},
                              std::pair{"RepeatAfterARunOfZerosBeforeMoreInputRepeatsZero",
                                        "RepeatAfterARunOfZerosRepeatsZero"},
                              std::pair{"EmptySlotOfLoneCodeLengthCodeBeforeMoreInputIsRejected",
                                        "EmptySlotOfLoneCodeLengthCodeIsRejected"},
                              std::pair{"IncompleteLiteralLengthCodeBeforeMoreInputIsRejected",
                                        "IncompleteLiteralLengthCodeIsRejected"}}) {
        const auto it = std::find_if(cases.begin(), cases.end(), [&](const StreamCase& C) {
            return std::string_view(C.Name) == from;
        });
        if (it == cases.end()) throw std::logic_error(std::string("no case ") + from);
        StreamCase more = *it;
        more.Name = name;
        more.Stream.resize(more.Stream.size() + 32, 0);
        cases.push_back(std::move(more));
    }
    return cases;
}

class InflateHandMade : public testing::TestWithParam<StreamCase> {};

TEST_P(InflateHandMade, GivesTheExpectedOutcome) {
    const StreamCase& c = GetParam();
    for (int32_t chunk : {1, INT32_MAX, kInMemory}) {
        const Outcome o = Inflate(c.Stream, chunk);
        EXPECT_EQ(o.Failure, c.Expected) << ErrorName(o.Failure);
        if (c.Expected == Error::None) {
            EXPECT_EQ(Str(o.Output), c.Output);
        }
    }
    if (c.Expected == Error::None) {
        // With the sizes a ZIP entry declares, which size the decoder's
        // buffers to the stream.
        TInflateOptions declared;
        declared.InputSize = static_cast<int64_t>(c.Stream.size());
        declared.OutputLimit = static_cast<int64_t>(c.Output.size());
        const Outcome o = Inflate(c.Stream, INT32_MAX, declared);
        EXPECT_EQ(o.Failure, Error::None) << ErrorName(o.Failure);
        EXPECT_EQ(Str(o.Output), c.Output);
    }
    // The streams are well formed but for the field under test.
    Bytes zlibOutput;
    const bool zlibAccepts = ZlibInflate(c.Stream, zlibOutput);
    EXPECT_EQ(zlibAccepts, (c.Expected == Error::None) == c.ZlibAgrees);
    if (zlibAccepts && c.Expected == Error::None) {
        EXPECT_EQ(Str(zlibOutput), c.Output);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, InflateHandMade, testing::ValuesIn(HandMadeCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------- window

// Stored blocks of the given data, none of them final.
void StoredBlocks(DeflateBitWriter& W, const Bytes& Data) {
    for (size_t pos = 0; pos < Data.size(); pos += 60000) {
        const size_t n = std::min<size_t>(60000, Data.size() - pos);
        W.Bits(0, 1)     // BFINAL: no
            .Bits(0, 2)  // BTYPE: stored
            .AlignToByte()
            .Bits(static_cast<uint32_t>(n), 16)           // LEN
            .Bits(static_cast<uint32_t>(n) ^ 0xFFFF, 16)  // NLEN
            .Raw(Bytes(Data.begin() + static_cast<ptrdiff_t>(pos),
                       Data.begin() + static_cast<ptrdiff_t>(pos + n)));
    }
}

TEST(InflateWindow, DistancesBeforeTheStartReadZerosInALongBlock) {
    // Long enough for the decoder's fast path, which meets the far distances
    // before 32 KiB of output exist. A decoder run first leaves its bytes in
    // the memory the next one is likely to get, so that a window not zeroed
    // shows.
    EXPECT_EQ(
        Inflate(ZlibDeflate(kfxtest::RandomBytes(300000, 4), 1, Z_DEFAULT_STRATEGY)).Output.size(),
        300000u);
    const Bytes head = kfxtest::RandomBytes(1000, 5);
    DeflateBitWriter w;
    StoredBlocks(w, head);
    w.Bits(1, 1)      // BFINAL
        .Bits(1, 2);  // BTYPE: fixed codes
    for (uint32_t i = 0; i < 200; ++i) {
        w.FixedLit(285)                // length 258
            .FixedDist(28)             // distance code 28: 16385...
            .Bits(i * 17 % 8192, 13);  // ...+ up to 8191
        w.FixedLit(i % 256);
    }
    w.FixedLit(256);  // end of block
    const Bytes stream = w.Finish();
    Bytes expected(32768, 0);
    expected.insert(expected.end(), head.begin(), head.end());
    for (uint32_t i = 0; i < 200; ++i) {
        const size_t distance = 16385 + i * 17 % 8192;
        for (int k = 0; k < 258; ++k) expected.push_back(expected[expected.size() - distance]);
        expected.push_back(static_cast<uint8_t>(i % 256));
    }
    expected.erase(expected.begin(), expected.begin() + 32768);
    TInflateOptions declared;
    declared.InputSize = static_cast<int64_t>(stream.size());
    declared.OutputLimit = static_cast<int64_t>(expected.size());
    for (const TInflateOptions& options : {TInflateOptions{}, declared}) {
        const Outcome o = Inflate(stream, INT32_MAX, options);
        ASSERT_EQ(o.Failure, Error::None);
        EXPECT_TRUE(o.Output == expected);
    }
}

TEST(InflateWindow, MaximumDistanceReachesBackExactly32KiB) {
    for (size_t before : {size_t{32768}, size_t{40000}, size_t{700001}}) {
        SCOPED_TRACE(before);
        const Bytes data = kfxtest::RandomBytes(before, 9);
        DeflateBitWriter w;
        StoredBlocks(w, data);
        w.Bits(1, 1)         // BFINAL
            .Bits(1, 2)      // BTYPE: fixed codes
            .FixedLit(285)   // length 258
            .FixedDist(29)   // distance code 29: 24577...
            .Bits(8191, 13)  // ...+ 8191 = 32768
            .FixedLit(284)   // length code 284: 227...
            .Bits(30, 5)     // ...+ 30 = 257
            .FixedDist(29)
            .Bits(8191, 13)  // distance 32768 again
            .FixedLit(256);  // end of block
        const Bytes stream = w.Finish();
        Bytes expected = data;
        for (size_t i = 0; i < 258 + 257; ++i)
            expected.push_back(expected[expected.size() - 32768]);
        Bytes viaZlib;
        ASSERT_TRUE(ZlibInflate(stream, viaZlib));
        ASSERT_TRUE(viaZlib == expected) << "the stream itself is sound";
        for (int32_t chunk : {7, INT32_MAX}) {
            const Outcome o = Inflate(stream, chunk);
            ASSERT_EQ(o.Failure, Error::None);
            EXPECT_TRUE(o.Output == expected);
        }
    }
}

// ---------------------------------------------------------------- truncation

// Stored, fixed and dynamic blocks in one stream.
Bytes MixedStream(Bytes& Original) {
    Original = Text(6000);
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 0, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(64 * 1024);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const auto feed = [&](size_t From, size_t To, int Flush) {
        z.next_in = Original.data() + From;
        z.avail_in = static_cast<uInt>(To - From);
        EXPECT_NE(deflate(&z, Flush), Z_STREAM_ERROR);
    };
    feed(0, 500, Z_FULL_FLUSH);
    deflateParams(&z, 6, Z_FIXED);
    feed(500, 2500, Z_FULL_FLUSH);
    deflateParams(&z, 6, Z_DEFAULT_STRATEGY);
    feed(2500, Original.size(), Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(InflateTruncation, EveryCutOfAValidStreamFailsWithAPrefixOfTheOutput) {
    Bytes original;
    const Bytes stream = MixedStream(original);
    ASSERT_GT(stream.size(), 1500u);
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Bytes part(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut));
        for (int32_t chunk : {cut % 2 ? 7 : INT32_MAX, kInMemory}) {
            const Outcome o = Inflate(part, chunk);
            ASSERT_EQ(o.Failure, Error::InflateBlock) << ErrorName(o.Failure);
            ASSERT_LE(o.Output.size(), original.size());
            ASSERT_TRUE(std::equal(o.Output.begin(), o.Output.end(), original.begin()));

            // Told how long the stream is, a stream that ends early is a read
            // error.
            TInflateOptions sized;
            sized.InputSize = static_cast<int64_t>(stream.size());
            ASSERT_EQ(Inflate(part, chunk == kInMemory ? kInMemory : 4096, sized).Failure,
                      Error::ReadError);
        }
    }
}

TEST(InflateTruncation, NoMoreThanInputSizeIsRead) {
    const Bytes original = Text(50000);
    Bytes stream = ZlibDeflate(original, 6, Z_DEFAULT_STRATEGY);
    const auto size = static_cast<int64_t>(stream.size());
    const Bytes tail = B("the next entry's header");
    stream.insert(stream.end(), tail.begin(), tail.end());

    TChunkedStream in(stream, INT32_MAX);
    TMemoryStream out;
    TInflateOptions options;
    options.InputSize = size;
    const TInflateResult r = AbInflate(in, out, options);
    EXPECT_EQ(r.BytesRead, size);
    EXPECT_EQ(in.GetPosition(), size) << "the bytes after the entry stay unread";

    options.InputSize = size - 1;
    EXPECT_EQ(Inflate(stream, INT32_MAX, options).Failure, Error::InflateBlock)
        << "an input size that cuts the stream short";
}

TEST(InflateTruncation, BytesAfterTheFinalBlockAreNotCounted) {
    const Bytes original = Text(3000);
    Bytes stream = ZlibDeflate(original, 6, Z_DEFAULT_STRATEGY);
    const auto size = static_cast<int64_t>(stream.size());
    stream.resize(stream.size() + 100, 0xA5);
    const Outcome o = Inflate(stream);
    ASSERT_EQ(o.Failure, Error::None);
    EXPECT_TRUE(o.Output == original);
    EXPECT_EQ(o.Result.BytesRead, size);
}

// From a stream in memory the decoder reads the bytes in place; what the
// caller sees must not tell: the same output, failure, counts, and the input
// stream left at the same position as when its bytes are read.
TEST(InflateFromMemory, EndsAsReadingTheStreamDoes) {
    Bytes mixedOriginal;
    const Bytes mixed = MixedStream(mixedOriginal);
    const Bytes text = ZlibDeflate(Text(300000), 6, Z_DEFAULT_STRATEGY);
    // Stored blocks longer than the input buffer, which go to the output
    // without passing the bit buffer.
    const Bytes stored = ZlibDeflate(kfxtest::RandomBytes(200000, 3), 0, Z_DEFAULT_STRATEGY);
    Bytes trailed = text;
    trailed.resize(trailed.size() + 70000, 0xA5);
    const auto sized = [](int64_t In, int64_t Out = -1) {
        TInflateOptions o;
        o.InputSize = In;
        o.OutputLimit = Out;
        return o;
    };
    const auto size = [](const Bytes& S) { return static_cast<int64_t>(S.size()); };
    struct Case {
        const char* Name;
        Bytes Stream;
        TInflateOptions Options;
        size_t Prefix;  // bytes of something else before the stream's start
    };
    const Case cases[] = {
        {"Mixed", mixed, {}, 0},
        {"MixedAfterOtherBytes", mixed, {}, 777},
        {"Text", text, sized(size(text)), 0},
        {"Stored", stored, {}, 0},
        {"StoredSized", stored, sized(size(stored), 200000), 0},
        {"StoredCut", Bytes(stored.begin(), stored.begin() + 150000), {}, 0},
        {"StoredShort", Bytes(stored.begin(), stored.begin() + 150000), sized(size(stored)), 0},
        {"TrailingBytesUnsized", trailed, {}, 0},
        {"TrailingBytesSized", trailed, sized(size(text)), 0},
        {"InputSizeCutsTheStream", trailed, sized(size(text) - 1), 0},
        {"ShortStream", Bytes(text.begin(), text.end() - 9), sized(size(text)), 0},
        {"OutputLimit", text, sized(size(text), 123456), 0},
        {"Empty", {}, sized(10), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes stream(c.Prefix, 0x5A);
        stream.insert(stream.end(), c.Stream.begin(), c.Stream.end());
        const Outcome read = Inflate(stream, 4096, c.Options, c.Prefix);
        const Outcome inPlace = Inflate(stream, kInMemory, c.Options, c.Prefix);
        EXPECT_EQ(inPlace.Failure, read.Failure) << ErrorName(inPlace.Failure);
        EXPECT_TRUE(inPlace.Output == read.Output);
        EXPECT_EQ(inPlace.Result.BytesRead, read.Result.BytesRead);
        EXPECT_EQ(inPlace.Result.BytesWritten, read.Result.BytesWritten);
        EXPECT_EQ(inPlace.InputPosition, read.InputPosition);
    }
}

// ---------------------------------------------------------------- output

TEST(InflateOutputLimit, OutputPastTheLimitFailsAndNothingBeyondItIsWritten) {
    const Bytes original = Text(100000);
    for (const Setting& s : {kSettings[0], kSettings[6], kSettings[12]}) {
        const Bytes stream = ZlibDeflate(original, s.Level, s.Strategy);
        for (int64_t limit : {0, 1, 1000, 32767, 32768, 32769, 65536, 99999}) {
            SCOPED_TRACE(std::string(s.Name) + " limit " + std::to_string(limit));
            TInflateOptions options;
            options.OutputLimit = limit;
            const Outcome o = Inflate(stream, 31, options);
            EXPECT_EQ(o.Failure, Error::SizeMismatch);
            ASSERT_EQ(o.Output.size(), static_cast<size_t>(limit));
            EXPECT_TRUE(std::equal(o.Output.begin(), o.Output.end(), original.begin()));
        }
        for (int64_t limit : {100000, 100001}) {
            TInflateOptions options;
            options.OutputLimit = limit;
            EXPECT_EQ(Inflate(stream, INT32_MAX, options).Failure, Error::None) << limit;
        }
    }
}

std::vector<uint32_t> ChunkSizes(const Bytes& Stream, const TInflateOptions& Options) {
    TChunkedStream in(Stream, INT32_MAX);
    std::vector<uint32_t> sizes;
    TInflater inflater(
        in, [&](const uint8_t*, uint32_t Count) { sizes.push_back(Count); }, Options);
    inflater.uzInflateFile();
    return sizes;
}

TEST(InflateSink, ReceivesThe32KiBChunksOfTheExtractionDriver) {
    const Bytes stream = ZlibDeflate(Text(100000), 6, Z_DEFAULT_STRATEGY);
    const std::vector<uint32_t> expected{32768, 32768, 32768, 1696};
    EXPECT_EQ(ChunkSizes(stream, {}), expected);
    TInflateOptions declared;
    declared.OutputLimit = 100000;
    EXPECT_EQ(ChunkSizes(stream, declared), expected);

    const Bytes exact = ZlibDeflate(Text(65536), 0, Z_DEFAULT_STRATEGY);
    EXPECT_EQ(ChunkSizes(exact, {}), (std::vector<uint32_t>{32768, 32768}));
    EXPECT_TRUE(ChunkSizes(ZlibDeflate({}, 6, Z_DEFAULT_STRATEGY), {}).empty());
}

TEST(InflateSink, OutputCutAtTheLimitComesInThe32KiBChunksAndThenTheRest) {
    const Bytes original = Text(200000);
    for (const Setting& s : {kSettings[1], kSettings[6], kSettings[12]}) {
        const Bytes stream = ZlibDeflate(original, s.Level, s.Strategy);
        for (int64_t limit : {100, 32768, 40000, 65537, 131071, 199999}) {
            SCOPED_TRACE(std::string(s.Name) + " limit " + std::to_string(limit));
            TChunkedStream in(stream, INT32_MAX);
            std::vector<uint32_t> sizes;
            TInflateOptions options;
            options.OutputLimit = limit;
            TInflater inflater(
                in, [&](const uint8_t*, uint32_t Count) { sizes.push_back(Count); }, options);
            EXPECT_THROW(inflater.uzInflateFile(), EAbZipSizeMismatch);
            std::vector<uint32_t> expected(static_cast<size_t>(limit / 32768), 32768);
            if (limit % 32768 != 0) expected.push_back(static_cast<uint32_t>(limit % 32768));
            EXPECT_EQ(sizes, expected);
        }
    }
}

TEST(InflateSink, AnExceptionFromTheSinkEndsDecodingWithoutAnotherCall) {
    const Bytes stream = ZlibDeflate(Text(200000), 6, Z_DEFAULT_STRATEGY);
    TChunkedStream in(stream, INT32_MAX);
    int calls = 0;
    TInflater inflater(in, [&](const uint8_t*, uint32_t) {
        if (++calls == 2) throw EAbUserAbort();
    });
    EXPECT_THROW(inflater.uzInflateFile(), EAbUserAbort);
    EXPECT_EQ(calls, 2);
}

TEST(InflateSink, WithoutASinkTheDataAreOnlyChecked) {
    const Bytes stream = ZlibDeflate(Text(5000), 6, Z_DEFAULT_STRATEGY);
    TChunkedStream good(stream, INT32_MAX);
    EXPECT_EQ(TInflater(good, {}).uzInflateFile().BytesWritten, 5000);
    TChunkedStream cut(Bytes(stream.begin(), stream.end() - 1), INT32_MAX);
    EXPECT_THROW(TInflater(cut, {}).uzInflateFile(), EAbZipInflateBlock);
}

TEST(InflateSink, OutputDecodedBeforeBadDataIsHandedOn) {
    DeflateBitWriter w;
    w.Bits(0, 1)     // BFINAL: no
        .Bits(1, 2)  // BTYPE: fixed codes
        .FixedLit('o')
        .FixedLit('k')
        .FixedLit(256)  // end of block
        .Bits(1, 1)     // BFINAL
        .Bits(3, 2);    // BTYPE 3: reserved
    const Outcome o = Inflate(w.Finish());
    EXPECT_EQ(o.Failure, Error::InflateBlock);
    EXPECT_EQ(Str(o.Output), "ok");
}

TEST(InflateStream, DecodesFromAndToTheStreamsPositions) {
    const Bytes original = Text(70000);
    Bytes input = B("skip");
    const Bytes stream = ZlibDeflate(original, 9, Z_DEFAULT_STRATEGY);
    input.insert(input.end(), stream.begin(), stream.end());
    TChunkedStream in(input, 4096);
    in.Seek(4, soFromBeginning);
    TMemoryStream out;
    out.WriteBuffer("head", 4);
    InflateStream(in, out);
    ASSERT_EQ(out.GetSize(), static_cast<int32_t>(4 + original.size()));
    EXPECT_EQ(std::memcmp(out.Memory(), "head", 4), 0);
    EXPECT_EQ(std::memcmp(out.Memory() + 4, original.data(), original.size()), 0);
}

}  // namespace
