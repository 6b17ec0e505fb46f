// The shared body of the archive fuzz targets (loading, extraction): the input
// is an archive, opened once from a memory stream holding all of it and once
// from a stream that hands out 1 to 31 bytes per read. Whatever a target
// makes of an archive must not depend on how its bytes arrive.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/Classes.h"
#include "support/ChunkedStream.h"

namespace kfxfuzz {

// Run(Stream) returns what the target made of the archive on Stream; the two
// passes must agree.
template <typename TRun>
void CheckAcrossReadSizes(const uint8_t* Data, size_t Size, const TRun& Run) {
    TMemoryStream whole;
    whole.WriteBuffer(Data, static_cast<int32_t>(Size));
    const auto expected = Run(static_cast<TStream&>(whole));
    const auto chunk = static_cast<int32_t>(Size % 31 + 1);
    kfxtest::TChunkedStream chunked(Data, Size, chunk);
    if (Run(static_cast<TStream&>(chunked)) != expected) std::abort();
}

}  // namespace kfxfuzz
