// Huffman coding and block output: the code tables, the tree builder with its
// length limit, the run-length coding of code lengths, the choice between a
// stored, a fixed-code and a dynamic-code block, and the block writers.
//
// Format notes. The tree builder is the classic heap construction with ties
// broken by subtree depth, followed by the length cap that moves leaves down
// the tree; the size estimates it produces are exact, so the entry's
// compressed size is known without counting bytes and the cheapest block type
// is chosen on exact sizes (stored wins ties, then fixed). Symbols are
// emitted through per-block tables that merge each length or distance code
// with its extra bits, one accumulator store per symbol.
#include <algorithm>

#include "compress/AbDfEngine.h"

namespace kfx::deflate {

// Indexed by length code minus 257. The final 0 belongs to length 258, which carries no extra bits
// even though code 27 already reaches it with five.
const uint8_t kExtraLBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance code. Code d covers distances BaseDist[d] to BaseDist[d] + 2^kExtraDBits[d]
// - 1, zero-based.
const uint8_t kExtraDBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Only the repeat symbols 16, 17 and 18 carry extra bits (2, 3 and 7).
const uint8_t kExtraBLBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which the code-length code lengths are sent. BuildBitLenTree drops trailing zero
// lengths in this order, never going below four.
const uint8_t kBlOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

namespace {

// The bit writer packs from the low end, but a Huffman code must go out most significant bit
// first, so each code is stored reversed. For example, Code 0b110 with Len 3 becomes 0b011.
uint16_t ReverseBits(uint32_t Code, uint32_t Len) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < Len; ++i, Code >>= 1) r = (r << 1) | (Code & 1);
    return static_cast<uint16_t>(r);
}

// Canonical codes for Lengths[0..Count), written to Codes.
template <typename TLen>
void CanonicalCodes(const TLen* Lengths, uint32_t Count, const uint16_t BlCount[16],
                    uint16_t* Codes) {
    // next[bits] is the first code of each length. For lengths {2,1,3,3}, BlCount[1..3] is
    // {1,1,2}, giving next[1..3] = {0,2,6}. The symbols get 10, 0, 110 and 111, in that order,
    // before reversal. BlCount[0] must be 0.
    uint16_t next[16] = {};
    uint32_t code = 0;
    for (int bits = 1; bits <= 15; ++bits) {
        code = (code + BlCount[bits - 1]) << 1;
        next[bits] = static_cast<uint16_t>(code);
    }
    for (uint32_t n = 0; n < Count; ++n) {
        uint32_t len = Lengths[n];
        // Symbols of length 0 keep whatever Codes held before.
        if (len != 0) Codes[n] = ReverseBits(next[len]++, len);
    }
}

// The code loop fills LengthCode[length - 3] for 256 lengths, because 2^extra summed over codes
// 0..27 is 256. The last slot, length 258, is first set to code 27 and then overwritten.
TStaticTables BuildStaticTables() {
    TStaticTables t{};
    uint32_t length = 0;
    uint32_t code;
    for (code = 0; code < 28; ++code) {
        t.BaseLength[code] = static_cast<uint16_t>(length);
        for (uint32_t n = 0; n < (1u << kExtraLBits[code]); ++n)
            t.LengthCode[length++] = static_cast<uint8_t>(code);
    }
    // Length 258 has a code of its own rather than code 27 with all extra bits set.
    t.LengthCode[255] = 28;
    uint32_t dist = 0;
    for (code = 0; code < 16; ++code) {
        t.BaseDist[code] = static_cast<uint16_t>(dist);
        for (uint32_t n = 0; n < (1u << kExtraDBits[code]); ++n)
            t.DistCode[dist++] = static_cast<uint8_t>(code);
    }
    // Codes 0..15 cover zero-based distances 0..255 one by one. From here on DistCode is indexed
    // by 256 + distance / 128. Code 16's base is 2 << 7 = 256, and the last entry lands at index
    // 511.
    dist >>= 7;
    for (; code < kDistanceCodes; ++code) {
        t.BaseDist[code] = static_cast<uint16_t>(dist << 7);
        for (uint32_t n = 0; n < (1u << (kExtraDBits[code] - 7)); ++n)
            t.DistCode[256 + dist++] = static_cast<uint8_t>(code);
    }
    uint8_t lens[288];
    uint16_t count[16] = {};
    for (uint32_t n = 0; n < 288; ++n) {
        // The fixed literal/length code: 8 bits for 0..143, 9 bits for 144..255, 7 bits for
        // 256..279 and 8 bits for 280..287.
        lens[n] = n <= 143 ? 8 : n <= 255 ? 9 : n <= 279 ? 7 : 8;
        ++count[lens[n]];
    }
    uint16_t codes[288] = {};
    CanonicalCodes(lens, 288, count, codes);
    for (uint32_t n = 0; n < 288; ++n) t.StaticLTree[n] = {codes[n], lens[n]};
    // Fixed distance codes are the plain 5-bit code numbers, reversed like every other code.
    for (uint32_t n = 0; n < kDistanceCodes; ++n) t.StaticDTree[n] = {ReverseBits(n, 5), 5};
    return t;
}

// A code merged with its extra bits: Bits holds code then extra, Len both lengths.
struct TMerged {
    uint32_t Bits;
    uint32_t Len;
};

// The per-block emission tables for one pair of codes.
struct TEmitTables {
    TMerged Literal[256];
    TMerged Length[256];  // by length - 3
    TCode Dist[kDistanceCodes];
    TCode EndBlock;
};

// Length[c] is the code for match length c + 3, with its extra value shifted above it. For
// example, length 14 gives c = 11. That is code 9 (symbol 266) with base 10 and one extra bit of
// value 1, so Len is the symbol length + 1.
template <typename TLitCodes, typename TDistCodes>
void FillEmitTables(TEmitTables& E, const TStaticTables& T, const TLitCodes& LitCode,
                    const TDistCodes& DistCode) {
    for (uint32_t c = 0; c < 256; ++c) {
        TCode lc = LitCode(c);
        E.Literal[c] = {lc.Bits, lc.Len};
        uint32_t code = T.LengthCode[c];
        TCode sym = LitCode(code + 257);
        uint32_t extra = kExtraLBits[code];
        // Length 258 (code 28) has no extra bits whatever its base says.
        uint32_t extraValue = extra != 0 ? c - T.BaseLength[code] : 0;
        E.Length[c] = {sym.Bits | (extraValue << sym.Len), sym.Len + extra};
    }
    for (uint32_t d = 0; d < kDistanceCodes; ++d) E.Dist[d] = DistCode(d);
    E.EndBlock = LitCode(kEndBlock);
}

}  // namespace

// Built once on first call; C++ runs a function-local static's initializer exactly once, even
// under concurrent first calls.
const TStaticTables& StaticTables() {
    static const TStaticTables tables = BuildStaticTables();
    return tables;
}

void TEngine::InitBlock() {
    std::fill_n(FLTree->Freq, kLiteralCodes, 0u);
    std::fill_n(FDTree->Freq, kDistanceCodes, 0u);
    std::fill_n(FBlTree->Freq, kBitLengthCodes, 0u);
    // Every block ends with the end-of-block symbol, so its single use is counted up front and the
    // estimates include it.
    FLTree->Freq[kEndBlock] = 1;
    FOptLen = 0;
    FStaticLen = 0;
    FLastLit = 0;
    FLastDist = 0;
}

void TEngine::CodeTreeInit() {
    FCompressedLen = 0;
    // The fields are tree, fixed code, extra-bit table, first symbol with extra bits, symbol
    // count, longest allowed code and last used symbol. The bit-length tree has no fixed code, so
    // no fixed-size estimate is kept for it.
    FLDesc = {FLTree.get(), FTables.StaticLTree, kExtraLBits, 257, kLiteralCodes, 15, 0};
    FDDesc = {FDTree.get(), FTables.StaticDTree, kExtraDBits, 0, kDistanceCodes, 15, 0};
    FBlDesc = {FBlTree.get(), nullptr, kExtraBLBits, 0, kBitLengthCodes, 7, 0};
    InitBlock();
}

// Sifts FHeap[K] down a 1-based min-heap in FHeap[1..FHeapLen].
void TEngine::pqDownHeap(const TTree& Tree, int K) {
    // Node a sorts before node b on frequency, then on depth (equal counts as before).
    auto smaller = [&](int A, int B) {
        // Preferring the shallower subtree on equal frequency keeps the finished tree from growing
        // deeper than needed.
        return Tree.Freq[A] < Tree.Freq[B] ||
               (Tree.Freq[A] == Tree.Freq[B] && FDepth[A] <= FDepth[B]);
    };
    const int v = FHeap[K];
    int j = K << 1;
    while (j <= FHeapLen) {
        if (j < FHeapLen && smaller(FHeap[j + 1], FHeap[j])) ++j;
        if (smaller(v, FHeap[j])) break;
        FHeap[K] = FHeap[j];
        K = j;
        j <<= 1;
    }
    FHeap[K] = v;
}

// Relies on BuildHufTree having stored the nodes from FHeap[FHeapMax] upward with the root first,
// so each parent's length is set before its children's. Leaves are the nodes with index at most
// MaxCode.
void TEngine::GenerateBitLengths(TTreeDesc& Desc) {
    TTree& tree = *Desc.Tree;
    std::fill(std::begin(FBlCount), std::end(FBlCount), 0);
    int overflow = 0;
    tree.Len[FHeap[FHeapMax]] = 0;
    int h;
    for (h = FHeapMax + 1; h < static_cast<int>(kHeapSize); ++h) {
        const int n = FHeap[h];
        int bits = tree.Len[tree.Parent[n]] + 1;
        // Every capped node counts, inner nodes included.
        if (bits > Desc.MaxLength) {
            bits = Desc.MaxLength;
            ++overflow;
        }
        tree.Len[n] = static_cast<uint16_t>(bits);
        if (n > Desc.MaxCode) continue;
        ++FBlCount[bits];
        const uint32_t xbits = n >= Desc.ExtraBase ? Desc.ExtraBits[n - Desc.ExtraBase] : 0;
        const uint32_t f = tree.Freq[n];
        // FOptLen and FStaticLen accumulate the exact coded bits, extra bits included, under the
        // dynamic and the fixed code.
        FOptLen += f * (static_cast<uint32_t>(bits) + xbits);
        if (Desc.Static != nullptr) FStaticLen += f * (Desc.Static[n].Len + xbits);
    }
    if (overflow == 0) return;

    // Each pass moves one leaf from the deepest level below MaxLength down a level and pairs it
    // with an overflowed leaf. One leaf leaves MaxLength, so two overflows are absorbed per pass.
    do {
        int bits = Desc.MaxLength - 1;
        while (FBlCount[bits] == 0) --bits;
        --FBlCount[bits];
        FBlCount[bits + 1] = static_cast<uint16_t>(FBlCount[bits + 1] + 2);
        --FBlCount[Desc.MaxLength];
        overflow -= 2;
    } while (overflow > 0);

    // Reassigns the adjusted length counts by walking the leaves from the least frequent end of
    // FHeap, so the longest codes go to the rarest symbols. FOptLen is corrected by frequency
    // times the change. FStaticLen is left alone, because fixed lengths do not move.
    h = kHeapSize;
    for (int bits = Desc.MaxLength; bits != 0; --bits) {
        int n = FBlCount[bits];
        while (n != 0) {
            const int m = FHeap[--h];
            if (m > Desc.MaxCode) continue;
            if (tree.Len[m] != bits) {
                FOptLen += static_cast<uint32_t>((bits - static_cast<int>(tree.Len[m])) *
                                                 static_cast<int64_t>(tree.Freq[m]));
                tree.Len[m] = static_cast<uint16_t>(bits);
            }
            --n;
        }
    }
}

// Uses the FBlCount left by GenerateBitLengths, so it must follow that call for the same tree.
void TEngine::dGenerateCodes(TTree& Tree, int LastSymbol) {
    CanonicalCodes(Tree.Len, static_cast<uint32_t>(LastSymbol + 1), FBlCount, Tree.Code);
}

// Produces code lengths and codes for every symbol up to Desc.MaxCode, and adds the block's cost
// under this tree to FOptLen and FStaticLen.
void TEngine::BuildHufTree(TTreeDesc& Desc) {
    TTree& tree = *Desc.Tree;
    int maxCode = -1;
    FHeapLen = 0;
    FHeapMax = kHeapSize;
    for (int n = 0; n < Desc.Elems; ++n) {
        if (tree.Freq[n] != 0) {
            FHeap[++FHeapLen] = maxCode = n;
            FDepth[n] = 0;
        } else {
            tree.Len[n] = 0;
        }
    }
    // A code needs two symbols: force some in, free of charge in the estimates.
    while (FHeapLen < 2) {
        // The added symbol is never one already in use. With only symbol 5 used, symbol 0 is
        // added. With only symbol 1, symbol 2 is added. With none, symbols 0 and 1 are added. Each
        // added symbol gets a 1-bit code at frequency 1, which the decrement cancels.
        const int node = FHeap[++FHeapLen] = maxCode < 2 ? ++maxCode : 0;
        tree.Freq[node] = 1;
        FDepth[node] = 0;
        --FOptLen;
        if (Desc.Static != nullptr) FStaticLen -= Desc.Static[node].Len;
    }
    Desc.MaxCode = maxCode;
    for (int n = FHeapLen / 2; n >= 1; --n) pqDownHeap(tree, n);

    // Inner nodes are numbered from Elems upward. Each step joins the two least frequent nodes and
    // stores both at the top end of FHeap, below any stored earlier.
    int node = Desc.Elems;
    do {
        const int n = FHeap[1];
        FHeap[1] = FHeap[FHeapLen--];
        pqDownHeap(tree, 1);
        const int m = FHeap[1];
        FHeap[--FHeapMax] = n;
        FHeap[--FHeapMax] = m;
        tree.Freq[node] = tree.Freq[n] + tree.Freq[m];
        FDepth[node] = static_cast<uint8_t>(std::max(FDepth[n], FDepth[m]) + 1);
        tree.Parent[n] = tree.Parent[m] = static_cast<uint16_t>(node);
        FHeap[1] = node++;
        pqDownHeap(tree, 1);
    } while (FHeapLen >= 2);
    FHeap[--FHeapMax] = FHeap[1];

    GenerateBitLengths(Desc);
    dGenerateCodes(tree, maxCode);
}

// Walks the code lengths of symbols 0..LastSymbol as runs and hands each piece
// of the run-length coding to Emit(symbol, extra value, extra bits). The
// length of LastSymbol + 1 must be the guard 0xFFFF.
template <typename TEmit>
static void WalkRuns(const TTree& Tree, int LastSymbol, TEmit Emit) {
    // prevLen starts at -1 so that the first run's length is always sent literally. A run of a new
    // nonzero length needs 4 copies (one literal, then 16 for 3 to 6 repeats). A run continuing
    // the previous length needs only 3. Zero runs use 17 (3 to 10) or 18 (11 to 138).
    int prevLen = -1;
    int nextLen = Tree.Len[0];
    int count = 0;
    int maxCount = 7, minCount = 4;
    if (nextLen == 0) maxCount = 138, minCount = 3;
    for (int n = 0; n <= LastSymbol; ++n) {
        const int curLen = nextLen;
        nextLen = Tree.Len[n + 1];
        // The guard after LastSymbol equals no real length, so the last run always closes here.
        // For example, lengths 8,8,8,8,8 followed by 0 emit 8 and then 16 with extra value 1.
        if (++count < maxCount && curLen == nextLen) continue;
        if (count < minCount) {
            do Emit(curLen, 0, 0);
            while (--count != 0);
        } else if (curLen != 0) {
            if (curLen != prevLen) {
                Emit(curLen, 0, 0);
                --count;
            }
            Emit(16, count - 3, 2);
        } else if (count <= 10) {
            Emit(17, count - 3, 3);
        } else {
            Emit(18, count - 11, 7);
        }
        count = 0;
        prevLen = curLen;
        if (nextLen == 0) {
            maxCount = 138, minCount = 3;
        } else if (curLen == nextLen) {
            maxCount = 6, minCount = 3;
        } else {
            maxCount = 7, minCount = 4;
        }
    }
}

// Counts the run-length symbols into the bit-length tree's frequencies. dSendTree later emits the
// same walk, so the counts match what is written.
void TEngine::ScanTree(TTree& Tree, int LastSymbol) {
    Tree.Len[LastSymbol + 1] = 0xFFFF;
    uint32_t* freq = FBlTree->Freq;
    WalkRuns(Tree, LastSymbol, [freq](int Symbol, int, int) { ++freq[Symbol]; });
}

void TEngine::dSendTree(const TTree& Tree, int LastSymbol) {
    const TTree& bl = *FBlTree;
    WalkRuns(Tree, LastSymbol, [this, &bl](int Symbol, int Extra, int ExtraBits) {
        FBits.SendBits(bl.Code[Symbol], bl.Len[Symbol]);
        if (ExtraBits != 0) FBits.SendBits(static_cast<uint32_t>(Extra), ExtraBits);
    });
}

int TEngine::BuildBitLenTree() {
    ScanTree(*FLTree, FLDesc.MaxCode);
    ScanTree(*FDTree, FDDesc.MaxCode);
    BuildHufTree(FBlDesc);
    int maxIndex;
    for (maxIndex = kBitLengthCodes - 1; maxIndex >= 3; --maxIndex)
        if (FBlTree->Len[kBlOrder[maxIndex]] != 0) break;
    // Adds 3 bits per code-length code sent, plus the 5-bit, 5-bit and 4-bit counts. For example,
    // maxIndex 15 adds 48 + 14 = 62 bits.
    FOptLen += 3 * (static_cast<uint32_t>(maxIndex) + 1) + 5 + 5 + 4;
    return maxIndex;
}

void TEngine::dSendAllTrees(int LiteralCount, int DistanceCount, int LengthCodeCount) {
    // The header counts are biased by their minimums: 257 literal/length codes, 1 distance code
    // and 4 code-length codes.
    FBits.SendBits(static_cast<uint32_t>(LiteralCount - 257), 5);
    FBits.SendBits(static_cast<uint32_t>(DistanceCount - 1), 5);
    FBits.SendBits(static_cast<uint32_t>(LengthCodeCount - 4), 4);
    for (int rank = 0; rank < LengthCodeCount; ++rank)
        FBits.SendBits(FBlTree->Len[kBlOrder[rank]], 3);
    dSendTree(*FLTree, LiteralCount - 1);
    dSendTree(*FDTree, DistanceCount - 1);
}

// Each symbol is a literal below 256. Otherwise its low byte is length - 3 and (s >> 8) - 1 is the
// zero-based distance. Distance index 4 maps to code 4 with one extra bit of value 0.
template <typename TLitCodes, typename TDistCodes>
void TEngine::dCompressBlock(const TLitCodes& Lit, const TDistCodes& Dist) {
    TEmitTables e;
    FillEmitTables(e, FTables, Lit, Dist);
    const uint32_t* symbols = FSymbols.get();
    const uint32_t count = FLastLit;
    // Works on a local copy of the cursor. The copy is stored back into FBits before every flush
    // and reloaded after it, because FlushOutbuf works on FBits.Cursor.
    TBitWriter::TCursor c = FBits.Cursor;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t s = symbols[i];
        if (s < 256) {
            c.Put(e.Literal[s].Bits, e.Literal[s].Len);
        } else {
            const TMerged& len = e.Length[s & 0xFF];
            c.Put(len.Bits, len.Len);
            const uint32_t dist = (s >> 8) - 1;
            const uint32_t code = DistCodeOf(FTables, dist);
            const TCode& dc = e.Dist[code];
            c.Put(dc.Bits | (static_cast<uint64_t>(dist - FTables.BaseDist[code]) << dc.Len),
                  dc.Len + kExtraDBits[code]);
        }
        c.Commit();
        if (c.Out >= FBits.PieceEnd()) {
            FBits.Cursor = c;
            FBits.FlushOutbuf();
            c = FBits.Cursor;
        }
    }
    c.Put(e.EndBlock.Bits, e.EndBlock.Len);
    c.Commit();
    FBits.Cursor = c;
    if (FBits.Full()) FBits.FlushOutbuf();
}

// Bytes 0..6 and 128..255 count as binary. For example, text 400 and binary 101 give Binary, since
// 101 > 100. FlushBlock calls this only while the type is Unknown, so the first block decides it.
void TEngine::SetFileType() {
    uint32_t binary = 0, text = 0;
    const uint32_t* f = FLTree->Freq;
    for (int n = 0; n < 7; ++n) binary += f[n];
    for (int n = 7; n < 128; ++n) text += f[n];
    for (int n = 128; n < 256; ++n) binary += f[n];
    FResult.FileType = binary > text / 4 ? TAbFileType::Binary : TAbFileType::Ascii;
}

// A stored block starts on a byte boundary with LEN and its complement NLEN, little-endian. Only
// the low 16 bits of Length are recorded.
void TEngine::dCopyBlock(const uint8_t* Buffer, uint32_t Length) {
    FBits.BitsDone();
    const uint8_t header[4] = {static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8),
                               static_cast<uint8_t>(~Length), static_cast<uint8_t>(~Length >> 8)};
    FBits.PutAlignedBytes(header, 4);
    FBits.FlushOutbuf();
    FBits.WriteDirect(Buffer, Length);
}

uint64_t TEngine::FlushBlock(const uint8_t* Buffer, uint32_t StoredLength, bool Last) {
    if (FResult.FileType == TAbFileType::Unknown) SetFileType();
    BuildHufTree(FLDesc);
    BuildHufTree(FDDesc);
    const int maxBlIndex = BuildBitLenTree();

    // Adds 3 header bits, then rounds up to whole bytes.
    const uint32_t dynamicBytes = (FOptLen + 3 + 7) >> 3;
    const uint32_t staticBytes = (FStaticLen + 3 + 7) >> 3;
    const uint32_t best = std::min(dynamicBytes, staticBytes);
    const uint32_t last = Last ? 1 : 0;

    // The stored form costs the data plus 4 bytes of LEN/NLEN. It is possible only when the raw
    // bytes are still available in Buffer.
    if (StoredLength + 4 <= best && Buffer != nullptr) {
        FBits.SendBits(last, 3);
        // The stored header's 3 bits are followed by padding to a byte boundary before the counted
        // bytes.
        FCompressedLen =
            ((FCompressedLen + 3 + 7) & ~uint64_t{7}) + (StoredLength + 4) * uint64_t{8};
        dCopyBlock(Buffer, StoredLength);
    } else if (staticBytes == best) {
        FBits.SendBits(2 + last, 3);
        dCompressBlock([this](uint32_t S) { return FTables.StaticLTree[S]; },
                       [this](uint32_t S) { return FTables.StaticDTree[S]; });
        FCompressedLen += 3 + FStaticLen;
    } else {
        FBits.SendBits(4 + last, 3);
        dSendAllTrees(FLDesc.MaxCode + 1, FDDesc.MaxCode + 1, maxBlIndex + 1);
        // The run walk's guards are spent; the emission tables read every symbol.
        FLTree->Len[FLDesc.MaxCode + 1] = 0;
        FDTree->Len[FDDesc.MaxCode + 1] = 0;
        const TTree& lt = *FLTree;
        const TTree& dt = *FDTree;
        dCompressBlock(
            [&lt](uint32_t S) {
                return TCode{lt.Code[S], lt.Len[S]};
            },
            [&dt](uint32_t S) {
                return TCode{dt.Code[S], dt.Len[S]};
            });
        FCompressedLen += 3 + FOptLen;
    }
    InitBlock();
    if (Last) {
        FBits.BitsDone();
        FCompressedLen += 7;
    }
    // Returns the total compressed size so far in bytes. After the last block, the 7 added bits
    // round the final partial byte up.
    return FCompressedLen >> 3;
}

}  // namespace kfx::deflate
