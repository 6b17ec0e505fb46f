// The two windows as a person sees them: the real program under an X server
// (ctest runs this under xvfb-run), its widget tree and a screenshot checked
// against the layouts, keys and clicks sent through the X server (xdotool),
// and the title bar's close box as a window manager sends it.
//
// The program reports what it shows through its test seams: a log of the
// windows shown and closed, the status texts drawn and the widget trees
// (KOFFERIX_TEST_WINDOW_LOG), screenshots read back from the X server
// (KOFFERIX_TEST_SCREENSHOTS), the file-open dialog's answer
// (KOFFERIX_TEST_OPEN_FILES) and the error box's patience
// (KOFFERIX_TEST_BOX_SECONDS).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "KofferixRun.h"
#include "XCloseBox.h"
#include "support/TestSupport.h"

using kfxapp::RunKofferix;
using kfxapp::Shell;
using kfxapp::TRun;
using kfxapp::TRunOptions;
using kfxtest::TempDir;

namespace {

constexpr int kScreenW = 1024;
constexpr int kScreenH = 768;

// A file's bytes; empty while it does not exist yet.
std::string ReadText(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A shell command's standard output, without the final newline.
std::string Capture(const std::string& Command) {
    std::string out;
    if (FILE* pipe = ::popen(Command.c_str(), "r")) {
        char buf[256];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// One control of a widget tree the program logged.
struct TWidget {
    std::string Kind;
    int X = 0, Y = 0, W = 0, H = 0;
    std::string Parent, Caption, Hint;
    int Size = 0;
    bool Inactive = false;
    bool Focus = false;
};
struct TTree {
    int X = 0, Y = 0, W = 0, H = 0;
    std::string Caption;
    std::map<std::string, TWidget> Widgets;
    std::vector<std::string> Items;  // ListBox1's
};

// "text" as the program quotes it (no quotes inside in these tests).
std::string Unquote(std::istringstream& In) {
    std::string word;
    In >> std::ws;
    if (In.peek() != '"') return "";
    In.get();
    std::getline(In, word, '"');
    return word;
}

// The Index-th tree of the form in the log (-1: the last).
TTree ParseTree(const std::string& Log, const std::string& Form, int Index = 0) {
    std::vector<TTree> trees;
    std::istringstream lines(Log);
    TTree* tree = nullptr;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string name, kind;
        in >> name;
        if (name == "tree") {
            std::string form, window;
            in >> form >> window;
            if (form != Form) continue;
            trees.emplace_back();
            tree = &trees.back();
            char c = 0;
            in >> tree->X >> c >> tree->Y >> tree->W >> c >> tree->H;
            tree->Caption = Unquote(in);
            continue;
        }
        if (tree == nullptr) continue;
        if (name == "end") {
            tree = nullptr;
            continue;
        }
        if (name == "ListBox1.item") {
            tree->Items.push_back(Unquote(in));
            continue;
        }
        TWidget w;
        char c = 0;
        std::string in_;
        in >> w.Kind >> w.X >> c >> w.Y >> w.W >> c >> w.H >> in_;
        w.Parent = in_.substr(3);
        w.Caption = Unquote(in);
        std::string key;
        in >> std::ws;
        std::getline(in, key, '=');  // "hint"
        w.Hint = Unquote(in);
        std::string rest;
        std::getline(in, rest);
        const size_t size = rest.find("size=");
        if (size != std::string::npos) w.Size = std::atoi(rest.c_str() + size + 5);
        w.Inactive = rest.find(" inactive") != std::string::npos;
        w.Focus = rest.find(" focus") != std::string::npos;
        tree->Widgets[name] = w;
    }
    if (trees.empty()) return {};
    const int at = Index < 0 ? static_cast<int>(trees.size()) + Index : Index;
    return at >= 0 && at < static_cast<int>(trees.size()) ? trees[static_cast<size_t>(at)]
                                                          : TTree{};
}

// The log's lines that begin with one of the event words (not tree lines).
std::vector<std::string> Events(const std::string& Log) {
    std::vector<std::string> events;
    std::istringstream lines(Log);
    for (std::string line; std::getline(lines, line);) {
        for (const char* word : {"shown ", "closed ", "status ", "idle", "pressed "}) {
            if (line.rfind(word, 0) == 0) events.push_back(line);
        }
    }
    return events;
}

// A screenshot the program wrote (binary PPM).
struct TShot {
    int W = 0, H = 0;
    std::string Rgb;
    bool Loaded() const { return W > 0; }
    // The sum of the three channels at a pixel.
    int At(int X, int Y) const {
        const size_t i =
            (static_cast<size_t>(Y) * static_cast<size_t>(W) + static_cast<size_t>(X)) * 3;
        return static_cast<unsigned char>(Rgb[i]) + static_cast<unsigned char>(Rgb[i + 1]) +
               static_cast<unsigned char>(Rgb[i + 2]);
    }
    // How many pixels of a line differ from the background colour Bg.
    int Differing(int X0, int Y0, int X1, int Y1, int Bg) const {
        int n = 0;
        for (int y = Y0; y <= Y1; ++y) {
            for (int x = X0; x <= X1; ++x) n += At(x, y) != Bg ? 1 : 0;
        }
        return n;
    }
};
TShot LoadShot(const std::string& Path) {
    TShot shot;
    const std::string data = ReadText(Path);
    std::istringstream in(data);
    std::string magic;
    int max = 0;
    in >> magic >> shot.W >> shot.H >> max;
    in.get();
    shot.Rgb = data.substr(static_cast<size_t>(in.tellg()));
    if (magic != "P6" || shot.Rgb.size() != static_cast<size_t>(shot.W * shot.H * 3)) return {};
    return shot;
}

class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X server (run under xvfb-run; scripts/install-deps.sh installs it)";
        }
        if (Shell("command -v xdotool >/dev/null") != 0) {
            GTEST_SKIP() << "xdotool is missing (scripts/install-deps.sh installs it)";
        }
        ::mkdir((Dir / "shots").c_str(), 0755);
    }

    std::string LogPath() const { return Dir / "window.log"; }
    std::string Log() const { return ReadText(LogPath()); }

    TRunOptions Options(std::vector<std::string> Extra = {}) const {
        TRunOptions options;
        options.Env = {"DISPLAY=" + std::string(std::getenv("DISPLAY")), "KOFFERIX_VIEW=window",
                       "KOFFERIX_TEST_WINDOW_LOG=" + LogPath(),
                       "KOFFERIX_TEST_SCREENSHOTS=" + (Dir / "shots"),
                       // X and FLTK keep some memory to the end; our code must not.
                       "LSAN_OPTIONS=print_suppressions=0:suppressions=" KFX_LSAN_SUPPRESSIONS};
        options.Env.insert(options.Env.end(), Extra.begin(), Extra.end());
        options.TimeoutSeconds = 60;
        return options;
    }

    std::future<TRun> Start(const std::vector<std::string>& Args, const TRunOptions& Opts) {
        return std::async(std::launch::async,
                          [=, this] { return RunKofferix(Args, Dir.Path(), Opts); });
    }

    // Waits until the log holds a line beginning with Prefix, Count times.
    bool WaitFor(const std::string& Prefix, int Count = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            int seen = 0;
            for (const std::string& e : Events(Log())) seen += e.rfind(Prefix, 0) == 0 ? 1 : 0;
            if (seen >= Count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The X window of the program's with this exact caption.
    static std::string WindowNamed(const std::string& Caption) {
        return Capture("xdotool search --name '^" + Caption + "$' | tail -n 1");
    }
    // Keys through the X server to the window, given the keyboard focus as a
    // window manager gives it to a window clicked on.
    static void Keys(const std::string& WindowId, const std::string& Keys) {
        ASSERT_EQ(Shell("xdotool windowfocus --sync " + WindowId + " key --delay 50 " + Keys), 0);
    }

    TempDir Dir;
};

// Position and size in the parent (-1: not fixed by the layout), caption.
struct TPlace {
    const char* Name;
    const char* Parent;
    int X, Y, W, H;
    const char* Caption;
};

void ExpectLayout(const TTree& Tree, const std::vector<TPlace>& Places) {
    for (const TPlace& p : Places) {
        SCOPED_TRACE(p.Name);
        const auto found = Tree.Widgets.find(p.Name);
        ASSERT_NE(found, Tree.Widgets.end());
        const TWidget& w = found->second;
        EXPECT_EQ(w.Parent, p.Parent);
        EXPECT_EQ(w.X, p.X);
        EXPECT_EQ(w.Y, p.Y);
        if (p.W >= 0) {
            EXPECT_EQ(w.W, p.W);
        }
        if (p.H >= 0) {
            EXPECT_EQ(w.H, p.H);
        }
        if (p.Caption != nullptr) {
            EXPECT_EQ(w.Caption, p.Caption);
        }
        EXPECT_EQ(w.Size, 11) << "the windows' font is 11 pixels high";
    }
}

}  // namespace

// A packing job: the progress window appears centred with every control of
// its layout, the status bar goes from the progress text to "Packen fertig!",
// and the window closes with the job.
TEST_F(Windows, ProgressWindowShowsTheLayoutAndTheLiveStatus) {
    ::mkdir((Dir / "src").c_str(), 0755);
    for (int i = 0; i < 30; ++i) {
        kfxtest::WriteFileText(Dir / ("src/" + kfxtest::Numbered("f", i) + ".txt"),
                               std::string(2000 + 100 * i, static_cast<char>('a' + i % 26)));
    }
    const TRun r = RunKofferix({"-c", "src/", "*.txt", "out.zip", "-m3"}, Dir.Path(), Options());
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(Shell("unzip -tqq '" + (Dir / "out.zip") + "'"), 0);

    const std::string log = Log();
    const TTree first = ParseTree(log, "Form1", 0);
    EXPECT_EQ(first.Caption, "Kofferix V 1.0");
    EXPECT_EQ(first.W, 332);
    EXPECT_EQ(first.H, 202);
    EXPECT_EQ(first.X, (kScreenW - 332) / 2) << "centred";
    EXPECT_EQ(first.Y, (kScreenH - 202) / 2) << "centred";
    ExpectLayout(first, {
                            {"GroupBox1", "Form1", 8, 8, 313, 169, "KoFFeRiX:"},
                            {"Image1", "GroupBox1", 16, 24, 32, 32, nullptr},
                            {"Label9", "GroupBox1", 56, 24, -1, -1, "Author:"},
                            {"Label10", "GroupBox1", 152, 24, -1, -1, nullptr},
                            {"Label11", "GroupBox1", 56, 48, -1, -1, "BUG-Report:"},
                            {"Label12", "GroupBox1", 152, 48, -1, -1, nullptr},
                            {"Bevel1", "GroupBox1", 8, 64, 297, 17, nullptr},
                            {"Label17", "GroupBox1", 16, 96, -1, -1, "Compression:"},
                            {"Label18", "GroupBox1", 104, 96, -1, -1, "---"},
                            {"Label15", "GroupBox1", 192, 96, -1, -1, "Filter:"},
                            {"Label16", "GroupBox1", 249, 96, -1, -1, "---"},
                            {"Label13", "GroupBox1", 16, 120, -1, -1, "Workmode:"},
                            {"Label14", "GroupBox1", 104, 120, -1, -1, "---"},
                            {"Label19", "GroupBox1", 16, 144, -1, -1, "Filepointer to:"},
                            {"Label20", "GroupBox1", 104, 144, -1, -1, "---"},
                            {"Animate1", "Form1", 256, 24, 48, 50, nullptr},
                            {"StatusBar1", "Form1", 0, 183, 332, 19, ""},
                            {"Label2", "Form1", 8, 248, -1, -1, "ARG 1:"},
                            {"Label8", "Form1", 392, 280, -1, -1, "ARG 7:"},
                            {"Edit1", "Form1", 8, 264, 57, 21, "-c"},
                            {"Edit2", "Form1", 72, 264, 57, 21, "src/"},
                            {"Edit3", "Form1", 136, 264, 57, 21, "*.txt"},
                            {"Edit4", "Form1", 200, 296, 57, 21, "out.zip"},
                            {"Edit5", "Form1", 264, 296, 57, 21, "-m3"},
                            {"Edit6", "Form1", 328, 296, 57, 21, ""},
                            {"Edit7", "Form1", 392, 296, 57, 21, ""},
                            {"ListBox1", "Form1", 8, 296, 441, 65, nullptr},
                            {"CGauge1", "Form1", 8, 368, 441, 17, nullptr},
                            {"Button1", "Form1", 168, 440, 281, 17, "Laden"},
                            {"Label1", "Form1", 24, 448, -1, -1, "Label1"},
                        });
    EXPECT_FALSE(first.Widgets.at("Image1").Hint.empty()) << "the icon's hint";
    EXPECT_TRUE(first.Widgets.at("Button1").Inactive) << "no second job inside the running one";
    EXPECT_TRUE(first.Widgets.at("Edit1").Focus) << "the keyboard starts at the first edit box";

    const TTree last = ParseTree(log, "Form1", -1);
    EXPECT_EQ(last.Widgets.at("Label14").Caption, "compression");
    EXPECT_EQ(last.Widgets.at("Label16").Caption, "*.txt");
    EXPECT_EQ(last.Widgets.at("Label18").Caption, "maximal");
    EXPECT_EQ(last.Widgets.at("Label20").Caption.rfind("f", 0), 0u) << "a file packed";
    EXPECT_EQ(last.Widgets.at("StatusBar1").Caption, "Packen fertig!");

    // Shown, one or more progress texts, "Packen fertig!", closed.
    const std::vector<std::string> events = Events(log);
    ASSERT_GE(events.size(), 4u) << log;
    EXPECT_EQ(events.front(), "shown Form1");
    EXPECT_EQ(events[1].rfind("status Working on file... ", 0), 0u) << events[1];
    EXPECT_EQ(events[1].substr(events[1].size() - 8), "% ready.");
    EXPECT_EQ(events[events.size() - 2], "status Packen fertig!");
    EXPECT_EQ(events.back(), "closed Form1");

    // The screenshot: the group box's frame where the layout puts it, the
    // status bar's edge at its top, the labels' texts drawn.
    const TShot shot = LoadShot(Dir / "shots/Form1.ppm");
    ASSERT_TRUE(shot.Loaded());
    ASSERT_EQ(shot.W, 332);
    ASSERT_EQ(shot.H, 202);
    const int bg = shot.At(3, 100);  // between the window's edge and the group box
    EXPECT_GE(shot.Differing(8, 24, 8, 170, bg), 140) << "the frame's left edge at x 8";
    EXPECT_GE(shot.Differing(320, 24, 320, 170, bg), 140) << "its right edge at x 8 + 313 - 1";
    EXPECT_GE(shot.Differing(30, 176, 300, 176, bg), 250) << "its bottom edge at y 8 + 169 - 1";
    EXPECT_EQ(shot.Differing(2, 178, 329, 181, bg), 0) << "nothing between it and the status bar";
    EXPECT_GE(shot.Differing(2, 183, 329, 183, bg), 300) << "the status bar's edge at y 183";
    EXPECT_GT(shot.Differing(8 + 56, 8 + 24, 8 + 96, 8 + 36, bg), 20) << "\"Author:\" drawn";
    EXPECT_GT(shot.Differing(3, 186, 100, 199, shot.At(200, 192)), 20) << "the status text drawn";
}

// Too few arguments: the usage window, modal, closed by its "close" button or
// by the title bar's close box; the program then ends without touching a file.
TEST_F(Windows, UsageWindowClosesOnCloseAndOnTheCloseBox) {
    struct Case {
        std::vector<std::string> Args;
        bool ByButton;
        int Exit;
    };
    for (const Case& c : {Case{{}, true, 0}, Case{{"-c", "src/"}, false, 2}}) {
        SCOPED_TRACE(c.ByButton ? "close button" : "close box");
        ::unlink(LogPath().c_str());
        auto run = Start(c.Args, Options());
        ASSERT_TRUE(WaitFor("shown Form2")) << Log();
        const std::string form2 = WindowNamed("KOFFERIX by .*");
        ASSERT_FALSE(form2.empty());
        if (c.ByButton) {
            // The middle of "close" (58,389 281 x 25).
            ASSERT_EQ(Shell("xdotool mousemove --sync --window " + form2 + " 198 401 click 1"), 0);
        } else {
            ASSERT_TRUE(kfxapp::SendCloseBox(form2));
        }
        const TRun r = run.get();
        EXPECT_EQ(r.Exit, c.Exit) << r.Err;
        EXPECT_FALSE(r.TimedOut);
        const std::vector<std::string> events = Events(Log());
        const std::vector<std::string> expected = {"shown Form1", "shown Form2", "closed Form2",
                                                   "closed Form1"};
        EXPECT_EQ(events, expected);

        const TTree tree = ParseTree(Log(), "Form2");
        EXPECT_EQ(tree.Caption.rfind("KOFFERIX by ", 0), 0u);
        EXPECT_EQ(tree.W, 399);
        EXPECT_EQ(tree.H, 419);
        EXPECT_EQ(tree.X, (kScreenW - 399) / 2);
        EXPECT_EQ(tree.Y, (kScreenH - 419) / 2);
        ExpectLayout(tree, {
                               {"GroupBox1", "Form2", 12, 13, 374, 372, "USAGE:"},
                               {"Image1", "GroupBox1", 16, 24, 32, 32, nullptr},
                               {"Label21", "GroupBox1", 64, 16, -1, -1, "Author:"},
                               {"Label22", "GroupBox1", 160, 16, -1, -1, nullptr},
                               {"Label23", "GroupBox1", 64, 32, -1, -1, "Bugs to:"},
                               {"Label24", "GroupBox1", 160, 32, -1, -1, nullptr},
                               {"Label25", "GroupBox1", 64, 48, -1, -1, "www:"},
                               {"Label26", "GroupBox1", 160, 48, -1, -1, nullptr},
                               {"Label1", "GroupBox1", 16, 72, -1, -1, "To extract:"},
                               {"Label2", "GroupBox1", 16, 88, -1, -1, nullptr},
                               {"Label3", "GroupBox1", 72, 88, -1, -1, "-x"},
                               {"Label4", "GroupBox1", 88, 88, -1, -1, nullptr},
                               {"Label5", "GroupBox1", 160, 88, -1, -1, "*.*"},
                               {"Label6", "GroupBox1", 184, 88, -1, -1, "test.zip"},
                               {"Label7", "GroupBox1", 16, 112, -1, -1, "To compress:"},
                               {"Label8", "GroupBox1", 16, 128, -1, -1, nullptr},
                               {"Label9", "GroupBox1", 72, 128, -1, -1, "-c"},
                               {"Label10", "GroupBox1", 88, 128, -1, -1, nullptr},
                               {"Label11", "GroupBox1", 160, 128, -1, -1, "*.*"},
                               {"Label12", "GroupBox1", 184, 128, -1, -1, "test.zip"},
                               {"Label13", "GroupBox1", 224, 128, -1, -1, "-m3"},
                               {"Label14", "GroupBox1", 16, 152, -1, -1, "or:"},
                               {"Label15", "GroupBox1", 16, 168, -1, -1, nullptr},
                               {"Label16", "GroupBox1", 72, 168, -1, -1, "-c"},
                               {"Label17", "GroupBox1", 88, 168, -1, -1, nullptr},
                               {"Label18", "GroupBox1", 160, 168, -1, -1, "*.*"},
                               {"Label19", "GroupBox1", 184, 168, -1, -1, "*test.zip"},
                               {"Label20", "GroupBox1", 232, 168, -1, -1, "-m3"},
                               {"Bevel1", "GroupBox1", 10, 200, 353, 9, nullptr},
                               {"Memo1", "GroupBox1", 10, 216, 351, 145, nullptr},
                               {"Button1", "Form2", 58, 389, 281, 25, "close"},
                           });
        EXPECT_EQ(tree.Widgets.at("Label3").Hint, "-x = extract ");
        EXPECT_EQ(tree.Widgets.at("Label19").Hint,
                  "*test.zip = Archivname to create and hangs a Timestamp on the Name");
        EXPECT_EQ(tree.Widgets.at("Label21").Hint, "");

        const TShot shot = LoadShot(Dir / "shots/Form2.ppm");
        ASSERT_TRUE(shot.Loaded());
        const int bg = shot.At(5, 200);
        EXPECT_GE(shot.Differing(12, 30, 12, 380, bg), 340) << "the group box's left edge";
        EXPECT_GE(shot.Differing(60, 389, 330, 389, bg), 250) << "the close button's top edge";
    }
    const std::vector<std::string> files = kfxtest::ListFiles(Dir.Path());
    EXPECT_EQ(files, std::vector<std::string>{"window.log"}) << "no file touched";
}

// "Laden" pressed through the X server: Tab from the first edit box to the
// button below the client area, then Space. The dialog's answer comes
// through the test seam. A failed job's window stays open for the person
// who closed its error box.
TEST_F(Windows, LadenAddsTheChosenFilesToTestZip) {
    ::mkdir((Dir / "in").c_str(), 0755);
    const std::vector<std::string> chosen = {Dir / "in/one.txt", Dir / "in/two.bin",
                                             Dir / "in/three.txt"};
    kfxtest::WriteFileText(chosen[0], std::string(5000, 'x'));
    kfxtest::WriteFileBytes(chosen[1], kfxtest::RandomBytes(30000, 3));
    kfxtest::WriteFileText(chosen[2], "three\n");
    struct Case {
        const char* What;
        std::vector<std::string> Answer;  // the dialog's
        std::vector<std::string> Listed;  // in the list box, and in test.zip
        bool Fails;                       // an error box follows
        const char* Status;               // the status bar's text after the handler
    };
    const Case cases[] = {
        {"three files", chosen, chosen, false, "Working on file... 100% ready."},
        {"cancelled", {}, {}, false, ""},
        {"a file that vanished",
         {chosen[0], Dir / "in/gone.txt", chosen[2]},
         {chosen[0]},
         true,
         "Working on file... 100% ready."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ::unlink(LogPath().c_str());
        ::unlink((Dir / "test.zip").c_str());
        std::string answer;
        for (const std::string& path : c.Answer) answer += path + "\n";
        auto run = Start({"-z", "a", "b", "c"}, Options({"KOFFERIX_TEST_OPEN_FILES=" + answer}));

        // The unknown mode switch fails the job; the person closes the box.
        ASSERT_TRUE(WaitFor("shown ErrorBox")) << Log();
        Keys(WindowNamed("Kofferix"), "Return");
        ASSERT_TRUE(WaitFor("idle")) << Log();
        const std::string form1 = WindowNamed("Kofferix V 1.0");
        // Edit1 has the keyboard; seven edit boxes and the list box lie
        // between it and the button.
        Keys(form1, "Tab Tab Tab Tab Tab Tab Tab Tab space");
        if (c.Fails) {
            ASSERT_TRUE(WaitFor("shown ErrorBox", 2)) << Log();
            Keys(WindowNamed("Kofferix"), "Return");
        }
        // After the handler the window logs its tree, then the press.
        ASSERT_TRUE(WaitFor("pressed Laden")) << Log();
        const TTree tree = ParseTree(Log(), "Form1", -1);
        EXPECT_FALSE(tree.Widgets.at("Button1").Inactive);
        EXPECT_EQ(tree.Items, c.Listed);
        // The zipper's last progress text, drawn once the handler is over
        // even when it came faster than the window repaints.
        EXPECT_EQ(tree.Widgets.at("StatusBar1").Caption, c.Status);

        ASSERT_TRUE(kfxapp::SendCloseBox(form1));
        const TRun r = run.get();
        EXPECT_EQ(r.Exit, 2) << "the unknown mode switch";
        EXPECT_NE(r.Err.find("kofferix: Unknown mode switch \"-z\""), std::string::npos) << r.Err;
        if (c.Fails) {
            EXPECT_NE(r.Err.find("gone.txt"), std::string::npos) << r.Err;
        }

        const std::string zip = Dir / "test.zip";
        if (c.Listed.empty()) {
            EXPECT_NE(::access(zip.c_str(), F_OK), 0) << "nothing chosen, nothing written";
            continue;
        }
        EXPECT_EQ(Shell("unzip -tqq '" + zip + "' >/dev/null"), 0);
        EXPECT_EQ(Shell("7z t '" + zip + "' >/dev/null"), 0);
        std::string expected;
        for (const std::string& path : c.Listed) expected += path.substr(1) + "\n";
        EXPECT_EQ(Capture("bsdtar -tf '" + zip + "'") + "\n", expected);
        EXPECT_EQ(Capture("bsdtar -xOf '" + zip + "' '" + c.Listed[0].substr(1) + "'"),
                  std::string(5000, 'x'));
    }
}

// Nobody at the desktop: the error box closes by itself, the window with it,
// and the job ends with its status as it would anywhere. A job whose files
// fail one by one shows them in one box at the end, not a box each.
TEST_F(Windows, AnUnattendedFailureEndsByItself) {
    ::mkdir((Dir / "src").c_str(), 0755);
    kfxtest::WriteFileText(Dir / "src/a.txt", "a\n");
    ASSERT_EQ(::mkfifo((Dir / "src/pipe").c_str(), 0644), 0);
    struct Case {
        std::vector<std::string> Args;
        std::string Err;
        std::string Box;
    };
    const Case cases[] = {
        {{"-x", "./", "*.*", "missing.zip"},
         "kofferix: missing.zip: No such file or directory.\n",
         "missing.zip: No such file or directory."},
        {{"-c", "src/", "*", "out.zip"},
         "kofferix: src/pipe: Not a regular file. Skipped.\n",
         "1 file or entry failed:\\nsrc/pipe: Not a regular file. Skipped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args[0]);
        ::unlink(LogPath().c_str());
        const TRun r = RunKofferix(c.Args, Dir.Path(), Options({"KOFFERIX_TEST_BOX_SECONDS=0.5"}));
        EXPECT_EQ(r.Exit, 1);
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.Err, c.Err);
        const std::vector<std::string> events = Events(Log());
        ASSERT_GE(events.size(), 3u) << Log();
        EXPECT_EQ(events[events.size() - 3], "shown ErrorBox " + c.Box);
        EXPECT_EQ(events[events.size() - 2], "closed ErrorBox by itself");
        EXPECT_EQ(events.back(), "closed Form1");
    }
    EXPECT_EQ(kfxapp::PythonListing(Dir / "out.zip"), "a.txt 0 2\n") << "the rest was packed";
}

// Which view a run gets when nothing forces one: windows for a program
// without a terminal, the terminal view when standard error is one.
TEST_F(Windows, TheViewFollowsTheTerminal) {
    ::mkdir((Dir / "src").c_str(), 0755);
    kfxtest::WriteFileText(Dir / "src/a.txt", "a\n");
    struct Case {
        const char* What;
        bool Terminal;  // standard error on a pseudo-terminal
        bool Window;
    };
    for (const Case& c :
         {Case{"from a desktop", false, true}, Case{"from a terminal", true, false}}) {
        SCOPED_TRACE(c.What);
        ::unlink(LogPath().c_str());
        TRunOptions options = Options();
        std::erase(options.Env, std::string("KOFFERIX_VIEW=window"));
        options.Terminal = c.Terminal;
        // No controlling terminal and no terminal on standard input, as a
        // launcher starts it; the pseudo-terminal case keeps its standard error.
        options.Prefix = {"sh", "-c", "exec setsid \"$0\" \"$@\" </dev/null"};
        const TRun r = RunKofferix({"-c", "src/", "*.*", "a.zip"}, Dir.Path(), options);
        EXPECT_EQ(r.Exit, 0) << r.Err;
        const std::vector<std::string> events = Events(Log());
        EXPECT_EQ(!events.empty() && events.front() == "shown Form1", c.Window);
        EXPECT_EQ(r.Err.find("Packen fertig!") != std::string::npos, c.Terminal) << r.Err;
    }
}
