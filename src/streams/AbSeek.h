// The target of a seek, shared by the streams of this folder. It is computed
// in 64 bits, so that no offset added to a 32-bit position or size can
// overflow before the stream judges the result.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Classes.h"

// Offset from the beginning, from Current or from Size; nothing for an origin
// other than 0, 1 and 2 (each stream answers that in its own way).
inline std::optional<int64_t> SeekTarget(int32_t Offset, uint16_t Origin, int64_t Current,
                                         int64_t Size) {
    switch (Origin) {
        case soFromBeginning:
            return Offset;
        case soFromCurrent:
            return Current + Offset;
        case soFromEnd:
            return Size + Offset;
        default:
            return std::nullopt;
    }
}
