// Extracting: every entry the filter selects is written below the directory
// under its stored path (the unzipper's rules: safe names, a scratch file
// renamed into place after its CRC check, no links followed). An entry that
// fails is reported and the others go on.
#pragma once

#include "app/jobs/Job.h"

class TExtractJob : public TJob {
public:
    using TJob::TJob;
    void Run() override;
};
