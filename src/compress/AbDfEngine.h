// The deflate engine behind AbDeflate: one object per call, holding the
// sliding window, the hash chains, the tally of the block being collected,
// the Huffman trees and the bit writer. It is split over three sources by
// concern: AbDfMatch.cpp (window, match search, lazy evaluation, tally),
// AbDfTrees.cpp (code construction and block output) and AbDeflate.cpp
// (input reader, output pieces, entry points).
//
// Format notes. The window is 64 KiB of input plus 258 bytes of slack; it
// slides by 32 KiB only when it is completely full, and positions are kept in
// 16 bits with 0 meaning "no string". Every byte beyond the valid input that a
// comparison may touch is part of the algorithm's definition (zeros before
// the first slide, stale input after it), which is why the window keeps its
// exact layout and fill policy rather than a ring buffer's.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compress/AbDeflate.h"
#include "compress/AbDfBits.h"

namespace kfx::deflate {

inline constexpr uint32_t kWindowHalf = 32768;
inline constexpr uint32_t kWindowBytes = 2 * kWindowHalf + 258;
inline constexpr uint32_t kMinMatch = 3;
inline constexpr uint32_t kMaxMatch = 258;
inline constexpr uint32_t kMinLookahead = kMaxMatch + kMinMatch + 1;
inline constexpr uint32_t kMaxDist = kWindowHalf - kMinLookahead;
// A 3-byte match farther back than this costs more than its literals.
inline constexpr uint32_t kTooFar = 4096;
inline constexpr uint32_t kHashSize = 32768;
inline constexpr uint32_t kHashMask = kHashSize - 1;
inline constexpr uint32_t kHashShift = 5;
// Chain links of the sequential window: one per window position, so that the
// walk indexes them without a mask. The definition's links are kept modulo
// 32 KiB, but a position's link could only be overwritten by the position
// 32 KiB later, and no search reaches that far back; so both give the same
// links for every position a search visits.
inline constexpr uint32_t kWindowLinks = 2 * kWindowHalf;
// A block ends when its tally holds this many entries.
inline constexpr uint32_t kLitBufSize = 32768;
inline constexpr uint32_t kLiteralCodes = 286;
inline constexpr uint32_t kDistanceCodes = 30;
inline constexpr uint32_t kBitLengthCodes = 19;
inline constexpr uint32_t kHeapSize = 2 * kLiteralCodes + 1;
inline constexpr uint32_t kEndBlock = 256;

// One row of the level table.
struct TConfig {
    uint32_t Good;   // previous match at least this long: search a quarter of the chain
    uint32_t Lazy;   // previous match at least this long: no search at the next position
    uint32_t Chain;  // chain entries one search may examine
    uint16_t Flag;
};
const TConfig& ConfigOfLevel(int Level);
// Whether a level keeps four chain links a position rather than one
// (AbDfSearch.h): from level 3 on, where walks are long enough to pay for it.
inline bool FourLinksPay(const TConfig& Config) { return Config.Chain >= 16; }

// A code: its bits reversed for LSB-first output, and its length.
struct TCode {
    uint16_t Bits;
    uint16_t Len;
};

// One dynamic tree under construction: frequencies in, lengths and codes out.
struct TTree {
    uint32_t Freq[kHeapSize];
    uint16_t Parent[kHeapSize];
    uint16_t Len[kHeapSize];
    uint16_t Code[kHeapSize];
};

struct TTreeDesc {
    TTree* Tree;
    const TCode* Static;  // the fixed code of the same alphabet, or none
    const uint8_t* ExtraBits;
    int ExtraBase;
    int Elems;
    int MaxLength;
    int MaxCode;  // largest symbol that occurred (set by the builder)
};

// The constant tables: length and distance codes, their bases and extra bits,
// and the fixed codes.
struct TStaticTables {
    uint8_t LengthCode[256];
    uint16_t BaseLength[29];
    uint8_t DistCode[512];
    uint16_t BaseDist[30];
    TCode StaticLTree[288];
    TCode StaticDTree[30];
};
const TStaticTables& StaticTables();
extern const uint8_t kExtraLBits[29];
extern const uint8_t kExtraDBits[30];
extern const uint8_t kExtraBLBits[19];
extern const uint8_t kBlOrder[19];

inline uint32_t DistCodeOf(const TStaticTables& T, uint32_t DistMinus1) {
    return DistMinus1 < 256 ? T.DistCode[DistMinus1] : T.DistCode[256 + (DistMinus1 >> 7)];
}

class TEngine {
public:
    TEngine(TStream& In, TStream& Out, const TDeflateOptions& Options);
    // Gives its buffers back to the thread's spare set.
    ~TEngine();
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    TDeflateResult Run();
    // The same bytes from chunks parsed on several threads.
    TDeflateResult RunParallel();

private:
    // ---- input (AbDeflate.cpp)
    uint32_t dReadBuf(uint8_t* Buffer, uint32_t Count);

    // ---- match finder (AbDfMatch.cpp)
    void LongestMatchInit();
    void FillWindow();
    uint64_t Deflate();
    template <typename TChain>
    uint64_t DeflateWith(typename TChain::TLink* Prev);
    bool EarlyBlockEnd(uint32_t InLength) const;
    class TTally;  // the lazy loop's sink

    // ---- parallel encoding (AbDfParallel.cpp)
    class TSplicer;

    // ---- trees and blocks (AbDfTrees.cpp)
    void CodeTreeInit();
    void InitBlock();
    uint64_t FlushBlock(const uint8_t* Buffer, uint32_t StoredLength, bool Last);
    void SetFileType();
    void BuildHufTree(TTreeDesc& Desc);
    void pqDownHeap(const TTree& Tree, int K);
    void GenerateBitLengths(TTreeDesc& Desc);
    void dGenerateCodes(TTree& Tree, int LastSymbol);
    void ScanTree(TTree& Tree, int LastSymbol);
    void dSendTree(const TTree& Tree, int LastSymbol);
    int BuildBitLenTree();
    void dSendAllTrees(int LiteralCount, int DistanceCount, int LengthCodeCount);
    template <typename TLitCodes, typename TDistCodes>
    void dCompressBlock(const TLitCodes& Lit, const TDistCodes& Dist);
    void dCopyBlock(const uint8_t* Buffer, uint32_t Length);

    TStream& FIn;
    const TDeflateOptions& FOptions;
    const int FLevel;  // 1 to 9
    const TConfig& FConfig;
    const TStaticTables& FTables;
    TDeflateResult FResult;
    uint32_t FCrc = 0xFFFFFFFF;
    bool FEndOfInput = false;

    // Window and chains, zero-filled per call.
    std::unique_ptr<uint8_t[]> FWindow;
    std::unique_ptr<uint16_t[]> FHead;
    // The chain links (AbDfSearch.h): one a position, or four from level 3 on.
    const bool FFourLinks;
    std::unique_ptr<uint16_t[]> FPrev;
    std::unique_ptr<uint64_t[]> FLinks;
    uint32_t FStrStart = 0;
    uint32_t FLookahead = 0;
    int32_t FBlockStart = 0;
    uint32_t FMatchStart = 0;
    uint32_t FInsH = 0;

    // Tally: one entry per literal (the byte) or match (distance << 8 | length - 3).
    std::unique_ptr<uint32_t[]> FSymbols;
    uint32_t FLastLit = 0;
    uint32_t FLastDist = 0;

    // Trees.
    std::unique_ptr<TTree> FLTree, FDTree, FBlTree;
    TTreeDesc FLDesc{}, FDDesc{}, FBlDesc{};
    uint16_t FBlCount[16] = {};
    int FHeap[kHeapSize] = {};
    uint8_t FDepth[kHeapSize] = {};
    int FHeapLen = 0;
    int FHeapMax = 0;
    uint32_t FOptLen = 0;
    uint32_t FStaticLen = 0;
    // In bits; 64-bit so that entries with more than 512 MiB of output keep an exact size.
    uint64_t FCompressedLen = 0;

    TBitWriter FBits;
};

}  // namespace kfx::deflate
