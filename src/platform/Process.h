// The running process: its own file, its command line, and whether it has
// gone multi-threaded.
#pragma once

#include <string>

// The path of the running program's own file.
std::string ProgramFileName();

void SetCommandLine(int argc, char** argv);
int ParamCount();
std::string ParamStr(int Index);

// True once the process runs more than one thread; the archive lock is a no-op
// before that.
extern bool IsMultiThread;
