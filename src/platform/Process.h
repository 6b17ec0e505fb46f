// The running process: its own file, its command line, whether it has gone
// multi-threaded, and the machine's cores.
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

// The machine's cores (at least 1), as the process first found them. The
// standard library reads them from /sys on every call (about 9 microseconds),
// and the thread counts are asked for every entry packed.
int ProcessorCount();
