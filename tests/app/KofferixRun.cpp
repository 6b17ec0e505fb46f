/*
 * Runs the built kofferix in a forked child and reports how it ended and what it printed. Exec
 * does the child's part: environment, directory, standard input, then the program and its
 * arguments. RunKofferix puts standard output on a pipe and standard error on a pipe or a
 * pseudo-terminal, drains both with poll, and watches the child with waitpid until both are closed
 * and the child has ended. StartKofferix forks the same way but returns at once, and WaitFor reaps
 * such a child later. The remaining helpers inspect scratch files and run outside commands.
 */
#include "KofferixRun.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/TestSupport.h"

namespace kfxapp {
namespace {

// In the child: the environment, the directory, then the program.
[[noreturn]] void Exec(const std::vector<std::string>& Args, const std::string& Dir,
                       const TRunOptions& Options) {
    // On a desktop, or under the window tests' X server, a program without a
    // terminal would show its windows: only tests that ask for a display get one.
    ::unsetenv("DISPLAY");
    // Each entry is split at its first '=', so the value may itself hold '=' characters.
    for (const std::string& e : Options.Env) {
        const size_t eq = e.find('=');
        ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    // A failed chdir or exec ends the child with 127, which the parent then reads as the exit
    // status.
    if (::chdir(Dir.c_str()) != 0) ::_exit(127);
    // Nobody at a terminal to answer a question, whoever runs the tests.
    if (!Options.Terminal) {
        // Standard input from /dev/null makes any read by the program see end of file at once
        // instead of waiting.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::close(null);
    }
    // The argument vector is Prefix, then the program, then Args. With Prefix {"sh", "-c",
    // script}, the shell receives the program as $0 and Args as "$@".
    std::vector<std::string> words = Options.Prefix;
    words.push_back(Options.Program.empty() ? std::string(KOFFERIX_PATH) : Options.Program);
    words.insert(words.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    // The words vector outlives execvp, which does not return on success, so these pointers stay
    // valid.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace

int WaitFor(pid_t Pid) {
    int status = 0;
    ::waitpid(Pid, &status, 0);
    // An exit gives its status; a signal gives its number negated, so SIGTERM yields -15.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TRun RunKofferix(const std::vector<std::string>& Args, const std::string& Dir,
                 const TRunOptions& Options) {
    int out[2], err[2];
    int master = -1, slave = -1;
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    if (Options.Terminal) {
        // With Terminal, the slave side becomes standard error, and the master side is read in
        // place of the error pipe.
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("pty");
    } else if (::pipe(err) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(Options.Terminal ? slave : err[1], 2);
        // Without a Prompt, a terminal run keeps the test's own standard input, since Exec only
        // replaces it when Terminal is off.
        if (Options.Terminal && !Options.Prompt.empty()) ::dup2(slave, 0);
        ::close(out[0]);
        ::close(Options.Terminal ? master : err[0]);
        Exec(Args, Dir, Options);
    }
    ::close(out[1]);
    ::close(Options.Terminal ? slave : err[1]);

    // Both pipes are read until they close, without letting either fill up,
    // while the program is watched for stops and for taking too long.
    TRun r;
    std::array<pollfd, 2> fds{
        {{out[0], POLLIN, 0}, {Options.Terminal ? master : err[0], POLLIN, 0}}};
    // Counts the descriptors still readable; the loop ends only when both are closed and the child
    // has been reaped.
    int open = 2;
    bool ended = false;
    bool answered = false;
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    char buf[4096];
    while (open > 0 || !ended) {
        if (open > 0) {
            // The 20 ms timeout keeps the waitpid and timeout checks running while the child
            // prints nothing.
            if (::poll(fds.data(), fds.size(), 20) < 0 && errno != EINTR) break;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                // End of file, or an error such as a pty master's read after the slave side
                // closes, retires that descriptor.
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? r.Out : r.Err).append(buf, static_cast<size_t>(n));
                }
            }
            // The whole of Err is searched, so a prompt split across two reads still matches; the
            // answer is typed only once.
            if (!answered && !Options.Prompt.empty() &&
                r.Err.find(Options.Prompt) != std::string::npos) {
                answered = true;
                const std::string typed = Options.Answer + "\n";
                if (::write(master, typed.data(), typed.size()) < 0) break;
            }
        } else {
            // Once both descriptors are closed, the loop only waits for the child, pausing briefly
            // between checks.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (ended) continue;
        int st = 0;
        // WUNTRACED also reports stops; a stopped child is handed to OnStop and then continued.
        if (::waitpid(pid, &st, WNOHANG | WUNTRACED) == pid) {
            if (WIFSTOPPED(st)) {
                if (Options.OnStop) Options.OnStop(pid);
                ::kill(pid, SIGCONT);
            } else {
                ended = true;
                status = st;
            }
        } else if (Options.TimeoutSeconds > 0 && std::chrono::steady_clock::now() - start >
                                                     std::chrono::seconds(Options.TimeoutSeconds)) {
            r.TimedOut = true;
            ::kill(pid, SIGKILL);
        }
    }
    // After a signal, Exit stays -1 and Signal holds the signal's number.
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

pid_t StartKofferix(const std::vector<std::string>& Args, const std::string& Dir,
                    const TRunOptions& Options) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        Exec(Args, Dir, Options);
    }
    return pid;
}

std::vector<std::string> ScratchFiles(const std::string& Dir) {
    std::vector<std::string> found;
    for (const std::string& name : kfxtest::ListFiles(Dir)) {
        if (name.find(".kofferix-") != std::string::npos) found.push_back(name);
    }
    return found;
}

// Gives the size of the largest scratch file, not the total; a file that vanishes before stat is
// skipped.
int64_t ScratchBytes(const std::string& Dir) {
    int64_t largest = 0;
    for (const std::string& name : ScratchFiles(Dir)) {
        struct stat st {};
        if (::stat((Dir + "/" + name).c_str(), &st) == 0)
            largest = std::max<int64_t>(largest, st.st_size);
    }
    return largest;
}

int Shell(const std::string& Command) { return std::system(Command.c_str()); }

std::string PythonListing(const std::string& Archive) {
    kfxtest::TempDir tmp;
    // Output and errors both go to the file, so a failed CRC assertion or a traceback is returned
    // as the text; the exit status is ignored.
    const std::string cmd =
        "python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for i in sorted(z.infolist(), key=lambda i: i.filename): print(i.filename, "
        "i.compress_type, i.file_size)\" '" +
        Archive + "' > '" + tmp.Path() + "out' 2>&1";
    Shell(cmd);
    const auto bytes = kfxtest::ReadFileBytes(tmp.Path() + "out");
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace kfxapp
