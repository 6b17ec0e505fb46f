// Packing: every file the pattern DIRECTORY + FILTER finds goes into the
// archive, built under a scratch name beside the target and renamed over it
// only when complete. A job that fails, is stopped or killed at any point
// leaves the old archive byte for byte; files that cannot be packed are named
// and skipped; a job that packs nothing writes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/jobs/Job.h"
#include "platform/DosTime.h"

class TPackJob : public TJob {
public:
    using TJob::TJob;
    void Run() override;

    // The timestamped archive name for an archive text beginning with "*",
    // with fixed formats hh:mm:ss and dd.mm.yyyy.
    static std::string TimestampName(const std::string& ArchiveText, const TDateTime& When);
    // Where the time stamp's moment comes from (the local time by default):
    // a test fixes it to meet an archive of the same second.
    void SetClock(std::function<TDateTime()> Clock) { FClock = std::move(Clock); }

private:
    // True when the target is an archive with content, false when it is
    // absent or empty; anything else is refused.
    bool CheckTarget(const std::string& Target);

    std::function<TDateTime()> FClock = Now;
    int32_t FFrameCounter = 1;
};
