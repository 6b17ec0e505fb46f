#include "platform/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {
volatile std::sig_atomic_t gRequest = 0;

void RecordRequest(int Signal) {
    if (gRequest == 0) gRequest = Signal;
}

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

bool HasTerminal() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::isatty(fd) == 1) return true;
    }
    const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    ::close(tty);
    return true;
}
bool StdInIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

void WriteStdErr(const std::string& Text) { WriteAll(STDERR_FILENO, Text); }

void WriteStdOut(const std::string& Text) { WriteAll(STDOUT_FILENO, Text); }

std::string SysErrorMessage(int Code) { return std::strerror(Code); }

bool ReadPasswordFromTerminal(const std::string& Prompt, std::string& Password) {
    Password.clear();
    if (!StdInIsTerminal()) return false;
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // Echo goes off before the prompt shows, so an answer typed as soon as it
    // appears is never echoed; keys typed before the prompt are discarded, so
    // they cannot become part of the password.
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    WriteStdErr(Prompt);
    // Waits in short steps: reads restart after a signal, and Ctrl-C at the
    // prompt must still end the job.
    char c = 0;
    while (gRequest == 0) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 100) <= 0) continue;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        Password.push_back(c);
    }
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return true;
}

void CatchTerminationRequests() {
    struct sigaction action {};
    action.sa_handler = RecordRequest;
    sigemptyset(&action.sa_mask);
    // System calls go on where they were: the job looks at the request at
    // its own pace.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the caller had ignored stays ignored (nohup, a background
        // job of a script): the job was meant to outlive it.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

int TerminationRequest() { return gRequest; }

void EndAsRequested(int Signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(Signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, Signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(Signal);
    std::_Exit(128 + Signal);  // the default action of these signals ends the process
}

std::string SignalName(int Signal) {
    const char* name = ::strsignal(Signal);
    return name != nullptr ? name : "Signal " + std::to_string(Signal);
}

void StopForTestAt(const std::string& Step) {
    static const char* const wanted = std::getenv("KOFFERIX_TEST_STOP");
    if (wanted != nullptr && Step == wanted) ::raise(SIGSTOP);
}
