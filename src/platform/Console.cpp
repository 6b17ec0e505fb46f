#include "platform/Console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
void WriteAll(int Fd, const std::string& Text) {
    size_t done = 0;
    while (done < Text.size()) {
        const ssize_t n = ::write(Fd, Text.data() + done, Text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report to
        }
        done += static_cast<size_t>(n);
    }
}
}  // namespace

bool StdErrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void WriteStdErr(const std::string& Text) { WriteAll(STDERR_FILENO, Text); }

void WriteStdOut(const std::string& Text) { WriteAll(STDOUT_FILENO, Text); }

std::string SysErrorMessage(int Code) { return std::strerror(Code); }
