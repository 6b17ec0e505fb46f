// The window view: the progress window and the usage window drawn with FLTK
// on the desktop, and the error box. The job runs on the window's thread, as
// it always has; between its steps the view lets the window repaint and
// answer (move, minimise), a few times a second and no more, so that the
// windows cost the job nothing measurable.
#pragma once

#include <memory>

#include "app/JobView.h"

// The view, or null when no display can be opened.
std::unique_ptr<TJobView> MakeWindowView();
