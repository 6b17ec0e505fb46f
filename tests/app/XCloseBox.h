// The title bar's close box, as a window manager answers a click on it. Apart
// from the tests: X's headers define macros that clash with other code.
#pragma once

#include <string>

namespace kfxapp {
// Sends WM_DELETE_WINDOW to the X window with this id (decimal); false when
// no display could be opened.
bool SendCloseBox(const std::string& WindowId);
}  // namespace kfxapp
