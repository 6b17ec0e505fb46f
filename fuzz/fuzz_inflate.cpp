// Fuzz target for inflate. The first input byte steers the run, the rest is
// the deflate stream. Beyond "no crash, no hang, nothing outside a buffer"
// it checks that the outcome does not depend on how the input arrives:
// decoding from one large read, from reads of 1 to 32 bytes and from a
// memory stream (whose bytes the decoder reads in place) must give the same
// bytes, the same error and, in memory, the same input position. When the stream decodes, a smaller
// output limit must fail with exactly the allowed prefix written.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decompress/AbInflate.h"
#include "errors/AbExcept.h"
#include "support/ChunkedStream.h"

namespace {

// Keeps decompression bombs fast: more output than this fails like any limit.
constexpr int64_t kOutputCap = 8 << 20;

enum class Outcome { Ok, InflateBlock, ReadError, SizeMismatch };

// Chunk 0: from a memory stream instead of a chunked one.
Outcome Run(const uint8_t* Data, size_t Size, int32_t Chunk, const TInflateOptions& Options,
            std::vector<uint8_t>& Output, int64_t* Position = nullptr) {
    kfxtest::TChunkedStream chunked(Data, Size, Chunk);
    TMemoryStream memory;
    if (Chunk == 0 && Size > 0) memory.WriteBuffer(Data, static_cast<int32_t>(Size));
    memory.Seek(0, soFromBeginning);
    TStream& in = Chunk == 0 ? static_cast<TStream&>(memory) : chunked;
    Output.clear();
    TInflater inflater(
        in, [&](const uint8_t* P, uint32_t N) { Output.insert(Output.end(), P, P + N); }, Options);
    Outcome outcome;
    try {
        inflater.uzInflateFile();
        outcome = Outcome::Ok;
    } catch (const EAbZipInflateBlock&) {
        outcome = Outcome::InflateBlock;
    } catch (const EAbReadError&) {
        outcome = Outcome::ReadError;
    } catch (const EAbZipSizeMismatch&) {
        outcome = Outcome::SizeMismatch;
    }
    if (Position != nullptr) *Position = in.GetPosition();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0 || Size > (1u << 20)) return 0;
    const uint8_t control = Data[0];
    ++Data;
    --Size;

    TInflateOptions options;
    options.OutputLimit = kOutputCap;
    if (control & 0x80) options.InputSize = static_cast<int64_t>(Size) + (control & 0x40 ? 3 : 0);

    std::vector<uint8_t> whole, pieces, inMemory;
    int64_t wholeAt = 0, inMemoryAt = 0;
    const Outcome a = Run(Data, Size, INT32_MAX, options, whole, &wholeAt);
    const Outcome b = Run(Data, Size, 1 + (control & 31), options, pieces);
    if (a != b || whole != pieces) std::abort();
    const Outcome m = Run(Data, Size, 0, options, inMemory, &inMemoryAt);
    if (a != m || whole != inMemory || wholeAt != inMemoryAt) std::abort();

    if (a == Outcome::Ok && !whole.empty()) {
        TInflateOptions limited = options;
        limited.OutputLimit = (control * 7919u) % whole.size();
        std::vector<uint8_t> cut;
        if (Run(Data, Size, INT32_MAX, limited, cut) != Outcome::SizeMismatch) std::abort();
        if (cut.size() != static_cast<size_t>(limited.OutputLimit) ||
            !std::equal(cut.begin(), cut.end(), whole.begin()))
            std::abort();
    }
    return 0;
}
