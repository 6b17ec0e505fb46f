// Item progress as both entry workers report it: the archive's handler hears
// each new percentage once (a first report of 0 never).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "archive/AbArcTyp.h"

class TProgressFilter {
public:
    // Passes Progress to Handler when one is set and Progress differs from
    // the last value passed; Abort is left as the handler leaves it.
    void Pass(const TAbProgressEvent& Handler, uint8_t Progress, bool& Abort) {
        if (!Handler || Progress == FLast) return;
        FLast = Progress;
        Handler(Progress, Abort);
    }

private:
    uint8_t FLast = 0;
};

// The percentages a decoding ahead reported, in order, for its entry's turn
// to pass on. Each is new and the output only grows, so they rise and are at
// most one a value from 0 to 100: they fit without an allocation of their own.
class TProgressRecord {
public:
    void Add(uint8_t Progress) {
        if (FCount < FValues.size()) {
            FValues[FCount++] = Progress;
        } else {
            FValues.back() = Progress;
        }
    }
    const uint8_t* begin() const { return FValues.data(); }
    const uint8_t* end() const { return FValues.data() + FCount; }

private:
    std::array<uint8_t, 101> FValues{};
    size_t FCount = 0;
};
