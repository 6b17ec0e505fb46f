/*
 * Process-wide facts: the command line stored by SetCommandLine, the executable's path from /proc,
 * the multi-threaded flag and a cached core count.
 */
#include "platform/Process.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

std::atomic<bool> IsMultiThread = false;

std::thread BeginThread(std::function<void()> Proc) {
    // The flag is set before the thread exists, so the new thread already sees it.
    IsMultiThread = true;
    return std::thread(std::move(Proc));
}

std::string ProgramFileName() {
    std::vector<char> buf(PATH_MAX + 1, 0);
    // readlink does not null-terminate, so n gives the length.
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

static std::vector<std::string>& Params() {
    static std::vector<std::string> params;
    return params;
}

void SetCommandLine(int argc, char** argv) { Params().assign(argv, argv + argc); }

int ParamCount() { return Params().empty() ? 0 : static_cast<int>(Params().size()) - 1; }

std::string ParamStr(int Index) {
    // Index 0 is the program's resolved file, not argv[0].
    if (Index == 0) return ProgramFileName();
    if (Index < 0 || Index >= static_cast<int>(Params().size())) return {};
    return Params()[static_cast<size_t>(Index)];
}

int ProcessorCount() {
    static const int count = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    return count;
}
