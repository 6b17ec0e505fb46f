/*
 * Picks the run's view. A forced terminal or none wins outright, and a forced window wins when a
 * display opens. Otherwise windows open only when there is no terminal and a display can be
 * reached, and the fallback is the terminal or silence, depending on standard error.
 */
#include "app/ViewChoice.h"

#include "app/EscapedName.h"

TViewKind ChooseView(const char* Forced, bool HasTerminal, bool StdErrIsTerminal,
                     const std::function<bool()>& OpenWindows, std::string& Warning) {
    Warning.clear();
    const TViewKind withoutWindows = StdErrIsTerminal ? TViewKind::Terminal : TViewKind::Silent;
    const std::string forced = Forced != nullptr ? Forced : "";
    if (forced == "terminal") return TViewKind::Terminal;
    if (forced == "none") return TViewKind::Silent;
    if (forced == "window") {
        if (OpenWindows()) return TViewKind::Window;
        Warning =
            "KOFFERIX_VIEW=window, but no window can be shown (no display, or a build "
            "without windows)";
        return withoutWindows;
    }
    if (!forced.empty()) {
        Warning = "KOFFERIX_VIEW=" + EscapedName(forced) +
                  " is none of window, terminal and none; ignored";
    }
    // OpenWindows is called only when there is no terminal, so a run from a terminal never touches
    // the display.
    if (!HasTerminal && OpenWindows()) return TViewKind::Window;
    return withoutWindows;
}
