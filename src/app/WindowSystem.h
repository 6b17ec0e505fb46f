// The few calls the window view makes to the X server itself, kept apart:
// X's headers define macros (Status, Button1, ...) that clash with the
// names of the windows' controls.
#pragma once

#include <string>

class Fl_Window;

// Opens the display named by DISPLAY for FLTK; false when none can be opened.
bool OpenWindowDisplay();
// Waits until the X server has done every request sent so far.
void SyncWindowDisplay();
// What the X server shows of a shown window, as rows of RGB bytes; empty
// when it cannot be read.
std::string WindowPixels(Fl_Window& Shown);
