// Listing: one line per entry the filter selects, in the archive's order,
// columns separated by blanks and the name last (escaped, so that a name
// cannot forge a line), then a total line, on standard output: what scripts
// read. An entry without a name is listed, and fails the listing.
#pragma once

#include "app/jobs/Job.h"

class TListJob : public TJob {
public:
    using TJob::TJob;
    void Run() override;
};
