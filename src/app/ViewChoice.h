// Which view a run gets. A person who starts the program from a desktop (a
// display is reachable, the program has no terminal) sees the windows; from a
// terminal it draws on the terminal; with neither (cron, systemd, a pipe) it
// is silent but for errors. KOFFERIX_VIEW=window|terminal|none forces one.
#pragma once

#include <functional>
#include <string>

enum class TViewKind { Window, Terminal, Silent };

// Forced: the value of KOFFERIX_VIEW (null when unset). OpenWindows tries to
// open the windows' display and says whether it could; it is called only
// when windows are wanted. Warning gets a text for the user when the forced
// view is unknown or cannot be had.
TViewKind ChooseView(const char* Forced, bool HasTerminal, bool StdErrIsTerminal,
                     const std::function<bool()>& OpenWindows, std::string& Warning);
