// The oracle encoder: the match finder, the tally, the tree builder and the
// block writer written out step by step with the state widths of the encoder's
// definition. Names follow the definition's steps so that a reader can check
// one against the other line by line; speed is of no concern here.
#include "DeflateReference.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kfxtest {
namespace {

// Half of the sliding window. FillWindow moves the upper half down by this many bytes, the first
// read takes at most this many, and FHead and FPrev each have this many entries.
constexpr uint32_t kWindowHalf = 32768;
// The window holds two halves plus kMaxMatch spare bytes. A comparison of up to 258 bytes that
// starts near the 65536 mark therefore stays inside the vector.
constexpr uint32_t kWindowBytes = 65536 + 258;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 258;
// Deflate refills while fewer bytes than this lie ahead. The value is kMaxMatch + kMinMatch + 1,
// so a full-length match and the hash bytes after it are in the window.
constexpr uint32_t kMinLookahead = 262;
// Equals kWindowHalf - kMinLookahead (32768 - 262). Candidates farther back than this are not
// searched.
constexpr uint32_t kMaxDist = 32506;
// Deflate drops a 3-byte match whose distance exceeds this and codes the bytes as literals
// instead.
constexpr uint32_t kTooFar = 4096;
// Keeps the rolling hash at 15 bits. It also maps a window position onto its FPrev slot, position
// modulo 32768.
constexpr uint32_t kHashMask = 0x7FFF;
// Capacity of the tally buffers. CodeTreeTally asks for a flush when FLBuf reaches kLitBufSize - 1
// entries or FDBuf is full.
constexpr uint32_t kLitBufSize = 32768;
// Equals 2 * 286 + 1: enough heap slots for every literal/length leaf plus the internal nodes that
// BuildTree stores downward from the top.
constexpr uint32_t kHeapSize = 573;
constexpr int kEndBlock = 256;

// Search settings for one level. Good: previous-match length at which LongestMatch quarters its
// chain. Lazy: previous length at or above which Deflate makes no new search. Chain: most
// candidates tried. Flag: ORed into FFlagWord.
struct TConfig {
    uint32_t Good, Lazy, Chain;
    uint16_t Flag;
};
// Indexed by FLevel, which the constructor keeps within 1 to 9.
constexpr TConfig kConfig[10] = {
    {8, 16, 32, 0}, {4, 4, 4, 4},    {4, 5, 8, 4},    {4, 6, 32, 0},      {4, 4, 16, 0},
    {8, 16, 32, 0}, {8, 16, 128, 0}, {8, 32, 256, 0}, {32, 128, 1024, 2}, {32, 258, 4096, 2}};

// Extra bits for each length code, indexed by symbol minus 257 (the tree's ExtraBase).
constexpr int kExtraLBits[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0};
constexpr int kExtraDBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Only bit-length codes 16, 17 and 18 carry extra bits: 2, 3 and 7. SendTree writes these after
// the code.
constexpr int kExtraBLBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which the 3-bit lengths of the bit-length tree are sent. BuildBitLenTree trims
// trailing zeros in this order.
constexpr int kBlOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// One tree node: frequency, then code; parent, then code length.
struct TCTData {
    uint16_t FC = 0;
    uint16_t DL = 0;
};

// Everything BuildTree needs about one tree. DynTree has room for the internal nodes after the
// Elems leaves. StaticTree gives fixed-code lengths for pricing FStaticLen; it is null for the
// bit-length tree. MaxLength caps the code lengths. BuildTree sets MaxCode to the highest symbol
// in use.
struct TTreeDesc {
    TCTData* DynTree;
    const TCTData* StaticTree;
    const int* ExtraBits;
    int ExtraBase;
    int Elems;
    int MaxLength;
    int MaxCode;
};

// Reverses the low Len bits, e.g. Code 0b011 with Len 3 gives 0b110. Huffman codes are defined
// most significant bit first, while SendBits packs from the low bit.
uint16_t BitReverse(uint16_t Code, int Len) {
    uint16_t r = 0;
    for (int i = 0; i < Len; ++i) {
        r = static_cast<uint16_t>((r << 1) | (Code & 1));
        Code >>= 1;
    }
    return r;
}

// Bitwise CRC update, low bit first. 0u - (Crc & 1) is all ones only when the low bit is set, so
// the constant is XORed in only then. The caller starts from all ones and Run complements the
// result.
uint32_t CrcStep(uint32_t Crc, const uint8_t* P, int32_t N) {
    for (int32_t i = 0; i < N; ++i) {
        Crc ^= P[i];
        for (int k = 0; k < 8; ++k) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1)));
    }
    return Crc;
}

class TReference {
public:
    // Any level outside 1 to 9 becomes 5, e.g. 0 or 12.
    TReference(TStream& In, int Level) : FIn(In), FLevel(Level < 1 || Level > 9 ? 5 : Level) {}

    // CodeTreeInit must run first: it builds the code tables and clears the block.
    // LongestMatchInit then does the first read, which also starts the CRC. Deflate consumes the
    // rest of the input.
    TReferenceDeflateResult Run() {
        CodeTreeInit();
        LongestMatchInit();
        FResult.CompressedSize = Deflate();
        FResult.Crc = ~FCrc;
        return std::move(FResult);
    }

private:
    // ------------------------------------------------------------ input
    uint32_t ReadBuf(uint8_t* Buffer, uint32_t Count) {
        // Only a zero return sets FEof, so a short read does not end the input. Only bytes
        // actually read are added to the CRC.
        int32_t n = FIn.Read(Buffer, static_cast<int32_t>(Count));
        FEof = n == 0;
        if (n > 0) FCrc = CrcStep(FCrc, Buffer, n);
        return n > 0 ? static_cast<uint32_t>(n) : 0;
    }

    // ------------------------------------------------------------ match finder
    uint16_t InsertString(uint16_t P) {
        // Rolling hash. Each call shifts in the byte two ahead of P. With the two bytes primed in
        // LongestMatchInit, three 5-bit shifts under the 15-bit mask leave only bytes P..P+2 in
        // the hash. The old chain head is linked behind P and returned; 0 means no earlier
        // occurrence.
        FInsH = static_cast<uint16_t>(((FInsH << 5) ^ FWindow[P + 2]) & kHashMask);
        uint16_t candidate = FHead[FInsH];
        FPrev[P & kHashMask] = candidate;
        FHead[FInsH] = P;
        return candidate;
    }

    void LongestMatchInit() {
        std::fill(FHead.begin(), FHead.end(), 0);
        FConfig = kConfig[FLevel];
        FFlagWord |= FConfig.Flag;
        FStrStart = 0;
        FBlockStart = 0;
        // An empty input leaves FLookahead at 0, so Deflate's loop never runs and only the final
        // empty block is written.
        FLookahead = static_cast<uint16_t>(ReadBuf(FWindow.data(), kWindowHalf));
        if (FEof) return;
        while (FLookahead < kMinLookahead && !FEof) FillWindow();
        FInsH = 0;
        // Primes the hash with bytes 0 and 1 so that the first InsertString, which adds byte 2,
        // hashes the first three bytes.
        FInsH = static_cast<uint16_t>(((FInsH << 5) ^ FWindow[0]) & kHashMask);
        FInsH = static_cast<uint16_t>(((FInsH << 5) ^ FWindow[1]) & kHashMask);
    }

    void FillWindow() {
        // Free room below the 65536 mark.
        uint32_t more = 65536u - FLookahead - FStrStart;
        if (more == 65535) {
            more = 65534;
        } else if (more <= 1) {
            std::memmove(FWindow.data(), FWindow.data() + kWindowHalf, kWindowHalf);
            FMatchStart = static_cast<uint16_t>(FMatchStart - kWindowHalf);
            FStrStart = static_cast<uint16_t>(FStrStart - kWindowHalf);
            // FBlockStart can go negative here. That means the pending block's first bytes are
            // gone, and the flush is then given no buffer, so it cannot use a stored block.
            FBlockStart -= static_cast<int32_t>(kWindowHalf);
            for (auto& v : FHead) v = static_cast<uint16_t>(v >= kWindowHalf ? v - kWindowHalf : 0);
            for (auto& v : FPrev) v = static_cast<uint16_t>(v >= kWindowHalf ? v - kWindowHalf : 0);
            more += kWindowHalf;
        }
        FLookahead = static_cast<uint16_t>(FLookahead +
                                           ReadBuf(FWindow.data() + FStrStart + FLookahead, more));
    }

    // Walks the hash chain from Candidate and returns the best length found, with FMatchStart at
    // its position. best starts at FPrevLength, so only a strictly longer match replaces it; if
    // none is found, FMatchStart stays 0 and the result equals FPrevLength. The test on bytes 0,
    // 1, best-1 and best rejects most candidates before the full comparison.
    uint32_t LongestMatch(uint16_t Candidate) {
        FMatchStart = 0;
        uint32_t limit = FStrStart > kMaxDist ? FStrStart - kMaxDist : 0;
        uint32_t best = FPrevLength;
        uint32_t chain = FConfig.Chain;
        // A good previous match cuts the search, e.g. Chain 32 becomes 8.
        if (FPrevLength >= FConfig.Good) chain >>= 2;
        const uint8_t* scan = FWindow.data() + FStrStart;
        for (;;) {
            const uint8_t* match = FWindow.data() + Candidate;
            if (match[0] == scan[0] && match[1] == scan[1] && match[best - 1] == scan[best - 1] &&
                match[best] == scan[best]) {
                uint32_t len = 0;
                while (len < kMaxMatch && match[len] == scan[len]) ++len;
                if (len > best) {
                    FMatchStart = Candidate;
                    best = len;
                    if (best >= kMaxMatch) break;
                }
            }
            --chain;
            Candidate = FPrev[Candidate & kHashMask];
            // The chain ends on exhaustion or once a candidate is at or below limit. When limit is
            // 0, this also catches the 0 that marks a chain end.
            if (chain == 0 || Candidate <= limit) break;
        }
        return best;
    }

    // Ends a non-final block covering FBlockStart up to FStrStart. The caller moves FBlockStart
    // afterwards.
    void FlushHere(bool Last) {
        const uint8_t* buf = FBlockStart >= 0 ? FWindow.data() + FBlockStart : nullptr;
        FlushBlock(buf, static_cast<uint32_t>(static_cast<int32_t>(FStrStart) - FBlockStart), Last);
    }

    // Lazy matching. The match found one position earlier (FPrevLength at prevMatch) is emitted
    // only if the current position finds nothing longer. Otherwise the earlier byte goes out as a
    // literal and the current match waits a step. For example, previous 4 and current 6 emits a
    // literal and keeps 6. pending means the byte before FStrStart is not yet tallied.
    uint32_t Deflate() {
        bool pending = false;
        uint32_t matchLength = kMinMatch - 1;
        while (FLookahead != 0) {
            uint16_t candidate = InsertString(FStrStart);
            FPrevLength = matchLength;
            uint16_t prevMatch = FMatchStart;
            matchLength = kMinMatch - 1;
            // Searches only when a candidate exists, the previous match is shorter than Lazy, and
            // the candidate is within kMaxDist.
            if (candidate != 0 && FPrevLength < FConfig.Lazy &&
                static_cast<int32_t>(FStrStart) - candidate <= static_cast<int32_t>(kMaxDist)) {
                matchLength = LongestMatch(candidate);
                if (matchLength > FLookahead) matchLength = FLookahead;
                if (matchLength == kMinMatch && FStrStart - FMatchStart > static_cast<int>(kTooFar))
                    matchLength = kMinMatch - 1;
            }
            if (FPrevLength >= kMinMatch && matchLength <= FPrevLength) {
                // The previous match began at FStrStart - 1, so this is its true distance. Its
                // length is passed minus 3, which fits 3..258 into one byte as 0..255.
                bool flush = CodeTreeTally(static_cast<uint32_t>(FStrStart - 1 - prevMatch),
                                           FPrevLength - kMinMatch);
                // One byte of the match left the lookahead on the previous step. For a length of
                // 5, the lookahead drops by 4 and the loop inserts hashes for 3 more positions.
                FLookahead = static_cast<uint16_t>(FLookahead - (FPrevLength - 1));
                // Every byte inside the match still enters the hash chains so that later searches
                // can find it. FStrStart itself was inserted at the top of the loop.
                for (uint32_t n = FPrevLength - 2; n != 0; --n) {
                    ++FStrStart;
                    InsertString(FStrStart);
                }
                pending = false;
                matchLength = kMinMatch - 1;
                ++FStrStart;
                if (flush) {
                    FlushHere(false);
                    FBlockStart = FStrStart;
                }
            } else if (pending) {
                // Emits the deferred previous byte as a literal. pending stays true, so the
                // current byte is now the deferred one.
                if (CodeTreeTally(0, FWindow[FStrStart - 1])) {
                    FlushHere(false);
                    FBlockStart = FStrStart;
                }
                ++FStrStart;
                --FLookahead;
            } else {
                pending = true;
                ++FStrStart;
                --FLookahead;
            }
            while (FLookahead < kMinLookahead && !FEof) FillWindow();
        }
        // A byte still deferred at end of input goes out as a literal before the last block.
        if (pending) CodeTreeTally(0, FWindow[FStrStart - 1]);
        const uint8_t* buf = FBlockStart >= 0 ? FWindow.data() + FBlockStart : nullptr;
        return FlushBlock(buf, static_cast<uint32_t>(static_cast<int32_t>(FStrStart) - FBlockStart),
                          true);
    }

    // Distances below 256 index FDistCode directly. Larger ones use its second half, one entry per
    // 128 distances, e.g. 1000 reads entry 256 + 7.
    uint8_t DCode(uint32_t Dist) const {
        return Dist < 256 ? FDistCode[Dist] : FDistCode[256 + (Dist >> 7)];
    }

    // Records a literal (Dist 0) or a match (Dist is the true distance, LitLen the length minus 3)
    // and counts its symbol. Distances are stored minus one. Each entry gets one flag bit, set for
    // a match, packed eight per byte from the low bit. Returns true when the block should end.
    bool CodeTreeTally(uint32_t Dist, uint32_t LitLen) {
        FLBuf[FLastLit++] = static_cast<uint8_t>(LitLen);
        if (Dist == 0) {
            ++FDynLTree[LitLen].FC;
        } else {
            --Dist;
            ++FDynLTree[FLengthCode[LitLen] + 257].FC;
            ++FDynDTree[DCode(Dist)].FC;
            FDBuf[FLastDist++] = static_cast<uint16_t>(Dist);
            FFlags = static_cast<uint8_t>(FFlags | FFlagBit);
        }
        FFlagBit = static_cast<uint8_t>(FFlagBit << 1);
        if ((FLastLit & 7) == 0) {
            FFlagBuf[FLastFlags++] = FFlags;
            FFlags = 0;
            FFlagBit = 1;
        }
        // From level 3 up, every 4096 entries estimates the coded size: 8 bits per entry plus 5
        // and the extra bits per distance. The block ends early when fewer than half the entries
        // are matches and the estimate is under half the input. For example, 4096 literals from
        // 4096 bytes estimate 4096 bytes, which is not under 2048, so the block goes on.
        if (FLevel > 2 && (FLastLit & 0xFFF) == 0) {
            uint32_t out = FLastLit * 8;
            int32_t in = static_cast<int32_t>(FStrStart) - FBlockStart;
            for (int d = 0; d < 30; ++d) out += FDynDTree[d].FC * (5u + kExtraDBits[d]);
            out /= 8;
            if (FLastDist < FLastLit / 2 && static_cast<int64_t>(out) < in / 2) return true;
        }
        return FLastLit == kLitBufSize - 1 || FLastDist == kLitBufSize;
    }

    // ------------------------------------------------------------ trees
    void InitBlock() {
        for (int n = 0; n < 286; ++n) FDynLTree[n].FC = 0;
        for (int n = 0; n < 30; ++n) FDynDTree[n].FC = 0;
        for (int n = 0; n < 19; ++n) FBlTree[n].FC = 0;
        FDynLTree[kEndBlock].FC = 1;
        FOptLen = 0;
        FStaticLen = 0;
        FLastLit = 0;
        FLastDist = 0;
        FLastFlags = 0;
        FFlags = 0;
        FFlagBit = 1;
    }

    void CodeTreeInit() {
        FCompressedLen = 0;
        // The literal tree is sized for 286 symbols with lengths of at most 15. The distance tree
        // is sized for 30, and the bit-length tree for 19 with lengths of at most 7.
        FLDesc = {FDynLTree.data(), FStaticLTree.data(), kExtraLBits, 257, 286, 15, 0};
        FDDesc = {FDynDTree.data(), FStaticDTree.data(), kExtraDBits, 0, 30, 15, 0};
        FBlDesc = {FBlTree.data(), nullptr, kExtraBLBits, 0, 19, 7, 0};
        int length = 0;
        int code;
        // Maps each length minus 3 (0..255) to its code and records each code's base. For example,
        // code 8 has 1 extra bit and covers 8 and 9.
        for (code = 0; code < 28; ++code) {
            FBaseLength[code] = length;
            for (int n = 0; n < (1 << kExtraLBits[code]); ++n) FLengthCode[length++] = code;
        }
        // Length 258 (entry 255) gets code 28, which has no extra bits. This overwrites the last
        // slot that code 27 filled.
        FLengthCode[255] = 28;
        int dist = 0;
        for (code = 0; code < 16; ++code) {
            FBaseDist[code] = dist;
            for (int n = 0; n < (1 << kExtraDBits[code]); ++n) FDistCode[dist++] = code;
        }
        // 256 / 128 = 2, so code 16 starts at entry 258, and each later code fills 2^(extra - 7)
        // entries.
        dist /= 128;
        for (; code < 30; ++code) {
            FBaseDist[code] = dist * 128;
            for (int n = 0; n < (1 << (kExtraDBits[code] - 7)); ++n) FDistCode[256 + dist++] = code;
        }
        std::fill(FBlCount.begin(), FBlCount.end(), 0);
        // The fixed literal/length code uses all 288 symbols. FBlCount is filled here because
        // GenerateCodes derives the codes from it.
        for (int n = 0; n <= 287; ++n) {
            int len = n <= 143 ? 8 : n <= 255 ? 9 : n <= 279 ? 7 : 8;
            FStaticLTree[n].DL = static_cast<uint16_t>(len);
            ++FBlCount[len];
        }
        GenerateCodes(FStaticLTree.data(), 287);
        // The fixed distance code is the 5-bit index, bit-reversed.
        for (int n = 0; n < 30; ++n) {
            FStaticDTree[n].DL = 5;
            FStaticDTree[n].FC = BitReverse(static_cast<uint16_t>(n), 5);
        }
        InitBlock();
    }

    // Equal frequencies are broken by subtree depth, so the shallower node merges first and
    // lengths stay shorter.
    bool Smaller(const TCTData* Tree, int N, int M) const {
        return Tree[N].FC < Tree[M].FC || (Tree[N].FC == Tree[M].FC && FDepth[N] <= FDepth[M]);
    }

    // Sifts node K down the 1-based min-heap FHeap[1..FHeapLen], which holds node indices ordered
    // by Smaller.
    void PqDownHeap(const TCTData* Tree, int K) {
        int v = FHeap[K];
        int j = K << 1;
        while (j <= FHeapLen) {
            if (j < FHeapLen && Smaller(Tree, FHeap[j + 1], FHeap[j])) ++j;
            if (Smaller(Tree, v, FHeap[j])) break;
            FHeap[K] = FHeap[j];
            K = j;
            j <<= 1;
        }
        FHeap[K] = v;
    }

    // Nodes from FHeapMax + 1 upward come parent before child. Each length is the parent's length
    // plus one, read through the parent index held in DL. Lengths over MaxLength are capped and
    // counted. For each leaf, the loop also adds to FBlCount and prices the leaf for both dynamic
    // and fixed coding.
    void GenerateBitLengths(TTreeDesc& Desc) {
        TCTData* tree = Desc.DynTree;
        int overflow = 0;
        std::fill(FBlCount.begin(), FBlCount.end(), 0);
        tree[FHeap[FHeapMax]].DL = 0;
        int h;
        for (h = FHeapMax + 1; h < static_cast<int>(kHeapSize); ++h) {
            int n = FHeap[h];
            int bits = tree[tree[n].DL].DL + 1;
            if (bits > Desc.MaxLength) {
                bits = Desc.MaxLength;
                ++overflow;
            }
            tree[n].DL = static_cast<uint16_t>(bits);
            // Internal nodes keep a length only so that their children can read it.
            if (n > Desc.MaxCode) continue;
            ++FBlCount[bits];
            int xbits = n >= Desc.ExtraBase ? Desc.ExtraBits[n - Desc.ExtraBase] : 0;
            uint32_t f = tree[n].FC;
            FOptLen += f * static_cast<uint32_t>(bits + xbits);
            if (Desc.StaticTree != nullptr)
                FStaticLen += f * static_cast<uint32_t>(Desc.StaticTree[n].DL + xbits);
        }
        if (overflow == 0) return;
        ++FResult.LengthOverflows;
        // Each round moves a leaf one level deeper, which frees room for two codes. It removes two
        // overflowed codes, so one round clears an overflow of 2.
        do {
            int bits = Desc.MaxLength - 1;
            while (FBlCount[bits] == 0) --bits;
            --FBlCount[bits];
            FBlCount[bits + 1] += 2;
            --FBlCount[Desc.MaxLength];
            overflow -= 2;
        } while (overflow > 0);
        // Reassigns the corrected counts from the heap's top end, where the least frequent leaves
        // sit, so the longest lengths go to the rarest symbols. FOptLen is corrected for each
        // change.
        h = kHeapSize;
        for (int bits = Desc.MaxLength; bits != 0; --bits) {
            int n = FBlCount[bits];
            while (n != 0) {
                int m = FHeap[--h];
                if (m > Desc.MaxCode) continue;
                if (tree[m].DL != bits) {
                    FOptLen += static_cast<uint32_t>((bits - tree[m].DL) * tree[m].FC);
                    tree[m].DL = static_cast<uint16_t>(bits);
                }
                --n;
            }
        }
    }

    // Canonical codes. The first code of each length follows from the counts of the shorter
    // lengths. Symbols of one length then take consecutive codes in symbol order, and each code is
    // stored reversed for SendBits.
    void GenerateCodes(TCTData* Tree, int MaxCode) {
        std::array<uint16_t, 16> nextCode{};
        uint16_t code = 0;
        for (int bits = 1; bits <= 15; ++bits) {
            code = static_cast<uint16_t>((code + FBlCount[bits - 1]) << 1);
            nextCode[bits] = code;
        }
        for (int n = 0; n <= MaxCode; ++n) {
            int len = Tree[n].DL;
            if (len == 0) continue;
            Tree[n].FC = BitReverse(nextCode[len]++, len);
        }
    }

    // Builds a Huffman tree. Used symbols go into the heap. Each step removes the two smallest
    // nodes, logs them at the heap's top end, and pushes a parent with their summed frequency.
    // Internal nodes are numbered from Elems upward in the same array, and each child's DL holds
    // its parent.
    void BuildTree(TTreeDesc& Desc) {
        TCTData* tree = Desc.DynTree;
        int maxCode = -1;
        FHeapLen = 0;
        FHeapMax = kHeapSize;
        for (int n = 0; n < Desc.Elems; ++n) {
            if (tree[n].FC != 0) {
                FHeap[++FHeapLen] = maxCode = n;
                FDepth[n] = 0;
            } else {
                tree[n].DL = 0;
            }
        }
        // At least two leaves are forced, e.g. only symbol 256 adds symbol 0 with frequency 1. Two
        // leaves both get length 1, so subtracting 1 cancels the cost added later. The fixed cost
        // is undone the same way.
        while (FHeapLen < 2) {
            int node = FHeap[++FHeapLen] = maxCode < 2 ? ++maxCode : 0;
            tree[node].FC = 1;
            FDepth[node] = 0;
            --FOptLen;
            if (Desc.StaticTree != nullptr) FStaticLen -= Desc.StaticTree[node].DL;
        }
        Desc.MaxCode = maxCode;
        for (int n = FHeapLen / 2; n >= 1; --n) PqDownHeap(tree, n);
        int node = Desc.Elems;
        do {
            int n = FHeap[1];
            FHeap[1] = FHeap[FHeapLen--];
            PqDownHeap(tree, 1);
            int m = FHeap[1];
            FHeap[--FHeapMax] = n;
            FHeap[--FHeapMax] = m;
            tree[node].FC = static_cast<uint16_t>(tree[n].FC + tree[m].FC);
            FDepth[node] = static_cast<uint8_t>(std::max(FDepth[n], FDepth[m]) + 1);
            tree[n].DL = tree[m].DL = static_cast<uint16_t>(node);
            FHeap[1] = node++;
            PqDownHeap(tree, 1);
        } while (FHeapLen >= 2);
        // The last node left is the root. It goes just below the logged nodes, so
        // GenerateBitLengths starts there.
        FHeap[--FHeapMax] = FHeap[1];
        GenerateBitLengths(Desc);
        GenerateCodes(tree, maxCode);
    }

    // Counts the bit-length symbols that SendTree will use for these lengths; the two must stay in
    // step. The 0xFFFF sentinel ends the last run, and SendTree relies on it. For example, five
    // lengths of 5 count one code 5 and one code 16.
    void ScanTree(TCTData* Tree, int MaxCode) {
        int prevLen = -1;
        int nextLen = Tree[0].DL;
        int count = 0;
        int maxCount = 7, minCount = 4;
        if (nextLen == 0) maxCount = 138, minCount = 3;
        Tree[MaxCode + 1].DL = 0xFFFF;
        for (int n = 0; n <= MaxCode; ++n) {
            int curLen = nextLen;
            nextLen = Tree[n + 1].DL;
            if (++count < maxCount && curLen == nextLen) continue;
            if (count < minCount) {
                FBlTree[curLen].FC = static_cast<uint16_t>(FBlTree[curLen].FC + count);
            } else if (curLen != 0) {
                if (curLen != prevLen) ++FBlTree[curLen].FC;
                ++FBlTree[16].FC;
            } else if (count <= 10) {
                ++FBlTree[17].FC;
            } else {
                ++FBlTree[18].FC;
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

    void SendCode(int C, const TCTData* Tree) { SendBits(Tree[C].FC, Tree[C].DL); }

    // Runs of a nonzero length send the value once, then code 16 for 3 to 6 repeats. Zero runs use
    // code 17 for 3 to 10 and code 18 for 11 to 138. For example, five 5s send 5, then 16 with
    // extra bits 1 (four repeats).
    void SendTree(const TCTData* Tree, int MaxCode) {
        int prevLen = -1;
        int nextLen = Tree[0].DL;
        int count = 0;
        int maxCount = 7, minCount = 4;
        if (nextLen == 0) maxCount = 138, minCount = 3;
        for (int n = 0; n <= MaxCode; ++n) {
            int curLen = nextLen;
            nextLen = Tree[n + 1].DL;
            if (++count < maxCount && curLen == nextLen) continue;
            if (count < minCount) {
                do SendCode(curLen, FBlTree.data());
                while (--count != 0);
            } else if (curLen != 0) {
                if (curLen != prevLen) {
                    SendCode(curLen, FBlTree.data());
                    --count;
                }
                SendCode(16, FBlTree.data());
                SendBits(static_cast<uint16_t>(count - 3), 2);
            } else if (count <= 10) {
                SendCode(17, FBlTree.data());
                SendBits(static_cast<uint16_t>(count - 3), 3);
            } else {
                SendCode(18, FBlTree.data());
                SendBits(static_cast<uint16_t>(count - 11), 7);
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

    // Must follow the literal and distance BuildTree calls, because it reads their lengths. The
    // loop never goes below index 3, since at least 4 bit-length lengths are sent. The cost added
    // covers those 3-bit lengths and the 5, 5 and 4-bit count fields.
    int BuildBitLenTree() {
        ScanTree(FDynLTree.data(), FLDesc.MaxCode);
        ScanTree(FDynDTree.data(), FDDesc.MaxCode);
        BuildTree(FBlDesc);
        int maxBlIndex;
        for (maxBlIndex = 18; maxBlIndex >= 3; --maxBlIndex)
            if (FBlTree[kBlOrder[maxBlIndex]].DL != 0) break;
        FOptLen += 3 * (static_cast<uint32_t>(maxBlIndex) + 1) + 5 + 5 + 4;
        return maxBlIndex;
    }

    void SendAllTrees(int LCodes, int DCodes, int BlCodes) {
        SendBits(static_cast<uint16_t>(LCodes - 257), 5);
        SendBits(static_cast<uint16_t>(DCodes - 1), 5);
        SendBits(static_cast<uint16_t>(BlCodes - 4), 4);
        for (int rank = 0; rank < BlCodes; ++rank) SendBits(FBlTree[kBlOrder[rank]].DL, 3);
        SendTree(FDynLTree.data(), LCodes - 1);
        SendTree(FDynDTree.data(), DCodes - 1);
    }

    // Replays the tally. A flag byte is read every 8 entries and shifted one bit per entry. For
    // example, a match of length 10 has lc 7, code 7 and symbol 264 with no extra bits. FDBuf
    // holds distance minus one, which matches the zero-based FBaseDist.
    void CompressBlock(const TCTData* LTree, const TCTData* DTree) {
        uint32_t lx = 0, dx = 0, fx = 0;
        uint8_t flag = 0;
        if (FLastLit != 0) {
            do {
                if ((lx & 7) == 0) flag = FFlagBuf[fx++];
                int lc = FLBuf[lx++];
                if ((flag & 1) == 0) {
                    SendCode(lc, LTree);
                } else {
                    int code = FLengthCode[lc];
                    SendCode(code + 257, LTree);
                    if (kExtraLBits[code] != 0)
                        SendBits(static_cast<uint16_t>(lc - FBaseLength[code]), kExtraLBits[code]);
                    uint32_t dist = FDBuf[dx++];
                    code = DCode(dist);
                    SendCode(code, DTree);
                    if (kExtraDBits[code] != 0)
                        SendBits(static_cast<uint16_t>(dist - FBaseDist[code]), kExtraDBits[code]);
                }
                flag >>= 1;
            } while (lx < FLastLit);
        }
        SendCode(kEndBlock, LTree);
    }

    // Literals 0 to 6 and 128 to 255 count as binary, 7 to 127 as text. The input is judged text
    // unless binary exceeds a quarter of text, e.g. 100 against 500 is text. Only the first block
    // decides.
    void SetFileType() {
        uint32_t binary = 0, text = 0;
        for (int n = 0; n < 7; ++n) binary += FDynLTree[n].FC;
        for (int n = 7; n < 128; ++n) text += FDynLTree[n].FC;
        for (int n = 128; n < 256; ++n) binary += FDynLTree[n].FC;
        FResult.FileTypeKnown = true;
        FResult.FileIsText = !(binary > text / 4);
    }

    // Closes the partial flag byte and builds all trees. Sizes are priced in bytes, with the 3
    // header bits rounded up. A stored block is chosen if its data plus 4 length bytes is no
    // larger and the bytes are still in the window. Otherwise fixed codes are chosen if they are
    // no larger than dynamic. Returns the running size in bytes.
    uint32_t FlushBlock(const uint8_t* Buf, uint32_t StoredLen, bool Last) {
        FFlagBuf[FLastFlags] = FFlags;
        if (!FResult.FileTypeKnown) SetFileType();
        BuildTree(FLDesc);
        BuildTree(FDDesc);
        int maxBlIndex = BuildBitLenTree();
        uint32_t optLenB = (FOptLen + 3 + 7) / 8;
        uint32_t staticLenB = (FStaticLen + 3 + 7) / 8;
        if (staticLenB <= optLenB) optLenB = staticLenB;
        if (StoredLen + 4 <= optLenB && Buf != nullptr) {
            SendBits(Last ? 1 : 0, 3);
            // A stored block pads to a byte after its 3 header bits, then adds the 4 length bytes
            // and the data.
            FCompressedLen = ((FCompressedLen + 3 + 7) & ~7u) + (StoredLen + 4) * 8;
            CopyBlock(Buf, StoredLen);
            ++FResult.BlockCounts[0];
        } else if (staticLenB == optLenB) {
            SendBits(static_cast<uint16_t>(2 + (Last ? 1 : 0)), 3);
            CompressBlock(FStaticLTree.data(), FStaticDTree.data());
            FCompressedLen += 3 + FStaticLen;
            ++FResult.BlockCounts[1];
        } else {
            SendBits(static_cast<uint16_t>(4 + (Last ? 1 : 0)), 3);
            SendAllTrees(FLDesc.MaxCode + 1, FDDesc.MaxCode + 1, maxBlIndex + 1);
            CompressBlock(FDynLTree.data(), FDynDTree.data());
            FCompressedLen += 3 + FOptLen;
            ++FResult.BlockCounts[2];
        }
        InitBlock();
        if (Last) {
            // Pads the final partial byte; the +7 rounds the bit count up to match.
            BitsDone();
            FCompressedLen += 7;
        }
        return FCompressedLen >> 3;
    }

    // ------------------------------------------------------------ bits
    void PutByte(uint8_t B) { FResult.Data.push_back(B); }

    // Packs bits from the low end into 16 bits. When a value does not fit, its low part completes
    // the buffer, two bytes go out, and the rest stays. For example, 14 bits held plus 5 more
    // writes 16 and keeps 3.
    void SendBits(uint16_t Value, int Length) {
        if (FBiValid > 16 - Length) {
            FBiBuf = static_cast<uint16_t>(FBiBuf | (Value << FBiValid));
            PutByte(static_cast<uint8_t>(FBiBuf));
            PutByte(static_cast<uint8_t>(FBiBuf >> 8));
            FBiBuf = static_cast<uint16_t>(Value >> (16 - FBiValid));
            FBiValid += Length - 16;
        } else {
            FBiBuf = static_cast<uint16_t>(FBiBuf | (Value << FBiValid));
            FBiValid += Length;
        }
    }

    void BitsDone() {
        if (FBiValid > 8) {
            PutByte(static_cast<uint8_t>(FBiBuf));
            PutByte(static_cast<uint8_t>(FBiBuf >> 8));
        } else if (FBiValid > 0) {
            PutByte(static_cast<uint8_t>(FBiBuf));
        }
        FBiBuf = 0;
        FBiValid = 0;
    }

    // Aligns to a byte, then writes LEN and its complement NLEN little-endian, then the raw bytes.
    void CopyBlock(const uint8_t* Buf, uint32_t Len) {
        BitsDone();
        PutByte(static_cast<uint8_t>(Len));
        PutByte(static_cast<uint8_t>(Len >> 8));
        PutByte(static_cast<uint8_t>(~Len));
        PutByte(static_cast<uint8_t>(~Len >> 8));
        FResult.Data.insert(FResult.Data.end(), Buf, Buf + Len);
    }

    TStream& FIn;
    int FLevel;
    TConfig FConfig{};
    uint16_t FFlagWord = 0;
    TReferenceDeflateResult FResult;
    uint32_t FCrc = 0xFFFFFFFF;
    bool FEof = false;

    std::vector<uint8_t> FWindow = std::vector<uint8_t>(kWindowBytes);
    std::vector<uint16_t> FHead = std::vector<uint16_t>(32768);
    std::vector<uint16_t> FPrev = std::vector<uint16_t>(32768);
    // Current position in the window.
    uint16_t FStrStart = 0;
    uint16_t FLookahead = 0;
    // Signed because sliding the window can move it below zero.
    int32_t FBlockStart = 0;
    uint16_t FMatchStart = 0;
    uint32_t FPrevLength = 0;
    uint16_t FInsH = 0;

    // FLBuf holds literals or length minus 3, FDBuf holds distance minus 1, and FFlagBuf holds one
    // bit per FLBuf entry.
    std::vector<uint8_t> FLBuf = std::vector<uint8_t>(kLitBufSize);
    std::vector<uint16_t> FDBuf = std::vector<uint16_t>(kLitBufSize);
    std::vector<uint8_t> FFlagBuf = std::vector<uint8_t>(kLitBufSize / 8);
    uint32_t FLastLit = 0, FLastDist = 0, FLastFlags = 0;
    uint8_t FFlags = 0, FFlagBit = 1;

    // Sizes are 2 * symbols + 1, leaving room for the internal nodes after the leaves.
    std::array<TCTData, 573> FDynLTree{};
    std::array<TCTData, 61> FDynDTree{};
    std::array<TCTData, 39> FBlTree{};
    std::array<TCTData, 288> FStaticLTree{};
    std::array<TCTData, 30> FStaticDTree{};
    TTreeDesc FLDesc{}, FDDesc{}, FBlDesc{};
    std::array<int, 29> FBaseLength{};
    std::array<int, 256> FLengthCode{};
    std::array<int, 30> FBaseDist{};
    std::array<int, 512> FDistCode{};
    std::array<uint16_t, 16> FBlCount{};
    // FHeap[1..FHeapLen] is the working heap. From FHeapMax upward are the nodes in reverse order
    // of removal, the root lowest.
    std::array<int, kHeapSize> FHeap{};
    std::array<uint8_t, kHeapSize> FDepth{};
    int FHeapLen = 0, FHeapMax = 0;
    uint32_t FOptLen = 0, FStaticLen = 0, FCompressedLen = 0;

    uint16_t FBiBuf = 0;
    int FBiValid = 0;
};

}  // namespace

// Each call uses a fresh encoder, so no window, tree or bit state carries over between calls.
TReferenceDeflateResult ReferenceDeflate(TStream& In, int Level) {
    auto ref = std::make_unique<TReference>(In, Level);
    return ref->Run();
}

}  // namespace kfxtest
