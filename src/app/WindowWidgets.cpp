/*
 * Draws the windows' own controls with FLTK's low-level drawing calls: each constructor sets the
 * shared window font and alignment, and each draw override paints its own area when FLTK asks.
 * TGroupBox repaints its frame and caption only for damage beyond its children, then always draws
 * the children. MakeLabel sizes a TLabel from the measured text, so it selects the font before
 * measuring. The icon functions build their images on the first call and return the same static
 * objects on every call after that.
 */
#include "app/WindowWidgets.h"

#include <FL/Fl_Pixmap.H>
#include <FL/fl_draw.H>

#include <cmath>

TGroupBox::TGroupBox(int X, int Y, int W, int H, const char* Caption)
    : Fl_Group(X, Y, W, H, Caption) {
    box(FL_NO_BOX);
    labelfont(kWindowFont);
    labelsize(kWindowFontSize);
    align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
}

void TGroupBox::draw() {
    // The frame's top line runs through the middle of the caption.
    fl_font(labelfont(), labelsize());
    const int captionHeight = fl_height();
    // The frame's top sits half a caption height down: a caption 13 pixels high puts it at y + 6.
    const int top = y() + captionHeight / 2;
    // Damage that comes only from a child leaves the frame as it is; any other damage bit repaints
    // the background, the frame and the caption.
    if (damage() & ~FL_DAMAGE_CHILD) {
        fl_color(color());
        fl_rectf(x(), y(), w(), h());
        // The frame starts lower by (top - y), so its height shrinks by the same amount and its
        // bottom stays on the widget's bottom edge.
        fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), h() - (top - y()), color());
        if (label() != nullptr && *label() != '\0') {
            const int captionWidth = static_cast<int>(fl_width(label())) + 4;
            fl_color(color());
            // Blanks the frame line behind the caption, with 2 pixels on each side of the text
            // (the + 4 above): the blank starts at x + 6 and the text at x + 8.
            fl_rectf(x() + 6, y(), captionWidth, captionHeight);
            fl_color(labelcolor());
            // Putting the baseline at height minus descent keeps the caption's glyphs inside the
            // first captionHeight rows that were just blanked.
            fl_draw(label(), x() + 8, y() + fl_height() - fl_descent());
        }
    }
    draw_children();
}

TBevel::TBevel(int X, int Y, int W, int H) : Fl_Widget(X, Y, W, H) {}

void TBevel::draw() {
    // The two lines take the area's last two rows, dark above white; the rest of the area is not
    // painted.
    const int bottom = y() + h() - 2;
    fl_color(FL_DARK3);
    fl_xyline(x(), bottom, x() + w() - 1);
    fl_color(FL_WHITE);
    fl_xyline(x(), bottom + 1, x() + w() - 1);
}

TStatusBar::TStatusBar(int X, int Y, int W, int H) : Fl_Box(X, Y, W, H) {
    box(FL_THIN_DOWN_BOX);
    labelfont(kWindowFont);
    labelsize(kWindowFontSize);
    align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
}

TAnimate::TAnimate(int X, int Y, int W, int H) : Fl_Widget(X, Y, W, H) {}

bool TAnimate::SetFrame(int Frame) {
    // Brings any int, negative ones included, into 0..StopFrame: with StopFrame 23, Frame -1 gives
    // ((-1 % 24) + 24) % 24 = 23, and Frame 25 gives 1.
    const int frame = ((Frame % (StopFrame + 1)) + StopFrame + 1) % (StopFrame + 1);
    // An unchanged frame returns false without a redraw, so the caller can tell whether anything
    // needs repainting.
    if (frame == FFrame) return false;
    FFrame = frame;
    redraw();
    return true;
}

void TAnimate::draw() {
    // Clears the whole area in the parent's colour, or FLTK's background colour when there is no
    // parent, so the previous frame's glass leaves no trace.
    fl_color(parent() != nullptr ? parent()->color() : FL_BACKGROUND_COLOR);
    fl_rectf(x(), y(), w(), h());
    // A sheet with lines of text.
    const int sx = x() + 8, sy = y() + 6, sw = 24, sh = 32;
    fl_color(FL_WHITE);
    fl_rectf(sx, sy, sw, sh);
    fl_color(FL_BLACK);
    fl_rect(sx, sy, sw, sh);
    fl_color(FL_DARK2);
    for (int line = sy + 5; line < sy + sh - 3; line += 4) fl_xyline(sx + 4, line, sx + sw - 5);
    // The glass circles over it, once per StopFrame + 1 frames.
    const double angle = 2.0 * M_PI * FFrame / (StopFrame + 1);
    const int cx = x() + 22 + static_cast<int>(std::lround(9.0 * std::cos(angle)));
    const int cy = y() + 20 + static_cast<int>(std::lround(9.0 * std::sin(angle)));
    const int r = 7;
    fl_color(FL_DARK_CYAN);
    fl_pie(cx - r, cy - r, 2 * r, 2 * r, 0, 360);
    fl_color(FL_BLACK);
    fl_line_style(FL_SOLID, 2);
    fl_arc(cx - r, cy - r, 2 * r, 2 * r, 0, 360);
    fl_color(FL_DARK_RED);
    fl_line_style(FL_SOLID, 3);
    fl_line(cx + 5, cy + 5, cx + 11, cy + 11);
    // Restores the default line style, so later drawing does not inherit the 3-pixel width set
    // above.
    fl_line_style(0);
}

TLabel::TLabel(Fl_Boxtype Box, int X, int Y, int W, int H) : Fl_Box(Box, X, Y, W, H, nullptr) {
    labelfont(kWindowFont);
    labelsize(kWindowFontSize);
    align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
}

void TLabel::draw() {
    // Fixed-width labels from MakeLabel get a flat box, which fills the area before new text is
    // drawn.
    if (box() != FL_NO_BOX) draw_box();
    if (label() == nullptr) return;
    fl_font(labelfont(), labelsize());
    // The text is drawn in FLTK's inactive shade when this widget or any parent is deactivated.
    fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
    // Clipping keeps text longer than the widget inside its bounds.
    fl_push_clip(x(), y(), w(), h());
    // The final 0 turns off FLTK's "@" symbol drawing, and the alignment set in the constructor
    // places the text at the top left with no margin.
    fl_draw(label(), x(), y(), w(), h(), align(), nullptr, 0);
    fl_pop_clip();
}

TLabel* MakeLabel(int X, int Y, const char* Text, int FixedWidth) {
    fl_font(kWindowFont, kWindowFontSize);
    // Without a fixed width, the label is the text's measured width plus one pixel. With a fixed
    // width, it keeps that width when the text is replaced later.
    const int width = FixedWidth > 0 ? FixedWidth : static_cast<int>(fl_width(Text)) + 1;
    auto* label = MakeChild<TLabel>(FixedWidth > 0 ? FL_FLAT_BOX : FL_NO_BOX, X, Y, width, 13);
    // copy_label stores its own copy, so Text may be a temporary.
    label->copy_label(Text);
    return label;
}

namespace {
// Our own drawing, 16 colours at most.
const char* const kIconXpm[] = {
    "32 32 9 1",
    "  c None",
    "k c #000000",
    "b c #804000",
    "o c #C08040",
    "d c #402000",
    "t c #808000",
    "y c #FFFF00",
    "w c #FFFFFF",
    "g c #808080",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "           kkkkkkkkkk           ",
    "           kkkkkkkkkk           ",
    "           kkddddddkk           ",
    "           kk      kk           ",
    "           kk      kk           ",
    "  kkkkkkdttkkkkkkkkkkdttkkkkkk  ",
    "  kooooodttoooooooooodttoooook  ",
    "  kooooodttoooooooooodttoooook  ",
    "  kbbbbbdttbbbbbbbbbbdttbbbbbk  ",
    "  kbbbbbdttbbbbbbbbbbdttbbbbbk  ",
    "  kbbbbbdttbbbbbbbbbbdttbbbbbk  ",
    "  kbbbbbyyybbggggggbbyyybbbbbk  ",
    "  kbbbbbywybbwwwwwwbbywybbbbbk  ",
    "  kbbbbbyyybbwggggwbbyyybbbbbk  ",
    "  kbbbbbdttbbwwwwwwbbdttbbbbbk  ",
    "  kbbbbbdttbbwgggwwbbdttbbbbbk  ",
    "  kbbbbbdttbbwwwwwwbbdttbbbbbk  ",
    "  kbbbbbdttbbbbbbbbbbdttbbbbbk  ",
    "  kbbbbbdttbbbbbbbbbbdttbbbbbk  ",
    "  kbbbbbdttbbbbbbbbbbdttbbbbbk  ",
    "  kbbbbbdttbbbbbbbbbbdttbbbbbk  ",
    "  kbbbbbdttbbbbbbbbbbdttbbbbbk  ",
    "  kddddddttdddddddddddttdddddk  ",
    "  kddddddttdddddddddddttdddddk  ",
    "  kkkkkkdttkkkkkkkkkkdttkkkkkk  ",
    "    gggggggggggggggggggggggggg  ",
    "                                ",
    "                                ",
};
}  // namespace

Fl_Image& KofferixIcon() {
    // Built once on the first call and kept for the program's lifetime.
    static Fl_Pixmap icon(kIconXpm);
    return icon;
}

Fl_RGB_Image& KofferixIconRgb() {
    static Fl_Pixmap icon(kIconXpm);
    // Converted once from its own pixmap; transparent pixels take FL_GRAY as their background.
    static Fl_RGB_Image rgb(&icon, FL_GRAY);
    return rgb;
}

void MeasureText(const std::string& Text, int MaxWidth, int& W, int& H) {
    fl_font(kWindowFont, kWindowFontSize);
    // A nonzero starting W makes fl_measure wrap lines at MaxWidth. On return, W and H hold the
    // measured size, and the final 0 turns symbol handling off.
    W = MaxWidth;
    H = 0;
    fl_measure(Text.c_str(), W, H, 0);
}
