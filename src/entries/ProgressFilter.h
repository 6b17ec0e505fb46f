// Item progress as both entry workers report it: the archive's handler hears
// each new percentage once (a first report of 0 never), and an abort it asks
// for fails the entry at once.
#pragma once

#include <cstdint>

#include "archive/AbArcTyp.h"
#include "errors/AbExcept.h"

class TProgressFilter {
public:
    // Passes Progress to Handler when one is set and Progress differs from
    // the last value passed; raises EAbUserAbort when the handler aborts.
    void Report(const TAbProgressEvent& Handler, uint8_t Progress) {
        if (!Handler || Progress == FLast) return;
        FLast = Progress;
        bool abort = false;
        Handler(Progress, abort);
        if (abort) throw EAbUserAbort();
    }

private:
    uint8_t FLast = 0;
};
