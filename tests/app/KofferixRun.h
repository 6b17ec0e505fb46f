// Running the built kofferix program as users and scripts run it: in a
// directory, with its output captured, under another user, with a test stop
// set, or in the background to be signalled.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kfxapp {

struct TRun {
    int Exit = -1;          // exit status, -1 when ended by a signal
    int Signal = 0;         // the signal that ended it
    bool TimedOut = false;  // killed for taking longer than allowed
    std::string Out;
    std::string Err;
};

struct TRunOptions {
    // Standard error on the slave side of a pseudo-terminal instead of a pipe.
    bool Terminal = false;
    // With Terminal: standard input on the terminal too, and Answer typed
    // there once standard error shows Prompt.
    std::string Prompt;
    std::string Answer;
    // "NAME=value" added to the environment.
    std::vector<std::string> Env;
    // A command the program runs under ("setpriv", "--reuid=65534", ...).
    std::vector<std::string> Prefix;
    // The program to run; the built one by default.
    std::string Program;
    // Called each time the program stops itself (at a test stop); it is
    // continued afterwards unless the call ended it.
    std::function<void(pid_t)> OnStop;
    // Killed after this many seconds (0: never), as a job that hangs.
    int TimeoutSeconds = 0;
};

// Options with standard error on a pseudo-terminal.
inline TRunOptions OnTerminal() {
    TRunOptions options;
    options.Terminal = true;
    return options;
}

// Runs kofferix with the arguments in Dir and waits for it.
TRun RunKofferix(const std::vector<std::string>& Args, const std::string& Dir,
                 const TRunOptions& Options = {});
// Starts kofferix in Dir with its output discarded and returns at once.
pid_t StartKofferix(const std::vector<std::string>& Args, const std::string& Dir,
                    const TRunOptions& Options = {});
// Waits for a started process to end; its exit status, or -signal.
int WaitFor(pid_t Pid);

// The scratch files of packing jobs in Dir (".NAME.kofferix-XXXXXX"), sorted.
std::vector<std::string> ScratchFiles(const std::string& Dir);
// The size of the largest of them, 0 when there is none.
int64_t ScratchBytes(const std::string& Dir);

// Runs a shell command; its exit status as system() gives it.
int Shell(const std::string& Command);
// What Python's zipfile says of an archive: "name method size" per line in
// name order, after checking every entry's CRC.
std::string PythonListing(const std::string& Archive);

}  // namespace kfxapp
