// The process's standard streams as the front end needs them.
#pragma once

#include <string>

// Whether standard error is a terminal (a live status area is drawn there only then).
bool StdErrIsTerminal();
// Whether the process has a terminal at all: one of its standard streams is
// one, or it has a controlling terminal. A program started from a desktop
// launcher or a file manager has none.
bool HasTerminal();
// Whether standard input is a terminal (someone there may be asked a question).
bool StdInIsTerminal();
// Writes the text to standard error, or standard output, at once (unbuffered).
void WriteStdErr(const std::string& Text);
void WriteStdOut(const std::string& Text);
// The system's text for an errno value.
std::string SysErrorMessage(int Code);

// Asks for a password on the terminal that standard input is, without echo
// (the prompt goes to standard error). False, and nothing read, when
// standard input is no terminal: a job run by a script or a scheduler is
// never held up by a question.
bool ReadPasswordFromTerminal(const std::string& Prompt, std::string& Password);

// From this call on, a request to end the process (SIGINT, SIGTERM, SIGHUP)
// only records itself, so that a job can stop at a point where its files are
// in order: an archive half appended to, or a scratch file left behind, is
// what ending at once would leave.
void CatchTerminationRequests();
// The signal of the first request caught, or 0.
int TerminationRequest();
// Ends the process as the request would have ended it (the signal's default
// action), once the job has put its files in order.
[[noreturn]] void EndAsRequested(int Signal);
// A short text naming a signal ("Terminated", "Interrupt").
std::string SignalName(int Signal);

// Where the tests break a job on purpose: when the environment variable
// KOFFERIX_TEST_STOP names this step, the process stops itself (SIGSTOP) so
// that a test can kill it there, or change files, and let it go on.
// Without the variable it does nothing.
void StopForTestAt(const std::string& Step);
