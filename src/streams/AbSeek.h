// The target of a seek, shared by the streams of this folder. A sum that would
// overflow 64 bits comes back as -1, a target every stream refuses.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Classes.h"

// Offset from the beginning, from Current or from Size; nothing for an origin
// other than 0, 1 and 2 (each stream answers that in its own way).
inline std::optional<int64_t> SeekTarget(int64_t Offset, uint16_t Origin, int64_t Current,
                                         int64_t Size) {
    const auto add = [](int64_t Base, int64_t Delta) -> int64_t {
        int64_t sum = 0;
        return __builtin_add_overflow(Base, Delta, &sum) ? -1 : sum;
    };
    switch (Origin) {
        case soFromBeginning:
            return Offset;
        case soFromCurrent:
            return add(Current, Offset);
        case soFromEnd:
            return add(Size, Offset);
        default:
            return std::nullopt;
    }
}
