// The process's standard streams as the front end needs them.
#pragma once

#include <string>

// Whether standard error is a terminal (a live status area is drawn there only then).
bool StdErrIsTerminal();
// Writes the text to standard error, or standard output, at once (unbuffered).
void WriteStdErr(const std::string& Text);
void WriteStdOut(const std::string& Text);
// The system's text for an errno value.
std::string SysErrorMessage(int Code);
