// Entry points of the deflate encoder, its input reader (CRC, progress, end
// of input) and the output side of the bit writer (cipher, stream errors).
#include "compress/AbDeflate.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "compress/AbDfEngine.h"
#include "errors/AbExcept.h"
#include "util/AbUtils.h"

namespace kfx::deflate {

void TBitWriter::WriteOut(const uint8_t* P, uint32_t N) {
    if (N == 0) return;
    // The stream's own failure stays nested: it holds the system's reason.
    const int32_t written =
        AbWriteEntryOutput([&] { return FOut.Write(P, static_cast<int32_t>(N)); });
    // A short write would leave a hole in the entry that its recorded size hides.
    if (written != static_cast<int32_t>(N)) throw EAbZipStreamFull();
}

void TBitWriter::FlushOutbuf() {
    uint8_t* begin = FBuffer.get();
    const auto n = static_cast<uint32_t>(Cursor.Out - begin);
    if (n != 0 && FCipher) FCipher(begin, static_cast<int32_t>(n));
    WriteOut(begin, n);
    Cursor.Out = begin;
}

void TBitWriter::WriteDirect(const uint8_t* P, uint32_t N) {
    if (!FCipher) {
        WriteOut(P, N);
        return;
    }
    // The window keeps the plain bytes: later matches may refer to them.
    std::vector<uint8_t> copy(P, P + N);
    if (N != 0) FCipher(copy.data(), static_cast<int32_t>(N));
    WriteOut(copy.data(), N);
}

namespace {

// An engine lives for one entry, and its buffers come to most of a
// megabyte: packing many small files would map and fault in fresh memory for
// each one. The buffers of the last engine stay with the thread instead and
// are cleared as new ones would be.
struct TEngineMemory {
    std::unique_ptr<uint8_t[]> Window;
    std::unique_ptr<uint16_t[]> Head, Prev;
    std::unique_ptr<uint64_t[]> Links;
    std::unique_ptr<uint32_t[]> Symbols;
    std::unique_ptr<TTree> LTree, DTree, BlTree;
};
thread_local std::unique_ptr<TEngineMemory> tSpareMemory;

template <typename T>
std::unique_ptr<T[]> Cleared(std::unique_ptr<T[]> Spare, size_t Count) {
    if (!Spare) return std::make_unique<T[]>(Count);
    std::fill_n(Spare.get(), Count, T{});
    return Spare;
}

std::unique_ptr<TTree> Cleared(std::unique_ptr<TTree> Spare) {
    if (!Spare) return std::make_unique<TTree>();
    *Spare = TTree{};
    return Spare;
}

TEngineMemory TakeSpareMemory() {
    TEngineMemory m;
    if (tSpareMemory) {
        m = std::move(*tSpareMemory);
        tSpareMemory.reset();
    }
    return m;
}

}  // namespace

TEngine::TEngine(TStream& In, TStream& Out, const TDeflateOptions& Options)
    : FIn(In),
      FOptions(Options),
      FLevel(Options.Level < 1 || Options.Level > 9 ? 5 : Options.Level),
      FConfig(ConfigOfLevel(FLevel)),
      FTables(StaticTables()),
      FFourLinks(FourLinksPay(FConfig)),
      FBits(Out, Options.Cipher) {
    TEngineMemory m = TakeSpareMemory();
    FWindow = Cleared(std::move(m.Window), kWindowBytes);
    // The hash heads are cleared by LongestMatchInit; chain links are always
    // written before a walk follows them, and block symbols before they are
    // read.
    FHead = m.Head ? std::move(m.Head) : std::make_unique<uint16_t[]>(kHashSize);
    // Only the layout the level uses is made; the other stays with the
    // thread for the next engine.
    FPrev = std::move(m.Prev);
    FLinks = std::move(m.Links);
    if (FFourLinks && !FLinks) FLinks = std::make_unique<uint64_t[]>(kWindowLinks);
    if (!FFourLinks && !FPrev) FPrev = std::make_unique<uint16_t[]>(kWindowLinks);
    FSymbols = m.Symbols ? std::move(m.Symbols) : std::make_unique<uint32_t[]>(kLitBufSize);
    FLTree = Cleared(std::move(m.LTree));
    FDTree = Cleared(std::move(m.DTree));
    FBlTree = Cleared(std::move(m.BlTree));
}

TEngine::~TEngine() {
    if (tSpareMemory) return;
    tSpareMemory = std::make_unique<TEngineMemory>(TEngineMemory{
        std::move(FWindow), std::move(FHead), std::move(FPrev), std::move(FLinks),
        std::move(FSymbols), std::move(FLTree), std::move(FDTree), std::move(FBlTree)});
}

TDeflateResult TEngine::Run() {
    CodeTreeInit();
    LongestMatchInit();
    FResult.CompressedSize = static_cast<int64_t>(Deflate());
    FResult.CRC = ~FCrc;
    return FResult;
}

uint32_t TEngine::dReadBuf(uint8_t* Buffer, uint32_t Count) {
    int32_t n = FIn.Read(Buffer, static_cast<int32_t>(Count));
    if (n < 0) n = 0;
    FResult.BytesRead += n;
    if (FOptions.OnProgress &&
        (FResult.BytesRead % 1024 == 0 || FResult.BytesRead == FOptions.Total)) {
        bool abort = false;
        FOptions.OnProgress(AbPercentage(FResult.BytesRead, FOptions.Total), abort);
        if (abort) throw EAbUserAbort();
    }
    FEndOfInput = n == 0;
    if (n > 0) AbUpdateCRC(FCrc, Buffer, static_cast<uint32_t>(n));
    return static_cast<uint32_t>(n);
}

}  // namespace kfx::deflate

int DeflationLevel(TAbZipDeflationOption Option) {
    switch (Option) {
        case doMaximum:
            return 9;
        case doFast:
            return 3;
        case doSuperFast:
            return 1;
        default:
            return 5;
    }
}

TDeflateResult AbDeflate(TStream& In, TStream& Out, const TDeflateOptions& Options) {
    kfx::deflate::TEngine engine(In, Out, Options);
    const TDeflateParallel& p = Options.Parallel;
    if (p.Threads > 1 && Options.Total > 0 &&
        static_cast<uint64_t>(Options.Total) >=
            uint64_t{kDeflateParallelMinChunks} * std::max<uint32_t>(p.ChunkSize, 1))
        return engine.RunParallel();
    return engine.Run();
}

void DeflateStream(TStream& UncompressedStream, TStream& CompressedStream) {
    TDeflateOptions options;
    options.Level = DeflationLevel(doNormal);
    AbDeflate(UncompressedStream, CompressedStream, options);
}
