// A read-only stream that hands out its bytes in pieces of at most Chunk
// bytes per Read, so that a test or a fuzz target can check that an outcome
// does not depend on how the input arrives. Header-only: the fuzz targets use
// it without the GoogleTest support library.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/Classes.h"

namespace kfxtest {

class TChunkedStream : public TStream {
public:
    // Over a copy of Data.
    TChunkedStream(std::vector<uint8_t> Data, int32_t Chunk)
        : FOwned(std::move(Data)),
          FData(FOwned.data()),
          FSize(static_cast<int32_t>(FOwned.size())),
          FChunk(Chunk) {}
    // Over Size bytes at Data, which the caller keeps alive.
    TChunkedStream(const uint8_t* Data, size_t Size, int32_t Chunk)
        : FData(Data), FSize(static_cast<int32_t>(Size)), FChunk(Chunk) {}

    int32_t Read(void* Buffer, int32_t Count) override {
        ++FReads;
        const int32_t n = std::min({Count, FChunk, FSize - FPos});
        if (n <= 0) return 0;
        std::memcpy(Buffer, FData + FPos, static_cast<size_t>(n));
        FPos += n;
        return n;
    }
    // Writing to an input is a fault of the code under test.
    int32_t Write(const void*, int32_t) override { throw std::logic_error("read-only stream"); }
    int64_t Seek(int64_t Offset, uint16_t Origin) override {
        const int64_t base = Origin == soFromBeginning ? 0 : Origin == soFromCurrent ? FPos : FSize;
        const int64_t target = base + Offset;
        if (target < 0 || target > INT32_MAX) return -1;
        FPos = static_cast<int32_t>(target);
        return FPos;
    }
    // How many times Read was called.
    int32_t Reads() const { return FReads; }

private:
    std::vector<uint8_t> FOwned;
    const uint8_t* FData;
    int32_t FSize;
    int32_t FChunk;
    int32_t FPos = 0;
    int32_t FReads = 0;
};

}  // namespace kfxtest
