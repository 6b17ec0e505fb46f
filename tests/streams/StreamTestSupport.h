// Helpers shared by the stream tests: writing in pieces, reading back, and a
// seeded picker of numbers for the random model checks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/Classes.h"

namespace kfxtest {

using Bytes = std::vector<uint8_t>;

// Count bytes of Data with all-or-fail writes of at most Piece bytes each.
inline void WriteInPieces(TStream& S, const uint8_t* Data, size_t Count, size_t Piece) {
    for (size_t at = 0; at < Count; at += Piece) {
        S.WriteBuffer(Data + at, static_cast<int32_t>(std::min(Piece, Count - at)));
    }
}

inline void WriteInPieces(TStream& S, const Bytes& Data, size_t Piece) {
    WriteInPieces(S, Data.data(), Data.size(), Piece);
}

// Count bytes from position From, all or fail.
inline Bytes ReadBack(TStream& S, int32_t From, int32_t Count) {
    Bytes out(static_cast<size_t>(Count));
    S.SetPosition(From);
    S.ReadBuffer(out.data(), Count);
    return out;
}

// Uniform numbers in [Lo, Hi], the same sequence for the same seed.
class TPicker {
public:
    explicit TPicker(uint32_t Seed) : FGen(Seed) {}
    int32_t operator()(int32_t Lo, int32_t Hi) {
        return std::uniform_int_distribution<int32_t>(Lo, Hi)(FGen);
    }

private:
    std::mt19937 FGen;
};

}  // namespace kfxtest
