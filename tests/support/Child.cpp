/*
 * Forks and runs the tests' helper programs, then polls, signals and reaps them. A positive pid
 * means a child not yet known to be reaped; running() and exitCode() reset it to -1 once they
 * reap, so later calls and the destructor leave that number alone. startXvfb builds on this and
 * learns the display number through a pipe.
 */
#include "tests/support/Child.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>

namespace studio::test
{
Child::Child (std::vector<std::string> args)
    : Child (std::move (args), Options())
{
}

Child::Child (std::vector<std::string> args, Options options)
    : graceMs (options.graceMs)
{
    pid = ::fork();

    // Also taken when fork fails: pid is then -1, which the other methods treat as no child.
    if (pid != 0)
        return;

    for (const auto& [name, value] : options.environment)
        ::setenv (name.c_str(), value.c_str(), 1);

    if (options.closeOthers)
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != options.keepFd)
                ::close (fd);

    if (options.keepFd < 0)
    {
        const int devnull = ::open ("/dev/null", O_WRONLY);
        ::dup2 (devnull, 1);
        ::dup2 (devnull, 2);
    }

    std::vector<char*> argv;

    for (auto& a : args)
        argv.push_back (a.data());

    // execvp needs the null at the end; it returns only on failure, and the child then exits with
    // 127.
    argv.push_back (nullptr);
    ::execvp (options.program.empty() ? argv[0] : options.program.c_str(), argv.data());
    ::_exit (127);
}

Child::~Child()
{
    if (pid <= 0)
        return;

    if (graceMs != 0)
    {
        ::kill (pid, SIGTERM);

        if (graceMs < 0)
        {
            ::waitpid (pid, nullptr, 0);
            return;
        }

        for (int waited = 0; waited < graceMs; waited += 10)
        {
            // WNOHANG reaps the child if it has ended and otherwise returns at once, so the grace
            // period ends early.
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
                return;

            ::usleep (10000);
        }
    }

    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
}

bool Child::running()
{
    if (pid > 0 && ::waitpid (pid, nullptr, WNOHANG) == pid)
        pid = -1;

    return pid > 0;
}

std::optional<int> Child::exitCode (int waitMs)
{
    if (pid <= 0)
        return std::nullopt;

    for (int waited = 0;; waited += 10)
    {
        int status = 0;

        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            // A child killed by SIGKILL (9) gives 137.
            return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        }

        if (waited >= waitMs)
            return std::nullopt;

        ::usleep (10000);
    }
}

void Child::stop (int signal)
{
    if (pid > 0)
        ::kill (pid, signal);
}

std::string startXvfb (std::unique_ptr<Child>& server, std::vector<std::string> arguments, Child::Options options)
{
    int fds[2];

    if (::pipe (fds) != 0)
        return {};

    arguments.insert (arguments.begin(), { "Xvfb", "-displayfd", std::to_string (fds[1]) });
    server = std::make_unique<Child> (std::move (arguments), options.keeping (fds[1]));
    ::close (fds[1]);

    std::string number;
    char c = 0;

    // The parent's write end is closed by now, so a server that dies without answering ends this
    // loop instead of blocking it.
    while (::read (fds[0], &c, 1) == 1 && c != '\n')
        number += c;

    ::close (fds[0]);
    return number.empty() ? std::string() : ":" + number;
}
}
