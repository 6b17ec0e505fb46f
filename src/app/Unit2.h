// The usage window, as text: who made the program, the three command forms
// with what each argument means, the forms added for listing and testing,
// and the disclaimer.
#pragma once

#include <string>

std::string UsageText();
// What --version prints.
std::string VersionText();
