// The running process: its own file, its command line, and whether it has
// gone multi-threaded.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// The path of the running program's own file.
std::string ProgramFileName();

void SetCommandLine(int argc, char** argv);
int ParamCount();
std::string ParamStr(int Index);

// True once the process runs more than one thread; the archive lock is a no-op
// before that. Threads of ours are started through BeginThread, which sets it.
// A program that starts threads of its own sets it itself, before any two of
// them share an archive, and has each hold the archive's lock while it uses it.
extern std::atomic<bool> IsMultiThread;

// Starts Proc on a new thread, having set IsMultiThread first, so that every
// archive lock taken from then on, in this thread or the new one, locks.
std::thread BeginThread(std::function<void()> Proc);
