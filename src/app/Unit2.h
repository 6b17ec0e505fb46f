// The usage window: who made the program, the three command forms with what
// each argument means, and the disclaimer. The window view lays it out from
// the table below; the terminal and silent views print it as text, which also
// names the forms added for listing and testing.
#pragma once

#include <string>
#include <vector>

// Who made the program and where bugs go, as both windows show them.
inline constexpr const char* kMakerName = "Kofferix team";
inline constexpr const char* kBugReport = "see the README";
inline constexpr const char* kWebAddress = "README.md of the sources";

// The usage as text, for standard output.
std::string UsageText();

// A label of the usage window: its position inside the group box, its
// caption, and its hint (empty: none).
struct TUsageLabel {
    const char* Name;
    int Left;
    int Top;
    std::string Caption;
    std::string Hint;
};
// Label1 to Label26, row by row as the window shows them.
const std::vector<TUsageLabel>& UsageLabels();
// The caption of the usage window.
std::string UsageCaption();
// The disclaimer of the usage window, a line each.
const std::vector<std::string>& DisclaimerLines();
// What --version prints.
std::string VersionText();
