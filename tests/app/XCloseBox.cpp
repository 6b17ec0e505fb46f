/*
 * Imitates a click on a window's close box by sending the window a WM_PROTOCOLS client message
 * that carries WM_DELETE_WINDOW, as a window manager would.
 */
#include "XCloseBox.h"

#include <X11/Xlib.h>

namespace kfxapp {

bool SendCloseBox(const std::string& WindowId) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || WindowId.empty()) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(WindowId);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes the message's data longs, so the atom and the time go into data.l.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(display);
    return true;
}

}  // namespace kfxapp
