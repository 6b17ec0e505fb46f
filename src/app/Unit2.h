// The usage window, as text: who made the program, the three command forms
// with what each argument means, and the disclaimer.
#pragma once

#include <string>

std::string UsageText();
