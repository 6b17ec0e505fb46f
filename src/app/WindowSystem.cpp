/*
 * Wraps the raw Xlib calls the window view needs: opening the display for FLTK, waiting on the
 * server, and reading a shown window back as RGB bytes, three per pixel, row by row from the top.
 */
#include "app/WindowSystem.h"

#include <FL/Fl_Window.H>
#include <FL/x.H>

bool OpenWindowDisplay() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    fl_open_display(display);
    return true;
}

void SyncWindowDisplay() {
    if (fl_display != nullptr) XSync(fl_display, False);
}

std::string WindowPixels(Fl_Window& Shown) {
    const Window id = fl_xid(&Shown);
    if (id == 0) return {};
    XImage* image = XGetImage(fl_display, id, 0, 0, static_cast<unsigned>(Shown.w()),
                              static_cast<unsigned>(Shown.h()), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    // Scales one colour field to 0..255 by shifting the mask down to its lowest set bit. For
    // example, mask 0xF800 becomes 0x1F after 11 shifts, and a field of 16 gives 16*255/31 = 131.
    const auto channel = [](unsigned long Pixel, unsigned long Mask) {
        int shift = 0;
        while (Mask != 0 && (Mask & 1) == 0) {
            Mask >>= 1;
            ++shift;
        }
        return static_cast<char>(((Pixel >> shift) & Mask) * 255 / (Mask == 0 ? 1 : Mask));
    };
    std::string pixels;
    pixels.reserve(static_cast<size_t>(Shown.w() * Shown.h() * 3));
    for (int y = 0; y < Shown.h(); ++y) {
        for (int x = 0; x < Shown.w(); ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            pixels += channel(p, image->red_mask);
            pixels += channel(p, image->green_mask);
            pixels += channel(p, image->blue_mask);
        }
    }
    XDestroyImage(image);
    return pixels;
}
