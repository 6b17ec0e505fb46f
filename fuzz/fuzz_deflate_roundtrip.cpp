// Encoder round trip: whatever the input, the deflate output at any level
// inflates back (through zlib) to exactly the input, its size is the size the
// encoder reports, it is byte for byte the step-by-step reference encoder's
// (tests/compress/DeflateReference.h), and it depends neither on how the
// input was read nor on whether it was encoded in parallel chunks.
//
// The first byte steers the run: its low nibble picks the level (1 to 9, and
// 0 or 10 to 15 as out-of-range levels that act as 5), its high nibble the
// read size of the second pass and the overlap and thread count of the
// parallel pass (small chunks, so that inputs of a few kilobytes have
// several); the remaining bytes are the input.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress/AbDeflate.h"
#include "compress/DeflateReference.h"
#include "support/ChunkedStream.h"

namespace {

std::vector<uint8_t> Deflate(const uint8_t* Data, size_t Size, int Level, int32_t Piece,
                             TDeflateParallel Parallel = {}) {
    kfxtest::TChunkedStream in(Data, Size, Piece);
    TMemoryStream out;
    TDeflateOptions options;
    options.Level = Level;
    options.Total = static_cast<int32_t>(Size);
    options.Parallel = Parallel;
    TDeflateResult r = AbDeflate(in, out, options);
    if (r.CompressedSize != out.GetSize() || r.BytesRead != static_cast<int64_t>(Size))
        std::abort();
    return std::vector<uint8_t>(out.Memory(), out.Memory() + out.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0 || Size > (1u << 20)) return 0;
    const int level = Data[0] & 0x0F;
    const int32_t piece = 1 + (Data[0] >> 4) * 331;
    const uint8_t* input = Data + 1;
    const size_t n = Size - 1;

    std::vector<uint8_t> whole = Deflate(input, n, level, INT32_MAX);
    {
        kfxtest::TChunkedStream in(input, n, INT32_MAX);
        if (kfxtest::ReferenceDeflate(in, level).Data != whole) std::abort();
    }
    if (Deflate(input, n, level, piece) != whole) std::abort();
    const TDeflateParallel parallel{2 + (Data[0] >> 4) % 3, 1024, 16u + (Data[0] >> 4) * 150u};
    if (Deflate(input, n, level, piece, parallel) != whole) std::abort();

    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    std::vector<uint8_t> back(n + 1);
    z.next_in = whole.data();
    z.avail_in = static_cast<uInt>(whole.size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    const int rc = inflate(&z, Z_FINISH);
    const size_t produced = z.total_out;
    const uInt left = z.avail_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || left != 0 || produced != n ||
        (n != 0 && std::memcmp(back.data(), input, n) != 0))
        std::abort();
    return 0;
}
