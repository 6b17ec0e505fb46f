// The controls of the two windows that FLTK has no widget for, drawn as the
// windows' layouts want them: a captioned group box, a bevel line, a status
// bar with one text, the search animation, and the program's icon. All use
// the windows' font: a sans serif at 11 pixels.
#pragma once

#include <FL/Fl_Box.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Widget.H>

#include <memory>
#include <string>
#include <utility>

// FLTK's groups own their children and delete them with themselves: a widget
// made while a group is open (between begin and end) becomes that group's.
// Widgets are made here and nowhere else.
template <typename W, typename... A>
W* MakeChild(A&&... Args) {
    return std::make_unique<W>(std::forward<A>(Args)...).release();
}

inline constexpr Fl_Font kWindowFont = FL_HELVETICA;
inline constexpr int kWindowFontSize = 11;

// A frame with its caption set into the top line, children inside.
class TGroupBox : public Fl_Group {
public:
    TGroupBox(int X, int Y, int W, int H, const char* Caption);

protected:
    void draw() override;
};

// A line along the bottom edge of its area, raised.
class TBevel : public Fl_Widget {
public:
    TBevel(int X, int Y, int W, int H);

protected:
    void draw() override;
};

// One text in a sunken panel along the window's bottom edge.
class TStatusBar : public Fl_Box {
public:
    TStatusBar(int X, int Y, int W, int H);
};

// The search clip: a magnifying glass circling over a sheet, one picture per
// frame. Frames run from 0 to StopFrame; it is not running at the start and
// shows frame 0.
class TAnimate : public Fl_Widget {
public:
    static constexpr int StopFrame = 23;
    TAnimate(int X, int Y, int W, int H);
    // Shows the frame (counted modulo StopFrame + 1); true when it changed.
    bool SetFrame(int Frame);
    int GetFrame() const { return FFrame; }

protected:
    void draw() override;

private:
    int FFrame = 0;
};

// A text drawn from the widget's own left edge, as the layouts place labels
// (FLTK's labels keep a margin), with "@" and "&" shown as they are.
class TLabel : public Fl_Box {
public:
    TLabel(Fl_Boxtype Box, int X, int Y, int W, int H);

protected:
    void draw() override;
};

// A label as the layouts place it: its text from the left edge of the given
// position, one line high; as wide as the text, or as the given width when
// the text changes while the window is shown.
TLabel* MakeLabel(int X, int Y, const char* Text, int FixedWidth = 0);

// The program's icon, 32 x 32 in 16 colours: a suitcase; and the same as
// the RGB picture a window's title bar takes.
Fl_Image& KofferixIcon();
Fl_RGB_Image& KofferixIconRgb();

// The size of a text in the windows' font, wrapped at MaxWidth.
void MeasureText(const std::string& Text, int MaxWidth, int& W, int& H);
