// The parallel encoder for one input: chunks of the input are parsed on
// the worker pool's threads, each from a fresh parse state, and the calling thread
// splices the parses where the sequential parse provably joins them, then
// decides the blocks in order and codes and writes them. The output is the
// sequential encoder's, byte for byte, for any chunk size and thread count.
//
// Format notes. What the sequential parse does at a position depends on the
// bytes, on the hash chains, and on three values of the lazy evaluation: the
// pending flag, the match length found one position back and its start. The
// chains: the sequential parse inserts every position, and a search never
// looks more than 32,506 bytes back, so a parse that inserts the 32 KiB before
// its first position (the warm-up) sees exactly the candidates the sequential
// one sees. The window: it only ever drops positions that are out of reach,
// so it is invisible to the parse except past the end of the input, where
// the search compares against whatever the window still holds there; that is
// fixed by the input's size and rebuilt here (StaleByte). So when the parse of
// chunk k - 1, run on past its end, stands at a position with the same three
// values as the speculative parse of chunk k, everything after is the same,
// and the two are joined there. When they do not meet within the overlap, the
// sequential parse is continued on the calling thread until it ends a match
// at a position where the speculative parse ended one too (the same state
// again), or through the whole chunk.
//
// Block ends depend on the symbols, the positions and, for the choice of a
// stored block, on whether the block's start is still in the window; the
// window's slides are replayed from the positions where the sequential loop
// would refill it (Replay). The calling thread codes the blocks while the
// process's worker pool parses the next chunks.
#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <utility>

#include "compress/AbDfChunkParse.h"
#include "util/WorkerPool.h"

namespace kfx::deflate {

// The calling thread's side of a parallel run: the input, the order of the
// chunks, the splices, and the block decisions.
class TEngine::TSplicer {
public:
    explicit TSplicer(TEngine& Engine)
        : E(Engine),
          FChunk(std::max(Engine.FOptions.Parallel.ChunkSize, kMinChunk)),
          FOverlap(Engine.FOptions.Parallel.Overlap),
          FAhead(2 * static_cast<size_t>(std::max(1, Engine.FOptions.Parallel.Threads))) {}

    uint64_t Run();

private:
    struct TPiece {
        uint64_t From;
        std::vector<uint8_t> Bytes;
    };
    struct TInFlight {
        std::unique_ptr<TParse> Job;
        std::future<void> Done;
    };

    // ---- input
    void ReadTo(uint64_t Pos);
    uint8_t StaleByte(uint64_t Pos) const;
    void Gather(uint64_t From, uint64_t To, std::vector<uint8_t>& Out);
    void DropBelow(uint64_t Pos);

    // ---- parses
    std::unique_ptr<TParse> NewParse(uint64_t Start, TParseState State, uint64_t Stop);
    void Retire(std::unique_ptr<TParse> Job) { FSpare.push_back(std::move(Job)); }
    bool ChunkExists(uint64_t K);
    void SubmitAhead();

    // ---- blocks
    void Fill();
    void Boundary(uint64_t Q) {
        while (!FWindowEof && FValidEnd < Q + kMinLookahead) Fill();
    }
    void Feed(const uint32_t* Symbols, size_t Count);
    uint64_t Flush(uint64_t BlockEnd, bool Last);

    TEngine& E;
    const uint64_t FChunk;
    const uint64_t FOverlap;

    std::deque<TPiece> FPieces;
    std::vector<std::vector<uint8_t>> FSparePieces;
    uint64_t FReadEnd = 0;
    bool FEof = false;

    // Where the sequential window would stand: its base, the end of what it
    // has read, whether it has seen the end of the input.
    uint64_t FBase = 0;
    uint64_t FValidEnd = 0;
    bool FWindowEof = false;
    uint64_t FPos = 0;  // position of the next symbol fed
    uint64_t FBlockStart = 0;
    std::vector<uint8_t> FStored;

    uint64_t FNextChunk = 0;
    std::deque<TInFlight> FInFlight;
    std::vector<std::unique_ptr<TParse>> FSpare;
    const size_t FAhead;
    // The calling thread counts against the thread budget while it splices
    // (and runs queued parses while it waits for one); the parses go before
    // what they refer to.
    kfx::pool::TWorkerPool::TSeat FSeat{kfx::pool::Pool()};
    kfx::pool::TTaskGroup FTasks{kfx::pool::Pool()};
};

void TEngine::TSplicer::ReadTo(uint64_t Pos) {
    while (!FEof && FReadEnd < Pos) {
        TPiece piece{FReadEnd, {}};
        if (!FSparePieces.empty()) {
            piece.Bytes = std::move(FSparePieces.back());
            FSparePieces.pop_back();
        }
        piece.Bytes.resize(FChunk);
        size_t filled = 0;
        while (filled < FChunk) {
            const uint32_t n =
                E.dReadBuf(piece.Bytes.data() + filled, static_cast<uint32_t>(FChunk - filled));
            if (n == 0) {
                FEof = true;
                break;
            }
            filled += n;
        }
        piece.Bytes.resize(filled);
        FReadEnd += filled;
        if (filled != 0) FPieces.push_back(std::move(piece));
    }
}

// What the sequential window holds at Pos, at or past the end of the input,
// once the input has ended: it has slid (N / 32K - 1) times, and its bytes past
// the input are those of the half before, except in the slack, which stays 0.
uint8_t TEngine::TSplicer::StaleByte(uint64_t Pos) const {
    const uint64_t n = FReadEnd;
    const uint64_t base = n / kWindowHalf >= 1 ? (n / kWindowHalf - 1) * kWindowHalf : 0;
    if (base == 0 || Pos - base >= 2 * kWindowHalf) return 0;
    const uint64_t from = Pos - kWindowHalf;
    for (const TPiece& piece : FPieces)
        if (from >= piece.From && from < piece.From + piece.Bytes.size())
            return piece.Bytes[from - piece.From];
    return 0;  // not reached: the pieces reach back a window
}

void TEngine::TSplicer::Gather(uint64_t From, uint64_t To, std::vector<uint8_t>& Out) {
    ReadTo(To);
    Out.resize(To - From);
    uint8_t* const out = Out.data();
    for (const TPiece& piece : FPieces) {
        const uint64_t a = std::max(From, piece.From);
        const uint64_t b = std::min(To, piece.From + piece.Bytes.size());
        if (a < b) std::copy_n(piece.Bytes.data() + (a - piece.From), b - a, out + (a - From));
    }
    for (uint64_t pos = std::max(From, FReadEnd); pos < To; ++pos) out[pos - From] = StaleByte(pos);
}

void TEngine::TSplicer::DropBelow(uint64_t Pos) {
    while (!FPieces.empty() && FPieces.front().From + FPieces.front().Bytes.size() <= Pos &&
           FPieces.size() > 1) {
        FSparePieces.push_back(std::move(FPieces.front().Bytes));
        FPieces.pop_front();
    }
}

std::unique_ptr<TParse> TEngine::TSplicer::NewParse(uint64_t Start, TParseState State,
                                                    uint64_t Stop) {
    std::unique_ptr<TParse> job;
    if (FSpare.empty()) {
        job = std::make_unique<TParse>();
    } else {
        job = std::move(FSpare.back());
        FSpare.pop_back();
        job->Reset();
    }
    job->Origin = Start > kWarmUp ? Start - kWarmUp : 0;
    job->Start = Start;
    job->Stop = Stop;
    job->State = State;
    Gather(job->Origin, Stop + kReadPast, job->Bytes);
    if (FEof) job->End = FReadEnd;
    return job;
}

bool TEngine::TSplicer::ChunkExists(uint64_t K) {
    ReadTo(K * FChunk + 1);
    return K * FChunk < FReadEnd;
}

void TEngine::TSplicer::SubmitAhead() {
    while (FInFlight.size() < FAhead && ChunkExists(FNextChunk)) {
        const uint64_t start = FNextChunk * FChunk;
        const uint64_t next = start + FChunk;
        auto job = NewParse(start, {}, next + FOverlap);
        job->InFrom = start;
        job->InTo = start + FOverlap;
        job->OutFrom = next;
        job->OutTo = next + FOverlap;
        // The job stays with the splicer; its tasks end before it goes.
        std::future<void> done =
            FTasks.Submit([parse = job.get(), &config = E.FConfig] { Parse(*parse, config); });
        FInFlight.push_back({std::move(job), std::move(done)});
        ++FNextChunk;
    }
}

// How many of a parse's symbols lie before Pos, where it began a step with
// nothing pending.
static size_t SymbolsBefore(const TParse& J, uint64_t Pos) {
    uint64_t at = J.Start;
    size_t i = 0;
    while (at < Pos) {
        const uint32_t s = J.Symbols[i++];
        at += s < 256 ? 1 : (s & 0xFF) + kMinMatch;
    }
    return i;
}

// One step of the sequential window fill: slide when full, then read what fits.
void TEngine::TSplicer::Fill() {
    uint64_t more = FBase + 2 * kWindowHalf - FValidEnd;
    if (more == 2 * kWindowHalf - 1) {
        more -= 1;
    } else if (more <= 1) {
        FBase += kWindowHalf;
        more += kWindowHalf;
    }
    ReadTo(FValidEnd + more);
    const uint64_t got = std::min(more, FReadEnd - FValidEnd);
    FValidEnd += got;
    FWindowEof = got == 0;
}

uint64_t TEngine::TSplicer::Flush(uint64_t BlockEnd, bool Last) {
    const uint8_t* buf = nullptr;
    if (FBlockStart >= FBase) {
        // One byte more, so that even an empty block has a buffer to point at.
        Gather(FBlockStart, BlockEnd + 1, FStored);
        buf = FStored.data();
    }
    const uint64_t size = E.FlushBlock(buf, static_cast<uint32_t>(BlockEnd - FBlockStart), Last);
    FBlockStart = BlockEnd;
    return size;
}

// The sequential tally and block ends over spliced symbols, in runs of
// symbols between the counts at which the tally asks whether the block ends.
// The window matters only to a block's end (whether its start is still in
// the window), and the fills the sequential loop makes up to a position do
// not depend on where it stopped on the way: so it is brought up only there,
// to where the step that recorded the block's last symbol refilled it (one
// past the symbol's start).
void TEngine::TSplicer::Feed(const uint32_t* Symbols, size_t Count) {
    uint32_t* const litFreq = E.FLTree->Freq;
    uint32_t* const distFreq = E.FDTree->Freq;
    uint32_t* const tally = E.FSymbols.get();
    const TStaticTables& tables = E.FTables;
    const bool earlyEnd = E.FLevel > 2;
    // The loop's state in locals, which the stores into the tally and the
    // frequencies could otherwise alias; the members are brought up to date
    // around the calls that read or move them.
    uint64_t pos = FPos;
    uint32_t lastLit = E.FLastLit;
    uint32_t lastDist = E.FLastDist;
    const uint32_t* next = Symbols;
    const uint32_t* const end = Symbols + Count;
    while (next != end) {
        // The count at which the tally asks next.
        const uint32_t ask =
            earlyEnd ? std::min((lastLit | 0xFFF) + 1, kLitBufSize - 1) : kLitBufSize - 1;
        const uint32_t* const stop = next + std::min<size_t>(end - next, ask - lastLit);
        uint64_t x = pos;
        uint32_t s = 0;
        for (; next != stop; ++next) {
            s = *next;
            x = pos;
            tally[lastLit++] = s;
            if (s < 256) {
                ++litFreq[s];
                pos = x + 1;
            } else {
                const uint32_t lc = s & 0xFF;
                ++litFreq[tables.LengthCode[lc] + 257];
                ++distFreq[DistCodeOf(tables, (s >> 8) - 1)];
                ++lastDist;
                pos = x + lc + kMinMatch;
            }
        }
        if (lastLit != ask) break;
        // The byte still pending when the input ends is recorded after the
        // loop, without asking whether the block ends.
        if (s < 256 && FEof && pos == FReadEnd) continue;
        bool flush = lastLit == kLitBufSize - 1;
        if (!flush) {
            E.FLastLit = lastLit;
            E.FLastDist = lastDist;
            flush = E.EarlyBlockEnd(static_cast<uint32_t>(x + 1 - FBlockStart));
        }
        if (flush) {
            E.FLastLit = lastLit;
            E.FLastDist = lastDist;
            FPos = pos;
            Boundary(x + 1);
            Flush(pos, false);
            lastLit = E.FLastLit;
            lastDist = E.FLastDist;
        }
    }
    E.FLastLit = lastLit;
    E.FLastDist = lastDist;
    FPos = pos;
}

uint64_t TEngine::TSplicer::Run() {
    ReadTo(kWindowHalf);
    FValidEnd = std::min<uint64_t>(kWindowHalf, FReadEnd);
    FWindowEof = FValidEnd == 0;
    Boundary(0);

    SubmitAhead();
    // An input that turned out empty: nothing to parse, one empty block.
    if (FInFlight.empty()) return Flush(0, true);
    TInFlight first = std::move(FInFlight.front());
    FInFlight.pop_front();
    kfx::pool::Pool().Wait(first.Done);
    std::unique_ptr<TParse> r = std::move(first.Job);
    size_t rFrom = 0;  // r's symbols before this are fed
    uint64_t tp = 0;   // r is the sequential parse from here on

    for (uint64_t k = 1; !(FEof && r->Pos == FReadEnd); ++k) {
        SubmitAhead();
        TInFlight next = std::move(FInFlight.front());
        FInFlight.pop_front();
        kfx::pool::Pool().Wait(next.Done);
        const TParse& sp = *next.Job;
        // The first step both parses take in the same state.
        const TSyncPoint *joinR = nullptr, *joinSp = nullptr;
        auto a = r->Out.begin();
        auto b = sp.In.begin();
        while (a != r->Out.end() && b != sp.In.end()) {
            if (a->Pos < b->Pos) {
                ++a;
            } else if (b->Pos < a->Pos) {
                ++b;
            } else {
                if (a->Pos >= tp && a->State.SameFuture(b->State)) {
                    joinR = &*a;
                    joinSp = &*b;
                    break;
                }
                ++a;
                ++b;
            }
        }
        if (joinR != nullptr) {
            Feed(r->Symbols.data() + rFrom, joinR->Symbol - rFrom);
            rFrom = joinSp->Symbol;
            tp = joinR->Pos;
            Retire(std::exchange(r, std::move(next.Job)));
        } else {
            // No meeting point within the overlap: the sequential parse goes on
            // here, into chunk k, until it ends a match where the speculative
            // parse ended one too, or through the whole chunk.
            Feed(r->Symbols.data() + rFrom, r->Symbols.size() - rFrom);
            const uint64_t stop = (k + 1) * FChunk + FOverlap;
            auto redo = NewParse(r->Pos, r->State, stop);
            redo->OutFrom = (k + 1) * FChunk;
            redo->OutTo = redo->OutFrom + FOverlap;
            redo->Join = next.Job.get();
            Parse(*redo, E.FConfig);
            if (redo->Joined) {
                Feed(redo->Symbols.data(), redo->Symbols.size());
                tp = redo->Pos;
                rFrom = SymbolsBefore(*next.Job, tp);
                Retire(std::exchange(r, std::move(next.Job)));
                Retire(std::move(redo));
            } else {
                rFrom = 0;
                tp = redo->Start;
                Retire(std::exchange(r, std::move(redo)));
                Retire(std::move(next.Job));
            }
        }
        // Kept: what a stored block, a parse's warm-up or the bytes past the
        // end may still need.
        const uint64_t keep = std::min({std::max(FBlockStart, FBase), tp, FNextChunk * FChunk});
        DropBelow(keep > kWarmUp + kWindowHalf ? keep - kWarmUp - kWindowHalf : 0);
    }
    Feed(r->Symbols.data() + rFrom, r->Symbols.size() - rFrom);
    Boundary(FPos);
    return Flush(FPos, true);
}

TDeflateResult TEngine::RunParallel() {
    CodeTreeInit();
    FResult.LevelFlags = static_cast<uint16_t>(FResult.LevelFlags | FConfig.Flag);
    TSplicer splicer(*this);
    FResult.CompressedSize = static_cast<int64_t>(splicer.Run());
    FResult.CRC = ~FCrc;
    return FResult;
}

}  // namespace kfx::deflate

int DeflateThreadCount() { return kfx::pool::ThreadBudget(); }
