// The shared body of the legacy decoders' fuzz targets. The first input byte
// steers the run: bits 0 to 3 the read size of the second pass, bits 4 and 5
// the decoder's parameters, bit 7 a declared input size (bit 6: three bytes
// more than there are). The rest is the compressed stream. Beyond "no crash,
// no hang, nothing outside a buffer" it checks that the outcome does not
// depend on how the input arrives, and that a smaller declared output size
// cuts the output exactly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "decompress/AbUnLegacy.h"
#include "errors/AbExcept.h"
#include "support/ChunkedStream.h"

namespace kfxfuzz {

// Keeps expanding inputs fast: more output than this fails like any limit.
constexpr int64_t kOutputCap = 8 << 20;

enum class Outcome { Ok, BadData, ReadError, SizeMismatch };

// Decode(Input, Sink, Options, Control) runs one decoder.
template <typename TDecode>
Outcome Run(const TDecode& Decode, const uint8_t* Data, size_t Size, int32_t Chunk,
            const TLegacyOptions& Options, uint8_t Control, std::vector<uint8_t>& Output) {
    kfxtest::TChunkedStream in(Data, Size, Chunk);
    Output.clear();
    const TLegacySink sink = [&](const uint8_t* P, uint32_t N) {
        Output.insert(Output.end(), P, P + N);
    };
    try {
        Decode(in, sink, Options, Control);
        return Outcome::Ok;
    } catch (const EAbZipBadCRC&) {
        return Outcome::BadData;
    } catch (const EAbReadError&) {
        return Outcome::ReadError;
    } catch (const EAbZipSizeMismatch&) {
        return Outcome::SizeMismatch;
    }
}

// StopsAtSize: the decoder ends quietly at the declared size (unreduce,
// unimplode) instead of failing past it (unshrink).
template <typename TDecode>
int FuzzOne(const TDecode& Decode, bool StopsAtSize, const uint8_t* Data, size_t Size) {
    if (Size == 0 || Size > (1u << 20)) return 0;
    const uint8_t control = Data[0];
    ++Data;
    --Size;

    TLegacyOptions options;
    options.OutputSize = kOutputCap;
    if (control & 0x80) options.InputSize = static_cast<int64_t>(Size) + (control & 0x40 ? 3 : 0);

    std::vector<uint8_t> whole, pieces;
    const Outcome a = Run(Decode, Data, Size, INT32_MAX, options, control, whole);
    const Outcome b = Run(Decode, Data, Size, 1 + (control & 15), options, control, pieces);
    if (a != b || whole != pieces) std::abort();

    if (a == Outcome::Ok && !whole.empty()) {
        TLegacyOptions limited = options;
        limited.OutputSize = (control * 7919u) % whole.size();
        std::vector<uint8_t> cut;
        const Outcome c = Run(Decode, Data, Size, INT32_MAX, limited, control, cut);
        if (c != Outcome::SizeMismatch && !(StopsAtSize && c == Outcome::Ok)) std::abort();
        if (cut.size() != static_cast<size_t>(limited.OutputSize) ||
            !std::equal(cut.begin(), cut.end(), whole.begin()))
            std::abort();
    }
    return 0;
}

}  // namespace kfxfuzz
