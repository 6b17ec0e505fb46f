// Item progress as both entry workers report it: the archive's handler hears
// each new percentage once (a first report of 0 never).
#pragma once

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
