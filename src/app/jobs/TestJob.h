// Testing: every entry the filter selects goes through the component's test
// (local header against the central one, then the data decoded and their CRC
// checked, nothing written). A failing entry is reported and the test goes
// on; a summary follows on standard output.
#pragma once

#include "app/jobs/Job.h"

class TTestJob : public TJob {
public:
    using TJob::TJob;
    void Run() override;
};
