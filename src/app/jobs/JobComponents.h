// The components a job works with, as the progress window lays them out:
// the zipper, the browser, the unzipper and the zip kit with their stored
// settings, their events wired to one job context. The window owns one set;
// a test builds its own.
#pragma once

#include "app/jobs/JobContext.h"
#include "components/AbUnZper.h"
#include "components/AbZBrows.h"
#include "components/AbZipKit.h"
#include "components/AbZipper.h"

class TJobComponents : public TComponent {
public:
    // Context must outlive the components: their events call it.
    TJobComponents(TComponent* AOwner, TJobContext& Context);

    TAbZipper* AbZipper1;
    TAbZipBrowser* AbZipBrowser1;
    TAbUnZipper* AbUnZipper1;
    TAbZipKit* AbZipKit1;
};
