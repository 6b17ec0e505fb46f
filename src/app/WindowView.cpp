#include "app/WindowView.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Tooltip.H>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/EscapedName.h"
#include "app/Unit2.h"
#include "app/WindowSystem.h"
#include "app/WindowWidgets.h"
#include "platform/Console.h"

// X's headers, which some of FLTK's pull in, define these names as macros;
// the view needs them as the names of its variables and controls.
#undef Status
#undef Button1

namespace {

using TClock = std::chrono::steady_clock;
// How often a running job lets the windows repaint and answer: often enough
// to look live and to move smoothly, seldom enough to cost the job nothing.
constexpr auto kPumpInterval = std::chrono::milliseconds(40);
// How long an error box waits for a person before it closes itself, so that
// a job started by a desktop scheduler never waits for nobody.
constexpr double kBoxSeconds = 15;
// How long a shown window may take to appear before the view goes on anyway.
constexpr double kExposeSeconds = 5;

// The tests' seams, all off unless their variable is set:
//   KOFFERIX_TEST_WINDOW_LOG   file the view appends what it shows to
//   KOFFERIX_TEST_SCREENSHOTS  folder for Form1.ppm and Form2.ppm, as drawn
//   KOFFERIX_TEST_OPEN_FILES   the file-open dialog's answer, a path a line
//                              (empty: cancelled)
//   KOFFERIX_TEST_BOX_SECONDS  how long the error box waits
const char* Seam(const char* Name) { return std::getenv(Name); }

void Log(const std::string& Line) {
    static const char* const path = Seam("KOFFERIX_TEST_WINDOW_LOG");
    if (path == nullptr) return;
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << Line << '\n';
}

double BoxSeconds() {
    const char* seconds = Seam("KOFFERIX_TEST_BOX_SECONDS");
    return seconds != nullptr ? std::atof(seconds) : kBoxSeconds;
}

std::string Quoted(const char* Text) {
    return "\"" + EscapedName(Text != nullptr ? Text : "") + "\"";
}

// A window of fixed size, centred on the screen's work area, that knows its
// controls by name, for the tests' look at the widget tree.
class TWindow : public Fl_Double_Window {
public:
    TWindow(int W, int H, const char* Caption) : Fl_Double_Window(W, H, Caption) {
        size_range(W, H, W, H);  // not resizable, so no maximise box either
        labelfont(kWindowFont);
        labelsize(kWindowFontSize);
        int sx = 0, sy = 0, sw = 0, sh = 0;
        Fl::screen_work_area(sx, sy, sw, sh);
        position(sx + (sw - W) / 2, sy + (sh - H) / 2);
        icon(&KofferixIconRgb());
        callback(
            [](Fl_Widget* W, void*) {
                auto* self = static_cast<TWindow*>(W);
                // Escape does not close these windows; the close box does, when allowed.
                if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
                if (!self->CloseAllowed || self->CloseAllowed()) self->hide();
            },
            nullptr);
    }

    template <typename W, typename... A>
    W* Add(const char* Name, const char* Kind, A&&... Args) {
        W* widget = MakeChild<W>(std::forward<A>(Args)...);
        Named.push_back({Name, Kind, widget});
        return widget;
    }
    void Register(const char* Name, const char* Kind, Fl_Widget* Widget) {
        Named.push_back({Name, Kind, Widget});
    }

    // Shows the window and waits until it is on the screen, drawn.
    void ShowDrawn() {
        show();
        const auto deadline = TClock::now() + std::chrono::duration<double>(kExposeSeconds);
        while (!visible() && TClock::now() < deadline) Fl::wait(0.05);
        if (visible()) wait_for_expose();
        Fl::flush();
        SyncWindowDisplay();
    }

    // Each control: name, kind, position in its parent, size, caption,
    // hint and font; list items follow their list.
    std::string Tree(const std::string& Name) const {
        std::ostringstream out;
        out << "tree " << Name << " window " << x() << "," << y() << " " << w() << "x" << h() << " "
            << Quoted(label()) << "\n";
        for (const TNamed& n : Named) {
            const Fl_Widget* widget = n.Widget;
            const Fl_Group* parent = widget->parent();
            const bool inGroup = parent != nullptr && parent != this;
            const int px = inGroup ? parent->x() : 0;
            const int py = inGroup ? parent->y() : 0;
            std::string caption = widget->label() != nullptr ? widget->label() : "";
            if (const auto* input = dynamic_cast<const Fl_Input*>(widget)) caption = input->value();
            out << n.Name << " " << n.Kind << " " << widget->x() - px << "," << widget->y() - py
                << " " << widget->w() << "x" << widget->h()
                << " in=" << (inGroup ? NameOf(parent) : Name) << " " << Quoted(caption.c_str())
                << " hint=" << Quoted(widget->tooltip()) << " font=" << widget->labelfont()
                << " size=" << widget->labelsize() << (widget->active() ? "" : " inactive")
                << (Fl::focus() == widget ? " focus" : "") << "\n";
            if (const auto* list = dynamic_cast<const Fl_Browser*>(widget)) {
                for (int i = 1; i <= list->size(); ++i) {
                    out << n.Name << ".item " << Quoted(list->text(i)) << "\n";
                }
            }
        }
        out << "end " << Name;
        return out.str();
    }

    // What the X server shows of the window, as a binary PPM.
    void Screenshot(const std::string& Path) {
        const std::string pixels = WindowPixels(*this);
        if (pixels.empty()) return;
        std::ofstream out(Path, std::ios::binary | std::ios::trunc);
        out << "P6\n" << w() << " " << h() << "\n255\n" << pixels;
    }

    std::function<bool()> CloseAllowed;

private:
    struct TNamed {
        std::string Name;
        std::string Kind;
        Fl_Widget* Widget;
    };
    std::string NameOf(const Fl_Widget* Widget) const {
        for (const TNamed& n : Named) {
            if (n.Widget == Widget) return n.Name;
        }
        return "?";
    }
    std::vector<TNamed> Named;
};

void Screenshot(TWindow& Window, const char* Name) {
    const char* folder = Seam("KOFFERIX_TEST_SCREENSHOTS");
    if (folder != nullptr) Window.Screenshot(std::string(folder) + "/" + Name + ".ppm");
}

// The label's text, when it changed; true then.
bool SetText(Fl_Widget* Widget, const std::string& Text) {
    if (Text == (Widget->label() != nullptr ? Widget->label() : "")) return false;
    Widget->copy_label(Text.c_str());
    Widget->redraw();
    return true;
}

class TWindowView : public TJobView {
public:
    TWindowView() {
        Fl::scheme("base");
        // The layouts were made for a narrow sans serif at 11 pixels; the
        // condensed face comes closest where it is installed, and the system's
        // sans serif takes its place where it is not.
        Fl::set_font(kWindowFont, "DejaVu Sans Condensed");
        FL_NORMAL_SIZE = kWindowFontSize;
        Fl_Tooltip::font(kWindowFont);
        Fl_Tooltip::size(kWindowFontSize);
        Fl_Tooltip::enable();
    }

    ~TWindowView() override {
        // Closed before the buffer the memo shows goes.
        FForm2.reset();
        FForm1.reset();
    }

    void Open(TForm1& Form) override {
        FForm = &Form;
        BuildForm1(Form);
        BuildForm2();
        FRunning = true;
        Button1->deactivate();
        FForm1->ShowDrawn();
        Edit1->take_focus();
        Log("shown Form1");
        Log(FForm1->Tree("Form1"));
        FLastPump = TClock::now();
    }

    void Repaint(const TForm1& Form) override { Pump(Form, false); }
    void RepaintFilePointer(const TForm1& Form) override { Pump(Form, false); }
    void PlayAnimation(const TForm1& Form, int, int ToFrame) override {
        // Played at the view's pace: the frame the play ends on is what shows.
        Animate1->SetFrame(ToFrame);
        Pump(Form, false);
    }
    // The first progress text shows at once, later ones at the view's pace.
    void StatusChanged(const TForm1& Form) override {
        Pump(Form, !FStatusShown);
        FStatusShown = true;
    }
    void Idle(const TForm1& Form) override { Pump(Form, false); }

    void Close(const TForm1& Form) override {
        if (!FForm1 || !FForm1->shown()) return;
        Pump(Form, true);
        SyncWindowDisplay();
        Log(FForm1->Tree("Form1"));
        // The job's last picture; after the usage window it would show
        // what that window covered.
        if (!FUsageShown) Screenshot(*FForm1, "Form1");
        FRunning = false;
        ShowEntryErrors();
        FForm1->hide();
        Fl::check();
        Log("closed Form1");
    }

    void ShowUsage(const TForm1& Form) override {
        Pump(Form, true);
        FRunning = false;
        FUsageShown = true;
        FForm2->set_modal();
        FForm2->ShowDrawn();
        Log("shown Form2");
        Log(FForm2->Tree("Form2"));
        Screenshot(*FForm2, "Form2");
        while (FForm2->shown() && TerminationRequest() == 0) Fl::wait(0.25);
        FForm2->hide();
        Log("closed Form2");
    }

    bool ExecuteOpenDialog(std::vector<std::string>& Files) override {
        Files.clear();
        if (const char* answer = Seam("KOFFERIX_TEST_OPEN_FILES")) {
            std::istringstream lines(answer);
            for (std::string line; std::getline(lines, line);) {
                if (!line.empty()) Files.push_back(line);
            }
            return !Files.empty();
        }
        Fl_Native_File_Chooser dialog(Fl_Native_File_Chooser::BROWSE_MULTI_FILE);
        dialog.title("Open");
        if (dialog.show() != 0) return false;
        for (int i = 0; i < dialog.count(); ++i) Files.emplace_back(dialog.filename(i));
        return !Files.empty();
    }

    void ListBoxChanged(const TForm1& Form) override {
        ListBox1->clear();
        for (const std::string& item : Form.ListBox1) ListBox1->add(item.c_str());
        ListBox1->bottomline(ListBox1->size());
    }

    void ShowError(const std::string& Path, const std::string& Message) override {
        TJobView::ShowError(Path, Message);
        if (TerminationRequest() != 0) return;
        FRunning = false;
        if (FForm != nullptr) Pump(*FForm, true);
        ShowBox(ErrorText(Path, Message));
    }

    // Listed in one box at the end, not a box each: a job must not stop at
    // every file that fails.
    void ShowEntryError(const std::string& Path, const std::string& Message) override {
        TJobView::ShowError(Path, Message);
        if (++FEntriesFailed <= kEntriesListed) FEntryErrors.push_back(ErrorText(Path, Message));
    }

    void Finish(int Status) override {
        FRunning = false;
        ShowEntryErrors();
        // A failed job's window stays open for a person who saw the error
        // box and closed it, as long as that person wants it.
        if (Status != 0 && FAttended && FForm1 && FForm1->shown()) {
            Button1->activate();
            Log("idle");
            Log(FForm1->Tree("Form1"));
            while (FForm1->shown() && TerminationRequest() == 0) Fl::wait(0.25);
        }
        if (FForm1 && FForm1->shown()) {
            FForm1->hide();
            Fl::check();
            Log("closed Form1");
        }
    }

private:
    // Copies the form's texts into the controls and lets the windows repaint
    // and answer: at once when forced, else at most once per interval.
    void Pump(const TForm1& Form, bool Force) {
        const auto now = TClock::now();
        if (!Force && now - FLastPump < kPumpInterval) return;
        FLastPump = now;
        if (!FForm1) return;
        SetText(Label14, Form.GetWorkMode());
        SetText(Label16, Form.GetFilter());
        SetText(Label18, Form.GetLevel());
        SetText(Label20, Form.GetFilePointer());
        SetText(StatusBar1, Form.GetStatusText());
        Fl::check();
        if (Form.GetStatusText() != FLoggedStatus) {
            FLoggedStatus = Form.GetStatusText();
            Log("status " + FLoggedStatus);
        }
    }

    // The files or entries that failed, in one box over the window, unless
    // a box was shown already.
    void ShowEntryErrors() {
        if (FEntriesFailed == 0 || FBoxShown || TerminationRequest() != 0) return;
        std::string text = std::to_string(FEntriesFailed) +
                           (FEntriesFailed == 1 ? " file or entry" : " files or entries") +
                           " failed:";
        for (const std::string& line : FEntryErrors) text += "\n" + line;
        if (FEntriesFailed > kEntriesListed) text += "\n...";
        ShowBox(text);
    }

    // The error box: the message with the error sign, "Kofferix" as its
    // caption. It closes itself after a while; whether a person closed it
    // first is remembered.
    void ShowBox(const std::string& Text) {
        FBoxShown = true;
        int textW = 0, textH = 0;
        MeasureText(Text, 360, textW, textH);
        textW = std::max(textW, 180);
        const int w = textW + 76, h = std::max(textH, 32) + 62;
        TWindow box(w, h, "Kofferix");
        auto* sign = box.Add<Fl_Box>("Sign", "image", FL_OVAL_BOX, 14, 14, 32, 32, "X");
        sign->color(FL_RED);
        sign->labelcolor(FL_WHITE);
        sign->labelfont(FL_HELVETICA_BOLD);
        sign->labelsize(18);
        auto* message =
            box.Add<TLabel>("Message", "label", FL_NO_BOX, 58, 14, textW, std::max(textH, 32));
        message->copy_label(Text.c_str());
        message->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
        auto* ok = box.Add<Fl_Return_Button>("OK", "button", (w - 75) / 2, h - 35, 75, 23, "OK");
        ok->labelsize(kWindowFontSize);
        box.end();
        bool byPerson = false;
        ok->callback(
            [](Fl_Widget* W, void* ByPerson) {
                *static_cast<bool*>(ByPerson) = true;
                W->window()->hide();
            },
            &byPerson);
        box.CloseAllowed = [&byPerson] { return byPerson = true; };
        const auto timeout = [](void* Box) { static_cast<Fl_Window*>(Box)->hide(); };
        Fl::add_timeout(BoxSeconds(), timeout, &box);
        box.set_modal();
        box.ShowDrawn();
        ok->take_focus();
        Log("shown ErrorBox " + EscapedName(Text));
        while (box.shown() && TerminationRequest() == 0) Fl::wait(0.25);
        Fl::remove_timeout(timeout, &box);
        box.hide();
        FAttended = FAttended || byPerson;
        Log(std::string("closed ErrorBox ") + (byPerson ? "by a person" : "by itself"));
    }

    void BuildForm1(TForm1& Form) {
        FForm1 = std::make_unique<TWindow>(332, 202, "Kofferix V 1.0");
        TWindow& win = *FForm1;
        win.CloseAllowed = [this] { return !FRunning; };

        auto* group = win.Add<TGroupBox>("GroupBox1", "groupbox", 8, 8, 313, 169, "KoFFeRiX:");
        const int gx = 8, gy = 8;
        auto* image = win.Add<Fl_Box>("Image1", "image", gx + 16, gy + 24, 32, 32);
        image->image(KofferixIcon());
        image->tooltip(kWebAddress);
        const auto label = [&](const char* Name, int X, int Y, const char* Text, int Fixed = 0) {
            TLabel* box = MakeLabel(gx + X, gy + Y, Text, Fixed);
            win.Register(Name, "label", box);
            return box;
        };
        label("Label9", 56, 24, "Author:");
        label("Label10", 152, 24, kMakerName);
        label("Label11", 56, 48, "BUG-Report:");
        label("Label12", 152, 48, kBugReport);
        win.Add<TBevel>("Bevel1", "bevel", gx + 8, gy + 64, 297, 17);
        // The driver's labels reach to where the next one starts.
        label("Label17", 16, 96, "Compression:");
        Label18 = label("Label18", 104, 96, "---", 192 - 104 - 4);
        label("Label15", 192, 96, "Filter:");
        Label16 = label("Label16", 249, 96, "---", 305 - 249);
        label("Label13", 16, 120, "Workmode:");
        Label14 = label("Label14", 104, 120, "---", 305 - 104);
        label("Label19", 16, 144, "Filepointer to:");
        Label20 = label("Label20", 104, 144, "---", 305 - 104);
        group->end();

        Animate1 = win.Add<TAnimate>("Animate1", "animate", 256, 24, 48, 50);
        StatusBar1 = win.Add<TStatusBar>("StatusBar1", "statusbar", 0, 183, 332, 19);

        // Below the client area: never seen, reached by the keyboard.
        static const int argX[] = {8, 72, 136, 200, 264, 328, 392};
        static const int argY[] = {248, 248, 248, 280, 280, 280, 280};
        static const char* const argNames[] = {"Label2", "Label3", "Label4", "Label5",
                                               "Label6", "Label7", "Label8"};
        static const char* const editNames[] = {"Edit1", "Edit2", "Edit3", "Edit4",
                                                "Edit5", "Edit6", "Edit7"};
        for (int i = 0; i < 7; ++i) {
            const std::string caption = "ARG " + std::to_string(i + 1) + ":";
            win.Register(argNames[i], "label", MakeLabel(argX[i], argY[i], caption.c_str()));
        }
        for (int i = 0; i < 7; ++i) {
            auto* edit = win.Add<Fl_Input>(editNames[i], "edit", argX[i], argY[i] + 16, 57, 21);
            edit->textfont(kWindowFont);
            edit->textsize(kWindowFontSize);
            edit->value(Form.GetEdit(i + 1).c_str());
            if (i == 0) Edit1 = edit;
        }
        ListBox1 = win.Add<Fl_Hold_Browser>("ListBox1", "listbox", 8, 296, 441, 65);
        ListBox1->format_char(0);  // paths are shown as they are
        ListBox1->textfont(kWindowFont);
        ListBox1->textsize(kWindowFontSize);
        auto* gauge = win.Add<Fl_Progress>("CGauge1", "gauge", 8, 368, 441, 17);
        gauge->labelsize(kWindowFontSize);
        Button1 = win.Add<Fl_Button>("Button1", "button", 168, 440, 281, 17, "Laden");
        Button1->labelsize(kWindowFontSize);
        Button1->callback([](Fl_Widget*, void* View) { static_cast<TWindowView*>(View)->Laden(); },
                          this);
        win.Register("Label1", "label", MakeLabel(24, 448, "Label1"));
        win.end();
    }

    void BuildForm2() {
        FForm2 = std::make_unique<TWindow>(399, 419, nullptr);
        TWindow& win = *FForm2;
        win.copy_label(UsageCaption().c_str());
        auto* group = win.Add<TGroupBox>("GroupBox1", "groupbox", 12, 13, 374, 372, "USAGE:");
        const int gx = 12, gy = 13;
        auto* image = win.Add<Fl_Box>("Image1", "image", gx + 16, gy + 24, 32, 32);
        image->image(KofferixIcon());
        for (const TUsageLabel& l : UsageLabels()) {
            TLabel* box = MakeLabel(gx + l.Left, gy + l.Top, l.Caption.c_str());
            if (!l.Hint.empty()) box->copy_tooltip(l.Hint.c_str());
            win.Register(l.Name, "label", box);
        }
        win.Add<TBevel>("Bevel1", "bevel", gx + 10, gy + 200, 353, 9);
        FDisclaimer = std::make_unique<Fl_Text_Buffer>();
        std::string text;
        for (const std::string& line : DisclaimerLines()) text += line + "\n";
        FDisclaimer->text(text.c_str());
        auto* memo = win.Add<Fl_Text_Display>("Memo1", "memo", gx + 10, gy + 216, 351, 145);
        memo->buffer(FDisclaimer.get());
        memo->textfont(kWindowFont);
        memo->textsize(kWindowFontSize);
        memo->scrollbar_align(FL_ALIGN_RIGHT);
        memo->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);  // no sideways scrolling
        memo->visible_focus(0);                               // Tab passes it by
        group->end();
        auto* close = win.Add<Fl_Button>("Button1", "button", 58, 389, 281, 25, "close");
        close->labelsize(kWindowFontSize);
        close->callback([](Fl_Widget* W, void*) { W->window()->hide(); });
        win.end();
    }

    void Laden() {
        // The zipper answers between its steps too; a second press must not
        // start the handler again inside the first.
        FRunning = true;
        Button1->deactivate();
        try {
            FForm->Button1Click(nullptr);
        } catch (const std::exception& e) {
            ShowError("", e.what());
        }
        // The zipper's progress comes faster than the window repaints: the
        // last text it set shows now, not at the next event.
        Pump(*FForm, true);
        FRunning = false;
        Button1->activate();
        Log(FForm1->Tree("Form1"));
        Log("pressed Laden");
    }

    TForm1* FForm = nullptr;
    std::unique_ptr<Fl_Text_Buffer> FDisclaimer;
    std::unique_ptr<TWindow> FForm1;
    std::unique_ptr<TWindow> FForm2;
    TLabel* Label14 = nullptr;
    TLabel* Label16 = nullptr;
    TLabel* Label18 = nullptr;
    TLabel* Label20 = nullptr;
    TAnimate* Animate1 = nullptr;
    TStatusBar* StatusBar1 = nullptr;
    Fl_Input* Edit1 = nullptr;
    Fl_Hold_Browser* ListBox1 = nullptr;
    Fl_Button* Button1 = nullptr;

    bool FRunning = false;
    bool FStatusShown = false;
    bool FUsageShown = false;
    bool FBoxShown = false;
    bool FAttended = false;
    static constexpr int kEntriesListed = 5;
    int FEntriesFailed = 0;
    std::vector<std::string> FEntryErrors;  // the first kEntriesListed
    std::string FLoggedStatus;
    TClock::time_point FLastPump;
};

}  // namespace

std::unique_ptr<TJobView> MakeWindowView() {
    if (!OpenWindowDisplay()) return nullptr;
    return std::make_unique<TWindowView>();
}
