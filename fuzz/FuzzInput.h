// The fuzz targets' input stream: read-only over the fuzzer's bytes, giving
// at most Chunk bytes per Read, so that a target can check that its outcome
// does not depend on how the input arrives.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/Classes.h"

namespace kfxfuzz {

class TChunkedInput : public TStream {
public:
    TChunkedInput(const uint8_t* Data, size_t Size, int32_t Chunk)
        : FData(Data), FSize(static_cast<int32_t>(Size)), FChunk(Chunk) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        const int32_t n = std::min({Count, FChunk, FSize - FPos});
        if (n <= 0) return 0;
        std::memcpy(Buffer, FData + FPos, static_cast<size_t>(n));
        FPos += n;
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int32_t Seek(int32_t Offset, uint16_t Origin) override {
        const int64_t base = Origin == soFromBeginning ? 0 : Origin == soFromCurrent ? FPos : FSize;
        const int64_t target = base + Offset;
        if (target < 0 || target > INT32_MAX) return -1;
        FPos = static_cast<int32_t>(target);
        return FPos;
    }

private:
    const uint8_t* FData;
    int32_t FSize;
    int32_t FChunk;
    int32_t FPos = 0;
};

}  // namespace kfxfuzz
